// Proxies from the environment: which one a URL goes through (http_proxy,
// https_proxy and no_proxy, read in both cases where that is the custom),
// and the CONNECT tunnel that carries an https request through one.
#include <string.h>

#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"
#include "web/web.h"

// The first of the names that is set and not empty; nullptr when none.
static const char* firstSetting(const char* first, const char* second) {
  for (const char* name : {first, second}) {
    if (name == nullptr) continue;
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// The host without the brackets of an IPv6 literal, into out.
static void bareHost(const char* host, char* out, std::size_t outSize) {
  std::size_t length = std::strlen(host);
  if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
    copyTextPart(out, outSize, host + 1, length - 2);
  } else {
    copyText(out, outSize, host);
  }
}

// An IPv4 or IPv6 address (digits, dots, colons, hex): matched whole only.
static bool isAddress(const char* name) {
  if (std::strchr(name, ':') != nullptr) return true;
  for (const char* p = name; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  return name[0] != '\0';
}

bool hostBypassesProxy(const char* host, const char* noProxy) {
  if (noProxy == nullptr) return false;
  char name[HOST_NAME_SIZE];
  bareHost(host, name, sizeof name);
  bool address = isAddress(name);
  std::size_t nameLength = std::strlen(name);
  // A name that ends in a dot is the same name.
  if (nameLength > 0 && name[nameLength - 1] == '.') name[--nameLength] = '\0';
  const char* p = noProxy;
  while (*p != '\0') {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t') ++p;
    std::size_t length = static_cast<std::size_t>(p - start);
    if (length == 0) continue;
    char entry[HOST_NAME_SIZE];
    copyTextPart(entry, sizeof entry, start, length);
    if (std::strcmp(entry, "*") == 0) return true;
    char bare[HOST_NAME_SIZE];
    bareHost(entry, bare, sizeof bare);
    // ".example.org" and "example.org" both name the domain and every host in it.
    const char* domain = bare[0] == '.' ? bare + 1 : bare;
    std::size_t domainLength = std::strlen(domain);
    if (domainLength > 0 && domain[domainLength - 1] == '.') --domainLength;
    if (domainLength == 0 || domainLength > nameLength) continue;
    const char* tail = name + nameLength - domainLength;
    if (!equalsIgnoringCase(tail, domain, domainLength)) continue;
    if (tail == name || (!address && tail[-1] == '.')) return true;
  }
  return false;
}

const char* proxySetting(bool secure) {
  // The upper-case HTTP_PROXY is not read: a web server's CGI environment
  // sets it from a request's "Proxy:" line.
  return secure ? firstSetting("https_proxy", "HTTPS_PROXY") : firstSetting("http_proxy", nullptr);
}

bool parseProxyUrl(const char* text, UrlRecord* proxy) {
  char url[HOST_NAME_SIZE + URL_PATH_SIZE];
  // A proxy named without a scheme is an HTTP proxy.
  bool hasScheme = std::strstr(text, "://") != nullptr;
  if (!formatText(url, sizeof url, "%s%s", hasScheme ? "" : "http://", text)) return false;
  if (!parseUrl(url, proxy) || proxy->urlType != URL_HTTP || proxy->secure != 0 || proxy->hostname[0] == '\0') {
    return false;
  }
  if (proxy->port == 0) proxy->port = PROXY_DEFAULT_PORT;
  return true;
}

bool proxyUsedFor(const UrlRecord* target, UrlRecord* proxy) {
  const char* setting = proxySetting(target->secure != 0);
  if (setting == nullptr) return false;
  if (hostBypassesProxy(target->hostname, firstSetting("no_proxy", "NO_PROXY"))) return false;
  if (!parseProxyUrl(setting, proxy)) {
    char shown[LINE_BUFFER_SIZE / 2];
    maskUrlPassword(setting, shown, sizeof shown);
    char message[sizeof shown + 64];
    formatText(message, sizeof message, "Error: cannot use the proxy %s (an http:// proxy is needed)", shown);
    fatalError(Outcome::Connect, message);
  }
  return true;
}

void openTunnel(const UrlRecord* target, const char* proxyCredentials) {
  char authority[AUTHORITY_SIZE];
  unsigned port = static_cast<unsigned>(target->port) & 0xFFFFu;
  formatText(authority, sizeof authority, "%s:%u", target->hostname, port);
  char request[AUTHORITY_SIZE * 2 + 512];
  char shown[AUTHORITY_SIZE * 2 + 512];
  formatText(request, sizeof request, "CONNECT %s HTTP/1.0\r\nHost: %s\r\n", authority, authority);
  copyText(shown, sizeof shown, request);
  if (proxyCredentials != nullptr) {
    appendText(request, sizeof request, "Proxy-Authorization: Basic ");
    appendText(request, sizeof request, proxyCredentials);
    appendText(request, sizeof request, "\r\n");
    appendText(shown, sizeof shown, "Proxy-Authorization: Basic ********\r\n");
  }
  appendText(request, sizeof request, "\r\n");
  appendText(shown, sizeof shown, "\r\n");
  if (sendText(controlSocket, request) < 0) {
    explicit_bzero(request, sizeof request);
    fatalError(Outcome::Connect, "Error: the proxy closed the connection");
  }
  explicit_bzero(request, sizeof request);
  watchText(shown);

  // The proxy's reply: a status line and header lines up to a blank line,
  // after which the stream belongs to the server. Lines are read one at a
  // time, so nothing of the server's first bytes is taken with them.
  char line[HTTP_HEADER_BLOCK];
  char statusLine[HTTP_HEADER_BLOCK];
  statusLine[0] = '\0';
  for (int count = 0;; ++count) {
    if (count >= TUNNEL_REPLY_LINES || receiveLine(controlSocket, line, sizeof line) != 1) {
      fatalError(Outcome::Connect, "Error: the proxy closed the connection before its reply to CONNECT");
    }
    stampActivity();
    watchPeerText(line, std::strlen(line));
    if (count == 0) {
      copyText(statusLine, sizeof statusLine, line);
      continue;
    }
    if (line[0] == '\r' || line[0] == '\n') break;
  }
  int code = replyStatusCode(statusLine);
  if (code >= 200 && code <= 299) return;
  static char message[4 * HTTP_HEADER_BLOCK + 64];
  copyText(message, sizeof message, "Error: the proxy answered ");
  appendPeerText(message, sizeof message, statusLine, statusLineLength(statusLine));
  fatalError(Outcome::Connect, message);
}
