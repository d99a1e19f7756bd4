// End-to-end tests of the console as a terminal, a log file and a pipe sees
// it: the progress bar replayed through a terminal model (it never leaves its
// line, also when the window narrows during the run), the plain console
// without a terminal, the last bytes of every end, and --help / --version of
// both programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "dialogues.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

namespace {

using namespace consoleTexts;

// Serves one HTTP request with a body of size zero bytes, sent in pieces of
// piece bytes with pauseMs between them; stops by itself when the client
// goes away.
class BodyServer {
 public:
  BodyServer(std::uint64_t size, std::size_t piece, int pauseMs) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this, size, piece, pauseMs] { serve(size, piece, pauseMs); });
  }
  ~BodyServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

 private:
  void serve(std::uint64_t size, std::size_t piece, int pauseMs) {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && recv(fd, &c, 1, 0) == 1) {
      request += c;
    }
    std::string header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    send(fd, header.data(), header.size(), MSG_NOSIGNAL);
    std::string block(piece, 'z');
    for (std::uint64_t sent = 0; sent < size && !stop_;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - sent));
      ssize_t wrote = send(fd, block.data(), n, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::uint64_t>(wrote);
      if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The cursor and the screen at one offset of the console bytes.
struct ScreenAt {
  int row = -1;
  int column = -1;
  std::vector<std::string> lines;
};

constexpr const char* MODEL_PYTHON = "/usr/bin/python3";

// Replays console through the terminal model (pyte) of a 25-row terminal of
// columns, narrowed to newColumns at resizeAt; the screens at offsets.
// Empty when the model is not available.
std::vector<ScreenAt> replay(const std::string& dir, const std::string& console, int columns, std::size_t resizeAt,
                             int newColumns, const std::vector<std::size_t>& offsets) {
  writeFile(dir + "/console.bytes", console);
  RunOptions options;
  options.dir = dir;
  options.args = {TEST_SOURCE_DIR "/tests/support/terminal_model.py", dir + "/console.bytes", std::to_string(columns),
                  "25", resizeAt == std::string::npos ? "-1" : std::to_string(resizeAt), std::to_string(newColumns)};
  for (std::size_t offset : offsets) options.args.push_back(std::to_string(offset));
  RunResult model = runProgram(MODEL_PYTHON, options);
  std::vector<ScreenAt> screens;
  if (model.status != 0) return screens;
  std::istringstream lines(model.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind('@', 0) == 0) {
      ScreenAt at;
      std::istringstream fields(line.substr(1));
      std::size_t offset;
      fields >> offset >> at.row >> at.column;
      screens.push_back(at);
    } else if (!screens.empty() && !line.empty()) {
      screens.back().lines.push_back(line.substr(1));
    }
  }
  return screens;
}

bool modelAvailable() {
  if (access(MODEL_PYTHON, X_OK) != 0) return false;
  RunOptions options;
  options.args = {"-c", "import pyte"};
  return runProgram(MODEL_PYTHON, options).status == 0;
}

// Inside a TEST body: skips the test when the terminal model is not there,
// or fails it when CORVANE_REQUIRE_SERVERS=1 (as in CI, which installs it).
#define REQUIRE_MODEL()                                                                                 \
  do {                                                                                                  \
    if (!modelAvailable()) {                                                                            \
      if (serversRequired()) FAIL() << "python3-pyte is not installed, and CORVANE_REQUIRE_SERVERS=1 asks for it"; \
      GTEST_SKIP() << "no terminal model: " << MODEL_PYTHON << " with pyte (python3-pyte) is not installed"; \
    }                                                                                                   \
  } while (0)

struct WidthCase {
  const char* name;
  int newColumns;  // 0: the width stays
};

class ProgressWidth : public ::testing::TestWithParam<WidthCase> {};

// Where each frame of the progress line ends: before the return that starts
// the next one, or before the summary.
std::vector<std::size_t> frameEnds(const std::string& console, std::size_t first, std::size_t summary) {
  std::vector<std::size_t> ends;
  for (std::size_t at = console.find("\r" + GREEN, first); at != std::string::npos && at < summary;
       at = console.find("\r" + GREEN, at + 1)) {
    if (at > first) ends.push_back(at);
  }
  ends.push_back(summary);
  return ends;
}

