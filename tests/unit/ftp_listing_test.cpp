// Listing lines of the FTP data connection: how each is judged, the name
// taken from it, the line written for it, and the statistics of a file.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "ftp/ftp.h"

namespace {

// Follows a listing line through the helpers of the FTP client: classifyListingLine judges it,
// splitListingLine cuts it in place into columns and name, and formatListingLine joins those with
// the remote path into a new line. In a wildcard run cutLinkTarget reduces a link's name to its
// own part, and isPlainLocalName tells whether a name can serve as a local file name.
// formatTransferSummary stands apart and turns a byte count and a time into text. The tables hold
// the exact text expected, down to blanks and line ends.
struct LineCase {
  const char* label;
  const char* line;
  ListingKind kind;
  // False when the line has no blank to cut at; columns and name are then unused.
  bool named;
  const char* columns;
  const char* name;
};

class FtpListingLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FtpListingLineTest, JudgesAndSplits) {
  const LineCase& c = GetParam();
  EXPECT_EQ(classifyListingLine(c.line), c.kind) << c.line;
  // The split writes a terminator behind the columns, so it gets a writable copy, and the columns
  // are then read through c_str.
  std::string line = c.line;
  const char* name = nullptr;
  EXPECT_EQ(splitListingLine(line.data(), &name), c.named) << c.line;
  if (c.named) {
    EXPECT_STREQ(line.c_str(), c.columns) << c.line;
    EXPECT_STREQ(name, c.name) << c.line;
  } else {
    // The whole string is compared, line end included: a split that fails must not even strip the
    // CR LF.
    EXPECT_EQ(line, c.line) << "a line without a blank stays as it is";
  }
}

// The first character decides the kind: '-' is a file, 'd' a directory, 'l' other, and a blank
// opens a DOS line, while "total" and a capital 'D' are ignored. After a Unix date just one blank
// is dropped, so "2025  lead.txt" gives " lead.txt". DOS names keep their inner blanks too, as
// "read me.txt" does. Where neither layout is found the cut falls at the last blank: "total 12"
// gives "total" and "12".
INSTANTIATE_TEST_SUITE_P(
    Table, FtpListingLineTest,
    ::testing::Values(LineCase{"Unix_File", "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 file.txt\r\n",
                               LISTING_FILE, true, "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025",
                               "file.txt"},
                      LineCase{"Unix_Directory", "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025 linux\n",
                               LISTING_DIRECTORY, true, "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025",
                               "linux"},
                      LineCase{"Unix_Total", "total 12\r\n", LISTING_IGNORED, true, "total", "12"},
                      // A link is counted as nothing; its name keeps the arrow and the target.
                      LineCase{"Unix_Link", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 latest -> file.txt\r\n", LISTING_OTHER,
                               true, "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025", "latest -> file.txt"},
                      // The name is everything after the date: blanks, a
                      // leading or trailing one, text that looks like a date.
                      LineCase{"Unix_NameWithBlanks", "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025 my old file.txt\r\n",
                               LISTING_FILE, true, "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025", "my old file.txt"},
                      LineCase{"Unix_LeadingBlank", "-rw-r--r-- 1 ftp ftp 5 Jun 01  2025  lead.txt\r\n", LISTING_FILE,
                               true, "-rw-r--r-- 1 ftp ftp 5 Jun 01  2025", " lead.txt"},
                      LineCase{"Unix_TrailingBlank", "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025 trail \r\n", LISTING_FILE,
                               true, "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025", "trail "},
                      LineCase{"Unix_TimeOfDay", "-rw-r--r-- 1 ftp ftp 47 Dec 24  9:15 new file.txt\n", LISTING_FILE,
                               true, "-rw-r--r-- 1 ftp ftp 47 Dec 24  9:15", "new file.txt"},
                      LineCase{"Unix_NoGroup", "-rw-r--r-- 1 owner 47 jun 1 12:30 a b\r\n", LISTING_FILE, true,
                               "-rw-r--r-- 1 owner 47 jun 1 12:30", "a b"},
                      LineCase{"Unix_DateInName", "-rw 1 o g 5 Jun 01 2025 Jun 01 2025 x\r\n", LISTING_FILE, true,
                               "-rw 1 o g 5 Jun 01 2025", "Jun 01 2025 x"},
                      LineCase{"Unix_MixedCase", "-rw-r--r-- 1 ftp ftp 9 Jun 01  2025 MIXED.zIp\r\n", LISTING_FILE,
                               true, "-rw-r--r-- 1 ftp ftp 9 Jun 01  2025", "MIXED.zIp"},
                      // Blank-led lines: DIR or dir anywhere makes a directory.
                      LineCase{"Dos_Directory", " 06-01-25  10:00AM       <DIR>          pub\r\n", LISTING_DIRECTORY,
                               true, " 06-01-25  10:00AM       <DIR>         ", "pub"},
                      LineCase{"Dos_DirInsideName", " 06-01-25  10:00AM                 123 redirect.txt\r\n",
                               LISTING_DIRECTORY, true, " 06-01-25  10:00AM                 123", "redirect.txt"},
                      LineCase{"Dos_File", " 06-01-25  10:00AM                 123 readme.txt\r\n", LISTING_FILE, true,
                               " 06-01-25  10:00AM                 123", "readme.txt"},
                      LineCase{"Dos_NameWithBlanks", " 06-01-25  10:00AM                 123 read me.txt\r\n",
                               LISTING_FILE, true, " 06-01-25  10:00AM                 123", "read me.txt"},
                      LineCase{"Dos_DirectoryWithBlanks", " 06-01-25  10:00AM       <DIR>          my pub\r\n",
                               LISTING_DIRECTORY, true, " 06-01-25  10:00AM       <DIR>         ", "my pub"},
                      LineCase{"Dos_MixedCaseDirIsFile", " Dir listing\r\n", LISTING_FILE, true, " Dir", "listing"},
                      // No blank: no name can be taken.
                      LineCase{"OneColumn", "-rw-r--r--\r\n", LISTING_FILE, false, "", ""},
                      LineCase{"OneLetter", "d\n", LISTING_DIRECTORY, false, "", ""},
                      LineCase{"NoBlankNoLineEnd", "lonely", LISTING_OTHER, false, "", ""},
                      // A trailing blank leaves an empty name.
                      LineCase{"TrailingBlank", "-rw x \r\n", LISTING_FILE, true, "-rw x", ""},
                      // CR or LF inside the last word is dropped as well.
                      LineCase{"CarriageReturnInName", "-rw x a\rb\r\n", LISTING_FILE, true, "-rw x", "ab"},
                      LineCase{"Empty", "", LISTING_IGNORED, false, "", ""},
                      LineCase{"LineEndOnly", "\r\n", LISTING_IGNORED, false, "", ""},
                      LineCase{"CapitalD", "Dxx y\n", LISTING_IGNORED, true, "Dxx", "y"}),
    CaseLabel());

