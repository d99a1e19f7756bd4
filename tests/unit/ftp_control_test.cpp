// The path split of the FTP client and the separator swap of its directory
// fallback, with what the swap leaves in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "case_names.h"
#include "ftp/ftp.h"
#include "session/session.h"

namespace {

// Exercises the text helpers around FTP paths: splitFtpPath cuts a path into directory and file,
// decodeFtpPath and swapSlashes rewrite text in place, siblingUrl builds the URL of a file beside
// a pattern, and ftpConnectionCount reads a limit from the environment. The tables give an input
// and the exact result expected. The swap tests also read the log, so their fixture points the
// program's global log settings at a temporary file before each test and turns logging off
// afterwards.
struct SplitCase {
  const char* name;
  const char* path;
  const char* directory;
  const char* file;
};

class FtpSplitFtpPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FtpSplitFtpPathTest, SplitsAtLastSeparator) {
  const SplitCase& c = GetParam();
  // Both buffers start with text, so an empty expected part shows that the split really wrote an
  // empty string there.
  char directory[1024] = "x";
  char file[1024] = "x";
  ASSERT_TRUE(splitFtpPath(c.path, directory, sizeof directory, file, sizeof file)) << c.path;
  EXPECT_STREQ(directory, c.directory) << c.path;
  EXPECT_STREQ(file, c.file) << c.path;
}

// The cut falls after the last slash, backslash or colon, and that separator stays with the
// directory: "c:x.txt" gives "c:" and "x.txt". A path of one character is taken whole as the
// directory, so "a" gives "a" and no file, while "ab" gives no directory and the file "ab".
INSTANTIATE_TEST_SUITE_P(Table, FtpSplitFtpPathTest,
                         ::testing::Values(SplitCase{"Path_Root", "/", "/", ""}, SplitCase{"Path_Empty", "", "", ""},
                                           SplitCase{"Path_NameOnly", "a", "a", ""},
                                           SplitCase{"Path_DirectoryOnly", "/pub/", "/pub/", ""},
                                           SplitCase{"Path_DirectoryAndName", "/pub/a", "/pub/", "a"},
                                           SplitCase{"Path_Dot", "/pub/.", "/pub/", "."},
                                           SplitCase{"Path_NameWithoutDot", "/pub/linux", "/pub/", "linux"},
                                           SplitCase{"Path_FileAtRoot", "/file.txt", "/", "file.txt"},
                                           SplitCase{"Path_Backslashes", "/pub\\win\\x.zip", "/pub\\win\\", "x.zip"},
                                           SplitCase{"Path_DriveLetter", "c:/dos/x.txt", "c:/dos/", "x.txt"},
                                           SplitCase{"Path_DriveWithoutSlash", "c:x.txt", "c:", "x.txt"},
                                           SplitCase{"Path_NoSeparator", "ab", "", "ab"},
                                           SplitCase{"Path_Wildcard", "/pub/*.zip", "/pub/", "*.zip"}),
                         CaseName());

TEST(FtpSplitFtpPath, LongNameIsHeldInFullOrRefused) {
  // A slash and 1022 letters: the name and its terminator take 1023 of the 1024 bytes in file.
  std::string path = "/" + std::string(1022, 'n');
  char directory[1024];
  char file[1024];
  ASSERT_TRUE(splitFtpPath(path.c_str(), directory, sizeof directory, file, sizeof file));
  EXPECT_EQ(std::string(file), std::string(1022, 'n'));
  char small[128];
  // A name that does not fit makes the split fail; it is not cut short, which would name another
  // file.
  EXPECT_FALSE(splitFtpPath(path.c_str(), directory, sizeof directory, small, sizeof small));
}

struct DecodeCase {
  const char* name;
  const char* path;
  // False when the path is refused; result is then unused and the test expects the given path
  // back.
  bool decoded;
  const char* result;
};

class FtpDecodePathTest : public ::testing::TestWithParam<DecodeCase> {};

// %XX is decoded before CWD and RETR; one that would give a separator or a
// line end of its own is refused, and the text stays as it was.
TEST_P(FtpDecodePathTest, DecodesOrRefuses) {
  const DecodeCase& c = GetParam();
  std::string text = c.path;
  EXPECT_EQ(decodeFtpPath(text.data()), c.decoded) << c.path;
  // Compared through c_str, because decoding moves the terminator forward inside the buffer while
  // the string object keeps its old size.
  EXPECT_EQ(std::string(text.c_str()), c.decoded ? std::string(c.result) : std::string(c.path));
}

