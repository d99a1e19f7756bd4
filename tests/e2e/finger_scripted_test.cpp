// End-to-end tests of the finger client against scripted peers: the query
// bytes, the heading and separator of the saved reply, quiet mode, and
// replies longer than a line buffer or than the save buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

using Lines = std::vector<std::string>;

const std::string SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";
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

std::string hostPort(const ScriptedPeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

const std::string REPLY = "Login: joe            Name: Joe User\r\nDirectory: /home/joe\r\nNo Plan.\r\n";

TEST(FingerQuery, NoUserSendsLfCrAloneAndHeadingHasEmptyName) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send("No one logged on.\r\n").close();
  peer.start();
  RunOptions options;
  options.args = {"finger://" + hostPort(peer), "users.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(readFile(result.dir + "/users.txt"),
            textMode("Finger @127.0.0.1\r\n\r\nNo one logged on.\r\n" + SEPARATOR));
  EXPECT_EQ(visible(clientConsole(result)), visible("No one logged on.\r\n"));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerQuery, UserAfterSlashOrBeforeAtSendsTheSameQuery) {
  for (const std::string& form :
       {std::string("joe@{HOST}"), std::string("{HOST}/joe"), std::string("ann@{HOST}/joe")}) {
    SCOPED_TRACE(form);
    ScriptedPeer peer;
    peer.expectBytes("joe\n\r").send(REPLY).close();
    peer.start();
    std::string urlText = "finger://" + form;
    urlText.replace(urlText.find("{HOST}"), 6, hostPort(peer));
    RunOptions options;
    options.args = {urlText, "joe.txt"};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
    EXPECT_EQ(readFile(result.dir + "/joe.txt"), textMode("Finger joe@127.0.0.1\r\n\r\n" + REPLY + SEPARATOR));
    EXPECT_EQ(visible(clientConsole(result)), visible(REPLY));
    EXPECT_EQ(result.status, 0);
  }
}

TEST(FingerReply, QuietShowsNothingButStillSaves) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(REPLY).close();
  peer.start();
  RunOptions options;
  options.args = {"-q", "finger://joe@" + hostPort(peer), "joe.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
  EXPECT_EQ(readFile(result.dir + "/joe.txt"), textMode("Finger joe@127.0.0.1\r\n\r\n" + REPLY + SEPARATOR));
  EXPECT_EQ(visible(withoutCursor(result.console)), visible(WORKING + "\r\n"));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerReply, WithoutLocalFileNothingIsSaved) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(REPLY).close();
  peer.start();
  RunOptions options;
  options.args = {"finger://joe@" + hostPort(peer)};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible(REPLY));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerReply, LastLineWithoutLfAndOverlongLinesAreKeptWhole) {
  const std::string reply = "short\r\n" + std::string(10000, 'w') + "\r\nno line end";
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(reply).close();
  peer.start();
  RunOptions options;
  options.args = {"finger://joe@" + hostPort(peer), "joe.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(readFile(result.dir + "/joe.txt"), textMode("Finger joe@127.0.0.1\r\n\r\n" + reply + SEPARATOR));
  EXPECT_EQ(visible(clientConsole(result)), visible(reply));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerReply, ReplyLargerThanSaveBufferIsSavedWhole) {
  std::string reply;
  for (int i = 0; reply.size() < 1200000; i++) reply += "line " + std::to_string(i) + " of a long plan\r\n";
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(reply).close();
  peer.start();
  RunOptions options;
  // An existing file is replaced (no -a), once, before the first piece.
  options.files = {{"joe.txt", "old contents\r\n"}};
  options.args = {"-q", "finger://joe@" + hostPort(peer), "joe.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::string saved = readFile(result.dir + "/joe.txt");
  EXPECT_EQ(saved.size(), textMode("Finger joe@127.0.0.1\r\n\r\n" + reply + SEPARATOR).size());
  EXPECT_TRUE(saved == textMode("Finger joe@127.0.0.1\r\n\r\n" + reply + SEPARATOR));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerQuery, LineBreakInUserNameSendsNothing) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunOptions options;
  options.args = {"finger://" + hostPort(peer) + "/joe\r\nroot", "joe.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible("\r\n" + WORKING + "Error: Line break in URL" + PLAIN + "\r\n"));
  EXPECT_EQ(result.status, 2);
}

}  // namespace
