// The run's services, on which every client stands: the run-wide settings
// and buffers, the console and its progress, the ends of a run, the log, the
// output files, the outcome record, the name list and the control
// connection's opening.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

constexpr std::size_t LINE_BUFFER_SIZE = 8196;
constexpr std::size_t LOCAL_NAME_SIZE = 1024;
constexpr std::size_t LOG_NAME_SIZE = 1024;
constexpr std::size_t USER_AGENT_SIZE = 128;
constexpr std::size_t MESSAGE_BUFFER_SIZE = 4096;
constexpr std::size_t SAVE_BUFFER_SIZE = 1024000;

// The sentinel in localFileName: no local file was named on the command line.
constexpr const char* NO_FILE_NAME = "NoFIleNaME!";

// Exit statuses of corvane.
constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_TIMED_OUT = 1;
constexpr int EXIT_FAILED = 2;
constexpr int EXIT_BREAK_BASE = 128;

// How a run (or one file of a wildcard run) ended, as the outcome record and
// the log's last line name it.
enum class Outcome {
  Ok,
  Url,         // the URL did not parse
  Connect,     // no connection, or the TLS handshake or the certificate failed
  NotFound,    // HTTP 404/410, FTP 550 on a single file
  HttpStatus,  // any other HTTP status but 2xx
  Login,
  Exists,      // -o found the local file
  WriteError,
  Cut,         // the transfer or connection broke off, or a list passed its limit
  Usage,       // the usage text, a bad option or value
  Refused,     // a command the server refused, and every other failure
  Timeout,     // the watchdog
  Break,       // a signal
};

// The outcome's word in the record: "ok", "url", "connect", "not-found",
// "http-status", "login", "exists", "write-error", "cut", "usage",
// "refused", "timeout", "break".
const char* outcomeWord(Outcome outcome);

// A failure to end the run with: its outcome and its message (nullptr when
// nothing failed).
struct Failure {
  Outcome outcome;
  const char* message;
};

// Colour sequences of the console texts.
#define COLOUR_WORKING "\x1b[1;37;40m"
#define COLOUR_PLAIN "\x1b[0;37;40m"
#define COLOUR_YELLOW "\x1b[1;33;40m"
#define COLOUR_RED "\x1b[1;31;40m"
#define COLOUR_GREEN "\x1b[1;32;40m"
// The terminal's own attributes, restored at every end.
#define COLOUR_RESET "\x1b[0m"

#define CORVANE_VERSION "0.98b"

// ---- settings.cpp: run-wide settings and buffers -------------------------

extern int appendMode;
// -c: go on from an existing partial local file.
extern int resumeMode;
extern int ftpImageMode;
extern int beepAtEnd;
extern int deleteMail;
extern int watchMode;
extern int debugMode;
extern int getAllLinks;
extern int subjectsOnly;
extern int logEnabled;
extern int newsHeaders;
extern int overwriteFiles;
extern int optionPFlag;
extern int quietMode;
extern int stripHtml;
extern int adjustClock;
extern char logFileName[LOG_NAME_SIZE];
extern char userAgent[USER_AGENT_SIZE];

// The watchdog's limit in seconds (0: no watchdog), and the monotonic
// millisecond of the last transfer activity. Written by one thread, read by
// another.
extern std::atomic<std::int32_t> timeoutSeconds;
extern std::atomic<std::int64_t> lastActivity;

// Wall-clock start of the run, for the log header.
extern std::time_t runStartTime;

extern char localFileName[LOCAL_NAME_SIZE];
// Names the local file. The thread that ends the run (a break or the
// watchdog as well as the main thread) reads the name for the outcome
// record, so it is changed only through here. False when the name was cut.
bool setLocalFileName(const char* name);
extern std::FILE* outputStream;
extern char saveBuffer[SAVE_BUFFER_SIZE];
extern char writeBuffer[SAVE_BUFFER_SIZE];

// Sets lastActivity to now.
void stampActivity();

// ---- console.cpp ---------------------------------------------------------

// Formats and writes to the console, through its writer (which may hold
// the bytes briefly). Count written, or -1.
int consolePrint(const char* format, ...) PRINTF_LIKE(1, 2);

// Shows (unless quiet) and logs the message, then ends the run with status 2
// and the outcome.
[[noreturn]] void fatalError(Outcome outcome, const char* message);

// fatalError with the status of the caller's choice.
[[noreturn]] void fatalErrorWithStatus(Outcome outcome, const char* message, int status);

// The normal end of a run: beep with -b, cursor back, the final colour
// reset, status 0; a failure held by holdEndFailure ends it as that
// failure instead. No end shuts the control connection down: the process
// end closes it (a shutdown would wake a thread blocked reading it).
[[noreturn]] void finishRun();

