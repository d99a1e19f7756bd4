// Hostile POP3, daytime, finger and gopher servers: a peer that closes at
// each step, lines of 1 MiB without LF, binary bytes and NULs, message counts
// and numbers out of range, a finger reply larger than the 1,024,000-byte
// buffer, and servers that stall after part of their reply. Every run must
// end on its own with a clear message and status 2 where it failed (status 1
// from the watchdog), keep what arrived before the fault, and write nothing
// outside its working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "hostile_peers.h"

namespace {

using ::testing::HasSubstr;
using hostile::GuardedRun;
using hostile::hostPort;
using hostile::Lines;

// ---- POP3 -------------------------------------------------------------------

const std::string POP_SEPARATOR =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

std::vector<hostile::DialogueStep> popSteps() {
  return {
      {"", "+OK ready\r\n", "Error: no response from server"},
      {"user joe\r\n", "+OK\r\n", "Error: Problem retrieving header from server"},
      {"pass secret\r\n", "+OK in\r\n", "Error: no response from server"},
      {"stat\r\n", "+OK 2 100\r\n", "Error: no response from server"},
      {"retr 1\r\n", "+OK\r\nmessage one\r\n.\r\n", "Error: no response from server"},
      {"retr 2\r\n", "+OK\r\nmessage two\r\n.\r\n", "Error: no response from server"},
  };
}

std::string popUrl(const ScriptedPeer& peer, const std::string& range = "") {
  return "popmail://joe:secret@" + hostPort(peer) + range;
}

class HostilePopClose : public ::testing::TestWithParam<int> {};

TEST_P(HostilePopClose, ClosingAtEachStepEndsWithItsMessage) {
  int closeAt = GetParam();
  // The messages saved before the fault stay; the one cut off is not there.
  std::string kept = closeAt > 4 ? hostile::textMode("message one\r\n" + POP_SEPARATOR) : "";
  hostile::expectCloseAtStep(popSteps(), closeAt, [](const ScriptedPeer& peer) { return popUrl(peer); },
                             "popmail.txt", kept);
}

INSTANTIATE_TEST_SUITE_P(Steps, HostilePopClose, ::testing::Range(0, 6),
                         StepName({"AtGreeting", "AtUser", "AtPass", "AtStat", "AtFirstRetr", "AtSecondRetr"}));

TEST(HostilePop, CloseInsideAMessageKeepsTheMessagesBefore) {
  ScriptedPeer peer;
  hostile::scriptSteps(peer, popSteps(), 0, 5);
  peer.expectLine("retr 2\r\n").send("+OK\r\nfirst line\r\nsecond li").close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {popUrl(peer)});
  hostile::expectFailure(run, "Error: no response from server");
  EXPECT_EQ(hostile::fileOf(run, "popmail.txt"), hostile::textMode("message one\r\n" + POP_SEPARATOR));
}

// With -d the message before the drop was asked to be deleted ("dele" sent
// ahead once it was saved), yet no "quit" follows the drop, so the server
// applies nothing; the broken message leaves nothing in the file.
TEST(HostilePop, ResetInsideAMessageUnderDeleteSendsNoQuit) {
  ScriptedPeer peer;
  hostile::scriptSteps(peer, popSteps(), 0, 5);
  peer.expectLine("retr 2\r\n").expectLine("dele 1\r\n");
  peer.send("+OK\r\nfirst line\r\nsecond li").pause(200).reset();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"-d", popUrl(peer)});
  hostile::expectFailure(run, "Error: no response from server");
  EXPECT_EQ(peer.received(), (Lines{"user joe\r\n", "pass secret\r\n", "stat\r\n", "retr 1\r\n", "retr 2\r\n",
                                    "dele 1\r\n"}));
  EXPECT_EQ(hostile::fileOf(run, "popmail.txt"), hostile::textMode("message one\r\n" + POP_SEPARATOR));
}

class HostilePopCount : public ::testing::TestWithParam<NamedText> {};

// A count past 32 bits (4294967296), a negative one, or none at all.
TEST_P(HostilePopCount, UnreadableCountIsFatal) {
  ScriptedPeer peer;
  hostile::scriptPopLogin(peer).send(GetParam().text).waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {popUrl(peer)});
  hostile::expectFailure(run, "Error: Could not determine number of messages on server");
  EXPECT_EQ(peer.received(), (Lines{"user joe\r\n", "pass secret\r\n", "stat\r\n"}));
  EXPECT_EQ(listFiles(run.result.dir), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Replies, HostilePopCount,
                         ::testing::Values(NamedText{"PastThirtyTwoBits", "+OK 4294967296 100\r\n"},
                                           NamedText{"ManyDigits", "+OK 99999999999999999999999 1\r\n"},
                                           NamedText{"Negative", "+OK -1 100\r\n"}, NamedText{"NoNumber", "+OK\r\n"},
                                           NamedText{"Letter", "+OK x 100\r\n"}),
                         CaseName());

