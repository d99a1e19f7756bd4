// Tests of the news reply routines: reply codes, end lines, article numbers
// (with the 2^31 boundary) and the GROUP reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "case_names.h"
#include "news/news.h"

namespace {

// Feeds literal server lines to the four parsing routines and compares what each hands back, so no
// server or socket is needed. Three of them are driven by tables, one struct entry per test; the
// end line check is a plain list of calls. For the routines with output parameters, the outputs
// are filled beforehand with values that the tables do not expect, which shows that a failing
// parse writes them too.
struct CodeCase {
  const char* name;
  const char* line;
  int code;
};

class NewsReplyCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(NewsReplyCode, ReadsTheLeadingNumber) { EXPECT_EQ(newsReplyCode(GetParam().line), GetParam().code); }

// Blanks before the number are skipped, but text or a minus sign there gives 0, and so does a
// number with too many digits. A caller can therefore treat 0 as no usable code.
INSTANTIATE_TEST_SUITE_P(Cases, NewsReplyCode,
                         ::testing::Values(CodeCase{"Reply_200", "200 server ready\r\n", 200},
                                           CodeCase{"Reply_211AfterBlanks", "  211 5 1 5 g\r\n", 211},
                                           CodeCase{"Reply_423Alone", "423\r\n", 423},
                                           CodeCase{"Reply_EndLine", ".\r\n", 0}, CodeCase{"Reply_Empty", "", 0},
                                           CodeCase{"Reply_NumberAfterText", "abc 200\r\n", 0},
                                           CodeCase{"Reply_Minus", "-200 x\r\n", 0},
                                           CodeCase{"Reply_ManyDigits", "99999999999999999999999 x\r\n", 0}),
                         CaseName());

// The length counts the line end: ".\r\n" has 3 characters and passes, while "..\r\n" has 4 and
// fails. That keeps a dot-stuffed line from ending a listing early. An empty line fails for want
// of the dot.
TEST(NewsEndLine, IsADotLineShorterThanFour) {
  EXPECT_TRUE(isEndLine(".\r\n"));
  EXPECT_TRUE(isEndLine(".\n"));
  EXPECT_TRUE(isEndLine("."));
  // The short test takes any two characters after the dot.
  EXPECT_TRUE(isEndLine(".x\n"));
  EXPECT_FALSE(isEndLine("..\r\n"));
  EXPECT_FALSE(isEndLine(".. stuffed\r\n"));
  EXPECT_FALSE(isEndLine("x.\r\n"));
  EXPECT_FALSE(isEndLine(""));
}

struct NumberCase {
  const char* name;
  const char* text;
  int result;
  std::int32_t value;
  // Characters the position moved forward, skipped blanks included: "  7 subject" gives 3. A
  // missing number leaves the position at the start, while an invalid one moves it past the
  // digits.
  std::size_t consumed;
};

class NewsArticleNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NewsArticleNumber, ParsesRangeChecked) {
  const char* position = GetParam().text;
  // No case expects 99, so the zero wanted for a missing or invalid number has to be written by
  // the call.
  std::int32_t value = 99;
  EXPECT_EQ(parseArticleNumber(&position, &value), GetParam().result);
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(static_cast<std::size_t>(position - GetParam().text), GetParam().consumed);
}

// 4294967301 is 2^32 + 5 and would pass as article 5 if it were cut to 32 bits. The digits are
// consumed to their end even after the range is exceeded, so the 30-digit case moves by 30. A
// letter directly after the digits makes the number invalid, whereas a blank, a tab, a line end or
// the end of the text closes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewsArticleNumber,
    ::testing::Values(NumberCase{"Number_Usual", "105\r\n", NUMBER_OK, 105, 3},
                      NumberCase{"Number_AfterBlanks", "  7 subject", NUMBER_OK, 7, 3},
                      NumberCase{"Number_Zero", "0", NUMBER_OK, 0, 1},
                      NumberCase{"Number_Largest", "2147483647\r\n", NUMBER_OK, 2147483647, 10},
                      // Above 2^31 - 1: never a negative number.
                      NumberCase{"Invalid_PastThirtyOneBits", "2147483648\r\n", NUMBER_INVALID, 0, 10},
                      NumberCase{"Invalid_PastThirtyTwoBits", "4294967301 subject\r\n", NUMBER_INVALID, 0, 10},
                      NumberCase{"Invalid_ManyDigits", "123456789012345678901234567890\r\n", NUMBER_INVALID, 0, 30},
                      NumberCase{"Invalid_LetterAfter", "12x\r\n", NUMBER_INVALID, 0, 2},
                      NumberCase{"Missing_Text", "Subject\r\n", NUMBER_MISSING, 0, 0},
                      NumberCase{"Missing_Minus", "-5\r\n", NUMBER_MISSING, 0, 0},
                      NumberCase{"Missing_Empty", "", NUMBER_MISSING, 0, 0},
                      NumberCase{"Number_BetweenTabs", "\t42\t", NUMBER_OK, 42, 3}),
    CaseName());

struct GroupCase {
  const char* name;
  const char* line;
  // True does not mean that the group exists: the 411 refusals parse as well, with zeros for the
  // numbers they lack. The caller has to look at the reply code separately.
  bool parsed;
  GroupCounts counts;
};

class NewsGroupReply : public ::testing::TestWithParam<GroupCase> {};

TEST_P(NewsGroupReply, ReadsCountFirstAndLast) {
  // The -1 values prove that each field is written, on failure as well as on success.
  GroupCounts counts{-1, -1, -1};
  EXPECT_EQ(parseGroupReply(GetParam().line, &counts), GetParam().parsed);
  EXPECT_EQ(counts.estimated, GetParam().counts.estimated);
  EXPECT_EQ(counts.first, GetParam().counts.first);
  EXPECT_EQ(counts.last, GetParam().counts.last);
}

// A failure clears the whole result: with a last of 2147483648 the count and first are valid, yet
// all three fields end at 0. 4294967297 is 2^32 + 1 and would read as 1 if cut to 32 bits. An
// empty group may give a last one below its first, as in 0 5 4, and that is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewsGroupReply,
    ::testing::Values(
        GroupCase{"Usual", "211 3 100 110 misc.test\r\n", true, {3, 100, 110}},
        GroupCase{"ZeroPadded", "211 0000000012 0000000001 0000000015 local.test\r\n", true, {12, 1, 15}},
        GroupCase{"ExtraBlanks", "211  3   100  110 misc.test\r\n", true, {3, 100, 110}},
        GroupCase{"EmptyGroup", "211 0 5 4 misc.empty\r\n", true, {0, 5, 4}},
        // A refusal has words where the count stands: an empty group.
        GroupCase{"Refusal", "411 No such group\r\n", true, {0, 0, 0}},
        GroupCase{"RefusalWithNumber", "411 3 is not a group\r\n", true, {3, 0, 0}},
        GroupCase{"CountOnly", "211 5\r\n", true, {5, 0, 0}},
        GroupCase{"LargestNumbers", "211 2 2147483646 2147483647 g\r\n", true, {2, 2147483646, 2147483647}},
        GroupCase{"LastAbove31Bits", "211 2 2147483647 2147483648 g\r\n", false, {0, 0, 0}},
        GroupCase{"CountAbove32Bits", "211 4294967297 1 2 g\r\n", false, {0, 0, 0}},
        GroupCase{"DigitsRunIntoText", "211 3 100x 110 g\r\n", false, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<GroupCase>& param) { return std::string(param.param.name); });

}  // namespace
