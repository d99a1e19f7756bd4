// End-to-end tests of the watchdog and the break handling: a silent server
// after the connection, a host that never answers the connection attempt,
// -t0 without a watchdog, the limits without -t, and SIGINT/SIGTERM during a
// run. The watchdog looks once a second, so a time-out comes within a second
// after its limit; the cases of the default limits shorten its second.
// Every case is a test of its own so that they run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

namespace {

using namespace consoleTexts;

const std::string TIMED_OUT = "\r\nError: Connection timed out\r\n";
const std::string STARS(81, '*');

std::string timeUrl(int port) { return "time://127.0.0.1:" + std::to_string(port); }

// What starting and ending the program costs on this build (a sanitizer
// build takes a good part of a second), measured once by a run that ends at
// once; the upper bounds of the time-out cases allow it beside the limit.
double startAndEndSeconds() {
  static double cost = -1;
  if (cost < 0) {
    RunOptions options;
    options.args = {"--version"};
    cost = runCorvane(options).seconds;
  }
  return cost;
}

// The log's last line of every run, as stored.
std::string logEnd(int status, const std::string& outcome, const std::string& localFile) {
  return "End of run: status " + std::to_string(status) + ", outcome " + outcome + ", 0 bytes saved, local file " +
         localFile + "\r\n";
}

// The log of a run that wrote its header and then tail; the start time is
// not compared here (the log tests do).
void expectLogHeaderThen(const std::string& log, const std::string& url, const std::string& tail) {
  std::string headerStart = "\r\n\r\n" + STARS + "\r\n        Started session at ";
  ASSERT_EQ(visible(log.substr(0, headerStart.size())), visible(headerStart));
  std::string rest = log.substr(headerStart.size());
  ASSERT_GE(rest.size(), 26u);
  EXPECT_EQ(visible(rest.substr(24)), visible("\r\n" + STARS + "\r\n" + url + "\r\n\r\n" + tail));
}

// A time-out case: what the other end does, the options before the URL, the
// console after the option echo and banner (empty: the whole console is
// the time-out alone), and whether a log was asked for.
enum OtherEnd { SILENT_SERVER, HOST_THAT_NEVER_ANSWERS };

struct TimeOutCase {
  const char* name;
  OtherEnd other;
  std::vector<std::string> options;
  std::string console;
  bool logged;
};

class SessionWatchdog : public ::testing::TestWithParam<TimeOutCase> {};

// Starts the other end: peer stalls for stallMs once connected, or host
// never answers the connection. Its port; 0 when host cannot be made.
int otherEndPort(OtherEnd other, int stallMs, ScriptedPeer* peer, BlockedListener* host) {
  if (other == HOST_THAT_NEVER_ANSWERS) return host->ready() ? host->port() : 0;
  peer->stall(stallMs);
  peer->start();
  return peer->port();
}

// The smallest limit, -t1: the run ends within a second after the limit,
// not before it and not at a later check.
TEST_P(SessionWatchdog, TimesOutAtTheFirstCheckPastTheLimit) {
  const TimeOutCase& c = GetParam();
  ScriptedPeer peer;
  BlockedListener host;
  int port = otherEndPort(c.other, 60000, &peer, &host);
  if (port == 0) GTEST_SKIP() << "could not make a listener whose connections hang";
  RunOptions options;
  options.args = c.options;
  options.args.push_back(timeUrl(port));
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 1.0);
  EXPECT_LE(result.seconds, 2.0 + startAndEndSeconds());
  std::string console = c.console.empty() ? TIMED_OUT + ending() : c.console + TIMED_OUT + ending();
  EXPECT_EQ(checkedConsole(result), visible(console));
  if (c.other == SILENT_SERVER) {
    // The client closed its end when the run ended, having sent nothing.
    ASSERT_TRUE(peer.finish(5000)) << peer.failure();
    EXPECT_EQ(peer.received(), std::vector<std::string>{});
  }
  // A time-out is no fatal error: the log holds the header and the end line.
  if (c.logged) expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(port), logEnd(1, "timeout", "-"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionWatchdog,
    ::testing::Values(
        TimeOutCase{"SilentServerAfterConnecting", SILENT_SERVER, {"-l", "-t1"},
                    "-1-\n\r" + banner() + "Saving log to corvane.log\r\nTimes out after 1 seconds\r\n" +
                        "Looking at URL\r\n" + attempting("127.0.0.1") + connected("127.0.0.1"),
                    true},
        TimeOutCase{"QuietRunStillShowsIt", SILENT_SERVER, {"-q", "-t1"}, "", false},
        TimeOutCase{"HostThatNeverAnswersWhileConnecting", HOST_THAT_NEVER_ANSWERS, {"-t1"},
                    "-1-\n\r" + banner() + "Times out after 1 seconds\r\n" + "Looking at URL\r\n" +
                        attempting("127.0.0.1"),
                    false}),
    CaseName());

// The watchdog's second as the cases below shorten it
// (CORVANE_WATCHDOG_SECOND_MS), and how long after a limit those runs may
// end on a loaded machine: well under the 60 units between the two limits.
constexpr int SHORT_SECOND_MS = 10;
constexpr double SHORT_SECOND_SLACK = 0.5;
// The same, in the program's own measure of the run (the record's duration).
constexpr int RECORD_SLACK_UNITS = 8;

TEST(SessionWatchdogOff, NoWatchdogWithTimeoutZero) {
  // Were a watchdog started with a limit of 0, one of its looks would end
  // the run; the break after fifty of its (shortened) seconds shows that
  // none runs.
  ScriptedPeer peer;
  peer.stall(60000);
  peer.start();
  RunOptions options;
  options.args = {"-t0", timeUrl(peer.port())};
  options.env = {watchdogSecond(SHORT_SECOND_MS)};
  options.signalWhenConsole = "Connected to";
  options.signalAfterMs = 50 * SHORT_SECOND_MS;
  options.signalNumber = SIGINT;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_GE(result.seconds, 50 * SHORT_SECOND_MS / 1000.0);
  EXPECT_EQ(checkedConsole(result), visible("-0-\n\r" + banner() + "Timeout disabled\r\n" + "Looking at URL\r\n" +
                                            attempting("127.0.0.1") + connected("127.0.0.1") + fatal("Break sensed.") +
                                            ending()));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

// Without -t: 60 seconds for the connect phase, counted from the start of
// the run, and 120 for the rest. With a watchdog second of 10 ms each limit
// passes in about a second; each is seen at the first look after it.
struct DefaultLimitCase {
  const char* name;
  OtherEnd other;
  int limit;
};

class SessionWatchdogDefaults : public ::testing::TestWithParam<DefaultLimitCase> {};

TEST_P(SessionWatchdogDefaults, LimitWithoutT) {
  const DefaultLimitCase& c = GetParam();
  ScriptedPeer peer;
  BlockedListener host;
  int port = otherEndPort(c.other, 60000, &peer, &host);
  if (port == 0) GTEST_SKIP() << "could not make a listener whose connections hang";
  TempDir records;
  RunOptions options;
  options.args = {"-q", timeUrl(port)};
  options.env = {watchdogSecond(SHORT_SECOND_MS), {"CORVANE_RECORD", records.path + "/record.tsv"}};
  RunResult result = runCorvane(options);
  double limit = c.limit * SHORT_SECOND_MS / 1000.0;
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, limit);
  EXPECT_LE(result.seconds, limit + SHORT_SECOND_SLACK + startAndEndSeconds());
  EXPECT_EQ(checkedConsole(result), visible(TIMED_OUT + ending()));
  // The record's duration is the program's own, without its start-up: the
  // end comes within RECORD_SLACK_UNITS of the limit, so a default a few
  // units off is seen.
  std::string line = readFile(records.path + "/record.tsv");
  std::vector<std::string> fields;
  std::istringstream split(line);
  for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 9u) << line;
  long long milliseconds = std::stoll(fields[6]);
  EXPECT_GE(milliseconds, c.limit * SHORT_SECOND_MS - SHORT_SECOND_MS) << line;
  EXPECT_LE(milliseconds, (c.limit + RECORD_SLACK_UNITS) * SHORT_SECOND_MS) << line;
  if (c.other == SILENT_SERVER) {
    ASSERT_TRUE(peer.finish(5000)) << peer.failure();
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, SessionWatchdogDefaults,
                         ::testing::Values(DefaultLimitCase{"ConnectPhaseSixtySeconds", HOST_THAT_NEVER_ANSWERS, 60},
                                           DefaultLimitCase{"RunPhaseOneHundredTwentySeconds", SILENT_SERVER, 120}),
                         CaseName());

// The setting's second is the unit of -t as well; a malformed one leaves
// the real second (the run would end after 10 ms were its leading number
// read).
struct SecondCase {
  const char* name;
  const char* setting;
  const char* limitOption;
  double limit;
  double slack;
};

class SessionWatchdogSecond : public ::testing::TestWithParam<SecondCase> {};

TEST_P(SessionWatchdogSecond, MeasuresTheLimit) {
  const SecondCase& c = GetParam();
  ScriptedPeer peer;
  peer.stall(60000);
  peer.start();
  RunOptions options;
  options.args = {"-q", c.limitOption, timeUrl(peer.port())};
  options.env = {{"CORVANE_WATCHDOG_SECOND_MS", c.setting}};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, c.limit);
  EXPECT_LE(result.seconds, c.limit + c.slack + startAndEndSeconds());
  EXPECT_EQ(checkedConsole(result), visible(TIMED_OUT + ending()));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

INSTANTIATE_TEST_SUITE_P(Setting, SessionWatchdogSecond,
                         ::testing::Values(SecondCase{"TimesTheLimitOption", "10", "-t50", 0.5, SHORT_SECOND_SLACK},
                                           SecondCase{"MalformedLeavesTheRealSecond", "10ms", "-t1", 1.0, 1.0}),
                         CaseName());

struct BreakCase {
  const char* name;
  int signalNumber;
};

TEST(SessionBreak, SignalDuringARunEndsItAndIsLogged) {
  const std::vector<BreakCase> cases = {{"Ctrl-C", SIGINT}, {"termination", SIGTERM}};
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.stall(30000);
    peer.start();
    RunOptions options;
    options.args = {"-l", timeUrl(peer.port()), "time.txt"};
    options.signalWhenConsole = "Connected to";
    options.signalAfterMs = 300;
    options.signalNumber = c.signalNumber;
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 128 + c.signalNumber);
    EXPECT_EQ(checkedConsole(result), visible(banner() + "Saving log to corvane.log\r\n" + "Looking at URL\r\n" +
                                              attempting("127.0.0.1") + connected("127.0.0.1") + fatal("Break sensed.") +
                                              ending()));
    expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(peer.port()),
                        "Break sensed.\r\n" + logEnd(128 + c.signalNumber, "break", "time.txt"));
    // Nothing arrived, so nothing was saved.
    EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"corvane.log"});
    ASSERT_TRUE(peer.finish(5000)) << peer.failure();
    EXPECT_EQ(peer.received(), std::vector<std::string>{});
  }
}