// A message number above 2^31 in the URL stands for "higher than any".
TEST(HostilePop, FirstMessageBeyondThirtyTwoBitsIsAboveTheCount) {
  ScriptedPeer peer;
  hostile::scriptPopLogin(peer).send("+OK 4294967295 100\r\n").expectLine("retr 2147483647\r\n").close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {popUrl(peer, "/99999999999")});
  hostile::expectContained(run);
  // 2147483647 is below the count: its retrieval is asked for, and the
  // server's close ends the run.
  EXPECT_EQ(peer.received(), (Lines{"user joe\r\n", "pass secret\r\n", "stat\r\n", "retr 2147483647\r\n"}));
  hostile::expectFailure(run, "Error: no response from server");
}

// A greeting of 1 MiB without LF, and a message line of 1 MiB with one
// (saved whole, and the message then deleted under -d).
TEST(HostilePop, MegabyteLinesAreBounded) {
  {
    ScriptedPeer peer;
    peer.send("+OK " + std::string(1 << 20, 'g')).close();
    peer.start();
    GuardedRun run;
    hostile::runGuarded(&run, {popUrl(peer)});
    peer.finish();
    hostile::expectFailure(run, "Error: no response from server");
  }
  ScriptedPeer peer;
  hostile::scriptPopLogin(peer)
      .send("+OK 1 100\r\n")
      .expectLine("retr 1\r\n")
      .send("+OK\r\n" + std::string(1 << 20, 'm') + "\r\nbin\x01\x7f\xff\r\n.\r\n")
      .expectLine("dele 1\r\n")
      .send("+OK\r\n")
      .expectLine("quit\r\n")
      .send("+OK bye\r\n")
      .waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"-d", popUrl(peer)});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(peer.received(),
            (Lines{"user joe\r\n", "pass secret\r\n", "stat\r\n", "retr 1\r\n", "dele 1\r\n", "quit\r\n"}));
  EXPECT_TRUE(hostile::fileOf(run, "popmail.txt") ==
              hostile::textMode(std::string(1 << 20, 'm') + "\r\nbin\x01\x7f\xff\r\n" + POP_SEPARATOR));
}

TEST(HostilePop, StallInsideAMessageEndsByTheWatchdog) {
  ScriptedPeer peer;
  hostile::scriptSteps(peer, popSteps(), 0, 5);
  peer.expectLine("retr 2\r\n").send("+OK\r\nfirst line\r\n").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {popUrl(peer)});
  hostile::expectEndedByTheWatchdog(run);
  EXPECT_EQ(hostile::fileOf(run, "popmail.txt"), hostile::textMode("message one\r\n" + POP_SEPARATOR));
}

// ---- daytime ----------------------------------------------------------------

struct TimeCase {
  const char* name;
  std::string reply;  // sent, then the connection closes
  int status;
  std::string message;
};

class HostileTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(HostileTime, ReplyIsJudgedWithinItsBuffer) {
  const TimeCase& c = GetParam();
  ScriptedPeer peer;
  peer.send(c.reply).close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"time://" + hostPort(peer), "time.txt"});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, c.status) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr(c.message)) << visible(run.result.console);
  EXPECT_EQ(peer.received(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileTime,
    ::testing::Values(TimeCase{"ClosesAtOnce", "", 2, "Not enough data received from server"},
                      TimeCase{"ShortLinesOnly", "12\r\n34\r\n", 2, "Not enough data received from server"},
                      TimeCase{"BinaryBytes", "22 DEC 2026\x01\x02\x03 15:19:33 UTC\r\n", 2,
                               "Incorrect data received - try a different server on port 13"},
                      TimeCase{"NulInsideLine", std::string("22 DEC\0 2026 15:19:33 UTC\r\n", 27), 2,
                               "Not enough data received from server"},
                      TimeCase{"HighBytes", "22 D\xc9\xc9 2026 15:19:33 UTC\r\n", 2,
                               "Incorrect data received - try a different server on port 13"},
                      // 1 MiB without LF: its first 4095 bytes stand for the reply.
                      TimeCase{"MegabyteWithoutLineFeed", std::string(1 << 20, '7'), 0, std::string(4095, '7')}),
    [](const ::testing::TestParamInfo<TimeCase>& param) { return std::string(param.param.name); });

TEST(HostileTimeStall, SilentServerEndsByTheWatchdog) {
  ScriptedPeer peer;
  peer.send("22 DEC 2026").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {"time://" + hostPort(peer), "time.txt"});
  hostile::expectEndedByTheWatchdog(run);
  EXPECT_FALSE(fileExists(run.result.dir + "/time.txt"));
}

