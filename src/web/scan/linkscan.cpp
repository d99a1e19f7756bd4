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

const char* attributeValue(const char* text, const char* name) {
  linkValue[0] = '\0';
  std::size_t nameLength = std::strlen(name);
  const char* p = text;
  // The first match wins, even inside a longer word or another value.
  while (*p != '\0' && !equalsIgnoringCase(p, name, nameLength)) ++p;
  if (*p == '\0' || nameLength == 0) return emptyText;
  p += nameLength;
  while (*p == ' ') ++p;
  if (*p == '=') ++p;
  while (*p == ' ') ++p;
  if (*p == '"') ++p;
  if (*p == '\\') ++p;
  if (*p == '/') ++p;
  // The value ends at a blank, a quote or a fragment; the tag's last
  // character is never taken, so an unquoted value at the end of a tag loses
  // its last character.
  std::size_t length = 0;
  while (*p != '\0' && *p != ' ' && *p != '"' && *p != '#' && p[1] != '\0' && length < LINK_VALUE_SIZE - 1) {
    linkValue[length++] = *p++;
  }
  linkValue[length] = '\0';
  return linkValue;
}

const char* resolveLink(const char* base, const char* link) {
  if (equalsIgnoringCase(link, "http", 4) || equalsIgnoringCase(link, "nntp", 4) ||
      equalsIgnoringCase(link, "ftp", 3) || equalsIgnoringCase(link, "gopher", 6)) {
    return copyText(resolvedLink, sizeof resolvedLink, link) ? resolvedLink : emptyText;
  }
  if (equalsIgnoringCase(link, "mailto", 6)) return emptyText;
  // A joined form that does not fit would be a wrong link, not a shorter one.
  if (!formatText(resolvedLink, sizeof resolvedLink, "%s%s", base, link)) return emptyText;
  return resolvedLink;
}
