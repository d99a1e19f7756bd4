// The rules the runner holds every run to: how it reads a stream for
// foreign controls and a command line or credentials file for passwords,
// and that a run which breaks a rule fails the test that made it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "invariants.h"

namespace {

struct ControlCase {
  const char* name;
  std::string bytes;
  bool utf8;
  std::size_t at;  // npos: nothing foreign
};

class ForeignControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ForeignControl, FirstOffset) {
  const ControlCase& c = GetParam();
  EXPECT_EQ(foreignControlAt(c.bytes, c.utf8), c.at) << visible(c.bytes);
}

constexpr std::size_t NONE = std::string::npos;

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignControl,
    ::testing::Values(
        ControlCase{"OwnColoursAndCursor", "\x1b[?25l\x1b[1;33;40mhi\x1b[0;37;40m\x1b[K\x1b[0m\x1b[?25h", false, NONE},
        ControlCase{"TitleSequence", "ok \x1b]0;owned\a", false, 3},
        ControlCase{"ClearScreen", "\x1b[1;32;40m.\x1b[2J", false, 11},
        ControlCase{"ColourNotInPalette", "\x1b[1;35;40m", false, 0},
        ControlCase{"LoneEscapeAtEnd", "abc\x1b", false, 3},
        ControlCase{"RawCsiByte", "name \x9b" "2J", false, 5},
        ControlCase{"RawCsiInUtf8", "name \x9b" "2J", true, 5},
        ControlCase{"Utf8EncodedC1", "x\xc2\x9b" "2J", true, 1},
        ControlCase{"Utf8Marks", "\xc2\xb7\xe2\x96\x88\xe2\x96\x93 \xc3\xa9", true, NONE},
        ControlCase{"Utf8MarksUnderC", "\xe2\x96\x88", false, 1},
        ControlCase{"HighLatin1UnderC", "caf\xe9", false, NONE}),
    CaseName());

struct PasswordCase {
  const char* name;
  std::string url;
  std::string password;
};

class UrlPasswordOf : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(UrlPasswordOf, Url) { EXPECT_EQ(urlPassword(GetParam().url), GetParam().password); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPasswordOf,
    ::testing::Values(PasswordCase{"ColonInPassword", "ftp://bob:se:cret@host/x", "se:cret"},
                      PasswordCase{"AtInUserName", "ftp://me@corp:pw12@host/", "pw12"},
                      PasswordCase{"Quoted", "popmail://alice:'p@ss:w/rd'@mail.example.org/1:5", "p@ss:w/rd"},
                      PasswordCase{"Backslashes", "http:\\\\u:pw34@host\\x", "pw34"},
                      PasswordCase{"UserOnly", "finger://joe@host/", ""},
                      PasswordCase{"AtInPath", "http://host/a@b:c", ""},
                      PasswordCase{"NotAUrl", "local.txt", ""}),
    CaseName());

TEST(NetrcPasswords, EveryEntry) {
  EXPECT_EQ(netrcPasswords("machine a login u password p1\n\tdefault login x\npassword  two\n"),
            (std::vector<std::string>{"p1", "two"}));
}

// The failures a run reported while the statements ran.
template <typename Run>
std::vector<std::string> failuresOf(Run run) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < failures.size(); ++i) messages.push_back(failures.GetTestPartResult(i).message());
  return messages;
}

TEST(RunInvariants, ForeignEscapeFailsTheRun) {
  std::vector<std::string> failures = failuresOf([] {
    RunOptions options;
    options.args = {"-c", "printf 'ok \\033]0;title\\007' > /dev/tty"};
    runProgram("/bin/sh", options);
  });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("escape rule: the console holds a control that is not the program's own at byte 3"),
            std::string::npos)
      << failures[0];
}

// A log that already holds the password stands for a run that wrote it
// there: the rule reads the whole log.
TEST(RunInvariants, PasswordInTheLogFailsTheRun) {
  std::vector<std::string> failures = failuresOf([] {
    RunOptions options;
    options.args = {"-q", "-l", "popmail://joe:hunter22@127.0.0.1:1/"};
    options.files = {{"corvane.log", "an earlier run: hunter22\r\n"}};
    runCorvane(options);
  });
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find("secret rule: the session log holds \"hunt\""), std::string::npos) << failures[0];
}

struct SchemeCase {
  const char* name;
  const char* scheme;
  const char* path;
};

class SecretKept : public ::testing::TestWithParam<SchemeCase> {};

// A run of each scheme whose grammar takes a password, with a log and an outcome
// record, against a server that accepts and says nothing for a moment: the
// runner's secret rule reads the console, the log, the record and the
// command line while the client waits.
TEST_P(SecretKept, EveryScheme) {
  int port = 0;
  int listener = listenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  std::thread server([listener] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int fd = accept(listener, nullptr, nullptr);
    usleep(300000);
    if (fd >= 0) close(fd);
  });
  RunOptions options;
  options.args = {"-l", std::string(GetParam().scheme) + "://joe:Zq7hunter9@127.0.0.1:" + std::to_string(port) +
                            GetParam().path};
  options.env = {{"CORVANE_RECORD", "record.txt"}};
  RunResult result = runCorvane(options);
  server.join();
  close(listener);
  EXPECT_EQ(result.status, 2) << visible(result.console);
  // The places the rule reads were written.
  EXPECT_NE(readFile(result.dir + "/record.txt").find("joe:********@"), std::string::npos);
  EXPECT_NE(readFile(result.dir + "/corvane.log"), "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, SecretKept,
                         ::testing::Values(SchemeCase{"Http", "http", "/x.htm"}, SchemeCase{"Https", "https", "/x.htm"},
                                           SchemeCase{"Ftp", "ftp", "/pub/x.txt"},
                                           SchemeCase{"Popmail", "popmail", "/"}, SchemeCase{"Pops", "pops", "/"}),
                         CaseName());

}  // namespace
