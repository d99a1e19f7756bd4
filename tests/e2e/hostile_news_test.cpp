// Hostile news servers: a peer that closes at each step of the article walk
// and of the group list, article numbers above 2^31, an article larger than
// the 1,024,000-byte buffer, a line of 1 MiB, binary bytes and NULs (all
// saved whole), and a server that stalls inside an article. Every run must end on its own with a
// clear message and status 2 where it failed, keep the whole articles that
// came before the fault, and write nothing outside its working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_names.h"
#include "e2e_helpers.h"
#include "hostile_peers.h"

namespace {

using ::testing::HasSubstr;
using hostile::GuardedRun;
using hostile::Lines;

const std::string SEPARATOR = "\r\n" + std::string(80, '=') + "\r\n";

std::string url(const ScriptedPeer& peer, const std::string& rest = "/misc.test") {
  return "nntp://" + hostile::hostPort(peer) + rest;
}

// The three parts of article n as the server sends them, and as the client
// saves them (subject line, head, an empty line, the body without its
// stuffed dots, separator).
Lines xhdrLines(int n) { return {std::to_string(n) + " Subject " + std::to_string(n) + "\r\n"}; }
Lines headLines(int n) { return {"From: a@b\r\n", "Message-ID: <" + std::to_string(n) + "@x>\r\n"}; }
Lines bodyLines(int n) { return {"Body of " + std::to_string(n) + "\r\n", "..stuffed\r\n"}; }

std::string savedArticle(int n) {
  return joined(xhdrLines(n)) + joined(headLines(n)) + "\r\nBody of " + std::to_string(n) + "\r\n.stuffed\r\n" +
         SEPARATOR;
}

// The steps of the walk over two articles.
std::vector<hostile::DialogueStep> walkSteps() {
  const std::string during = "Error: Server closed the connection during an article";
  std::vector<hostile::DialogueStep> steps = {
      {"", "200 news ready\r\n", "Error: Problem retrieving header from server"},
      {"group misc.test\r\n", "211 2 1 2 misc.test\r\n", "Error: Couldn't get ack for misc.test"},
      // The subjects of the whole range refused: the walk goes step by step.
      {"xhdr subject 1-2\r\n", "500 command not recognized\r\n", during},
      {"over 1-2\r\n", "500 command not recognized\r\n", during},
  };
  for (int n = 1; n <= 2; ++n) {
    steps.push_back({"xhdr subject\r\n", "221 subjects\r\n" + joined(xhdrLines(n)) + ".\r\n", during});
    steps.push_back({"head\r\n", "221 head\r\n" + joined(headLines(n)) + ".\r\n", during});
    steps.push_back({"body\r\n", "222 body\r\n" + joined(bodyLines(n)) + ".\r\n", during});
    steps.push_back({"next\r\n", n == 1 ? "223 2 <2@x> ok\r\n" : "421 no next article\r\n",
                     "Error: Server closed the connection before the next article"});
  }
  return steps;
}

// The articles a run keeps when its server closes at step k: every article
// whose body had been answered before.
std::string keptArticles(int closeAt) {
  std::string kept;
  if (closeAt > 6) kept += savedArticle(1);
  if (closeAt > 10) kept += savedArticle(2);
  return kept;
}

class HostileNewsClose : public ::testing::TestWithParam<int> {};

TEST_P(HostileNewsClose, ClosingAtEachStepEndsWithItsMessageAndKeepsWholeArticles) {
  int closeAt = GetParam();
  hostile::expectCloseAtStep(walkSteps(), closeAt, [](const ScriptedPeer& peer) { return url(peer); }, "News.txt",
                             keptArticles(closeAt));
}

INSTANTIATE_TEST_SUITE_P(Steps, HostileNewsClose, ::testing::Range(0, 12),
                         StepName({"AtGreeting", "AtGroup", "AtRange", "AtOverview", "AtFirstXhdr", "AtFirstHead", "AtFirstBody", "AtFirstNext",
                                   "AtSecondXhdr", "AtSecondHead", "AtSecondBody", "AtSecondNext"}));

// A close in the middle of an article's body, after some of its lines.
TEST(HostileNewsArticle, CloseInsideBodyKeepsTheArticlesBefore) {
  ScriptedPeer peer;
  hostile::scriptSteps(peer, walkSteps(), 0, 10);
  peer.expectLine("body\r\n").send("222 body\r\nfirst line\r\nsecond li").close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer)});
  hostile::expectFailure(run, "Error: Server closed the connection during an article");
  EXPECT_EQ(hostile::fileOf(run, "News.txt"), savedArticle(1));
}

