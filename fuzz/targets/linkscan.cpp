// The link scanner chain on a page that arrives in random pieces: the tag
// assembler (checked against a small model of its states), the classifier,
// the attribute reader and the link resolver. Every text ends inside its
// buffer, a tag text holds no line break and no more than the limit, and a
// link value is a piece of the tag that carried it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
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

void checkLinkChain(const char* tag, const std::string& base, const std::string& name) {
  std::size_t tagLength = std::strlen(tag);
  FUZZ_CHECK(tagLength <= TAG_TEXT_LIMIT);
  FUZZ_CHECK(std::strpbrk(tag, "\r\n") == nullptr);

  const char* link = classifyTag(tag);
  std::string linkCopy(link);
  FUZZ_CHECK(linkCopy.size() < LINK_VALUE_SIZE);
  FUZZ_CHECK(linkCopy.empty() || std::string(tag).find(linkCopy) != std::string::npos);
  FUZZ_CHECK(linkCopy.find_first_of(" \"#") == std::string::npos);

  fuzz::HeapText nameText(name);
  const char* value = attributeValue(tag, nameText.text);
  std::string valueCopy(value);
  FUZZ_CHECK(valueCopy.size() < LINK_VALUE_SIZE);
  FUZZ_CHECK(valueCopy.empty() || std::string(tag).find(valueCopy) != std::string::npos);
  // The tag's last character is never part of a value.
  FUZZ_CHECK(valueCopy.size() < tagLength || valueCopy.empty());

  fuzz::HeapText baseText(base);
  for (const std::string& candidate : {linkCopy, valueCopy}) {
    fuzz::HeapText linkText(candidate);
    std::string resolved = resolveLink(baseText.text, linkText.text);
    FUZZ_CHECK(resolved.size() < RESOLVED_LINK_SIZE);
    bool absolute = false;
    for (const char* scheme : {"http", "nntp", "ftp", "gopher"}) {
      if (strncasecmp(candidate.c_str(), scheme, std::strlen(scheme)) == 0) absolute = true;
    }
    if (absolute) {
      FUZZ_CHECK(resolved == candidate);
    } else if (strncasecmp(candidate.c_str(), "mailto", 6) == 0) {
      FUZZ_CHECK(resolved.empty());
    } else if (base.size() + candidate.size() < RESOLVED_LINK_SIZE) {
      FUZZ_CHECK(resolved == base + candidate);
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
