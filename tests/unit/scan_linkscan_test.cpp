// Tests of the link scanner: tag assembly across lines and blocks, the
// classifier, attribute values and link resolution, as tables of cases.
#include "web/scan/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "scan_link_cases.h"

namespace {

// Every link value that a page yields, the way both programs use the
// scanner: assembled tag, classified, kept when it has 2 characters or more.
std::vector<std::string> scanPage(const std::string& page) {
  // assembleTag keeps a partial tag between calls, so a page that ended inside a tag would
  // otherwise run on into the next page scanned.
  resetTagScanner();
  std::vector<std::string> links;
  for (char c : page) {
    // Where char is signed, bytes above 127 would be passed on as negative values without the
    // cast.
    std::string tag = assembleTag(static_cast<unsigned char>(c));
    // Text outside tags comes back one character at a time and characters inside a tag give an
    // empty text, so a length of 2 or more means a finished tag. A one-letter tag such as "<b>" is
    // skipped as well, but it has no room for a link.
    if (tag.size() < 2) continue;
    std::string value = classifyTag(tag.c_str());
    if (value.size() >= 2) links.push_back(value);
  }
  return links;
}

// The page is a std::string because one row holds a NUL byte, which would end a C string early.
// The links are listed in page order, repeats included.
struct PageCase {
  const char* name;
  std::string page;
  std::vector<std::string> links;
};

class ScanPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ScanPage, YieldsTheLinkValues) { EXPECT_EQ(scanPage(GetParam().page), GetParam().links); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPage,
    ::testing::Values(
        PageCase{"CapitalsAndFragment", "<A HREF=\"Page.HTM#sec\">x</A>", {"Page.HTM"}},
        PageCase{"UnquotedValueAtEndOfTag", "<img src=a.gif>", {"a.gif"}},
        PageCase{"QuotedValueAtEndOfTag", "<img src=\"a.gif\">", {"a.gif"}},
        PageCase{"LeadingSlashKept", "<a href=\"/dir/x.htm\">x</a>", {"/dir/x.htm"}},
        PageCase{"FragmentOnlyIsEmpty", "<a href=\"#top\">top</a>", {}},
        PageCase{"MailtoYieldsValue", "<a href=\"mailto:me@host\">me</a>", {"mailto:me@host"}},
        PageCase{"TagOverThreeLines", "<a\r\nhref=\"x.htm\"\r\n>x</a>", {"x.htm"}},
        PageCase{"TagOverThreeLinesLf", "<img\nsrc=\"pics/a.gif\"\nalt=\"a\">", {"pics/a.gif"}},
        PageCase{"CommentHoldingAnchor", "<!-- <a href=\"x.htm\">x</a> -->", {}},
        PageCase{"EndTagsAndDeclarations", "<!DOCTYPE html></a href=\"y.htm\">", {}},
        PageCase{"ShortTagBelowSevenCharacters", "<a href>x</a>", {}},
        PageCase{"AreaCountsAsAnchor", "<area shape=rect href=\"map.htm\">", {"map.htm"}},
        PageCase{"FrameAndFrameset", "<frame src=\"f.htm\"><frameset src=\"s.htm\">", {"f.htm", "s.htm"}},
        PageCase{"BodyBackground", "<body background=\"bg.gif\" text=black>", {"bg.gif"}},
        PageCase{"OtherElementsIgnored", "<link href=\"style.css\" rel=x><script src=\"j.js\">", {}},
        PageCase{"LeadingBlanksBeforeName", "<   img src=\"a.gif\">", {"a.gif"}},
        PageCase{"GreaterSignOutsideTagIsText", "a > b <img src=\"c.gif\">", {"c.gif"}},
        PageCase{"LessSignInsideTagJoinsTag", "<a <img src=\"c.gif\">", {}},
        PageCase{"SingleQuoted", "<a href='x.htm'>x</a>", {"x.htm"}},
        PageCase{"QuotesOfTheOtherKindInside", "<a href='say \"hi\".htm'><a href=\"it's.htm\">", {"say \"hi\".htm", "it's.htm"}},
        PageCase{"UnclosedQuoteRunsToTagEnd", "<img src=\"a b.gif>", {"a b.gif"}},
        PageCase{"BlanksAroundEquals", "<a href = \"x.htm\" >x</a>", {"x.htm"}},
        PageCase{"BackslashAndSlashKept", "<a href=\"\\/x.htm\">x</a>", {"\\/x.htm"}},
        PageCase{"NameInsideAnotherValueSkipped", "<a title=\"see href=y\" href=\"x.htm\">", {"x.htm"}},
        PageCase{"NameInsideUnquotedValueSkipped", "<img alt=src=b.gif src=a.gif>", {"a.gif"}},
        PageCase{"AttributeWithoutValueSkipped", "<a download href=\"x.zip\">", {"x.zip"}},
        PageCase{"NulByteOutsideTag", std::string("a\0b<img src=\"c.gif\">", 20), {"c.gif"}},
        PageCase{"TwoLinksInOrder", "<a href=\"1.htm\"><a href=\"2.htm\"><a href=\"1.htm\">", {"1.htm", "2.htm", "1.htm"}}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

// Tags of up to 2041 characters are kept; a longer one yields nothing, and
// so does everything up to the next "<".
TEST(ScanTagLength, KeepsUpToTheLimitAndDropsLongerTags) {
  std::string head = "img src=\"a.gif\" alt=\"";
  // head has 21 characters; 2019 times "x" and the closing quote bring the tag to exactly 2041,
  // not counting the angle brackets.
  std::string fits = head + std::string(2041 - head.size() - 1, 'x') + "\"";
  ASSERT_EQ(fits.size(), 2041U);
  EXPECT_EQ(scanPage("<" + fits + ">"), (std::vector<std::string>{"a.gif"}));
  std::string tooLong = fits + "y";
  // At 2042 characters the first tag is lost along with its a.gif, but the "<" of the next tag
  // ends the skipping, so both later links are found.
  EXPECT_EQ(scanPage("<" + tooLong + "> <img src=\"b.gif\"> text <a href=\"c.htm\">"),
            (std::vector<std::string>{"b.gif", "c.htm"}));
  // After the overflow even a ">" and text are swallowed until the next "<".
  resetTagScanner();
  // If the ">" ended the skipping, the five letters of "after" would come back as text and outside
  // would not be empty.
  std::string page = "<" + tooLong + ">after";
  std::string outside;
  for (char c : page) outside += assembleTag(static_cast<unsigned char>(c));
  EXPECT_EQ(outside, "");
}

// Each input character gives one result: eight in, eight out. The "<", "b", CR, LF and "r" give
// empty texts, and the ">" delivers "br", with the line break inside the tag left out.
TEST(ScanAssemble, GivesCharactersOutsideTagsAndTheTagTextAtItsEnd) {
  resetTagScanner();
  std::vector<std::string> results;
  for (char c : std::string("x<b\r\nr>y")) results.emplace_back(assembleTag(static_cast<unsigned char>(c)));
  EXPECT_EQ(results, (std::vector<std::string>{"x", "", "", "", "", "", "br", "y"}));
}

// The scanner is reset once and not between blocks, because the unfinished tag has to survive from
// one block to the next. The cuts fall inside the attribute name ("hr", "ef") and inside its value
// ("x.h", "tm"). The loop repeats the filter of scanPage, which resets on every call and so can't
// be used per block.
TEST(ScanAssemble, TagSplitAcrossBlocksIsFoundOnce) {
  resetTagScanner();
  std::vector<std::string> links;
  for (const std::string& block : {std::string("<a hr"), std::string("ef=\"x.h"), std::string("tm\">text")}) {
    for (char c : block) {
      std::string tag = assembleTag(static_cast<unsigned char>(c));
      if (tag.size() >= 2) {
        std::string value = classifyTag(tag.c_str());
        if (value.size() >= 2) links.push_back(value);
      }
    }
  }
  EXPECT_EQ(links, (std::vector<std::string>{"x.htm"}));
}

// The tag is given without its angle brackets, the form in which assembleTag returns it; label
// names the test and name is the attribute asked for.
struct AttributeCase {
  const char* label;
  const char* tag;
  const char* name;
  const char* value;
};

class ScanAttribute : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ScanAttribute, CutsTheValue) {
  // EXPECT_STREQ tells a null pointer from an empty text, so a missing attribute has to give ""
  // and not null.
  EXPECT_STREQ(attributeValue(GetParam().tag, GetParam().name), GetParam().value);
}

// Names match in any case, while the value keeps its own, as in "Pics/A.GIF". An unquoted value
// ends at a blank, a tab or the end of the tag; a quoted one keeps its inner blanks and loses the
// outer ones. Blanks are also trimmed where the fragment was cut: " x.htm #top" loses "#top"
// first, and the blank that then stands at the end must go too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanAttribute,
    ::testing::Values(AttributeCase{"Quoted", "a href=\"x.htm\"", "href", "x.htm"},
                      AttributeCase{"Unquoted_CapitalName", "a HREF=x.htm ", "href", "x.htm"},
                      AttributeCase{"Unquoted_AtTagEnd", "a href=x.htm", "href", "x.htm"},
                      AttributeCase{"Unquoted_BeforeTab", "a href=x.htm\ttitle=t", "href", "x.htm"},
                      AttributeCase{"SingleQuoted", "a href='x.htm'", "href", "x.htm"},
                      AttributeCase{"SingleQuotedBlank", "a href=' '", "href", ""},
                      AttributeCase{"QuotedBlanksAndFragment", "a href=\" x.htm #top\"", "href", "x.htm"},
                      AttributeCase{"QuotedWithBlank", "a href=\"x y.htm\"", "href", "x y.htm"},
                      AttributeCase{"Missing", "img alt=x", "src", ""},
                      AttributeCase{"EmptyQuoted", "a href=\"\"", "href", ""},
                      AttributeCase{"FragmentCut", "a href=\"x.htm#frag\"", "href", "x.htm"},
                      AttributeCase{"NoEquals", "a href", "href", ""},
                      AttributeCase{"CapitalNameAsked", "img src=\"Pics/A.GIF\"", "SRC", "Pics/A.GIF"}),
    CaseLabel());

