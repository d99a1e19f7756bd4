// Tests of the HTTP header rules: where a header ends in the first block and
// the length it announces.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "web/web.h"

namespace {

struct HeaderEndCase {
  const char* name;
  std::string block;
  long end;
  int separator;
};

class HttpHeaderEnd : public ::testing::TestWithParam<HeaderEndCase> {};

TEST_P(HttpHeaderEnd, FindsTheEndAndItsSeparator) {
  int separator = 0;
  long end = findHeaderEnd(GetParam().block.data(), GetParam().block.size(), &separator);
  EXPECT_EQ(end, GetParam().end);
  if (end >= 0) {
    EXPECT_EQ(separator, GetParam().separator);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeaderEnd,
    ::testing::Values(HeaderEndCase{"CrLfReply", "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 22, 3},
                      HeaderEndCase{"LfReply", "HTTP/1.0 200 OK\nA: b\n\nbody", 20, 2},
                      HeaderEndCase{"LfLfBeforeLfCrLf", "H\n\nx\n\r\n", 1, 2},
                      HeaderEndCase{"LfCrLfBeforeLfLf", "H\n\r\nx\n\n", 1, 3},
                      HeaderEndCase{"NoBlankLine", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", -1, 0},
                      HeaderEndCase{"AtPositionZeroDoesNotCount", "\n\nHTTP/1.0 200 OK", -1, 0},
                      HeaderEndCase{"LfCrLfAtZeroButLfLfLater", "\n\r\nH\n\nbody", 4, 2},
                      HeaderEndCase{"EndsExactlyWithBlankLine", "HTTP/1.0 200 OK\r\n\r\n", 16, 3},
                      HeaderEndCase{"NulHidesLaterEnd", std::string("HTTP/1.0\0 x\r\n\r\n", 15), -1, 0},
                      HeaderEndCase{"Empty", "", -1, 0}),
    [](const ::testing::TestParamInfo<HeaderEndCase>& param) { return std::string(param.param.name); });

struct LengthCase {
  const char* name;
  const char* header;
  std::int32_t length;
};

class HttpAnnouncedLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HttpAnnouncedLength, ReadsTheNumber) { EXPECT_EQ(announcedLength(GetParam().header), GetParam().length); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpAnnouncedLength,
    ::testing::Values(LengthCase{"Length_Usual", "HTTP/1.0 200 OK\r\nContent-Length: 1234\r", 1234},
                      LengthCase{"Length_SmallLetters", "HTTP/1.0 200 OK\r\nContent-length: 77\r", 77},
                      LengthCase{"Length_NoBlankLosesFirstDigit", "HTTP/1.0 200 OK\r\nContent-Length:99\r", 9},
                      LengthCase{"Length_PlusAfterBlanks", "HTTP/1.0 200 OK\r\nContent-Length:   +42\r", 42},
                      LengthCase{"Length_NotANumber", "HTTP/1.0 200 OK\r\nContent-Length: abc\r", 0},
                      LengthCase{"None_NoField", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r", NO_LENGTH},
                      LengthCase{"None_PastThirtyOneBits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r",
                                 NO_LENGTH},
                      LengthCase{"None_SentinelValue", "HTTP/1.0 200 OK\r\nContent-Length: 538400\r", NO_LENGTH}),
    CaseName());

}  // namespace
