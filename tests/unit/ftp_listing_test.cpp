// Listing lines of the FTP data connection: how each is judged, the name
// taken from it, the line written for it, and the statistics of a file.
#include <gtest/gtest.h>

#include <string>

#include "case_names.h"
#include "ftp/ftp.h"

namespace {

struct LineCase {
  const char* label;
  const char* line;
  ListingKind kind;
  bool named;
  const char* columns;
  const char* name;
};

class FtpListingLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FtpListingLineTest, JudgesAndSplits) {
  const LineCase& c = GetParam();
  EXPECT_EQ(classifyListingLine(c.line), c.kind) << c.line;
  std::string line = c.line;
  const char* name = nullptr;
  EXPECT_EQ(splitListingLine(line.data(), &name), c.named) << c.line;
  if (c.named) {
    EXPECT_STREQ(line.c_str(), c.columns) << c.line;
    EXPECT_STREQ(name, c.name) << c.line;
  } else {
    EXPECT_EQ(line, c.line) << "a line without a blank stays as it is";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpListingLineTest,
    ::testing::Values(LineCase{"Unix_File", "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 file.txt\r\n",
                               LISTING_FILE, true, "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025",
                               "file.txt"},
                      LineCase{"Unix_Directory", "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025 linux\n",
                               LISTING_DIRECTORY, true, "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025",
                               "linux"},
                      LineCase{"Unix_Total", "total 12\r\n", LISTING_IGNORED, true, "total", "12"},
                      // A link is counted as nothing; its last word is the target.
                      LineCase{"Unix_Link", "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 latest -> file.txt\r\n", LISTING_OTHER,
                               true, "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 latest ->", "file.txt"},
                      // A name with blanks keeps its last word only.
                      LineCase{"Unix_NameWithBlanks", "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025 my old file.txt\r\n",
                               LISTING_FILE, true, "-rw-r--r-- 1 ftp ftp 5 Jun 01 2025 my old", "file.txt"},
                      // Blank-led lines: DIR or dir anywhere makes a directory.
                      LineCase{"Dos_Directory", " 06-01-25  10:00AM       <DIR>          pub\r\n", LISTING_DIRECTORY,
                               true, " 06-01-25  10:00AM       <DIR>         ", "pub"},
                      LineCase{"Dos_DirInsideName", " 06-01-25  10:00AM                 123 redirect.txt\r\n",
                               LISTING_DIRECTORY, true, " 06-01-25  10:00AM                 123", "redirect.txt"},
                      LineCase{"Dos_File", " 06-01-25  10:00AM                 123 readme.txt\r\n", LISTING_FILE, true,
                               " 06-01-25  10:00AM                 123", "readme.txt"},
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

TEST(FtpListingLine, NullIsIgnored) { EXPECT_EQ(classifyListingLine(nullptr), LISTING_IGNORED); }

TEST(FtpListingLine, LongLineSplitsWithinItsText) {
  std::string line = "-rw " + std::string(1018, 'n') + "\n";
  ASSERT_EQ(line.size(), 1023u);
  const char* name = nullptr;
  ASSERT_TRUE(splitListingLine(line.data(), &name));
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
  char out[4096];
  ASSERT_TRUE(formatListingLine(out, sizeof out, columns.c_str(), path.c_str(), name.c_str()));
  EXPECT_EQ(std::string(out), columns + " " + path + "/" + name + "\n");
  char small[64];
  EXPECT_FALSE(formatListingLine(small, sizeof small, columns.c_str(), path.c_str(), name.c_str()));
}

struct SummaryCase {
  const char* name;
  std::uint64_t bytes;
  std::int32_t seconds;
  const char* expected;
};

class FtpTransferSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(FtpTransferSummaryTest, FormatsBothLines) {
  char out[256];
  formatTransferSummary(out, sizeof out, GetParam().bytes, GetParam().seconds);
  EXPECT_STREQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FtpTransferSummaryTest,
    ::testing::Values(
        SummaryCase{"Nothing_NoTime", 0, 0, "0 bytes received in 0 seconds\n\rFor an average rate of 0.0 cps\n\r\n\r"},
        // 10000 / 2.001
        SummaryCase{"TenThousand_TwoSeconds", 10000, 2,
                    "10000 bytes received in 2 seconds\n\rFor an average rate of 4997.5 cps\n\r\n\r"},
        SummaryCase{"OneByte_NoTime", 1, 0,
                    "1 bytes received in 0 seconds\n\rFor an average rate of 1000.0 cps\n\r\n\r"},
        // Past 4 GiB the total does not wrap.
        SummaryCase{"PastFourGiB", 5000000000ull, 100,
                    "5000000000 bytes received in 100 seconds\n\rFor an average rate of 49999500.0 cps\n\r\n\r"}),
    CaseName());

TEST(FtpPlainLocalName, RefusesNamesThatLeaveTheDirectory) {
  EXPECT_EQ(isPlainLocalName("file.zip"), 1);
  EXPECT_EQ(isPlainLocalName(".hidden"), 1);
  EXPECT_EQ(isPlainLocalName("..."), 1);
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

}  // namespace