// The shared table: the scanner's value, resolved against the page's URL.
class ScanLinkCase : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ScanLinkCase, ResolvesAgainstThePage) {
  // The first base element, resolved against the page, is the base.
  std::string base = GetParam().page;
  std::vector<std::string> values;
  bool baseSeen = false;
  resetTagScanner();
  for (const char* c = GetParam().tag; *c != '\0'; ++c) {
    std::string tag = assembleTag(static_cast<unsigned char>(*c));
    if (tag.size() < 2) continue;
    std::string baseHref = baseOfTag(tag.c_str());
    if (!baseHref.empty()) {
      if (!baseSeen) base = resolveLink(GetParam().page, baseHref.c_str());
      baseSeen = true;
      continue;
    }
    std::string value = classifyTag(tag.c_str());
    if (value.size() >= 2) values.push_back(value);
  }
  ASSERT_EQ(values.size(), 1U) << GetParam().tag;
  EXPECT_STREQ(resolveLink(base.c_str(), values[0].c_str()), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanLinkCase, ::testing::ValuesIn(kLinkCases), linkCaseName);

// The base may be a full page URL, one cut after its last slash, or empty; an empty resolved text
// means the link is not to be fetched.
struct ResolveCase {
  const char* name;
  const char* base;
  const char* link;
  const char* resolved;
};

class ScanResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ScanResolve, ResolvesOrPasses) { EXPECT_STREQ(resolveLink(GetParam().base, GetParam().link), GetParam().resolved); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanResolve,
    ::testing::Values(ResolveCase{"CutBase", "http://host/dir/", "sub/x.gif", "http://host/dir/sub/x.gif"},
                      ResolveCase{"HttpCapitalsPassed", "http://host/dir/", "HTTP://elsewhere/", "HTTP://elsewhere/"},
                      ResolveCase{"FtpPassed", "http://host/dir/", "ftp://f/x.zip", "ftp://f/x.zip"},
                      ResolveCase{"GopherCapitalPassed", "http://host/dir/", "Gopher://g/1", "Gopher://g/1"},
                      ResolveCase{"NntpPassed", "http://host/dir/", "nntp://n/comp.os", "nntp://n/comp.os"},
                      ResolveCase{"HttpsPassed", "http://host/dir/", "https://[::1]:8443/a", "https://[::1]:8443/a"},
                      ResolveCase{"MailtoAnyCase", "http://host/dir/", "MAILTO:me@host", ""},
                      ResolveCase{"NewsEmpty", "http://host/dir/", "news:comp.os", ""},
                      ResolveCase{"DataEmpty", "http://host/dir/", "data:image/gif;base64,R0lG", ""},
                      ResolveCase{"FileEmpty", "http://host/dir/", "file:///etc/passwd", ""},
                      ResolveCase{"ColonAfterSlashIsPath", "http://host/dir/", "a/b:c.htm", "http://host/dir/a/b:c.htm"},
                      ResolveCase{"NoBase", "", "pics/a.gif", "pics/a.gif"},
                      ResolveCase{"NoBaseParent", "", "../a.gif", "a.gif"},
                      ResolveCase{"BaseWithoutScheme", "host/dir/", "../x.htm", "host/x.htm"},
                      ResolveCase{"BaseQueryDropped", "http://h/a/p.php?x=1/2", "q.htm", "http://h/a/q.htm"},
                      ResolveCase{"BaseFragmentDropped", "http://h/a/p.htm#top", "?q", "http://h/a/p.htm?q"},
                      ResolveCase{"DirectoryLink", "http://h/a/b/c", "../", "http://h/a/"},
                      ResolveCase{"DotAtEnd", "http://h/a/b/c", ".", "http://h/a/b/"},
                      ResolveCase{"DotDotAtEnd", "http://h/a/b/c", "..", "http://h/a/"},
                      ResolveCase{"DotDotPastRootAtEnd", "http://h/a", "../..", "http://h/"},
                      ResolveCase{"HiddenNamesKept", "http://h/a/", ".x/..y/...", "http://h/a/.x/..y/..."},
                      ResolveCase{"EmptySegmentsKept", "http://h/a/", "b//c", "http://h/a/b//c"}),
    CaseName());

