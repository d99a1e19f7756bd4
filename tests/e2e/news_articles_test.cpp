// End-to-end tests of article retrieval against scripted peers: the GROUP
// reply, the settling of the first article (stat, LISTGROUP, the resets),
// the statistics, the walk with its filters, -h and -n, the separator, the
// colours and progress lines, and the failures of a server mid-walk.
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
using consoleTexts::PLAIN;
using consoleTexts::RED;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;
using consoleTexts::YELLOW;

const std::string BRIGHT_CYAN = "\x1b[1;36;40m";
const std::string CYAN = "\x1b[0;36;40m";
const std::string ERASE = "\x1b[K";
const std::string GROUP = "local.test";

// The client's part of the console (see clientConsole), with the CPS figure
// of the progress lines (which depends on the clock) replaced by '#'.
std::string walkConsole(const RunResult& result) {
  std::string console = clientConsole(result);
  const std::string label = "CPS: ";
  auto isDigit = [&console](std::size_t i) { return i < console.size() && console[i] >= '0' && console[i] <= '9'; };
  for (std::size_t at = console.find(label); at != std::string::npos; at = console.find(label, at + 1)) {
    // A figure is digits, a point, one digit and a blank.
    std::size_t start = at + label.size();
    std::size_t end = start;
    while (isDigit(end)) ++end;
    if (end == start || end >= console.size() || console[end] != '.' || !isDigit(end + 1) ||
        end + 2 >= console.size() || console[end + 2] != ' ') {
      continue;
    }
    console.replace(start, end + 3 - start, "# ");
  }
  return console;
}

std::string progress(long remain, long article, long total, long line) {
  return YELLOW + "Remain: " + std::to_string(remain) + "  Article: " + std::to_string(article) +
         "  Total lines: " + std::to_string(total) + "  CPS: # Line: " + std::to_string(line) + WORKING + "\r";
}

// The statistics on standard output; approximate: the counts are the
// estimates of a walk without LISTGROUP.
std::string statistics(long first, long last, long total, long missing, bool approximate = false) {
  const std::string estimate = approximate ? "Aproximate " : "";
  return "First Article = " + std::to_string(first) + "\r\nLast Article = " + std::to_string(last) + "\r\n" +
         estimate + "Total Articles = " + std::to_string(total) + "\r\n" + estimate +
         "Missing Articles = " + std::to_string(missing) + "\r\n\r\n";
}

std::string newsUrl(const ScriptedPeer& peer, const std::string& rest) {
  return "nntp://127.0.0.1:" + std::to_string(peer.port()) + "/" + GROUP + rest;
}

std::string nextReply(int number) { return "223 " + std::to_string(number) + " <" + std::to_string(number) + "@x> ok\r\n"; }
const std::string NO_NEXT = "421 no next article\r\n";
const std::string RANGE_REFUSED = "500 command not recognized\r\n";

// Refuses both requests for the subjects of a range (first-last).
void refuseRange(ScriptedPeer& peer, const std::string& range) {
  peer.expectLine("xhdr subject " + range + "\r\n").send(RANGE_REFUSED);
  peer.expectLine("over " + range + "\r\n").send(RANGE_REFUSED);
}

struct Article {
  int number;
  std::string subject;  // without number and line end
  Lines head;
  Lines body;
};

Article sample(int number, const std::string& subject) {
  std::string n = std::to_string(number);
  return {number,
          subject,
          {"From: poster@example.org\r\n", "Subject: " + subject + "\r\n", "Message-ID: <" + n + "@x>\r\n"},
          {"Body of article " + n + "\r\n", "..a stuffed line\r\n", "last line\r\n"}};
}

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Plays one walk: adds each exchange to the peer's script and, beside it,
// builds what the client must send, store and show, by the same counting
// rules the client follows for its progress lines.
class Walk {
 public:
  // The walk begins with the requests for the subjects of the whole range
  // (first-last), which this peer refuses, so the walk goes step by step.
  Walk(ScriptedPeer& peer, const std::string& range, long count, bool headers = true, bool bodies = true)
      : peer_(peer), count_(count), headers_(headers), bodies_(bodies) {
    refuseRange(peer_, range);
    sent_.push_back("xhdr subject " + range + "\r\n");
    sent_.push_back("over " + range + "\r\n");
  }

