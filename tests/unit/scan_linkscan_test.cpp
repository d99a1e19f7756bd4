// Tests of the link scanner: tag assembly across lines and blocks, the
// classifier, attribute values and link resolution, as tables of cases.
#include "web/scan/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"

namespace {

// Every link value that a page yields, the way both programs use the
// scanner: assembled tag, classified, kept when it has 2 characters or more.
std::vector<std::string> scanPage(const std::string& page) {
  resetTagScanner();
  std::vector<std::string> links;
  for (char c : page) {
    std::string tag = assembleTag(static_cast<unsigned char>(c));
    if (tag.size() < 2) continue;
    std::string value = classifyTag(tag.c_str());
    if (value.size() >= 2) links.push_back(value);
  }
  return links;
}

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
        PageCase{"UnquotedValueAtEndOfTagLosesLastCharacter", "<img src=a.gif>", {"a.gi"}},
        PageCase{"QuotedValueAtEndOfTag", "<img src=\"a.gif\">", {"a.gif"}},
        PageCase{"LeadingSlashDropped", "<a href=\"/dir/x.htm\">x</a>", {"dir/x.htm"}},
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
        PageCase{"SingleQuotedKeepsOpeningQuote", "<a href='x.htm'>x</a>", {"'x.htm"}},
        PageCase{"BlanksAroundEquals", "<a href = \"x.htm\" >x</a>", {"x.htm"}},
        PageCase{"BackslashThenSlash", "<a href=\"\\/x.htm\">x</a>", {"x.htm"}},
        PageCase{"FirstMatchWinsInsideOtherValue", "<a title=\"see href\" href=\"x.htm\">", {}},
        PageCase{"NulByteOutsideTag", std::string("a\0b<img src=\"c.gif\">", 20), {"c.gif"}},
        PageCase{"TwoLinksInOrder", "<a href=\"1.htm\"><a href=\"2.htm\"><a href=\"1.htm\">", {"1.htm", "2.htm", "1.htm"}}),
    [](const ::testing::TestParamInfo<PageCase>& param) { return std::string(param.param.name); });

// Tags of up to 2041 characters are kept; a longer one yields nothing, and
// so does everything up to the next "<".
TEST(ScanTagLength, KeepsUpToTheLimitAndDropsLongerTags) {
  std::string head = "img src=\"a.gif\" alt=\"";
  std::string fits = head + std::string(2041 - head.size() - 1, 'x') + "\"";
  ASSERT_EQ(fits.size(), 2041U);
  EXPECT_EQ(scanPage("<" + fits + ">"), (std::vector<std::string>{"a.gif"}));
  std::string tooLong = fits + "y";
  EXPECT_EQ(scanPage("<" + tooLong + "> <img src=\"b.gif\"> text <a href=\"c.htm\">"),
            (std::vector<std::string>{"b.gif", "c.htm"}));
  // After the overflow even a ">" and text are swallowed until the next "<".
  resetTagScanner();
  std::string page = "<" + tooLong + ">after";
  std::string outside;
  for (char c : page) outside += assembleTag(static_cast<unsigned char>(c));
  EXPECT_EQ(outside, "");
}

TEST(ScanAssemble, GivesCharactersOutsideTagsAndTheTagTextAtItsEnd) {
  resetTagScanner();
  std::vector<std::string> results;
  for (char c : std::string("x<b\r\nr>y")) results.emplace_back(assembleTag(static_cast<unsigned char>(c)));
  EXPECT_EQ(results, (std::vector<std::string>{"x", "", "", "", "", "", "br", "y"}));
}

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

struct AttributeCase {
  const char* label;
  const char* tag;
  const char* name;
  const char* value;
};

class ScanAttribute : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ScanAttribute, CutsTheValue) {
  EXPECT_STREQ(attributeValue(GetParam().tag, GetParam().name), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanAttribute,
    ::testing::Values(AttributeCase{"Quoted", "a href=\"x.htm\"", "href", "x.htm"},
                      AttributeCase{"Unquoted_CapitalName", "a HREF=x.htm ", "href", "x.htm"},
                      AttributeCase{"Unquoted_AtEndLosesLastCharacter", "a href=x.htm", "href", "x.ht"},
                      AttributeCase{"Missing", "img alt=x", "src", ""},
                      AttributeCase{"EmptyQuoted", "a href=\"\"", "href", ""},
                      AttributeCase{"FragmentCut", "a href=\"x.htm#frag\"", "href", "x.htm"},
                      AttributeCase{"NoEquals", "a href", "href", ""},
                      AttributeCase{"CapitalNameAsked", "img src=\"Pics/A.GIF\"", "SRC", "Pics/A.GIF"}),
    CaseLabel());

struct ResolveCase {
  const char* name;
  const char* base;
  const char* link;
  const char* resolved;
};

class ScanResolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ScanResolve, JoinsOrPasses) { EXPECT_STREQ(resolveLink(GetParam().base, GetParam().link), GetParam().resolved); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanResolve,
    ::testing::Values(ResolveCase{"Relative_Joined", "http://host/dir/", "sub/x.gif", "http://host/dir/sub/x.gif"},
                      ResolveCase{"HttpCapitals_Passed", "http://host/dir/", "HTTP://elsewhere/", "HTTP://elsewhere/"},
                      ResolveCase{"Ftp_Passed", "http://host/dir/", "ftp://f/x.zip", "ftp://f/x.zip"},
                      ResolveCase{"Gopher_Passed", "http://host/dir/", "Gopher://g/1", "Gopher://g/1"},
                      ResolveCase{"Nntp_Passed", "http://host/dir/", "nntp://n/comp.os", "nntp://n/comp.os"},
                      ResolveCase{"FtpPrefix_Passed", "http://host/dir/", "ftpfiles/a.zip", "ftpfiles/a.zip"},
                      ResolveCase{"Mailto_Empty", "http://host/dir/", "MAILTO:me@host", ""},
                      ResolveCase{"NewsScheme_Joined", "http://host/dir/", "news:comp.os",
                                  "http://host/dir/news:comp.os"},
                      ResolveCase{"Parent_Joined", "http://host/dir/", "../x.htm", "http://host/dir/../x.htm"},
                      ResolveCase{"EmptyBase_Unchanged", "", "pics/a.gif", "pics/a.gif"}),
    CaseName());

TEST(ScanResolve, JoinedFormTooLongGivesEmptyText) {
  std::string base = "http://host/" + std::string(1100, 'd') + "/";
  std::string link(1100, 'x');
  EXPECT_STREQ(resolveLink(base.c_str(), link.c_str()), "");
  std::string shorter(2147 - base.size(), 'y');
  EXPECT_EQ(std::string(resolveLink(base.c_str(), shorter.c_str())), base + shorter);
}

}  // namespace
