// The text of an HTTP request: the request target with the bytes a URL may
// not carry percent-encoded, and credentials in the base64 form of Basic
// authentication.
#include <string.h>

#include <cstring>

#include "platform/platform.h"
#include "web/web.h"

// The bytes that stand for themselves in a request target: letters, digits,
// the unreserved marks and the delimiters of a URL (RFC 3986, section 2),
// plus "%" where it starts an escape. A blank, a quote, a control, a byte
// past ASCII and the marks no URL holds ("<", ">", "\", "^", "`", "{", "|",
// "}") are escaped.
static bool standsForItself(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("-._~:/?[]@!$&()*+,;=", c) != nullptr;
}

static bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool encodeRequestPath(const char* path, char* out, std::size_t outSize) {
  static const char hex[] = "0123456789ABCDEF";
  if (outSize == 0) return false;
  std::size_t used = 0;
  bool inQuery = false;
  for (const char* p = path; *p != '\0'; ++p) {
    // A fragment names a place inside the document: it is never sent.
    if (*p == '#') break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '?') inQuery = true;
    // A backslash in the path is a slash, as the URL grammar reads it.
    if (c == '\\' && !inQuery) c = '/';
    bool escape = !standsForItself(c) && !(c == '%' && isHexDigit(p[1]) && isHexDigit(p[2]));
    std::size_t need = escape ? 3 : 1;
    if (used + need >= outSize) {
      out[0] = '\0';
      return false;
    }
    if (escape) {
      out[used++] = '%';
      out[used++] = hex[c >> 4];
      out[used++] = hex[c & 15];
    } else {
      out[used++] = static_cast<char>(c);
    }
  }
  if (used == 0 || out[0] != '/') {
    // A target always starts at the root.
    if (used + 1 >= outSize) {
      out[0] = '\0';
      return false;
    }
    std::memmove(out + 1, out, used);
    out[0] = '/';
    ++used;
  }
  out[used] = '\0';
  return true;
}

bool encodeBase64(const char* bytes, std::size_t length, char* out, std::size_t outSize) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t need = (length + 2) / 3 * 4;
  if (outSize == 0 || need >= outSize) {
    if (outSize > 0) out[0] = '\0';
    return false;
  }
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < length) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < length) value |= static_cast<unsigned char>(bytes[i + 2]);
    out[used++] = alphabet[(value >> 18) & 63];
    out[used++] = alphabet[(value >> 12) & 63];
    out[used++] = i + 1 < length ? alphabet[(value >> 6) & 63] : '=';
    out[used++] = i + 2 < length ? alphabet[value & 63] : '=';
  }
  out[used] = '\0';
  return true;
}

bool basicCredentials(const char* user, const char* password, char* out, std::size_t outSize) {
  char pair[2 * BASIC_FIELD_SIZE + 2];
  if (!formatText(pair, sizeof pair, "%s:%s", user, password)) return false;
  bool done = encodeBase64(pair, std::strlen(pair), out, outSize);
  // The pair in clear does not outlive the call.
  explicit_bzero(pair, sizeof pair);
  return done;
}
