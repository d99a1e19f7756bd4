// End-to-end tests of the session log: where it goes, the framed header of
// each run byte for byte (stored in text mode, so CR LF becomes CR CR LF),
// the password masked in the logged URL, appending across runs, the message
// for a log that cannot be written, and the runs that log no header.
#include <gtest/gtest.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

namespace {

using namespace consoleTexts;

const std::string STARS(81, '*');
// The one warning of a log that cannot be written, naming it and the reason.
std::string logWarning(const std::string& path, const std::string& reason) {
  return "\r\nNon-Fatal error: Could not write to log file " + path + ": " + reason + "\r\n";
}

// The log's last line of every run, as stored.
std::string logEnd(int status, const std::string& outcome, long long saved, const std::string& localFile) {
  return "End of run: status " + std::to_string(status) + ", outcome " + outcome + ", " + std::to_string(saved) +
         " bytes saved, local file " + localFile + "\r\n";
}

// The header as stored: every LF of the texts became CR LF.
std::string storedHeader(const std::string& started, const std::string& shownUrl) {
  return "\r\n\r\n" + STARS + "\r\n" + "        Started session at " + started + "\r\n" + STARS + "\r\n" +
         shownUrl + "\r\n\r\n";
}

// Runs corvane (TZ=UTC) and gives the start-time texts that the header may
// hold: the seconds from just before to just after the run.
RunResult runTimed(RunOptions options, std::vector<std::string>* startTexts) {
  options.env.emplace_back("TZ", "UTC");
  time_t before = time(nullptr);
  RunResult result = runCorvane(options);
  time_t after = time(nullptr);
  for (time_t t = before; t <= after; ++t) startTexts->push_back(utcCtime(t));
  return result;
}

// Checks that log is exactly one header (with one of the start texts) and then tail.
void expectHeaderThen(const std::string& log, const std::vector<std::string>& startTexts, const std::string& shownUrl,
                      const std::string& tail) {
  for (const std::string& started : startTexts) {
    if (log == storedHeader(started, shownUrl) + tail) return;
  }
  ADD_FAILURE() << "log:      " << visible(log) << "\nexpected: "
                << visible(storedHeader(startTexts.front(), shownUrl) + tail) << " (or a later start second)";
}

std::string refusedMessage(int port) {
  return "Error: Could not connect to host 127.0.0.1 port " + std::to_string(port) + ": connection refused\r\n";
}

// A refused connection's message (its own CR LF and fatalError's, both
// stored in text mode) and the end line.
std::string refusedLogTail(int port) { return textMode(refusedMessage(port) + "\r\n") + logEnd(2, "connect", 0, "-"); }

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(SessionLogHeader, FramedHeaderThenFatalMessageWithItsSecondLineEnd) {
  RefusingPort refusing;
  int port = refusing.port();
  std::string url = "time://127.0.0.1:" + std::to_string(port);
  RunOptions options;
  options.args = {"-l", url};
  std::vector<std::string> starts;
  RunResult result = runTimed(options, &starts);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Saving log to corvane.log\r\n" + "Looking at URL\r\n" +
                                            attempting("127.0.0.1") + fatal(refusedMessage(port)) + ending()));
  expectHeaderThen(readFile(result.dir + "/corvane.log"), starts, url, refusedLogTail(port));
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"corvane.log"});
}

TEST(SessionLogHeader, PasswordInTheUserPartIsMasked) {
  RefusingPort refusing;
  std::string port = std::to_string(refusing.port());
  std::string host = "127.0.0.1:" + port;
  struct Case {
    std::string url;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"popmail://joe:secret@" + host + "/1:2", "popmail://joe:********@" + host + "/1:2"},
      {"POPMAIL://joe:s@" + host, "POPMAIL://joe:********@" + host},
      {"popmail://joe:'se:c@r/t'@" + host, "popmail://joe:********@" + host},
      {"ftp://anna:pw@" + host + "/file.zip", "ftp://anna:********@" + host + "/file.zip"},
      {"http://a:b@" + host + "/page.htm", "http://a:********@" + host + "/page.htm"},
      {"popmail://joe@" + host, "popmail://joe@" + host},
      {"http://" + host + "/x@y", "http://" + host + "/x@y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RunOptions options;
    options.args = {"-q", "-l", c.url};
    std::vector<std::string> starts;
    RunResult result = runTimed(options, &starts);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(checkedConsole(result), visible(quietEnding()));
    std::string log = readFile(result.dir + "/corvane.log");
    expectHeaderThen(log, starts, c.shown, refusedLogTail(std::stoi(port)));
  }
}