TEST(SessionBreak, QuietBreakShowsOnlyTheEndButLogs) {
  ScriptedPeer peer;
  peer.stall(30000);
  peer.start();
  RunOptions options;
  options.args = {"-q", "-l", "-b", timeUrl(peer.port())};
  // A quiet console shows nothing to wait for: the break comes once the run
  // has connected.
  options.signalWhen = [&peer] { return peer.connectionsAccepted() > 0; };
  options.signalAfterMs = 100;
  options.signalNumber = SIGINT;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  // The bell of -b rings for a break too, as for any fatal end.
  EXPECT_EQ(checkedConsole(result), visible("\a" + ending()));
  expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(peer.port()),
                      "Break sensed.\r\n" + logEnd(128 + SIGINT, "break", "-"));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

TEST(SessionBreak, BreakWhileConnecting) {
  BlockedListener host;
  if (!host.ready()) GTEST_SKIP() << "could not make a listener whose connections hang";
  RunOptions options;
  options.args = {timeUrl(host.port())};
  options.signalWhenConsole = "Attempting to connect";
  options.signalAfterMs = 300;
  options.signalNumber = SIGINT;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Looking at URL\r\n" + attempting("127.0.0.1") +
                                            fatal("Break sensed.") + ending()));
}

}  // namespace
