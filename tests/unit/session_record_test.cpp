// The outcome record line: its fields, their escapes, and the outcome words.
#include <gtest/gtest.h>

#include <string>

#include "session/session.h"

namespace {

std::string lineOf(const RecordFields& fields) {
  char line[1024];
  std::size_t length = formatRecordLine(line, sizeof line, fields);
  return std::string(line, length);
}

TEST(RecordLine, HoldsNineTabSeparatedFields) {
  RecordFields fields{1798156800, "http://h/a b", "http", "ok", 1234, -1, 56, 0, "a.htm"};
  EXPECT_EQ(lineOf(fields), "2026-12-25T00:00:00Z\thttp://h/a b\thttp\tok\t1234\t-\t56\t0\ta.htm\n");
}

TEST(RecordLine, EscapesTabsLineBreaksAndBackslashes) {
  RecordFields fields{0, "ftp://h/x\ty", "ftp", "cut", 0, 10, 1, 2, "a\\b\r\nc"};
  EXPECT_EQ(lineOf(fields), "1970-01-01T00:00:00Z\tftp://h/x\\ty\tftp\tcut\t0\t10\t1\t2\ta\\\\b\\r\\nc\n");
}

TEST(RecordLine, StaysOneLineWhenAFieldIsTooLong) {
  std::string url(5000, 'u');
  RecordFields fields{0, url.c_str(), "http", "ok", 0, 0, 0, 0, "f"};
  char line[256];
  std::size_t length = formatRecordLine(line, sizeof line, fields);
  ASSERT_GT(length, 0u);
  EXPECT_LT(length, sizeof line);
  EXPECT_EQ(line[length - 1], '\n');
  EXPECT_EQ(std::string(line, length).find('\n'), length - 1);
}

struct WordCase {
  Outcome outcome;
  const char* word;
};

// Every outcome, with the word the record and the log's last line give it.
TEST(OutcomeWord, NamesEveryOutcome) {
  const WordCase cases[] = {
      {Outcome::Ok, "ok"},           {Outcome::Url, "url"},
      {Outcome::Connect, "connect"}, {Outcome::NotFound, "not-found"},
      {Outcome::HttpStatus, "http-status"}, {Outcome::Login, "login"},
      {Outcome::Exists, "exists"},   {Outcome::WriteError, "write-error"},
      {Outcome::Cut, "cut"},         {Outcome::Usage, "usage"},
      {Outcome::Refused, "refused"}, {Outcome::Timeout, "timeout"},
      {Outcome::Break, "break"},
  };
  for (const WordCase& known : cases) EXPECT_STREQ(outcomeWord(known.outcome), known.word);
}

struct EndCase {
  const char* name;
  int status;
  Outcome ending;
  Outcome outcome;
};

class RecordOutcome : public ::testing::TestWithParam<EndCase> {};

// A break and the watchdog are told by the status, whatever the end's own
// outcome; status 0 is ok; any other end keeps its own.
TEST_P(RecordOutcome, StatusGoesFirst) {
  EXPECT_EQ(outcomeOfEnd(GetParam().status, GetParam().ending), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RecordOutcome,
    ::testing::Values(EndCase{"Normal", 0, Outcome::Refused, Outcome::Ok},
                      EndCase{"Timeout", 1, Outcome::Refused, Outcome::Timeout},
                      EndCase{"Break", 130, Outcome::Break, Outcome::Break},
                      EndCase{"BreakOfAnyEnd", 143, Outcome::Cut, Outcome::Break},
                      EndCase{"Fatal", 2, Outcome::Login, Outcome::Login}),
    [](const ::testing::TestParamInfo<EndCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
