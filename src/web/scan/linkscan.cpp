// The HTML link scanner: tags are assembled from a page that arrives one byte
// at a time, classified by element, and the link attribute's value is cut out
// and resolved against a base. Every buffer is a fixed array of its own, so
// the scanner needs no allocation and cannot fail.
#include "web/scan/scan.h"

#include <cctype>
#include <cstring>

#include "platform/platform.h"

static int tagState = TAG_FRESH;
static char tagText[TAG_TEXT_SIZE];
static std::size_t tagLength = 0;
static char oneCharacter[2];
static char classifierCopy[LINK_VALUE_SIZE];
static char linkValue[LINK_VALUE_SIZE];
static char resolvedLink[RESOLVED_LINK_SIZE];
static const char emptyText[] = "";

static void clearTagText() {
  tagText[0] = '\0';
  tagLength = 0;
}

void resetTagScanner() {
  tagState = TAG_FRESH;
  clearTagText();
}

const char* assembleTag(unsigned char c) {
  if (tagState == TAG_FRESH) {
    clearTagText();
    tagState = TAG_OUTSIDE;
  }
  switch (c) {
    case '<':
      // A "<" while a tag is being collected is part of that tag's text.
      if (tagState != TAG_INSIDE) {
        tagState = TAG_INSIDE;
        clearTagText();
        return emptyText;
      }
      break;
    case '\r':
    case '\n':
      if (tagState == TAG_INSIDE) return emptyText;
      break;
    case '>':
      if (tagState == TAG_INSIDE) tagState = TAG_DONE;
      break;
    default:
      break;
  }
  switch (tagState) {
    case TAG_OUTSIDE:
      oneCharacter[0] = static_cast<char>(c);
      oneCharacter[1] = '\0';
      return oneCharacter;
    case TAG_INSIDE:
      // A tag longer than the limit is dropped whole; only the next "<"
      // starts collecting again.
      if (tagLength > TAG_TEXT_LIMIT - 1) {
        clearTagText();
        tagState = TAG_OVERFLOW;
        return emptyText;
      }
      tagText[tagLength++] = static_cast<char>(c);
      tagText[tagLength] = '\0';
      return emptyText;
    case TAG_DONE:
      tagState = TAG_OUTSIDE;
      return tagText;
    default:
      return emptyText;
  }
}

static bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* classifyTag(const char* text) {
  copyText(classifierCopy, sizeof classifierCopy, text);
  for (char* p = classifierCopy; *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  const char* name = classifierCopy;
  while (*name == ' ') ++name;
  // End tags, comments, declarations and very short tags carry no link.
  if (*name == '/' || *name == '!' || std::strlen(name) < 7) return emptyText;
  // Any element whose name begins with "a" (area as well) and frameset too.
  if (name[0] == 'a' && std::strstr(name, "href") != nullptr) return attributeValue(text, "href");
  if (startsWith(name, "img")) return attributeValue(text, "src");
  if (startsWith(name, "frame")) return attributeValue(text, "src");
  if (startsWith(name, "body")) return attributeValue(text, "background");
  return emptyText;
}

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Moves p past the value that starts at it: a quoted value to behind its
// closing quote (or to the tag's end when there is none), an unquoted one to
// a blank or the tag's end. Gives the value's bounds, without the quotes.
static const char* passValue(const char* p, const char** begin, const char** end, bool* quoted) {
  char quote = (*p == '"' || *p == '\'') ? *p++ : '\0';
  *begin = p;
  while (*p != '\0' && (quote != '\0' ? *p != quote : !isBlank(*p))) ++p;
  *end = p;
  *quoted = quote != '\0';
  if (*p != '\0' && quote != '\0') ++p;
  return p;
}

// Puts the UTF-8 form of code point into out (room for 4 bytes); the
// number of bytes.
static std::size_t putUtf8(unsigned long code, char* out) {
  auto byte = [](unsigned long value) { return static_cast<char>(static_cast<unsigned char>(value)); };
  if (code < 0x80) {
    out[0] = byte(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = byte(0xC0 | (code >> 6));
    out[1] = byte(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = byte(0xE0 | (code >> 12));
    out[1] = byte(0x80 | ((code >> 6) & 0x3F));
    out[2] = byte(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (code >> 18));
  out[1] = byte(0x80 | ((code >> 12) & 0x3F));
  out[2] = byte(0x80 | ((code >> 6) & 0x3F));
  out[3] = byte(0x80 | (code & 0x3F));
  return 4;
}

// The reference at text (just past its "&"): the number of characters it
// takes (0 when it is none) and the code point it stands for. Numbers in
// decimal ("#38") or hexadecimal ("#x26"), their ";" optional; the named
// references of URLs with their ";". A number that is no character (0, a
// surrogate, past U+10FFFF) stands for U+FFFD.
static std::size_t characterReference(const char* text, unsigned long* code) {
  if (text[0] == '#') {
    bool hex = text[1] == 'x' || text[1] == 'X';
    std::size_t i = hex ? 2 : 1;
    std::size_t digits = 0;
    unsigned long value = 0;
    for (;; ++i, ++digits) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      int digit = std::isdigit(c) != 0                   ? c - '0'
                  : hex && std::isxdigit(c) != 0         ? std::tolower(c) - 'a' + 10
                                                         : -1;
      if (digit < 0) break;
      // Past U+10FFFF the value only needs to stay too large.
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    if (digits == 0) return 0;
    if (text[i] == ';') ++i;
    *code = (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) ? 0xFFFD : value;
    return i;
  }
  static const struct {
    const char* name;
    unsigned long code;
  } named[] = {{"amp;", '&'},  {"AMP;", '&'},   {"lt;", '<'},    {"LT;", '<'},     {"gt;", '>'},
               {"GT;", '>'},   {"quot;", '"'},  {"QUOT;", '"'},  {"apos;", '\''}, {"nbsp;", 0xA0}};
  for (const auto& entry : named) {
    std::size_t length = std::strlen(entry.name);
    if (std::strncmp(text, entry.name, length) == 0) {
      *code = entry.code;
      return length;
    }
  }
  return 0;
}

void decodeCharacterReferences(char* text) {
  // The decoded form of a reference is never longer than the reference, so
  // the text is rewritten in place from left to right.
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    unsigned long code = 0;
    std::size_t length = *in == '&' ? characterReference(in + 1, &code) : 0;
    if (length == 0) {
      *out++ = *in++;
      continue;
    }
    in += 1 + length;
    out += putUtf8(code, out);
  }
  *out = '\0';
}

// Removes the blanks at both ends of text.
static void trimBlanks(char* text) {
  std::size_t start = 0;
  while (isBlank(text[start])) ++start;
  std::size_t length = std::strlen(text + start);
  while (length > 0 && isBlank(text[start + length - 1])) --length;
  std::memmove(text, text + start, length);
  text[length] = '\0';
}

const char* baseOfTag(const char* text) {
  while (*text == ' ') ++text;
  if (!equalsIgnoringCase(text, "base", 4) || !isBlank(text[4])) return emptyText;
  return attributeValue(text, "href");
}

const char* attributeValue(const char* text, const char* name) {
  linkValue[0] = '\0';
  std::size_t nameLength = std::strlen(name);
  if (nameLength == 0) return emptyText;
  // The first occurrence of the name followed by "=" wins, even inside a
  // longer name (the line breaks of a tag are gone, so a name may stand
  // right behind the element's name); the values of other attributes are
  // passed over, so a name inside one of them is never taken.
  const char* p = text;
  while (*p != '\0') {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool quoted = false;
    if (equalsIgnoringCase(p, name, nameLength)) {
      const char* q = p + nameLength;
      while (isBlank(*q)) ++q;
      if (*q == '=') {
        ++q;
        while (isBlank(*q)) ++q;
        passValue(q, &begin, &end, &quoted);
        std::size_t length = 0;
        while (begin + length < end && length < LINK_VALUE_SIZE - 1) {
          linkValue[length] = begin[length];
          ++length;
        }
        linkValue[length] = '\0';
        // The value means what its character references stand for; only
        // then are its fragment (a place in the page, not something to
        // fetch) and, in a quoted value, the blanks at its ends left out.
        decodeCharacterReferences(linkValue);
        char* fragment = std::strchr(linkValue, '#');
        if (fragment != nullptr) *fragment = '\0';
        if (quoted) trimBlanks(linkValue);
        return linkValue;
      }
    }
    if (*p == '=') {
      ++p;
      while (isBlank(*p)) ++p;
      p = passValue(p, &begin, &end, &quoted);
    } else {
      ++p;
    }
  }
  return emptyText;
}

// Appends the first count bytes of src to the text in dest; false when they
// did not fit.
static bool appendTextPart(char* dest, std::size_t destSize, const char* src, std::size_t count) {
  std::size_t used = std::strlen(dest);
  return copyTextPart(dest + used, destSize - used, src, count);
}

// The parts of a URI reference (the split of RFC 3986, appendix B), as
// pieces of the text: each part is present or not, and may be empty.
struct ReferenceParts {
  const char* scheme;
  std::size_t schemeLength;
  bool hasAuthority;
  const char* authority;
  std::size_t authorityLength;
  const char* path;
  std::size_t pathLength;
  bool hasQuery;
  const char* query;
  std::size_t queryLength;
};

// The length of the scheme at the start of text and its ":" (a letter, then
// letters, digits, "+", "-" or "."), or 0 when text does not start with one.
static std::size_t schemeLength(const char* text) {
  if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  std::size_t length = 1;
  while (std::isalnum(static_cast<unsigned char>(text[length])) != 0 || text[length] == '+' || text[length] == '-' ||
         text[length] == '.') {
    ++length;
  }
  return text[length] == ':' ? length : 0;
}

// Splits text into its parts; a fragment is dropped. A bracketed authority
// ("[::1]:8080") holds no "/", "?" or "#", so it is taken whole.
static void splitReference(const char* text, ReferenceParts* parts) {
  *parts = ReferenceParts{};
  const char* p = text;
  parts->schemeLength = schemeLength(p);
  if (parts->schemeLength > 0) {
    parts->scheme = p;
    p += parts->schemeLength + 1;
  }
  if (p[0] == '/' && p[1] == '/') {
    p += 2;
    parts->hasAuthority = true;
    parts->authority = p;
    while (*p != '\0' && *p != '/' && *p != '?' && *p != '#') ++p;
    parts->authorityLength = static_cast<std::size_t>(p - parts->authority);
  }
  parts->path = p;
  while (*p != '\0' && *p != '?' && *p != '#') ++p;
  parts->pathLength = static_cast<std::size_t>(p - parts->path);
  if (*p == '?') {
    parts->hasQuery = true;
    parts->query = ++p;
    while (*p != '\0' && *p != '#') ++p;
    parts->queryLength = static_cast<std::size_t>(p - parts->query);
  }
}

// The schemes whose links the programs hand on: those corvane fetches from
// a server, plain or over TLS. Any other scheme (mail, news:, javascript:, data:, file:, ...)
// names nothing to fetch from the page's server.
static bool isFetchableScheme(const char* scheme, std::size_t length) {
  static const char* const fetchable[] = {"http", "https", "ftp", "gopher", "nntp", "nntps",
                                          "finger", "time", "popmail", "pops"};
  for (const char* word : fetchable) {
    if (std::strlen(word) == length && equalsIgnoringCase(scheme, word, length)) return true;
  }
  return false;
}

// Removes the "." and ".." segments of path (RFC 3986, 5.2.4) into out; a
// ".." above the root is dropped. False when out is too small.
static bool removeDotSegments(const char* path, std::size_t pathLength, char* out, std::size_t outSize) {
  std::size_t in = 0;
  std::size_t length = 0;
  auto rest = [&](const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return pathLength - in >= n && std::strncmp(path + in, prefix, n) == 0;
  };
  auto restIs = [&](const char* whole) { return pathLength - in == std::strlen(whole) && rest(whole); };
  auto dropLastSegment = [&]() {
    while (length > 0 && out[length - 1] != '/') --length;
    if (length > 0) --length;
  };
  auto put = [&](char c) {
    if (length + 1 >= outSize) return false;
    out[length++] = c;
    return true;
  };
  // Each step consumes at least one character of the path.
  while (in < pathLength) {
    if (rest("../")) {
      in += 3;
    } else if (rest("./")) {
      in += 2;
    } else if (rest("/./")) {
      in += 2;
    } else if (restIs("/.")) {
      in += 2;
      if (!put('/')) return false;
    } else if (rest("/../")) {
      in += 3;
      dropLastSegment();
    } else if (restIs("/..")) {
      in += 3;
      dropLastSegment();
      if (!put('/')) return false;
    } else if (restIs(".") || restIs("..")) {
      in = pathLength;
    } else {
      if (path[in] == '/' && !put(path[in++])) return false;
      while (in < pathLength && path[in] != '/') {
        if (!put(path[in++])) return false;
      }
    }
  }
  out[length] = '\0';
  return true;
}

const char* resolveLink(const char* base, const char* link) {
  ReferenceParts reference;
  splitReference(link, &reference);
  if (reference.schemeLength > 0 && !isFetchableScheme(reference.scheme, reference.schemeLength)) return emptyText;
  ReferenceParts page;
  // A link with a scheme is its own base: only its dot segments go.
  splitReference(reference.schemeLength > 0 ? link : base, &page);

  // The target's authority, the path to clean of dot segments, and query
  // (RFC 3986, 5.2.2).
  const ReferenceParts& authorityFrom = reference.hasAuthority ? reference : page;
  const ReferenceParts& queryFrom = (reference.hasAuthority || reference.pathLength > 0 || reference.hasQuery) ? reference : page;
  static char merged[RESOLVED_LINK_SIZE];
  static char path[RESOLVED_LINK_SIZE];
  merged[0] = '\0';
  bool fits = true;
  // A link with a scheme or an authority brings its own path whole.
  if (reference.schemeLength > 0 || reference.hasAuthority || (reference.pathLength > 0 && reference.path[0] == '/')) {
    fits = copyTextPart(merged, sizeof merged, reference.path, reference.pathLength);
  } else if (reference.pathLength == 0) {
    fits = copyTextPart(merged, sizeof merged, page.path, page.pathLength);
  } else {
    // The page's path up to its last "/", then the link; a page with an
    // authority and no path stands for its root.
    std::size_t kept = page.pathLength;
    while (kept > 0 && page.path[kept - 1] != '/') --kept;
    if (page.hasAuthority && page.pathLength == 0) fits = copyText(merged, sizeof merged, "/");
    fits = fits && appendTextPart(merged, sizeof merged, page.path, kept) &&
           appendTextPart(merged, sizeof merged, reference.path, reference.pathLength);
  }
  if (!fits || !removeDotSegments(merged, std::strlen(merged), path, sizeof path)) return emptyText;

  // A URL with an authority needs a path that starts at the root.
  bool rootNeeded = authorityFrom.hasAuthority && path[0] != '\0' && path[0] != '/';
  resolvedLink[0] = '\0';
  fits = true;
  if (page.schemeLength > 0) {
    fits = appendTextPart(resolvedLink, sizeof resolvedLink, page.scheme, page.schemeLength + 1);
  }
  if (authorityFrom.hasAuthority) {
    fits = fits && appendText(resolvedLink, sizeof resolvedLink, "//") &&
           appendTextPart(resolvedLink, sizeof resolvedLink, authorityFrom.authority, authorityFrom.authorityLength);
  }
  fits = fits && (!rootNeeded || appendText(resolvedLink, sizeof resolvedLink, "/")) &&
         appendText(resolvedLink, sizeof resolvedLink, path);
  if (queryFrom.hasQuery) {
    fits = fits && appendText(resolvedLink, sizeof resolvedLink, "?") &&
           appendTextPart(resolvedLink, sizeof resolvedLink, queryFrom.query, queryFrom.queryLength);
  }
  // A resolved form that does not fit would be a wrong link, not a shorter one.
  return fits ? resolvedLink : emptyText;
}
