// End-to-end tests of the watchdog and the break handling: a silent server
// after the connection, a host that never answers the connection attempt,
// -t0 without a watchdog, and SIGINT/SIGTERM during a run. The watchdog looks
// every ten seconds, so each time-out test takes ten seconds or more; every
// test is independent so that they can run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <string>
#include <vector>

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

// The log of a run that wrote its header and then tail; the start time is
// not compared here (the log tests do).
void expectLogHeaderThen(const std::string& log, const std::string& url, const std::string& tail) {
  std::string headerStart = "\r\r\n\r\r\n" + STARS + "\r\r\n        Started session at ";
  ASSERT_EQ(visible(log.substr(0, headerStart.size())), visible(headerStart));
  std::string rest = log.substr(headerStart.size());
  ASSERT_GE(rest.size(), 26u);
  EXPECT_EQ(visible(rest.substr(24)), visible("\r\n" + STARS + "\r\r\n" + url + "\r\r\n\r\r\n" + tail));
}

TEST(SessionWatchdog, SilentServerAfterConnectingTimesOut) {
  ScriptedPeer peer;
  peer.stall(60000);
  peer.start();
  RunOptions options;
  options.args = {"-l", "-t5", timeUrl(peer.port())};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 5.0);
  EXPECT_LE(result.seconds, 16.0);
  EXPECT_EQ(checkedConsole(result), visible("-5-\n\r" + banner() + "Saving log to corvane.log\r\nTimes out after 5 seconds\r\n" +
                                            "Looking at URL\r\n" + attempting("127.0.0.1") + connected("127.0.0.1") +
                                            TIMED_OUT + ending()));
  // The client closed its end when the run ended, having sent nothing.
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
  EXPECT_EQ(peer.received(), std::vector<std::string>{});
  // A time-out is not logged: the log holds the header only.
  expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(peer.port()), "");
}

TEST(SessionWatchdog, QuietRunStillShowsTheTimeOut) {
  ScriptedPeer peer;
  peer.stall(60000);
  peer.start();
  RunOptions options;
  options.args = {"-q", "-t5", timeUrl(peer.port())};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 5.0);
  EXPECT_LE(result.seconds, 16.0);
  EXPECT_EQ(checkedConsole(result), visible(TIMED_OUT + ending()));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

TEST(SessionWatchdog, HostThatNeverAnswersTimesOutWhileConnecting) {
  BlockedListener host;
  if (!host.ready()) GTEST_SKIP() << "could not make a listener whose connections hang";
  RunOptions options;
  options.args = {"-t5", timeUrl(host.port())};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 5.0);
  EXPECT_LE(result.seconds, 16.0);
  EXPECT_EQ(checkedConsole(result), visible("-5-\n\r" + banner() + "Times out after 5 seconds\r\n" + "Looking at URL\r\n" +
                                            attempting("127.0.0.1") + TIMED_OUT + ending()));
}

TEST(SessionWatchdog, NoWatchdogWithTimeoutZero) {
  // Were a watchdog started with a limit of 0, its check at ten seconds
  // would end the run; the break after that shows that none runs.
  ScriptedPeer peer;
  peer.stall(60000);
  peer.start();
  RunOptions options;
  options.args = {"-t0", timeUrl(peer.port())};
  options.signalWhenConsole = "Connected to";
  options.signalAfterMs = 11500;
  options.signalNumber = SIGINT;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_GE(result.seconds, 11.5);
  EXPECT_EQ(checkedConsole(result), visible("-0-\n\r" + banner() + "Timeout disabled\r\n" + "Looking at URL\r\n" +
                                            attempting("127.0.0.1") + connected("127.0.0.1") + fatal("Break sensed.") +
                                            ending()));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

// Without -t: 60 seconds for the connect phase, counted from the start of
// the run, and 120 for the rest. Each limit is seen at the first check after
// it has passed, so within ten seconds after it (the idle time is counted in
// whole seconds, so that check may come at the ten-second mark itself; a
// little more is allowed for a loaded machine).
TEST(SessionWatchdogDefaults, ConnectPhaseLimitIsSixtySeconds) {
  BlockedListener host;
  if (!host.ready()) GTEST_SKIP() << "could not make a listener whose connections hang";
  RunOptions options;
  options.args = {"-q", timeUrl(host.port())};
  options.timeLimitSeconds = 100;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 60.0);
  EXPECT_LE(result.seconds, 75.0);
  EXPECT_EQ(checkedConsole(result), visible(TIMED_OUT + ending()));
}

TEST(SessionWatchdogDefaults, RunPhaseLimitIsOneHundredTwentySeconds) {
  ScriptedPeer peer;
  peer.stall(200000);
  peer.start();
  RunOptions options;
  options.args = {"-q", timeUrl(peer.port())};
  options.timeLimitSeconds = 170;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_GE(result.seconds, 120.0);
  EXPECT_LE(result.seconds, 135.0);
  EXPECT_EQ(checkedConsole(result), visible(TIMED_OUT + ending()));
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
}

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
    expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(peer.port()), "Break sensed.\r\r\n");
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
  options.signalAfterMs = 1000;
  options.signalNumber = SIGINT;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  // The bell of -b rings for a break too, as for any fatal end.
  EXPECT_EQ(checkedConsole(result), visible("\a" + ending()));
  expectLogHeaderThen(readFile(result.dir + "/corvane.log"), timeUrl(peer.port()), "Break sensed.\r\r\n");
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
