// Wildcard patterns of FTP file names: whether a name holds one, and the
// match of a listed name against it.
#include "ftp/ftp.h"

#include <cstring>

#include "platform/platform.h"

int wildcardMode = 0;

// Patterns and names are compared on copies of this size.
static constexpr std::size_t MATCH_TEXT_SIZE = 1024;

int hasWildcard(const char* text) {
  if (text == nullptr) return wildcardMode;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '*' || *at == '?') {
      wildcardMode = 1;
      break;
    }
  }
  return wildcardMode;
}

int matchWildcard(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return 0;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  char patternCopy[MATCH_TEXT_SIZE];
  char nameCopy[MATCH_TEXT_SIZE];
  copyText(patternCopy, sizeof patternCopy, pattern);
  copyText(nameCopy, sizeof nameCopy, name);
  upperCase(patternCopy);
  upperCase(nameCopy);
  if (patternCopy[0] == '\0' || nameCopy[0] == '\0') return 0;

  const char* p = patternCopy;
  const char* s = nameCopy;
  for (;;) {
    // Whichever text runs out first decides a match: "abc" matches "ab" and
    // "ab" matches "abc".
    if (*p == '\0' || *s == '\0') return 1;
    if (*p != '?' && *p != '*' && *p != *s) return 0;
    if (*p == '*') {
      ++p;
      if (*p == '\0') return 1;
      // The first name character equal to the one after the star is taken;
      // that character is compared literally, even a '?' or '*'.
      while (*s != *p) {
        if (*s == '\0') return 0;
        ++s;
      }
    }
    ++p;
    ++s;
  }
}
