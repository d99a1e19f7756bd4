// Text-mode writing: each LF is stored as CR LF, so a line that already ends
// in CR LF is stored as CR CR LF.
#include "platform/platform.h"

#include <cstring>

bool writeTextMode(std::FILE* f, const char* text, std::size_t length) {
  std::size_t start = 0;
  while (start < length) {
    const void* found = std::memchr(text + start, '\n', length - start);
    std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : length;
    if (end > start && std::fwrite(text + start, 1, end - start, f) != end - start) return false;
    if (found == nullptr) break;
    if (std::fwrite("\r\n", 1, 2, f) != 2) return false;
    start = end + 1;
  }
  return std::fflush(f) == 0;
}
