// The credentials file as a run reads it: the usual multi-line form in
// ~/.netrc gives the FTP login; the same file readable by others is refused
// with a warning and the run logs in anonymously.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness.h"
#include "peer.h"

namespace {

TEST(NetrcLogin, HomeFileAndItsMode) {
  struct Case {
    const char* name;
    mode_t mode;
    const char* user;
    const char* pass;
    bool warned;
  };
  const Case cases[] = {
      {"Private", 0600, "user bob\r\n", "pass s3cr3t\r\n", false},
      {"ReadableByOthers", 0644, "user anonymous\r\n", "pass pcguest@\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.path + "/.netrc",
                          "machine 127.0.0.10 login wrong password wrong\n"
                          "macdef init\nuser x y\n\n"
                          "machine 127.0.0.1\n\tlogin bob\n\tpassword s3cr3t\n"));
    ASSERT_EQ(chmod((dir.path + "/.netrc").c_str(), c.mode), 0);
    ScriptedPeer peer;
    peer.send("220 ready\r\n").expectLine(c.user).send("331 password\r\n").expectLine(c.pass).send("530 no\r\n")
        .waitForClose();
    peer.start();
    RunOptions options;
    options.dir = dir.path;
    options.args = {"ftp://127.0.0.1:" + std::to_string(peer.port()) + "/f"};
    RunResult result = runCorvane(options);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 2);
    std::string warning = "Warning: the credentials file " + dir.path + "/.netrc can be read by others";
    EXPECT_EQ(result.console.find(warning) != std::string::npos, c.warned) << visible(result.console);
  }
}

}  // namespace
