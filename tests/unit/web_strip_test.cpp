// Tests of the markup stripper: tags across calls, "&nbsp;", runs of line
// feeds, the short-result rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/web.h"

namespace {

// Strips each piece in turn, from a fresh state; the results in order.
std::vector<std::string> stripPieces(const std::vector<std::string>& pieces) {
  resetStripState();
  std::vector<std::string> results;
  for (const std::string& piece : pieces) {
    std::vector<char> text(piece.begin(), piece.end());
    text.push_back('\0');
    results.emplace_back(stripMarkup(text.data()));
  }
  return results;
}

struct StripCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> results;
};

class StripMarkup : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripMarkup, GivesTheStrippedTexts) { EXPECT_EQ(stripPieces(GetParam().pieces), GetParam().results); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StripMarkup,
    ::testing::Values(
        StripCase{"TagsRemoved", {"one<b>two</b>"}, {"onetwo"}},
        StripCase{"TagSplitAcrossCalls", {"first part<a hre", "f=\"x\">second part"}, {"first part", "second part"}},
        StripCase{"TagSpanningThreeCalls", {"before<img ", "src=x alt=y", " z>after"}, {"before", "", "after"}},
        StripCase{"GreaterSignOutsideTagDropped", {"a > b and c"}, {"a  b and c"}},
        StripCase{"Nbsp", {"one&nbsp;two"}, {"one two"}},
        StripCase{"NbspCapitalsUnchanged", {"one&NBSP;two"}, {"one&NBSP;two"}},
        StripCase{"NbspWithoutSemicolonUnchanged", {"one&nbsp two"}, {"one&nbsp two"}},
        StripCase{"FiveLineFeedsKeepTwo", {"top\n\n\n\n\nbottom"}, {"top\n\nbottom"}},
        StripCase{"FiveCrLfPairsUnchanged", {"top\r\n\r\n\r\n\r\n\r\nbottom"}, {"top\r\n\r\n\r\n\r\n\r\nbottom"}},
        StripCase{"LineFeedsSplitAcrossCallsKeepFour", {"top\n\n", "\n\n\nbottom"}, {"top\n\n", "\n\nbottom"}},
        StripCase{"DroppedTagBetweenLineFeeds", {"top\n<br>\n<br>\n<br>\nend"}, {"top\n\nend"}},
        StripCase{"ThreeCharactersBecomeEmpty", {"<p>abc</p>"}, {""}},
        StripCase{"TwoLetterWordBecomesEmpty", {"<b>hi</b>"}, {""}},
        StripCase{"FourCharactersKept", {"<p>abcd</p>"}, {"abcd"}},
        StripCase{"OnlyTags", {"<html><body></body></html>"}, {""}},
        StripCase{"UnclosedTagAtEnd", {"text here<a href", "=x>"}, {"text here", ""}},
        StripCase{"LessSignsInARow", {"ab<<x>cd>ef gh"}, {"abcdef gh"}}),
    [](const ::testing::TestParamInfo<StripCase>& param) { return std::string(param.param.name); });

// The entity is rewritten in the caller's text: its ";" becomes a blank.
TEST(StripMarkupEntity, OverwritesTheSemicolonInTheInput) {
  resetStripState();
  char text[] = "a&nbsp;b and more";
  EXPECT_STREQ(stripMarkup(text), "a b and more");
  EXPECT_STREQ(text, "a&nbsp b and more");
}

// A whole body block of the largest size passes in one call.
TEST(StripMarkupSize, TakesAWholeBodyBlock) {
  resetStripState();
  std::string block(STRIP_INPUT_LIMIT, 'x');
  block[0] = '<';
  block[2] = '>';
  std::vector<char> text(block.begin(), block.end());
  text.push_back('\0');
  EXPECT_EQ(std::string(stripMarkup(text.data())), std::string(STRIP_INPUT_LIMIT - 3, 'x'));
}

}  // namespace
