// The gopher request built from a URL path, and the end-marker rule.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "clients/clients.h"

namespace {

// Checks how a URL path becomes a single gopher request line, and which received lines count as
// the end marker. The leading slash or backslash and the type character are dropped, the rest is
// decoded and ended with CR LF: "/0/a%20b" becomes "/a b" plus CR LF. If nothing remains, the
// request is LF CR instead. A path that would put a line break or a NUL into the request, or a
// result that does not fit, is refused and leaves an empty string in the buffer.
struct RequestCase {
  const char* name;
  const char* path;
  bool built;
  const char* request;
};

class GopherRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(GopherRequestTest, BuildsSelectorLine) {
  const RequestCase& c = GetParam();
  char request[256];
  // The buffer starts as "x", so the rows expecting an empty request prove that a refusal clears
  // it, not just that nothing was written.
  request[0] = 'x';
  request[1] = '\0';
  EXPECT_EQ(buildGopherRequest(c.path, request, sizeof request), c.built) << c.path;
  EXPECT_EQ(std::string(request), std::string(c.request)) << c.path;
}

// Line breaks are refused raw as well as escaped, so the check has to hold for the decoded text:
// "%0d%0a" looks harmless until it is decoded. A percent sign without two hex digits behind it is
// kept as it stands, as in "/%4".
INSTANTIATE_TEST_SUITE_P(Paths, GopherRequestTest,
                         ::testing::Values(
                             // The empty selector, LF CR, for the top menu.
                             RequestCase{"Selector_Root", "/", true, "\n\r"},
                             RequestCase{"Selector_TypeOnly", "/1", true, "\n\r"},
                             RequestCase{"Selector_TextTypeOnly", "/0", true, "\n\r"},
                             RequestCase{"Selector_EmptyPath", "", true, "\n\r"},
                             // The type character is dropped, the rest is the selector.
                             RequestCase{"Selector_PathAfterType", "/0/docs/readme.txt", true, "/docs/readme.txt\r\n"},
                             RequestCase{"Selector_SlashAfterType", "/1/", true, "/\r\n"},
                             RequestCase{"Selector_Menu", "/1/menu", true, "/menu\r\n"},
                             RequestCase{"Selector_NoSlashAfterType", "/0about", true, "about\r\n"},
                             RequestCase{"Selector_Backslash", "\\0/doc", true, "/doc\r\n"},
                             // Escapes are decoded; %09 is the TAB in front of a search word.
                             RequestCase{"Escape_TabBeforeSearch", "/7/search%09corvane", true, "/search\tcorvane\r\n"},
                             RequestCase{"Escape_Blank", "/0/a%20b", true, "/a b\r\n"},
                             RequestCase{"Escape_PercentAtEnd", "/0/100%", true, "/100%\r\n"},
                             RequestCase{"Escape_NotHex", "/0/%zz", true, "/%zz\r\n"},
                             RequestCase{"Escape_OneDigit", "/0/%4", true, "/%4\r\n"},
                             // A line break, raw or escaped, would add a request line: refused.
                             RequestCase{"Refused_EscapedCrLf", "/0/a%0d%0aother", false, ""},
                             RequestCase{"Refused_EscapedLf", "/0/a%0Aother", false, ""},
                             RequestCase{"Refused_EscapedNul", "/0/a%00b", false, ""},
                             RequestCase{"Refused_RawCrLf", "/0/a\r\nb", false, ""}),
                         CaseName());

// "abcde" with CR, LF and the terminator fills the eight bytes exactly. One more letter needs
// nine, and the result must then be empty: neither a cut request nor the one left from the first
// call.
TEST(GopherRequest, RefusesRequestLongerThanBuffer) {
  char request[8];
  EXPECT_TRUE(buildGopherRequest("/0abcde", request, sizeof request));
  EXPECT_EQ(std::string(request), "abcde\r\n");
  EXPECT_FALSE(buildGopherRequest("/0abcdef", request, sizeof request));
  EXPECT_EQ(std::string(request), "");
}

struct MarkerCase {
  const char* name;
  const char* line;
  bool marker;
};

class GopherEndMarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(GopherEndMarkerTest, JudgesLine) {
  EXPECT_EQ(isGopherEndMarker(GetParam().line), GetParam().marker) << GetParam().line;
}

// The rows agree with a rule of a leading dot and at most three characters, line end included. So
// ".x" with LF (three) is a marker, while ".x" with CR LF (four) is not, and neither are two dots
// with CR LF.
INSTANTIATE_TEST_SUITE_P(Lines, GopherEndMarkerTest,
                         ::testing::Values(MarkerCase{"DotCrLf", ".\r\n", true}, MarkerCase{"DotLf", ".\n", true},
                                           MarkerCase{"DotAlone", ".", true}, MarkerCase{"DotAndTextLf", ".x\n", true},
                                           MarkerCase{"DotAndTextCrLf", ".x\r\n", false},
                                           MarkerCase{"TwoDots", "..\r\n", false},
                                           MarkerCase{"ThreeDots", "...\n", false},
                                           MarkerCase{"DotNotFirst", "x.\n", false}, MarkerCase{"Empty", "", false},
                                           MarkerCase{"InfoLine", "i\r\n", false}),
                         CaseName());

}  // namespace
