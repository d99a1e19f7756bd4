// The FTP wildcard match on arbitrary patterns and names, checked against the
// contract written out plainly: case of a..z ignored, '?' any one character,
// '*' skips to the first name character equal to the pattern character after
// it, a match as soon as either text runs out, "", "." and ".." never match,
// 1023 characters of each text count. Both texts stay unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "ftp/ftp.h"
#include "fuzzcheck.h"
#include "platform/platform.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

std::string capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

int expectedMatch(const std::string& patternText, const std::string& nameText) {
  if (nameText == "." || nameText == "..") return 0;
  std::string pattern = capitals(patternText.substr(0, 1023));
  std::string name = capitals(nameText.substr(0, 1023));
  if (pattern.empty() || name.empty()) return 0;
  std::size_t p = 0;
  std::size_t s = 0;
  for (;;) {
    if (p == pattern.size() || s == name.size()) return 1;
    if (pattern[p] == '*') {
      ++p;
      if (p == pattern.size()) return 1;
      std::size_t found = name.find(pattern[p], s);
      if (found == std::string::npos) return 0;
      s = found;
    } else if (pattern[p] != '?' && pattern[p] != name[s]) {
      return 0;
    }
    ++p;
    ++s;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string pattern = asText(input.ConsumeRandomLengthString(1400));
  std::string name = asText(input.ConsumeRemainingBytesAsString());
  fuzz::HeapText patternText(pattern);
  fuzz::HeapText nameText(name);

  int matched = matchWildcard(patternText.text, nameText.text);
  FUZZ_CHECK(matched == expectedMatch(pattern, name));
  FUZZ_CHECK(pattern == patternText.text && name == nameText.text);

  wildcardMode = 0;
  FUZZ_CHECK(hasWildcard(patternText.text) == (pattern.find_first_of("*?") != std::string::npos ? 1 : 0));
  wildcardMode = 0;

  char* upper = upperCase(nameText.text);
  FUZZ_CHECK(upper == nameText.text && capitals(name) == upper);
  FUZZ_CHECK(upperCase(nullptr)[0] == '\0');
  return 0;
}
