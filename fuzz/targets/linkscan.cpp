// The link scanner chain on a page that arrives in random pieces: the tag
// assembler (checked against a small model of its states), the classifier,
// the attribute reader and the link resolver (checked against RFC 3986's
// resolution written out plainly on strings). Every text ends inside its
// buffer, a tag text holds no line break and no more than the limit, and a
// link value is a piece of the tag that carried it as a browser reads it
// (its character references decoded), without a fragment, and without
// blanks at its ends unless a reference stands for them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzcheck.h"
#include "web/scan/scan.h"

namespace {

// The assembler as a reader of the page would describe it: "<" opens a tag
// (inside one it is text), ">" closes it, line breaks inside are dropped, a
// tag longer than the limit is dropped up to the next "<".
struct TagModel {
  enum { OUTSIDE, INSIDE, OVERFLOW } state = OUTSIDE;
  std::string text;

  // What assembleTag must give for the byte: "" (nothing), the byte, or the tag.
  std::string feed(unsigned char c) {
    if (c == '<' && state != INSIDE) {
      state = INSIDE;
      text.clear();
      return "";
    }
    if ((c == '\r' || c == '\n') && state == INSIDE) return "";
    if (c == '>' && state == INSIDE) {
      state = OUTSIDE;
      return text;
    }
    if (state == OUTSIDE) return std::string(1, static_cast<char>(c));
    if (state == OVERFLOW) return "";
    if (text.size() > TAG_TEXT_LIMIT - 1) {
      text.clear();
      state = OVERFLOW;
      return "";
    }
    text.push_back(static_cast<char>(c));
    return "";
  }
};

// The text up to its first NUL, as the C routines see it.
std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

// The text with its character references replaced by the UTF-8 form of
// what they stand for: "&#" and decimal digits or "&#x" and hexadecimal
// digits, the ";" optional (no character: U+FFFD); the named amp, lt, gt,
// quot (each also in capitals), apos and nbsp with their ";". Any other "&"
// stays.
std::string decodeReferences(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    std::size_t at = i + 1;
    long code = -1;
    if (at < text.size() && text[at] == '#') {
      bool hex = at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X');
      std::size_t digits = at + (hex ? 2 : 1);
      std::size_t end = digits;
      while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end])) != 0
                                       : std::isdigit(static_cast<unsigned char>(text[end])) != 0)) {
        ++end;
      }
      if (end > digits) {
        std::string number = text.substr(digits, end - digits);
        std::size_t significant = number.find_first_not_of('0');
        number = significant == std::string::npos ? "0" : number.substr(significant);
        code = number.size() > 8 ? 0x110000 : std::stol(number, nullptr, hex ? 16 : 10);
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        at = end < text.size() && text[end] == ';' ? end + 1 : end;
      }
    } else {
      static const struct {
        const char* name;
        long code;
      } named[] = {{"amp;", '&'}, {"AMP;", '&'},   {"lt;", '<'},   {"LT;", '<'},    {"gt;", '>'},
                   {"GT;", '>'},  {"quot;", '"'}, {"QUOT;", '"'}, {"apos;", '\''}, {"nbsp;", 0xA0}};
      for (const auto& entry : named) {
        if (text.compare(at, std::strlen(entry.name), entry.name) == 0) {
          code = entry.code;
          at += std::strlen(entry.name);
          break;
        }
      }
    }
    if (code < 0) {
      out += text[i++];
      continue;
    }
    auto byte = [](long value) { return static_cast<char>(static_cast<unsigned char>(value)); };
    if (code < 0x80) {
      out += byte(code);
    } else if (code < 0x800) {
      out += byte(0xC0 | (code >> 6));
      out += byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += byte(0xE0 | (code >> 12));
      out += byte(0x80 | ((code >> 6) & 0x3F));
      out += byte(0x80 | (code & 0x3F));
    } else {
      out += byte(0xF0 | (code >> 18));
      out += byte(0x80 | ((code >> 12) & 0x3F));
      out += byte(0x80 | ((code >> 6) & 0x3F));
      out += byte(0x80 | (code & 0x3F));
    }
    i = at;
  }
  return out;
}

