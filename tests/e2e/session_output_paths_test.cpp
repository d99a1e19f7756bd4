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

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "dialogues.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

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

// A local name "-": what the client would save goes to standard output, byte
// for byte, and nothing else does (the news statistics and the -g list,
// which go to standard output otherwise, go to standard error then). Each
// client runs twice against the same script: once saving to a file, once
// to "-"; standard output must equal that file.
struct StdoutCase {
  const char* name;
  std::function<void(ScriptedPeer&)> script;  // empty: no server (file:)
  std::function<std::string(int port)> url;
  std::vector<std::string> options;
};

std::string loopback(const std::string& scheme, int port, const std::string& rest) {
  return scheme + "://127.0.0.1:" + std::to_string(port) + rest;
}

ScriptedPeer& receiveLines(ScriptedPeer& peer, int count) {
  for (int i = 0; i < count; ++i) peer.receiveLine();
  return peer;
}

const std::vector<StdoutCase>& stdoutCases() {
  static const std::vector<StdoutCase> cases = {
      {"http",
       [](ScriptedPeer& p) {
         receiveLines(p, 5).send("HTTP/1.0 200 OK\r\n\r\n<a href=\"a.htm\">a</a>\n\x01\xff end\n").close();
       },
       [](int port) { return loopback("http", port, "/page.htm"); },
       {"-g"}},
      {"ftp file",
       [](ScriptedPeer& p) {
         scriptFtpLogin(p).expectLine("CWD /pub/\r\n").send("250 ok\r\n");
         p.expectLine("CWD x.bin\r\n").send("550 not a directory\r\n");
         p.expectLine("TYPE I\r\n").send("200 type set\r\n");
         p.expectLine("RETR x.bin\r\n").send("150 opening\r\n").dataSend(std::string("bin\0\r\n\xfe", 7));
         p.dataClose().send("226 done\r\n").expectLine("QUIT\r\n").waitForClose();
       },
       [](int port) { return loopback("ftp", port, "/pub/x.bin"); },
       {}},
      {"news",
       [](ScriptedPeer& p) {
         // The subjects of the range refused (by XHDR and by the overview):
         // the walk goes step by step.
         p.send("200 ready\r\n").receiveLine().send("211 1 1 1 local.test\r\n");
         p.expectLine("xhdr subject 1-1\r\n").send("500 command not recognized\r\n");
         p.expectLine("over 1-1\r\n").send("500 command not recognized\r\n");
         p.receiveLine().send("221 Header follows\r\n1 hello\r\n.\r\n");
         p.receiveLine().send("221 1 <x> head\r\nSubject: hello\r\n.\r\n");
         p.receiveLine().send("222 1 <x> body\r\nbody line\r\n.\r\n");
         p.receiveLine().send("421 no next article\r\n").waitForClose();
       },
       [](int port) { return loopback("nntp", port, "/local.test"); },
       {}},
      {"pop3",
       [](ScriptedPeer& p) {
         p.send("+OK ready\r\n").receiveLine().send("+OK\r\n").receiveLine().send("+OK\r\n");
         p.receiveLine().send("+OK 1 20\r\n").receiveLine().send("+OK\r\nline one\r\n.\r\n");
         p.receiveLine().send("+OK bye\r\n").waitForClose();
       },
       [](int port) { return "popmail://joe:Wq7v@127.0.0.1:" + std::to_string(port) + "/1:1"; },
       {}},
      {"finger", [](ScriptedPeer& p) { p.receiveLine().send("Login: joe\r\n").close(); },
       [](int port) { return loopback("finger", port, "/joe"); }, {}},
      {"gopher", [](ScriptedPeer& p) { p.receiveLine().send("some text\r\n.\r\n").close(); },
       [](int port) { return loopback("gopher", port, "/0/x.txt"); }, {}},
      {"time", [](ScriptedPeer& p) { p.send("22 DEC 2026 15:19:33 UTC\r\n").close(); },
       [](int port) { return loopback("time", port, ""); }, {}},
      {"file:", nullptr, [](int) { return std::string("file://page.htm"); }, {"-s"}},
  };
  return cases;
}

RunResult runStdoutCase(const StdoutCase& c, const std::string& localName) {
  ScriptedPeer peer;
  if (c.script) {
    c.script(peer);
    peer.start();
  }
  RunOptions options;
  options.args = c.options;
  options.args.push_back(c.url(peer.port()));
  options.args.push_back(localName);
  options.files = {{"page.htm", "<p>a page</p>\n<b>x</b>\n"}};
  RunResult result = runCorvane(options);
  if (c.script) {
    EXPECT_TRUE(peer.finish()) << peer.failure();
  }
  return result;
}

// The time client saves the local time beside the server's, which moves on
// between the two runs: it is compared as a placeholder.
std::string withoutLocalTime(const std::string& text) {
  static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
  return std::regex_replace(text, stamp, "<local time>");
}

TEST(OutputToStdout, DashGivesTheSavedBytesAndNothingElse) {
  for (const StdoutCase& c : stdoutCases()) {
    SCOPED_TRACE(c.name);
    RunResult saved = runStdoutCase(c, "saved.out");
    ASSERT_EQ(saved.status, 0) << visible(saved.console + saved.err);
    std::string file = readFile(saved.dir + "/saved.out");
    ASSERT_FALSE(file.empty());
    // Without "-" news writes its statistics to standard output.
    if (std::string(c.name) == "news") {
      EXPECT_NE(saved.out, "");
    }
    RunResult piped = runStdoutCase(c, "-");
    EXPECT_EQ(piped.status, 0) << visible(piped.console + piped.err);
    EXPECT_EQ(visible(withoutLocalTime(piped.out)), visible(withoutLocalTime(file)));
    // No file named "-" or any other: the data went to standard output.
    EXPECT_EQ(listFiles(piped.dir), std::vector<std::string>{"page.htm"});
  }
}

// What a shell pipeline sees: the hash of standard output is the file's.
TEST(OutputToStdout, PipeIntoShaSumMatchesTheFile) {
  if (!commandExists("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) % 251);
  ScriptedPeer peer;
  receiveLines(peer, 5).send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  peer.close();
  peer.start();
  RunOptions options;
  options.files = {{"expected.bin", body}};
  options.args = {"-c", "\"$0\" \"$1\" - | sha256sum; sha256sum < expected.bin", corvanePath(),
                  loopback("http", peer.port(), "/data.bin")};
  RunResult result = runProgram(findCommand("sh"), options);
  EXPECT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0) << result.err;
  std::size_t split = result.out.find('\n');
  ASSERT_NE(split, std::string::npos) << result.out;
  EXPECT_EQ(result.out.substr(0, split + 1), result.out.substr(split + 1)) << result.out;
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"expected.bin"});
}

}  // namespace