// A paced 40 MiB transfer: replayed through the model, every frame shows
// the percent, the bytes, the rate and the time left beside the marks,
// inside the width (also after the window narrows during the run); the
// cursor stays on the progress line from the first mark to the summary, and
// the line above keeps the announced size. The last frame says 100%.
TEST_P(ProgressWidth, FieldsInsideTheWidthOnEveryFrame) {
  REQUIRE_MODEL();
  constexpr std::uint64_t SIZE = 40ull << 20;
  BodyServer server(SIZE, 1 << 20, 40);
  RunOptions options;
  options.args = {server.url("big.bin"), "/dev/null"};
  if (GetParam().newColumns != 0) {
    // Narrowed once a frame with every field has been drawn, long before
    // the transfer ends.
    options.resizeColumns = static_cast<unsigned short>(GetParam().newColumns);
    options.resizeWhenConsole = " left";
  }
  RunResult result = runCorvane(options);
  ASSERT_EQ(result.status, 0) << visible(result.console.substr(0, 2000));
  std::size_t first = result.console.find(GREEN);
  std::size_t summary = result.console.find(WORKING + "\r\n\r\nFinished receiving");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  first += GREEN.size();
  if (GetParam().newColumns != 0) {
    ASSERT_NE(result.resizedAt, std::string::npos);
    ASSERT_LT(result.resizedAt, summary);
  }
  std::vector<std::size_t> ends = frameEnds(result.console, first, summary);
  // Frames come at most 25 a second, and a run of 1.6 s or more has several.
  EXPECT_GE(ends.size(), 5u);
  EXPECT_LE(static_cast<double>(ends.size()), result.seconds * 25 + 2) << "more frames than the frame rate allows";
  std::vector<std::size_t> offsets = {first};
  offsets.insert(offsets.end(), ends.begin(), ends.end());
  int width = GetParam().newColumns != 0 ? GetParam().newColumns : 80;
  std::vector<ScreenAt> screens = replay(result.dir, result.console, 80, result.resizedAt, width, offsets);
  ASSERT_EQ(screens.size(), offsets.size());
  int row = screens[0].row;
  ASSERT_GE(row, 2);
  // Until the first bytes have taken a measurable time the rate and the
  // time left are "--"; every later frame has figures.
  const std::regex fields(".* +[0-9]+% +[0-9.]+[BKMG] +[0-9.]+[BKMG]/s +[0-9]+:[0-9][0-9] left");
  const std::regex early(".* +([0-9]+% +)?[0-9.]+[BKMG] +--/s( +--:-- left)?");
  bool measured = false;
  bool fittedAfterResize = false;
  for (std::size_t k = 1; k < screens.size(); ++k) {
    SCOPED_TRACE("frame ending at " + std::to_string(offsets[k]));
    const ScreenAt& screen = screens[k];
    bool narrowed = offsets[k] >= result.resizedAt;
    int shownWidth = narrowed ? width : 80;
    const std::string& line = screen.lines[static_cast<std::size_t>(row)];
    // The frames already on their way when the window narrowed (written
    // before the program saw its SIGWINCH, while the runner had not yet
    // read them) were made for the old width, and the terminal cuts them
    // (their figures lost); from the first frame made for the new width
    // on, every frame fits with its figures.
    if (narrowed && !fittedAfterResize) {
      bool whole = std::regex_match(line, fields) || std::regex_match(line, early);
      if (line.size() >= static_cast<std::size_t>(width) || !whole) continue;
      fittedAfterResize = true;
    }
    EXPECT_EQ(screen.row, row) << "the progress line moved";
    EXPECT_LT(screen.column, shownWidth);
    EXPECT_LT(line.size(), static_cast<std::size_t>(shownWidth)) << line;
    if (std::regex_match(line, fields)) {
      measured = true;
    } else {
      EXPECT_FALSE(measured) << "a frame without its figures: " << line;
      EXPECT_TRUE(std::regex_match(line, early)) << line;
    }
  }
  EXPECT_TRUE(measured);
  if (GetParam().newColumns != 0) {
    EXPECT_TRUE(fittedAfterResize) << "no frame for the new width";
  }
  const ScreenAt& last = screens.back();
  EXPECT_EQ(last.lines[static_cast<std::size_t>(row - 2)], "big.bin is 41943040 bytes long");
  const std::string& bar = last.lines[static_cast<std::size_t>(row)];
  EXPECT_NE(bar.find(" 100%  40.0M "), std::string::npos) << bar;
  EXPECT_NE(bar.find(" 0:00 left"), std::string::npos) << bar;
  EXPECT_GE(bar.size(), static_cast<std::size_t>(width - 2)) << bar;
}

INSTANTIATE_TEST_SUITE_P(Terminal, ProgressWidth,
                         ::testing::Values(WidthCase{"Columns80", 0}, WidthCase{"NarrowedTo40", 40}),
                         [](const ::testing::TestParamInfo<WidthCase>& param) { return std::string(param.param.name); });

