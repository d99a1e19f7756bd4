// linkshed's console texts and its ends: the tool writes straight to the
// console screen, never to standard output.
#include "linkshed/linkshed.h"

#include <cstdarg>
#include <cstdlib>

constexpr std::size_t PRINT_BUFFER_SIZE = 4 * LINKSHED_LINE_SIZE;

int linkshedPrint(const char* format, ...) {
  static char text[PRINT_BUFFER_SIZE];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (length < 0) return -1;
  std::size_t count = static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length) : sizeof text - 1;
  consoleWrite(text, count);
  return static_cast<int>(count);
}

// The terminal's own attributes (and the cursor) come back at every end.
void linkshedExit(int status) {
  consoleFinish();
  std::fflush(nullptr);
  std::exit(status);
}

void reportError(const char* message) {
  linkshedPrint("\r\n" LINKSHED_WORKING "%s" LINKSHED_PLAIN "\r\n", message);
  linkshedExit(LINKSHED_FAILED);
}

void showBanner() {
  linkshedPrint("\r\n" LINKSHED_YELLOW "Linkshed " LINKSHED_PLAIN "v1.0\r\n" LINKSHED_WORKING "\r\n");
}

void showUsage() { reportError("Usage: linkshed.exe [input filename] (reference_url) (output filename)\r\n"); }
