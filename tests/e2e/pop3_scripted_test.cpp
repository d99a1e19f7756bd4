// End-to-end tests of the POP3 client against scripted peers: the commands
// sent, the range rules and their messages, the mail file, -d deletion, the
// log without the password, and the failures of the dialogue.
#include <gtest/gtest.h>
#include <unistd.h>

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
using consoleTexts::PLAIN;
using consoleTexts::RED;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;
using consoleTexts::YELLOW;

std::string progress(long remain, long msg, long total, long line) {
  return YELLOW + "Remain: " + std::to_string(remain) + "  Message: " + std::to_string(msg) +
         "  Total lines: " + std::to_string(total) + "  Line: " + std::to_string(line) + WORKING + "\r";
}

// A small message: four lines, the body naming its number.
Lines message(int n) {
  return {"From: sender@example.org\r\n", "Subject: message " + std::to_string(n) + "\r\n", "\r\n",
          "Body of message " + std::to_string(n) + "\r\n"};
}

// A message as the mail file keeps it: its lines, then the separator.
std::string savedMessage(int n) { return joined(message(n)) + POP3_SEPARATOR; }

std::string url(const ScriptedPeer& peer, const std::string& range = "") {
  return "popmail://joe:secret@127.0.0.1:" + std::to_string(peer.port()) + range;
}

// Greeting, user, pass and stat, each accepted.
void scriptLogin(ScriptedPeer& peer, const std::string& statReply) {
  peer.send("+OK POP3 ready\r\n")
      .expectLine("user joe\r\n")
      .send("+OK\r\n")
      .expectLine("pass secret\r\n")
      .send("+OK logged in\r\n")
      .expectLine("stat\r\n")
      .send(statReply);
}

void scriptRetrieve(ScriptedPeer& peer, int n, const Lines& lines) {
  peer.expectLine("retr " + std::to_string(n) + "\r\n").send("+OK message follows\r\n" + joined(lines) + ".\r\n");
}

void scriptQuit(ScriptedPeer& peer) { peer.expectLine("quit\r\n").send("+OK bye\r\n").waitForClose(); }

Lines commands(const Lines& tail) {
  Lines sent = {"user joe\r\n", "pass secret\r\n", "stat\r\n"};
  sent.insert(sent.end(), tail.begin(), tail.end());
  return sent;
}

// The console text of one retrieved message, the total line count moved on.
std::string retrievalConsole(long msg, long last, const Lines& lines, long* total) {
  std::string out;
  long line = 0;
  for (std::size_t i = 0; i <= lines.size(); i++) {
    line++;
    (*total)++;
    out += progress(last - msg, msg, *total, line);
  }
  out += "Message #" + std::to_string(msg) + " retrieved successfully" + std::string(37, ' ') + "\r\n";
  out += progress(last - msg, msg, *total, line);
  return out;
}

