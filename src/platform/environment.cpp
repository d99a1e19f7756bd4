// Numbers from the environment: the settings a run reads there (how many
// FTP connections, how long the watchdog's second is) share one reading.
#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

int environmentNumber(const char* name, int fallback, int least, int most) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1) return fallback;
  if (value < least) return least;
  return value > most ? most : static_cast<int>(value);
}
