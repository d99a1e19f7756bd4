// Wildcard matching of listed names and the wildcard test of a remote name.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "ftp/ftp.h"

namespace {

struct MatchCase {
  const char* label;
  const char* pattern;
  const char* name;
  int match;
};

class FtpMatchWildcardTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FtpMatchWildcardTest, MatchesAsListed) {
  const MatchCase& c = GetParam();
  std::string pattern = c.pattern;
  std::string name = c.name;
  EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << "pattern " << c.pattern << " name " << c.name;
  EXPECT_EQ(pattern, c.pattern) << "the pattern stays unchanged";
  EXPECT_EQ(name, c.name) << "the name stays unchanged";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpMatchWildcardTest,
    ::testing::Values(
        // The *.zip listing: case is ignored, and the match ends as soon as
        // the pattern is used up, so c.zip.old matches too.
        MatchCase{"StarZip_Capitals", "*.zip", "A.ZIP", 1}, MatchCase{"StarZip_Matches", "*.zip", "b.zip", 1},
        MatchCase{"StarZip_LongerName", "*.zip", "c.zip.old", 1}, MatchCase{"StarZip_OtherType", "*.zip", "d.txt", 0},
        // The first dot after the star is taken: no backtracking.
        MatchCase{"StarZip_NoBacktracking", "*.zip", "x.tar.zip", 0},
        // Either text running out first is a match.
        MatchCase{"Plain_NameShorter", "abc", "ab", 1}, MatchCase{"Plain_PatternShorter", "ab", "abc", 1},
        MatchCase{"Plain_Differs", "abc", "abd", 0}, MatchCase{"Plain_NameInCapitals", "abc", "ABC", 1},
        MatchCase{"Plain_PatternInCapitals", "ABC", "abc", 1},
        // "." and ".." never match, not even *.
        MatchCase{"Star_Dot", "*", ".", 0}, MatchCase{"Star_DotDot", "*", "..", 0}, MatchCase{"Dot_Dot", ".", ".", 0},
        MatchCase{"Star_ThreeDots", "*", "...", 1}, MatchCase{"Star_OneLetter", "*", "a", 1},
        MatchCase{"Question_OneLetter", "?", "a", 1}, MatchCase{"Question_LongerName", "?", "abc", 1},
        MatchCase{"Question_Middle", "a?c", "abc", 1}, MatchCase{"Question_MiddleDiffers", "a?c", "abd", 0},
        MatchCase{"Question_TwoFirst", "??x", "abx", 1},
        // Empty texts never match.
        MatchCase{"Empty_Pattern", "", "a", 0}, MatchCase{"Empty_Name", "*", "", 0}, MatchCase{"Empty_Both", "", "", 0},
        // A star at the end takes the rest; one in the middle looks for the
        // next pattern character and fails when the name has none.
        MatchCase{"StarAtEnd_TakesRest", "ab*", "abcdef", 1}, MatchCase{"StarInside_FindsNext", "a*f", "abcdef", 1},
        MatchCase{"StarInside_NoNext", "a*z", "abcdef", 0}, MatchCase{"TwoStars_Inside", "a*c*e", "abcde", 1},
        // After a star the next character is compared literally, even '?'.
        MatchCase{"StarQuestion_Literal", "*?", "ab", 0}, MatchCase{"StarQuestion_MatchesQuestion", "*?", "a?", 1},
        MatchCase{"TwoStars_StarInName", "**", "a*b", 1}, MatchCase{"TwoStars_NoStarInName", "**", "ab", 0},
        // Only a..z change case; other bytes compare as they are.
        MatchCase{"Case_PatternCapitals", "*.ZIP", "b.zip", 1}, MatchCase{"Case_BracketsKept", "[a]", "[A]", 1},
        MatchCase{"Case_HighBytesKept", "\xe4*", "\xc4x", 0},
        MatchCase{"Case_UnderscoreAndDigit", "file_1*", "FILE_1.txt", 1}),
    CaseLabel());

TEST(FtpMatchWildcard, LongTextsStayInBounds) {
  std::string longName(5000, 'a');
  std::string longPattern(3000, 'a');
  EXPECT_EQ(matchWildcard("*", longName.c_str()), 1);
  EXPECT_EQ(matchWildcard(longPattern.c_str(), longName.c_str()), 1);
  EXPECT_EQ(matchWildcard("a*b", longName.c_str()), 0);
  EXPECT_EQ(matchWildcard(nullptr, "a"), 0);
  EXPECT_EQ(matchWildcard("a", nullptr), 0);
}

TEST(FtpHasWildcard, SetsTheModeOnStarOrQuestionMark) {
  wildcardMode = 0;
  EXPECT_EQ(hasWildcard("file.txt"), 0);
  EXPECT_EQ(hasWildcard(""), 0);
  EXPECT_EQ(wildcardMode, 0);
  EXPECT_EQ(hasWildcard("a?c"), 1);
  EXPECT_EQ(wildcardMode, 1);
  // Once set, the mode stays for the run.
  EXPECT_EQ(hasWildcard("plain"), 1);
  wildcardMode = 0;
  EXPECT_EQ(hasWildcard("*.zip"), 1);
  wildcardMode = 0;
  EXPECT_EQ(hasWildcard("name*"), 1);
  wildcardMode = 0;
}

}  // namespace