// A URI reference split as RFC 3986 (appendix B) splits it, the fragment
// dropped; the scheme only when it has the RFC's syntax.
struct Reference {
  bool hasScheme = false, hasAuthority = false, hasQuery = false;
  std::string scheme, authority, path, query;
};

Reference split(const std::string& text) {
  Reference r;
  std::string rest = text.substr(0, text.find('#'));
  std::size_t colon = rest.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
      rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon) {
    r.hasScheme = true;
    r.scheme = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
  }
  if (rest.rfind("//", 0) == 0) {
    std::size_t end = rest.find_first_of("/?", 2);
    r.hasAuthority = true;
    r.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? "" : rest.substr(end);
  }
  std::size_t question = rest.find('?');
  r.path = rest.substr(0, question);
  if (question != std::string::npos) {
    r.hasQuery = true;
    r.query = rest.substr(question + 1);
  }
  return r;
}

// RFC 3986, 5.2.4, step by step on strings.
std::string removeDots(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.replace(0, 3, "/");
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in.replace(0, in == "/.." ? 3 : 4, "/");
      std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

bool fetchable(const std::string& scheme) {
  std::string lower;
  for (char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"http", "https", "ftp", "gopher", "nntp", "nntps", "finger", "time", "popmail", "pops"}) {
    if (lower == word) return true;
  }
  return false;
}

