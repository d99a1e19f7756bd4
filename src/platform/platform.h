// Stand-ins for the operating-system services the programs rely on: bounded
// text copies, the console, threads, break signals, clocks, text-mode files,
// paths and temporary names. The console, thread starts, break signals and
// clock readings go through here only; files are opened, looked at and
// removed by the session and the clients too (the output file, the log, the
// outcome record), and sockets are net/'s.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#define PRINTF_LIKE(formatIndex, firstValue) __attribute__((format(printf, formatIndex, firstValue)))

// ---- text.cpp ------------------------------------------------------------

// Copies src into dest (destSize bytes, always terminated). Returns false when
// src did not fit and was cut.
bool copyText(char* dest, std::size_t destSize, const char* src);

// Copies at most count bytes of src (stopping at a NUL) into dest; same result.
bool copyTextPart(char* dest, std::size_t destSize, const char* src, std::size_t count);

// Appends src to the text already in dest; same result as copyText.
bool appendText(char* dest, std::size_t destSize, const char* src);

// snprintf into dest; returns false when the result was cut (or on a format
// error, which leaves dest empty).
bool formatText(char* dest, std::size_t destSize, const char* format, ...) PRINTF_LIKE(3, 4);

// Compares the first count bytes without regard to ASCII case; true when equal.
bool equalsIgnoringCase(const char* a, const char* b, std::size_t count);

// ASCII a-z made A-Z in place, every other byte kept: the first length
// bytes (NULs included), or the whole text, which is returned. A null text
// gives an empty text that callers may read but never grow.
void upperCaseBytes(char* bytes, std::size_t length);
char* upperCase(char* text);

// True when text holds a CR or LF: a text that goes into a command line
// with one would end that line early and start another of its own.
bool holdsLineBreak(const char* text);

// ---- console.cpp ---------------------------------------------------------

// Takes standard error as the console (a terminal or not, as it is). Called
// once at the start of a run; every console routine does it on first use anyway.
void consoleOpen();

// True when the console is a terminal.
bool consoleIsTerminal();

// Writes bytes to the console in order. On a terminal they go unchanged (no
// translation), but for the colour sequences when NO_COLOR is set (and not
// empty) and every escape sequence when TERM is dumb; without a terminal
// they go out as plain text in lines (see plainconsole.cpp below).
void consoleWrite(const char* bytes, std::size_t count);

// The terminal's width in columns (80 when it does not say), read at the
// start and again after each SIGWINCH.
int consoleWidth();

// The column (from 0) the terminal's cursor stands in after what was written.
int consoleColumn();

// True when the locale's character set is UTF-8.
bool consoleIsUtf8();

// True once any byte has gone to the console.
bool consoleHasWritten();

// Delivers everything the console writer holds (the progress line's last
// state included).
void consoleFlush();

// The progress line of a transfer; the writer alone decides when it is
// written, its caller only tells it that the state changed. Each source
// writes the line anew into out (at most size bytes) and gives the count;
// it is called under the writer's lock and must not call console routines.
//
// On a terminal the frame source writes the whole line for a terminal of
// width columns, from the return to its start on. consoleFrameStart draws
// the first frame; after consoleFrameChanged the line is drawn again at most
// once per frame period (40 ms) however often it changes, and its last state
// is always drawn: by the writer's own thread once the period has passed,
// before any other console text (which ends the line), and at every flush.
//
// On a plain console the plain source writes the line's text (no line end,
// at most CONSOLE_PLAIN_LINE_SIZE - 1 bytes); after consoleFrameChanged it
// goes out as a line when the last one went out a second ago or more, the
// first a second after consoleFrameStart; the changes in between show no
// line at all.
constexpr std::size_t CONSOLE_FRAME_SIZE = 2048;
constexpr std::size_t CONSOLE_PLAIN_LINE_SIZE = 256;
using ConsoleFrameSource = std::size_t (*)(char* out, std::size_t size, int width);
using ConsolePlainSource = std::size_t (*)(char* out, std::size_t size);
void consoleFrameStart(ConsoleFrameSource frame, ConsolePlainSource plainLine);
void consoleFrameChanged();

// Cursor hide/show and the bell; each does nothing when the console is no
// terminal. The hide is written with the first console text (nothing, when
// nothing is shown); the show only when the hide was written.
void cursorHide();
void cursorShow();
void consoleBell();

// The last console bytes of every end: on a terminal that was written to,
// the terminal's own attributes (ESC [0m); the cursor shown; all delivered.
void consoleFinish();

// ---- runend.cpp ----------------------------------------------------------

// The end of a run, claimed by the first thread that ends it (fatal error,
// watchdog, break, normal end): true for that thread, false for every later
// caller. From the claim on, a console write (text or progress line) or a
// log or output-file write (one bracketed by OutputWrite) from any other
// thread does not happen: that thread sleeps until the process ends, so the
// end's texts are the last ones. The claim waits up to a second for such
// writes already under way.
bool claimRunEnd();