// A null line is judged like an empty one.
TEST(FtpListingLine, NullIsIgnored) { EXPECT_EQ(classifyListingLine(nullptr), LISTING_IGNORED); }

TEST(FtpListingLine, LongLineSplitsWithinItsText) {
  // Four characters, 1018 letters and the line feed make 1023, so with the terminator the line
  // takes 1024 bytes.
  std::string line = "-rw " + std::string(1018, 'n') + "\n";
  ASSERT_EQ(line.size(), 1023u);
  const char* name = nullptr;
  ASSERT_TRUE(splitListingLine(line.data(), &name));
  // The name comes back at full length and without the line feed.
  EXPECT_EQ(std::string(name), std::string(1018, 'n'));
  EXPECT_STREQ(line.c_str(), "-rw");
}

struct FormatCase {
  const char* label;
  const char* columns;
  const char* remotePath;
  const char* name;
  const char* expected;
};

class FtpListingFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FtpListingFormatTest, EndsInThePath) {
  const FormatCase& c = GetParam();
  char out[256];
  ASSERT_TRUE(formatListingLine(out, sizeof out, c.columns, c.remotePath, c.name));
  EXPECT_STREQ(out, c.expected);
}

// A slash is put between path and name unless the path already ends in one: "/" and "pub" give
// "/pub", and so does an empty path. A backslash at the end does not count as that slash, so
// "\pub\" and "a" give "\pub\/a".
INSTANTIATE_TEST_SUITE_P(
    Table, FtpListingFormatTest,
    ::testing::Values(FormatCase{"File_InPub", "-rw-r--r-- 1 ftp ftp 47 Jun 01 2025", "/pub", "file.txt",
                                 "-rw-r--r-- 1 ftp ftp 47 Jun 01 2025 /pub/file.txt\n"},
                      FormatCase{"Directory_AtRoot", "drwx 2", "/", "pub", "drwx 2 /pub\n"},
                      FormatCase{"Directory_EmptyPath", "drwx 2", "", "pub", "drwx 2 /pub\n"},
                      FormatCase{"Directory_DeepPath", "drwx 2", "/pub/linux", "kernel", "drwx 2 /pub/linux/kernel\n"},
                      FormatCase{"File_BackslashPath", "-rw", "\\pub\\", "a", "-rw \\pub\\/a\n"}),
    CaseLabel());

