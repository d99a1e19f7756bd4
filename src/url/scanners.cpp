// The field scanners of the URL grammars: the user part in front of '@', the
// host and the port. Each works on one parse position in the URL text and
// leaves it behind what it consumed.
#include "url/url.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

bool endsUserField(char c) { return c == '\0' || c == ':' || c == '@' || isPathSeparator(c); }

const char* skipToFieldEnd(const char* p) {
  while (!endsUserField(*p)) p++;
  return p;
}

// The quoted stretch of a password ("name:'...'"), when the user name at text
// is followed by one: begin is the opening quote, end the closing quote or
// the terminating NUL. False when there is none.
bool findQuotedStretch(const char* text, const char** begin, const char** end) {
  const char* nameEnd = skipToFieldEnd(text);
  if (nameEnd[0] != ':' || nameEnd[1] != '\'') return false;
  *begin = nameEnd + 1;
  const char* close = std::strchr(nameEnd + 2, '\'');
  *end = close != nullptr ? close : nameEnd + 2 + std::strlen(nameEnd + 2);
  return true;
}

// The rule for a user part, applied to the first '@', '/' and '\' found in
// text (skipStart..skipEnd, when given, is left out of the search): the '@'
// must come before the first '/' or before the first '\', or the text must
// hold neither separator.
bool userPartRuleHolds(const char* text, const char* skipStart, const char* skipEnd) {
  const char* at = nullptr;
  const char* slash = nullptr;
  const char* backslash = nullptr;
  for (const char* p = text; *p != '\0'; p++) {
    if (skipStart != nullptr && p == skipStart) {
      if (*skipEnd == '\0') break;
      p = skipEnd;
      continue;
    }
    if (*p == '@' && at == nullptr) at = p;
    if (*p == '/' && slash == nullptr) slash = p;
    if (*p == '\\' && backslash == nullptr) backslash = p;
  }
  if (at == nullptr) return false;
  if (slash != nullptr && slash > at) return true;
  if (backslash != nullptr && backslash > at) return true;
  return slash == nullptr && backslash == nullptr;
}

// The last '@' in from..(the first '/' or '\', or the end); nullptr when
// there is none.
const char* lastAtBeforeSeparator(const char* from) {
  const char* last = nullptr;
  for (const char* p = from; *p != '\0' && !isPathSeparator(*p); p++) {
    if (*p == '@') last = p;
  }
  return last;
}

// The user part read field by field: the user name up to the first ':', '@'
// or separator, the password (quoted stretch, then plain stretch) up to the
// next one. Used where no '@' stands before the first separator behind the
// password's start (an unclosed quote, or an '@' behind a '\' only).
void locateByFields(const char* text, UserPartBounds* bounds) {
  bounds->userBegin = text;
  bounds->userEnd = skipToFieldEnd(text);
  const char* p = bounds->userEnd;
  bounds->hasPassword = *p == ':';
  // The one character that ended the user name (normally ':' or '@') is
  // skipped, but never the end of the text.
  if (*p != '\0') p++;
  if (bounds->hasPassword) {
    bounds->passwordBegin = p;
    if (*p == '\'') {
      p++;
      bounds->quotedBegin = p;
      while (*p != '\0' && *p != '\'') p++;
      bounds->quotedEnd = p;
      if (*p == '\'') p++;
    }
    bounds->plainBegin = p;
    p = skipToFieldEnd(p);
    bounds->plainEnd = p;
    bounds->passwordEnd = p;
    if (*p != '\0') p++;
  }
  bounds->next = p;
}

}  // namespace

int locateUserPart(const char* text, UserPartBounds* bounds) {
  if (*text == '\0') return 0;
  // The '@' is looked for in the text as it stands; a quoted password may
  // also hold '/' or '\' in front of the '@' behind it, so the rule is tried
  // a second time with the quoted stretch left out.
  bool present = userPartRuleHolds(text, nullptr, nullptr);
  const char* quoteBegin = nullptr;
  const char* quoteEnd = nullptr;
  bool quoted = findQuotedStretch(text, &quoteBegin, &quoteEnd);
  if (!present && quoted) present = userPartRuleHolds(text, quoteBegin, quoteEnd);
  if (!present) return 0;

  std::memset(bounds, 0, sizeof *bounds);
  // The user part runs to the last '@' in front of the first separator (a
  // quoted stretch left out): a password that holds ':' or '@' unquoted is
  // read whole, so no piece of it is taken for the host (and shown, logged
  // and looked up) or the port. The user name runs to the first ':'.
  const char* plainFrom = quoted ? quoteEnd + (*quoteEnd != '\0' ? 1 : 0) : text;
  const char* at = lastAtBeforeSeparator(plainFrom);
  if (at == nullptr) {
    locateByFields(text, bounds);
    return 1;
  }
  bounds->userBegin = text;
  const char* colon = quoted ? quoteBegin - 1 : static_cast<const char*>(std::memchr(text, ':', static_cast<std::size_t>(at - text)));
  bounds->hasPassword = colon != nullptr;
  bounds->userEnd = colon != nullptr ? colon : at;
  if (bounds->hasPassword) {
    bounds->passwordBegin = colon + 1;
    if (quoted) {
      bounds->quotedBegin = quoteBegin + 1;
      bounds->quotedEnd = quoteEnd;
    }
    bounds->plainBegin = plainFrom == text ? colon + 1 : plainFrom;
    bounds->plainEnd = at;
    bounds->passwordEnd = at;
  }
  bounds->next = at + 1;
  return 1;
}

