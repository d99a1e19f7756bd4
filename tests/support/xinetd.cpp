// The private xinetd: its config text, its start and the wait for its port,
// and its stop by pid.
#include "xinetd.h"

#include "harness.h"

namespace {

// Runs an xinetd of the test's own that offers one TCP service on loopback. start writes the text
// of configText to a file, launches the program on it in the foreground and blocks until the port
// answers; a failed step leaves its reason in failure_. server_ holds the process from the launch
// until the destructor passes it to stopServer, also when start gave up waiting.
std::string configText(const std::string& dir, int port, const XinetdService& service) {
  std::string config = "defaults\n{\n  log_type = FILE " + dir + "/xinetd.log\n}\n";
  config += "service " + service.name + "\n{\n";
  // A built-in is chosen by its id. UNLISTED in both cases lets the port be given here instead of
  // being looked up in the system's service list.
  if (service.builtIn.empty()) {
    config += "  type = UNLISTED\n";
  } else {
    config += "  type = INTERNAL UNLISTED\n  id = " + service.builtIn + "\n";
  }
  config += "  socket_type = stream\n  protocol = tcp\n  wait = no\n";
  config += "  user = " + service.user + "\n";
  config += "  port = " + std::to_string(port) + "\n  bind = 127.0.0.1\n  disable = no\n";
  if (!service.server.empty()) config += "  server = " + service.server + "\n";
  if (!service.serverArgs.empty()) config += "  server_args = " + service.serverArgs + "\n";
  config += "}\n";
  return config;
}

}  // namespace

PrivateXinetd::~PrivateXinetd() { stopServer(server_); }

bool PrivateXinetd::start(const std::string& dir, int port, const XinetdService& service) {
  const std::string config = dir + "/xinetd.conf";
  const std::string output = dir + "/xinetd-output.txt";
  if (!writeFile(config, configText(dir, port, service))) {
    failure_ = "could not write " + config;
    return false;
  }
  server_ =
      startServer({findCommand("xinetd"), "-dontfork", "-f", config, "-pidfile", dir + "/xinetd.pid"}, {}, output);
  if (server_.pid <= 0) {
    failure_ = "xinetd could not be started";
    return false;
  }
  if (!waitForPort(port, 10000)) {
    failure_ =
        "xinetd did not serve port " + std::to_string(port) + ": " + readFile(output) + readFile(dir + "/xinetd.log");
    return false;
  }
  failure_.clear();
  return true;
}

std::string PrivateXinetd::failure() const { return failure_; }