  // One article whose subject the filters judge select (1 take, 0 skip,
  // -1 exclude); filtered: the filters are in use (subject in upper case).
  void article(const Article& a, int select, const std::string& next, bool filtered = false) {
    std::string line = std::to_string(a.number) + " " + a.subject + "\r\n";
    std::string shown = filtered ? upper(line) : line;
    peer_.expectLine("xhdr subject\r\n").send("221 Header follows\r\n" + line + ".\r\n");
    sent_.push_back("xhdr subject\r\n");
    current_ = a.number;
    line_ = 0;
    console_ += ERASE + (select == 1 ? WORKING : select == -1 ? BRIGHT_CYAN : CYAN) + shown;
    countLine(false);
    countLine(false);
    console_ += progress(count_ - 1, current_, total_, line_);
    if (select == 1) {
      // The article as the server holds it: the head, an empty line, the
      // body without the stuffed dots; -h: the subject line alone.
      file_ += shown;
      if (bodies_ && headers_) {
        peer_.expectLine("head\r\n").send("221 " + std::to_string(a.number) + " <x> head\r\n" + joined(a.head) + ".\r\n");
        sent_.push_back("head\r\n");
        for (std::size_t i = 0; i <= a.head.size(); ++i) countLine(false);
        console_ += progress(count_ - 1, current_, total_, line_);
        file_ += joined(a.head) + "\r\n";
      }
      if (bodies_) {
        peer_.expectLine("body\r\n").send("222 " + std::to_string(a.number) + " <x> body\r\n" + joined(a.body) + ".\r\n");
        sent_.push_back("body\r\n");
        for (std::size_t i = 0; i <= a.body.size(); ++i) countLine(true);
        console_ += progress(count_ - 1, current_, total_, line_);
        for (const std::string& text : a.body) file_ += text[0] == '.' ? text.substr(1) : text;
        file_ += NEWS_SEPARATOR;
      }
    }
    step(next);
  }

  // An XHDR reply whose first data line holds no article number.
  void withoutNumber(const Lines& data, const std::string& next) {
    peer_.expectLine("xhdr subject\r\n").send("221 Header follows\r\n" + joined(data) + ".\r\n");
    sent_.push_back("xhdr subject\r\n");
    current_ = 0;
    line_ = 0;
    console_ += progress(count_ - 1, current_, total_, line_);
    step(next);
  }

  // The end of the walk once "next" was refused or the count used up.
  void end() {
    console_ += "\r\nLast article in newsgroup.\r\n";
    peer_.waitForClose();
  }

  // The checks of a run that walked to its normal end: the commands sent
  // (before, then the walk's), News.txt, the console after the message
  // that names the file, and status 0.
  void expectSavedAndShown(const RunResult& result, const Lines& before) const {
    EXPECT_EQ(peer_.received(), concat(before, sent_));
    EXPECT_EQ(visible(readFile(result.dir + "/News.txt")), visible(lineEndsOnce(file_)));
    EXPECT_EQ(visible(walkConsole(result)), visible("Saving news to News.txt\r\n" + console_));
    EXPECT_EQ(result.status, 0);
  }

  void addConsole(const std::string& text) { console_ += text; }
  const Lines& sent() const { return sent_; }
  const std::string& file() const { return file_; }
  const std::string& console() const { return console_; }

 private:
  void countLine(bool body) {
    if (line_ % 7 == 0 && body) console_ += progress(count_ - 1, current_, total_, line_);
    ++line_;
    ++total_;
  }
  void step(const std::string& next) {
    peer_.expectLine("next\r\n").send(next);
    sent_.push_back("next\r\n");
    if (next.compare(0, 4, "223 ") == 0 && count_ != 0) --count_;
  }

  ScriptedPeer& peer_;
  long count_;
  bool headers_;
  bool bodies_;
  long current_ = 0;
  long line_ = 0;
  long total_ = 0;
  Lines sent_;
  std::string file_;
  std::string console_;
};

void scriptGroup(ScriptedPeer& peer, const std::string& groupReply) {
  peer.send("200 news.example ready\r\n").expectLine("group " + GROUP + "\r\n").send(groupReply);
}

// ---- the group and the start of the walk ---------------------------------

// No range: no "stat"; the estimated count (2) lets the walk handle three
// articles although the server would go on.
TEST(NewsWalk, GroupWithoutRangeTakesCountPlusOneArticles) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 4 local.test\r\n");
  Walk walk(peer, "1-4", 2);
  walk.article(sample(1, "First Post"), 1, nextReply(2));
  walk.article(sample(2, "Second post"), 1, nextReply(3));
  walk.article(sample(3, "third POST"), 1, nextReply(4));
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  walk.expectSavedAndShown(result, {"group local.test\r\n"});
  EXPECT_EQ(listFiles(result.dir), Lines{"News.txt"});
  EXPECT_EQ(result.out, statistics(1, 4, 2, 2));
}

// LISTGROUP with 100, 105, 110 and the start 101: the start becomes 105, the
// count 2, and "stat 105" makes it the current article.
TEST(NewsWalk, MissingStartFoundByListgroup) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 100 110 local.test\r\n");
  peer.expectLine("stat 101\r\n").send("423 no such article\r\n");
  peer.expectLine("listgroup\r\n").send("211 list follows\r\n100\r\n105\r\n110\r\n.\r\n");
  peer.expectLine("stat 105\r\n").send("223 105 <105@x> status\r\n");
  Walk walk(peer, "105-110", 2, false, false);
  walk.article(sample(105, "Found"), 1, nextReply(110));
  walk.article(sample(110, "Last one"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "/101"), "out.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(),
            concat({"group local.test\r\n", "stat 101\r\n", "listgroup\r\n", "stat 105\r\n"}, walk.sent()));
  EXPECT_EQ(listFiles(result.dir), Lines{"out.txt"});
  EXPECT_EQ(readFile(result.dir + "/out.txt"), lineEndsOnce("105 Found\r\n110 Last one\r\n"));
  EXPECT_EQ(result.out, statistics(105, 110, 2, 4));
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Article 101 not on server.  Going to next article \r\n\r\nGetting list of newsgroups. \r\n" +
                    walk.console()));
  EXPECT_EQ(result.status, 0);
}

