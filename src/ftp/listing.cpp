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

namespace {

// One blank-separated word of a listing line: [start, end).
struct Word {
  char* start;
  char* end;
};

constexpr int MAX_WORDS = 12;

// The first words of line (at most MAX_WORDS), with their count.
int splitWords(char* line, Word* words) {
  int count = 0;
  char* at = line;
  while (count < MAX_WORDS) {
    while (*at == ' ') ++at;
    if (*at == '\0') break;
    words[count].start = at;
    while (*at != ' ' && *at != '\0') ++at;
    words[count].end = at;
    ++count;
  }
  return count;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(const Word& word, std::size_t least, std::size_t most) {
  auto length = static_cast<std::size_t>(word.end - word.start);
  if (length < least || length > most) return false;
  for (const char* at = word.start; at < word.end; ++at) {
    if (!isDigit(*at)) return false;
  }
  return true;
}

bool isMonth(const Word& word) {
  static const char* const MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  if (word.end - word.start != 3) return false;
  char lower[3];
  for (int i = 0; i < 3; ++i) {
    char c = word.start[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char* month : MONTHS) {
    if (std::memcmp(lower, month, 3) == 0) return true;
  }
  return false;
}

// "12:34" or "1:05" (the time of a recent file), or a year of four digits.
bool isTimeOrYear(const Word& word) {
  if (allDigits(word, 4, 4)) return true;
  auto length = word.end - word.start;
  if (length != 4 && length != 5) return false;
  const char* colon = word.start + length - 3;
  return *colon == ':' && isDigit(colon[1]) && isDigit(colon[2]) && isDigit(word.start[0]) &&
         (length == 4 || isDigit(word.start[1]));
}

// The start of the name in a Unix-style line: the text after the one blank
// that follows the date (month, day, time or year) behind the size column.
// nullptr when the line has no such date or nothing follows it.
char* unixNameStart(char* line) {
  Word words[MAX_WORDS];
  int count = splitWords(line, words);
  for (int i = 2; i + 2 < count; ++i) {
    if (!allDigits(words[i - 1], 1, 20) || !isMonth(words[i]) || !allDigits(words[i + 1], 1, 2) ||
        !isTimeOrYear(words[i + 2])) {
      continue;
    }
    char* end = words[i + 2].end;
    if (end[0] != ' ' || end[1] == '\0') return nullptr;
    return end + 1;
  }
  return nullptr;
}

// The start of the name in a blank-led line of the form "  06-01-25
// 10:00AM  <DIR>  name" or "... 10:00AM  123 name": the text after the
// blanks that follow the third column. nullptr for any other form.
char* dosNameStart(char* line) {
  if (line[0] != ' ') return nullptr;
  Word words[MAX_WORDS];
  int count = splitWords(line, words);
  if (count < 4) return nullptr;
  if (!isDigit(words[0].start[0]) || std::memchr(words[0].start, '-', words[0].end - words[0].start) == nullptr) {
    return nullptr;
  }
  if (!isDigit(words[1].start[0]) || std::memchr(words[1].start, ':', words[1].end - words[1].start) == nullptr) {
    return nullptr;
  }
  Word& third = words[2];
  bool isDir = third.end - third.start == 5 && std::memcmp(third.start, "<DIR>", 5) == 0;
  if (!isDir && !allDigits(third, 1, 20)) return nullptr;
  return words[3].start;
}

}  // namespace

bool splitListingLine(char* line, const char** name) {
  if (std::strchr(line, ' ') == nullptr) return false;
  // The line end goes first, so that the name never carries it.
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
  char* start = unixNameStart(line);
  if (start == nullptr) start = dosNameStart(line);
  char* blank = nullptr;
  if (start != nullptr) {
    blank = start - 1;
  } else {
    // Any other form: the name is the last word.
    blank = std::strrchr(line, ' ');
    start = blank + 1;
  }
  *blank = '\0';
  // A CR or LF inside the name is dropped as well.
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

// The terminal's one rule: C0, DEL, C1 (raw or UTF-8 by the locale) and, in
// UTF-8, bytes that are no valid character.
static bool holdsControlCharacter(const char* name) {
  return holdsTerminalControls(name, std::strlen(name), consoleIsUtf8());
}

int isPlainLocalName(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  // A control character in a file name would reach every terminal that
  // lists the directory later, and a TAB or line break splits it in scripts.
  if (holdsControlCharacter(name)) return 0;
  return std::strchr(name, '/') == nullptr ? 1 : 0;
}
