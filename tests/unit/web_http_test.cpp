// Tests of the HTTP header rules: where a header ends in the first block and
// the length it announces, and the status code of the first line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "case_names.h"
#include "url/url.h"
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

namespace {

// ---- request text --------------------------------------------------------

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

class HttpRequestPath : public ::testing::TestWithParam<TextCase> {};

TEST_P(HttpRequestPath, EncodesWhatAUrlMayNotCarry) {
  char out[256];
  ASSERT_TRUE(encodeRequestPath(GetParam().input.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestPath,
    ::testing::Values(TextCase{"Empty", "", "/"}, TextCase{"Plain", "/dir/a-b_c.~x.htm", "/dir/a-b_c.~x.htm"},
                      TextCase{"Blank", "/sub/it's here.txt", "/sub/it%27s%20here.txt"},
                      TextCase{"DoubleQuote", "/\"q\".txt", "/%22q%22.txt"},
                      TextCase{"NonAscii", "/caf\xc3\xa9", "/caf%C3%A9"},
                      TextCase{"Controls", "/a\tb\x7f\x1b", "/a%09b%7F%1B"},
                      TextCase{"Backslashes", "\\sub\\readme", "/sub/readme"},
                      TextCase{"BackslashInQuery", "/a\\b?x=\\y", "/a/b?x=%5Cy"},
                      TextCase{"QueryKept", "/list.bin?a=1&b=2;c=(3)", "/list.bin?a=1&b=2;c=(3)"},
                      TextCase{"EscapeKept", "/100%25%2f", "/100%25%2f"},
                      TextCase{"LonePercent", "/100%.txt", "/100%25.txt"},
                      TextCase{"FragmentLeftOut", "/page.htm#part two", "/page.htm"},
                      TextCase{"Marks", "/<a>{b}|c^`", "/%3Ca%3E%7Bb%7D%7Cc%5E%60"},
                      TextCase{"NoLeadingSlash", "x.htm", "/x.htm"}),
    CaseName());

TEST(HttpRequestPath, TooSmallIsRefusedNotCut) {
  char out[8];
  EXPECT_FALSE(encodeRequestPath("/a b c d", out, sizeof out));
  EXPECT_EQ(std::string(out), "");
}

class HttpBase64 : public ::testing::TestWithParam<TextCase> {};

TEST_P(HttpBase64, EncodesWithPadding) {
  char out[64];
  ASSERT_TRUE(encodeBase64(GetParam().input.data(), GetParam().input.size(), out, sizeof out));
  EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpBase64,
                         ::testing::Values(TextCase{"Empty", "", ""}, TextCase{"One", "f", "Zg=="},
                                           TextCase{"Two", "fo", "Zm8="}, TextCase{"Three", "foo", "Zm9v"},
                                           TextCase{"Credentials", "alice:s3cret", "YWxpY2U6czNjcmV0"},
                                           TextCase{"HighBytes", "\xff\xfe\x01", "//4B"}),
                         CaseName());

// ---- proxies -------------------------------------------------------------

struct BypassCase {
  const char* name;
  const char* host;
  const char* noProxy;
  bool bypassed;
};

class HttpNoProxy : public ::testing::TestWithParam<BypassCase> {};

TEST_P(HttpNoProxy, NamesHostsAndDomains) {
  EXPECT_EQ(hostBypassesProxy(GetParam().host, GetParam().noProxy), GetParam().bypassed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpNoProxy,
    ::testing::Values(BypassCase{"Unset", "a.example.org", nullptr, false},
                      BypassCase{"Star", "a.example.org", "*", true},
                      BypassCase{"SameName", "localhost", "localhost", true},
                      BypassCase{"AnyCase", "LocalHost", "localhost", true},
                      BypassCase{"DomainSuffix", "www.example.org", "example.org", true},
                      BypassCase{"DottedDomain", "www.example.org", ".example.org", true},
                      BypassCase{"DottedDomainItself", "example.org", ".example.org", true},
                      BypassCase{"NotAPartOfAName", "badexample.org", "example.org", false},
                      BypassCase{"InAList", "127.0.0.1", "localhost, 10.0.0.1,127.0.0.1", true},
                      BypassCase{"NotInAList", "127.0.0.2", "localhost,127.0.0.1", false},
                      BypassCase{"AddressIsNoDomain", "127.0.0.1", "0.0.1", false},
                      BypassCase{"Ipv6Bracketed", "[::1]", "::1", true},
                      BypassCase{"TrailingDotOfTheHost", "www.example.org.", "example.org", true},
                      BypassCase{"EmptyEntries", "a.example", ",, ,", false}),
    CaseName());

struct ProxyUrlCase {
  const char* name;
  const char* text;
  bool usable;
  const char* host;
  int port;
  const char* user;
};

class HttpProxyUrl : public ::testing::TestWithParam<ProxyUrlCase> {};

TEST_P(HttpProxyUrl, ReadsHostPortAndCredentials) {
  const ProxyUrlCase& c = GetParam();
  static UrlRecord proxy;
  ASSERT_EQ(parseProxyUrl(c.text, &proxy), c.usable);
  if (!c.usable) return;
  EXPECT_STREQ(proxy.hostname, c.host);
  EXPECT_EQ(proxy.port, c.port);
  EXPECT_STREQ(proxy.username, c.user);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpProxyUrl,
    ::testing::Values(ProxyUrlCase{"Full", "http://proxy.example:3128/", true, "proxy.example", 3128, ""},
                      ProxyUrlCase{"NoScheme", "proxy.example:8080", true, "proxy.example", 8080, ""},
                      ProxyUrlCase{"NoPort", "http://proxy.example", true, "proxy.example", PROXY_DEFAULT_PORT, ""},
                      ProxyUrlCase{"Credentials", "http://bob:pw@127.0.0.1:3128", true, "127.0.0.1", 3128, "bob"},
                      ProxyUrlCase{"Ipv6", "http://[::1]:3128", true, "[::1]", 3128, ""},
                      ProxyUrlCase{"Socks", "socks5://127.0.0.1:1080", false, "", 0, ""},
                      ProxyUrlCase{"Https", "https://127.0.0.1:3129", false, "", 0, ""}),
    CaseName());

// ---- redirects -----------------------------------------------------------

struct LocationCase {
  const char* name;
  const char* location;
  bool fetchable;
  const char* url;
};

class HttpLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(HttpLocation, ResolvesAgainstTheRequestedUrl) {
  const LocationCase& c = GetParam();
  char out[512];
  EXPECT_EQ(resolveLocation("http://h:8080/dir/page.htm?q=1", c.location, std::strlen(c.location), out, sizeof out),
            c.fetchable);
  EXPECT_STREQ(out, c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpLocation,
    ::testing::Values(LocationCase{"Absolute", "https://other/x", true, "https://other/x"},
                      LocationCase{"FromTheRoot", "/x/y", true, "http://h:8080/x/y"},
                      LocationCase{"Relative", "sub/", true, "http://h:8080/dir/sub/"},
                      LocationCase{"DotDot", "../up.htm", true, "http://h:8080/up.htm"},
                      LocationCase{"NoScheme", "//other:81/z", true, "http://other:81/z"},
                      LocationCase{"QueryOnly", "?q=2", true, "http://h:8080/dir/page.htm?q=2"},
                      LocationCase{"Mail", "mailto:a@b", false, "mailto:a@b"}),
    CaseName());

TEST(HttpRedirect, OnlyTheFollowedCodesAreRedirects) {
  for (int code : {301, 302, 303, 307, 308}) EXPECT_TRUE(isRedirectStatus(code)) << code;
  for (int code : {200, 300, 304, 305, 306, 309, 404}) EXPECT_FALSE(isRedirectStatus(code)) << code;
}

}  // namespace
