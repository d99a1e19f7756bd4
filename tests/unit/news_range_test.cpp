// Tests of the article range: where the walk starts against the group's
// numbers, the count of the stat walk, and the statistics block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "news/news.h"

namespace {

// Pins four routines as plain functions of numbers, with no connection involved: the choice of the
// first article, the count of the stat walk, the cut of a found count to a range, and the text
// printed from such numbers. Two table suites run one struct entry per test through a TEST_P body,
// and the plain tests call a routine directly. A GroupCounts initialiser reads estimate, first,
// last, so {5, 100, 110} claims 5 articles among 11 numbers.
struct PlanCase {
  const char* name;
  std::int32_t start;
  GroupCounts counts;
  StartPlan plan;
  // The start is rewritten in place: 50 against a first of 100 becomes 100, while 111 above a last
  // of 110 gives START_TOO_HIGH and stays 111.
  std::int32_t startAfter;
  int reset;
};

class NewsFirstArticlePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(NewsFirstArticlePlan, SettlesTheStart) {
  const PlanCase& c = GetParam();
  std::int32_t start = c.start;
  // Neither 0 nor 1, so a call that leaves the flag unwritten fails the check instead of matching
  // by chance.
  int reset = -1;
  EXPECT_EQ(planFirstArticle(&start, &c.counts, &reset), c.plan);
  EXPECT_EQ(start, c.startAfter);
  EXPECT_EQ(reset, c.reset);
}

// The starts sit on both sides of each boundary: 50 and 100 around the first, 110 and 111 around
// the last. The lambda makes the name field part of the test's name, so gtest needs it unique and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewsFirstArticlePlan,
    ::testing::Values(PlanCase{"NoStart", 0, {5, 100, 110}, START_GROUP_FIRST, 100, 0},
                      PlanCase{"Inside", 105, {5, 100, 110}, START_STAT_WALK, 105, 0},
                      PlanCase{"AtFirst", 100, {5, 100, 110}, START_STAT_WALK, 100, 0},
                      PlanCase{"AtLast", 110, {5, 100, 110}, START_AT_LAST, 110, 0},
                      PlanCase{"AboveLast", 111, {5, 100, 110}, START_TOO_HIGH, 111, 0},
                      PlanCase{"BelowFirst", 50, {5, 100, 110}, START_STAT_WALK, 100, 1},
                      // Reset to the first, which is also the last: no "stat".
                      PlanCase{"BelowSingleArticle", 3, {1, 7, 7}, START_AT_LAST, 7, 1},
                      PlanCase{"Largest", 2147483647, {2, 2147483646, 2147483647}, START_AT_LAST, 2147483647, 0}),
    [](const ::testing::TestParamInfo<PlanCase>& param) { return std::string(param.param.name); });

// The count is a distance between numbers and leaves the start itself out: 105 to 110 gives 5. The
// estimate of 5 plays no part here, since 100 still gives 10.
TEST(NewsStatWalkCount, IsLastMinusStartInsideTheGroup) {
  GroupCounts counts{5, 100, 110};
  EXPECT_EQ(statWalkCount(100, &counts), 10);
  EXPECT_EQ(statWalkCount(105, &counts), 5);
  EXPECT_EQ(statWalkCount(109, &counts), 1);
}

TEST(NewsStatWalkCount, AtTheLastTakesOffTheGapToTheEstimate) {
  // (110 - 110) - 1 * (110 - 100 - 5) = -5
  GroupCounts counts{5, 100, 110};
  EXPECT_EQ(statWalkCount(110, &counts), -5);
}

TEST(NewsStatWalkCount, LargestNumbersDoNotOverflow) {
  GroupCounts counts{3, 1, 2147483647};
  EXPECT_EQ(statWalkCount(2, &counts), 2147483645);
  EXPECT_EQ(statWalkCount(2147483647, &counts), -2147483643);
}

// The counts stay within the range asked for: a group-wide count or
// estimate is cut to the range, nothing is negative, and the numbers not
// counted are the missing ones.
struct RangeCase {
  const char* name;
  std::int32_t start;
  std::int32_t rangeLast;
  // Negative means the count is unknown, and then each number of the range is taken as present.
  std::int64_t found;
  std::int64_t total;
  std::int64_t missing;
};

class NewsRangeCounts : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NewsRangeCounts, WithinTheRange) {
  const RangeCase& c = GetParam();
  RangeCounts counts = countRange(c.start, c.rangeLast, c.found);
  EXPECT_EQ(counts.total, c.total);
  EXPECT_EQ(counts.missing, c.missing);
}

// A range holds last - start + 1 numbers, or 0 when the last lies below the start. The total is
// the smaller of that and a known count, and the remainder is missing: 1 to 62 with 59 found
// leaves 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewsRangeCounts,
    ::testing::Values(RangeCase{"GroupCountCutToTheRange", 1, 20, 59, 20, 0},
                      RangeCase{"ListedGapsAreMissing", 1, 62, 59, 59, 3},
                      RangeCase{"UnknownCountsAllThere", 103, 110, -1, 8, 0},
                      RangeCase{"AnyNegativeIsUnknown", 110, 110, -5, 1, 0},
                      RangeCase{"EmptyRange", 12, 10, 4, 0, 0},
                      RangeCase{"ExtremeNumbers", 1, 2147483647, 2147483647, 2147483647, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& param) { return std::string(param.param.name); });

// The third argument, 1, selects the plain labels. 105 to 110 holds 6 numbers, so 2 found leaves 4
// missing.
TEST(NewsStatistics, ListgroupForm) {
  char out[512];
  ASSERT_TRUE(formatStatistics(out, sizeof out, 1, 105, 110, 2));
  EXPECT_STREQ(out,
               "First Article = 105\r\nLast Article = 110\r\nTotal Articles = 2\r\n"
               "Missing Articles = 4\r\n\r\n");
}

// The labels are compared letter by letter, so a changed spelling in the output fails here. The
// count of -1 is unknown, so the 3 numbers from 103 to 105 count as present.
TEST(NewsStatistics, ApproximateForm) {
  char out[512];
  ASSERT_TRUE(formatStatistics(out, sizeof out, 0, 103, 105, -1));
  EXPECT_STREQ(out,
               "First Article = 103\r\nLast Article = 105\r\nAproximate Total Articles = 3\r\n"
               "Aproximate Missing Articles = 0\r\n\r\n");
}

// The first line alone takes 19 characters with its CR LF, more than the 16 bytes given. Just the
// false result is checked, not what the buffer then holds.
TEST(NewsStatistics, ReportsATooSmallBuffer) {
  char out[16];
  EXPECT_FALSE(formatStatistics(out, sizeof out, 1, 1, 2, 1));
}

}  // namespace
