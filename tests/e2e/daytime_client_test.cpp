// End-to-end tests of the time client against scripted daytime peers and a
// real daytime service: short replies and the second read, the character
// test, quiet mode, the saved file, -T where setting the clock is refused,
// and the connect step of a time URL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"
#include "xinetd.h"

namespace {

using consoleTexts::fatal;
using consoleTexts::quietEnding;
using consoleTexts::PLAIN;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;
using consoleTexts::YELLOW;

const std::string SEPARATOR = "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";
const std::string LOCAL_TAIL = "\n " + WORKING + "\r Time on local machine\n\r";

std::string timeUrl(const ScriptedPeer& peer) { return "time://127.0.0.1:" + std::to_string(peer.port()); }

// What the console shows for a reply, and what the file keeps of it.
std::string shownReply(const std::string& reply, const std::string& localTime) {
  return YELLOW + reply + " " + WORKING + "\r Time at 127.0.0.1\n\r\n\r" + YELLOW + localTime + LOCAL_TAIL;
}
std::string savedReply(const std::string& reply, const std::string& localTime, const std::string& host = "127.0.0.1") {
  return textMode(reply + " \r Time at " + host + "\n\r\n\r" + localTime + "\n \r Time on local machine\n\r" +
                  SEPARATOR);
}

// What follows the driver's connect message: the client's texts, then the
// final reset of every end.
std::string afterConnect(const std::string& clientText, const std::string& host = "127.0.0.1") {
  return "Connected to " + host + "            " + PLAIN + "\r\n\r\n" + clientText + consoleTexts::ending();
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True when text has the form of pattern, where '9' stands for a digit and
// 'A' for a capital letter; every other character stands for itself.
bool hasForm(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool fits = pattern[i] == '9'   ? text[i] >= '0' && text[i] <= '9'
                : pattern[i] == 'A' ? text[i] >= 'A' && text[i] <= 'Z'
                                    : text[i] == pattern[i];
    if (!fits) return false;
  }
  return true;
}

// The reply of xinetd's daytime service ("22 DEC 2026 15:19:33 UTC\r\n") as
// the client showed it, in yellow and followed by a blank; empty when the
// console holds none.
std::string shownServiceReply(const std::string& console) {
  const std::string form = "99 AAA 9999 99:99:99 UTC\r\n";
  for (std::size_t at = console.find(YELLOW); at != std::string::npos; at = console.find(YELLOW, at + 1)) {
    std::size_t start = at + YELLOW.size();
    if (console.size() < start + form.size() + 1) break;
    std::string candidate = console.substr(start, form.size());
    if (hasForm(candidate, form) && console[start + form.size()] == ' ') return candidate;
  }
  return "";
}

// The local time the client showed: the 24 characters before the local-time
// tail; empty when there is none.
std::string shownLocalTime(const std::string& console) {
  std::size_t tail = console.find(LOCAL_TAIL);
  if (tail == std::string::npos || tail < 24) return "";
  return console.substr(tail - 24, 24);
}

// xinetd's form of the current time, a reply that can be read as a time.
std::string nowInDaytimeForm() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%d %b %Y %H:%M:%S UTC\r\n", &parts);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The shown local time lies within the run (a second of slack either way).
void expectLocalTimeOfRun(const std::string& console, std::time_t before, std::time_t after) {
  std::string shown = shownLocalTime(console);
  bool within = false;
  for (std::time_t t = before - 1; t <= after + 1; t++) within = within || shown == utcCtime(t);
  EXPECT_TRUE(within) << "local time shown: \"" << shown << "\" in " << visible(console);
}

RunResult runTime(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions options;
  options.args = args;
  options.env = std::move(env);
  options.env.push_back({"TZ", "UTC"});
  options.timeLimitSeconds = 40;
  return runCorvane(options);
}

struct ReplyCase {
  const char* name;
  std::vector<std::string> pieces;  // sent in order, a short pause between them
  bool closeAfter;                  // the peer closes (else it waits for the client)
  std::string shown;                // the reply the client takes; empty: refused
  std::string refusal;              // the fatal message when refused
  std::string onConsole;            // the reply as the console shows it; empty: as shown
};

TEST(DaytimeReplies, LengthRulesSecondReadAndCharacterTest) {
  const std::string notEnough = "Not enough data received from server";
  const std::string incorrect = "Incorrect data received - try a different server on port 13";
  const ReplyCase cases[] = {
      {"ten characters pass", {"12345678\r\n"}, false, "12345678\r\n", "", ""},
      {"ten without a line end, then closed", {"0123456789"}, true, "0123456789", "", ""},
      {"nine characters lead to a second read", {"1234567\r\n", "22 DEC 2026 15:20:30 UTC\r\n"}, false,
       "22 DEC 2026 15:20:30 UTC\r\n", "", ""},
      {"an empty first line is replaced", {"\n", "61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *\r\n"}, false,
       "61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *\r\n", "", ""},
      {"two short lines", {"1234567\r\n", "short\r\n"}, false, "", notEnough, ""},
      {"closed without data", {}, true, "", notEnough, ""},
      {"nine characters, then closed", {"123456789"}, true, "", notEnough, ""},
      {"control characters at the end pass", {"22 DEC 2026 15:20:30 UTC\x01\x02"}, true,
       "22 DEC 2026 15:20:30 UTC\x01\x02", "", "22 DEC 2026 15:20:30 UTC^A^B"},
      {"escape before the LF passes", {"22 DEC 2026 15:20:30 UTC\x1b\n"}, false, "22 DEC 2026 15:20:30 UTC\x1b\n", "",
       "22 DEC 2026 15:20:30 UTC^[\n"},
      {"white space and punctuation pass", {"22\tDEC 2026\v15:20:30\fUTC !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\n"},
       false, "22\tDEC 2026\v15:20:30\fUTC !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\n", "",
       "22\tDEC 2026^K15:20:30^LUTC !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\n"},
      {"a control character earlier fails", {"22 DEC 2026\x01 15:20:30 UTC\r\n"}, false, "", incorrect, ""},
      {"control characters third from the end fail", {"22 DEC 2026 15:20:30 UTC\x01\x02\x03"}, true, "", incorrect, ""},
      {"DEL fails", {"22 DEC 2026 15:20:30 UTC\x7f\r\n"}, false, "", incorrect, ""},
      {"a byte above 127 fails", {"22 D\xc9" "C 2026 15:20:30 UTC\r\n"}, false, "", incorrect, ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    for (std::size_t i = 0; i < c.pieces.size(); i++) {
      if (i > 0) peer.pause(200);
      peer.send(c.pieces[i]);
    }
    if (c.closeAfter) {
      peer.close();
    } else {
      peer.waitForClose();
    }
    peer.start();
    std::time_t before = std::time(nullptr);
    RunResult result = runTime({timeUrl(peer), "saved.txt"});
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    // A daytime client sends nothing.
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(result.out, "");
    if (c.shown.empty()) {
      EXPECT_EQ(result.status, 2);
      EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(fatal(c.refusal))))
          << visible(result.console);
      EXPECT_EQ(result.console.find("Time at"), std::string::npos);
      EXPECT_FALSE(fileExists(result.dir + "/saved.txt"));
      continue;
    }
    EXPECT_EQ(result.status, 0) << visible(result.console);
    std::string localTime = shownLocalTime(result.console);
    expectLocalTimeOfRun(result.console, before, after);
    // Control characters reach the terminal only in visible form; the file
    // keeps them.
    std::string shown = shownReply(c.onConsole.empty() ? c.shown : c.onConsole, localTime);
    EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(shown))) << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/saved.txt"), savedReply(c.shown, localTime));
  }
}