TEST(SessionLogHeader, RunsAppendTheirHeadersToOneLog) {
  // A normal run logs its header only; a later run appends its own.
  TempDir dir;
  ScriptedPeer peer;
  peer.send("Tue Dec 22 15:04:05 2026\r\n").close();
  peer.start();
  std::string timeUrl = "time://127.0.0.1:" + std::to_string(peer.port());
  RunOptions first;
  first.dir = dir.path;
  first.args = {"-q", "-l", timeUrl};
  std::vector<std::string> firstStarts;
  RunResult firstResult = runTimed(first, &firstStarts);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), std::vector<std::string>{});
  EXPECT_EQ(firstResult.status, 0) << visible(firstResult.console);
  std::string afterFirst = readFile(dir.path + "/corvane.log");
  expectHeaderThen(afterFirst, firstStarts, timeUrl, logEnd(0, "ok", 0, "-"));

  RefusingPort refusing;
  std::string refusedUrl = "time://127.0.0.1:" + std::to_string(refusing.port());
  RunOptions second = first;
  second.args = {"-q", "-l", refusedUrl};
  second.env.clear();
  std::vector<std::string> secondStarts;
  RunResult secondResult = runTimed(second, &secondStarts);
  EXPECT_EQ(secondResult.status, 2);
  std::string log = readFile(dir.path + "/corvane.log");
  ASSERT_EQ(log.substr(0, afterFirst.size()), afterFirst);
  expectHeaderThen(log.substr(afterFirst.size()), secondStarts, refusedUrl, refusedLogTail(portOf(refusedUrl)));
}

TEST(SessionLogPlace, EtcDirectoryHoldsTheLog) {
  RefusingPort refusing;
  int port = refusing.port();
  TempDir dir;
  RunOptions options;
  options.dir = dir.path;
  options.files = {{"etc/netrc", ""}};
  options.env = {{"ETC", dir.path + "/etc"}};
  options.args = {"-l", "time://127.0.0.1:" + std::to_string(port)};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 2);
  std::string console = withoutCursor(result.console);
  std::string expectedStart = banner() + "Saving log to " + dir.path + "/etc/corvane.log\r\nLooking at URL\r\n";
  EXPECT_EQ(visible(console.substr(0, expectedStart.size())), visible(expectedStart));
  EXPECT_EQ(listFiles(dir.path), std::vector<std::string>{"etc"});
  EXPECT_EQ(listFiles(dir.path + "/etc"), (std::vector<std::string>{"corvane.log", "netrc"}));
  std::string log = readFile(dir.path + "/etc/corvane.log");
  ASSERT_GE(log.size(), refusedLogTail(port).size());
  EXPECT_EQ(visible(log.substr(log.size() - refusedLogTail(port).size())), visible(refusedLogTail(port)));
}

TEST(SessionLogPlace, UnwritableLogWarnsOnceAndTheRunGoesOn) {
  RefusingPort refusing;
  int port = refusing.port();
  TempDir dir;
  std::string logPath = dir.path + "/missing/corvane.log";
  RunOptions options;
  options.dir = dir.path;
  options.env = {{"ETC", dir.path + "/missing"}};
  options.args = {"-l", "time://127.0.0.1:" + std::to_string(port)};
  RunResult result = runCorvane(options);
  // The first header text fails: one warning with the path and the
  // reason, and no later text tries again.
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Saving log to " + logPath + "\r\nLooking at URL\r\n" +
                                            logWarning(logPath, "No such file or directory") +
                                            attempting("127.0.0.1") + fatal(refusedMessage(port)) + ending()));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(listFiles(dir.path), std::vector<std::string>{});

  options.args = {"-q", "-l", "time://127.0.0.1:" + std::to_string(port)};
  result = runCorvane(options);
  EXPECT_EQ(checkedConsole(result), visible(quietEnding()));
  EXPECT_EQ(result.status, 2);
}

TEST(SessionLogPlace, UnwritableLogDoesNotStopANormalRun) {
  ScriptedPeer peer;
  peer.send("Tue Dec 22 15:04:05 2026\r\n").close();
  peer.start();
  TempDir dir;
  RunOptions options;
  options.dir = dir.path;
  options.env = {{"ETC", dir.path + "/missing"}};
  options.args = {"-l", "time://127.0.0.1:" + std::to_string(peer.port()), "time.txt"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0) << visible(result.console);
  std::string shown = withoutCursor(result.console);
  std::string expectedStart = banner() + "Saving log to " + dir.path + "/missing/corvane.log\r\nLooking at URL\r\n" +
                              logWarning(dir.path + "/missing/corvane.log", "No such file or directory") +
                              attempting("127.0.0.1") + connected("127.0.0.1");
  EXPECT_EQ(visible(shown.substr(0, expectedStart.size())), visible(expectedStart));
  ASSERT_GE(shown.size(), ending().size());
  EXPECT_EQ(shown.substr(shown.size() - ending().size()), ending());
  EXPECT_EQ(listFiles(dir.path), std::vector<std::string>{"time.txt"});
  EXPECT_EQ(shown.find("Non-Fatal error", shown.find("Non-Fatal error") + 1), std::string::npos);
}

