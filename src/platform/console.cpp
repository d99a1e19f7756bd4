// The console: the terminal (/dev/tty) when there is one, standard error
// otherwise. Bytes go out as written; only the progress marks are translated,
// to UTF-8, when the locale asks for it.
#include "platform/platform.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

static std::atomic<int> consoleDescriptor{-1};
static std::atomic<int> consoleTerminal{0};
static std::atomic<int> consoleUtf8{0};
static pthread_once_t consoleOnce = PTHREAD_ONCE_INIT;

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
}

void consoleOpen() { pthread_once(&consoleOnce, openConsoleOnce); }

bool consoleIsTerminal() {
  consoleOpen();
  return consoleTerminal != 0;
}

void consoleWrite(const char* bytes, std::size_t count) {
  consoleOpen();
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

void consoleFlush() {
  // Writes are not held back, so there is nothing to deliver.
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