// The end of every run: delivers the console and standard streams, shows the
// cursor and ends the process with status. The first caller wins; any later
// caller, on any thread, waits for the process to end.
[[noreturn]] void endProcess(int status);

// The watchdog's end: the time-out message (whatever -q says), cursor back,
// the final colour reset, status 1.
[[noreturn]] void endAfterTimeout();

// ---- progress.cpp --------------------------------------------------------

// The progress line of a transfer, which the transfer only reports to; the
// console's writer decides when it is written. progressFirst starts it (no
// colour is written here; the clock of its rate starts too). Nothing is
// shown under -q.
void progressFirst();

// One step of the marks on a terminal: the mark at the head becomes mark
// *index, then the index advances; past the tenth mark it returns to 0, the
// head moves on one full cell and a blank follows. Where the bar would reach
// the terminal's right edge it goes on from its first cell. Without a
// terminal only the index advances.
void progressStep(int* markIndex);

// The bytes so far and, when the total is known (not PROGRESS_NO_TOTAL), of
// how many: on a terminal the figures beside the marks; without one, a plain
// line at most once a second (the first a second after progressFirst).
constexpr std::uint64_t PROGRESS_NO_TOTAL = UINT64_MAX;
void progressBytes(std::uint64_t soFar, std::uint64_t total);

// ---- log.cpp -------------------------------------------------------------

// Appends text to the log (with -l), on a line of its own when the log
// stands inside a line and text starts none. A log that cannot be written
// (or is a symbolic link) is named once with the reason; the run goes on
// without it.
void writeLog(const char* text);

// The program's own protocol text (commands, its colour codes): shown with -w
// unless quiet, and logged.
void watchText(const char* text);

// A line that came from the peer: shown with -w in the visible form of
// consoleWritePeerText (the log keeps the bytes as received).
void watchPeerText(const char* text, std::size_t length);

// The log's last line of a run: "End of run: status N, outcome WORD, N bytes
// saved, local file NAME" (NAME "-" when none).
void writeLogEnd(int status, const char* outcome, std::int64_t bytesSaved, const char* localFile);

// ---- output.cpp ----------------------------------------------------------

// The local file name as typed on the command line, and 1 when there was
// one (both set by the driver). localFileName counts as typed only while it
// still holds that name: a symbolic link there is written through. A name
// the program chose (a default, a remote name, a name from a listing or the
// URL's path) is never written through a link.
extern char typedLocalName[LOCAL_NAME_SIZE];
extern int localNameFromCommandLine;
// 1 when the local name was "-": localFileName then names a descriptor
// that holds what standard output was, and it is written to as it is.
extern int dataToStandardOutput;
bool outputNameTyped();

// Readies localFileName for the run's output. Only a regular file is ever
// removed or replaced: without -a an old regular file is removed (a typed
// link's target is emptied in place; a link at a chosen name is removed); a
// device, FIFO or socket stays as it is. Result: no message when the output
// may be written; else the failure to end with ("Error: Could not write to
// file" for a directory, a write-error; a refusal for a chosen-name link
// under -a, refused). For callers with a fall-back of their own (FTP's
// temporary name).
Failure readyOutputFile();

// The same for a client whose own options say whether it appends (news and
// FTP listings: -o keeps the old file and appends, as -a does); append
// stands for appendMode.
Failure readyOutputFileFor(bool append);

// readyOutputFileFor for a name the program chose that is not
// localFileName (the files an FTP wildcard run fetches side by side): a
// link there is never followed. The message it returns is the calling
// thread's own, overwritten by its next refusal.
Failure readyChosenFile(const char* name, bool append);
// Opens such a name for appending (created when missing, a link refused);
// the descriptor, or -1.
int openChosenFile(const char* name);

// "Error: Could not write to file NAME: REASON", the name in visible form,
// the reason the system's words for error (none when error is 0). The text
// stays until the next call.
const char* couldNotWriteMessage(int error);

// A failure after which the transfer went on (FTP saving under a temporary
// name): held until the run's end (finishRun), which then ends with it
// (status 2).
// The first one held stays.
void holdEndFailure(Outcome outcome, const char* message);
Failure heldEndFailure();

// readyOutputFile; a failure ends the run (status 2).
void prepareOutputFile();

// -o for a client that saves one reply (finger, file:, HTTP): an existing
// local name (of any kind, a link included) is not replaced, and the run
// ends with "Error: file exists on drive" (status 2).
void refuseExistingOutput();

// Opens localFileName for appending in byte mode under the same rules (a
// link at a chosen name is not followed). The stream, or nullptr with the
// failure in *failure (when not null).
std::FILE* openOutputFile(Failure* failure = nullptr);

