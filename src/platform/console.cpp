// The console writer. The console is standard error, so a redirection
// (2>log, 2>&1 | tee) takes every text; the controlling terminal (/dev/tty)
// is never written. When standard error is a terminal bytes go out as
// written, in order (but for the colours NO_COLOR drops and the sequences
// TERM=dumb drops), and the writer follows the cursor's column (for the
// progress line, which must never leave its line) and the terminal's width
// (read again after SIGWINCH). Without a terminal the console is plain text
// in lines (plainconsole.cpp).
//
// The writer holds bytes for a short while and delivers them together: a
// transfer steps its progress mark once per block, and one terminal write per
// block costs more than the block itself. Held bytes go out when the hold is
// full, at most CONSOLE_HOLD_MILLISECONDS after the first of them was held
// (a flusher thread sees to that, so a run that blocks on the network or the
// disk still shows its texts), and whenever consoleFlush is called: before
// anything goes to standard output or standard error, and at every end.
// What is about to be delivered loses the CR lines a later one covers
// (coveredlines.cpp). The progress line on a terminal is drawn here too, at
// most once a frame. Once another thread has claimed the end of the run
// (runend.cpp), a thread that would write sleeps instead.
#include "platform/consolewriter.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// How many bytes the writer holds at most, and for how long.
static constexpr std::size_t CONSOLE_HOLD_SIZE = 16384;
static constexpr std::int64_t CONSOLE_HOLD_MILLISECONDS = 50;
static constexpr std::size_t FLUSHER_STACK_SIZE = 16384;

// The flusher thread: not started yet, running, or not to be had (then every
// write goes straight out).
enum FlusherState : int {
  FLUSHER_NONE = 0,
  FLUSHER_RUNNING = 1,
  FLUSHER_UNAVAILABLE = 2,
};

static constexpr int DEFAULT_WIDTH = 80;

static std::atomic<int> consoleDescriptor{-1};
static std::atomic<int> consoleTerminal{0};
static std::atomic<int> localeCharset{CHARSET_ASCII};
static std::atomic<int> consoleColumns{DEFAULT_WIDTH};
static std::atomic<int> widthStale{0};
// CORVANE_CONSOLE_LINES=all: every CR line reaches the terminal, none is
// dropped (for recordings and tests that compare the console bytes).
static int keepEveryLine = 0;
// On a terminal: NO_COLOR (set and not empty) drops the colour sequences;
// TERM=dumb drops every escape sequence (colours, cursor, erase). The
// texts, CRs, backspaces and bells stay.
static int colourDropped = 0;
static int sequencesDropped = 0;
static pthread_once_t consoleOnce = PTHREAD_ONCE_INIT;

// Everything below is guarded by consoleLock.
pthread_mutex_t consoleLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t consoleHeld;
static char heldBytes[CONSOLE_HOLD_SIZE];
static std::size_t heldCount = 0;
static std::int64_t heldSince = 0;  // monotonic milliseconds
static int flusherState = FLUSHER_NONE;

// The progress line: a routine that writes the whole line anew for the
// terminal's width (frameSource), whether its state changed since it was
// last written (frameDirty), and when that was. A changed line is written at
// most once per CONSOLE_FRAME_MILLISECONDS, however often it changes; the
// last change is always written, before any other text and at every flush.
static ConsoleFrameSource frameSource = nullptr;
static bool frameDirty = false;
static std::int64_t frameShownAt = 0;  // monotonic milliseconds
static constexpr std::int64_t CONSOLE_FRAME_MILLISECONDS = 40;

// Takes the console lock for a write; a thread that finds the run's end
// claimed by another thread lets the lock go and sleeps until the process
// ends, so the end's message stays the last text.
static void lockConsoleBeforeTheEnd() {
  pthread_mutex_lock(&consoleLock);
  if (endClaimedByOther()) {
    pthread_mutex_unlock(&consoleLock);
    sleepUntilTheEnd();
  }
}

// What has been written: any byte at all, the cursor hidden. The hide is
// wanted at the start but written with the first text, so a run that shows
// nothing writes nothing.
static int anythingWritten = 0;
static int hideWanted = 0;
static int cursorHidden = 0;

// The cursor's column as the bytes written move it, and where a sequence
// split over two writes stands (see insideEscape).
static int cursorColumn = 0;
static int escapeState = 0;
static int lineFeedReturns = 1;

// The condition variable times its waits on the monotonic clock, so setting
// the wall clock (the time client's -T) does not stretch a hold.
static void initialiseHeldSignal() { initialiseMonotonicCondition(&consoleHeld); }

// Writes all count bytes to the console descriptor; a failing terminal
// drops them, as a direct write would.
static void writeAll(const char* bytes, std::size_t count) {
  int fd = consoleDescriptor;
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

// Delivers the held bytes. The caller holds consoleLock.
static void deliverHeld() {
  if (heldCount == 0) return;
  if (!keepEveryLine) heldCount = dropOverwrittenLines(heldBytes, heldCount, consoleColumns.load(std::memory_order_relaxed));
  writeAll(heldBytes, heldCount);
  heldCount = 0;
}

// A fork (a death test, a helper program) must not inherit held bytes that
// the parent will deliver too, nor a lock that a vanished thread holds. The
// child has no flusher; it starts one of its own when it writes.
static void settleFrame();

static void lockForFork() {
  pthread_mutex_lock(&consoleLock);
  settleFrame();
  releasePlainLine();
  deliverHeld();
}

static void unlockAfterFork() { pthread_mutex_unlock(&consoleLock); }

static void resetInForkedChild() {
  flusherState = FLUSHER_NONE;
  initialiseHeldSignal();
  pthread_mutex_unlock(&consoleLock);
}

static bool isCodePage437(const char* codeset) {
  if (codeset == nullptr) return false;
  return std::strcmp(codeset, "CP437") == 0 || std::strcmp(codeset, "IBM437") == 0 || std::strcmp(codeset, "437") == 0;
}

// The terminal's width in columns; 80 when it does not say.
static int readWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_WIDTH;
  return size.ws_col;
}

// Only a flag is set in the handler; the width is read by the next writer
// that asks for it. SA_RESTART keeps blocking calls of other threads going.
static void noteWidthChange(int) { widthStale.store(1, std::memory_order_relaxed); }

static void watchWidthChanges() {
  struct sigaction action{};
  action.sa_handler = noteWidthChange;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

static void openConsoleOnce() {
  int fd = STDERR_FILENO;
  consoleTerminal = isatty(fd) ? 1 : 0;
  consoleDescriptor = fd;

  // The locale is consulted without changing the process's own, so that
  // formatting and character classes elsewhere stay in the C locale.
  locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (userLocale != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, userLocale);
    bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    localeCharset = utf8 ? CHARSET_UTF8 : isCodePage437(codeset) ? CHARSET_CP437 : CHARSET_ASCII;
    freelocale(userLocale);
  }

  const char* lines = std::getenv("CORVANE_CONSOLE_LINES");
  keepEveryLine = lines != nullptr && std::strcmp(lines, "all") == 0;
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  sequencesDropped = term != nullptr && std::strcmp(term, "dumb") == 0;
  colourDropped = sequencesDropped || (noColour != nullptr && noColour[0] != '\0');

  if (consoleTerminal) {
    termios settings;
    // Without output processing a LF moves down only; the column stays.
    if (tcgetattr(fd, &settings) == 0) lineFeedReturns = (settings.c_oflag & OPOST) && (settings.c_oflag & ONLCR);
    consoleColumns = readWidth(fd);
    watchWidthChanges();
  }

  initialiseHeldSignal();
  pthread_atfork(lockForFork, unlockAfterFork, resetInForkedChild);
}

void consoleOpen() { pthread_once(&consoleOnce, openConsoleOnce); }

bool consoleIsTerminal() {
  consoleOpen();
  return consoleTerminal != 0;
}

static void drawFrame();

// Delivers held bytes once they have waited CONSOLE_HOLD_MILLISECONDS, and
// a changed progress line once its frame is due. Runs for the rest of the
// process.
static void* flushHeldBytes(void*) {
  pthread_mutex_lock(&consoleLock);
  for (;;) {
    bool framePending = frameSource != nullptr && frameDirty;
    if (heldCount == 0 && !framePending) {
      pthread_cond_wait(&consoleHeld, &consoleLock);
      continue;
    }
    std::int64_t now = monotonicMillisecondsNow();
    std::int64_t frameDue = frameShownAt + CONSOLE_FRAME_MILLISECONDS;
    if (framePending && now >= frameDue) {
      drawFrame();
      continue;
    }
    std::int64_t holdEnds = heldSince + CONSOLE_HOLD_MILLISECONDS;
    if (heldCount > 0 && now >= holdEnds) {
      deliverHeld();
      continue;
    }
    std::int64_t wakeAt = heldCount > 0 ? holdEnds : frameDue;
    if (framePending && frameDue < wakeAt) wakeAt = frameDue;
    timespec deadline = monotonicDeadline(wakeAt);
    pthread_cond_timedwait(&consoleHeld, &consoleLock, &deadline);
  }
  return nullptr;
}

// Starts the flusher on first use, with every signal blocked so that break
// signals keep reaching only the thread that waits for them. The caller
// holds consoleLock.
static void startFlusher() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t flusher;
  bool started = startThread(&flusher, flushHeldBytes, nullptr, FLUSHER_STACK_SIZE);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started) pthread_detach(flusher);
  flusherState = started ? FLUSHER_RUNNING : FLUSHER_UNAVAILABLE;
}

// The width as the terminal gives it, read again after a SIGWINCH.
static int currentWidth() {
  if (widthStale.exchange(0, std::memory_order_relaxed) != 0) consoleColumns = readWidth(consoleDescriptor);
  return consoleColumns;
}

int consoleWidth() {
  consoleOpen();
  return currentWidth();
}

// The cursor's hide goes out with the first text after cursorHide. The
// caller holds consoleLock.
static void holdWantedHide() {
  if (hideWanted && !cursorHidden) {
    cursorHidden = 1;
    holdBytes("\x1b[?25l", 6);
  }
}

bool insideEscape(int* state, unsigned char c) {
  if (*state == 1) {
    *state = (c == '[') ? 2 : 0;
    return true;
  }
  if (*state == 2) {
    if (c >= 0x40 && c <= 0x7E) *state = 0;
    return true;
  }
  if (c == 0x1B) {
    *state = 1;
    return true;
  }
  return false;
}

// Follows the cursor over bytes bound for the terminal. A printable byte
// (in UTF-8 the first byte of a character) takes one column; a terminal
// that reaches its right edge goes on at the start of the next line.
static void trackColumn(const char* bytes, std::size_t count, int width) {
  bool utf8 = localeCharset.load(std::memory_order_relaxed) == CHARSET_UTF8;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (insideEscape(&escapeState, c)) continue;
    switch (c) {
      case '\r': cursorColumn = 0; break;
      case '\n':
        if (lineFeedReturns) cursorColumn = 0;
        break;
      case '\b':
        if (cursorColumn >= width) {
          cursorColumn = width - 2;
        } else if (cursorColumn > 0) {
          --cursorColumn;
        }
        break;
      case '\t': cursorColumn = (cursorColumn / 8 + 1) * 8 < width ? (cursorColumn / 8 + 1) * 8 : width - 1; break;
      default:
        if (c < 0x20 || c == 0x7F || (utf8 && c >= 0x80 && c <= 0xBF)) break;
        if (cursorColumn >= width) cursorColumn = 0;
        ++cursorColumn;
    }
  }
  if (cursorColumn < 0) cursorColumn = 0;
}

// Without colour: the bytes bound for the terminal without the sequences
// that are not wanted (see colourDropped), also one split over two writes:
// a sequence is held in filterSequence until its final byte decides. Returns
// the length left in out (at most count bytes plus a held sequence). Guarded
// by consoleLock.
static char filterSequence[32];
static std::size_t filterLength = 0;

static std::size_t withoutColour(const char* bytes, std::size_t count, char* out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (filterLength == 0) {
      if (c == 0x1B) {
        filterSequence[filterLength++] = c;
      } else {
        out[kept++] = c;
      }
      continue;
    }
    filterSequence[filterLength++] = c;
    bool csi = filterSequence[1] == '[';
    bool final = filterLength == 2 ? !csi : (static_cast<unsigned char>(c) >= 0x40 && static_cast<unsigned char>(c) <= 0x7E);
    if (!final && filterLength < sizeof filterSequence) continue;
    bool drop = sequencesDropped || (csi && final && c == 'm');
    if (!drop) {
      std::memcpy(out + kept, filterSequence, filterLength);
      kept += filterLength;
    }
    filterLength = 0;
  }
  return kept;
}

void consoleWrite(const char* bytes, std::size_t count) {
  consoleOpen();
  if (count == 0) return;
  if (consoleTerminal == 0) {
    lockConsoleBeforeTheEnd();
    writePlainBytes(bytes, count);
    pthread_mutex_unlock(&consoleLock);
    return;
  }
  int width = consoleWidth();
  lockConsoleBeforeTheEnd();
  // Other text ends the progress line: its last state is shown first.
  if (frameSource != nullptr) {
    if (frameDirty) drawFrame();
    frameSource = nullptr;
  }
  holdWantedHide();
  if (colourDropped) {
    char kept[1024 + sizeof filterSequence];
    while (count > 0) {
      std::size_t part = count < 1024 ? count : 1024;
      std::size_t length = withoutColour(bytes, part, kept);
      trackColumn(kept, length, width);
      if (length > 0) holdBytes(kept, length);
      bytes += part;
      count -= part;
    }
  } else {
    trackColumn(bytes, count, width);
    holdBytes(bytes, count);
  }
  pthread_mutex_unlock(&consoleLock);
}

