// What a run does to the path it saves to: only a regular file is replaced;
// a device or FIFO is written as it is, a directory is left alone, a link
// typed on the command line is written through and a link at a name the
// program chose is never followed. Shown with an HTTP save from a scripted
// peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "dialogues.h"
#include "harness.h"
#include "peer.h"

namespace {

const std::string kBody = "the body of the page\n";

enum PathKind { PATH_DEVICE, PATH_FIFO, PATH_TYPED_LINK, PATH_TYPED_DANGLING_LINK, PATH_CHOSEN_LINK,
                PATH_CHOSEN_LINK_APPENDED, PATH_EMPTY_DIRECTORY };

struct PathCase {
  const char* name;
  PathKind kind;
};

mode_t typeOf(const std::string& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) return 0;
  return entry.st_mode & S_IFMT;
}

// The device: as root a null device of the test's own (so a fault could
// never remove the system's /dev/null); otherwise /dev/null itself, which
// nobody else may remove anyway.
std::string makeDevice(const std::string& dir) {
  if (geteuid() != 0) return "/dev/null";
  std::string path = dir + "/null";
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return "/dev/null";
  return path;
}

class OutputPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(OutputPaths, OnlyARegularFileIsReplaced) {
  TempDir dir;
  const std::string& d = dir.path;
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().send("HTTP/1.0 200 OK\r\n\r\n" + kBody).close();
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/page.htm";
  RunOptions options;
  options.dir = d;
  options.args = {"-q", url};
  std::string fifoBytes;
  std::thread reader;

  switch (GetParam().kind) {
    case PATH_DEVICE: options.args.push_back(makeDevice(d)); break;
    case PATH_FIFO:
      ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
      options.args.push_back("pipe");
      reader = std::thread([&] {
        int fd = open((d + "/pipe").c_str(), O_RDONLY);
        char block[4096];
        for (int reads = 0; fd >= 0 && reads < 1000; ++reads) {
          ssize_t n = read(fd, block, sizeof block);
          if (n <= 0) break;
          fifoBytes.append(block, static_cast<std::size_t>(n));
        }
        if (fd >= 0) close(fd);
      });
      break;
    case PATH_TYPED_LINK:
      ASSERT_TRUE(writeFile(d + "/target.txt", "old contents, longer than the body of the page"));
      ASSERT_EQ(symlink("target.txt", (d + "/link").c_str()), 0);
      options.args.push_back("link");
      break;
    case PATH_TYPED_DANGLING_LINK:
      ASSERT_EQ(symlink("made.txt", (d + "/link").c_str()), 0);
      options.args.push_back("link");
      break;
    case PATH_CHOSEN_LINK_APPENDED: options.args = {"-a", url}; [[fallthrough]];
    case PATH_CHOSEN_LINK:
      ASSERT_TRUE(writeFile(d + "/target.txt", "old"));
      ASSERT_EQ(symlink("target.txt", (d + "/page.htm").c_str()), 0);
      break;
    case PATH_EMPTY_DIRECTORY:
      ASSERT_EQ(mkdir((d + "/dir").c_str(), 0700), 0);
      options.args = {url, "dir"};
      break;
  }
  peer.start();
  RunResult result = runCorvane(options);
  if (reader.joinable()) reader.join();
  peer.finish();

