// End-to-end tests of the newsgroup list against scripted peers: the sorted
// file in text mode, the counter, the greeting and "list" checks, -o and -a,
// a list that breaks off and a disk that is full.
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

std::string counterText(int last) {
  std::string out;
  for (int i = 1; i <= last; ++i) out += "Group: " + std::to_string(i) + "\r";
  return out;
}

std::string hostUrl(const ScriptedPeer& peer) { return "nntp://127.0.0.1:" + std::to_string(peer.port()); }

const Lines GROUPS = {
    "misc.test 0000000003 0000000001 y\r\n", "comp.os.linux 0000000010 0000000004 m\r\n",
    "Alt.Binaries 0000000000 0000000001 y\r\n", "misc.test 0000000003 0000000001 y\r\n",
    "alt.binaries 0000000007 0000000002 n\r\n",
};
// Whole-line byte order: capitals first, the two equal lines both kept.
const Lines SORTED = {
    "Alt.Binaries 0000000000 0000000001 y\r\n", "alt.binaries 0000000007 0000000002 n\r\n",
    "comp.os.linux 0000000010 0000000004 m\r\n", "misc.test 0000000003 0000000001 y\r\n",
    "misc.test 0000000003 0000000001 y\r\n",
};

void scriptList(ScriptedPeer& peer) {
  peer.send("200 news.example ready\r\n").expectLine("list\r\n").send("215 list follows\r\n" + joined(GROUPS) + ".\r\n");
  peer.waitForClose();
}

TEST(NewsGroupList, SavesTheSortedListInTextMode) {
  ScriptedPeer peer;
  scriptList(peer);
  peer.start();
  RunResult result = runCorvaneWith({hostUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"list\r\n"});
  EXPECT_EQ(listFiles(result.dir), Lines{"Newslist.txt"});
  EXPECT_EQ(visible(readFile(result.dir + "/Newslist.txt")), visible(lineEndsOnce(joined(SORTED))));
  // The counter is shown before each read: it ends at groups + 1.
  EXPECT_EQ(visible(clientConsole(result)), visible(counterText(6) + "Saving list to Newslist.txt\r\n"));
  EXPECT_EQ(result.status, 0);
}

TEST(NewsGroupList, WatchModeShowsTheLinesSortedOnlyAtTheEnd) {
  ScriptedPeer peer;
  scriptList(peer);
  peer.start();
  RunResult result = runCorvaneWith({"-w", hostUrl(peer), "groups.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(listFiles(result.dir), Lines{"groups.txt"});
  EXPECT_EQ(readFile(result.dir + "/groups.txt"), lineEndsOnce(joined(SORTED)));
  // Neither the greeting nor "list" nor its reply are echoed.
  EXPECT_EQ(visible(clientConsole(result)), visible(counterText(6) + "Saving list to groups.txt\r\n" + joined(SORTED)));
  EXPECT_EQ(result.status, 0);
}

struct ExistingCase {
  const char* name;
  Lines options;
  bool kept;
};

class NewsGroupListExisting : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(NewsGroupListExisting, AppendsWithAOrO) {
  ScriptedPeer peer;
  scriptList(peer);
  peer.start();
  RunOptions options;
  options.args = GetParam().options;
  options.args.push_back(hostUrl(peer));
  options.files = {{"Newslist.txt", "old.group 1 1 y\r\r\n"}};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"list\r\n"});
  std::string expected = (GetParam().kept ? std::string("old.group 1 1 y\r\r\n") : "") + lineEndsOnce(joined(SORTED));
  EXPECT_EQ(readFile(result.dir + "/Newslist.txt"), expected);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsGroupListExisting,
                         ::testing::Values(ExistingCase{"Plain", {}, false}, ExistingCase{"AppendOption", {"-a"}, true},
                                           ExistingCase{"KeepOption", {"-o"}, true}),
                         [](const ::testing::TestParamInfo<ExistingCase>& param) { return std::string(param.param.name); });

struct RefusalCase {
  const char* name;
  std::string script;  // what the peer sends after its greeting
  std::string greeting;
  Lines sent;
  std::string message;
  bool fileMade;
};

class NewsGroupListRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NewsGroupListRefused, EndsWithItsMessage) {
  const RefusalCase& c = GetParam();
  ScriptedPeer peer;
  peer.send(c.greeting);
  if (!c.sent.empty()) peer.expectLine("list\r\n").send(c.script);
  if (c.name != std::string("ClosedMidList")) {
    peer.waitForClose();
  } else {
    peer.close();
  }
  peer.start();
  RunResult result = runCorvaneWith({hostUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), c.sent);
  EXPECT_EQ(listFiles(result.dir), c.fileMade ? Lines{"Newslist.txt"} : Lines{});
  if (c.fileMade) {
    EXPECT_EQ(readFile(result.dir + "/Newslist.txt"), "");
  }
  EXPECT_EQ(visible(lastConsoleMessage(clientConsole(result))), visible(fatal(c.message)));
  EXPECT_EQ(result.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsGroupListRefused,
    ::testing::Values(
        // 201: no posting; the client wants the 200 greeting.
        RefusalCase{"NoPostingGreeting", "", "201 news.example ready (no posting)\r\n", {},
                    "Error: Didn't get a server response", false},
        RefusalCase{"ListRefused", "502 no permission\r\n", "200 ready\r\n", {"list\r\n"},
                    "Error: Couldn't get news list", false},
        // A list that breaks off is never taken for a whole one.
        RefusalCase{"ClosedMidList", "215 list follows\r\nmisc.test 3 1 y\r\ncomp.os 2 1 y\r\n", "200 ready\r\n",
                    {"list\r\n"}, "Error: Server closed the connection during the group list", false}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(NewsGroupList, ClosedBeforeTheGreeting) {
  ScriptedPeer peer;
  peer.close();
  peer.start();
  RunResult result = runCorvaneWith({"-q", hostUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  // Under -q only the final reset reaches the console.
  EXPECT_EQ(result.console.find("Error"), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

// A full disk: the write of the list fails and the run says so.
TEST(NewsGroupList, FailedWriteEndsTheRun) {
  ScriptedPeer peer;
  scriptList(peer);
  peer.start();
  RunResult result = runCorvaneWith({hostUrl(peer), "/dev/full"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), Lines{"list\r\n"});
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(visible(clientConsole(result)), visible(counterText(6) + "Saving list to /dev/full\r\n" +
                                                    fatal("Error: Could not write to file")));
  EXPECT_EQ(result.status, 2);
}

// Lines longer than the line buffer are saved whole, and a NUL in a line
// keeps what follows it; the next group stays a line of its own.
TEST(NewsGroupList, OverlongLineAndNulAreSavedWhole) {
  ScriptedPeer peer;
  std::string longLine = "z." + std::string(9000, 'x') + " 1 1 y\r\n";
  std::string nulLine = std::string("n.group") + '\0' + "tail 1 1 y\r\n";
  peer.send("200 ready\r\n").expectLine("list\r\n").send("215 list follows\r\n" + longLine + nulLine + "a.group 1 1 y\r\n.\r\n");
  peer.waitForClose();
  peer.start();
  RunResult result = runCorvaneWith({"-q", hostUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(visible(readFile(result.dir + "/Newslist.txt")), visible(lineEndsOnce("a.group 1 1 y\r\n" + nulLine + longLine)));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
