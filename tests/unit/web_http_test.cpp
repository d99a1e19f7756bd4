// Tests of the HTTP header rules: where a header ends in the first block and
// the length it announces, and the status code of the first line.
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
    CaseName());

struct LengthCase {
  const char* name;
  const char* header;
  std::int64_t length;
};

class HttpAnnouncedLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HttpAnnouncedLength, ReadsTheNumber) { EXPECT_EQ(announcedLength(GetParam().header), GetParam().length); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpAnnouncedLength,
    ::testing::Values(LengthCase{"Usual", "HTTP/1.0 200 OK\r\nContent-Length: 1234\r", 1234},
                      LengthCase{"LowerCase", "HTTP/1.0 200 OK\r\ncontent-length: 77\r", 77},
                      LengthCase{"UpperCase", "HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 78\r", 78},
                      LengthCase{"NoBlank", "HTTP/1.0 200 OK\r\nContent-Length:99\r", 99},
                      LengthCase{"TabsAround", "HTTP/1.0 200 OK\r\nContent-Length:\t 42 \r", 42},
                      LengthCase{"LfLines", "HTTP/1.0 200 OK\nA: b\nContent-Length: 5", 5},
                      LengthCase{"Past31Bits", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r", 2147483648LL},
                      LengthCase{"Past32Bits", "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r", 3000000000LL},
                      LengthCase{"Largest", "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775807\r",
                                 INT64_MAX},
                      LengthCase{"Past63Bits", "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775808\r",
                                 LENGTH_NONE},
                      LengthCase{"Negative", "HTTP/1.0 200 OK\r\nContent-Length: -1\r", LENGTH_NONE},
                      LengthCase{"Signed", "HTTP/1.0 200 OK\r\nContent-Length: +42\r", LENGTH_NONE},
                      LengthCase{"Letters", "HTTP/1.0 200 OK\r\nContent-Length: abc\r", LENGTH_NONE},
                      LengthCase{"DigitsThenLetters", "HTTP/1.0 200 OK\r\nContent-Length: 12ab\r", LENGTH_NONE},
                      LengthCase{"Empty", "HTTP/1.0 200 OK\r\nContent-Length:\r", LENGTH_NONE},
                      LengthCase{"Absent", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r", LENGTH_NONE},
                      LengthCase{"OtherNameEndingInLength", "HTTP/1.0 200 OK\r\nX-Content-Length: 5\r", LENGTH_NONE},
                      LengthCase{"InStatusLine", "Content-Length: 5\r\nA: b\r", LENGTH_NONE}),
    CaseName());

struct StatusCase {
  const char* name;
  const char* header;
  int code;
};

class HttpStatusCode : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusCode, ReadsTheFirstLineOnly) { EXPECT_EQ(replyStatusCode(GetParam().header), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpStatusCode,
    ::testing::Values(StatusCase{"Ok", "HTTP/1.0 200 OK\r\nA: b\r", 200},
                      StatusCase{"NoReason", "HTTP/1.1 204\r\n", 204},
                      StatusCase{"FoundElsewhere", "HTTP/1.0 200 OK\r\nX-Note: Found 404 \r", 200},
                      StatusCase{"Found", "HTTP/1.0 302 Found\r\nLocation: /x\r", 302},
                      StatusCase{"LfOnly", "HTTP/1.0 404 Not Found\nA: b", 404},
                      StatusCase{"TwoDigits", "HTTP/1.0 20 OK\r", -1},
                      StatusCase{"FourDigits", "HTTP/1.0 2000 OK\r", -1},
                      StatusCase{"NoCode", "HTTP/1.0 OK\r\nA: 200\r", -1},
                      StatusCase{"OneWord", "HTTP/1.0\r\n200 OK\r", -1},
                      StatusCase{"NoStatusLine", "\r\nHTTP/1.0 200 OK\r", -1}),
    CaseName());

}  // namespace
