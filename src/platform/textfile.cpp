// Text-mode writing: each line end is stored once as CR LF. A LF that a CR
// precedes is stored as it is (the line already ends in CR LF); a lone LF
// becomes CR LF. Nothing else changes, so a text that arrives with CR LF
// line ends is stored byte for byte.
#include "platform/platform.h"

#include <cstring>

std::size_t textModeSize(const char* text, std::size_t length, bool afterCr) {
  // One more byte for each LF without a CR before it.
  std::size_t size = length;
  std::size_t start = 0;
  while (start < length) {
    const void* found = std::memchr(text + start, '\n', length - start);
    if (found == nullptr) break;
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text);
    if (!(end > 0 ? text[end - 1] == '\r' : afterCr)) ++size;
    start = end + 1;
  }
  return size;
}

bool writeTextModeAfter(std::FILE* f, const char* text, std::size_t length, TextModeState* state) {
  OutputWrite gate;
  std::size_t start = 0;
  bool previousCr = state->afterCr;
  while (start < length) {
    const void* found = std::memchr(text + start, '\n', length - start);
    std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : length;
    if (end > start) {
      if (std::fwrite(text + start, 1, end - start, f) != end - start) return false;
      previousCr = text[end - 1] == '\r';
    }
    if (found == nullptr) break;
    if (!previousCr && std::fputc('\r', f) == EOF) return false;
    if (std::fputc('\n', f) == EOF) return false;
    previousCr = false;
    start = end + 1;
  }
  if (std::fflush(f) != 0) return false;
  state->afterCr = previousCr;
  return true;
}

bool writeTextMode(std::FILE* f, const char* text, std::size_t length) {
  TextModeState state;
  return writeTextModeAfter(f, text, length, &state);
}