TEST(FtpListingFormat, LongestPiecesFitOrAreRefused) {
  std::string columns(1022, 'c');
  std::string path(1024, 'p');
  std::string name(1022, 'n');
  // The pieces need 1022 + 1 + 1024 + 1 + 1022 characters, then the line feed and the terminator:
  // 3072 bytes, which fit.
  char out[4096];
  ASSERT_TRUE(formatListingLine(out, sizeof out, columns.c_str(), path.c_str(), name.c_str()));
  EXPECT_EQ(std::string(out), columns + " " + path + "/" + name + "\n");
  char small[64];
  // 64 bytes cannot hold even the columns; the caller is told by false and must not use the buffer
  // as a line.
  EXPECT_FALSE(formatListingLine(small, sizeof small, columns.c_str(), path.c_str(), name.c_str()));
}

struct SummaryCase {
  const char* name;
  std::uint64_t bytes;
  // Signed, so that a negative elapsed time can be given as well.
  std::int64_t milliseconds;
  const char* expected;
};

class FtpTransferSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(FtpTransferSummaryTest, FormatsBothLines) {
  char out[256];
  formatTransferSummary(out, sizeof out, GetParam().bytes, GetParam().milliseconds);
  EXPECT_STREQ(out, GetParam().expected);
}

// The seconds shown are rounded to the nearest whole number, but the rate is taken from the
// milliseconds: 3000 bytes in 1600 ms show 2 seconds and 3000 * 1000 / 1600 = 1875.0 cps. A time
// of zero or less counts as 1 ms in the rate, which avoids a division by zero: 5 bytes in -40 ms
// give 5000.0 cps. The line ends are LF CR, in that order.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpTransferSummaryTest,
    ::testing::Values(
        SummaryCase{"Nothing_NoTime", 0, 0, "0 bytes received in 0 seconds\n\rFor an average rate of 0.0 cps\n\r\n\r"},
        SummaryCase{"TenThousand_TwoSeconds", 10000, 2000,
                    "10000 bytes received in 2 seconds\n\rFor an average rate of 5000.0 cps\n\r\n\r"},
        // Ten MiB in a fifth of a second: the rate of 0.2 s, not of 0 s.
        SummaryCase{"TenMebibytes_FifthOfASecond", 10485760, 200,
                    "10485760 bytes received in 0 seconds\n\rFor an average rate of 52428800.0 cps\n\r\n\r"},
        // Under the clock's resolution: one millisecond, never zero.
        SummaryCase{"OneByte_NoTime", 1, 0,
                    "1 bytes received in 0 seconds\n\rFor an average rate of 1000.0 cps\n\r\n\r"},
        SummaryCase{"OneByte_OneMillisecond", 1, 1,
                    "1 bytes received in 0 seconds\n\rFor an average rate of 1000.0 cps\n\r\n\r"},
        SummaryCase{"Seconds_Rounded", 3000, 1600,
                    "3000 bytes received in 2 seconds\n\rFor an average rate of 1875.0 cps\n\r\n\r"},
        SummaryCase{"NegativeTime_AsNone", 5, -40,
                    "5 bytes received in 0 seconds\n\rFor an average rate of 5000.0 cps\n\r\n\r"},
        // Past 4 GiB the total does not wrap.
        SummaryCase{"PastFourGiB", 5000000000ull, 100000,
                    "5000000000 bytes received in 100 seconds\n\rFor an average rate of 50000000.0 cps\n\r\n\r"}),
    CaseName());

struct LinkCase {
  const char* label;
  const char* line;
  // Whether an arrow was found and cut off; when false, the name must come back unchanged.
  bool cut;
  const char* name;
};

class FtpLinkLineTest : public ::testing::TestWithParam<LinkCase> {};