  switch (GetParam().kind) {
    case PATH_DEVICE:
      EXPECT_EQ(typeOf(options.args.back()), static_cast<mode_t>(S_IFCHR));
      EXPECT_EQ(result.status, 0) << visible(result.console);
      break;
    case PATH_FIFO:
      EXPECT_EQ(typeOf(d + "/pipe"), static_cast<mode_t>(S_IFIFO));
      EXPECT_EQ(fifoBytes, kBody);
      EXPECT_EQ(result.status, 0) << visible(result.console);
      break;
    case PATH_TYPED_LINK:
      EXPECT_EQ(typeOf(d + "/link"), static_cast<mode_t>(S_IFLNK));
      EXPECT_EQ(readFile(d + "/target.txt"), kBody);
      EXPECT_EQ(result.status, 0) << visible(result.console);
      break;
    case PATH_TYPED_DANGLING_LINK:
      EXPECT_EQ(typeOf(d + "/link"), static_cast<mode_t>(S_IFLNK));
      EXPECT_EQ(readFile(d + "/made.txt"), kBody);
      EXPECT_EQ(result.status, 0) << visible(result.console);
      break;
    case PATH_CHOSEN_LINK:
      EXPECT_EQ(typeOf(d + "/page.htm"), static_cast<mode_t>(S_IFREG));
      EXPECT_EQ(readFile(d + "/page.htm"), kBody);
      EXPECT_EQ(readFile(d + "/target.txt"), "old");
      EXPECT_EQ(result.status, 0) << visible(result.console);
      break;
    case PATH_CHOSEN_LINK_APPENDED:
      EXPECT_EQ(typeOf(d + "/page.htm"), static_cast<mode_t>(S_IFLNK));
      EXPECT_EQ(readFile(d + "/target.txt"), "old");
      EXPECT_NE(result.console.find("Error: Will not append to page.htm: it is a symbolic link"), std::string::npos)
          << visible(result.console);
      EXPECT_EQ(result.status, 2);
      break;
    case PATH_EMPTY_DIRECTORY:
      EXPECT_EQ(typeOf(d + "/dir"), static_cast<mode_t>(S_IFDIR));
      EXPECT_NE(result.console.find(consoleTexts::fatal("Error: Could not write to file dir: Is a directory")),
                std::string::npos)
          << visible(result.console);
      EXPECT_EQ(result.status, 2);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputPaths,
                         ::testing::Values(PathCase{"Device", PATH_DEVICE}, PathCase{"Fifo", PATH_FIFO},
                                           PathCase{"TypedLink", PATH_TYPED_LINK},
                                           PathCase{"TypedDanglingLink", PATH_TYPED_DANGLING_LINK},
                                           PathCase{"ChosenLink", PATH_CHOSEN_LINK},
                                           PathCase{"ChosenLinkAppended", PATH_CHOSEN_LINK_APPENDED},
                                           PathCase{"EmptyDirectory", PATH_EMPTY_DIRECTORY}),
                         [](const ::testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

// FTP saves under the remote name, or a name from the listing: a link there
// is replaced by the file, and what it points to stays as it was.
TEST(OutputPaths, FtpNeverFollowsALinkAtARemoteName) {
  for (bool wildcard : {false, true}) {
    SCOPED_TRACE(wildcard ? "wildcard name" : "single file");
    TempDir dir;
    const std::string& d = dir.path;
    ASSERT_TRUE(writeFile(d + "/target.txt", "old"));
    ASSERT_EQ(symlink("target.txt", (d + "/a.zip").c_str()), 0);
    ScriptedPeer peer;
    if (wildcard) {
      scriptFtpWildcardListing(peer, "-rw-r--r--    1 ftp ftp 9 Jun 01  2025 a.zip\r\n")
          .expectLine("TYPE I\r\n")
          .send("200 binary\r\n")
          .openDataListener()
          .expectLine("pasv\r\n")
          .send("227 Entering Passive Mode ({PASV})\r\n")
          .dataAccept();
    } else {
      scriptFtpLogin(peer)
          .expectLine("CWD /\r\n")
          .send("250 here\r\n")
          .expectLine("CWD a.zip\r\n")
          .send("550 not a directory\r\n")
          .expectLine("TYPE I\r\n")
          .send("200 binary\r\n");
    }
    peer.expectLine("RETR a.zip\r\n")
        .send("150 sending\r\n")
        .dataSend("data of a")
        .dataClose()
        .send("226 done\r\n")
        .expectLine("QUIT\r\n")
        .send("221 bye\r\n")
        .waitForClose();
    peer.start();
    RunOptions options;
    options.dir = d;
    options.args = {"-q", "ftp://127.0.0.1:" + std::to_string(peer.port()) + (wildcard ? "/*.zip" : "/a.zip")};
    RunResult result = runCorvane(options);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(typeOf(d + "/a.zip"), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(readFile(d + "/a.zip"), "data of a");
    EXPECT_EQ(readFile(d + "/target.txt"), "old");
  }
}

}  // namespace