// Every listed number at or below the start: the start stays, and the
// "stat" of the missing article ends the run.
TEST(NewsWalk, ListgroupWithNothingAboveTheStart) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 100 110 local.test\r\n");
  peer.expectLine("stat 105\r\n").send("423 no such article\r\n");
  peer.expectLine("listgroup\r\n").send("211 list follows\r\n100\r\n101\r\n105\r\n.\r\n");
  peer.expectLine("stat 105\r\n").send("423 no such article\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "/105")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "stat 105\r\n", "listgroup\r\n", "stat 105\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Saving news to News.txt\r\nArticle 105 not on server.  Going to next article \r\n"
                    "\r\nGetting list of newsgroups. \r\n" +
                    fatal("Could not get first article")));
  EXPECT_EQ(result.status, 2);
}

// A server without LISTGROUP: nothing more is sent for the search, the
// statistics are the approximate ones with the count -1, and the walk goes
// on (from the server's current article) until "next" is refused.
TEST(NewsWalk, ListgroupRefusedGivesApproximateStatistics) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 100 110 local.test\r\n");
  peer.expectLine("stat 103\r\n").send("423 no such article\r\n");
  peer.expectLine("listgroup\r\n").send("500 command not recognized\r\n");
  Walk walk(peer, "100-110", -1, false, false);
  walk.article(sample(100, "Current"), 1, nextReply(101));
  walk.article(sample(101, "Then this"), 1, nextReply(104));
  walk.article(sample(104, "And this"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "/103")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n", "stat 103\r\n", "listgroup\r\n"}, walk.sent()));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce("100 Current\r\n101 Then this\r\n104 And this\r\n"));
  EXPECT_EQ(result.out, statistics(104, 110, 7, 0, true));
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Saving news to News.txt\r\nArticle 103 not on server.  Going to next article \r\n"
                    "Listgroup not supported, finding next article manually\r\n" +
                    walk.console()));
  EXPECT_EQ(result.status, 0);
}

// A start below the group's first: the bell, the notice and the reset, then
// "stat" of the first.
TEST(NewsWalk, StartBelowFirstIsReset) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 100 110 local.test\r\n");
  peer.expectLine("stat 100\r\n").send("223 100 <100@x> status\r\n");
  Walk walk(peer, "100-110", 10, false, false);
  walk.article(sample(100, "Oldest"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "/50")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n", "stat 100\r\n"}, walk.sent()));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce("100 Oldest\r\n"));
  EXPECT_EQ(result.out, statistics(100, 110, 11, 0));
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Saving news to News.txt\r\n\a\r\n" + YELLOW +
                    "Article #50 is lower than the first article avalible, #100\r\nResetting to first article" + PLAIN +
                    "\r\n\r\n" + walk.console()));
  EXPECT_EQ(result.status, 0);
}

// Reset to a first article that is also the last: no "stat".
TEST(NewsWalk, StartBelowASingleArticleSendsNoStat) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 1 7 7 local.test\r\n");
  Walk walk(peer, "7-7", 1, false, false);
  walk.article(sample(7, "Only"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-q", "-h", "-n", newsUrl(peer, "/3")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n"}, walk.sent()));
  EXPECT_EQ(result.out, statistics(7, 7, 1, 0));
  EXPECT_EQ(result.status, 0);
}

// A start equal to the last: no "stat", the estimated count, and the walk
// begins at the server's current article.
TEST(NewsWalk, StartEqualToLastSendsNoStat) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 100 110 local.test\r\n");
  Walk walk(peer, "100-110", 3, false, false);
  walk.article(sample(100, "Current one"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "/110")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n"}, walk.sent()));
  EXPECT_EQ(result.out, statistics(110, 110, 1, 0));
  EXPECT_EQ(visible(walkConsole(result)), visible("Saving news to News.txt\r\n" + walk.console()));
  EXPECT_EQ(result.status, 0);
}

// The stat walk on a server that answers 423 for the start and for
// LISTGROUP, with no article left: the fatal end of the walk.
TEST(NewsWalk, StatWalkWithNothingLeft) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 100 110 local.test\r\n");
  // LISTGROUP answered 423 keeps the walk going by hand: 109, then 110.
  peer.expectLine("stat 109\r\n").send("423 no such article\r\n");
  peer.expectLine("listgroup\r\n").send("423 no\r\n");
  peer.expectLine("stat 110\r\n").send("423 no such article\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "/109")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "stat 109\r\n", "listgroup\r\n", "stat 110\r\n"}));
  EXPECT_EQ(visible(lastConsoleMessage(walkConsole(result))), visible(fatal("Last article in newsgroup")));
  EXPECT_EQ(result.status, 2);
}

