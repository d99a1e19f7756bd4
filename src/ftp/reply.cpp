// Reading FTP server lines: the reply code, the continued-reply mark, and the
// numbers of a passive reply.
#include "ftp/ftp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"

// Reads one decimal number at text (blanks before it skipped). true with the
// value and *end behind the digits; false when no digit comes or the number
// does not fit in a long.
static bool readDecimal(const char* text, long* value, const char** end) {
  while (*text == ' ') ++text;
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* stop = nullptr;
  long number = std::strtol(text, &stop, 10);
  if (errno != 0 || stop == text) return false;
  *value = number;
  *end = stop;
  return true;
}

bool parseExtendedPassiveReply(const char* line, std::int32_t* port) {
  if (line == nullptr) return false;
  const char* at = std::strchr(line, '(');
  if (at == nullptr) return false;
  char delimiter = at[1];
  // The delimiter is a printable character that no port digit can be.
  if (delimiter < '!' || delimiter > '~' || (delimiter >= '0' && delimiter <= '9')) return false;
  if (at[2] != delimiter || at[3] != delimiter) return false;
  const char* digits = at + 4;
  if (*digits < '0' || *digits > '9') return false;
  long value = 0;
  const char* end = nullptr;
  if (!readDecimal(digits, &value, &end) || value < 1 || value > 65535 || *end != delimiter) return false;
  *port = static_cast<std::int32_t>(value);
  return true;
}

int ftpReplyCode(const char* line) {
  if (line == nullptr) return 0;
  long value = 0;
  const char* end = nullptr;
  if (!readDecimal(line, &value, &end) || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

bool receiveFtpReply(int socket, char* line, std::size_t size, bool continued, int seconds) {
  for (;;) {
    if (seconds >= 0 && waitReadable(socket, seconds) != 1) return false;
    int whole = receiveLine(socket, line, size);
    std::size_t length = std::strlen(line);
    if (length > 0) watchPeerText(line, length);
    if (whole != 1) return false;
    if (!continued || !ftpReplyContinues(line)) return true;
  }
}

int ftpReplyContinues(const char* line) {
  // Only the fourth character is looked at, as in "220-Welcome": a reply is
  // continued while its lines carry the dash there.
  if (line == nullptr) return 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] == '\0') return 0;
  }
  return line[3] == '-' ? 1 : 0;
}

bool parsePassiveReply(const char* line, char* address, std::size_t addressSize, std::int32_t* port) {
  // Accepted: "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" and any text
  // that has the "(" and the five commas in that order; what follows the
  // last number is not looked at.
  if (line == nullptr) return false;
  const char* at = std::strchr(line, '(');
  if (at == nullptr) return false;
  ++at;
  long numbers[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      at = std::strchr(at, ',');
      if (at == nullptr) return false;
      ++at;
    }
    const char* end = nullptr;
    if (!readDecimal(at, &numbers[i], &end) || numbers[i] > 255) return false;
    at = end;
  }
  char text[LINK_ADDRESS_SIZE];
  if (!formatText(text, sizeof text, "%ld.%ld.%ld.%ld", numbers[0], numbers[1], numbers[2], numbers[3])) return false;
  if (std::strlen(text) >= addressSize) return false;
  copyText(address, addressSize, text);
  *port = static_cast<std::int32_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

std::int64_t ftpAnnouncedSize(const char* line) {
  // Accepted: "150 Opening BINARY mode data connection for x.bin (12345
  // bytes)." and any "(N bytes)" in the line; the last such group counts,
  // since a file name may hold one of its own.
  if (line == nullptr) return -1;
  std::int64_t found = -1;
  for (const char* at = std::strchr(line, '('); at != nullptr; at = std::strchr(at + 1, '(')) {
    const char* digits = at + 1;
    if (*digits < '0' || *digits > '9') continue;
    errno = 0;
    char* stop = nullptr;
    long long value = std::strtoll(digits, &stop, 10);
    if (errno != 0 || stop == digits) continue;
    if (std::strncmp(stop, " bytes)", 7) != 0) continue;
    found = static_cast<std::int64_t>(value);
  }
  return found;
}
