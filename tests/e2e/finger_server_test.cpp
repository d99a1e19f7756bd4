// The finger client against a real finger daemon, run by a private inetd
// instance that the test starts on a free loopback port: what the client
// saves and shows is what the daemon sends for the same query.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"
#include "xinetd.h"

namespace {

TEST(FingerServer, DaemonRepliesAreSavedWithHeadingAndShown) {
  REQUIRE_SERVER("xinetd");
  REQUIRE_SERVER("in.fingerd");
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  int port = freeLoopbackPort();
  PrivateXinetd xinetd;
  ASSERT_TRUE(xinetd.start(dir.path, port, {.name = "finger", .user = "nobody", .server = findCommand("in.fingerd")}))
      << xinetd.failure();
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
    RunResult result = runCorvaneWith({c.url, "finger.txt"});
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/finger.txt"), savedFingerReply(c.user, reference));
    // The daemon's CR LF lines are stored once each, never CR CR LF.
    EXPECT_EQ(readFile(result.dir + "/finger.txt").find("\r\r\n"), std::string::npos)
        << visible(readFile(result.dir + "/finger.txt"));
    EXPECT_NE(result.console.find(reference), std::string::npos) << visible(result.console);
    EXPECT_EQ(result.console.find("Finger " + c.user + "@"), std::string::npos) << "the heading is not shown";
  }
}

}  // namespace
