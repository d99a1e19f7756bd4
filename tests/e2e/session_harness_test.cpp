// Checks of the shared end-to-end support itself, so that a fault in the
// runner or the scripted peer shows up here rather than as a puzzling
// failure of some client's test: the terminal passes bytes unchanged, the
// three streams stay apart, limits and signals work, the environment is the
// controlled one, and the peer plays and records its script.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "invariants.h"
#include "peer.h"
#include "servers.h"

namespace {

RunResult runShell(const std::string& script, RunOptions options = {}) {
  options.args = {"-c", script};
  return runProgram("/bin/sh", options);
}

// Standard error is the raw terminal; with errToPipe it is a pipe of its
// own and the terminal only gets what is written to /dev/tty.
TEST(SupportRunnerStreams, TerminalIsRawAndStreamsAreSeparate) {
  // A sequence that is not corvane's shows that the terminal passes every
  // byte as written.
  InvariantWaiver waiver(INVARIANT_ESCAPES, "a foreign sequence is what is passed through");
  const std::string script = "printf 'a\\nb\\r\\n\\033[1m' >&2; printf out; printf tty > /dev/tty; exit 3";
  RunResult result = runShell(script);
  EXPECT_EQ(result.console, "a\nb\r\n\x1b[1mtty") << visible(result.console);
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 3);
  EXPECT_FALSE(result.timedOut);

  RunOptions options;
  options.errToPipe = true;
  result = runShell(script, options);
  EXPECT_EQ(result.console, "tty") << visible(result.console);
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "a\nb\r\n\x1b[1m") << visible(result.err);
  EXPECT_EQ(result.status, 3);
}

TEST(SupportRunnerStreams, StandardInputCarriesTextThenEnd) {
  RunOptions options;
  options.stdinText = "line one\nline two\n";
  RunResult result = runShell("cat; echo done", options);
  EXPECT_EQ(result.out, "line one\nline two\ndone\n");
  EXPECT_EQ(result.status, 0);
}

TEST(SupportRunnerEnvironment, ControlledEnvironmentAndFiles) {
  RunOptions options;
  options.env = {{"ETC", "/nowhere"}, {"LANG", "C.UTF-8"}};
  options.files = {{"sub/dir/given.txt", "content\r\n"}};
  RunResult result = runShell("printf '%s|%s|%s|%s|%s' \"$HOME\" \"$ETC\" \"${NETRC-unset}\" \"$LANG\" \"$(pwd)\"; "
                              "cat sub/dir/given.txt",
                              options);
  EXPECT_EQ(result.out, result.dir + "|/nowhere|unset|C.UTF-8|" + result.dir + "content\r\n");
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"sub"});
}

TEST(SupportRunnerLimits, TimeLimitKillsTheChild) {
  RunOptions options;
  options.timeLimitSeconds = 1;
  RunResult result = runShell("printf started > /dev/tty; exec sleep 20", options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGKILL);
  EXPECT_EQ(result.console, "started");
  EXPECT_LT(result.seconds, 10.0);
}

TEST(SupportRunnerLimits, SignalAfterDelayAndAfterConsoleText) {
  RunOptions options;
  options.signalAfterMs = 200;
  options.signalNumber = SIGTERM;
  RunResult result = runShell("exec sleep 20", options);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_FALSE(result.timedOut);

  options.signalWhenConsole = "ready";
  options.signalAfterMs = 0;
  options.signalNumber = SIGINT;
  result = runShell("sleep 0.3; printf ready > /dev/tty; exec sleep 20", options);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_GE(result.seconds, 0.25);

  // After a condition the test watches: here a file the child makes.
  TempDir dir;
  options = RunOptions{};
  options.dir = dir.path;
  options.signalWhen = [&dir] { return fileExists(dir.path + "/ready"); };
  options.signalNumber = SIGHUP;
  result = runShell("sleep 0.3; : > ready; exec sleep 20", options);
  EXPECT_EQ(result.status, 128 + SIGHUP);
  EXPECT_GE(result.seconds, 0.25);
  EXPECT_FALSE(result.timedOut);
}

TEST(SupportRunnerLimits, MissingProgramGives127) {
  RunResult result = runProgram("/nonexistent/program", {});
  EXPECT_EQ(result.status, 127);
  EXPECT_NE(result.err.find("/nonexistent/program"), std::string::npos) << result.err;
}