TEST(Pop3Mailbox, EmptyMailboxSavesNothingAndSendsNoQuit) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 0 0\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({}));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(clientConsole(result), "No mail on server");
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Mailbox, NoRangeFetchesEveryMessageIntoPopmailTxt) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 2 320\r\n");
  scriptRetrieve(peer, 1, message(1));
  scriptRetrieve(peer, 2, message(2));
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "retr 2\r\n", "quit\r\n"}));
  EXPECT_EQ(listFiles(result.dir), Lines{"popmail.txt"});
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(2)));
  long total = 0;
  std::string expected = "You have 2 messages to get from the server.\r\n";
  expected += retrievalConsole(1, 2, message(1), &total);
  expected += retrievalConsole(2, 2, message(2), &total);
  expected += "\r\n\r\n2 messages saved to popmail.txt";
  EXPECT_EQ(visible(clientConsole(result)), visible(expected));
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Mailbox, SingleMessageUsesSingularTextsAndNamedFile) {
  ScriptedPeer peer;
  // Lines before the one that begins with '+' are not the greeting.
  peer.send("* starting\r\n");
  scriptLogin(peer, "+OK 1 100\r\n");
  scriptRetrieve(peer, 1, message(1));
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({url(peer), "mine.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "quit\r\n"}));
  EXPECT_EQ(listFiles(result.dir), Lines{"mine.txt"});
  EXPECT_EQ(readFile(result.dir + "/mine.txt"), textMode(savedMessage(1)));
  long total = 0;
  std::string expected = "You have 1 message to get from the server.\r\n" + retrievalConsole(1, 1, message(1), &total) +
                         "\r\n\r\n1 message saved to mine.txt";
  EXPECT_EQ(visible(clientConsole(result)), visible(expected));
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Range, EqualFirstAndLastFetchesThatMessage) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 3 500\r\n");
  scriptRetrieve(peer, 2, message(2));
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({url(peer, "/2:2")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 2\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(2)));
  long total = 0;
  std::string expected =
      "Beginning at message #2\n\rLast message reset to 2\r\n"
      "You have 1 message to get from the server.\r\n" +
      retrievalConsole(2, 2, message(2), &total) + "\r\n\r\n1 message saved to popmail.txt";
  EXPECT_EQ(visible(clientConsole(result)), visible(expected));
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Range, LastBeyondCountWarnsAndFetchesToTheEnd) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 5 900\r\n");
  for (int n = 3; n <= 5; n++) scriptRetrieve(peer, n, message(n));
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({url(peer, "/3:7")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 3\r\n", "retr 4\r\n", "retr 5\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(3) + savedMessage(4) + savedMessage(5)));
  long total = 0;
  std::string expected = "Beginning at message #3\n\r" + RED +
                         "Last message requested is higher than last message on server" + PLAIN + "\r\n" +
                         "You have 3 messages to get from the server.\r\n";
  for (int n = 3; n <= 5; n++) expected += retrievalConsole(n, 5, message(n), &total);
  expected += "\r\n\r\n3 messages saved to popmail.txt";
  EXPECT_EQ(visible(clientConsole(result)), visible(expected));
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Range, FirstBeyondCountEndsTheRunWithoutFile) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 2 100\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({url(peer, "/3")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({}));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(clientConsole(result), fatal("First message requested is higher than number of messages on server\r\n"));
  EXPECT_EQ(result.status, 2);
}

TEST(Pop3Range, FirstAboveLastEndsTheRunBeforeAnyCommand) {
  ScriptedPeer peer;
  peer.send("+OK POP3 ready\r\n").waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({url(peer, "/4:2")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(clientConsole(result), fatal("Error: First message must be lower than last message"));
  EXPECT_EQ(result.status, 2);
}

// Every line that begins with a dot came with one more, which is taken off;
// only ".\r\n" ends the message.
TEST(Pop3Message, EndLineIsNotSavedAndStuffedDotsAreRemoved) {
  const Lines lines = {"Subject: dots\r\n", "\r\n", "..leading dot, stuffed\r\n", "..\r\n", ".\n", ". \r\n",
                       "last\r\n"};
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 1 100\r\n");
  scriptRetrieve(peer, 1, lines);
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-q", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"),
            textMode("Subject: dots\r\n\r\n.leading dot, stuffed\r\n.\r\n\n \r\nlast\r\n" + POP3_SEPARATOR));
  EXPECT_EQ(visible(result.console), visible(quietEnding()));
  EXPECT_EQ(result.status, 0);
}

// The -w echo shows the line as it came, its stuffed dot included.
TEST(Pop3Message, WatchEchoShowsTheLineAsReceived) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 1 100\r\n");
  scriptRetrieve(peer, 1, {"..stuffed\r\n"});
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-w", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_NE(result.console.find(std::string(67, ' ') + "\r..stuffed\r\n"), std::string::npos) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(".stuffed\r\n" + POP3_SEPARATOR));
  EXPECT_EQ(result.status, 0);
}