// The examples of RFC 3986 (section 5.4) on its base, the fragment dropped
// (it names a place in a page, not something to fetch) and a scheme that
// corvane does not fetch given as an empty text.
constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

// These rows run through the same test as the table above, so they need a prefix of their own. The
// directory of the base is /b/c/: for "../../../g" two steps reach the root, the third has nothing
// left to remove, and the result is /g. A segment is removed with its parameters, so "g;x=1/../y"
// gives /b/c/y. Dots in a query are left alone, and "?y" replaces only the query and keeps "d;p".
INSTANTIATE_TEST_SUITE_P(
    Rfc, ScanResolve,
    ::testing::Values(
                      ResolveCase{"G", kRfcBase, "g", "http://a/b/c/g"},
                      ResolveCase{"DotG", kRfcBase, "./g", "http://a/b/c/g"},
                      ResolveCase{"GSlash", kRfcBase, "g/", "http://a/b/c/g/"},
                      ResolveCase{"RootG", kRfcBase, "/g", "http://a/g"},
                      ResolveCase{"NetworkG", kRfcBase, "//g", "http://g"},
                      ResolveCase{"QueryY", kRfcBase, "?y", "http://a/b/c/d;p?y"},
                      ResolveCase{"GQueryY", kRfcBase, "g?y", "http://a/b/c/g?y"},
                      ResolveCase{"GFragment", kRfcBase, "g#s", "http://a/b/c/g"},
                      ResolveCase{"Params", kRfcBase, ";x", "http://a/b/c/;x"},
                      ResolveCase{"GParamsFragment", kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y"},
                      ResolveCase{"Dot", kRfcBase, ".", "http://a/b/c/"},
                      ResolveCase{"DotSlash", kRfcBase, "./", "http://a/b/c/"},
                      ResolveCase{"DotDot", kRfcBase, "..", "http://a/b/"},
                      ResolveCase{"DotDotSlash", kRfcBase, "../", "http://a/b/"},
                      ResolveCase{"DotDotG", kRfcBase, "../g", "http://a/b/g"},
                      ResolveCase{"DotDotTwice", kRfcBase, "../..", "http://a/"},
                      ResolveCase{"DotDotTwiceSlash", kRfcBase, "../../", "http://a/"},
                      ResolveCase{"DotDotTwiceG", kRfcBase, "../../g", "http://a/g"},
                      ResolveCase{"AboveRoot", kRfcBase, "../../../g", "http://a/g"},
                      ResolveCase{"AboveRootTwice", kRfcBase, "../../../../g", "http://a/g"},
                      ResolveCase{"RootDotG", kRfcBase, "/./g", "http://a/g"},
                      ResolveCase{"RootDotDotG", kRfcBase, "/../g", "http://a/g"},
                      ResolveCase{"GDot", kRfcBase, "g.", "http://a/b/c/g."},
                      ResolveCase{"DotNameG", kRfcBase, ".g", "http://a/b/c/.g"},
                      ResolveCase{"GDotDot", kRfcBase, "g..", "http://a/b/c/g.."},
                      ResolveCase{"DotDotNameG", kRfcBase, "..g", "http://a/b/c/..g"},
                      ResolveCase{"DotThenDotDotG", kRfcBase, "./../g", "http://a/b/g"},
                      ResolveCase{"GDotAtEnd", kRfcBase, "./g/.", "http://a/b/c/g/"},
                      ResolveCase{"GDotH", kRfcBase, "g/./h", "http://a/b/c/g/h"},
                      ResolveCase{"GDotDotH", kRfcBase, "g/../h", "http://a/b/c/h"},
                      ResolveCase{"ParamDotY", kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
                      ResolveCase{"ParamDotDotY", kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
                      ResolveCase{"QueryKeepsDots", kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
                      ResolveCase{"FragmentWithDots", kRfcBase, "g#s/../x", "http://a/b/c/g"},
                      ResolveCase{"SchemeWithoutAuthority", kRfcBase, "http:g", "http:g"},
                      ResolveCase{"OtherScheme", kRfcBase, "g:h", ""}),
    CaseName());

TEST(ScanResolve, JoinedFormTooLongGivesEmptyText) {
  std::string base = "http://host/" + std::string(1100, 'd') + "/";
  std::string link(1100, 'x');
  // The base has 1113 characters, so the joined URL would have 2213. It is given up as a whole,
  // not cut short, since a cut URL would name something else.
  EXPECT_STREQ(resolveLink(base.c_str(), link.c_str()), "");
  // 1034 characters bring the joined URL to 2147, which must still come back complete.
  std::string shorter(2147 - base.size(), 'y');
  EXPECT_EQ(std::string(resolveLink(base.c_str(), shorter.c_str())), base + shorter);
}

}  // namespace