// Runs program with standard error redirected to a pipe (as `2>log` would)
// while a terminal is its controlling terminal: the console is the pipe, and
// the terminal must receive nothing.
RunResult runWithoutTerminal(const std::string& program, std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> files = {}) {
  RunOptions options;
  options.args = std::move(args);
  options.files = std::move(files);
  options.env = {{"CORVANE_CONSOLE_LINES", ""}};
  options.timeLimitSeconds = 120;
  options.errToPipe = true;
  RunResult result = runProgram(program, options);
  EXPECT_EQ(visible(result.console), "") << "the controlling terminal was written";
  return result;
}

// The plain console: no control byte but LF, no line ends in trailing blanks.
void expectPlainLines(const std::string& log) {
  auto control = std::find_if(log.begin(), log.end(),
                              [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
  EXPECT_TRUE(control == log.end()) << "a control byte in: " << visible(log);
  EXPECT_EQ(log.find(" \n"), std::string::npos) << log;
}

// A 1 GiB transfer leaves plain lines, well under 10 KB in all.
TEST(PlainConsole, GibibyteRunLeavesAFewPlainLines) {
  BodyServer server(1ull << 30, 1 << 20, 0);
  RunResult result = runWithoutTerminal(corvanePath(), {server.url("big.bin"), "/dev/null"});
  ASSERT_EQ(result.status, 0) << result.err;
  expectPlainLines(result.err);
  EXPECT_LT(result.err.size(), 10000u);
  EXPECT_NE(result.err.find("\nConnected to 127.0.0.1\n\nbig.bin is 1073741824 bytes long\n\n"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("Finished receiving big.bin"), std::string::npos) << result.err;
}

// On a terminal the progress line is drawn at most once a frame (25 a
// second), so a 1 GiB transfer writes about as many console bytes as its
// run time allows, not one step per block; the last frame counts every byte.
TEST(ConsoleFrames, BytesFollowTheRunTimeNotTheSize) {
  BodyServer server(1ull << 30, 1 << 20, 0);
  RunOptions options;
  options.args = {server.url("big.bin"), "/dev/null"};
  options.env = {{"CORVANE_CONSOLE_LINES", ""}};
  RunResult result = runCorvane(options);
  ASSERT_EQ(result.status, 0) << visible(result.console.substr(0, 2000));
  std::vector<ProgressFrame> frames = progressFrames(result.console);
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(static_cast<double>(frames.size()), result.seconds * 25 + 3);
  // A frame of an 80-column line is under 200 bytes; the rest of the run's
  // texts under 1000.
  EXPECT_LT(static_cast<double>(result.console.size()), (result.seconds * 25 + 3) * 200 + 1000);
  EXPECT_EQ(frames.back().fields.substr(0, 12), "100%   1.0G ") << frames.back().fields;
}

struct ColourCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  bool colours;    // the colour sequences are written
  bool sequences;  // the cursor sequences are written
};

// NO_COLOR (set and not empty) drops the colours, TERM=dumb every escape
// sequence; the texts, the CR lines and the progress figures stay.
TEST(ConsoleColour, NoColorAndDumbTerminal) {
  const std::vector<ColourCase> cases = {
      {"plain terminal", {}, true, true},
      {"NO_COLOR=1", {{"NO_COLOR", "1"}}, false, true},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, true, true},
      {"TERM=dumb", {{"TERM", "dumb"}}, false, false},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodyServer server(300000, 300000, 0);
    RunOptions options;
    options.args = {server.url("c.bin"), "/dev/null"};
    options.env = c.env;
    RunResult result = runCorvane(options);
    ASSERT_EQ(result.status, 0) << visible(result.console);
    const std::string& console = result.console;
    EXPECT_EQ(console.find(GREEN) != std::string::npos, c.colours) << visible(console);
    EXPECT_EQ(console.find(RESET) != std::string::npos, c.colours) << visible(console);
    EXPECT_EQ(console.find(HIDE_CURSOR) != std::string::npos, c.sequences) << visible(console);
    EXPECT_EQ(console.find(SHOW_CURSOR) != std::string::npos, c.sequences) << visible(console);
    if (!c.colours) {
      std::string rest = console;
      for (const std::string& cursor : {HIDE_CURSOR, SHOW_CURSOR}) {
        for (std::size_t at = rest.find(cursor); at != std::string::npos; at = rest.find(cursor)) rest.erase(at, cursor.size());
      }
      EXPECT_EQ(rest.find('\x1b'), std::string::npos) << visible(console);
    }
    // The same texts and line ends, colours or not.
    const std::string texts = std::regex_replace(console, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_NE(texts.find("\rAttempting to connect to 127.0.0.1\rConnected to 127.0.0.1"), std::string::npos)
        << visible(console);
    EXPECT_NE(texts.find("c.bin is 300000 bytes long\r\n\r\n"), std::string::npos) << visible(console);
    EXPECT_NE(texts.find(" 100% 293.0K "), std::string::npos) << visible(console);
    EXPECT_NE(texts.find("\r\n\r\nFinished receiving c.bin\r\n300000 bytes received in "), std::string::npos)
        << visible(console);
  }
}

// Progress lines that a terminal would overwrite (linkshed's count of 3000
// links, a paced transfer's bytes) come at most once a second.
TEST(PlainConsole, ProgressAtMostOneLineASecond) {
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "<a href=\"f" + std::to_string(i) + ".zip\">f</a>\n";
  RunResult links = runWithoutTerminal(linkshedPath(), {"page.htm", "http://h/", "get.cmd"}, {{"page.htm", page}});
  ASSERT_EQ(links.status, 1) << links.err.substr(0, 500);
  expectPlainLines(links.err);
  EXPECT_NE(links.err.find("\nProcessing URL # 0\n"), std::string::npos) << links.err;
  EXPECT_NE(links.err.find("Success - Found 3000 URLs\n"), std::string::npos) << links.err;

  BodyServer server(8 << 20, 256 << 10, 90);
  RunResult paced = runWithoutTerminal(corvanePath(), {server.url("paced.bin"), "/dev/null"});
  ASSERT_EQ(paced.status, 0) << paced.err;
  expectPlainLines(paced.err);
  std::size_t lines = 0;
  // Each with the percent, the rate and the time left.
  const std::regex line("[0-9]+ of 8388608 bytes received \\([0-9]+%, [0-9.]+[BKMG]/s, [0-9]+:[0-9][0-9] left\\)\n");
  for (std::size_t at = paced.err.find(" of 8388608 bytes received ("); at != std::string::npos;
       at = paced.err.find(" of 8388608 bytes received (", at + 1)) {
    std::size_t start = paced.err.rfind('\n', at) + 1;
    std::size_t end = paced.err.find('\n', at) + 1;
    EXPECT_TRUE(std::regex_match(paced.err.substr(start, end - start), line)) << paced.err.substr(start, end - start);
    ++lines;
  }
  EXPECT_GE(lines, 1u) << paced.err;
  EXPECT_LE(static_cast<double>(lines), paced.seconds + 1) << paced.err;
  for (const RunResult* run : {&links, &paced}) {
    std::size_t counted = 0;
    for (std::size_t at = run->err.find("Processing URL # "); at != std::string::npos;
         at = run->err.find("Processing URL # ", at + 1)) {
      ++counted;
    }
    EXPECT_LE(static_cast<double>(counted), run->seconds + 1);
  }
}

// A run of CR lines (linkshed's count of 3000 links) reaches the terminal
// as far fewer bytes than with every line kept, and leaves the same screen.
TEST(ConsoleLines, OverwrittenLinesAreNotSent) {
  REQUIRE_MODEL();
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "<a href=\"f" + std::to_string(i) + ".zip\">f</a>\n";
  RunResult every;
  RunResult dropped;
  for (RunResult* run : {&every, &dropped}) {
    RunOptions options;
    options.args = {"page.htm", "http://h/", "get.cmd"};
    options.files = {{"page.htm", page}};
    if (run == &dropped) options.env = {{"CORVANE_CONSOLE_LINES", ""}};
    *run = runLinkshed(options);
    ASSERT_EQ(run->status, 1) << visible(run->console.substr(0, 500));
  }
  EXPECT_NE(every.console.find("Processing URL # 1500\r"), std::string::npos);
  EXPECT_LT(dropped.console.size() * 4, every.console.size());
  std::vector<ScreenAt> whole = replay(every.dir, every.console, 80, std::string::npos, 80, {every.console.size()});
  std::vector<ScreenAt> sent = replay(dropped.dir, dropped.console, 80, std::string::npos, 80, {dropped.console.size()});
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].lines, whole[0].lines);
  EXPECT_EQ(sent[0].row, whole[0].row);
  EXPECT_EQ(sent[0].column, whole[0].column);
}

