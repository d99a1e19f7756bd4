// News reply lines from a server: the GROUP reply, the reply code, article
// numbers, the end line and the subject filters. Numbers stay inside
// 0..2^31-1 and never wrap, a refused GROUP reply gives zeros, positions
// never leave the line, and the filters change only letter case.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzzcheck.h"
#include "news/news.h"

namespace {

// Cuts at the first NUL, so size() equals the length the C-string parsers see; the position and
// length checks below rely on that.
std::string asText(const std::string& bytes) { return bytes.substr(0, std::strlen(bytes.c_str())); }

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The article number at text[*at] as the contract gives it.
int expectedNumber(const std::string& text, std::size_t* at, std::int64_t* value) {
  *value = 0;
  while (*at < text.size() && blank(text[*at])) ++*at;
  // The index stays on the character that is no digit, and the value stays 0.
  if (*at == text.size() || !digit(text[*at])) return NUMBER_MISSING;
  std::int64_t number = 0;
  bool tooLarge = false;
  for (; *at < text.size() && digit(text[*at]); ++*at) {
    // Growth stops once the limit is passed, so a digit run of any length cannot overflow 64 bits,
    // while the loop still moves the index behind the last digit.
    if (number <= ARTICLE_NUMBER_MAX) number = number * 10 + (text[*at] - '0');
    if (number > ARTICLE_NUMBER_MAX) tooLarge = true;
  }
  if (tooLarge) return NUMBER_INVALID;
  // A number must end at a blank, a line break or the end of the text: "12x" is invalid, with the
  // index left on the 'x'.
  if (*at < text.size() && !blank(text[*at]) && text[*at] != '\r' && text[*at] != '\n') return NUMBER_INVALID;
  *value = number;
  return NUMBER_OK;
}

void checkGroupReply(const std::string& line) {
  fuzz::HeapText text(line);
  // Starting at -1 shows that a refused reply really had its counts set to zero.
  GroupCounts counts{-1, -1, -1};
  bool parsed = parseGroupReply(text.text, &counts);
  // Steps over the reply code first: "211 5 1 5" leaves the index at 3, and the fields become 5, 1
  // and 5.
  std::size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  while (at < line.size() && digit(line[at])) ++at;
  std::int64_t fields[3] = {0, 0, 0};
  bool expected = true;
  for (std::int64_t& field : fields) {
    // A missing number is no refusal: "211 5" is accepted as 5, 0, 0.
    if (expectedNumber(line, &at, &field) == NUMBER_INVALID) expected = false;
  }
  FUZZ_CHECK(parsed == expected);
  if (!parsed) {
    FUZZ_CHECK(counts.estimated == 0 && counts.first == 0 && counts.last == 0);
    return;
  }
  FUZZ_CHECK(counts.estimated == fields[0] && counts.first == fields[1] && counts.last == fields[2]);
  FUZZ_CHECK(counts.estimated >= 0 && counts.first >= 0 && counts.last >= 0);
}

void checkNumbersAndCode(const std::string& line) {
  fuzz::HeapText text(line);
  int code = newsReplyCode(text.text);
  FUZZ_CHECK(code >= 0 && code <= 999999);
  const char* position = text.text;
  std::size_t at = 0;
  for (int round = 0; round < 64 && at < line.size(); ++round) {
    std::int32_t value = -1;
    std::int64_t expectedValue = 0;
    int result = parseArticleNumber(&position, &value);
    int expected = expectedNumber(line, &at, &expectedValue);
    FUZZ_CHECK(result == expected);
    FUZZ_CHECK(position == text.text + at);
    FUZZ_CHECK(value == (result == NUMBER_OK ? expectedValue : 0));
    // Stopping at the terminator keeps the step below inside the text. Otherwise both positions
    // skip one character together, so "12x7" gives an invalid number, then 7.
    if (position == text.text + line.size()) break;
    ++position;
    ++at;
  }
  FUZZ_CHECK(isEndLine(text.text) == ((!line.empty() && line[0] == '.' && line.size() < 4) ? 1 : 0));
}

void checkFilters(FuzzedDataProvider* input, const std::string& subject) {
  char filters[FILTER_COUNT][FILTER_TEXT_SIZE] = {};
  int count = input->ConsumeIntegralInRange<int>(0, static_cast<int>(FILTER_COUNT));
  for (int i = 0; i < count; ++i) {
    std::string entry = asText(input->ConsumeRandomLengthString(FILTER_TEXT_SIZE - 1));
    for (char& c : entry) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // No NUL is copied: the array starts zeroed and an entry leaves at least one byte free.
    std::memcpy(filters[i], entry.data(), entry.size());
  }
  fuzz::HeapText line(subject);
  int result = filterSubject(line.text, filters, count);
  FUZZ_CHECK(result == SELECT_EXCLUDE || result == SELECT_SKIP || result == SELECT_TAKE);
  if (count == 0) {
    FUZZ_CHECK(result == SELECT_TAKE && subject == line.text);
    return;
  }
  std::string upper = subject;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // With any filter set, the subject ends up in capitals. This compares only as far as the result
  // reaches, so the length check below is needed to catch a shortened one.
  FUZZ_CHECK(upper.compare(0, std::strlen(line.text), line.text) == 0);
  FUZZ_CHECK(std::strlen(line.text) == subject.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string line = asText(input.ConsumeRandomLengthString(4096));
  checkGroupReply(line);
  checkNumbersAndCode(line);
  checkFilters(&input, line);
  return 0;
}
