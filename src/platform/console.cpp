// The console: the terminal (/dev/tty) when there is one, standard error
// otherwise. Bytes go out as written, in order; only the progress marks are
// translated, to UTF-8, when the locale asks for it.
//
// The writer holds bytes for a short while and delivers them together: a
// transfer steps its progress mark once per block, and one terminal write per
// block costs more than the block itself. Held bytes go out when the hold is
// full, at most CONSOLE_HOLD_MILLISECONDS after the first of them was held
// (a flusher thread sees to that, so a run that blocks on the network or the
// disk still shows its texts), and whenever consoleFlush is called: before
// anything goes to standard output or standard error, and at every end.
#include "platform/platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// How many bytes the writer holds at most, and for how long.
static constexpr std::size_t CONSOLE_HOLD_SIZE = 16384;
static constexpr long CONSOLE_HOLD_MILLISECONDS = 50;
static constexpr std::size_t FLUSHER_STACK_SIZE = 16384;

// The flusher thread: not started yet, running, or not to be had (then every
// write goes straight out).
enum FlusherState : int {
  FLUSHER_NONE = 0,
  FLUSHER_RUNNING = 1,
  FLUSHER_UNAVAILABLE = 2,
};

static std::atomic<int> consoleDescriptor{-1};
static std::atomic<int> consoleTerminal{0};
static std::atomic<int> consoleUtf8{0};
static pthread_once_t consoleOnce = PTHREAD_ONCE_INIT;

// Everything below is guarded by consoleLock.
static pthread_mutex_t consoleLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t consoleHeld;
static char heldBytes[CONSOLE_HOLD_SIZE];
static std::size_t heldCount = 0;
static timespec heldSince{};
static int flusherState = FLUSHER_NONE;

// The condition variable times its waits on the monotonic clock, so setting
// the wall clock (the time client's -T) does not stretch a hold.
static void initialiseHeldSignal() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&consoleHeld, &attributes);
  pthread_condattr_destroy(&attributes);
}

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
  writeAll(heldBytes, heldCount);
  heldCount = 0;
}

// A fork (a death test, a helper program) must not inherit held bytes that
// the parent will deliver too, nor a lock that a vanished thread holds. The
// child has no flusher; it starts one of its own when it writes.
static void lockForFork() {
  pthread_mutex_lock(&consoleLock);
  deliverHeld();
}

static void unlockAfterFork() { pthread_mutex_unlock(&consoleLock); }

static void resetInForkedChild() {
  flusherState = FLUSHER_NONE;
  initialiseHeldSignal();
  pthread_mutex_unlock(&consoleLock);
}

static void openConsoleOnce() {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isatty(fd)) {
    consoleTerminal = 1;
  } else {
    if (fd >= 0) close(fd);
    fd = STDERR_FILENO;
    consoleTerminal = isatty(fd) ? 1 : 0;
  }
  consoleDescriptor = fd;

  // The locale is consulted without changing the process's own, so that
  // formatting and character classes elsewhere stay in the C locale.
  locale_t userLocale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (userLocale != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, userLocale);
    consoleUtf8 = (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) ? 1 : 0;
    freelocale(userLocale);
  }

  initialiseHeldSignal();
  pthread_atfork(lockForFork, unlockAfterFork, resetInForkedChild);
}

void consoleOpen() { pthread_once(&consoleOnce, openConsoleOnce); }

bool consoleIsTerminal() {
  consoleOpen();
  return consoleTerminal != 0;
}

static bool holdExpired(const timespec& now) {
  long elapsed = static_cast<long>(now.tv_sec - heldSince.tv_sec) * 1000L +
                 (now.tv_nsec - heldSince.tv_nsec) / 1000000L;
  return elapsed >= CONSOLE_HOLD_MILLISECONDS;
}

// Delivers held bytes once they have waited CONSOLE_HOLD_MILLISECONDS. Runs
// for the rest of the process.
static void* flushHeldBytes(void*) {
  pthread_mutex_lock(&consoleLock);
  for (;;) {
    if (heldCount == 0) {
      pthread_cond_wait(&consoleHeld, &consoleLock);
      continue;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (holdExpired(now)) {
      deliverHeld();
      continue;
    }
    timespec deadline = heldSince;
    deadline.tv_nsec += CONSOLE_HOLD_MILLISECONDS * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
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

void consoleWrite(const char* bytes, std::size_t count) {
  consoleOpen();
  if (count == 0) return;
  pthread_mutex_lock(&consoleLock);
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
        clock_gettime(CLOCK_MONOTONIC, &heldSince);
        pthread_cond_signal(&consoleHeld);
      }
      std::memcpy(heldBytes + heldCount, bytes, count);
      heldCount += count;
    }
  }
  pthread_mutex_unlock(&consoleLock);
}

// Code-page-437 bytes of the ten marks and their UTF-8 forms.
static const unsigned char markBytes[10] = {0xFA, 0xF9, 0xFE, 0x2B, 0x2A, 0x0F, 0xB0, 0xB1, 0xB2, 0xDB};
static const char* const markUtf8[10] = {"\xC2\xB7",     "\xE2\x88\x99", "\xE2\x96\xA0", "+",
                                         "*",            "\xE2\x98\xBC", "\xE2\x96\x91", "\xE2\x96\x92",
                                         "\xE2\x96\x93", "\xE2\x96\x88"};

unsigned char progressMarkByte(int index) { return markBytes[index % 10]; }

void consoleWriteMark(int index) {
  consoleOpen();
  index %= 10;
  if (consoleUtf8) {
    consoleWrite(markUtf8[index], std::strlen(markUtf8[index]));
  } else {
    char raw = static_cast<char>(markBytes[index]);
    consoleWrite(&raw, 1);
  }
}

bool consoleIsUtf8() {
  consoleOpen();
  return consoleUtf8 != 0;
}

void consoleFlush() {
  consoleOpen();
  pthread_mutex_lock(&consoleLock);
  deliverHeld();
  pthread_mutex_unlock(&consoleLock);
}

void cursorHide() {
  if (consoleIsTerminal()) consoleWrite("\x1b[?25l", 6);
}

void cursorShow() {
  if (consoleIsTerminal()) consoleWrite("\x1b[?25h", 6);
}

void consoleBell() {
  if (consoleIsTerminal()) consoleWrite("\a", 1);
}