struct EndCase {
  const char* name;
  std::vector<std::string> args;  // "{URL}" is a silent peer's time URL
  int signalNumber;
  int status;
};

// The last bytes of every kind of end put back the terminal's own
// attributes and show the cursor; a quiet run that showed nothing wrote
// nothing at all.
TEST(ConsoleEnds, EveryEndRestoresTheTerminal) {
  const std::vector<EndCase> cases = {
      {"usage", {}, 0, 0},
      {"illegal option", {"-y", "{URL}"}, 0, 2},
      {"fatal", {"nothing://here"}, 0, 2},
      {"time-out", {"-t1", "{URL}"}, 0, 1},
      {"break", {"{URL}"}, SIGINT, 128 + SIGINT},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.stall(30000);
    peer.start();
    RunOptions options;
    for (const std::string& arg : c.args) {
      options.args.push_back(arg == "{URL}" ? "time://127.0.0.1:" + std::to_string(peer.port()) : arg);
    }
    // The time-out's -t1 passes after a short watchdog second.
    options.env = {watchdogSecond(STALL_SECOND_MS)};
    options.signalNumber = c.signalNumber;
    options.signalWhenConsole = "Connected to";
    options.signalAfterMs = 100;
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, c.status);
    const std::string end = RESET + SHOW_CURSOR;
    ASSERT_GE(result.console.size(), end.size()) << visible(result.console);
    EXPECT_EQ(visible(result.console.substr(result.console.size() - end.size())), visible(end));
  }
}

