// End-to-end tests of how a run ends: the exit status of each kind of end
// (normal, fatal, usage, break, time-out) as one table of cases, and the
// connect step (refused port, dotted address, host name, a digit-led name
// that is no address).
#include <gtest/gtest.h>
#include <signal.h>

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

// The peer each row of the status table needs.
enum PeerKind { NO_PEER, DAYTIME_PEER, SILENT_PEER, ACCEPTING_PEER };

const std::string UNCHECKED = "<not compared>";

struct StatusCase {
  const char* name;
  PeerKind peer;
  std::vector<std::string> args;  // "{URL}" is replaced by the peer's time URL, "{REFUSED}" by one nobody serves
  int signalNumber;
  int status;
  std::string console;  // without the cursor sequences, or UNCHECKED
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

class SessionEnds : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SessionEnds, ExitStatus) {
  const StatusCase& c = GetParam();
  ScriptedPeer peer;
  if (c.peer == DAYTIME_PEER) peer.send("Tue Dec 22 15:04:05 2026\r\n").close();
  if (c.peer == SILENT_PEER) peer.stall(30000);
  if (c.peer == ACCEPTING_PEER) peer.waitForClose();
  if (c.peer != NO_PEER) peer.start();
  std::string port = std::to_string(peer.port());
  RunOptions options;
  // The time-out's -t1 passes after a short watchdog second.
  options.env = {watchdogSecond(STALL_SECOND_MS)};
  for (const std::string& arg : c.args) {
    std::string text = replaced(arg, "{URL}", "time://127.0.0.1:" + port);
    text = replaced(text, "{TELNET}", "telnet://user:pw@127.0.0.1:" + port + "/");
    text = replaced(text, "{REFUSED}", "time://127.0.0.1:" + std::to_string(freeLoopbackPort()));
    options.args.push_back(text);
  }
  if (c.signalNumber != 0) {
    // The break comes once the run has connected, while it waits for the
    // reply; the console of a quiet run shows nothing to wait for.
    options.signalNumber = c.signalNumber;
    options.signalWhen = [&peer] { return peer.connectionsAccepted() > 0; };
    options.signalAfterMs = 100;
  }
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, c.status) << visible(result.console);
  EXPECT_FALSE(result.timedOut);
  if (c.console != UNCHECKED) {
    EXPECT_EQ(checkedConsole(result), visible(c.console));
  }
  if (c.peer != NO_PEER) {
    EXPECT_TRUE(peer.finish(5000)) << peer.failure();
    EXPECT_EQ(peer.received(), std::vector<std::string>{});
    EXPECT_EQ(peer.connectionsAccepted(), 1);
  }
}

// One case a kind of end, so that the time-out runs beside the others.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SessionEnds,
    ::testing::Values(
        StatusCase{"NormalEndOfATimeRun", DAYTIME_PEER, {"-q", "{URL}"}, 0, 0, quietEnding()},
        StatusCase{"UsageWithoutArguments", NO_PEER, {}, 0, 0, banner() + usage()},
        StatusCase{"UsageAfterAnIllegalOption", NO_PEER, {"-q", "-y", "{REFUSED}"}, 0, 2,
                   corvanePath() + ": illegal option -- y\n" + quietEnding()},
        StatusCase{"OptionConflict", NO_PEER, {"-q", "-a", "-o", "{REFUSED}"}, 0, 2, quietEnding()},
        StatusCase{"UrlThatDoesNotParse", NO_PEER, {"-q", "nothing://here"}, 0, 2, quietEnding()},
        StatusCase{"ConnectionRefused", NO_PEER, {"-q", "{REFUSED}"}, 0, 2, quietEnding()},
        StatusCase{"SchemeRefusedAfterConnecting", ACCEPTING_PEER, {"{TELNET}"}, 0, 2, UNCHECKED},
        StatusCase{"BreakBySigint", SILENT_PEER, {"-q", "{URL}"}, SIGINT, 128 + SIGINT, quietEnding()},
        StatusCase{"BreakBySigterm", SILENT_PEER, {"-q", "{URL}"}, SIGTERM, 128 + SIGTERM, quietEnding()},
        StatusCase{"BreakBySighup", SILENT_PEER, {"-q", "{URL}"}, SIGHUP, 128 + SIGHUP, quietEnding()},
        StatusCase{"TimeOutShownEvenWhenQuiet", SILENT_PEER, {"-q", "-t1", "{URL}"}, 0, 1,
                   "\r\nError: Connection timed out\r\n" + ending()}),
    CaseName());

