// The markup stripper: drops tags (also those split across calls), turns
// "&nbsp;" into a blank and thins runs of line feeds within one call.
#include "web/web.h"

#include <cstring>

static int insideTag = 0;
static char previousCharacter = '\0';
static char characterBefore = '\0';
static char stripResult[STRIP_INPUT_LIMIT + 1];

void resetStripState() {
  insideTag = 0;
  previousCharacter = '\0';
  characterBefore = '\0';
}

const char* stripMarkup(char* text) {
  std::size_t length = 0;
  char current = '\0';
  char* p = text;
  char* end = text + strnlen(text, STRIP_INPUT_LIMIT);
  // A tag left open by the previous call: its rest is dropped here, and
  // its ">" just below.
  if (insideTag) {
    while (p < end && *p != '>') ++p;
    if (p < end) insideTag = 0;
  }
  while (p < end) {
    while (p < end && *p == '<') {
      insideTag = 1;
      while (p < end && *p != '>') ++p;
      if (p == end) break;
      insideTag = 0;
      ++p;
    }
    if (p == end) break;
    if (end - p >= 6 && std::strncmp(p, "&nbsp;", 6) == 0) {
      p += 5;
      *p = ' ';
    }
    if (*p != '>') {
      characterBefore = previousCharacter;
      previousCharacter = current;
      current = *p;
      // Line feeds that were dropped still count in the history; carriage
      // returns are ordinary characters, so CR LF lines are never thinned.
      if (!(characterBefore == '\n' && previousCharacter == '\n' && current == '\n')) {
        stripResult[length++] = current;
      }
    }
    ++p;
  }
  if (length <= 3) length = 0;
  stripResult[length] = '\0';
  return stripResult;
}
