// Redirects: which replies are followed, the URL a Location names (resolved
// against the URL that was asked for), and whether a hop may be taken.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "url/url.h"
#include "web/scan/scan.h"
#include "web/web.h"

bool isRedirectStatus(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool redirectsFollowed() {
  const char* setting = std::getenv("CORVANE_NO_REDIRECTS");
  return setting == nullptr || setting[0] == '\0' || std::strcmp(setting, "0") == 0;
}

bool formatTargetUrl(const UrlRecord* record, char* out, std::size_t outSize) {
  char authority[AUTHORITY_SIZE];
  if (!formatAuthority(record, authority, sizeof authority)) return false;
  if (!formatText(out, outSize, "%s://%s", record->secure != 0 ? "https" : "http", authority)) return false;
  std::size_t pathStart = std::strlen(out);
  if (record->path[0] != '/' && record->path[0] != '\\' && !appendText(out, outSize, "/")) return false;
  if (!appendText(out, outSize, record->path)) return false;
  // The path's backslashes are slashes, as the URL grammar reads them.
  for (char* p = out + pathStart; *p != '\0' && *p != '?'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

bool resolveLocation(const char* base, const char* location, std::size_t length, char* out, std::size_t outSize) {
  char link[LINK_VALUE_SIZE];
  if (length == 0 || !copyTextPart(link, sizeof link, location, length) || std::strlen(link) != length) return false;
  // "//host/path" keeps the scheme of the URL it came from; a scheme
  // corvane does not fetch gives no URL (out then holds the Location, for
  // the refusal).
  const char* resolved = resolveLink(base, link);
  if (resolved[0] == '\0') {
    copyText(out, outSize, link);
    return false;
  }
  return copyText(out, outSize, resolved);
}

bool sameOrigin(const UrlRecord* a, const UrlRecord* b) {
  std::size_t length = std::strlen(a->hostname);
  return a->secure == b->secure && (a->port & 0xFFFF) == (b->port & 0xFFFF) && std::strlen(b->hostname) == length &&
         equalsIgnoringCase(a->hostname, b->hostname, length);
}