// Brackets one write to the log or an output file (including a flush of a
// stream holding its bytes): when another thread has claimed the end, the
// constructor never returns.
struct OutputWrite {
  OutputWrite();
  ~OutputWrite();
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;
};

// ---- plainconsole.cpp ----------------------------------------------------

// A console that is no terminal gets plain text in lines: escape sequences,
// BEL, BS and the shift bytes are dropped; each line ends in a lone LF, its
// trailing blanks left off; a line that ends in a lone CR (one a terminal
// would overwrite) goes out only when the last such line went out a second
// ago or more; the last line goes out whole at the end. Its routines are
// the writer's own (consoleWrite, consoleFrameStart, consoleFrameChanged).

// ---- coveredlines.cpp ----------------------------------------------------

// Drops, from bytes about to be shown, each line that a later CR line
// overwrites before anything else is shown: a line that follows a CR line
// (the first of a run always stays), holds only printable ASCII and colour
// sequences, is shorter than width and ends in a CR followed by a line of at
// least as many such characters. Its colour sequences stay. The screen after
// the bytes is the same; the new count is returned. (The writer applies it
// to all it delivers, unless CORVANE_CONSOLE_LINES=all; a plain console's
// lines hold no CR.)
std::size_t dropOverwrittenLines(char* bytes, std::size_t count, int width);

// ---- progressmarks.cpp ---------------------------------------------------

// The bytes of progress mark number index (0..9) of the code-page-437 marks,
// at most PROGRESS_MARK_MAX, put into text; the count. The mark is its UTF-8
// character when the locale's character set is UTF-8, the raw byte under
// code page 437, and a plain ASCII character (".:=+*oO%@#") under any other
// character set.
constexpr std::size_t PROGRESS_MARK_MAX = 4;
std::size_t progressMarkText(int index, char* text);

// The raw code-page-437 byte of progress mark index (0..9).
unsigned char progressMarkByte(int index);

// ---- peertext.cpp --------------------------------------------------------

// Text that came from a peer, in a form that is only text: C0 controls and
// DEL in caret form ("^[", "^?"), C1 controls (U+0080..U+009F in UTF-8, raw
// bytes 0x80..0x9F otherwise) and, in UTF-8, bytes that are no valid
// character as "\x9b". TAB and LF stay; a CR stays only before a LF or at
// the end of the text. Writes into dest (always terminated) as much of src as
// fits, puts the count of source bytes used into *consumed (when not null)
// and returns the length written.
std::size_t visiblePeerText(char* dest, std::size_t destSize, const char* src, std::size_t count, bool utf8,
                            std::size_t* consumed);

// The one rule for what the terminal would act on: true when text holds a C0
// control (TAB, CR and LF included), DEL, a C1 control (U+0080..U+009F in
// UTF-8, raw bytes 0x80..0x9F otherwise) or, in UTF-8, bytes that are no
// valid character. Names holding one are not taken as local names, and
// every message shows them in visible form.
bool holdsTerminalControls(const char* text, std::size_t count, bool utf8);

// A name (from a server, a page or a URL) in the visible form of
// visiblePeerText for the console's character set, with TAB, CR and LF
// shown too ("^I", "^M", "^J"); as much as fits into shown (4 bytes per
// byte of name and one for the terminator hold any name). Returns shown.
const char* visibleName(const char* name, char* shown, std::size_t size);

// Writes peer text to the console in that visible form.
void consoleWritePeerText(const char* bytes, std::size_t count);

// ---- threads.cpp ---------------------------------------------------------

// Starts routine(argument) on a new thread with at least stackSize bytes of
// stack (raised to what the platform and sanitizer builds need). True on success.
bool startThread(pthread_t* thread, void* (*routine)(void*), void* argument, std::size_t stackSize);

// Waits for the thread to end.
void joinThread(pthread_t thread);

void sleepMilliseconds(int milliseconds);

// ---- signals.cpp ---------------------------------------------------------

// Blocks the break signals (SIGINT, SIGQUIT, SIGTERM, SIGHUP) in the calling
// thread; threads started afterwards inherit the mask. Call before any thread.
void blockBreakSignals();

// Starts a thread that waits for a break signal with sigwait and then calls
// onBreak(signalNumber) on that thread. True on success.
bool startBreakWatcher(void (*onBreak)(int signalNumber));

// ---- clock.cpp -----------------------------------------------------------

// Whole seconds on a monotonic clock: unaffected by setting the wall clock.
std::int32_t monotonicSeconds();

// Milliseconds on the same monotonic clock.
std::int64_t monotonicMillisecondsNow();

// Seconds with fractions on the same monotonic clock, for elapsed times.
double monotonicPrecise();

// Wall-clock time, whole seconds and with fractions.
std::time_t wallClockSeconds();
double wallClockPrecise();