// ---- finger -----------------------------------------------------------------

const std::string FINGER_SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

std::string savedFinger(const std::string& reply) {
  return hostile::textMode("Finger joe@127.0.0.1\r\n\r\n" + reply + FINGER_SEPARATOR);
}

std::string fingerUrl(const ScriptedPeer& peer) { return "finger://joe@" + hostPort(peer); }

// The reply, sent whole before a close, is saved under its heading.
void expectFingerReplySaved(const std::string& reply) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send(reply).close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"-q", fingerUrl(peer), "joe.txt"});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(hostile::fileOf(run, "joe.txt"), savedFinger(reply));
}

// A close before any byte of reply: an existing local file stays exactly as
// it was (finger replaces a file only once its reply begins; gopher only
// ever appends), and an empty reply is no failure.
TEST(HostileFinger, CloseBeforeAnyReplyLeavesTheFileAsItWas) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing file" : "no file");
    ScriptedPeer peer;
    peer.expectBytes("joe\n\r").close();
    GuardedRun run;
    std::vector<std::pair<std::string, std::string>> files;
    if (existing) files = {{"joe.txt", "earlier reply\r\n"}};
    peer.start();
    hostile::runGuarded(&run, {fingerUrl(peer), "joe.txt"}, 60, files);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    hostile::expectContained(run);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(peer.received(), Lines{"joe\n\r"});
    EXPECT_EQ(fileExists(run.result.dir + "/joe.txt"), existing);
    if (existing) {
      EXPECT_EQ(hostile::fileOf(run, "joe.txt"), "earlier reply\r\n");
    }
  }
}

// A reply larger than the buffer is saved whole, in pieces.
TEST(HostileFinger, ReplyLargerThanTheBufferIsSavedWhole) {
  std::string reply;
  while (reply.size() < 1100000) reply += "finger line " + std::to_string(reply.size()) + "\r\n";
  expectFingerReplySaved(reply);
}

// 1 MiB without LF and every byte value but NUL arrive as they were sent.
TEST(HostileFinger, LongLineAndBinaryBytesAreKept) {
  std::string reply = std::string(1 << 20, 'f');
  for (int c = 1; c < 256; ++c) reply += static_cast<char>(c);
  expectFingerReplySaved(reply);
}

// NUL bytes are saved as they came, whatever pieces they came in, and
// shown on the console in visible form.
TEST(HostileFinger, NulBytesAreSavedAndShownVisibly) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r")
      .send(std::string("before") + '\0' + "after\r\n")
      .pause(100)
      .send(std::string("\0\0second", 8) + "\r\n")
      .close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {fingerUrl(peer), "joe.txt"});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(hostile::fileOf(run, "joe.txt"), savedFinger(std::string("before\0after\r\n\0\0second\r\n", 24)));
  EXPECT_THAT(run.result.console, HasSubstr("before^@after\r\n^@^@second\r\n"));
}

// A server that stalls after part of its reply: the watchdog ends the run,
// and the part that came is in the file.
TEST(HostileFinger, StallAfterPartOfTheReplyKeepsThePart) {
  ScriptedPeer peer;
  peer.expectBytes("joe\n\r").send("Login: joe\r\n").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {fingerUrl(peer), "joe.txt"});
  hostile::expectEndedByTheWatchdog(run);
  EXPECT_EQ(hostile::fileOf(run, "joe.txt"), hostile::textMode("Finger joe@127.0.0.1\r\n\r\nLogin: joe\r\n"));
}

// ---- gopher -----------------------------------------------------------------

std::string gopherUrl(const ScriptedPeer& peer) { return "gopher://" + hostPort(peer) + "/1"; }

TEST(HostileGopher, CloseAtOnceLeavesTheFileAsItWas) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").close();
  GuardedRun run;
  peer.start();
  hostile::runGuarded(&run, {gopherUrl(peer)}, 60, {{"gopher.txt", "earlier menu\r\n"}});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(hostile::fileOf(run, "gopher.txt"), "earlier menu\r\n");
}