TEST(DaytimeReplies, NothingIsSavedWithoutALocalName) {
  ScriptedPeer peer;
  peer.send("22 DEC 2026 15:20:30 UTC\r\n").waitForClose();
  peer.start();
  RunResult result = runTime({timeUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0) << visible(result.console);
  std::string shown = shownReply("22 DEC 2026 15:20:30 UTC\r\n", shownLocalTime(result.console));
  EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(shown))) << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
}

TEST(DaytimeReplies, SavedFileReplacesAnOldOneAndAppendsWithA) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "-a" : "no -a");
    ScriptedPeer peer;
    peer.send("22 DEC 2026 15:20:30 UTC\r\n").waitForClose();
    peer.start();
    RunOptions options;
    options.args = {timeUrl(peer), "saved.txt"};
    if (append) options.args.insert(options.args.begin(), "-a");
    options.env = {{"TZ", "UTC"}};
    options.files = {{"saved.txt", "old\r\n"}};
    RunResult result = runCorvane(options);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 0) << visible(result.console);
    std::string saved = savedReply("22 DEC 2026 15:20:30 UTC\r\n", shownLocalTime(result.console));
    EXPECT_EQ(readFile(result.dir + "/saved.txt"), append ? "old\r\n" + saved : saved);
  }
}

