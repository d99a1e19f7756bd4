// A private xinetd instance for the real-server tests of the daytime,
// finger and gopher clients: a config of the test's own with one service on
// 127.0.0.1 and a free port (none of the system's services), started in the
// foreground and stopped by its pid.
//
// Example:
//   REQUIRE_SERVER("xinetd");
//   TempDir dir;
//   int port = freeLoopbackPort();
//   PrivateXinetd xinetd;
//   ASSERT_TRUE(xinetd.start(dir.path, port, {.name = "daytime", .user = "root", .builtIn = "daytime-stream"}))
//       << xinetd.failure();
//   ...  // the destructor stops it: TERM, a bounded wait, then KILL
#pragma once

#include <sys/types.h>

#include <string>

#include "servers.h"

// The one service of a private xinetd.
struct XinetdService {
  std::string name;             // the service's name in the config: "daytime", "finger", "gopher"
  std::string user;             // the user it runs as
  std::string server = "";      // the program that serves each connection; empty for a built-in
  std::string serverArgs = "";  // the program's arguments; empty: none
  std::string builtIn = "";     // the id of an xinetd built-in ("daytime-stream"); empty: server is run
};

class PrivateXinetd {
 public:
  PrivateXinetd() = default;
  ~PrivateXinetd();
  PrivateXinetd(const PrivateXinetd&) = delete;
  PrivateXinetd& operator=(const PrivateXinetd&) = delete;

  // Writes dir/xinetd.conf for service on 127.0.0.1:port, starts xinetd
  // (-dontfork, its output in dir/xinetd-output.txt, its log in
  // dir/xinetd.log) and waits at most 10 seconds for the port to accept
  // connections. True when it serves; false otherwise (failure() says why).
  bool start(const std::string& dir, int port, const XinetdService& service);
  // Why start failed, with what xinetd wrote; empty after a good start.
  std::string failure() const;
  pid_t pid() const { return server_.pid; }

 private:
  ServerProcess server_;
  std::string failure_;
};
