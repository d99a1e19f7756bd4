// Tests of the subject filters: exclusions before inclusions, '+' optional,
// empty entries, and the upper-case line they leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/news.h"
#include "platform/platform.h"
#include "url/url.h"

namespace {

// Feeds filterSubject a set of filter entries and one subject line per row, and checks the verdict
// together with the text left in the line, because the function rewrites its argument in place.
// The rows cover exclusion against inclusion in both orders, lists of exclusions only, and empty
// entries. Each run builds its own arrays, so no row sees the upper case left by another. A
// separate test repeats the check on a line of more than 3000 characters.
struct FilterCase {
  const char* name;
  std::vector<std::string> entries;
  const char* line;
  SelectResult result;
  // With at least one entry the ASCII letters come back in upper case, whatever the verdict. With
  // no entries the line must come back unchanged, and bytes such as c3 a9 are left as they are.
  const char* lineAfter;
};

class NewsSubjectFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(NewsSubjectFilter, JudgesTheSubject) {
  // Zeroed, so a slot that gets no entry holds an empty string. A row may hold at most
  // FILTER_COUNT entries, as the copy loop does not check the index.
  char filters[FILTER_COUNT][FILTER_TEXT_SIZE] = {};
  const FilterCase& c = GetParam();
  for (std::size_t i = 0; i < c.entries.size(); ++i) copyText(filters[i], FILTER_TEXT_SIZE, c.entries[i].c_str());
  char line[256];
  copyText(line, sizeof line, c.line);
  // The entry count is passed separately because an empty entry is still a filter: "+LINUX" and ""
  // give 2, and the second one takes "20 Weather".
  EXPECT_EQ(filterSubject(line, filters, static_cast<int>(c.entries.size())), c.result);
  EXPECT_STREQ(line, c.lineAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewsSubjectFilter,
    ::testing::Values(
        // Without filters every subject is taken and stays as received.
        FilterCase{"NoFilters", {}, "12 Linux for Sale\r\n", SELECT_TAKE, "12 Linux for Sale\r\n"},
        FilterCase{"ExclusionHitsAnyCase", {"-SALE", "+LINUX"}, "12 Linux for sAlE\r\n", SELECT_EXCLUDE,
                   "12 LINUX FOR SALE\r\n"},
        FilterCase{"InclusionTaken", {"-SALE", "+LINUX"}, "13 linux kernel news\r\n", SELECT_TAKE,
                   "13 LINUX KERNEL NEWS\r\n"},
        FilterCase{"NeitherSkipped", {"-SALE", "+LINUX"}, "14 Weather today\r\n", SELECT_SKIP,
                   "14 WEATHER TODAY\r\n"},
        FilterCase{"PlusIsOptional", {"LINUX"}, "15 about Linux\r\n", SELECT_TAKE, "15 ABOUT LINUX\r\n"},
        FilterCase{"SecondInclusionTaken", {"+OS2", "+LINUX"}, "16 Linux\r\n", SELECT_TAKE, "16 LINUX\r\n"},
        FilterCase{"ExclusionAfterInclusionStillWins", {"+LINUX", "-SALE"}, "17 Linux sale\r\n", SELECT_EXCLUDE,
                   "17 LINUX SALE\r\n"},
        FilterCase{"ExclusionsOnlyTakeTheRest", {"-SALE", "-WANTED"}, "18 Meeting\r\n", SELECT_TAKE,
                   "18 MEETING\r\n"},
        FilterCase{"ExclusionsOnlySecondHits", {"-SALE", "-WANTED"}, "19 wanted: disk\r\n", SELECT_EXCLUDE,
                   "19 WANTED: DISK\r\n"},
        // A trailing comma in the URL leaves an empty entry: it occurs in
        // every subject.
        FilterCase{"EmptyInclusionTakesAll", {"+LINUX", ""}, "20 Weather\r\n", SELECT_TAKE, "20 WEATHER\r\n"},
        FilterCase{"EmptyInclusionStillExcludes", {"-SALE", ""}, "21 for sale\r\n", SELECT_EXCLUDE,
                   "21 FOR SALE\r\n"},
        FilterCase{"NumberCanMatch", {"+12"}, "12 x\r\n", SELECT_TAKE, "12 X\r\n"},
        FilterCase{"HighBytesUntouched", {"+CAF\xc3\xa9"}, "22 caf\xc3\xa9\r\n", SELECT_TAKE,
                   "22 CAF\xc3\xa9\r\n"}),
    [](const ::testing::TestParamInfo<FilterCase>& param) { return std::string(param.param.name); });

// Long subject lines are converted and compared whole.
TEST(NewsSubjectFilterLong, MatchesBeyondTheFirstKilobyte) {
  char filters[FILTER_COUNT][FILTER_TEXT_SIZE] = {};
  copyText(filters[0], FILTER_TEXT_SIZE, "+LINUX");
  // The word to find starts at offset 3004, after "23 ", 3000 letters and a blank.
  std::string subject = "23 " + std::string(3000, 'a') + " linux\r\n";
  std::vector<char> line(subject.begin(), subject.end());
  // The vector is built from the characters alone, and filterSubject gets no length, so the
  // terminator has to be added here.
  line.push_back('\0');
  EXPECT_EQ(filterSubject(line.data(), filters, 1), SELECT_TAKE);
  EXPECT_EQ(std::string(line.data()), "23 " + std::string(3000, 'A') + " LINUX\r\n");
}

}  // namespace
