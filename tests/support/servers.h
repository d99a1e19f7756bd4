// Real servers for tests: free loopback ports, finding a server's program,
// skipping a test when it is not installed, and starting and stopping a
// server process by its own pid (never by name).
//
// Example:
//   TEST(HttpServer, FetchesPage) {
//     REQUIRE_SERVER("nginx");
//     TempDir dir;
//     int port = freeLoopbackPort();
//     writeFile(dir.path + "/nginx.conf", "...listen 127.0.0.1:" + std::to_string(port) + ";...");
//     ServerGuard server(startServer({findCommand("nginx"), "-c", dir.path + "/nginx.conf",
//                                     "-p", dir.path, "-g", "daemon off;"},
//                                    {}, dir.path + "/server.log"));
//     ASSERT_TRUE(waitForPort(port, 10000)) << readFile(dir.path + "/server.log");
//     ...
//   }  // the guard stops the server: TERM, a bounded wait, then KILL
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read,
// released). Another process may take it before use; servers are started
// with waitForPort to see them come up.
int freeLoopbackPort();

// A TCP port on 127.0.0.1 that refuses connections for as long as this
// lives: a socket holds it bound and never listens, so no other test's
// server can take it meanwhile (a port from freeLoopbackPort can be).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int holder_ = -1;
  int port_ = 0;
};

// True when cmd is an executable: a path containing '/', or a name found on
// PATH, /usr/sbin, /usr/bin, /sbin or /bin.
bool commandExists(const std::string& cmd);
// The full path of cmd found as above; empty when there is none.
std::string findCommand(const std::string& cmd);

// True when the environment asks for every real-server test to run
// (CORVANE_REQUIRE_SERVERS=1), so a missing server is a failure, not a skip.
bool serversRequired();

// Inside a TEST body: skips the test when cmd is not installed, or fails it
// when CORVANE_REQUIRE_SERVERS=1.
#define REQUIRE_SERVER(cmd)                                                                      \
  do {                                                                                           \
    if (!commandExists(cmd)) {                                                                   \
      if (serversRequired()) {                                                                   \
        FAIL() << (cmd) << " is not installed, and CORVANE_REQUIRE_SERVERS=1 asks for it";       \
      } else {                                                                                   \
        GTEST_SKIP() << (cmd) << " is not installed; install its package (README's Tests "       \
                     << "section names the servers, .ci/run installs them) or "                  \
                     << "set CORVANE_REQUIRE_SERVERS=1 to make this a failure";                  \
      }                                                                                          \
    }                                                                                            \
  } while (0)

struct ServerProcess {
  pid_t pid = -1;   // -1 when the start failed
  std::string log;  // the file that took the server's standard output and error
};

// Forks and execs argv[0] (a path, or a name searched as in findCommand) with
// argv, in a new process group, with the test's environment plus env (an
// entry replaces one of the same name), standard input /dev/null, standard
// output and error appended to logPath (or /dev/null when empty). The
// working directory is the test's own unless workDir is given.
ServerProcess startServer(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& logPath, const std::string& workDir = "");

// True once something accepts TCP connections on 127.0.0.1:port; gives up
// after ms milliseconds.
bool waitForPort(int port, int ms);

// True while the server's process is still running (not yet reaped).
bool serverRunning(ServerProcess& server);

// Stops exactly this server: SIGTERM to its pid (and its process group), a
// bounded wait (5 s), then SIGKILL; reaps it. Safe to call more than once.
void stopServer(ServerProcess& server);

// Stops the server in its destructor.
class ServerGuard {
 public:
  explicit ServerGuard(ServerProcess server) : server_(std::move(server)) {}
  ~ServerGuard() { stopServer(server_); }
  ServerGuard(const ServerGuard&) = delete;
  ServerGuard& operator=(const ServerGuard&) = delete;
  ServerProcess& get() { return server_; }
  pid_t pid() const { return server_.pid; }

 private:
  ServerProcess server_;
};

// A listener on 127.0.0.1 port 0 whose accept queue is full, so that a
// further connection attempt to port() hangs (its SYNs are dropped) until
// the connecting side gives up: a stand-in for a host that does not answer.
// ready() is false when the queue could not be filled (the test should skip).
class BlockedListener {
 public:
  BlockedListener();
  ~BlockedListener();
  BlockedListener(const BlockedListener&) = delete;
  BlockedListener& operator=(const BlockedListener&) = delete;
  int port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool ready_ = false;
  std::vector<int> fillers_;
};