TEST(SessionLogWithoutHeader, UrlThatDoesNotParseLogsOnlyTheMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"-l", "mailto:someone@example.org"},
       "Error parsing URL: unsupported scheme mailto: (corvane --help lists the schemes)", false},
      {{"-q", "-l", "http:/one.slash"}, "Error parsing URL: http: is not followed by //", true},
      {{"-l"}, "Error parsing URL: no URL given", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions options;
    options.args = c.args;
    RunResult result = runCorvane(options);
    std::string console = banner() + "Saving log to corvane.log\r\nLooking at URL\r\n" + fatal(c.message) + ending();
    EXPECT_EQ(checkedConsole(result), visible(c.quiet ? quietEnding() : console));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(visible(readFile(result.dir + "/corvane.log")), visible(c.message + "\r\n" + logEnd(2, "url", 0, "-")));
  }
}

TEST(SessionLogWithoutHeader, RefusedOptionValueLogsOnlyTheMessage) {
  // checkOptions runs before the URL is read, so no header is written yet.
  RunOptions options;
  options.args = {"-l", "-t-5", "time://127.0.0.1"};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(visible(readFile(result.dir + "/corvane.log")),
            visible("Error: Timeout value too low\r\n" + logEnd(2, "usage", 0, "-")));
}

// A message that follows a text without a line end (the last header line of
// an HTTP reply as the server sent it) starts a line of its own.
TEST(SessionLogLines, EveryMessageOnALineOfItsOwn) {
  ScriptedPeer peer;
  for (int i = 0; i < 5; ++i) peer.receiveLine();
  peer.send("HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n").close();
  peer.start();
  RunOptions options;
  options.args = {"-q", "-l", "http://127.0.0.1:" + std::to_string(peer.port()) + "/x.htm"};
  RunResult result = runCorvane(options);
  EXPECT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 2);
  std::string log = readFile(result.dir + "/corvane.log");
  for (const std::string& line : {std::string("HTTP: File not found\r\n"), logEnd(2, "not-found", 0, "x.htm")}) {
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << visible(log);
    EXPECT_EQ(log[at - 1], '\n') << visible(log);
  }
  EXPECT_EQ(log.substr(log.size() - logEnd(2, "not-found", 0, "x.htm").size()), logEnd(2, "not-found", 0, "x.htm"));
}

// The log's name is the program's choice: a symbolic link there is never
// written through, in the working directory or in $ETC. The run goes on
// without a log, with one message naming the path.
TEST(SessionLogPlace, SymbolicLinkAtTheLogsNameIsNotFollowed) {
  for (bool inEtc : {false, true}) {
    SCOPED_TRACE(inEtc ? "$ETC/corvane.log" : "./corvane.log");
    TempDir dir;
    std::string logDir = inEtc ? dir.path + "/etc" : dir.path;
    RunOptions options;
    options.dir = dir.path;
    options.files = {{"target.txt", "keep"}, {"page.htm", "<p>x</p>\n"}};
    if (inEtc) options.env = {{"ETC", logDir}};
    ASSERT_TRUE(!inEtc || mkdir(logDir.c_str(), 0755) == 0);
    ASSERT_EQ(symlink((dir.path + "/target.txt").c_str(), (logDir + "/corvane.log").c_str()), 0);
    options.args = {"-l", "file://page.htm", "out.txt"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(readFile(dir.path + "/target.txt"), "keep");
    std::string warning = "Non-Fatal error: Could not write to log file " + (inEtc ? logDir + "/" : "") +
                          "corvane.log: it is a symbolic link, which is not followed; no log is kept";
    std::string shown = result.console + result.err;
    std::size_t at = shown.find(warning);
    EXPECT_NE(at, std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find(warning, at + 1), std::string::npos) << visible(shown);
    EXPECT_EQ(readFile(dir.path + "/out.txt"), "<p>x</p>\n");
  }
}

// An outcome record that cannot be written: one warning on standard error
// naming the path and the reason, whatever -q says; the status stays.
TEST(SessionRecordPlace, UnwritableRecordWarnsOnce) {
  TempDir dir;
  std::string path = dir.path + "/no/such/dir/r.tsv";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"file://page.htm", "out.txt"}, std::vector<std::string>{"-q", "file://page.htm", "out.txt"}}) {
    SCOPED_TRACE(args.front());
    RunOptions options;
    options.files = {{"page.htm", "<p>x</p>\n"}};
    options.env = {{"CORVANE_RECORD", path}};
    options.args = args;
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0);
    std::string warning = "Warning: could not write the outcome record to " + path + ": No such file or directory\n";
    std::string shown = result.console + result.err;
    std::size_t at = shown.find(warning);
    EXPECT_NE(at, std::string::npos) << visible(shown);
    EXPECT_EQ(shown.find(warning, at + 1), std::string::npos) << visible(shown);
  }
}

}  // namespace