// Lines keep coming, then stop without an end: the watchdog ends the run.
TEST(HostileNewsArticle, StallInsideBodyEndsByTheWatchdog) {
  ScriptedPeer peer;
  hostile::scriptSteps(peer, walkSteps(), 0, 10);
  peer.expectLine("body\r\n").send("222 body\r\nfirst line\r\n").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {url(peer)});
  hostile::expectEndedByTheWatchdog(run);
  EXPECT_EQ(hostile::fileOf(run, "News.txt"), savedArticle(1));
}

// Numbers above 2^31 in the GROUP reply are refused, not wrapped.
class HostileNewsGroupReply : public ::testing::TestWithParam<NamedText> {};

TEST_P(HostileNewsGroupReply, OutOfRangeCountsAreRefused) {
  ScriptedPeer peer;
  hostile::scriptNewsGroup(peer, GetParam().text).waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer)});
  hostile::expectFailure(run, "Error: Article numbers of misc.test out of range");
  EXPECT_EQ(peer.received(), Lines{"group misc.test\r\n"});
  EXPECT_EQ(hostile::fileOf(run, "News.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileNewsGroupReply,
                         ::testing::Values(NamedText{"LastPastThirtyOneBits", "211 3 1 2147483648 misc.test\r\n"},
                                           NamedText{"CountPastThirtyTwoBits", "211 4294967296 1 3 misc.test\r\n"},
                                           NamedText{"FirstOfManyDigits",
                                                     "211 3 99999999999999999999999 3 misc.test\r\n"},
                                           NamedText{"LetterAfterLast", "211 3 1 3x misc.test\r\n"}),
                         CaseName());

// An article number above 2^31 in a subject line or a "next" reply: the
// subject line is passed over, and "next" past the range ends the walk.
TEST(HostileNewsNumbers, NumbersAboveTheRangeNeverWrap) {
  ScriptedPeer peer;
  hostile::scriptNewsGroup(peer, "211 3 1 3 misc.test\r\n")
      .expectLine("xhdr subject\r\n")
      .send("221 subjects\r\n4294967297 Wrapped subject\r\n.\r\n")
      .expectLine("next\r\n")
      .send("223 4294967298 <x@y> ok\r\n")
      .waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer, "/misc.test/0:3")});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr("Last article in range."));
  EXPECT_EQ(peer.received(), (Lines{"group misc.test\r\n", "xhdr subject 1-3\r\n", "over 1-3\r\n", "xhdr subject\r\n", "next\r\n"}));
  EXPECT_EQ(hostile::fileOf(run, "News.txt"), "");
}

// A start number above 2^32 in the URL stands for "higher than any".
TEST(HostileNewsNumbers, StartBeyondThirtyTwoBitsIsAboveTheLastArticle) {
  ScriptedPeer peer;
  hostile::scriptNewsGroup(peer, "211 3 1 3 misc.test\r\n", false).waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer, "/misc.test/99999999999")});
  hostile::expectFailure(run, "Article #2147483647 is higher than the last article avalible, #3");
}

// Nothing of a line or an article is dropped: a line longer than any
// buffer, NUL and other binary bytes, an article larger than the 1,024,000-
// byte save buffer (written in pieces), a long subject line. Each row: the
// subject line and the body the server sends; the file must hold them as
// sent, with the head and the separator, and the next article follows whole.
struct WholeCase {
  const char* name;
  std::string subject;  // the XHDR data line, without its line end
  std::string body;     // the body lines, each with its line end
};

std::string binaryBytes() {
  std::string binary;
  for (int c = 0; c < 256; ++c) {
    if (c != '\n') binary += static_cast<char>(c);
  }
  return binary;
}

std::string repeatedLines(std::size_t total, std::size_t lineLength) {
  std::string line = std::string(lineLength - 2, 'b') + "\r\n";
  std::string text;
  while (text.size() < total) text += line;
  return text;
}

