// The message count of a "stat" reply.
#include <gtest/gtest.h>

#include <cstdint>

#include "case_names.h"
#include "clients/clients.h"

namespace {

// Feeds whole reply lines to parseMessageCount and short texts to holdsLineBreak. Each table row
// gives a reply, whether it must parse, and the count expected if it does. In rows that must be
// refused, count is not looked at: the test checks that its own preset value is still there. A
// reply without a number is refused, so it stays distinct from a mailbox with 0 messages.
struct CountCase {
  const char* name;
  const char* reply;
  bool parsed;
  std::uint32_t count;
};

class MessageCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(MessageCountTest, ParsesOrRefuses) {
  const CountCase& c = GetParam();
  // No row expects 12345, so a parser that reports success without storing a count fails, and so
  // does a refusal that stores anything, even 0.
  std::uint32_t count = 12345;
  EXPECT_EQ(parseMessageCount(c.reply, &count), c.parsed) << c.reply;
  if (c.parsed) {
    EXPECT_EQ(count, c.count) << c.reply;
  } else {
    EXPECT_EQ(count, 12345u) << "a refused reply leaves the count alone: " << c.reply;
  }
}

// Blanks from the fifth character on are skipped, but a sign is refused, although strtoul would
// take both "-3" and "+3".
INSTANTIATE_TEST_SUITE_P(
    StatReplies, MessageCountTest,
    ::testing::Values(
        CountCase{"Count_Five", "+OK 5 1200\r\n", true, 5}, CountCase{"Count_Zero", "+OK 0 0\r\n", true, 0},
        CountCase{"Count_AfterBlanks", "+OK    17 99\r\n", true, 17},
        CountCase{"Count_WithoutSize", "+OK 3\r\n", true, 3},
        CountCase{"Count_Largest", "+OK 4294967295 1\r\n", true, 4294967295u},
        // One past 32 bits must not wrap to 0 ("no mail").
        CountCase{"Refused_PastThirtyTwoBits", "+OK 4294967296 1\r\n", false, 0},
        CountCase{"Refused_PastSixtyFourBits", "+OK 18446744073709551616 1\r\n", false, 0},
        CountCase{"Refused_ManyDigits", "+OK 99999999999999999999999 1\r\n", false, 0},
        CountCase{"Refused_NoNumber", "+OK\r\n", false, 0}, CountCase{"Refused_NoNumberNoLineEnd", "+OK", false, 0},
        CountCase{"Refused_Empty", "", false, 0}, CountCase{"Refused_Negative", "+OK -3 10\r\n", false, 0},
        CountCase{"Refused_Plus", "+OK +3 10\r\n", false, 0}, CountCase{"Refused_Letter", "+OK x 10\r\n", false, 0},
        // The number starts at the fifth character, whatever stands before it.
        CountCase{"Count_LeadingZeros", "+OK 007 1\r\n", true, 7},
        CountCase{"Count_AtFifthCharacter", "+OKx12 5\r\n", true, 12}),
    CaseName());

}  // namespace