void sendText(int fd, const std::string& text) { ASSERT_EQ(send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }

TEST(SupportPeer, PlaysControlAndDataSteps) {
  ScriptedPeer peer;
  peer.send("220 hi {PORT}\r\n")
      .expectLine("USER a\r\n")
      .openDataListener()
      .send("227 Entering Passive Mode ({PASV}) {DATAPORT}\r\n")
      .dataAccept()
      .dataSend("payload")
      .dataClose()
      .expectBytes("X\n\r")
      .receiveLine()
      .send("bye\r\n")
      .waitForClose();
  peer.start();

  int control = connectLoopback(peer.port());
  ASSERT_GE(control, 0);
  sendText(control, "USER a\r\n");
  // The greeting and the 227 line come before the client opens the data connection.
  std::string replies;
  char buffer[512];
  auto lineEnds = [&replies] {
    int count = 0;
    for (std::size_t at = replies.find("\r\n"); at != std::string::npos; at = replies.find("\r\n", at + 2)) ++count;
    return count;
  };
  for (int rounds = 0; rounds < 100 && lineEnds() < 2; ++rounds) {
    pollfd p{control, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    ssize_t got = recv(control, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    replies.append(buffer, static_cast<std::size_t>(got));
  }
  int dataPort = peer.dataPort();
  ASSERT_GT(dataPort, 0);
  std::string expectedReplies = "220 hi " + std::to_string(peer.port()) + "\r\n227 Entering Passive Mode (127,0,0,1," +
                                std::to_string(dataPort / 256) + "," + std::to_string(dataPort % 256) + ") " +
                                std::to_string(dataPort) + "\r\n";
  EXPECT_EQ(replies, expectedReplies);
  int data = connectLoopback(dataPort);
  ASSERT_GE(data, 0);
  EXPECT_EQ(receiveUntilClosed(data), "payload");
  close(data);
  sendText(control, "X\n\rany line\r\n");
  EXPECT_EQ(receiveUntilClosed(control, 5), "bye\r\n");
  sendText(control, "tail");
  close(control);

  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"USER a\r\n", "X\n\r", "any line\r\n", "tail"}));
  EXPECT_EQ(peer.connectionsAccepted(), 1);
}

TEST(SupportPeer, ReportsMismatchAndSilence) {
  ScriptedPeer peer;
  peer.setStepLimit(500).expectLine("QUIT\r\n").expectLine("never\r\n");
  peer.start();
  int control = connectLoopback(peer.port());
  ASSERT_GE(control, 0);
  sendText(control, "quit\r\n");
  EXPECT_FALSE(peer.finish());
  EXPECT_NE(peer.failure().find("step 1"), std::string::npos) << peer.failure();
  EXPECT_NE(peer.failure().find("quit\\r\\n"), std::string::npos) << peer.failure();
  close(control);

  ScriptedPeer lonely;
  lonely.setStepLimit(200).send("hello\r\n");
  lonely.start();
  EXPECT_FALSE(lonely.finish());
  EXPECT_NE(lonely.failure().find("no client connected"), std::string::npos) << lonely.failure();
}

TEST(SupportPeer, StallEndsWhenTheClientCloses) {
  ScriptedPeer peer;
  peer.stall(20000);
  peer.start();
  int control = connectLoopback(peer.port());
  ASSERT_GE(control, 0);
  sendText(control, "partial");
  close(control);
  ASSERT_TRUE(peer.finish(5000)) << peer.failure();
  EXPECT_EQ(peer.received(), std::vector<std::string>{"partial"});
}

TEST(SupportServers, FindsCommandsAndStopsByPid) {
  EXPECT_TRUE(commandExists("sh"));
  EXPECT_FALSE(commandExists("no-such-command-here"));
  TempDir dir;
  ServerProcess server = startServer({"sleep", "30"}, {}, dir.path + "/log");
  ASSERT_GT(server.pid, 0);
  EXPECT_TRUE(serverRunning(server));
  stopServer(server);
  EXPECT_EQ(server.pid, -1);
  EXPECT_FALSE(serverRunning(server));
  EXPECT_GT(freeLoopbackPort(), 0);
}

}  // namespace