// The deletions are asked for ahead like the retrievals: each "dele" goes
// out once its message is saved, while the next messages arrive; the
// replies are read in order, and "quit" follows the last one.
TEST(Pop3Delete, EachSavedMessageIsDeletedAndARefusalOnlyWarns) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 2 300\r\n");
  scriptRetrieve(peer, 1, message(1));
  scriptRetrieve(peer, 2, message(2));
  peer.expectLine("dele 1\r\n").send("-ERR locked\r\n");
  peer.expectLine("dele 2\r\n").send("+OK deleted\r\n");
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-d", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "retr 2\r\n", "dele 1\r\n", "dele 2\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(2)));
  long total = 0;
  std::string expected = "You have 2 messages to get from the server.\r\n";
  expected += retrievalConsole(1, 2, message(1), &total);
  expected += retrievalConsole(2, 2, message(2), &total);
  expected += "\r\n" + RED + "Error: Server would not delete mail" + PLAIN + std::string(31, ' ') + "\r\n";
  expected += "Article #2 deleted from server" + std::string(34, ' ') + "\r\n" + progress(0, 2, total, 5);
  expected += "\r\n\r\n2 messages saved to popmail.txt";
  EXPECT_EQ(visible(clientConsole(result)), visible(expected));
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Retrieve, RefusedMessageIsSkippedNotSavedAndNotDeleted) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 3 300\r\n");
  scriptRetrieve(peer, 1, message(1));
  peer.expectLine("retr 2\r\n").send("-ERR message 2 is busy\r\n");
  scriptRetrieve(peer, 3, message(3));
  peer.expectLine("dele 1\r\n").send("+OK\r\n");
  peer.expectLine("dele 3\r\n").send("+OK\r\n");
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-d", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(),
            commands({"retr 1\r\n", "retr 2\r\n", "retr 3\r\n", "dele 1\r\n", "dele 3\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(3)));
  std::string console = clientConsole(result);
  EXPECT_NE(console.find("\r\n" + RED + "Error: Server could not send message #2" + PLAIN + "\r\n"), std::string::npos)
      << visible(console);
  EXPECT_EQ(console.find("Message #2 retrieved"), std::string::npos) << visible(console);
  // The final count is of the messages that were saved.
  EXPECT_NE(console.rfind("\r\n\r\n2 messages saved to popmail.txt"), std::string::npos) << visible(console);
  EXPECT_EQ(result.status, 0);
}

TEST(Pop3Log, LogHoldsReceivedLinesAndNeverThePassword) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 1 100\r\n");
  scriptRetrieve(peer, 1, message(1));
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-l", "-w", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "quit\r\n"}));
  std::string log = readFile(result.dir + "/corvane.log");
  std::string clear = std::string(67, ' ') + "\r";
  std::string received = "+OK POP3 ready\r\n+OK\r\n+OK logged in\r\n+OK 1 100\r\n+OK message follows\r\n";
  for (const std::string& line : message(1)) received += clear + line;
  received += clear + ".\r\n+OK bye\r\n";
  EXPECT_NE(log.find(textMode(received)), std::string::npos) << visible(log);
  EXPECT_EQ(log.find("secret"), std::string::npos) << visible(log);
  EXPECT_EQ(log.find("pass "), std::string::npos) << visible(log);
  // The watch echo shows the same received lines, and no command either.
  EXPECT_EQ(result.console.find("secret"), std::string::npos) << visible(result.console);
  EXPECT_NE(result.console.find("+OK logged in\r\n"), std::string::npos) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1)));
  EXPECT_EQ(result.status, 0);
}

// A dialogue that breaks off: the peer sends replies[0] as its greeting,
// then takes each line of sent in turn and answers it with the next reply
// while there is one; after the last it closes (closes) or waits for the
// client to close.
struct FailureCase {
  const char* name;
  Lines replies;
  bool closes;
  Lines sent;
  std::string message;
  std::string before = "";  // what the client printed before the message
};