TEST(HostileGopher, LongLineBinaryBytesAndNulsAreKept) {
  std::string binary;
  for (int c = 1; c < 256; ++c) {
    if (c != '\n') binary += static_cast<char>(c);
  }
  // A dot and a NUL at the start of a longer line make no end marker.
  std::string nulLine = std::string("nul") + '\0' + "after\r\n" + std::string(".\0dot\r\n", 7);
  std::string reply = std::string(1 << 20, 'g') + "\r\n" + binary + "\r\n" + nulLine + ".\r\n";
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send(reply).close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"-q", gopherUrl(peer)});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(hostile::fileOf(run, "gopher.txt"),
            hostile::textMode(std::string(1 << 20, 'g') + "\r\n" + binary + "\r\n" + nulLine));
}

TEST(HostileGopher, StallAfterPartOfTheMenuKeepsThePart) {
  ScriptedPeer peer;
  peer.expectBytes("\n\r").send("1Menu\t/m\thost\t70\r\n").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {gopherUrl(peer)});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 1) << visible(run.result.console);
  EXPECT_EQ(hostile::fileOf(run, "gopher.txt"), hostile::textMode("1Menu\t/m\thost\t70\r\n"));
}

// ---- finger and gopher: how the reply ends -----------------------------------

// Fifty lines, then either the server's orderly close (the whole reply: status
// 0) or a reset (a reply broken off: the message, status 2). The lines that
// came are saved either way; only a whole finger reply gets its separator.
struct ReplyEndCase {
  const char* name;
  bool gopher;
  bool reset;
};

class ReplyEnd : public ::testing::TestWithParam<ReplyEndCase> {};

TEST_P(ReplyEnd, ResetIsAFailureAndCloseIsTheEnd) {
  const ReplyEndCase& c = GetParam();
  std::string lines;
  for (int i = 1; i <= 50; ++i) lines += "line " + std::to_string(i) + " of the reply\r\n";
  ScriptedPeer peer;
  peer.expectBytes(c.gopher ? "\n\r" : "joe\n\r").send(lines).pause(200);
  if (c.reset) {
    peer.reset();
  } else {
    peer.close();
  }
  GuardedRun run;
  std::string file = c.gopher ? "gopher.txt" : "joe.txt";
  std::vector<std::string> args = {c.gopher ? gopherUrl(peer) : fingerUrl(peer)};
  if (!c.gopher) args.push_back(file);
  hostile::runAgainst(&run, peer, args);
  std::string saved = c.gopher ? hostile::textMode(lines)
                               : (c.reset ? hostile::textMode("Finger joe@127.0.0.1\r\n\r\n" + lines) : savedFinger(lines));
  EXPECT_EQ(hostile::fileOf(run, file), saved);
  if (c.reset) {
    hostile::expectFailure(run, "Error: Connection lost after " + std::to_string(lines.size()) + " bytes of the reply");
  } else {
    hostile::expectContained(run);
    EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ReplyEnd,
                         ::testing::Values(ReplyEndCase{"Finger_Reset", false, true},
                                           ReplyEndCase{"Finger_Close", false, false},
                                           ReplyEndCase{"Gopher_Reset", true, true},
                                           ReplyEndCase{"Gopher_Close", true, false}),
                         [](const ::testing::TestParamInfo<ReplyEndCase>& param) { return std::string(param.param.name); });

// Control sequences in a reply reach the terminal only in visible form (no
// ESC, BEL or C1 byte of the server's), while the file keeps them as sent.
struct ControlCase {
  const char* name;
  bool gopher;
};

class ReplyControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ReplyControls, ConsoleShowsThemVisiblyAndTheFileKeepsThem) {
  const ControlCase& c = GetParam();
  const std::string hostileLine = "1 Hello \x1b]0;OWNED\x07\x1b[31mRED\x9b" "2J mid\rline\x7f\r\n";
  const std::string reply = "plain\ttext\r\n" + hostileLine;
  ScriptedPeer peer;
  peer.expectBytes(c.gopher ? "\n\r" : "joe\n\r").send(reply + (c.gopher ? ".\r\n" : "")).close();
  GuardedRun run;
  std::string file = c.gopher ? "gopher.txt" : "joe.txt";
  std::vector<std::string> args = {c.gopher ? gopherUrl(peer) : fingerUrl(peer)};
  if (!c.gopher) args.push_back(file);
  hostile::runAgainst(&run, peer, args);
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(hostile::fileOf(run, file), c.gopher ? hostile::textMode(reply) : savedFinger(reply));
  const std::string& console = run.result.console;
  EXPECT_THAT(console, HasSubstr("plain\ttext\r\n1 Hello ^[]0;OWNED^G^[[31mRED\\x9b2J mid^Mline^?\r\n"))
      << visible(console);
  for (const std::string& raw : {std::string("\x1b]"), std::string("\x07"), std::string("\x1b[31m"),
                                 std::string("\x9b"), std::string("mid\r")}) {
    EXPECT_EQ(console.find(raw), std::string::npos) << visible(raw) << " in " << visible(console);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, ReplyControls,
                         ::testing::Values(ControlCase{"Finger", false}, ControlCase{"Gopher", true}),
                         [](const ::testing::TestParamInfo<ControlCase>& param) { return std::string(param.param.name); });

// The same for the daytime reply, whose last two characters escape its text
// test, and for POP3 message lines echoed with -w.
TEST(ReplyControlsTime, LastTwoCharactersAreShownVisibly) {
  const std::string reply = "22 DEC 2026 15:19:33 UTC\x1b\x07";
  ScriptedPeer peer;
  peer.send(reply).close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"time://" + hostPort(peer), "time.txt"});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("22 DEC 2026 15:19:33 UTC^[^G "));
  EXPECT_EQ(run.result.console.find("\x07"), std::string::npos) << visible(run.result.console);
  EXPECT_THAT(hostile::fileOf(run, "time.txt"), ::testing::StartsWith(reply + " \r Time at 127.0.0.1"));
}

