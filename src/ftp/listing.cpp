// The pieces of a directory listing: judging a line, taking its name, the
// line written for it, and the statistics of a finished file.
#include "ftp/ftp.h"

#include <cstring>

#include "platform/platform.h"

ListingKind classifyListingLine(const char* line) {
  if (line == nullptr) return LISTING_IGNORED;
  switch (line[0]) {
    case '-':
      return LISTING_FILE;
    case 'd':
      return LISTING_DIRECTORY;
    case 'l':
      return LISTING_OTHER;
    case ' ':
      // Some servers list "  <DIR>  name" or "name  DIR" with a blank first;
      // the three letters anywhere in the line make it a directory, even
      // inside a name such as redirect.txt.
      if (std::strstr(line, "DIR") != nullptr || std::strstr(line, "dir") != nullptr) return LISTING_DIRECTORY;
      return LISTING_FILE;
    default:
      return LISTING_IGNORED;
  }
}

bool splitListingLine(char* line, const char** name) {
  char* blank = std::strrchr(line, ' ');
  if (blank == nullptr) return false;
  *blank = '\0';
  char* start = blank + 1;
  // The name is the last word; the line end (and any CR or LF inside the
  // word) is dropped.
  char* to = start;
  for (char* from = start; *from != '\0'; ++from) {
    if (*from != '\r' && *from != '\n') *to++ = *from;
  }
  *to = '\0';
  *name = start;
  return true;
}

bool formatListingLine(char* out, std::size_t outSize, const char* columns, const char* remotePath,
                       const char* name) {
  if (std::strlen(remotePath) > 1) return formatText(out, outSize, "%s %s/%s\n", columns, remotePath, name);
  return formatText(out, outSize, "%s /%s\n", columns, name);
}

void formatTransferSummary(char* out, std::size_t outSize, std::uint64_t bytes, std::int64_t milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  double seconds = static_cast<double>(milliseconds) / 1000.0;
  // The clock is read to the millisecond: a transfer shorter than that took
  // at most one, and its rate is computed from one, never from zero.
  double divisor = milliseconds > 0 ? seconds : 0.001;
  double rate = static_cast<double>(bytes) / divisor;
  formatText(out, outSize, "%llu bytes received in %1.0f seconds\n\rFor an average rate of %1.1f cps\n\r\n\r",
             static_cast<unsigned long long>(bytes), seconds, rate);
}

bool cutLinkTarget(char* line) {
  char* arrow = std::strstr(line, " -> ");
  if (arrow == nullptr) return false;
  *arrow = '\0';
  return true;
}

// A C0 control, DEL, or (in UTF-8) one of U+0080..U+009F, encoded as 0xC2
// followed by 0x80..0x9F.
static bool holdsControlCharacter(const char* name) {
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(name); *at != '\0'; ++at) {
    if (*at < 0x20 || *at == 0x7f) return true;
    if (*at == 0xc2 && at[1] >= 0x80 && at[1] <= 0x9f) return true;
  }
  return false;
}

int isPlainLocalName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  // A control character in a file name would reach every terminal that
  // lists the directory later, and a TAB or line break splits it in scripts.
  if (holdsControlCharacter(name)) return 0;
  return std::strchr(name, '/') == nullptr ? 1 : 0;
}
