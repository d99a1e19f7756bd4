// The URL as it may be shown or logged: the password of its user part is
// replaced by a fixed run of asterisks, so neither the password nor its
// length appears anywhere.
#include "url/url.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Where the text behind the scheme word and its separators starts, for every
// scheme of the table whose text may hold a user part; nullptr when none
// matches (or for file:, whose text has no user part).
const char* textBehindScheme(const char* url) {
  UrlType type = URL_NONE;
  const char* rest = skipSchemeWord(url, &type);
  return type == URL_FILE ? nullptr : rest;
}

void appendPart(char* out, std::size_t outSize, const char* begin, const char* end) {
  std::size_t used = std::strlen(out);
  if (used + 1 >= outSize) return;
  copyTextPart(out + used, outSize - used, begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

void maskUrlPassword(const char* url, char* out, std::size_t outSize) {
  if (outSize == 0) return;
  out[0] = '\0';
  if (url == nullptr) return;
  const char* rest = textBehindScheme(url);
  UserPartBounds bounds;
  // The password is found as parseUserPass finds it; a URL whose user part
  // has no ':' has no password to hide.
  if (rest == nullptr || locateUserPart(rest, &bounds) == 0 || !bounds.hasPassword) {
    copyText(out, outSize, url);
    return;
  }
  appendPart(out, outSize, url, bounds.passwordBegin);
  appendText(out, outSize, PASSWORD_MASK);
  appendText(out, outSize, bounds.passwordEnd);
}

void hideUrlPassword(char* url) {
  if (url == nullptr) return;
  const char* rest = textBehindScheme(url);
  UserPartBounds bounds;
  if (rest == nullptr || locateUserPart(rest, &bounds) == 0 || !bounds.hasPassword) return;
  char* begin = url + (bounds.passwordBegin - url);
  char* end = url + (bounds.passwordEnd - url);
  for (char* p = begin; p < end; ++p) *p = '*';
}