// In a wildcard run the name of a link's line is the link's own.
TEST_P(FtpLinkLineTest, TakesTheLinksOwnName) {
  const LinkCase& c = GetParam();
  std::string line = c.line;
  const char* name = nullptr;
  // The split comes first and leaves the arrow and the target in the name, as in "latest ->
  // file.txt"; only that name is then cut.
  ASSERT_TRUE(splitListingLine(line.data(), &name));
  // cutLinkTarget writes into its text and name points to const characters, so it works on a copy.
  std::string own = name;
  EXPECT_EQ(cutLinkTarget(own.data()), c.cut);
  EXPECT_STREQ(own.c_str(), c.name);
}

// The cut is made at the first arrow, so "a -> b -> c" gives "a". The arrow counts only with a
// blank on each side: "a->b" is an ordinary name and stays whole.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpLinkLineTest,
    ::testing::Values(
        LinkCase{"AbsoluteTarget", "lrwxrwxrwx 1 ftp ftp 17 Jun 01 2025 latest.zip -> /pub/Archive1.ZIP\r\n", true,
                 "latest.zip"},
        LinkCase{"TargetInTheDirectory", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 latest -> file.txt\r\n", true, "latest"},
        LinkCase{"TargetWithArrow", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 a -> b -> c\r\n", true, "a"},
        LinkCase{"NameWithBlanks", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 my link -> my file\r\n", true, "my link"},
        LinkCase{"NoArrow", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 bare\r\n", false, "bare"},
        LinkCase{"ArrowWithoutBlanks", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 a->b\r\n", false, "a->b"}),
    CaseLabel());

// A slash is refused wherever it stands, even at the end, because the name must be one entry of
// the current directory. "." and ".." are refused only as the whole name, so ".hidden" and "..."
// pass. Empty and null names give 0 as well.
TEST(FtpPlainLocalName, RefusesNamesThatLeaveTheDirectory) {
  EXPECT_EQ(isPlainLocalName("file.zip"), 1);
  EXPECT_EQ(isPlainLocalName(".hidden"), 1);
  EXPECT_EQ(isPlainLocalName("..."), 1);
  // A backslash is an ordinary character in a POSIX file name and leads to no other directory.
  EXPECT_EQ(isPlainLocalName("a\\b.zip"), 1);
  EXPECT_EQ(isPlainLocalName("."), 0);
  EXPECT_EQ(isPlainLocalName(".."), 0);
  EXPECT_EQ(isPlainLocalName(""), 0);
  EXPECT_EQ(isPlainLocalName(nullptr), 0);
  EXPECT_EQ(isPlainLocalName("/etc/passwd"), 0);
  EXPECT_EQ(isPlainLocalName("../up.zip"), 0);
  EXPECT_EQ(isPlainLocalName("sub/x.zip"), 0);
  EXPECT_EQ(isPlainLocalName("x.zip/"), 0);
}

// A control character anywhere (TAB included) makes a name unusable; other
// bytes, UTF-8 text among them, are kept.
TEST(FtpPlainLocalName, RefusesNamesWithControlCharacters) {
  EXPECT_EQ(isPlainLocalName("caf\xc3\xa9" ".zip"), 1);
  // The euro sign holds the byte 82, which as a code point of its own would be a control
  // character. The check therefore has to look at whole UTF-8 sequences, not at single bytes.
  EXPECT_EQ(isPlainLocalName("\xe2\x82\xac" ".zip"), 1);
  EXPECT_EQ(isPlainLocalName("a b.zip"), 1);
  EXPECT_EQ(isPlainLocalName("a\tb.zip"), 0);
  // On a terminal these sequences would set the window title and clear the screen whenever the
  // name was shown.
  EXPECT_EQ(isPlainLocalName("\x1b]0;PWNED\x07\x1b[2J.zip"), 0);
  EXPECT_EQ(isPlainLocalName("x\r.zip"), 0);
  // DEL is a control character although it lies above the printable ASCII range, so a test for
  // bytes below a blank is not enough.
  EXPECT_EQ(isPlainLocalName("x\x7f" ".zip"), 0);
  // C2 9B is the UTF-8 form of the control character U+009B, which terminals may take as the start
  // of a sequence. The literal is in two parts because a hex escape would otherwise take in the
  // digits 31.
  EXPECT_EQ(isPlainLocalName("x\xc2\x9b" "31m.zip"), 0);
  EXPECT_EQ(isPlainLocalName("\x01"), 0);
}

}  // namespace