// Decoding is a single pass, so "%2541" becomes "%41" and not "A". A percent sign without two hex
// digits behind it stays as it is. %00 is refused too, since a zero byte would end the C string
// early.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpDecodePathTest,
    ::testing::Values(DecodeCase{"Blanks", "/pub/name%20with%20blanks.txt", true, "/pub/name with blanks.txt"},
                      DecodeCase{"MixedCaseHex", "%2a%3F%c3%A9", true, "*?\xc3\xa9"},
                      DecodeCase{"LoneAndShortPercent", "/50%/a%2/b%zz", true, "/50%/a%2/b%zz"},
                      DecodeCase{"PercentOfPercent", "%2541", true, "%41"},
                      DecodeCase{"Plain", "/pub/x.zip", true, "/pub/x.zip"},
                      DecodeCase{"Slash", "/pub/a%2Fb", false, ""},
                      DecodeCase{"Return", "/pub/a%0db", false, ""},
                      DecodeCase{"LineFeed", "/pub/a%0Ab", false, ""},
                      DecodeCase{"Nul", "/pub/a%00b", false, ""}),
    CaseName());

struct SiblingCase {
  const char* name;
  const char* url;
  const char* file;
  const char* expected;
};

class FtpSiblingUrlTest : public ::testing::TestWithParam<SiblingCase> {};

// A wildcard run's record line names each file by its own URL.
TEST_P(FtpSiblingUrlTest, NamesTheFileBesideThePattern) {
  const SiblingCase& c = GetParam();
  char out[256];
  siblingUrl(out, sizeof out, c.url, c.file);
  EXPECT_STREQ(out, c.expected);
}

// The part after the last slash is replaced by the file name, in which blanks, %, *, ?, #, control
// bytes and non-ASCII bytes become %XX with capital digits. The rest of the URL is copied as it
// stands, asterisks in the user part included. A URL without a path gets the slash added.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpSiblingUrlTest,
    ::testing::Values(
        SiblingCase{"Plain", "ftp://h:2121/pub/*.zip", "A.ZIP", "ftp://h:2121/pub/A.ZIP"},
        SiblingCase{"Masked", "ftp://bob:********@h/pub/a?.zip", "ab.zip", "ftp://bob:********@h/pub/ab.zip"},
        SiblingCase{"Escaped", "ftp://h/*", "a b%*?#\x1b\xc3\xa9.txt", "ftp://h/a%20b%25%2A%3F%23%1B%C3%A9.txt"},
        SiblingCase{"NoPath", "ftp://h", "x", "ftp://h/x"}),
    CaseName());

// The setting of how many files a wildcard run fetches at once.
TEST(FtpConnectionCount, ReadsTheSettingWithinItsBounds) {
  struct Case {
    const char* text;  // nullptr: not set
    int count;
  };
  // A number above the limit is lowered to 16, as 17 shows, but the twenty-digit one overflows and
  // counts as unreadable, so it gives the default 4.
  for (const Case& c : {Case{nullptr, 4}, Case{"", 4}, Case{"1", 1}, Case{"8", 8}, Case{"16", 16},
                        Case{"17", 16}, Case{"99999999999999999999", 4}, Case{"0", 4}, Case{"-2", 4},
                        Case{"3x", 4}, Case{"two", 4}}) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    if (c.text == nullptr) {
      unsetenv("CORVANE_FTP_CONNECTIONS");
    } else {
      setenv("CORVANE_FTP_CONNECTIONS", c.text, 1);
    }
    EXPECT_EQ(ftpConnectionCount(), c.count);
  }
  unsetenv("CORVANE_FTP_CONNECTIONS");
}

class FtpSwapSlashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ftpswapXXXXXX";
    // mkstemp replaces the X characters in pattern, so the real name can be copied from it only
    // after this call.
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    logPath = pattern;
    copyText(logFileName, sizeof logFileName, logPath.c_str());
    logEnabled = 1;
  }
  void TearDown() override {
    // The switch is global: left on, it would let later tests in this process log to the removed
    // file.
    logEnabled = 0;
    std::remove(logPath.c_str());
  }
  std::string logText() const {
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::string logPath;
};

TEST_F(FtpSwapSlashesTest, ExchangesBothSeparatorsAndLogs) {
  char text[64] = "/pub/dos\\x/";
  EXPECT_EQ(swapSlashes(text), text);
  // Each character is exchanged once. Replacing all slashes first and then all backslashes would
  // leave only one kind of separator.
  EXPECT_STREQ(text, "\\pub\\dos/x\\");
  // The log is written in text mode: every LF becomes CR LF.
  EXPECT_EQ(logText(), "/pub/dos\\x/\r\ndid not work, changed path to \r\n\\pub\\dos/x\\\r\n");
}

TEST_F(FtpSwapSlashesTest, EmptyTextLogsOnlyTheNotice) {
  char text[4] = "";
  swapSlashes(text);
  EXPECT_STREQ(text, "");
  // The notice is written even with nothing to swap, but no line for the new path follows it: two
  // line ends here, three in the test above.
  EXPECT_EQ(logText(), "\r\ndid not work, changed path to \r\n");
}

TEST_F(FtpSwapSlashesTest, SwappingTwiceRestores) {
  char text[64] = "a/b\\c";
  // The nested call works because swapSlashes returns the buffer it was given.
  swapSlashes(swapSlashes(text));
  EXPECT_STREQ(text, "a/b\\c");
}

}  // namespace