TEST(ReplyControlsPop, WatchEchoShowsMessageLinesVisibly) {
  const std::string line = "Subject: \x1b]0;OWNED\x07\x1b[2J\x9b" "1m\r\n";
  ScriptedPeer peer;
  hostile::scriptPopLogin(peer)
      .send("+OK 1 100\r\n")
      .expectLine("retr 1\r\n")
      .send("+OK\r\n" + line + ".\r\n")
      .expectLine("quit\r\n")
      .send("+OK bye\r\n")
      .waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {"-w", popUrl(peer)});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("Subject: ^[]0;OWNED^G^[[2J\\x9b1m\r\n"));
  for (const std::string& raw : {std::string("\x1b]"), std::string("\x07"), std::string("\x1b[2J"), std::string("\x9b")}) {
    EXPECT_EQ(run.result.console.find(raw), std::string::npos) << visible(raw) << " in " << visible(run.result.console);
  }
  EXPECT_EQ(hostile::fileOf(run, "popmail.txt"), hostile::textMode(line + POP_SEPARATOR));
}

// A reset before any byte of the reply: status 2, and an existing file stays
// byte for byte as it was.
TEST(ReplyEndAtOnce, ResetBeforeAnyByteLeavesTheFile) {
  for (bool gopher : {false, true}) {
    SCOPED_TRACE(gopher ? "gopher" : "finger");
    ScriptedPeer peer;
    peer.expectBytes(gopher ? "\n\r" : "joe\n\r").reset();
    std::string file = gopher ? "gopher.txt" : "joe.txt";
    std::vector<std::string> args = {gopher ? gopherUrl(peer) : fingerUrl(peer)};
    if (!gopher) args.push_back(file);
    GuardedRun run;
    peer.start();
    hostile::runGuarded(&run, args, 60, {{file, "earlier reply\r\n"}});
    EXPECT_TRUE(peer.finish()) << peer.failure();
    hostile::expectFailure(run, "Error: Connection lost after 0 bytes of the reply");
    EXPECT_EQ(hostile::fileOf(run, file), "earlier reply\r\n");
  }
}

// ---- every protocol: ports out of range ---------------------------------------

// A port is a number from 1 to 65535: one above (even one that would wrap
// onto the peer's port modulo 65536), 0, or one past 32 bits refuses the URL
// before any connection is tried.
TEST(HostilePorts, PortOutsideTheRangeIsRefusedBeforeAnyConnection) {
  ScriptedPeer peer;
  peer.send("22 DEC 2026 15:19:33 UTC\r\n").close();
  peer.start();
  const std::string badPort = "Error parsing URL: bad port number (a port is a number from 1 to 65535)";
  GuardedRun wrapped;
  hostile::runGuarded(&wrapped, {"time://127.0.0.1:" + std::to_string(peer.port() + 65536), "t.txt"});
  hostile::expectFailure(wrapped, badPort);
  EXPECT_FALSE(fileExists(wrapped.result.dir + "/t.txt"));
  peer.stop();
  EXPECT_EQ(peer.connectionsAccepted(), 0);

  for (const std::string scheme : {"http", "ftp", "nntp", "popmail", "time", "finger", "gopher"}) {
    for (const std::string port : {"99999999999", "65536", "0"}) {
      SCOPED_TRACE(scheme + " " + port);
      GuardedRun refused;
      std::string user = scheme == "popmail" ? "u:p@" : "";
      hostile::runGuarded(&refused, {scheme + "://" + user + "127.0.0.1:" + port + "/1"});
      hostile::expectFailure(refused, badPort);
    }
  }
}

}  // namespace