// Once one thread has claimed the run's end no other thread writes. The
// FTP data thread finds the passive port refused and ends the run; its end
// then waits on the outcome record (a FIFO that the test opens only later),
// while the main thread gets the 150 to its RETR and would show "Saving
// x.bin to x.bin". The failure's message stays the last text.
TEST(ConsoleEnds, ClaimedEndIsTheLastText) {
  int closedPort = 0;
  close(listenOnLoopback(&closedPort));
  ScriptedPeer peer;
  scriptFtpAnonymousLogin(peer)
      .expectLine("pasv\r\n")
      .send("227 Entering Passive Mode (127,0,0,1," + std::to_string(closedPort / 256) + "," +
            std::to_string(closedPort % 256) + ")\r\n");
  scriptFtpPubFileUpToData(peer).waitForClose();
  peer.start();
  TempDir dir;
  const std::string record = dir.path + "/record.fifo";
  ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
  // The record is read once the RETR has had its answer for a while.
  std::string recordLine;
  std::thread reader([&] {
    for (int rounds = 0; rounds < 500; ++rounds) {
      std::vector<std::string> lines = peer.received();
      if (std::find(lines.begin(), lines.end(), "RETR x.bin\r\n") != lines.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recordLine = readFile(record);
  });
  RunOptions options;
  options.dir = dir.path;
  options.args = {"ftp://127.0.0.1:" + std::to_string(peer.port()) + "/pub/x.bin"};
  options.env = {{"CORVANE_RECORD", record}};
  RunResult result = runCorvane(options);
  reader.join();
  peer.stop();
  EXPECT_EQ(result.status, 2) << visible(result.console) << peer.failure();
  EXPECT_NE(recordLine.find("\tconnect\t"), std::string::npos) << recordLine;
  const std::string end = fatal("Could not connect to remote socket 127.0.0.1") + ending();
  std::string console = withoutCursor(result.console);
  ASSERT_GE(console.size(), end.size()) << visible(console);
  EXPECT_EQ(visible(console.substr(console.size() - end.size())), visible(end)) << visible(console) << " peer: " << peer.failure();
}

struct LongOptionCase {
  const char* name;
  bool linkshed;
  std::string word;
  std::string firstLine;
};

class LongOptions : public ::testing::TestWithParam<LongOptionCase> {};

// --help and --version answer on standard output with status 0, in plain
// text when standard output is no terminal, and leave the console alone.
TEST_P(LongOptions, AnswerOnStandardOutput) {
  RunOptions options;
  options.args = {GetParam().word};
  RunResult result = GetParam().linkshed ? runLinkshed(options) : runCorvane(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().firstLine);
  EXPECT_EQ(result.out.find_first_of("\x1b\r"), std::string::npos) << visible(result.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.console, "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LongOptions,
    ::testing::Values(LongOptionCase{"CorvaneHelp", false, "--help", "Usage: corvane [options] URL [localfile]"},
                      LongOptionCase{"CorvaneVersion", false, "--version", "corvane 0.98b"},
                      LongOptionCase{"LinkshedHelp", true, "--help",
                                     "Usage: linkshed [input filename] (reference_url) (output filename)"},
                      LongOptionCase{"LinkshedVersion", true, "--version", "linkshed 1.0"}),
    [](const ::testing::TestParamInfo<LongOptionCase>& param) { return std::string(param.param.name); });

}  // namespace