// What resolveLink must give when the result fits: RFC 3986, 5.2.2, with a
// root "/" put before a path that an authority would otherwise run into. A
// link with a scheme corvane fetches is its own base (only its dot segments
// and fragment go); a link of any other scheme gives nothing.
std::string modelResolve(const std::string& base, const std::string& link) {
  Reference r = split(link);
  if (r.hasScheme && !fetchable(r.scheme)) return "";
  Reference b = r.hasScheme ? r : split(base);
  Reference t;
  if (r.hasScheme || r.hasAuthority) {
    t.hasAuthority = r.hasAuthority;
    t.authority = r.authority;
    t.path = removeDots(r.path);
    t.hasQuery = r.hasQuery;
    t.query = r.query;
  } else {
    t.hasAuthority = b.hasAuthority;
    t.authority = b.authority;
    if (r.path.empty()) {
      t.path = removeDots(b.path);
      t.hasQuery = r.hasQuery || b.hasQuery;
      t.query = r.hasQuery ? r.query : b.query;
    } else {
      if (r.path[0] == '/') {
        t.path = removeDots(r.path);
      } else if (b.hasAuthority && b.path.empty()) {
        t.path = removeDots("/" + r.path);
      } else {
        std::size_t last = b.path.rfind('/');
        t.path = removeDots((last == std::string::npos ? "" : b.path.substr(0, last + 1)) + r.path);
      }
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    }
  }
  std::string result = b.hasScheme ? b.scheme + ":" : "";
  if (t.hasAuthority) result += "//" + t.authority;
  if (t.hasAuthority && !t.path.empty() && t.path[0] != '/') result += "/";
  result += t.path;
  if (t.hasQuery) result += "?" + t.query;
  return result;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void checkLinkChain(const char* tag, const std::string& base, const std::string& name) {
  std::size_t tagLength = std::strlen(tag);
  FUZZ_CHECK(tagLength <= TAG_TEXT_LIMIT);
  FUZZ_CHECK(std::strpbrk(tag, "\r\n") == nullptr);

  // The base element's href, asked before the other values (each call of
  // attributeValue reuses the same text).
  std::string text(tag);
  std::string baseCopy(baseOfTag(tag));
  std::size_t elementAt = text.find_first_not_of(' ');
  bool baseElement = elementAt != std::string::npos && strncasecmp(text.c_str() + elementAt, "base", 4) == 0 &&
                     text.size() > elementAt + 4 && blank(text[elementAt + 4]);
  std::string hrefCopy(attributeValue(tag, "href"));
  FUZZ_CHECK(baseCopy == (baseElement ? hrefCopy : ""));

  const char* link = classifyTag(tag);
  std::string linkCopy(link);
  fuzz::HeapText nameText(name);
  const char* value = attributeValue(tag, nameText.text);
  std::string valueCopy(value);
  // The tag as a browser reads it; a value's references never reach past
  // its quotes or blanks, so the decoded value lies inside the decoded tag.
  std::string decodedTag = decodeReferences(text);
  bool blankByReference = text.find("&#") != std::string::npos;
  for (const std::string& piece : {linkCopy, valueCopy, baseCopy}) {
    FUZZ_CHECK(piece.size() < LINK_VALUE_SIZE);
    FUZZ_CHECK(piece.empty() || decodedTag.find(piece) != std::string::npos);
    FUZZ_CHECK(piece.find('#') == std::string::npos);
    FUZZ_CHECK(piece.empty() || blankByReference || (!blank(piece.front()) && !blank(piece.back())));
  }
  // A value written plainly, name="value" with no earlier "=" and no earlier
  // occurrence of the name in any case, is read whole: its references
  // decoded, then cut at its fragment, the blanks at its ends left out.
  std::size_t at = text.find(name + "=\"");
  if (!name.empty() && name.find_first_of("= \t\"'") == std::string::npos && at != std::string::npos &&
      text.find('=') == at + name.size()) {
    bool earlier = false;
    for (std::size_t i = 0; i < at && !earlier; ++i) earlier = strncasecmp(text.c_str() + i, name.c_str(), name.size()) == 0;
    std::size_t start = at + name.size() + 2;
    std::size_t close = text.find('"', start);
    std::string expected = text.substr(start, close == std::string::npos ? std::string::npos : close - start);
    expected = decodeReferences(expected);
    expected = expected.substr(0, expected.find('#'));
    std::size_t first = expected.find_first_not_of(" \t");
    std::size_t last = expected.find_last_not_of(" \t");
    expected = first == std::string::npos ? "" : expected.substr(first, last - first + 1);
    if (!earlier) FUZZ_CHECK(valueCopy == expected.substr(0, LINK_VALUE_SIZE - 1));
  }

  fuzz::HeapText baseText(base);
  for (const std::string& candidate : {linkCopy, valueCopy, baseCopy}) {
    fuzz::HeapText linkText(candidate);
    std::string resolved = resolveLink(baseText.text, linkText.text);
    FUZZ_CHECK(resolved.size() < RESOLVED_LINK_SIZE);
    std::string expected = modelResolve(base, candidate);
    if (expected.size() < RESOLVED_LINK_SIZE) {
      FUZZ_CHECK(resolved == expected);
    } else {
      FUZZ_CHECK(resolved.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string base = asText(input.ConsumeRandomLengthString(RESOLVED_LINK_SIZE + 8));
  std::string name = asText(input.ConsumeRandomLengthString(16));
  resetTagScanner();
  TagModel model;
  while (input.remaining_bytes() > 0) {
    // One piece of the page, as one receive would deliver it.
    std::string piece = input.ConsumeRandomLengthString(8192);
    for (unsigned char c : piece) {
      const char* got = assembleTag(c);
      FUZZ_CHECK(fuzz::terminatedWithin(got, TAG_TEXT_SIZE));
      std::string expected = model.feed(c);
      bool closedTag = c == '>' && got[0] != '\0' && expected.size() > 0;
      // A NUL byte outside a tag is given as itself, which reads as "".
      FUZZ_CHECK(std::string(got) == asText(expected));
      if (closedTag || (c == '>' && model.state == TagModel::OUTSIDE)) checkLinkChain(got, base, name);
    }
  }
  return 0;
}
