// The shell words of linkshed's script from arbitrary link texts: a word
// appended to a script line must read back, under POSIX shell quoting, as
// exactly the text, with nothing left that a shell would expand or
// interpret; the judgement of a link agrees with what it holds; the cut
// reference URL is a prefix of the argument ending in "/".
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzcheck.h"
#include "linkshed/linkshed.h"

namespace {

std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

bool special(char c) { return c != '\0' && std::strchr(";&|$`'\"()<>\\*?[]~{}!^# \t", c) != nullptr; }
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Reads a shell word: single-quoted stretches taken as they are, a backslash
// taking the next character, anything else plain. false when a character
// would be interpreted (unquoted special, an unclosed quote).
bool readShellWord(const std::string& word, std::string* value) {
  value->clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c == '\'') {
      std::size_t close = word.find('\'', i + 1);
      if (close == std::string::npos) return false;
      *value += word.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '\\') {
      if (i + 1 == word.size()) return false;
      *value += word[++i];
    } else if (special(c)) {
      return false;
    } else {
      *value += c;
    }
  }
  return true;
}

bool hasParentComponent(const std::string& name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t lineSize = input.ConsumeIntegralInRange<std::size_t>(1, 9000);
  std::string prefix = asText(input.ConsumeRandomLengthString(64));
  std::string text = asText(input.ConsumeRandomLengthString(4096));
  std::string argument = asText(input.ConsumeRemainingBytesAsString());

  // The word on a line that already holds a prefix.
  std::string line(lineSize + 1, '\x7f');
  std::memcpy(line.data(), prefix.data(), prefix.size() < lineSize ? prefix.size() : lineSize - 1);
  line[prefix.size() < lineSize ? prefix.size() : lineSize - 1] = '\0';
  std::string before(line.c_str());
  fuzz::HeapText word(text);
  bool fitted = appendShellWord(line.data(), lineSize, word.text);
  FUZZ_CHECK(line[lineSize] == '\x7f');
  FUZZ_CHECK(fuzz::terminatedWithin(line.data(), lineSize));
  if (fitted) {
    std::string written(line.c_str());
    FUZZ_CHECK(written.compare(0, before.size(), before) == 0);
    std::string value;
    FUZZ_CHECK(readShellWord(written.substr(before.size()), &value));
    FUZZ_CHECK(value == text);
  }

  ScriptSafety safety = judgeLink(word.text);
  bool hasControl = false;
  bool hasSpecial = false;
  for (char c : text) {
    hasControl = hasControl || control(c);
    hasSpecial = hasSpecial || special(c);
  }
  bool outside = (!text.empty() && (text[0] == '/' || text[0] == '\\')) ||
                 (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') ||
                 hasParentComponent(text);
  switch (safety) {
    case SCRIPT_PLAIN:
      FUZZ_CHECK(!hasControl && !hasSpecial && !outside && (text.empty() || text[0] != '-'));
      break;
    case SCRIPT_QUOTED:
      FUZZ_CHECK(!hasControl && hasSpecial && !outside && text[0] != '-');
      break;
    case SCRIPT_CONTROL:
      FUZZ_CHECK(hasControl || text[0] == '-');
      break;
    case SCRIPT_OUTSIDE:
      FUZZ_CHECK(!hasControl && text[0] != '-' && outside);
      break;
  }

  constexpr std::size_t urlSize = 1024;
  std::string url(urlSize + 1, '\x7f');
  fuzz::HeapText argumentText(argument);
  bool cut = cutReferenceUrl(argumentText.text, url.data(), urlSize);
  FUZZ_CHECK(url[urlSize] == '\x7f');
  if (cut) {
    std::string result(url.c_str());
    FUZZ_CHECK(!result.empty() && result.back() == '/');
    std::size_t lastSlash = argument.rfind('/');
    if (lastSlash == std::string::npos) {
      FUZZ_CHECK(result == argument + "/");
    } else {
      FUZZ_CHECK(result == argument.substr(0, lastSlash + 1));
    }
  }
  return 0;
}