const WholeCase wholeCases[] = {
    {"LineOf20000Bytes", "1 Long", std::string(20000, 'x') + "\r\nafter\r\n"},
    {"NulInTheMiddle", "1 Nul", std::string("before") + '\0' + "after\r\n" + '\0' + "\r\n"},
    {"BinaryBytes", "1 Binary", binaryBytes() + "\r\n"},
    {"ArticleOf3MB", "1 Big", repeatedLines(3u << 20, 100)},
    {"MegabyteLine", "1 Wide", std::string(1 << 20, 'w') + "\r\n"},
    {"SubjectOf10000Bytes", "1 " + std::string(10000, 's'), "short\r\n"},
    {"SubjectWithNul", std::string("1 Sub") + '\0' + "ject", "short\r\n"},
};

class HostileNewsWhole : public ::testing::TestWithParam<WholeCase> {};

TEST_P(HostileNewsWhole, SavedAsSent) {
  const WholeCase& c = GetParam();
  std::vector<hostile::DialogueStep> steps = walkSteps();
  ScriptedPeer peer;
  hostile::scriptSteps(peer, steps, 0, 4);
  hostile::scriptArticle(peer, "221 subjects\r\n" + c.subject + "\r\n.\r\n", "221 head\r\nFrom: a@b\r\n.\r\n",
                         "222 body\r\n" + c.body + ".\r\n", "223 2 <2@x> ok\r\n");
  hostile::scriptSteps(peer, steps, 8, 12);
  peer.waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer)});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console.substr(0, 2000));
  std::string expected = lineEndsOnce(c.subject + "\r\nFrom: a@b\r\n\r\n" + c.body + SEPARATOR) + savedArticle(2);
  std::string file = hostile::fileOf(run, "News.txt");
  EXPECT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected) << "the saved bytes differ from those sent";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileNewsWhole, ::testing::ValuesIn(wholeCases),
                         [](const ::testing::TestParamInfo<WholeCase>& param) { return std::string(param.param.name); });

// An existing output file is replaced only once the whole list is in or the
// first article is handed over to be saved: a run that ends before (a
// subject line read, its article never whole) leaves it byte for byte as it
// was.
struct EarlyEndCase {
  const char* name;
  std::function<void(ScriptedPeer&)> script;
  std::string rest;     // the URL's path
  std::string file;     // the default output name
  std::string message;  // the end's message
  bool replaced;        // the old file is gone (saving had begun)
};

const std::string OLD_BYTES = std::string("old list\r\r\n\0binary\xff\x1b[31m\r\r\n", 24);

const EarlyEndCase earlyEndCases[] = {
    {"GreetingRefused", [](ScriptedPeer& p) { p.send("502 no reading\r\n").waitForClose(); }, "/misc.test", "News.txt",
     "Error: Didn't get a server response", false},
    {"GroupRefused",
     [](ScriptedPeer& p) { hostile::scriptNewsGroup(p, "411 No such group\r\n").waitForClose(); }, "/misc.test",
     "News.txt", "No articles in group", false},
    {"ClosedAfterGroup", [](ScriptedPeer& p) { hostile::scriptNewsGroup(p, "211 2 1 2 misc.test\r\n").close(); },
     "/misc.test", "News.txt", "Error: Server closed the connection during an article", false},
    {"XhdrRefused",
     [](ScriptedPeer& p) {
       hostile::scriptNewsGroup(p, "211 2 1 2 misc.test\r\n").expectLine("xhdr subject\r\n").send("500 no\r\n");
       p.waitForClose();
     },
     "/misc.test", "News.txt", "Error: Server refused xhdr", false},
    {"ClosedAfterXhdrStatus",
     [](ScriptedPeer& p) {
       hostile::scriptNewsGroup(p, "211 2 1 2 misc.test\r\n").expectLine("xhdr subject\r\n").send("221 s\r\n").close();
     },
     "/misc.test", "News.txt", "Error: Server closed the connection during an article", false},
    {"ClosedAfterFirstSubject",
     [](ScriptedPeer& p) {
       hostile::scriptNewsGroup(p, "211 2 1 2 misc.test\r\n")
           .expectLine("xhdr subject\r\n")
           .send("221 s\r\n1 First\r\n")
           .close();
     },
     "/misc.test", "News.txt", "Error: Server closed the connection during an article", false},
    {"ListRefused",
     [](ScriptedPeer& p) { p.send("200 ready\r\n").expectLine("list\r\n").send("503 no list\r\n").waitForClose(); }, "",
     "Newslist.txt", "Error: Couldn't get news list", false},
    {"ListBrokenOff",
     [](ScriptedPeer& p) {
       p.send("200 ready\r\n").expectLine("list\r\n").send("215 list\r\nalt.test 2 1 y\r\n").close();
     },
     "", "Newslist.txt", "Error: Server closed the connection during the group list", false},
};

class HostileNewsEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(HostileNewsEarlyEnd, OldFileStaysUntilTheDataBegin) {
  const EarlyEndCase& c = GetParam();
  ScriptedPeer peer;
  c.script(peer);
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, c.rest)}, 60, {{c.file, OLD_BYTES}});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectFailure(run, c.message);
  EXPECT_EQ(visible(hostile::fileOf(run, c.file)), visible(c.replaced ? "" : OLD_BYTES));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileNewsEarlyEnd, ::testing::ValuesIn(earlyEndCases), CaseName());

// An empty list that the server accepted replaces the old one.
// The subjects of the range are held to 64 MiB: a list that goes on past
// that ends the run with its message as a list cut short (outcome cut), and
// no article is fetched.
TEST(HostileNewsSubjects, ListPastItsLimitIsCut) {
  const int count = 9000;
  std::string subjects = "221 subjects follow\r\n";
  subjects.reserve(count * 8200);
  for (int n = 1; n <= count; ++n) subjects += std::to_string(n) + " " + std::string(8180, 's') + "\r\n";
  ScriptedPeer peer;
  peer.setStepLimit(60000);
  peer.send("200 news ready\r\n").expectLine("group misc.test\r\n");
  peer.send("211 9000 1 9000 misc.test\r\n").expectLine("xhdr subject 1-9000\r\n");
  peer.send(subjects + ".\r\n").waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-q", "-l", url(peer)}, 60);
  peer.stop();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 2) << visible(run.result.console);
  std::string log = hostile::fileOf(run, "corvane.log");
  EXPECT_THAT(log, HasSubstr("Error: The subject list is larger than 64 MiB"));
  EXPECT_THAT(log, HasSubstr(", outcome cut,"));
}

TEST(HostileNewsGroupList, AcceptedEmptyListReplacesTheOldOne) {
  ScriptedPeer peer;
  peer.send("200 ready\r\n").expectLine("list\r\n").send("215 list\r\n.\r\n").waitForClose();
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {url(peer, "")}, 60, {{"Newslist.txt", OLD_BYTES}});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_EQ(hostile::fileOf(run, "Newslist.txt"), "");
}

// Control sequences from the server reach the terminal only in visible form
// (no ESC, BEL or C1 byte of the server's), in the subjects shown whatever -q
// says and in the -w echo of status and list lines; the files keep them as
// sent. Each row: the options, what the server sends, the file and what it
// must hold, and the visible form the console must show.
const std::string CONTROLS = "\x1b]0;OWNED\x07\x1b[31mRED\x9b" "2J mid\rline\x7f";
const std::string CONTROLS_SHOWN = "^[]0;OWNED^G^[[31mRED\\x9b2J mid^Mline^?";

struct ControlCase {
  const char* name;
  std::vector<std::string> options;
  std::function<void(ScriptedPeer&)> script;
  std::string rest;
  std::string file;
  std::string saved;
};

void controlArticleRun(ScriptedPeer& p, const std::string& status) {
  hostile::scriptNewsGroup(p, "211 1 1 1 misc.test\r\n");
  hostile::scriptArticle(p, status + "\r\n1 Hello " + CONTROLS + "\r\n.\r\n", "221 head\r\nFrom: a@b\r\n.\r\n",
                         "222 body\r\nbody\r\n.\r\n", "421 none\r\n")
      .waitForClose();
}

const std::string CONTROL_ARTICLE = lineEndsOnce("1 Hello " + CONTROLS + "\r\nFrom: a@b\r\n\r\nbody\r\n" + SEPARATOR);

