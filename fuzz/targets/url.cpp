// The URL parser on arbitrary text: every field of the record ends inside its
// width, the counts stay in their bounds, a port taken is 1..65535 (or 0 for
// the default), a refused URL leaves an empty record and a message naming
// the refusal behind, the password mask covers exactly what the parser took
// for the password in every scheme of the table but file:, and overwriting
// the password in place hides it and nothing else; bracketed hosts stay
// whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzcheck.h"
#include "url/url.h"

namespace {

void checkRecordFields(const UrlRecord& record) {
  FUZZ_CHECK(fuzz::terminatedWithin(record.hostname, HOST_NAME_SIZE));
  FUZZ_CHECK(fuzz::terminatedWithin(record.path, URL_PATH_SIZE));
  FUZZ_CHECK(fuzz::terminatedWithin(record.username, USER_NAME_SIZE));
  FUZZ_CHECK(fuzz::terminatedWithin(record.password, PASSWORD_SIZE));
  FUZZ_CHECK(record.toParse >= 0 && record.toParse <= static_cast<std::int32_t>(FILTER_COUNT));
  for (std::size_t i = 0; i < FILTER_COUNT; ++i) {
    FUZZ_CHECK(fuzz::terminatedWithin(record.filters[i], FILTER_TEXT_SIZE));
    // Entries past the count are never filled.
    if (static_cast<std::int32_t>(i) >= record.toParse) FUZZ_CHECK(record.filters[i][0] == '\0');
  }
  FUZZ_CHECK(record.startNum >= 0 && record.endNum >= 0);
  // 0 leaves the scheme's default; anything else is a real port.
  FUZZ_CHECK(record.port >= 0 && record.port <= 65535);
}

bool isEmptyRecord(const UrlRecord& record) {
  return record.urlType == URL_NONE && record.hostname[0] == '\0' && record.path[0] == '\0' &&
         record.toParse == 0 && record.username[0] == '\0' && record.password[0] == '\0';
}

// The text behind the scheme word of any table row (https, pops and nntps
// included), or nullptr; file: has no user part.
const char* textBehindScheme(const char* url) {
  UrlType type = URL_NONE;
  const char* rest = skipSchemeWord(url, &type);
  return type == URL_FILE ? nullptr : rest;
}

// Overwriting the password in place: the text keeps its length, the
// password's stretch holds asterisks only, every other byte is unchanged,
// and masking the overwritten text shows no more than masking the original:
// the same text, or (an unclosed quote no longer reads as one) the
// overwritten text itself.
void checkHide(const char* url, std::size_t urlLength) {
  fuzz::HeapText hidden{std::string(url, urlLength)};
  hideUrlPassword(hidden.text);
  FUZZ_CHECK(hidden.text[urlLength] == '\0' && std::strlen(hidden.text) == urlLength);
  const char* rest = textBehindScheme(url);
  UserPartBounds bounds;
  bool hasPassword = rest != nullptr && locateUserPart(rest, &bounds) == 1 && bounds.hasPassword;
  std::size_t begin = hasPassword ? static_cast<std::size_t>(bounds.passwordBegin - url) : urlLength;
  std::size_t end = hasPassword ? static_cast<std::size_t>(bounds.passwordEnd - url) : urlLength;
  for (std::size_t i = 0; i < urlLength; ++i) {
    if (i >= begin && i < end) {
      FUZZ_CHECK(hidden.text[i] == '*');
    } else {
      FUZZ_CHECK(hidden.text[i] == url[i]);
    }
  }
  std::size_t outSize = urlLength + std::strlen(PASSWORD_MASK) + 1;
  std::string fromUrl(outSize, '\0');
  std::string fromHidden(outSize, '\0');
  maskUrlPassword(url, fromUrl.data(), outSize);
  maskUrlPassword(hidden.text, fromHidden.data(), outSize);
  FUZZ_CHECK(std::strcmp(fromUrl.c_str(), fromHidden.c_str()) == 0 || std::strcmp(fromHidden.c_str(), hidden.text) == 0);
}

void checkUserPartBounds(const char* text, std::size_t length) {
  UserPartBounds bounds;
  if (locateUserPart(text, &bounds) == 0) return;
  const char* end = text + length;
  auto inside = [&](const char* p) { return p >= text && p <= end; };
  FUZZ_CHECK(bounds.userBegin == text);
  FUZZ_CHECK(inside(bounds.userEnd) && inside(bounds.next) && bounds.next >= bounds.userEnd);
  if (bounds.hasPassword) {
    FUZZ_CHECK(inside(bounds.passwordBegin) && inside(bounds.passwordEnd) && inside(bounds.plainBegin));
    FUZZ_CHECK(bounds.passwordBegin <= bounds.plainBegin && bounds.plainBegin <= bounds.plainEnd);
    FUZZ_CHECK(bounds.plainEnd == bounds.passwordEnd && bounds.passwordEnd <= bounds.next);
    if (bounds.quotedBegin != nullptr) {
      FUZZ_CHECK(bounds.passwordBegin < bounds.quotedBegin && bounds.quotedBegin <= bounds.quotedEnd);
      FUZZ_CHECK(bounds.quotedEnd <= bounds.plainBegin);
    }
  }
}

void checkMask(const char* url, std::size_t urlLength, const UrlRecord& record, int parsed, std::size_t outSize) {
  std::string outBuffer(outSize + 1, '\x7f');
  char* out = outBuffer.data();
  maskUrlPassword(url, out, outSize);
  FUZZ_CHECK(outBuffer[outSize] == '\x7f');  // nothing written past outSize
  if (outSize == 0) return;
  FUZZ_CHECK(fuzz::terminatedWithin(out, outSize));

  const char* rest = textBehindScheme(url);
  UserPartBounds bounds;
  bool hasPassword = rest != nullptr && locateUserPart(rest, &bounds) == 1 && bounds.hasPassword;
  if (!hasPassword) {
    FUZZ_CHECK(std::strncmp(out, url, outSize - 1) == 0);
    return;
  }
  std::string expected = std::string(url, bounds.passwordBegin) + PASSWORD_MASK + bounds.passwordEnd;
  if (expected.size() < outSize) FUZZ_CHECK(expected == out);
  FUZZ_CHECK(std::strlen(out) < outSize && urlLength + std::strlen(PASSWORD_MASK) + 1 >= std::strlen(out));

  // What the parser took for the password lies inside the masked stretch.
  bool takesUserPart = record.urlType == URL_HTTP || record.urlType == URL_FTP || record.urlType == URL_POPMAIL ||
                       record.urlType == URL_FINGER || record.urlType == URL_TELNET;
  std::size_t valueLength = static_cast<std::size_t>(bounds.plainEnd - bounds.plainBegin);
  if (bounds.quotedBegin != nullptr) valueLength += static_cast<std::size_t>(bounds.quotedEnd - bounds.quotedBegin);
  // (An empty user part leaves the anonymous login of ftp in the record.)
  if (parsed && takesUserPart && valueLength > 0) {
    std::size_t regionLength = static_cast<std::size_t>(bounds.passwordEnd - bounds.passwordBegin);
    FUZZ_CHECK(fuzz::isSubsequence(record.password, std::strlen(record.password), bounds.passwordBegin, regionLength));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // ftp and telnet URLs without a user consult the credentials file: none here.
  unsetenv("NETRC");
  unsetenv("ETC");
  unsetenv("CORVANE_ANONYMOUS_PASSWORD");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sizes the mask's output buffer; the rest is the URL.
  std::size_t outSize = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  bytes = bytes.substr(0, std::strlen(bytes.c_str()));
  fuzz::HeapText url(bytes);

  UrlRecord record;
  std::memset(&record, 0x55, sizeof record);
  int parsed = parseUrl(url.text, &record);
  FUZZ_CHECK(parsed == 0 || parsed == 1);
  checkRecordFields(record);
  if (parsed) {
    FUZZ_CHECK(record.urlType >= URL_FTP && record.urlType <= URL_TELNET);
    // A bracketed literal may hold ':' inside its brackets, never a
    // separator; behind them (and in any other host) none of the three.
    const char* plainHost = record.hostname;
    if (record.hostname[0] == '[') {
      const char* close = std::strchr(record.hostname, ']');
      FUZZ_CHECK(close != nullptr);
      FUZZ_CHECK(std::strcspn(record.hostname, "/\\") >= static_cast<std::size_t>(close - record.hostname));
      plainHost = close + 1;
    }
    FUZZ_CHECK(std::strpbrk(plainHost, ":/\\") == nullptr);
    char authority[AUTHORITY_SIZE];
    FUZZ_CHECK(formatAuthority(&record, authority, sizeof authority));
    FUZZ_CHECK(std::strncmp(authority, record.hostname, std::strlen(record.hostname)) == 0);
    FUZZ_CHECK(defaultPort(record.urlType) >= 0 && defaultPort(record.urlType) < 65536);
    // Only http, popmail and nntp have a TLS form.
    FUZZ_CHECK(record.secure == 0 || record.urlType == URL_HTTP || record.urlType == URL_POPMAIL ||
               record.urlType == URL_NNTP);
    FUZZ_CHECK(recordDefaultPort(&record) >= 0 && recordDefaultPort(&record) < 65536);
  } else {
    // A refusal names itself: "Error parsing URL", possibly with the part
    // that is wrong, or the news filter limit (more than 20 entries is a
    // refusal, never an exit).
    const char* refusal = urlRefusal();
    FUZZ_CHECK(refusal != nullptr && std::strlen(refusal) < 256);
    FUZZ_CHECK(std::strncmp(refusal, "Error parsing URL", 17) == 0 ||
               std::strcmp(refusal, "Error:20 things to look for max") == 0);
    if (std::strcmp(refusal, "Error:20 things to look for max") == 0) {
      FUZZ_CHECK(record.urlType == URL_NNTP && record.toParse == static_cast<std::int32_t>(FILTER_COUNT));
    }
    if (record.urlType == URL_NONE) FUZZ_CHECK(isEmptyRecord(record));
  }

  const char* rest = textBehindScheme(url.text);
  if (rest != nullptr) checkUserPartBounds(rest, std::strlen(rest));

  checkMask(url.text, url.length, record, parsed, outSize);
  checkMask(url.text, url.length, record, parsed, url.length + 16);
  checkHide(url.text, url.length);

  // The number scanner stops behind the digits and never wraps.
  const char* position = url.text;
  std::int32_t value = -1;
  int fits = scanNumber(&position, &value);
  FUZZ_CHECK(position >= url.text && position <= url.text + url.length);
  FUZZ_CHECK(value >= 0 && (fits == 1 || value == INT32_MAX));
  return 0;
}