int parseUserPass(const char** position, UrlRecord* record) {
  UserPartBounds bounds;
  if (locateUserPart(*position, &bounds) == 0) return 0;

  // A cut user name or password would log in as someone else, so a part
  // longer than its field refuses the URL instead.
  std::size_t userLength = static_cast<std::size_t>(bounds.userEnd - bounds.userBegin);
  std::size_t quotedLength = 0;
  std::size_t plainLength = 0;
  if (bounds.hasPassword) {
    if (bounds.quotedBegin != nullptr) {
      quotedLength = static_cast<std::size_t>(bounds.quotedEnd - bounds.quotedBegin);
    }
    plainLength = static_cast<std::size_t>(bounds.plainEnd - bounds.plainBegin);
  }
  if (userLength >= USER_NAME_SIZE || quotedLength + plainLength >= PASSWORD_SIZE) return -1;

  copyTextPart(record->username, USER_NAME_SIZE, bounds.userBegin, userLength);
  if (bounds.hasPassword) {
    char quoted[PASSWORD_SIZE] = "";
    char plain[PASSWORD_SIZE] = "";
    if (bounds.quotedBegin != nullptr) copyTextPart(quoted, sizeof quoted, bounds.quotedBegin, quotedLength);
    copyTextPart(plain, sizeof plain, bounds.plainBegin, plainLength);
    copyText(record->password, PASSWORD_SIZE, quoted);
    appendText(record->password, PASSWORD_SIZE, plain);
  }
  *position = bounds.next;
  return 1;
}

int parseHost(const char** position, UrlRecord* record) {
  const char* p = *position;
  if (*p == '[') {
    // A bracketed literal ("[::1]", "[2001:db8::1]") holds ':' of its own;
    // the host runs to the closing bracket, which it keeps. Without one the
    // URL is refused: the rest is no host.
    const char* close = p + 1;
    while (*close != '\0' && *close != ']' && !isPathSeparator(*close)) close++;
    if (*close != ']') {
      record->hostname[0] = '\0';
      refuseUrlBecause("the host's '[' is not closed by ']'");
      return 0;
    }
    p = close + 1;
  }
  while (*p != '\0' && *p != ':' && !isPathSeparator(*p)) p++;
  std::size_t length = static_cast<std::size_t>(p - *position);
  record->hostname[0] = '\0';
  // A cut host name would connect somewhere else: refuse it.
  if (length >= HOST_NAME_SIZE) {
    refuseUrlBecause("the host is longer than 1023 characters");
    return 0;
  }
  copyTextPart(record->hostname, HOST_NAME_SIZE, *position, length);
  *position = p;
  return 1;
}

int scanNumber(const char** position, std::int32_t* value) {
  const char* p = *position;
  std::int32_t result = 0;
  bool fits = true;
  for (; *p >= '0' && *p <= '9'; p++) {
    std::int32_t digit = *p - '0';
    if (!fits || result > (INT32_MAX - digit) / 10) {
      fits = false;
      result = INT32_MAX;
      continue;
    }
    result = result * 10 + digit;
  }
  *position = p;
  *value = result;
  return fits ? 1 : 0;
}

int parsePort(const char** position, UrlRecord* record) {
  if (**position != ':') return 0;
  const char* p = *position + 1;
  // ":" before the path or the end names no port: the default holds.
  if (*p == '\0' || isPathSeparator(*p)) {
    record->port = 0;
    *position = p;
    return 1;
  }
  std::int32_t value = 0;
  // A port is a number from 1 to 65535; anything else (letters, 0, 99999)
  // refuses the URL rather than wrap into, or stand for, some other port.
  bool fits = scanNumber(&p, &value) != 0;
  // The number ends at the path, the end or a ':' (popmail's last number);
  // a letter or digit behind it ("80x") makes it no number.
  bool ended = !((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'));
  if (p == *position + 1 || !ended || !fits || value < 1 || value > 65535) {
    refuseUrlBecause("bad port number (a port is a number from 1 to 65535)");
    return -1;
  }
  record->port = value;
  *position = p;
  return 1;
}
