// The session log: opened, written and closed for every text, so whatever
// was logged before an abrupt end is in the file.
//
// The log's name is always one the program chose ($ETC/corvane.log or
// ./corvane.log), so a symbolic link there is never followed: the run goes
// on without a log. A log that cannot be written is named once, with the
// reason, and no further text is tried; the run goes on.
#include "session/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// 1 once a write failed: the warning was shown and the log is given up.
static std::atomic<int> logGivenUp{0};
// 1 while the log's last byte is no line feed: a message that follows gets a
// line of its own.
static std::atomic<int> logMidLine{0};

static void giveUpLog(int error) {
  if (logGivenUp.exchange(1) != 0) return;
  if (quietMode) return;
  const char* reason = error == ELOOP ? "it is a symbolic link, which is not followed; no log is kept"
                                      : std::strerror(error);
  consolePrint("\r\nNon-Fatal error: Could not write to log file %s: %s\r\n", logFileName, reason);
}

// Appends text to the log in text mode (each LF stored as CR LF), with a
// line feed first when lineOfItsOwn asks for one and the log stands inside
// a line. False (and the log given up) when it cannot be written.
static bool appendLog(const char* text, std::size_t length, bool lineOfItsOwn) {
  if (!logEnabled || logGivenUp.load() != 0) return false;
  int fd = open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    giveUpLog(errno);
    return false;
  }
  std::FILE* log = fdopen(fd, "ab");
  if (log == nullptr) {
    int error = errno;
    close(fd);
    giveUpLog(error);
    return false;
  }
  errno = 0;
  bool written = true;
  bool startsLine = length > 0 && (text[0] == '\r' || text[0] == '\n');
  if (lineOfItsOwn && !startsLine && logMidLine.load() != 0) written = writeTextMode(log, "\n", 1);
  written = written && writeTextMode(log, text, length);
  int error = errno;
  if (std::fclose(log) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    giveUpLog(error != 0 ? error : EIO);
    return false;
  }
  if (length > 0) logMidLine.store(text[length - 1] != '\n' ? 1 : 0);
  return true;
}

void writeLog(const char* text) { appendLog(text, std::strlen(text), true); }

void watchText(const char* text) {
  if (watchMode && !quietMode) consolePrint("%s", text);
  writeLog(text);
}

void watchPeerText(const char* text, std::size_t length) {
  if (watchMode && !quietMode) consoleWritePeerText(text, length);
  // Peer text may come in pieces of one line: kept as it came.
  appendLog(text, length, false);
}

void writeLogEnd(int status, const char* outcome, std::int64_t bytesSaved, const char* localFile) {
  if (!logEnabled) return;
  char line[LOCAL_NAME_SIZE + 160];
  formatText(line, sizeof line, "End of run: status %d, outcome %s, %lld bytes saved, local file %s\n", status,
             outcome, static_cast<long long>(bytesSaved), localFile);
  writeLog(line);
}
