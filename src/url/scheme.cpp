// The scheme table and the dispatch of a URL to the grammar of its scheme:
// the scheme word is recognised in a fixed row order, then the grammar fills
// the one URL record of the run.
#include "url/url.h"

#include <cstring>

#include "platform/platform.h"

UrlRecord urlRecord;

static constexpr std::size_t REFUSAL_SIZE = 256;
static char refusalText[REFUSAL_SIZE];
// The refusal's message is one of its own (refuseUrlWith).
static bool refusalOwnMessage = false;

void refuseUrlBecause(const char* reason) {
  if (refusalText[0] != '\0') return;
  formatText(refusalText, sizeof refusalText, "Error parsing URL: %s", reason);
}

void refuseUrlWith(const char* message) {
  if (refusalText[0] != '\0') return;
  copyText(refusalText, sizeof refusalText, message);
  refusalOwnMessage = true;
}

bool urlRefusalIsOwn() { return refusalOwnMessage; }

const char* urlRefusal() { return refusalText[0] != '\0' ? refusalText : "Error parsing URL"; }

namespace {

struct SchemeRow {
  const char* word;
  UrlType type;
  bool secure;
};

// Searched in this order; the order is not that of the codes. The TLS
// schemes come last and run the grammar of their plain scheme.
constexpr SchemeRow SCHEME_TABLE[] = {
    {"http:", URL_HTTP, false},     {"ftp:", URL_FTP, false},       {"nntp:", URL_NNTP, false},
    {"gopher:", URL_GOPHER, false}, {"finger:", URL_FINGER, false}, {"time:", URL_TIME, false},
    {"popmail:", URL_POPMAIL, false}, {"telnet:", URL_TELNET, false}, {"file:", URL_FILE, false},
    {"https:", URL_HTTP, true},     {"pops:", URL_POPMAIL, true},   {"nntps:", URL_NNTP, true},
};

struct SecurePort {
  UrlType type;
  std::int32_t port;
};

constexpr SecurePort SECURE_PORTS[] = {{URL_HTTP, 443}, {URL_POPMAIL, 995}, {URL_NNTP, 563}};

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

const char* skipSchemeWord(const char* text, UrlType* type) {
  for (const SchemeRow& row : SCHEME_TABLE) {
    const char* position = text;
    if (!matchScheme(&position, row.word)) continue;
    *type = row.type;
    return position;
  }
  return nullptr;
}

// A URL that no scheme row took: names what is wrong with its start. The
// scheme word is shown only when it is short and plain (letters, digits,
// '+', '-', '.'), so no password or control byte of the URL reaches the
// console this way.
static void refuseScheme(const char* text) {
  const char* colon = text;
  while (*colon != '\0' && *colon != ':' && !isPathSeparator(*colon)) colon++;
  if (*colon != ':' || colon == text) {
    refuseUrlBecause("no scheme (a URL starts with one, such as http://)");
    return;
  }
  std::size_t length = static_cast<std::size_t>(colon - text);
  bool plain = length < 32;
  for (const char* p = text; plain && p < colon; p++) {
    char c = *p;
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  }
  if (!plain) {
    refuseUrlBecause("no scheme (a URL starts with one, such as http://)");
    return;
  }
  char word[40];
  copyTextPart(word, sizeof word, text, length + 1);
  char reason[128];
  for (const SchemeRow& row : SCHEME_TABLE) {
    if (std::strlen(row.word) == length + 1 && equalsIgnoringCase(text, row.word, length + 1)) {
      formatText(reason, sizeof reason, "%s is not followed by //", word);
      refuseUrlBecause(reason);
      return;
    }
  }
  formatText(reason, sizeof reason, "unsupported scheme %s (corvane --help lists the schemes)", word);
  refuseUrlBecause(reason);
}

int parseUrl(const char* text, UrlRecord* record) {
  std::memset(record, 0, sizeof *record);
  refusalText[0] = '\0';
  refusalOwnMessage = false;
  if (text == nullptr || text[0] == '\0') {
    refuseUrlBecause("no URL given");
    return 0;
  }
  for (const SchemeRow& row : SCHEME_TABLE) {
    const char* position = text;
    if (!matchScheme(&position, row.word)) continue;
    int parsed = runGrammar(row.type, &position, record);
    if (parsed != 0) record->secure = row.secure ? 1 : 0;
    return parsed;
  }
  refuseScheme(text);
  return 0;
}

std::int32_t defaultPort(std::uint8_t urlType) {
  if (urlType > URL_TELNET) return 0;
  return DEFAULT_PORTS[urlType];
}

std::int32_t recordDefaultPort(const UrlRecord* record) {
  if (record->secure != 0) {
    for (const SecurePort& row : SECURE_PORTS) {
      if (row.type == record->urlType) return row.port;
    }
  }
  return defaultPort(record->urlType);
}
