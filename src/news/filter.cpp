// The subject filters of an nntp URL: exclusions ("-WORD") and inclusions
// ("WORD" or "+WORD"), compared as plain substrings of the upper-cased
// subject line.
#include "news/news.h"

#include <cstring>

#include "platform/platform.h"

SelectResult filterSubject(char* line, const char (*filters)[FILTER_TEXT_SIZE], int count) {
  if (count <= 0) return SELECT_TAKE;
  if (count > static_cast<int>(FILTER_COUNT)) count = static_cast<int>(FILTER_COUNT);
  // The entries are upper case already; the whole line is converted once, so
  // what is shown and stored is the upper-case form.
  upperCase(line);
  for (int i = 0; i < count; ++i) {
    if (filters[i][0] == '-' && std::strstr(line, filters[i] + 1) != nullptr) return SELECT_EXCLUDE;
  }
  SelectResult result = SELECT_TAKE;
  for (int i = 0; i < count; ++i) {
    if (filters[i][0] == '-') continue;
    const char* word = filters[i][0] == '+' ? filters[i] + 1 : filters[i];
    if (std::strstr(line, word) != nullptr) return SELECT_TAKE;
    result = SELECT_SKIP;
  }
  return result;
}