struct GroupRefusalCase {
  const char* name;
  std::string range;
  std::string reply;  // the GROUP reply; empty: the peer closes instead
  std::string message;
};

class NewsGroupRefused : public ::testing::TestWithParam<GroupRefusalCase> {};

TEST_P(NewsGroupRefused, EndsBeforeAnyArticleCommand) {
  const GroupRefusalCase& c = GetParam();
  ScriptedPeer peer;
  peer.send("200 ready\r\n").expectLine("group local.test\r\n");
  if (c.reply.empty()) {
    peer.close();
  } else {
    peer.send(c.reply).waitForClose();
  }
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, c.range)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"group local.test\r\n"});
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(visible(walkConsole(result)), visible("Saving news to News.txt\r\n" + fatal(c.message)));
  EXPECT_EQ(result.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsGroupRefused,
    ::testing::Values(
        // The count is read before the code is judged; a refusal is shown
        // beside the message, its control characters in visible form.
        GroupRefusalCase{"NoSuchGroup", "", "411 No such group\r\n", "No articles in group: 411 No such group"},
        GroupRefusalCase{"RefusalWithControls", "", "411 No\x1b[2J such group\r\n",
                         "No articles in group: 411 No^[[2J such group"},
        GroupRefusalCase{"EmptyGroup", "", "211 0 5 4 local.test\r\n", "No articles in group"},
        GroupRefusalCase{"OtherCodeWithCount", "", "299 3 1 3 local.test\r\n", "Error: Couldn't get local.test"},
        GroupRefusalCase{"NoReply", "", "", "Error: Couldn't get ack for local.test"},
        GroupRefusalCase{"StartAboveLast", "/111", "211 3 100 110 local.test\r\n",
                         "\r\nArticle #111 is higher than the last article avalible, #110\r\n"},
        GroupRefusalCase{"NumberBeyond31Bits", "", "211 3 2147483640 4294967296 local.test\r\n",
                         "Error: Article numbers of local.test out of range"}),
    [](const ::testing::TestParamInfo<GroupRefusalCase>& param) { return std::string(param.param.name); });

TEST(NewsWalk, RangeCheckComesBeforeAnyExchange) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "/20:10")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(walkConsole(result)),
            visible(fatal("Error: First article must be lower than last article number")));
  EXPECT_EQ(result.status, 2);
}

// A group name with a line end or a blank would smuggle a second command
// into "group": it is refused before anything is sent or saved.
TEST(NewsWalk, GroupNameWithControlCharactersIsRefused) {
  for (const std::string name : {"local.test\r\nlist", "local test"}) {
    ScriptedPeer peer;
    peer.waitForClose();
    peer.start();
    RecordFile record;
    RunOptions options;
    options.args = {"nntp://127.0.0.1:" + std::to_string(peer.port()) + "/" + name + "/"};
    options.env = {record.env()};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(peer.received(), Lines{});
    EXPECT_EQ(listFiles(result.dir), Lines{});
    EXPECT_EQ(visible(walkConsole(result)), visible(fatal("Error: Bad group name")));
    EXPECT_EQ(record.outcome(), "refused");
    EXPECT_EQ(result.status, 2);
  }
}

TEST(NewsWalk, GreetingOtherThan200IsRefused) {
  ScriptedPeer peer;
  peer.send("201 ready, no posting\r\n").waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Saving news to News.txt\r\n" + fatal("Error: Didn't get a server response")));
  EXPECT_EQ(result.status, 2);
}

// ---- filters, options, separator -----------------------------------------

// -SALE and +LINUX: a subject with "sale" in any case is excluded (bright
// cyan), one with "linux" taken, any other skipped (cyan); the stored subject
// is in upper case.
TEST(NewsFilters, ExclusionAndInclusion) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 3 1 3 local.test\r\n");
  Walk walk(peer, "1-3", 3);
  walk.article(sample(1, "Linux box for SaLe"), -1, nextReply(2), true);
  walk.article(sample(2, "Linux kernel news"), 1, nextReply(3), true);
  walk.article(sample(3, "Weather"), 0, NO_NEXT, true);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "/,-sale,+linux")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  walk.expectSavedAndShown(result, {"group local.test\r\n"});
  EXPECT_EQ(readFile(result.dir + "/News.txt").substr(0, 21), "2 LINUX KERNEL NEWS\r\n");
}

struct FilterCase {
  const char* name;
  std::string filters;
  std::vector<int> selects;  // for the subjects below, in order
};

const Lines FILTER_SUBJECTS = {"For sale: disk", "Meeting tonight", "Linux news", "Wanted: cables"};

class NewsFilterSets : public ::testing::TestWithParam<FilterCase> {};

