// Bounded text copies: every copy into a fixed buffer in the programs goes
// through these, so nothing is ever written past a field.
#include "platform/platform.h"

#include <cstdarg>
#include <cstring>

// The copies share one loop: copyText is copyTextPart with the largest count as no limit, and
// appendText is copyText aimed at the room left after the existing text.
bool copyText(char* dest, std::size_t destSize, const char* src) {
  return copyTextPart(dest, destSize, src, static_cast<std::size_t>(-1));
}

bool copyTextPart(char* dest, std::size_t destSize, const char* src, std::size_t count) {
  if (destSize == 0) return false;
  std::size_t n = 0;
  // One byte is kept for the terminator: with destSize 4, "abcd" is stored as "abc" and the result
  // is false.
  while (n < count && src[n] != '\0' && n + 1 < destSize) {
    dest[n] = src[n];
    n++;
  }
  dest[n] = '\0';
  // Testing n == count first avoids reading src[count], which may lie past the caller's bytes.
  return n == count || src[n] == '\0';
}

bool appendText(char* dest, std::size_t destSize, const char* src) {
  std::size_t used = strnlen(dest, destSize);
  // No NUL within destSize leaves dest unchanged.
  if (used >= destSize) return false;
  return copyText(dest + used, destSize - used, src);
}

bool formatText(char* dest, std::size_t destSize, const char* format, ...) {
  if (destSize == 0) return false;
  va_list values;
  va_start(values, format);
  int written = std::vsnprintf(dest, destSize, format, values);
  va_end(values);
  if (written < 0) {
    dest[0] = '\0';
    return false;
  }
  // vsnprintf returns the full length wanted, so a value equal to destSize already means a cut.
  return static_cast<std::size_t>(written) < destSize;
}

static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    // Both strings end here, so nothing after the NUL is read.
    if (a[i] == '\0') return true;
  }
  return true;
}

void upperCaseBytes(char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<char>(bytes[i] - 'a' + 'A');
  }
}

char* upperCase(char* text) {
  static char empty[1] = {'\0'};
  if (text == nullptr) return empty;
  upperCaseBytes(text, std::strlen(text));
  return text;
}

bool holdsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }
