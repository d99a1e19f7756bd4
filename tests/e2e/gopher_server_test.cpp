// The gopher client against a real gopher server, run by a private inetd
// instance that the test starts on a free loopback port, with a small gopher
// root: the top menu and a document fetched by its selector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"
#include "xinetd.h"

namespace {

using Lines = std::vector<std::string>;

const std::string DOCUMENT = "A small document.\nIts second line.\n.a line that begins with a dot\nThe end.\n";

TEST(GopherServer, TopMenuAndDocumentBySelector) {
  REQUIRE_SERVER("xinetd");
  REQUIRE_SERVER("gophernicus");
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  int port = freeLoopbackPort();
  const std::string root = dir.path + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/docs").c_str(), 0755);
  writeFile(root + "/gophermap", "iWelcome to the test root\tfake\t(NULL)\t0\n0Read me\t/docs/readme.txt\t127.0.0.1\t" +
                                     std::to_string(port) + "\n1Docs\t/docs\t127.0.0.1\t" + std::to_string(port) +
                                     "\n");
  writeFile(root + "/docs/readme.txt", DOCUMENT);
  for (const std::string& path : {root + "/gophermap", root + "/docs/readme.txt"}) chmod(path.c_str(), 0644);
  PrivateXinetd xinetd;
  ASSERT_TRUE(xinetd.start(dir.path, port,
                           {.name = "gopher",
                            .user = "_gophernicus",
                            .server = findCommand("gophernicus"),
                            .serverArgs = "-h 127.0.0.1 -p " + std::to_string(port) + " -r " + root + " -nv"}))
      << xinetd.failure();
  const std::string base = "gopher://127.0.0.1:" + std::to_string(port);

  // The top menu: everything up to the final "." line.
  std::string menu = exchange(port, "\n\r");
  ASSERT_GE(menu.size(), 3u);
  ASSERT_EQ(menu.substr(menu.size() - 3), ".\r\n") << visible(menu);
  menu.erase(menu.size() - 3);
  EXPECT_NE(menu.find("0Read me\t/docs/readme.txt\t"), std::string::npos) << visible(menu);
  {
    RunResult result = runCorvaneWith({base + "/"});
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(listFiles(result.dir), Lines{"gopher.txt"});
    EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(menu));
    // The menu's lines came with CR LF: stored as sent, each line end once.
    EXPECT_EQ(visible(readFile(result.dir + "/gopher.txt")), visible(menu));
    EXPECT_NE(result.console.find(menu), std::string::npos) << visible(result.console);
  }

  // The document by its selector; the server ends it by closing.
  std::string document = exchange(port, "/docs/readme.txt\r\n");
  EXPECT_NE(document.find("A small document."), std::string::npos) << visible(document);
  {
    RunResult result = runCorvaneWith({"-q", base + "/0/docs/readme.txt", "readme.txt"});
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(listFiles(result.dir), Lines{"readme.txt"});
    EXPECT_EQ(readFile(result.dir + "/readme.txt"), textMode(document));
    EXPECT_EQ(readFile(result.dir + "/readme.txt").find("\r\r\n"), std::string::npos);
    EXPECT_EQ(result.console.find("A small document."), std::string::npos) << visible(result.console);
  }
}

}  // namespace
