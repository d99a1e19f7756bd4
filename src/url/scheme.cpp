// The scheme table and the dispatch of a URL to the grammar of its scheme:
// the scheme word is recognised in a fixed row order, then the grammar fills
// the one URL record of the run.
#include "url/url.h"

#include <cstring>

#include "platform/platform.h"

UrlRecord urlRecord;

namespace {

struct SchemeRow {
  const char* word;
  UrlType type;
};

// Searched in this order; the order is not that of the codes.
constexpr SchemeRow SCHEME_TABLE[] = {
    {"http:", URL_HTTP},     {"ftp:", URL_FTP},         {"nntp:", URL_NNTP},
    {"gopher:", URL_GOPHER}, {"finger:", URL_FINGER},   {"time:", URL_TIME},
    {"popmail:", URL_POPMAIL}, {"telnet:", URL_TELNET}, {"file:", URL_FILE},
};

// Default ports indexed by the scheme code; file: has none.
constexpr std::int32_t DEFAULT_PORTS[] = {
    0,    // URL_NONE
    21,   // URL_FTP
    80,   // URL_HTTP
    119,  // URL_NNTP
    70,   // URL_GOPHER
    110,  // URL_POPMAIL
    13,   // URL_TIME
    79,   // URL_FINGER
    0,    // URL_FILE
    23,   // URL_TELNET
};
static_assert(sizeof DEFAULT_PORTS / sizeof DEFAULT_PORTS[0] == URL_TELNET + 1);

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

int runGrammar(UrlType type, const char** position, UrlRecord* record) {
  switch (type) {
    case URL_HTTP:
      return parseHttpUrl(position, record);
    case URL_FTP:
      return parseFtpUrl(position, record);
    case URL_NNTP:
      return parseNntpUrl(position, record);
    case URL_GOPHER:
      return parseGopherUrl(position, record);
    case URL_FINGER:
      return parseFingerUrl(position, record);
    case URL_TIME:
      return parseTimeUrl(position, record);
    case URL_POPMAIL:
      return parsePopmailUrl(position, record);
    case URL_TELNET:
      return parseTelnetUrl(position, record);
    case URL_FILE:
      return parseFileUrl(position, record);
    case URL_NONE:
      return 0;
  }
  return 0;
}

}  // namespace

int matchScheme(const char** position, const char* schemeWord) {
  const char* p = *position;
  std::size_t length = std::strlen(schemeWord);
  if (!equalsIgnoringCase(p, schemeWord, length)) return 0;
  // equalsIgnoringCase stops at a NUL in p, so p holds all of the word here.
  p += length;
  if (!isPathSeparator(p[0]) || !isPathSeparator(p[1])) return 0;
  *position = p + 2;
  return 1;
}

int parseUrl(const char* text, UrlRecord* record) {
  std::memset(record, 0, sizeof *record);
  if (text == nullptr) return 0;
  for (const SchemeRow& row : SCHEME_TABLE) {
    const char* position = text;
    if (matchScheme(&position, row.word)) return runGrammar(row.type, &position, record);
  }
  return 0;
}

std::int32_t defaultPort(std::uint8_t urlType) {
  if (urlType > URL_TELNET) return 0;
  return DEFAULT_PORTS[urlType];
}