const ControlCase controlCases[] = {
    {"Subject", {}, [](ScriptedPeer& p) { controlArticleRun(p, "221 subjects"); }, "/misc.test", "News.txt",
     CONTROL_ARTICLE},
    {"SubjectQuiet", {"-q"}, [](ScriptedPeer& p) { controlArticleRun(p, "221 subjects"); }, "/misc.test", "News.txt",
     CONTROL_ARTICLE},
    {"WatchedStatusLine", {"-w"}, [](ScriptedPeer& p) { controlArticleRun(p, "221 " + CONTROLS); }, "/misc.test",
     "News.txt", CONTROL_ARTICLE},
    {"WatchedListLine",
     {"-w"},
     [](ScriptedPeer& p) {
       p.send("200 ready\r\n").expectLine("list\r\n").send("215 list\r\nalt." + CONTROLS + " 2 1 y\r\n.\r\n");
       p.waitForClose();
     },
     "", "Newslist.txt", lineEndsOnce("alt." + CONTROLS + " 2 1 y\r\n")},
};

class HostileNewsControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(HostileNewsControls, ConsoleShowsThemVisiblyAndTheFileKeepsThem) {
  const ControlCase& c = GetParam();
  ScriptedPeer peer;
  c.script(peer);
  std::vector<std::string> args = c.options;
  args.push_back(url(peer, c.rest));
  GuardedRun run;
  hostile::runAgainst(&run, peer, args);
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_EQ(visible(hostile::fileOf(run, c.file)), visible(c.saved));
  const std::string& console = run.result.console;
  EXPECT_THAT(console, HasSubstr(CONTROLS_SHOWN)) << visible(console);
  for (const std::string& raw : {std::string("\x1b]"), std::string("\x07"), std::string("\x1b[31m"),
                                 std::string("\x9b"), std::string("mid\r"), std::string("\x7f")}) {
    EXPECT_EQ(console.find(raw), std::string::npos) << visible(raw) << " in " << visible(console);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostileNewsControls, ::testing::ValuesIn(controlCases), CaseName());

// The group list: a close before its end writes nothing; a list line of
// 1 MiB is saved whole.
TEST(HostileNewsGroupList, CloseInsideTheListWritesNothing) {
  ScriptedPeer peer;
  peer.send("200 news ready\r\n")
      .expectLine("list\r\n")
      .send("215 list follows\r\nalt.test 0000000002 0000000001 y\r\ncomp.lang")
      .close();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer, "")});
  hostile::expectFailure(run, "Error: Server closed the connection during the group list");
  EXPECT_EQ(hostile::fileOf(run, "Newslist.txt"), "");
}

TEST(HostileNewsGroupList, MegabyteListLineIsSavedWhole) {
  ScriptedPeer peer;
  peer.send("200 news ready\r\n")
      .expectLine("list\r\n")
      .send("215 list follows\r\n" + std::string(1 << 20, 'g') + "\r\nalt.test 2 1 y\r\n.\r\n")
      .waitForClose();
  GuardedRun run;
  hostile::runAgainst(&run, peer, {url(peer, "")});
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  std::string expected = lineEndsOnce("alt.test 2 1 y\r\n" + std::string(1 << 20, 'g') + "\r\n");
  EXPECT_TRUE(hostile::fileOf(run, "Newslist.txt") == expected);
}

// A list that keeps arriving, a line a (watchdog) second, takes three times
// as long as -t2 but is never silent for a whole -t: every line counts as
// activity, so it is saved whole.
TEST(HostileNewsGroupList, TricklingListIsSavedWhole) {
  constexpr int SECOND_MS = 200;
  ScriptedPeer peer;
  peer.send("200 news ready\r\n").expectLine("list\r\n").send("215 list follows\r\n");
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string line = "group" + std::to_string(10 + i) + " 2 1 y\r\n";
    peer.sendAfter(SECOND_MS, line);
    expected += line;
  }
  peer.send(".\r\n").waitForClose();
  GuardedRun run;
  peer.start();
  hostile::runGuarded(&run, {"-t", "2", url(peer, "")}, 60, {}, {watchdogSecond(SECOND_MS)});
  EXPECT_TRUE(peer.finish()) << peer.failure();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, 0) << visible(run.result.console);
  EXPECT_EQ(hostile::fileOf(run, "Newslist.txt"), lineEndsOnce(expected));
}

TEST(HostileNewsGroupList, StalledListEndsByTheWatchdog) {
  ScriptedPeer peer;
  peer.send("200 news ready\r\n").expectLine("list\r\n").send("215 list follows\r\nalt.test 2 1 y\r\n").stall(40000);
  GuardedRun run;
  hostile::runStalled(&run, peer, {url(peer, "")});
  hostile::expectEndedByTheWatchdog(run);
}

}  // namespace
