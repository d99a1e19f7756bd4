// FTP command lines: the line end, the refusals, and each verb's rule.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "case_names.h"
#include "ftp/ftp.h"

namespace {

// Checks two halves of FTP command handling by table: building a line from a format, and looking
// up how a verb is treated. formatInto turns its variable arguments into the va_list that
// formatCommandLine takes, and its printf attribute lets the compiler check the arguments against
// the format. The line tests compare both the result code and the text left in the buffer, since a
// refused command must leave an empty string there. The rule tests compare the watched, continued
// and missing fields of what commandRule returns.
CommandLine formatInto(char* out, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
CommandLine formatInto(char* out, std::size_t size, const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  CommandLine result = formatCommandLine(out, size, format, values);
  va_end(values);
  return result;
}

struct LineCase {
  const char* name;
  const char* argument;
  // The size told to formatCommandLine, at most the 64 bytes of the test's buffer. Smaller values
  // put the limit inside the line: "CWD abc\r\n" needs 10 bytes with its terminator and is refused
  // at 9.
  std::size_t size;
  CommandLine result;
  const char* line;
};

class FtpCommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FtpCommandLineTest, EndsWithCrLfOrRefuses) {
  const LineCase& c = GetParam();
  // Starts with text, so an empty string afterwards proves that the refusal cleared the buffer.
  char out[64] = "unchanged";
  ASSERT_LE(c.size, sizeof out);
  EXPECT_EQ(formatInto(out, c.size, "CWD %s", c.argument), c.result);
  EXPECT_STREQ(out, c.line);
}

// "CWD " and the argument, then CR LF and the terminator: "CWD ab\r\n" takes 9.
INSTANTIATE_TEST_SUITE_P(Table, FtpCommandLineTest,
                         ::testing::Values(LineCase{"Plain", "/pub", 64, COMMAND_READY, "CWD /pub\r\n"},
                                           LineCase{"Empty", "", 64, COMMAND_READY, "CWD \r\n"},
                                           LineCase{"JustFits", "ab", 9, COMMAND_READY, "CWD ab\r\n"},
                                           LineCase{"OneTooLong", "abc", 9, COMMAND_TOO_LONG, ""},
                                           LineCase{"NoRoomForLineEnd", "ab", 8, COMMAND_TOO_LONG, ""},
                                           LineCase{"LineFeed", "a\nQUIT", 64, COMMAND_LINE_BREAK, ""},
                                           LineCase{"CarriageReturn", "a\rb", 64, COMMAND_LINE_BREAK, ""},
                                           LineCase{"TrailingLineEnd", "a\r\n", 64, COMMAND_LINE_BREAK, ""}),
                         CaseName());

TEST(FtpCommandLine, TooSmallBufferIsRefused) {
  char out[2] = "x";
  // "QUIT" with CR LF and the terminator needs 7 bytes, so 2 cannot hold even the verb.
  EXPECT_EQ(formatInto(out, sizeof out, "QUIT"), COMMAND_TOO_LONG);
}

struct RuleCase {
  const char* name;
  const char* command;
  bool watched;
  bool continued;
  const char* missing;
};

class FtpCommandRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FtpCommandRuleTest, VerbGivesItsRule) {
  const RuleCase& c = GetParam();
  CommandRule rule = commandRule(c.command);
  EXPECT_EQ(rule.watched, c.watched);
  EXPECT_EQ(rule.continued, c.continued);
  // A null message is shown as "(none)", because a std::string must not be built from a null
  // pointer.
  EXPECT_EQ(std::string(rule.missing == nullptr ? "(none)" : rule.missing), c.missing);
}

// The verb is matched as a whole word and by case: "USERS x" and "USER x" both miss the rule of
// "user" and get the watched default with the plain message. The command may still hold a format
// directive or its line end, as "user %s" and "QUIT\r\n" do.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpCommandRuleTest,
    ::testing::Values(RuleCase{"User", "user %s", false, false, "Error: Problem retrieving header from server"},
                      RuleCase{"Pass", "pass secret\r\n", false, false, "Error: no response from server"},
                      RuleCase{"Mode", "mode s", false, false, "Error: no response from server"},
                      RuleCase{"Pasv", "pasv\r\n", false, false, "Error: no response from server"},
                      RuleCase{"Epsv", "epsv", false, false, "Error: no response from server"},
                      RuleCase{"Cwd", "CWD /pub/\r\n", true, true, "Error: no response from server on CWD"},
                      RuleCase{"List", "LIST", true, false, "Error: no response from server on list"},
                      RuleCase{"Type", "TYPE %c", true, false, "Error: no response from server on tupe"},
                      RuleCase{"Rest", "REST 10", true, false, "Error: no response from server on REST"},
                      RuleCase{"Retr", "RETR a.txt\r\n", true, false, "Error: no response from server on send"},
                      RuleCase{"Quit", "QUIT\r\n", true, false, "(none)"},
                      RuleCase{"VerbIsWhole", "USERS x", true, false, "Error: no response from server"},
                      RuleCase{"CaseCounts", "USER x", true, false, "Error: no response from server"}),
    CaseName());

}  // namespace