TEST(DaytimeReplies, QuietRunShowsNothingButStillSaves) {
  ScriptedPeer peer;
  peer.send("22 DEC 2026 15:20:30 UTC\r\n").waitForClose();
  peer.start();
  RunResult result = runTime({"-q", timeUrl(peer), "saved.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.console, quietEnding()) << visible(result.console);
  EXPECT_EQ(result.out, "");
  std::string saved = readFile(result.dir + "/saved.txt");
  // The local time is not on the console; take it from the file.
  ASSERT_GT(saved.size(), 70u);
  const std::string timeAt = "Time at 127.0.0.1\r\n\r\n\r";
  ASSERT_NE(saved.find(timeAt), std::string::npos);
  std::string localTime = saved.substr(saved.find(timeAt) + timeAt.size(), 24);
  EXPECT_EQ(saved, savedReply("22 DEC 2026 15:20:30 UTC\r\n", localTime));
}

TEST(DaytimeReplies, FatalMessageReachesTheLog) {
  ScriptedPeer peer;
  peer.close();
  peer.start();
  RunResult result = runCorvaneWith({"-l", timeUrl(peer)});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 2);
  std::string log = readFile(result.dir + "/corvane.log");
  EXPECT_NE(log.find("Not enough data received from server\r\n"), std::string::npos) << visible(log);
}

TEST(DaytimeConnect, ByNameAndTheRefusalOfADigitLedName) {
  ScriptedPeer peer;
  peer.send("22 DEC 2026 15:20:30 UTC\r\n").waitForClose();
  peer.start();
  RunResult byName = runTime({"time://localhost:" + std::to_string(peer.port())});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(byName.status, 0) << visible(byName.console);
  std::string localTime = shownLocalTime(byName.console);
  std::string shown = YELLOW + "22 DEC 2026 15:20:30 UTC\r\n " + WORKING + "\r Time at localhost\n\r\n\r" + YELLOW +
                      localTime + LOCAL_TAIL;
  EXPECT_TRUE(endsWith(withoutCursor(byName.console), afterConnect(shown, "localhost"))) << visible(byName.console);

  RunResult refused = runTime({"time://1example.invalid"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(endsWith(withoutCursor(refused.console),
                       fatal("Error: Could not connect to host 1example.invalid port 13: no such host (not an IPv4 address)\r\n") + consoleTexts::ending()))
      << visible(refused.console);
  EXPECT_EQ(refused.console.find("Connected to"), std::string::npos);
}

// The run of corvane under setpriv with CAP_SYS_TIME dropped from every set,
// so the clock cannot be set; empty when that cannot be had here (the test
// is then skipped: no test may ever change the real clock).
std::string clockLockedRunner() {
  std::string setpriv = findCommand("setpriv");
  std::string grep = findCommand("grep");
  if (setpriv.empty() || grep.empty()) return "";
  RunOptions check;
  check.args = {"--bounding-set=-sys_time", "--inh-caps=-sys_time", "--", grep, "^Cap[PE]", "/proc/self/status"};
  RunResult caps = runProgram(setpriv, check);
  if (caps.status != 0) return "";
  // Lines such as "CapEff:\t0000000000000000": the permitted and the
  // effective set must both lack CAP_SYS_TIME (bit 25).
  int seen = 0;
  std::size_t start = 0;
  while (start < caps.out.size()) {
    std::size_t end = caps.out.find('\n', start);
    if (end == std::string::npos) end = caps.out.size();
    std::string line = caps.out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("CapPrm:", 0) != 0 && line.rfind("CapEff:", 0) != 0) continue;
    char* last = nullptr;
    unsigned long long set = std::strtoull(line.c_str() + 7, &last, 16);
    if (last == line.c_str() + 7) return "";
    if ((set & (1ULL << 25)) != 0) return "";  // CAP_SYS_TIME still held
    seen++;
  }
  return seen == 2 ? setpriv : "";
}

RunResult runClockLocked(const std::string& setpriv, const std::vector<std::string>& corvaneArgs) {
  RunOptions options;
  options.args = {"--bounding-set=-sys_time", "--inh-caps=-sys_time", "--", corvanePath()};
  options.args.insert(options.args.end(), corvaneArgs.begin(), corvaneArgs.end());
  options.env = {{"TZ", "UTC"}};
  return runProgram(setpriv, options);
}

TEST(DaytimeClock, RefusedClockSettingEndsWithTheSystemsCodeAndSavesNothing) {
  std::string setpriv = clockLockedRunner();
  if (setpriv.empty()) GTEST_SKIP() << "no way to run without the right to set the clock (setpriv)";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "not quiet");
    // The current time, so that even a clock set by mistake would not move.
    std::string reply = nowInDaytimeForm();
    ScriptedPeer peer;
    peer.send(reply).waitForClose();
    peer.start();
    std::vector<std::string> args = {"-T", timeUrl(peer), "saved.txt"};
    if (quiet) args.insert(args.begin(), "-q");
    RunResult result = runClockLocked(setpriv, args);
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 2) << visible(result.console) << result.err;
    EXPECT_EQ(result.out, "");  // no "Time adjusted to match"
    std::string refusal = fatal("DosSetDateTime error : return code = 1\n");
    if (quiet) {
      EXPECT_EQ(result.console, quietEnding()) << visible(result.console);
    } else {
      std::string shown = shownReply(reply, shownLocalTime(result.console));
      EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(shown + refusal))) << visible(result.console);
    }
    // The clock step comes before the save, and a fatal end leaves no file.
    EXPECT_FALSE(fileExists(result.dir + "/saved.txt"));
  }
}

