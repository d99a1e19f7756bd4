// The finger client against a real finger daemon, run by a private inetd
// instance that the test starts on a free loopback port: what the client
// saves and shows is what the daemon sends for the same query.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

const std::string SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

std::string textMode(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Sends request to 127.0.0.1:port and reads until the peer closes (each
// wait at most 5 seconds). The reference reply the client must match.
std::string exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    for (int rounds = 0; rounds < 1000; rounds++) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 5000) <= 0) break;
      char bytes[4096];
      ssize_t count = recv(fd, bytes, sizeof bytes, 0);
      if (count <= 0) break;
      reply.append(bytes, static_cast<std::size_t>(count));
    }
  }
  close(fd);
  return reply;
}

TEST(FingerServer, DaemonRepliesAreSavedWithHeadingAndShown) {
  REQUIRE_SERVER("xinetd");
  REQUIRE_SERVER("in.fingerd");
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  int port = freeLoopbackPort();
  writeFile(dir.path + "/inetd.conf",
            "defaults\n{\n  log_type = FILE " + dir.path +
                "/inetd.log\n}\n"
                "service finger\n{\n  type = UNLISTED\n  port = " +
                std::to_string(port) +
                "\n  bind = 127.0.0.1\n  socket_type = stream\n  protocol = tcp\n  wait = no\n"
                "  user = nobody\n  server = " +
                findCommand("in.fingerd") + "\n}\n");
  ServerGuard server(startServer(
      {findCommand("xinetd"), "-dontfork", "-f", dir.path + "/inetd.conf", "-pidfile", dir.path + "/inetd.pid"}, {},
      dir.path + "/inetd-output.txt"));
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(waitForPort(port, 10000)) << readFile(dir.path + "/inetd-output.txt");
  const std::string host = "127.0.0.1:" + std::to_string(port);

  struct Case {
    std::string url;
    std::string query;
    std::string user;
  };
  for (const Case& c : {Case{"finger://" + host, "\n\r", ""}, Case{"finger://nobody@" + host, "nobody\n\r", "nobody"},
                        Case{"finger://" + host + "/nosuchuser", "nosuchuser\n\r", "nosuchuser"}}) {
    SCOPED_TRACE(c.url);
    std::string reference = exchange(port, c.query);
    ASSERT_FALSE(reference.empty());
    RunOptions options;
    options.args = {c.url, "finger.txt"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/finger.txt"),
              textMode("Finger " + c.user + "@127.0.0.1\r\n\r\n" + reference + SEPARATOR));
    EXPECT_NE(result.console.find(reference), std::string::npos) << visible(result.console);
    EXPECT_EQ(result.console.find("Finger " + c.user + "@"), std::string::npos) << "the heading is not shown";
  }
}

}  // namespace
