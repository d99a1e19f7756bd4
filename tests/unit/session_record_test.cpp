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

struct EndCase {
  const char* name;
  int status;
  const char* message;
  const char* outcome;
};

class RecordOutcome : public ::testing::TestWithParam<EndCase> {};

TEST_P(RecordOutcome, NamesTheEnd) {
  EXPECT_STREQ(outcomeOfEnd(GetParam().status, GetParam().message), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RecordOutcome,
    ::testing::Values(EndCase{"Normal", 0, nullptr, "ok"}, EndCase{"Timeout", 1, nullptr, "timeout"},
                      EndCase{"Break", 130, "Break sensed.", "break"},
                      EndCase{"NotFound", 2, "HTTP: File not found\r\n", "not-found"},
                      EndCase{"Connect", 2, "Error: Could not connect to host h \r\n", "connect"},
                      EndCase{"Url", 2, "Error parsing URL", "url"},
                      EndCase{"Login", 2, "Error: Login incorrect", "login"},
                      EndCase{"Write", 2, "Error: Could not write to file", "write-error"},
                      EndCase{"Cut", 2, "\r\nError: transfer incomplete, 5 of 9 bytes received", "cut"},
                      EndCase{"Refused", 2, "Error: Bad group name", "refused"},
                      EndCase{"NoHeader", 2, "Error: retrieving header from server", "cut"},
                      EndCase{"GroupListTooLarge", 2, "Error: The group list is larger than 64 MiB", "cut"},
                      EndCase{"NameListFull", 2, "Error: the server sent more names than the list holds (16 MiB)", "cut"},
                      EndCase{"Certificate", 2, "Error: TLS certificate of h has expired", "connect"}),
    [](const ::testing::TestParamInfo<EndCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
