// Small helpers that many end-to-end tests share: the text-mode form of a
// saved text, the client's part of a run's console, the separators the
// clients save between replies, a run with arguments and files, and raw
// loopback sockets: a listener, and a client for asking a real server for a
// reference reply.
//
// Example:
//   RunResult result = runCorvaneWith({"finger://joe@127.0.0.1:" + port, "joe.txt"});
//   EXPECT_EQ(readFile(result.dir + "/joe.txt"), textMode(heading + reply + FINGER_SEPARATOR));
//   EXPECT_EQ(visible(clientConsole(result)), visible(reply));
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

// The texts the finger, POP3 and news clients save after each reply or
// article.
inline const std::string FINGER_SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";
inline const std::string POP3_SEPARATOR =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";
inline const std::string NEWS_SEPARATOR = "\r\n" + std::string(80, '=') + "\r\n";

// ---- texts ----

// text as the output routines store it in text mode: each line end once (a
// CR LF as it is, a lone LF as CR LF), as lineEndsOnce.
std::string textMode(const std::string& text);
// text as stored with each line end once: a CR LF as it is, a lone LF as
// CR LF.
std::string lineEndsOnce(const std::string& text);
// What the finger client saves for reply to a query for user (empty: none)
// at 127.0.0.1: the heading, the reply and the separator, in text mode.
std::string savedFingerReply(const std::string& user, const std::string& reply);
// The lines one after another.
std::string joined(const std::vector<std::string>& lines);
// A body as its author wrote it (LF line ends), with the lines a transport
// must carry unchanged: lines that begin with "." and "..", a line that is
// a lone dot, an empty line, a line of 20,000 bytes and (withNul) a line
// with NUL bytes, which some servers refuse to store.
std::string authorBody(bool withNul = true);
// The lines of a multi-line reply as a server sent them (CR LF, dot
// stuffed) with the stuffed dots taken off: the text as written.
std::string unstuffed(const std::string& lines);
// text with 'a' to 'z' made capitals; every other byte as it was.
std::string upper(std::string text);
// The 24-character ctime form of t in UTC ("Tue Dec 22 15:04:05 2026"), the
// local time of a run that has TZ=UTC.
std::string utcCtime(std::time_t t);

// The lines of text, each without its LF (a last line without one too).
std::vector<std::string> linesOf(const std::string& text);
// The TAB-separated fields of line, as in an outcome record.
std::vector<std::string> fieldsOf(const std::string& line);
// text without its CRs: a script as the shell of README's recipe reads it.
std::string withoutCarriageReturns(std::string text);

// The directory part of path (before its last '/'); "." when it has none.
std::string directoryOf(const std::string& path);

// ---- consoles ----

// What the client printed: the console bytes without the cursor sequences,
// after the driver's message "Connected to 127.0.0.1", up to the final reset
// of the run. A console without either gives a text that says so (and holds
// the console), which matches no expected text.
std::string clientConsole(const RunResult& result);
// The console bytes from the last "\r\n" and working colour on: where the
// fatal message of a failed run stands; a text that says so when there is
// none.
std::string lastConsoleMessage(const std::string& console);
// The whole console of a run without its cursor sequences, shown readably
// (visible); a console that does not start by hiding the cursor and end by
// showing it again fails the test.
std::string checkedConsole(const RunResult& result);

// ---- runs ----

// The environment entry that makes the watchdog's second milliseconds long
// (CORVANE_WATCHDOG_SECOND_MS): its limits, -tN and the defaults, pass that
// much sooner, for a run that only waits to be ended by them.
inline std::pair<std::string, std::string> watchdogSecond(int milliseconds) {
  return {"CORVANE_WATCHDOG_SECOND_MS", std::to_string(milliseconds)};
}
// The second of a run whose peer stalls once it has played its part: long
// beside the peer's steps (none pauses more than 100 ms), short beside a
// real second.
constexpr int STALL_SECOND_MS = 300;

// runCorvane with these arguments, the files written into its fresh working
// directory first.
RunResult runCorvaneWith(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> files = {});

// The options of README's recipe, run by /bin/sh: corvane fetches pageUrl
// (saved under its own name, pageName), linkshed writes geturls.cmd of it,
// and a POSIX shell runs that script (its md lines as mkdir -p), the built
// programs first on PATH.
RunOptions recipeRun(const std::string& pageUrl, const std::string& pageName);

// runCorvane under a file size limit of blocks * 512 bytes with SIGXFSZ
// ignored (through /bin/sh's ulimit and trap), so that a write past the
// limit fails with EFBIG as on a full disk.
RunResult runCorvaneUnderFileLimit(RunOptions options, int blocks);

// An outcome record of a run's own, outside its working directory: env()
// is the CORVANE_RECORD setting to add to the run's environment, outcome()
// the word (fourth field) of the record's last line ("" when it has none).
struct RecordFile {
  TempDir dir;
  std::pair<std::string, std::string> env() const { return {"CORVANE_RECORD", dir.path + "/record"}; }
  std::string outcome() const;
};

// ---- raw loopback sockets ----

// A socket listening on 127.0.0.1 at a port the system chose, which is
// stored in *port; -1 when it cannot listen.
int listenOnLoopback(int* port);
// A socket connected to 127.0.0.1:port; -1 when it cannot connect.
int connectLoopback(int port);
// Sends every byte of bytes on fd; false when the other side is gone.
bool sendAll(int fd, const std::string& bytes);
// Reads fd until the other side closes, a read fails, 5 seconds pass
// without data, or (when want is not 0) want bytes came; at most 1000 reads.
std::string receiveUntilClosed(int fd, std::size_t want = 0);
// Reads an HTTP request from fd up to its blank line (or until the client
// closes, a read fails or 10 seconds pass without data; at most 100 reads).
std::string receiveHttpRequest(int fd);
// Sends request to 127.0.0.1:port and reads the reply until the server
// closes (as receiveUntilClosed). Empty when it could not connect or send.
// Gives the reference reply of a real server that the client must match.
std::string exchange(int port, const std::string& request);
