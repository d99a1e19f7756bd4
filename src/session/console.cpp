// Console output and the ends of a run. Whichever thread ends the run first
// ends the whole process; a later caller just waits for that.
#include "session/session.h"

#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>


int consolePrint(const char* format, ...) {
  char local[LINE_BUFFER_SIZE + 1024];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(local, sizeof local, format, values);
  va_end(values);
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) < sizeof local) {
    consoleWrite(local, static_cast<std::size_t>(length));
    return length;
  }
  // Rare long texts (a long server line in watch mode) get a buffer of their own.
  char* large = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (large == nullptr) return -1;
  va_start(values, format);
  std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, values);
  va_end(values);
  consoleWrite(large, static_cast<std::size_t>(length));
  std::free(large);
  return length;
}

static std::atomic<int> endingClaimed{0};

// The message of a fatal end, for the outcome record.
static const char* endMessage = nullptr;

// The first caller goes on to end the process; every later one (another
// thread ending at the same moment) waits here until the process is gone.
static void claimEnd() {
  if (endingClaimed.exchange(1) != 0) {
    for (;;) pause();
  }
}

// The terminal's own attributes and the cursor come back as the very last
// console text of every end.
[[noreturn]] static void exitNow(int status) {
  writeRunRecord(status, endMessage);
  consoleFinish();
  std::fflush(nullptr);
  _exit(status);
}

// Every end leaves the control connection for the process end to close.
// Shutting it down first would wake a thread blocked reading it (the main
// thread, when the watchdog or a break ends the run) as if the server had
// closed, and that thread would go on to save a cut reply as a whole one
// before the process is gone.
[[noreturn]] static void finishWithStatus(int status) {
  if (beepAtEnd) consoleBell();
  // Under -q a run that showed nothing leaves the console untouched.
  if (!quietMode || consoleHasWritten()) consolePrint(COLOUR_WORKING "\r\n");
  exitNow(status);
}

void endProcess(int status) {
  claimEnd();
  exitNow(status);
}

void finishRun() {
  claimEnd();
  finishWithStatus(EXIT_NORMAL);
}

void fatalErrorWithStatus(const char* message, int status) {
  claimEnd();
  endMessage = message;
  if (!quietMode) consolePrint("\r\n" COLOUR_WORKING "%s" COLOUR_PLAIN "\r\n", message);
  // The log line is formatted in a buffer of its own: the caller's message
  // often lives in lineBuffer, and another thread may be using it.
  char logLine[LINE_BUFFER_SIZE + 2];
  formatText(logLine, sizeof logLine, "%s\r\n", message);
  writeLog(logLine);
  finishWithStatus(status);
}

void endAfterTimeout() {
  claimEnd();
  consolePrint("\r\nError: Connection timed out\r\n");
  consolePrint(COLOUR_WORKING "\r\n");
  exitNow(EXIT_TIMED_OUT);
}

void fatalError(const char* message) { fatalErrorWithStatus(message, EXIT_FAILED); }

// The progress marks on a terminal never leave their line: a mark is
// written only up to the column before the right edge (a mark in the last
// column would leave the cursor waiting to wrap), and where the next one
// would pass it, the marks go on from the start of the same line.
// markColumn is where the current mark stands.
static int markColumn = 0;

// Plain progress without a terminal: the time of the last line.
static constexpr std::int64_t PLAIN_PROGRESS_MILLISECONDS = 1000;
static std::int64_t plainProgressSince = 0;

static std::int64_t monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes text at *at, led by lead (when not 0); when *at is past the last
// column marks may use, the line's start instead: *at is then 0.
static void writeAtMarkColumn(int* at, char lead, const char* text, std::size_t length) {
  char step[PROGRESS_MARK_MAX + 2];
  std::size_t count = 0;
  if (*at > consoleWidth() - 2) {
    *at = 0;
    step[count++] = '\r';
  } else if (lead != '\0') {
    step[count++] = lead;
  }
  std::memcpy(step + count, text, length);
  consoleWrite(step, count + length);
}

void progressFirst() {
  if (quietMode) return;
  if (!consoleIsTerminal()) {
    plainProgressSince = monotonicMilliseconds();
    return;
  }
  char mark[PROGRESS_MARK_MAX];
  markColumn = consoleColumn();
  writeAtMarkColumn(&markColumn, '\0', mark, progressMarkText(0, mark));
}

void progressStep(int* markIndex) {
  bool shown = !quietMode && consoleIsTerminal();
  if (shown) {
    char mark[PROGRESS_MARK_MAX];
    writeAtMarkColumn(&markColumn, '\b', mark, progressMarkText(*markIndex, mark));
  }
  *markIndex += 1;
  if (*markIndex >= 10) {
    *markIndex = 0;
    if (shown) {
      // The blank moves the bar on by one column; the next mark replaces it.
      markColumn += 1;
      writeAtMarkColumn(&markColumn, '\0', " ", 1);
    }
  }
}

void progressBytes(std::uint64_t soFar, std::uint64_t total) {
  if (quietMode || consoleIsTerminal()) return;
  std::int64_t now = monotonicMilliseconds();
  if (now - plainProgressSince < PLAIN_PROGRESS_MILLISECONDS) return;
  plainProgressSince = now;
  if (total == PROGRESS_NO_TOTAL) {
    consolePrint("%" PRIu64 " bytes received\r\n", soFar);
  } else {
    consolePrint("%" PRIu64 " of %" PRIu64 " bytes received\r\n", soFar, total);
  }
}