// Appends the text to localFileName in text mode; a failure is fatal. A
// device or FIFO stays open for the run after the first text.
void appendToOutputFile(const char* text);

// ---- record.cpp ----------------------------------------------------------

// The outcome record named by CORVANE_RECORD: one TAB-separated line per run
// (and per file of a wildcard run), written in one append at the end.
struct RecordFields {
  std::time_t startTime;
  const char* url;
  const char* scheme;
  const char* outcome;
  std::int64_t bytesSaved;
  std::int64_t bytesAnnounced;  // -1: the server announced no size
  std::int64_t milliseconds;
  int status;
  const char* localFile;
};

// The run's start (wall clock for the line, monotonic for its duration).
void recordStart();
// The URL of the run (its password already masked: the record never holds
// it), and its scheme word.
void recordUrlText(const char* maskedUrl);
void recordScheme(const char* urlText);

// The outcome of the end to come, whatever ends it but a break or the
// watchdog: for the ends that are no fatal error (a skipped existing file
// ends with status 0, a bad option with the usage text).
void noteOutcome(Outcome outcome);
// Bytes written to the local file so far are added; the size the server
// announced replaces the last one.
void noteBytesSaved(std::int64_t count);
void noteBytesAnnounced(std::int64_t count);

// The outcome of an end with this status: a break and the watchdog by their
// status, then a noted outcome, then ok for status 0, else ending (that of
// the fatal error, refused when the end had none).
Outcome outcomeOfEnd(int status, Outcome ending);

// The record line of the fields, ending in LF, with backslash, TAB, CR and
// LF inside a field escaped; the length written.
std::size_t formatRecordLine(char* line, std::size_t size, const RecordFields& fields);

// The URL of a file beside the one url names: url up to its path's last '/'
// (a '/' added when it has no path), then name with the bytes a path cannot
// hold as they are (blanks, controls, non-ASCII, '%', '*', '?', '#', ...)
// written as %XX. Cut where it does not fit.
void siblingUrl(char* out, std::size_t size, const char* url, const char* name);

// A line for one file of a wildcard run (its own outcome and counts, the time
// from startedAt, a monotonicPrecise reading); its URL names the file.
void recordFileOutcome(const char* fileName, Outcome outcome, std::int64_t saved, std::int64_t announced,
                       double startedAt, int status);

// The run's own line; called once, at the end, by every end of the run.
void writeRunRecord(int status, Outcome ending);

// ---- namelist.cpp --------------------------------------------------------

// The most the name list holds, in bytes: each entry counts its text, its
// terminator and NAME_ENTRY_COST for its node and the allocator. Far above
// real use (100,000 names of 40 characters take about 7.5 MB).
constexpr std::size_t NAME_LIST_TEXT_LIMIT = 16 * 1024 * 1024;
constexpr std::size_t NAME_ENTRY_COST = 32;

// The message of a run whose server sent more names than the list holds.
constexpr const char* NAME_LIST_FULL_MESSAGE = "Error: the server sent more names than the list holds (16 MiB)";

// Appends a copy of the text; false when it cannot be allocated, or when
// the list would hold more than NAME_LIST_TEXT_LIMIT (nameListFull then
// tells so). Nothing is linked on failure.
bool nameListAppend(const char* text);

// True once an append was refused for the bound.
bool nameListFull();

// Frees every entry and empties the list (for tests).
void nameListReset();

// Puts the walking position at the head of the list.
void nameListRewind();

// The text at the walking position (then moves on), or nullptr at the end.
const char* nameListNext();

bool nameListEmpty();

// Prints every text in the visible form of consoleWritePeerText, each
// followed by "\r\n", whatever -q says.
void printNameList();

// ---- connection.cpp ------------------------------------------------------

// The watchdog's limits without -t: the connect phase, counted from the
// start of the run, and the run phase, from the last activity.
constexpr std::int32_t CONNECT_PHASE_TIMEOUT = 60;
constexpr std::int32_t RUN_PHASE_TIMEOUT = 120;

// The limit that enterRunPhase gives the watchdog (RUN_PHASE_TIMEOUT until
// set; a -t value holds for both phases).
void setRunPhaseTimeout(std::int32_t seconds);

// Opens controlSocket to host and port with the connect message; a failure
// ends the run ("Error: Could not connect to host HOST").
void connectControl(const char* host, int port);
// Starts TLS on controlSocket, the certificate checked against host; a
// failure ends the run with its reason.
void secureControl(const char* host);
// The connection to host is ready: the "Connected to" message, and the
// watchdog's limit becomes that of the run phase.
void enterRunPhase(const char* host);
