// Wildcard matching of listed names, the wildcard test of a remote name, and
// the in-place conversion to capitals.
#include <gtest/gtest.h>

#include <string>

#include "ftp/ftp.h"

namespace {

struct MatchCase {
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
        MatchCase{"*.zip", "A.ZIP", 1}, MatchCase{"*.zip", "b.zip", 1}, MatchCase{"*.zip", "c.zip.old", 1},
        MatchCase{"*.zip", "d.txt", 0},
        // The first dot after the star is taken: no backtracking.
        MatchCase{"*.zip", "x.tar.zip", 0},
        // Either text running out first is a match.
        MatchCase{"abc", "ab", 1}, MatchCase{"ab", "abc", 1}, MatchCase{"abc", "abd", 0},
        MatchCase{"abc", "ABC", 1}, MatchCase{"ABC", "abc", 1},
        // "." and ".." never match, not even *.
        MatchCase{"*", ".", 0}, MatchCase{"*", "..", 0}, MatchCase{".", ".", 0}, MatchCase{"*", "...", 1},
        MatchCase{"*", "a", 1}, MatchCase{"?", "a", 1}, MatchCase{"?", "abc", 1},
        MatchCase{"a?c", "abc", 1}, MatchCase{"a?c", "abd", 0}, MatchCase{"??x", "abx", 1},
        // Empty texts never match.
        MatchCase{"", "a", 0}, MatchCase{"*", "", 0}, MatchCase{"", "", 0},
        // A star at the end takes the rest; one in the middle looks for the
        // next pattern character and fails when the name has none.
        MatchCase{"ab*", "abcdef", 1}, MatchCase{"a*f", "abcdef", 1}, MatchCase{"a*z", "abcdef", 0},
        MatchCase{"a*c*e", "abcde", 1},
        // After a star the next character is compared literally, even '?'.
        MatchCase{"*?", "ab", 0}, MatchCase{"*?", "a?", 1}, MatchCase{"**", "a*b", 1},
        MatchCase{"**", "ab", 0},
        // Only a..z change case; other bytes compare as they are.
        MatchCase{"*.ZIP", "b.zip", 1}, MatchCase{"[a]", "[A]", 1}, MatchCase{"\xe4*", "\xc4x", 0},
        MatchCase{"file_1*", "FILE_1.txt", 1}));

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

struct UpperCase {
  const char* text;
  const char* expected;
};

class FtpUpperCaseTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(FtpUpperCaseTest, ConvertsInPlace) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s", GetParam().text);
  EXPECT_EQ(upperCase(buffer), buffer) << "the same text is returned";
  EXPECT_STREQ(buffer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FtpUpperCaseTest,
                         ::testing::Values(UpperCase{"", ""}, UpperCase{"abc", "ABC"}, UpperCase{"AbZz09", "ABZZ09"},
                                           UpperCase{"a-z[`{]@", "A-Z[`{]@"},
                                           UpperCase{"\xe4\xf6 mixed Text", "\xe4\xf6 MIXED TEXT"},
                                           UpperCase{"already UPPER", "ALREADY UPPER"}));

TEST(FtpUpperCase, NullGivesEmptyText) {
  const char* result = upperCase(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
}

TEST(FtpUpperCase, LongTextIsConvertedWhole) {
  std::string text(1023, 'q');
  upperCase(text.data());
  EXPECT_EQ(text, std::string(1023, 'Q'));
}

}  // namespace
