// What the console's own files share of its writer: the lock every console
// write is made under, the hold the bytes go into, the locale's character
// set, the escape-sequence follower, the end claim's check, and the plain
// console's side of a write.
// Only the console's files (console.cpp, plainconsole.cpp, runend.cpp,
// progressmarks.cpp) include it; platform.h is the console's interface.
#pragma once

#include "platform/platform.h"

// ---- console.cpp ---------------------------------------------------------

// Guards the hold, the progress line, the cursor's column and the plain
// console's pending line. The routines below that say so expect it held.
extern pthread_mutex_t consoleLock;

// Holds (or writes) bytes for the console. The caller holds consoleLock.
void holdBytes(const char* bytes, std::size_t count);

// Notes that bytes were written to the console (consoleHasWritten), also
// while they still wait on their way. The caller holds consoleLock.
void noteConsoleWritten();

// The character set of the user's locale, read once when the console opens.
enum ConsoleCharset : int {
  CHARSET_ASCII = 0,  // any set but the two below
  CHARSET_UTF8 = 1,
  CHARSET_CP437 = 2,
};
ConsoleCharset consoleCharset();

// Ends the progress line: its last state shown, drawn no more, on a
// terminal or a plain console. The caller holds consoleLock.
void endProgressLine();

// Follows the escape sequences of the program's own colour and cursor
// texts (ESC, '[', parameters, a final byte) through *state (0 outside one,
// 1 after ESC, 2 inside), so that a sequence split over two writes is still
// seen whole. True when c belongs to a sequence.
bool insideEscape(int* state, unsigned char c);

// ---- runend.cpp ----------------------------------------------------------

// True when a thread other than the caller has claimed the end of the run.
bool endClaimedByOther();

// A thread that would write after another thread claimed the end sleeps
// here until that thread ends the process.
[[noreturn]] void sleepUntilTheEnd();

// ---- plainconsole.cpp ----------------------------------------------------

// A write to a console that is no terminal: the bytes as plain text, in
// lines. The caller holds consoleLock.
void writePlainBytes(const char* bytes, std::size_t count);

// What waits of a plain line goes out as it stands (a line that ended in a
// CR stays pending). The caller holds consoleLock.
void releasePlainLine();

// The last plain line goes out whole, also one that ended in a CR. The
// caller holds consoleLock.
void finishPlainLines();

// The transfer's progress line on a plain console (consoleFrameStart's
// plain source): started, changed, and given up. The caller holds
// consoleLock.
void startPlainProgress(ConsolePlainSource source);
void plainProgressChanged();
void stopPlainProgress();