TEST(SessionExitStatus, UnsupportedSchemeEndsAfterTheConnection) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  RunOptions options;
  options.args = {"telnet://user:pw@127.0.0.1:" + std::to_string(peer.port()) + "/"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
  EXPECT_EQ(peer.received(), std::vector<std::string>{});
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Looking at URL\r\n" + attempting("127.0.0.1") +
                                            connected("127.0.0.1") + fatal("Unsupported at this time.") + ending()));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
}

TEST(SessionConnect, HostByAddressByNameAndRefused) {
  struct Case {
    const char* name;
    std::string host;
    bool listening;
    std::string reason;  // of the failed connect
  };
  const std::vector<Case> cases = {
      {"dotted address", "127.0.0.1", true, ""},
      {"host name", "localhost", true, ""},
      {"port nobody listens on", "127.0.0.1", false, "connection refused"},
      {"digit-led name that is no address", "1nosuchhost", true, "no such host (not an IPv4 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.waitForClose();
    if (c.listening) peer.start();
    int port = c.listening ? peer.port() : freeLoopbackPort();
    RunOptions options;
    options.args = {"telnet://user:pw@" + c.host + ":" + std::to_string(port) + "/"};
    RunResult result = runCorvane(options);
    bool reachable = c.listening && c.host != "1nosuchhost";
    std::string end = reachable ? connected(c.host) + fatal("Unsupported at this time.")
                                : fatal("Error: Could not connect to host " + c.host + " port " +
                                        std::to_string(port) + ": " + c.reason + "\r\n");
    EXPECT_EQ(checkedConsole(result), visible(banner() + "Looking at URL\r\n" + attempting(c.host) + end + ending()));
    EXPECT_EQ(result.status, 2);
    if (c.listening) {
      peer.stop();
      EXPECT_EQ(peer.connectionsAccepted(), reachable ? 1 : 0);
      EXPECT_EQ(peer.received(), std::vector<std::string>{});
    }
  }
}

TEST(SessionConnect, FatalConnectMessageReachesTheLogWithTwoLineEnds) {
  RunOptions options;
  RefusingPort refusing;
  int port = refusing.port();
  options.args = {"-q", "-l", "time://127.0.0.1:" + std::to_string(port)};
  RunResult result = runCorvane(options);
  EXPECT_EQ(checkedConsole(result), visible(quietEnding()));
  std::string log = readFile(result.dir + "/corvane.log");
  std::string tail =
      "Error: Could not connect to host 127.0.0.1 port " + std::to_string(port) + ": connection refused\r\n\r\n" +
      "End of run: status 2, outcome connect, 0 bytes saved, local file -\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(visible(log.substr(log.size() - tail.size())), visible(tail));
}

// A host that a server names (here a redirect's) is shown in visible form:
// its control bytes never reach the console, nor the log's own lines, as
// they are. A
// digit-led host is never looked up.
TEST(SessionConnect, HostFromTheServerIsShownVisible) {
  ScriptedPeer peer;
  for (int i = 0; i < 5; ++i) peer.receiveLine();
  peer.send("HTTP/1.0 302 Found\r\nLocation: http://1\x1b[31mRED\x07/x\r\nContent-Length: 0\r\n\r\n").close();
  peer.start();
  RunOptions options;
  options.args = {"-l", "http://127.0.0.1:" + std::to_string(peer.port()) + "/a"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::string message = "Error: Could not connect to host 1^[[31mRED^G port 80: no such host (not an IPv4 address)";
  EXPECT_NE(result.console.find(fatal(message + "\r\n")), std::string::npos) << visible(result.console);
  std::string log = readFile(result.dir + "/corvane.log");
  EXPECT_NE(log.find(message + "\r\n"), std::string::npos) << visible(log);
  EXPECT_EQ(result.status, 2);
}

}  // namespace