TEST_P(NewsFilterSets, TakeWhatTheEntriesSay) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 4 1 4 local.test\r\n");
  Walk walk(peer, "1-4", 4, false);
  for (int i = 0; i < 4; ++i) {
    walk.article(sample(i + 1, FILTER_SUBJECTS[i]), GetParam().selects[i], i < 3 ? nextReply(i + 2) : NO_NEXT, true);
  }
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({"-n", newsUrl(peer, "/" + GetParam().filters)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  walk.expectSavedAndShown(result, {"group local.test\r\n"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsFilterSets,
    ::testing::Values(FilterCase{"ExclusionsOnly", ",-sale,-wanted", {-1, 1, 1, -1}},
                      // A trailing comma adds an empty inclusion, which every subject holds.
                      FilterCase{"EmptyInclusion", ",-sale,+linux,", {-1, 1, 1, 1}},
                      FilterCase{"InclusionsOnly", ",linux,+MEETING", {0, 1, 1, 0}}),
    [](const ::testing::TestParamInfo<FilterCase>& param) { return std::string(param.param.name); });

struct OptionCase {
  const char* name;
  Lines options;
  bool headers;
  bool bodies;
};

class NewsPartOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(NewsPartOptions, FetchAndStoreTheParts) {
  const OptionCase& c = GetParam();
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 7 8 local.test\r\n");
  peer.expectLine("stat 7\r\n").send("223 7 <7@x> status\r\n");
  Walk walk(peer, "7-8", 1, c.headers, c.bodies);
  walk.article(sample(7, "Mixed Case Subject"), 1, nextReply(8));
  walk.article(sample(8, "Another"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith(concat(c.options, {newsUrl(peer, "/7")}));
  ASSERT_TRUE(peer.finish()) << peer.failure();
  walk.expectSavedAndShown(result, {"group local.test\r\n", "stat 7\r\n"});
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsPartOptions,
                         ::testing::Values(OptionCase{"Default", {}, true, true},
                                           OptionCase{"NoHeaders", {"-n"}, false, true},
                                           OptionCase{"SubjectsOption", {"-h"}, true, false},
                                           OptionCase{"SubjectsOnly", {"-h", "-n"}, false, false}),
                         [](const ::testing::TestParamInfo<OptionCase>& param) { return std::string(param.param.name); });

// Under -q the statistics still reach standard output and the subjects the
// console; nothing else is shown.
TEST(NewsWalk, QuietStillShowsSubjectsAndStatistics) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  refuseRange(peer, "1-2");
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n1 Hello\r\n.\r\n");
  peer.expectLine("head\r\n").send("221 1 <1@x> head\r\nFrom: a@b\r\n.\r\n");
  peer.expectLine("body\r\n").send("222 1 <1@x> body\r\ntext\r\n.\r\n");
  peer.expectLine("next\r\n").send(NO_NEXT).waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-q", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(),
            (Lines{"group local.test\r\n", "xhdr subject 1-2\r\n", "over 1-2\r\n", "xhdr subject\r\n", "head\r\n", "body\r\n", "next\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "1 Hello\r\nFrom: a@b\r\n\r\ntext\r\n" + NEWS_SEPARATOR);
  EXPECT_EQ(result.out, statistics(1, 2, 2, 0));
  EXPECT_EQ(visible(withoutCursor(result.console)), visible("1 Hello\r\n" + WORKING + "\r\n"));
  EXPECT_EQ(result.status, 0);
}

// -w echoes every command and status line of the walk; the greeting is not
// echoed, and neither is the end line of a reply.
TEST(NewsWalk, WatchModeEchoesCommandsAndStatusLines) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 1 4 4 local.test\r\n");
  refuseRange(peer, "4-4");
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n4 Echo\r\n.\r\n");
  peer.expectLine("next\r\n").send(NO_NEXT).waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-w", "-h", "-n", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "xhdr subject 4-4\r\n", "over 4-4\r\n", "xhdr subject\r\n", "next\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce("4 Echo\r\n"));
  EXPECT_EQ(visible(walkConsole(result)),
            visible("Saving news to News.txt\r\ngroup local.test\r\n211 1 4 4 local.test\r\nxhdr subject 4-4\r\n" + RANGE_REFUSED + "over 4-4\r\n" + RANGE_REFUSED +
                    "xhdr subject\r\n"
                    "221 Header follows\r\n" + ERASE + WORKING + "4 Echo\r\n" + progress(0, 4, 2, 2) + PLAIN +
                    "\r\nnext\r\n" + NO_NEXT + "\r\nLast article in newsgroup.\r\n"));
  EXPECT_EQ(result.status, 0);
}

struct ExistingCase {
  const char* name;
  Lines options;
  bool kept;
};

class NewsExistingFile : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(NewsExistingFile, AppendsWithAOrO) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 1 1 1 local.test\r\n");
  Walk walk(peer, "1-1", 1, false, false);
  walk.article(sample(1, "New"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith(concat(GetParam().options, {"-q", "-h", "-n", newsUrl(peer, "")}),
                                    {{"News.txt", "old article\r\r\n"}});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n"}, walk.sent()));
  EXPECT_EQ(readFile(result.dir + "/News.txt"),
            (GetParam().kept ? std::string("old article\r\r\n") : "") + lineEndsOnce("1 New\r\n"));
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsExistingFile,
                         ::testing::Values(ExistingCase{"Plain", {}, false}, ExistingCase{"AppendOption", {"-a"}, true},
                                           ExistingCase{"KeepOption", {"-o"}, true}),
                         [](const ::testing::TestParamInfo<ExistingCase>& param) { return std::string(param.param.name); });

// ---- the open points of a server that fails ------------------------------

// An XHDR line without a number: the article is skipped, the rest of that
// reply is read, and the walk goes on with "next".
TEST(NewsWalk, SubjectLineWithoutNumberSkipsTheArticle) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  Walk walk(peer, "1-2", 2);
  walk.withoutNumber({"(none)\r\n", "1 stray\r\n"}, nextReply(2));
  walk.article(sample(2, "Whole"), 1, NO_NEXT);
  walk.end();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  walk.expectSavedAndShown(result, {"group local.test\r\n"});
}

// A peer that closes in the middle of an article: the articles before it
// are in the file, the broken one is not, and the run fails.
TEST(NewsWalk, ConnectionClosedMidArticle) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  Walk walk(peer, "1-2", 2);
  walk.article(sample(1, "Complete"), 1, nextReply(2));
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n2 Broken\r\n.\r\n");
  peer.expectLine("head\r\n").send("221 2 <2@x> head\r\nFrom: a@b\r\n.\r\n");
  peer.expectLine("body\r\n").send("222 2 <2@x> body\r\nfirst line\r\nsecond li").close();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat(concat({"group local.test\r\n"}, walk.sent()), {"xhdr subject\r\n", "head\r\n", "body\r\n"}));
  EXPECT_EQ(visible(readFile(result.dir + "/News.txt")), visible(lineEndsOnce(walk.file())));
  EXPECT_EQ(visible(lastConsoleMessage(walkConsole(result))),
            visible(fatal("Error: Server closed the connection during an article")));
  EXPECT_EQ(result.status, 2);
}

struct PartRefusalCase {
  const char* name;
  Lines script;  // replies to xhdr, head, body in turn; a refusal ends the list
  std::string message;
};

class NewsPartRefused : public ::testing::TestWithParam<PartRefusalCase> {};

// A refused XHDR, HEAD or BODY has no data lines to wait for: the run ends
// at once, keeping the article before.
TEST_P(NewsPartRefused, EndsTheRunAtOnce) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  Walk walk(peer, "1-2", 2);
  walk.article(sample(1, "Fine"), 1, nextReply(2));
  Lines sent = concat({"group local.test\r\n"}, walk.sent());
  const Lines commands = {"xhdr subject\r\n", "head\r\n", "body\r\n"};
  for (std::size_t i = 0; i < GetParam().script.size(); ++i) {
    peer.expectLine(commands[i]).send(GetParam().script[i]);
    sent.push_back(commands[i]);
  }
  peer.waitForClose();
  peer.start();
  RunOptions options;
  options.args = {newsUrl(peer, "")};
  options.timeLimitSeconds = 20;
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(peer.received(), sent);
  EXPECT_EQ(visible(readFile(result.dir + "/News.txt")), visible(lineEndsOnce(walk.file())));
  EXPECT_EQ(visible(lastConsoleMessage(walkConsole(result))), visible(fatal(GetParam().message)));
  EXPECT_EQ(result.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsPartRefused,
    ::testing::Values(PartRefusalCase{"Xhdr", {"500 command not recognized\r\n"}, "Error: Server refused xhdr subject"},
                      PartRefusalCase{"Head",
                                      {"221 Header follows\r\n2 Gone\r\n.\r\n", "423 no such article\r\n"},
                                      "Error: Server refused head"},
                      PartRefusalCase{"Body",
                                      {"221 Header follows\r\n2 Gone\r\n.\r\n", "221 2 <2@x> head\r\nX: y\r\n.\r\n",
                                       "430 no such article\r\n"},
                                      "Error: Server refused body"}),
    [](const ::testing::TestParamInfo<PartRefusalCase>& param) { return std::string(param.param.name); });

TEST(NewsWalk, ConnectionClosedAfterNext) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  refuseRange(peer, "1-2");
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n1 Only\r\n.\r\n");
  peer.expectLine("next\r\n").close();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "xhdr subject 1-2\r\n", "over 1-2\r\n", "xhdr subject\r\n", "next\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce("1 Only\r\n"));
  EXPECT_EQ(visible(lastConsoleMessage(walkConsole(result))),
            visible(fatal("Error: Server closed the connection before the next article")));
  EXPECT_EQ(result.status, 2);
}

// A range with a last number ends there, though the group goes on.
TEST(NewsWalk, RangeEndsAtItsLastNumber) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 5 1 5 local.test\r\n");
  peer.expectLine("stat 2\r\n").send("223 2 <2@x> status\r\n");
  Walk walk(peer, "2-4", 3, false, false);
  walk.article(sample(2, "Two"), 1, nextReply(3));
  walk.article(sample(3, "Three"), 1, nextReply(5));
  walk.addConsole("\r\nLast article in range.\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-h", "-n", newsUrl(peer, "/2:4")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n", "stat 2\r\n"}, walk.sent()));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce("2 Two\r\n3 Three\r\n"));
  EXPECT_EQ(result.out, statistics(2, 4, 3, 0));
  EXPECT_EQ(visible(walkConsole(result)), visible("Saving news to News.txt\r\n" + walk.console()));
  EXPECT_EQ(result.status, 0);
}

// ---- the walk over a listed range -------------------------------------------

// A server that lists the subjects of the whole range: the walk sends no
// "next"; the taken articles' commands go out ahead of their replies (this
// peer answers the first one's status, then waits for every other command
// before it sends anything more, which would stall a walk that waits for
// each reply); what is saved is what the step-by-step walk saves. Article
// 3 is missing, and article 5 goes away before it is fetched.
struct ListedCase {
  const char* name;
  Lines options;
  std::string command;  // "article" or "body"; empty: nothing is fetched
  std::string saved;
};

const std::string LISTED_SUBJECTS = "1 First\r\n2 For sale\r\n4 Fourth\r\n5 Fifth\r\n";

std::string listedReply(const std::string& command, int n) {
  std::string head = "From: a@b\r\nSubject: s" + std::to_string(n) + "\r\n";
  std::string body = "Body " + std::to_string(n) + "\r\n..dot\r\n";
  return command == "article" ? head + "\r\n" + body + ".\r\n" : body + ".\r\n";
}

std::string listedSaved(int n, bool headers) {
  return std::to_string(n) + (n == 1 ? " First" : " Fourth") + "\r\n" +
         (headers ? "From: a@b\r\nSubject: s" + std::to_string(n) + "\r\n\r\n" : "") + "Body " + std::to_string(n) +
         "\r\n.dot\r\n" + NEWS_SEPARATOR;
}

class NewsListedWalk : public ::testing::TestWithParam<ListedCase> {};

TEST_P(NewsListedWalk, AsksAheadAndSavesWhatTheStepWalkSaves) {
  const ListedCase& c = GetParam();
  ScriptedPeer peer;
  peer.setStepLimit(3000);
  scriptGroup(peer, "211 4 1 5 local.test\r\n");
  peer.expectLine("xhdr subject 1-5\r\n").send("221 Header follows\r\n" + LISTED_SUBJECTS + ".\r\n");
  Lines sent = {"group local.test\r\n", "xhdr subject 1-5\r\n"};
  if (!c.command.empty()) {
    const std::string code = c.command == "article" ? "220" : "222";
    peer.expectLine(c.command + " 1\r\n").send(code + " 1 <1@x>\r\n");
    peer.expectLine(c.command + " 4\r\n").expectLine(c.command + " 5\r\n");
    peer.send(listedReply(c.command, 1) + code + " 4 <4@x>\r\n" + listedReply(c.command, 4) + "423 no such article\r\n");
    for (const char* n : {" 1\r\n", " 4\r\n", " 5\r\n"}) sent.push_back(c.command + n);
  }
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith(concat(c.options, {newsUrl(peer, "/,-sale")}));
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), sent);
  EXPECT_EQ(visible(readFile(result.dir + "/News.txt")), visible(c.saved));
  EXPECT_EQ(result.out, statistics(1, 5, 4, 1));
  std::string console = clientConsole(result);
  EXPECT_NE(console.find(BRIGHT_CYAN + "2 FOR SALE\r\n"), std::string::npos) << visible(console);
  EXPECT_NE(console.find("\r\nLast article in newsgroup.\r\n"), std::string::npos) << visible(console);
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsListedWalk,
    ::testing::Values(ListedCase{"Default", {}, "article", upper(listedSaved(1, true).substr(0, 8)) +
                                                               listedSaved(1, true).substr(8) +
                                                               upper(listedSaved(4, true).substr(0, 9)) +
                                                               listedSaved(4, true).substr(9)},
                      ListedCase{"NoHeaders", {"-n"}, "body", upper(listedSaved(1, false).substr(0, 8)) +
                                                                  listedSaved(1, false).substr(8) +
                                                                  upper(listedSaved(4, false).substr(0, 9)) +
                                                                  listedSaved(4, false).substr(9)},
                      ListedCase{"SubjectsOnly", {"-h"}, "", "1 FIRST\r\n4 FOURTH\r\n5 FIFTH\r\n"}),
    [](const ::testing::TestParamInfo<ListedCase>& param) { return std::string(param.param.name); });