TEST(DaytimeClock, ReplyThatIsNoTimeIsRefused) {
  std::string setpriv = clockLockedRunner();
  if (setpriv.empty()) GTEST_SKIP() << "no way to run without the right to set the clock (setpriv)";
  const char* replies[] = {"It is teatime somewhere\r\n", "22 DEC 2026 15:20:30 CET\r\n", "31 FEB 2026 10:00:00 UTC\r\n"};
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    ScriptedPeer peer;
    peer.send(reply).waitForClose();
    peer.start();
    RunResult result = runClockLocked(setpriv, {"-T", timeUrl(peer), "saved.txt"});
    ASSERT_TRUE(peer.finish()) << peer.failure();
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    std::string shown = shownReply(reply, shownLocalTime(result.console));
    EXPECT_TRUE(endsWith(withoutCursor(result.console),
                         afterConnect(shown + fatal("Error: could not read a time from the server's reply"))))
        << visible(result.console);
    EXPECT_FALSE(fileExists(result.dir + "/saved.txt"));
  }
}

// -T never sets the clock from a reply that came more than 5 seconds after
// the connect, nor from a time before the program was built: the refusal
// comes before any attempt to set the clock (run without the right to set
// it, an attempt would show as the DosSetDateTime error instead).
struct ClockRefusal {
  const char* name;
  int delayMs;
  bool early;
  const char* message;
};

class DaytimeClockRefusal : public ::testing::TestWithParam<ClockRefusal> {};

TEST_P(DaytimeClockRefusal, ClockIsNotTouched) {
  const ClockRefusal& c = GetParam();
  std::string setpriv = clockLockedRunner();
  if (setpriv.empty()) GTEST_SKIP() << "no way to run without the right to set the clock (setpriv)";
  std::string reply = c.early ? "01 JAN 2000 00:00:00 UTC\r\n" : nowInDaytimeForm();
  ScriptedPeer peer;
  if (c.delayMs > 0) {
    peer.sendAfter(c.delayMs, reply).waitForClose();
  } else {
    peer.send(reply).waitForClose();
  }
  peer.start();
  RunResult result = runClockLocked(setpriv, {"-T", timeUrl(peer), "saved.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_EQ(result.out, "");
  std::string shown = shownReply(reply, shownLocalTime(result.console));
  EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(shown + fatal(c.message))))
      << visible(result.console);
  EXPECT_FALSE(fileExists(result.dir + "/saved.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DaytimeClockRefusal,
    ::testing::Values(
        ClockRefusal{"RoundTrip_Over5s", 5300, false,
                     "Error: the server's reply took longer than 5 seconds; the clock is left as it is"},
        ClockRefusal{"Time_BeforeBuild", 0, true,
                     "Error: the server's time lies before this program was built; the clock is left as it is"}),
    [](const ::testing::TestParamInfo<ClockRefusal>& param) { return std::string(param.param.name); });

TEST(DaytimeServer, XinetdBuiltInDaytime) {
  REQUIRE_SERVER("xinetd");
  TempDir dir;
  int port = freeLoopbackPort();
  PrivateXinetd xinetd;
  ASSERT_TRUE(xinetd.start(dir.path, port, {.name = "daytime", .user = "root", .builtIn = "daytime-stream"}))
      << xinetd.failure();

  std::time_t before = std::time(nullptr);
  RunResult result = runTime({"time://127.0.0.1:" + std::to_string(port), "saved.txt"});
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(result.status, 0) << visible(result.console);
  std::string reply = shownServiceReply(result.console);
  ASSERT_FALSE(reply.empty()) << visible(result.console);
  // The service's time reads as a time, and it is the time of the run.
  double moment = 0;
  EXPECT_TRUE(readDaytimeText(reply.c_str(), &moment)) << reply;
  EXPECT_GE(moment, static_cast<double>(before - 2));
  EXPECT_LE(moment, static_cast<double>(after + 2));
  std::string localTime = shownLocalTime(result.console);
  expectLocalTimeOfRun(result.console, before, after);
  EXPECT_TRUE(endsWith(withoutCursor(result.console), afterConnect(shownReply(reply, localTime))))
      << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/saved.txt"), savedReply(reply, localTime));
  // The service's CR LF is stored once, never CR CR LF.
  EXPECT_EQ(readFile(result.dir + "/saved.txt").find("\r\r\n"), std::string::npos)
      << visible(readFile(result.dir + "/saved.txt"));
}

}  // namespace
