// The session log: opened, written and closed for every text, so whatever
// was logged before an abrupt end is in the file.
#include "session/session.h"

#include <cstring>

void writeLog(const char* text) {
  if (!logEnabled) return;
  std::FILE* log = std::fopen(logFileName, "ab");
  bool written = log != nullptr && writeTextMode(log, text, std::strlen(text));
  if (log != nullptr) std::fclose(log);
  if (!written && !quietMode) consolePrint("\r\nNon-Fatal error: Could not write to log file\r\n");
}

void watchText(const char* text) {
  if (watchMode && !quietMode) consolePrint("%s", text);
  writeLog(text);
}

void watchPeerText(const char* text, std::size_t length) {
  if (watchMode && !quietMode) consoleWritePeerText(text, length);
  if (!logEnabled) return;
  std::FILE* log = std::fopen(logFileName, "ab");
  bool written = log != nullptr && writeTextMode(log, text, length);
  if (log != nullptr) std::fclose(log);
  if (!written && !quietMode) consolePrint("\r\nNon-Fatal error: Could not write to log file\r\n");
}