// Writes the progress line as its source gives it now, and delivers it at
// once: a frame is shown when it is made. The caller holds consoleLock.
static void drawFrame() {
  frameDirty = false;
  frameShownAt = monotonicMillisecondsNow();
  int width = currentWidth();
  char frame[CONSOLE_FRAME_SIZE + sizeof filterSequence];
  std::size_t count = frameSource(frame, CONSOLE_FRAME_SIZE, width);
  if (count > CONSOLE_FRAME_SIZE) count = CONSOLE_FRAME_SIZE;
  if (colourDropped) {
    char made[CONSOLE_FRAME_SIZE];
    std::memcpy(made, frame, count);
    count = withoutColour(made, count, frame);
  }
  if (count == 0) return;
  holdWantedHide();
  trackColumn(frame, count, width);
  holdBytes(frame, count);
  deliverHeld();
}

void consoleFrameStart(ConsoleFrameSource frame, ConsolePlainSource plainLine) {
  consoleOpen();
  lockConsoleBeforeTheEnd();
  if (consoleTerminal == 0) {
    startPlainProgress(plainLine);
  } else {
    frameSource = frame;
    drawFrame();
  }
  pthread_mutex_unlock(&consoleLock);
}

void consoleFrameChanged() {
  consoleOpen();
  lockConsoleBeforeTheEnd();
  if (consoleTerminal == 0) {
    plainProgressChanged();
  } else if (frameSource != nullptr) {
    if (monotonicMillisecondsNow() >= frameShownAt + CONSOLE_FRAME_MILLISECONDS) {
      drawFrame();
    } else if (!frameDirty) {
      frameDirty = true;
      if (flusherState == FLUSHER_RUNNING) pthread_cond_signal(&consoleHeld);
    }
  }
  pthread_mutex_unlock(&consoleLock);
}

// The last state of the progress line, when it has not been shown yet. The
// caller holds consoleLock.
static void settleFrame() {
  if (frameSource != nullptr && frameDirty) drawFrame();
}

void noteConsoleWritten() { anythingWritten = 1; }

void holdBytes(const char* bytes, std::size_t count) {
  anythingWritten = 1;
  if (flusherState == FLUSHER_NONE) startFlusher();
  if (flusherState != FLUSHER_RUNNING) {
    // Without a flusher nothing may wait: straight out.
    deliverHeld();
    writeAll(bytes, count);
  } else {
    if (count > CONSOLE_HOLD_SIZE - heldCount) deliverHeld();
    if (count >= CONSOLE_HOLD_SIZE) {
      writeAll(bytes, count);
    } else {
      if (heldCount == 0) {
        heldSince = monotonicMillisecondsNow();
        pthread_cond_signal(&consoleHeld);
      }
      std::memcpy(heldBytes + heldCount, bytes, count);
      heldCount += count;
    }
  }
}

int consoleColumn() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  int column = cursorColumn;
  pthread_mutex_unlock(&consoleLock);
  return column;
}

bool consoleHasWritten() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  bool written = anythingWritten != 0;
  pthread_mutex_unlock(&consoleLock);
  return written;
}

ConsoleCharset consoleCharset() {
  consoleOpen();
  return static_cast<ConsoleCharset>(localeCharset.load(std::memory_order_relaxed));
}

bool consoleIsUtf8() { return consoleCharset() == CHARSET_UTF8; }

void consoleFlush() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  settleFrame();
  releasePlainLine();
  deliverHeld();
  pthread_mutex_unlock(&consoleLock);
}

void cursorHide() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  if (consoleTerminal && !sequencesDropped) hideWanted = 1;
  pthread_mutex_unlock(&consoleLock);
}

void cursorShow() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  if (cursorHidden) {
    cursorHidden = 0;
    holdBytes("\x1b[?25h", 6);
  }
  hideWanted = 0;
  pthread_mutex_unlock(&consoleLock);
}

void consoleBell() {
  if (consoleIsTerminal()) consoleWrite("\a", 1);
}

void endProgressLine() {
  settleFrame();
  frameSource = nullptr;
  stopPlainProgress();
}

void consoleFinish() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  endProgressLine();
  if (consoleTerminal && anythingWritten && !colourDropped) holdBytes("\x1b[0m", 4);
  finishPlainLines();
  pthread_mutex_unlock(&consoleLock);
  cursorShow();
  consoleFlush();
}