// Sets up condition so that its timed waits run on the monotonic clock:
// setting the wall clock (the time client's -T) stretches none of them.
void initialiseMonotonicCondition(pthread_cond_t* condition);

// A millisecond of the monotonic clock (a monotonicMillisecondsNow reading,
// or one reckoned from it) as the deadline of a timed wait on such a
// condition.
timespec monotonicDeadline(std::int64_t millisecond);

// The wall-clock moment milliseconds from now, for the timed waits that
// take only the wall clock (a read-write lock's).
timespec wallClockDeadlineAfter(std::int64_t milliseconds);

// The 24-character ctime form "Tue Dec 22 15:04:05 2026" of t as local time,
// C locale, without a line end. out must hold 25 bytes.
constexpr std::size_t CTIME_TEXT_SIZE = 25;
void ctimeText(std::time_t t, char out[CTIME_TEXT_SIZE]);

// Sets the wall clock to the given time (seconds since the epoch, with
// fractions). Returns 0 on success, else errno.
int setWallClock(double seconds);

// ---- textfile.cpp --------------------------------------------------------

// Writes text to f in text mode: each line end is stored once as CR LF (a
// lone LF becomes CR LF; a CR LF stays as it is, never CR CR LF). The text
// is judged alone: a LF at its start is a lone one. True when every byte was
// written (and delivered: the stream is flushed).
bool writeTextMode(std::FILE* f, const char* text, std::size_t length);

// The same for a text written in pieces: the state carries whether the last
// piece ended in CR, so a CR LF split between two pieces is still stored once.
struct TextModeState {
  bool afterCr = false;
};
bool writeTextModeAfter(std::FILE* f, const char* text, std::size_t length, TextModeState* state);

// The bytes text takes in the file in text mode (afterCr: the byte before it
// was a CR).
std::size_t textModeSize(const char* text, std::size_t length, bool afterCr = false);

// ---- environment.cpp -----------------------------------------------------

// A whole number from the environment variable name, brought within
// least..most; fallback when the variable is unset, empty, not a whole
// number above 0, or too large to read.
int environmentNumber(const char* name, int fallback, int least, int most);

// ---- paths.cpp -----------------------------------------------------------

constexpr std::size_t PATH_PART_SIZE = 1024;

// A path split into drive, directory, file name and extension: the drive is
// the first two characters when the second is a colon; the directory runs up
// to and including the last slash or backslash; the extension runs from the
// last dot after the directory to the end; the name lies between. Each part
// is cut to PATH_PART_SIZE - 1 characters.
struct PathParts {
  char drive[3];
  char directory[PATH_PART_SIZE];
  char name[PATH_PART_SIZE];
  char extension[PATH_PART_SIZE];
};
void splitPath(const char* path, PathParts* parts);

// True when anything stands at path: a file, a directory, a device or a
// symbolic link (one that leads nowhere too; a link is not followed).
bool fileExists(const char* path);

// ---- tempname.cpp --------------------------------------------------------

// Creates a fresh empty file with a unique name in the current directory
// (mkstemp) and puts its name into name. Returns the open descriptor, or -1
// when no name could be had (name is then empty).
int createTemporaryFile(char* name, std::size_t nameSize);

// ---- keptfile.cpp --------------------------------------------------------

// Opens path for appending byte for byte (created when missing). A device,
// FIFO or socket is opened as it is. With followLinks false a symbolic link
// at path is refused (*error ELOOP). The stream, with *regular telling
// whether it is a regular file; nullptr and *error (an errno) on failure.
std::FILE* openAppendStream(const char* path, bool followLinks, bool* regular, int* error);

// The size of the file behind the stream, what it still buffers delivered
// first; false when it cannot be had.
bool streamFileSize(std::FILE* stream, long long* size);

// Writes every byte to fd, retried when a signal interrupts; false on failure.
bool writeWhole(int fd, const char* bytes, std::size_t count);

// Cuts a regular file back to size bytes (what the stream buffers is
// delivered first); false when that failed.
bool cutStreamFile(std::FILE* stream, long long size);

// Delivers what the stream buffers, syncs a regular file to the disk and
// closes the stream on every path. True only when every step succeeded.
bool syncAndCloseStream(std::FILE* stream, bool regular);

// The one named file a run may leave half-written (a temporary file that is
// to replace another): noted while it exists, and removed by
// removeUnfinishedFile, which every end of the run calls, so a break or a
// termination never leaves it behind. clearUnfinishedFile once it was renamed
// or removed.
void noteUnfinishedFile(const char* path);
void clearUnfinishedFile();
void removeUnfinishedFile();

// An unnamed scratch file in the directory of besidePath (else in the
// system's temporary directory), open for reading and writing; it vanishes
// when it is closed or the process ends. nullptr when none could be made.
std::FILE* openScratchStream(const char* besidePath);
