// Console output and the ends of a run. Whichever thread ends the run first
// ends the whole process; a later caller just waits for that.
#include "session/session.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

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

// The outcome of a fatal end, for the outcome record. An end with a failure
// status and no fatal error of its own counts as refused.
static Outcome endOutcome = Outcome::Refused;

// The first caller goes on to end the process; every later one (another
// thread ending at the same moment) waits here until the process is gone.
// From the claim on no other thread writes to the console, the log or the
// output file.
static void claimEnd() {
  if (!claimRunEnd()) {
    for (;;) pause();
  }
}

// The terminal's own attributes and the cursor come back as the very last
// console text of every end.
[[noreturn]] static void exitNow(int status) {
  removeUnfinishedFile();
  writeRunRecord(status, endOutcome);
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
  // A failure held while the transfer went on ends the run as failed.
  Failure held = heldEndFailure();
  if (held.message != nullptr) fatalError(held.outcome, held.message);
  claimEnd();
  finishWithStatus(EXIT_NORMAL);
}

void fatalErrorWithStatus(Outcome outcome, const char* message, int status) {
  claimEnd();
  endOutcome = outcome;
  if (!quietMode) consolePrint("\r\n" COLOUR_WORKING "%s" COLOUR_PLAIN "\r\n", message);
  // The log line is formatted in a buffer of its own: the caller's message
  // may live in a buffer another thread is still using.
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

void fatalError(Outcome outcome, const char* message) { fatalErrorWithStatus(outcome, message, EXIT_FAILED); }
