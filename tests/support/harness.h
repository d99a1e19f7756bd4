// The end-to-end runner: starts a program with a pseudo-terminal as its
// standard error (and controlling terminal) in a working directory of its
// own, with a controlled environment and a time limit, and hands back what
// reached the terminal and standard output, with its exit status. Also small
// file helpers for tests.
//
// Example:
//   RunOptions options;
//   options.args = {"-q", "time://127.0.0.1:" + std::to_string(peer.port())};
//   options.files = {{"netrc", "default login anonymous password x\n"}};
//   RunResult result = runCorvane(options);
//   EXPECT_EQ(result.status, 0);
//   EXPECT_EQ(readFile(result.dir + "/corvane.log"), "...");
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
  std::string console;  // the bytes the pseudo-terminal received (standard error, or /dev/tty)
  std::string out;      // standard output
  // With RunOptions::errToPipe: standard error. Otherwise only the runner's
  // own complaint when the program could not be started.
  std::string err;
  int status = -1;      // exit status, or 128+signal when killed by a signal
  bool timedOut = false;  // the time limit passed and the child was killed
  std::string dir;      // the working directory the program ran in
  double seconds = 0;   // wall time from start to end of the child
  // With RunOptions::resizeColumns: how many console bytes had been read
  // when the terminal took its new width; npos when it never did.
  std::size_t resizedAt = std::string::npos;
};

struct RunOptions {
  // argv[1..]; argv[0] is the program path as given to runProgram.
  std::vector<std::string> args;
  // Added to (or replacing entries of) the controlled environment, which is
  // PATH (the test's own), HOME=dir, LANG=C, CORVANE_CONSOLE_LINES=all
  // (every console line kept), and the sanitizer settings
  // (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS, LSAN_OPTIONS) when the test
  // has them. Nothing else is passed on: no ETC or NETRC unless given here.
  // An entry with an empty name is ignored.
  std::vector<std::pair<std::string, std::string>> env;
  // The working directory; empty: a fresh temporary directory is made (and
  // removed when the test program ends, unless CORVANE_KEEP_TEST_DIRS=1).
  std::string dir;
  // Files written into dir before the run: name (relative to dir; parent
  // directories are made), content (bytes as given).
  std::vector<std::pair<std::string, std::string>> files;
  // The child is killed (SIGKILL) when it runs longer; timedOut is then set.
  int timeLimitSeconds = 30;
  // Sends signalNumber to the child signalAfterMs milliseconds after the
  // start (or after the console first contains signalWhenConsole, or
  // signalWhen first returns true, when those are set). Nothing is sent
  // while signalNumber is 0.
  int signalAfterMs = 0;
  int signalNumber = 0;
  // Standard input is a pipe carrying these bytes, then end of file.
  std::string stdinText;
  // See signalAfterMs. Added field: waits (within the time limit) for this
  // text on the console before the delay starts.
  std::string signalWhenConsole;
  // See signalAfterMs: asked every few milliseconds (within the time limit)
  // until it returns true, then the delay starts; for a run whose console
  // shows nothing, e.g. "the peer has accepted the connection".
  std::function<bool()> signalWhen;
  // The terminal's width, and (when resizeColumns is not 0) the width it
  // takes, with a SIGWINCH to the program, once the console holds
  // resizeWhenConsole.
  unsigned short columns = 80;
  unsigned short resizeColumns = 0;
  std::string resizeWhenConsole;
  // Standard error is a pipe (collected in RunResult::err), as with
  // `program 2>log`; the pseudo-terminal stays the controlling terminal, so
  // console holds only what was written to /dev/tty.
  bool errToPipe = false;
};

// Runs program under a pseudo-terminal (openpty, then fork; the child gets a
// session of its own with the pty as controlling terminal and as standard
// error). The terminal is put into raw mode before exec, so bytes reach the
// console unchanged (no LF becomes CR LF). Standard input and standard
// output are pipes; standard error too with errToPipe. The child runs in
// options.dir. Never fails the test by itself: a program that cannot be
// started gives status 127 and a message in err.
RunResult runProgram(const std::string& program, const RunOptions& options);

// runProgram with the built corvane (CORVANE_PATH) and linkshed (LINKSHED_PATH).
RunResult runCorvane(const RunOptions& options);
RunResult runLinkshed(const RunOptions& options);

// The path of the built programs.
std::string corvanePath();
std::string linkshedPath();

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Writes content to path (made or truncated); true on success.
bool writeFile(const std::string& path, const std::string& content);
// Names (not paths) of the entries of dir, sorted, without "." and "..".
std::vector<std::string> listFiles(const std::string& dir);
// A fresh directory under $TMPDIR (or /tmp); the caller removes it.
std::string makeTempDir();
// Removes dir and everything below it (does not follow symbolic links).
void removeTree(const std::string& dir);

// A temporary directory removed when the object goes away.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Makes control bytes readable in assertion messages: "\r\n\x1b" -> "\\r\\n\\x1b".
std::string visible(const std::string& bytes);
