// End-to-end tests of the finger client against scripted peers: the query
// bytes, the heading and separator of the saved reply, quiet mode, and
// replies longer than a line buffer or than the save buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using Lines = std::vector<std::string>;

using consoleTexts::fatal;
using consoleTexts::quietEnding;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;

std::string hostPort(const ScriptedPeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

const std::string REPLY = "Login: joe            Name: Joe User\r\nDirectory: /home/joe\r\nNo Plan.\r\n";

TEST(FingerQuery, NoUserSendsLfCrAloneAndHeadingHasEmptyName) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send("No one logged on.\r\n").close();
  peer.start();
  RunResult result = runCorvaneWith({"finger://" + hostPort(peer), "users.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"\n\r"});
  EXPECT_EQ(readFile(result.dir + "/users.txt"),
            savedFingerReply("", "No one logged on.\r\n"));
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
    RunResult result = runCorvaneWith({urlText, "joe.txt"});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
    EXPECT_EQ(readFile(result.dir + "/joe.txt"), savedFingerReply("joe", REPLY));
    EXPECT_EQ(visible(clientConsole(result)), visible(REPLY));
    EXPECT_EQ(result.status, 0);
  }
}

// -o keeps an existing local file: the run ends before the query is sent.
TEST(FingerQuery, SkipOptionKeepsTheFileAndAsksNothing) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-o", "finger://joe@" + hostPort(peer), "joe.txt"}, {{"joe.txt", "old\r\n"}});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(readFile(result.dir + "/joe.txt"), "old\r\n");
  EXPECT_NE(result.console.find(fatal("Error: file exists on drive")), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

TEST(FingerReply, QuietShowsNothingButStillSaves) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(REPLY).close();
  peer.start();
  RunResult result = runCorvaneWith({"-q", "finger://joe@" + hostPort(peer), "joe.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
  EXPECT_EQ(readFile(result.dir + "/joe.txt"), savedFingerReply("joe", REPLY));
  EXPECT_EQ(visible(result.console), visible(quietEnding()));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerReply, WithoutLocalFileNothingIsSaved) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(REPLY).close();
  peer.start();
  RunResult result = runCorvaneWith({"finger://joe@" + hostPort(peer)});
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
  RunResult result = runCorvaneWith({"finger://joe@" + hostPort(peer), "joe.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(readFile(result.dir + "/joe.txt"), savedFingerReply("joe", reply));
  EXPECT_EQ(visible(clientConsole(result)), visible(reply));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerReply, ReplyLargerThanSaveBufferIsSavedWhole) {
  std::string reply;
  for (int i = 0; reply.size() < 1200000; i++) reply += "line " + std::to_string(i) + " of a long plan\r\n";
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(reply).close();
  peer.start();
  // An existing file is replaced (no -a), once, before the first piece.
  RunResult result =
      runCorvaneWith({"-q", "finger://joe@" + hostPort(peer), "joe.txt"}, {{"joe.txt", "old contents\r\n"}});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::string saved = readFile(result.dir + "/joe.txt");
  EXPECT_EQ(saved.size(), savedFingerReply("joe", reply).size());
  EXPECT_TRUE(saved == savedFingerReply("joe", reply));
  EXPECT_EQ(result.status, 0);
}

TEST(FingerQuery, LineBreakInUserNameSendsNothing) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"finger://" + hostPort(peer) + "/joe\r\nroot", "joe.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible(fatal("Error: Line break in URL")));
  EXPECT_EQ(result.status, 2);
}

}  // namespace