TEST(Pop3Failures, EachBrokenStepEndsTheRunWithItsMessage) {
  const std::string ready = "+OK ready\r\n";
  const std::string ok = "+OK\r\n";
  const std::string oneMessage = "You have 1 message to get from the server.\r\n";
  const std::vector<FailureCase> cases = {
      {"closed during greeting", {}, true, {}, "Error: no response from server"},
      {"closed after a line that is no greeting", {"* hello\r\n"}, true, {}, "Error: no response from server"},
      {"user refused", {ok, "-ERR who\r\n"}, false, {"user joe\r\n"}, "Error: No account for joe"},
      {"closed after user", {ok}, true, {"user joe\r\n"}, "Error: Problem retrieving header from server"},
      {"password refused",
       {ok, ok, "-ERR bad\r\n"},
       false,
       {"user joe\r\n", "pass secret\r\n"},
       "Error: Login incorrect"},
      {"closed after pass", {ok, ok}, true, {"user joe\r\n", "pass secret\r\n"}, "Error: no response from server"},
      {"stat refused",
       {ready, ok, ok, "-ERR no\r\n"},
       false,
       commands({}),
       "Error: Could not determine number of messages on server"},
      {"count past 32 bits",
       {ready, ok, ok, "+OK 4294967296 10\r\n"},
       false,
       commands({}),
       "Error: Could not determine number of messages on server"},
      {"count without digits",
       {ready, ok, ok, ok},
       false,
       commands({}),
       "Error: Could not determine number of messages on server"},
      {"closed after stat", {ready, ok, ok}, true, commands({}), "Error: no response from server"},
      {"closed after retr",
       {ready, ok, ok, "+OK 1 10\r\n"},
       true,
       commands({"retr 1\r\n"}),
       "Error: no response from server",
       oneMessage},
      {"closed inside a message",
       {ready, ok, ok, "+OK 1 10\r\n", "+OK\r\nSubject: cut\r\nhalf a li"},
       true,
       commands({"retr 1\r\n"}),
       "Error: no response from server",
       oneMessage + progress(0, 1, 1, 1)},
      {"closed after a lone dot with LF only",
       {ready, ok, ok, "+OK 1 10\r\n", "+OK\r\nSubject: x\r\n.\n"},
       true,
       commands({"retr 1\r\n"}),
       "Error: no response from server",
       oneMessage + progress(0, 1, 1, 1) + progress(0, 1, 2, 2)},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.setStepLimit(5000);
    if (!c.replies.empty()) peer.send(c.replies[0]);
    for (std::size_t i = 0; i < c.sent.size(); i++) {
      peer.expectLine(c.sent[i]);
      if (i + 1 < c.replies.size()) peer.send(c.replies[i + 1]);
    }
    if (c.closes) {
      peer.close();
    } else {
      peer.waitForClose();
    }
    peer.start();
    RunResult result = runCorvaneWith({"-d", url(peer)});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), c.sent);
    EXPECT_EQ(visible(clientConsole(result)), visible(c.before + fatal(c.message)));
    EXPECT_EQ(result.status, 2);
    // Nothing of a message that did not arrive whole is saved.
    EXPECT_FALSE(fileExists(result.dir + "/popmail.txt"));
  }
}

// Without -d the retrievals are asked for ahead: the server has every "retr"
// of a short range before it sends the first message (a client that waited
// for each message first would stall this peer). A refused one in between
// is only skipped.
TEST(Pop3Pipeline, RetrievalsAreAskedForAheadWithoutDelete) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 3 100\r\n");
  peer.setStepLimit(3000)
      .expectLine("retr 1\r\n")
      .expectLine("retr 2\r\n")
      .expectLine("retr 3\r\n")
      .send("+OK\r\n" + joined(message(1)) + ".\r\n-ERR gone\r\n+OK\r\n" + joined(message(3)) + ".\r\n");
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-q", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "retr 2\r\n", "retr 3\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(3)));
  EXPECT_EQ(result.status, 0);
}