// A server that refuses the first article command of the listed walk gets
// the step-by-step walk from its current article, nothing shown twice.
TEST(NewsListedWalk, RefusedArticleCommandFallsBackToTheStepWalk) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 1 1 1 local.test\r\n");
  peer.expectLine("xhdr subject 1-1\r\n").send("221 Header follows\r\n1 Only\r\n.\r\n");
  peer.expectLine("article 1\r\n").send("503 one command at a time\r\n");
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n1 Only\r\n.\r\n");
  peer.expectLine("head\r\n").send("221 1 <1@x> head\r\nFrom: a@b\r\n.\r\n");
  peer.expectLine("body\r\n").send("222 1 <1@x> body\r\ntext\r\n.\r\n");
  peer.expectLine("next\r\n").send(NO_NEXT).waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "xhdr subject 1-1\r\n", "article 1\r\n", "xhdr subject\r\n",
                                    "head\r\n", "body\r\n", "next\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "1 Only\r\nFrom: a@b\r\n\r\ntext\r\n" + NEWS_SEPARATOR);
  EXPECT_EQ(result.out, statistics(1, 1, 1, 0));
  std::string console = clientConsole(result);
  EXPECT_EQ(console.find("1 Only"), console.rfind("1 Only")) << visible(console);
  EXPECT_EQ(result.status, 0);
}

