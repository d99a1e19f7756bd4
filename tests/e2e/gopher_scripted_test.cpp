// End-to-end tests of the gopher client against scripted peers: the request
// built from the URL's path, the end-marker rule, the line-by-line append to
// the local file, and a reply that ends without a marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

using Lines = std::vector<std::string>;

const std::string PLAIN = "\x1b[0;37;40m";
const std::string WORKING = "\x1b[1;37;40m";

std::string textMode(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string withoutCursor(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes.compare(i, 6, "\x1b[?25l") == 0 || bytes.compare(i, 6, "\x1b[?25h") == 0) {
      i += 6;
      continue;
    }
    out += bytes[i++];
  }
  return out;
}

// What the client printed: after the driver's connect message, up to the
// final reset of the run.
std::string clientConsole(const RunResult& result) {
  std::string console = withoutCursor(result.console);
  const std::string connected = "Connected to 127.0.0.1            " + PLAIN + "\r\n\r\n";
  std::size_t start = console.find(connected);
  if (start == std::string::npos) return "<no connect message in: " + visible(console) + ">";
  start += connected.size();
  std::size_t end = console.rfind(WORKING + "\r\n");
  if (end == std::string::npos || end < start) return "<no final reset in: " + visible(console) + ">";
  return console.substr(start, end - start);
}

std::string gopherUrl(const ScriptedPeer& peer, const std::string& path) {
  return "gopher://127.0.0.1:" + std::to_string(peer.port()) + path;
}

const std::string MENU =
    "iWelcome\t\terror.host\t1\r\n"
    "0About this server\t/about.txt\t127.0.0.1\t70\r\n"
    ".ab\n"
    "..\r\n"
    "1Docs\t/docs\t127.0.0.1\t70\r\n";

TEST(GopherMenu, EmptySelectorSavesMenuUpToEndMarkerInGopherTxt) {
  ScriptedPeer peer;
  // Whatever follows the end marker is neither shown nor saved.
  peer.expectBytes("\n\r").send(MENU + ".\r\nafter the end\r\n").close();
  peer.start();
  RunOptions options;
  options.args = {gopherUrl(peer, "/")};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(listFiles(result.dir), Lines{"gopher.txt"});
  EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(MENU));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + MENU));
  EXPECT_EQ(result.status, 0);
}

TEST(GopherMenu, DotLetterLfIsAlreadyTheEnd) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send("iline one\r\n.x\nnot saved\r\n.\r\n").close();
  peer.start();
  RunOptions options;
  options.args = {gopherUrl(peer, "/1"), "menu.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(listFiles(result.dir), Lines{"menu.txt"});
  EXPECT_EQ(readFile(result.dir + "/menu.txt"), textMode("iline one\r\n"));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + "iline one\r\n"));
  EXPECT_EQ(result.status, 0);
}

TEST(GopherMenu, TwoRunsAppendBothRepliesWhateverTheOptions) {
  TempDir dir;
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    ScriptedPeer peer;
    peer.expectBytes("\n\r").send(std::string("i") + run + " reply\r\n.\r\n").close();
    peer.start();
    RunOptions options;
    options.dir = dir.path;
    // -o does not make the gopher client replace the file.
    options.args = {"-q", "-o", gopherUrl(peer, "/")};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{"\n\r"});
    EXPECT_EQ(visible(withoutCursor(result.console)), visible(WORKING + "\r\n"));
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(readFile(dir.path + "/gopher.txt"), textMode("ifirst reply\r\nisecond reply\r\n"));
}

TEST(GopherSelector, PathAfterTypeCharacterIsSentWithCrLf) {
  struct Case {
    const char* path;
    const char* request;
  };
  for (const Case& c : {Case{"/0/docs/readme.txt", "/docs/readme.txt\r\n"}, Case{"/1/docs", "/docs\r\n"},
                        Case{"/7/find%09word", "/find\tword\r\n"}}) {
    SCOPED_TRACE(c.path);
    ScriptedPeer peer;
    peer.expectBytes(c.request).send("Some text\r\nof a document\r\n.\r\n").close();
    peer.start();
    RunOptions options;
    options.args = {gopherUrl(peer, c.path), "doc.txt"};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{c.request});
    EXPECT_EQ(readFile(result.dir + "/doc.txt"), textMode("Some text\r\nof a document\r\n"));
    EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + "Some text\r\nof a document\r\n"));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(GopherReply, CloseWithoutMarkerKeepsEveryLineAndLongLinesWhole) {
  const std::string reply = std::string(6000, 'g') + "\r\n" + "." + std::string(5000, 'h') + "\r\nlast without LF";
  ScriptedPeer peer;
  peer.expectBytes("/doc\r\n").send(reply).close();
  peer.start();
  RunOptions options;
  options.args = {gopherUrl(peer, "/0/doc")};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(reply));
  EXPECT_EQ(visible(clientConsole(result)), visible(WORKING + reply));
  EXPECT_EQ(result.status, 0);
}

TEST(GopherSelector, EscapedLineBreakIsRefusedBeforeSending) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunOptions options;
  options.args = {gopherUrl(peer, "/0/a%0d%0aother")};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible("\r\n" + WORKING + "Error: Line break in URL" + PLAIN + "\r\n"));
  EXPECT_EQ(result.status, 2);
}

}  // namespace