// With -d the deletions go out ahead too: the server has every "dele" before
// it answers the first (a client that waited for each answer would stall
// this peer); only saved messages are deleted, and "quit" comes last.
TEST(Pop3Pipeline, DeletionsAreAskedForAhead) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 3 100\r\n");
  peer.setStepLimit(3000)
      .expectLine("retr 1\r\n")
      .expectLine("retr 2\r\n")
      .expectLine("retr 3\r\n")
      .send("+OK\r\n" + joined(message(1)) + ".\r\n-ERR gone\r\n+OK\r\n" + joined(message(3)) + ".\r\n")
      .expectLine("dele 1\r\n")
      .expectLine("dele 3\r\n")
      .send("+OK\r\n-ERR locked\r\n");
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-d", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(),
            commands({"retr 1\r\n", "retr 2\r\n", "retr 3\r\n", "dele 1\r\n", "dele 3\r\n", "quit\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(3)));
  std::string console = clientConsole(result);
  EXPECT_NE(console.find("Article #1 deleted from server"), std::string::npos) << visible(console);
  EXPECT_NE(console.find("Error: Server would not delete mail"), std::string::npos) << visible(console);
  EXPECT_EQ(result.status, 0);
}

// Message text that does not fit a line buffer or the save buffer, or holds
// NUL bytes, is saved byte for byte; with -d the message is deleted once it
// is in the file whole. A long line counts as one line.
struct ContentCase {
  const char* name;
  Lines lines;
};

Lines threeMegabytes() {
  Lines lines = {"Subject: large\r\n", "\r\n"};
  std::size_t size = 0;
  for (int i = 0; size < 3 * 1024 * 1024; i++) {
    std::string line = "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 200), 'z');
    if (i % 1000 == 7) line += std::string("\0nul\x01\xff", 7) + std::string(12000, 'w');
    lines.push_back(line + "\r\n");
    size += lines.back().size();
  }
  return lines;
}

class Pop3Content : public ::testing::TestWithParam<ContentCase> {};

TEST_P(Pop3Content, SavedByteForByteAndThenDeleted) {
  const Lines& lines = GetParam().lines;
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 1 100\r\n");
  scriptRetrieve(peer, 1, lines);
  peer.expectLine("dele 1\r\n").send("+OK\r\n");
  scriptQuit(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-d", url(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "dele 1\r\n", "quit\r\n"}));
  std::string saved = readFile(result.dir + "/popmail.txt");
  std::string expected = textMode(joined(lines) + POP3_SEPARATOR);
  EXPECT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected) << "the mail file differs from what the server sent";
  std::string count = std::to_string(lines.size() + 1);
  EXPECT_NE(result.console.find("Total lines: " + count + "  Line: " + count), std::string::npos);
  EXPECT_NE(result.console.find("Article #1 deleted from server"), std::string::npos);
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Pop3Content,
    ::testing::Values(ContentCase{"Line_20000Bytes", {"Subject: long\r\n", std::string(20000, 'x') + "\r\n", "after\r\n"}},
                      ContentCase{"Nul_MidLine", {"Subject: nul\r\n", std::string("before\0after\r\n", 14), "end\r\n"}},
                      ContentCase{"Message_3MB", threeMegabytes()}),
    [](const ::testing::TestParamInfo<ContentCase>& param) { return std::string(param.param.name); });

// The mail file may hold the only copy of mail an earlier run deleted from
// the server: it is appended to, never replaced, with or without -a.
TEST(Pop3MailFile, ExistingFileIsAppendedToNeverReplaced) {
  for (const char* option : {"-q", "-a"}) {
    SCOPED_TRACE(option);
    ScriptedPeer peer;
    scriptLogin(peer, "+OK 1 100\r\n");
    scriptRetrieve(peer, 1, message(1));
    scriptQuit(peer);
    peer.start();
    RunResult result = runCorvaneWith({option, url(peer)}, {{"popmail.txt", "earlier mail\r\n"}});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(readFile(result.dir + "/popmail.txt"), "earlier mail\r\n" + textMode(savedMessage(1)));
    EXPECT_EQ(result.status, 0);
  }
}

// A symbolic link at the name the program chose is never written through;
// one at a name typed on the command line is, as with every tool.
TEST(Pop3MailFile, LinkAtTheDefaultNameIsRefusedAndANamedOneWrittenThrough) {
  struct LinkCase {
    const char* name;
    bool named;
  };
  for (const LinkCase& c : {LinkCase{"default name", false}, LinkCase{"named file", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.path + "/target.txt", "target\r\n");
    std::string link = c.named ? "mine.txt" : "popmail.txt";
    ASSERT_EQ(symlink("target.txt", (dir.path + "/" + link).c_str()), 0);
    ScriptedPeer peer;
    scriptLogin(peer, "+OK 1 100\r\n");
    scriptRetrieve(peer, 1, message(1));
    if (c.named) {
      peer.expectLine("dele 1\r\n").send("+OK\r\n");
      scriptQuit(peer);
    } else {
      peer.waitForClose();
    }
    peer.start();
    RunOptions options;
    options.dir = dir.path;
    options.args = {"-d", url(peer)};
    if (c.named) options.args.push_back(link);
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    char target[64] = {};
    EXPECT_GT(readlink((dir.path + "/" + link).c_str(), target, sizeof target - 1), 0);
    if (c.named) {
      EXPECT_EQ(readFile(dir.path + "/target.txt"), "target\r\n" + textMode(savedMessage(1)));
      EXPECT_EQ(result.status, 0);
    } else {
      // Refused before any "dele": nothing is written and no message deleted.
      EXPECT_EQ(peer.received(), commands({"retr 1\r\n"}));
      EXPECT_EQ(readFile(dir.path + "/target.txt"), "target\r\n");
      EXPECT_NE(result.console.find(fatal("Error: popmail.txt is a symbolic link; mail is not appended through it")),
                std::string::npos)
          << visible(result.console);
      EXPECT_EQ(result.status, 2);
    }
  }
}

// A mail file that cannot take a message (a size limit, as a full disk):
// the part written of it is taken back, no "dele" of it and no "quit" go
// out, so the server applies none of the deletions already asked for.
TEST(Pop3MailFile, WriteFailureSendsNoQuitAndKeepsOnlyWholeMessages) {
  ScriptedPeer peer;
  scriptLogin(peer, "+OK 4 600\r\n");
  for (int n = 1; n <= 4; n++) scriptRetrieve(peer, n, message(n));
  peer.waitForClose();
  peer.start();
  RunOptions options;
  options.args = {"-d", url(peer)};
  // Three saved messages fit in 512 bytes, the fourth does not.
  RunResult result = runCorvaneUnderFileLimit(options, 1);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), commands({"retr 1\r\n", "retr 2\r\n", "retr 3\r\n", "retr 4\r\n", "dele 1\r\n",
                                       "dele 2\r\n", "dele 3\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/popmail.txt"), textMode(savedMessage(1) + savedMessage(2) + savedMessage(3)));
  EXPECT_NE(result.console.find(fatal("Error: Could not write to file; every message stays on the server")),
            std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

TEST(Pop3Url, LineBreakInUserNameSendsNothing) {
  ScriptedPeer peer;
  peer.send("+OK ready\r\n").waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"popmail://joe\r\ndele 1:secret@127.0.0.1:" + std::to_string(peer.port()) + "/"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_NE(result.console.find("Error: Line break in URL"), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

}  // namespace