// Without a range the group's estimate bounds the listed walk as it bounds
// the step walk: at most the estimate plus one articles.
TEST(NewsListedWalk, GroupEstimateBoundsTheWalk) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 4 local.test\r\n");
  peer.expectLine("xhdr subject 1-4\r\n").send("221 Header follows\r\n1 A\r\n2 B\r\n3 C\r\n4 D\r\n.\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-h", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (Lines{"group local.test\r\n", "xhdr subject 1-4\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "1 A\r\n2 B\r\n3 C\r\n");
  EXPECT_EQ(result.out, statistics(1, 4, 4, 0));
  EXPECT_NE(clientConsole(result).find("\r\nLast article in newsgroup.\r\n"), std::string::npos);
  EXPECT_EQ(result.status, 0);
}

// A refusal of a later article command ends the run; the articles before
// it are saved whole.
TEST(NewsListedWalk, LaterRefusalEndsTheRunKeepingTheArticlesBefore) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  peer.expectLine("xhdr subject 1-2\r\n").send("221 Header follows\r\n1 One\r\n2 Two\r\n.\r\n");
  peer.expectLine("body 1\r\n").send("222 1 <1@x>\r\n");
  peer.expectLine("body 2\r\n").send("one\r\n.\r\n503 no more\r\n").waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-n", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(readFile(result.dir + "/News.txt"), "1 One\r\none\r\n" + NEWS_SEPARATOR);
  EXPECT_EQ(visible(lastConsoleMessage(walkConsole(result))), visible(fatal("Error: Server refused body")));
  EXPECT_EQ(result.status, 2);
}

// ---- sizes -----------------------------------------------------------------

// An article larger than the article buffer is written in pieces and saved
// whole; the walk goes on with the next article. Lines longer than the
// article line text are saved whole too.
TEST(NewsSizes, ArticleLargerThanTheBufferIsSavedWhole) {
  ScriptedPeer peer;
  scriptGroup(peer, "211 2 1 2 local.test\r\n");
  refuseRange(peer, "1-2");
  std::string subject = "1 Big\r\n";
  std::string bodyLine = std::string(998, 'b') + "\r\n";
  std::string body;
  for (int i = 0; i < 1100; ++i) body += bodyLine;
  body += std::string(6000, 'L') + "\r\n";
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n" + subject + ".\r\n");
  peer.expectLine("body\r\n").send("222 1 <1@x> body\r\n" + body + ".\r\n");
  peer.expectLine("next\r\n").send(nextReply(2));
  peer.expectLine("xhdr subject\r\n").send("221 Header follows\r\n2 Small\r\n.\r\n");
  peer.expectLine("body\r\n").send("222 2 <2@x> body\r\nsmall\r\n.\r\n");
  peer.expectLine("next\r\n").send(NO_NEXT).waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-n", newsUrl(peer, "")});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::string expected = lineEndsOnce(subject + body + NEWS_SEPARATOR + "2 Small\r\nsmall\r\n" + NEWS_SEPARATOR);
  std::string file = readFile(result.dir + "/News.txt");
  EXPECT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected);
  EXPECT_EQ(result.console.find("larger than the buffer"), std::string::npos);
  EXPECT_EQ(result.status, 0);
}

// Many articles through the background writer, each handed over while the
// next is fetched; all arrive whole and in order.
TEST(NewsWriter, ManyArticlesArriveInOrder) {
  ScriptedPeer peer;
  constexpr int articles = 60;
  scriptGroup(peer, "211 60 1 60 local.test\r\n");
  Walk walk(peer, "1-60", articles);
  for (int n = 1; n <= articles; ++n) {
    Article a = sample(n, "Article number " + std::to_string(n));
    for (int i = 0; i < 200; ++i) a.body.push_back("line " + std::to_string(i) + " of article " + std::to_string(n) + "\r\n");
    walk.article(a, 1, n < articles ? nextReply(n + 1) : NO_NEXT);
  }
  walk.end();
  peer.start();
  RunOptions options;
  options.args = {newsUrl(peer, "")};
  options.timeLimitSeconds = 60;
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish(60000)) << peer.failure();
  EXPECT_EQ(peer.received(), concat({"group local.test\r\n"}, walk.sent()));
  EXPECT_TRUE(readFile(result.dir + "/News.txt") == lineEndsOnce(walk.file()));
  EXPECT_EQ(visible(walkConsole(result)), visible("Saving news to News.txt\r\n" + walk.console()));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
