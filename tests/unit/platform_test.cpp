// The platform layer: bounded copies, text-mode files, path splitting, the
// time text and temporary names.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_names.h"

namespace {

// Checks the platform helpers one by one against small tables and fixed values: bounded text
// copies, the text-mode writer, path splitting, the time text and temporary files. The bounded
// helpers must always terminate the field and report by their result whether everything fitted.
// The time test changes the time zone of the whole process, and the last test creates real files
// in the current directory and removes them.
TEST(BoundedText, CopiesCutAndReportIt) {
  struct Case {
    const char* source;
    std::size_t size;
    const char* expected;
    bool fits;
  } cases[] = {
      {"abc", 4, "abc", true}, {"abcd", 4, "abc", false}, {"", 1, "", true}, {"x", 1, "", false},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler makes a write past the field visible. Every size in the table is below 16, so the
    // byte just after the field is still inside the buffer.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(copyText(buffer, c.size, c.source), c.fits) << c.source;
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the field";
  }
}

TEST(BoundedText, AppendsAndFormatsWithinTheField) {
  char buffer[8] = "abc";
  EXPECT_TRUE(appendText(buffer, sizeof buffer, "de"));
  // The field holds 7 characters and a terminator. After "abcde" only "fg" fits, so the append is
  // cut and reports false, but what fitted stays.
  EXPECT_FALSE(appendText(buffer, sizeof buffer, "fghij"));
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_FALSE(formatText(buffer, sizeof buffer, "%d-%s", 12345, "xyz"));
  EXPECT_STREQ(buffer, "12345-x");
  char part[8];
  EXPECT_TRUE(copyTextPart(part, sizeof part, "abcdef", 3));
  EXPECT_STREQ(part, "abc");
  EXPECT_TRUE(equalsIgnoringCase("HTTP:", "http:", 5));
  EXPECT_FALSE(equalsIgnoringCase("HTTP:", "htt:x", 5));
}

// The check on the texts that go into command lines.
TEST(LineBreakCheck, FindsCrOrLfAnywhere) {
  EXPECT_FALSE(holdsLineBreak(""));
  EXPECT_FALSE(holdsLineBreak("joe"));
  EXPECT_FALSE(holdsLineBreak("pass word\twith tab"));
  EXPECT_TRUE(holdsLineBreak("joe\r\ndele 1"));
  EXPECT_TRUE(holdsLineBreak("joe\n"));
  EXPECT_TRUE(holdsLineBreak("\rjoe"));
}

// Each line end is stored once: a lone LF gets its CR, a CR LF stays as it
// came (never CR CR LF), also when the pieces split it; the size agrees.
TEST(TextModeWriter, LineEndsStoredOnce) {
  struct Case {
    std::vector<std::string> pieces;
    std::string stored;
  } cases[] = {
      {{"a\nb"}, "a\r\nb"},
      {{"line\r\n"}, "line\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      {{""}, ""},
      {{std::string("x\0y\n", 4)}, std::string("x\0y\r\n", 5)},
      {{"a\r\r\nb\r"}, "a\r\r\nb\r"},
      {{"mixed\r\nlone\n\r\n"}, "mixed\r\nlone\r\n\r\n"},
      {{"split\r", "\nnext\n"}, "split\r\nnext\r\n"},
      {{"cr\r", "x\n"}, "cr\rx\r\n"},
      {{"a\n", "\n"}, "a\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    TextModeState state;
    std::size_t size = 0;
    for (const std::string& piece : c.pieces) {
      size += textModeSize(piece.data(), piece.size(), state.afterCr);
      ASSERT_TRUE(writeTextModeAfter(f, piece.data(), piece.size(), &state));
    }
    std::rewind(f);
    char stored[64];
    std::size_t n = std::fread(stored, 1, sizeof stored, f);
    EXPECT_EQ(std::string(stored, n), c.stored);
    EXPECT_EQ(size, c.stored.size());
    std::fclose(f);
  }
}

TEST(PathSplitting, FindsDriveDirectoryNameAndExtension) {
  struct Case {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/dir/page.htm", "", "/dir/", "page", ".htm"},
      {"/", "", "/", "", ""},
      {"", "", "", "", ""},
      {"c:\\a\\b.txt", "c:", "\\a\\", "b", ".txt"},
      {"/a.b/readme", "", "/a.b/", "readme", ""},
      {"/x/archive.tar.gz", "", "/x/", "archive.tar", ".gz"},
      {"/x/page.shtml", "", "/x/", "page", ".shtml"},
  };
  // The four parts put together give the path again, as the extension keeps its dot and the
  // directory its separators. Only the last dot of the name counts: "archive.tar.gz" splits into
  // "archive.tar" and ".gz", and the dot in "/a.b/readme" belongs to the directory.
  for (const Case& c : cases) {
    PathParts parts;
    splitPath(c.path, &parts);
    EXPECT_STREQ(parts.drive, c.drive) << c.path;
    EXPECT_STREQ(parts.directory, c.directory) << c.path;
    EXPECT_STREQ(parts.name, c.name) << c.path;
    EXPECT_STREQ(parts.extension, c.extension) << c.path;
  }
}

// Anything at a name counts, a link that leads nowhere too.
TEST(PathTaken, AnyEntryCountsLinksNotFollowed) {
  char dir[] = "/tmp/corvane-taken-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  const std::string file = base + "/file";
  const std::string sub = base + "/sub";
  const std::string dangling = base + "/dangling";
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  const struct {
    std::string path;
    bool taken;
  } cases[] = {{file, true}, {sub, true}, {dangling, true}, {base + "/missing", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(fileExists(c.path.c_str()), c.taken) << c.path;
  unlink(dangling.c_str());
  rmdir(sub.c_str());
  unlink(file.c_str());
  rmdir(dir);
}

TEST(TimeText, HasTheFixedTwentyFourCharacterForm) {
  // The expected texts are in UTC, so the zone is set and loaded before the first conversion.
  setenv("TZ", "UTC", 1);
  tzset();
  char text[CTIME_TEXT_SIZE];
  ctimeText(1797951845, text);  // 2026-12-22 15:04:05 UTC
  EXPECT_STREQ(text, "Tue Dec 22 15:04:05 2026");
  ctimeText(0, text);
  EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970");
}

TEST(TemporaryNames, AreFreshFilesInTheCurrentDirectory) {
  char first[64];
  char second[64];
  // The call returns an open descriptor to a file that already exists, so the test has to close
  // and unlink both.
  int a = createTemporaryFile(first, sizeof first);
  int b = createTemporaryFile(second, sizeof second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_STRNE(first, second);
  // Without a slash the name is relative to the current directory, so stat and unlink find the
  // file by the bare name.
  EXPECT_EQ(std::strchr(first, '/'), nullptr);
  struct stat info;
  EXPECT_EQ(stat(first, &info), 0);
  close(a);
  close(b);
  unlink(first);
  unlink(second);
  // Too short for a name: the call must return -1 and leave an empty string.
  char tiny[4];
  EXPECT_EQ(createTemporaryFile(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
}

struct UpperCase {
  const char* name;
  const char* text;
  const char* expected;
};

class TextUpperCaseTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(TextUpperCaseTest, ConvertsInPlace) {
  char buffer[64];
  copyText(buffer, sizeof buffer, GetParam().text);
  EXPECT_EQ(upperCase(buffer), buffer) << "the same text is returned";
  EXPECT_STREQ(buffer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TextUpperCaseTest,
                         ::testing::Values(UpperCase{"Empty", "", ""}, UpperCase{"Small", "abc", "ABC"},
                                           UpperCase{"Mixed", "AbZz09", "ABZZ09"},
                                           UpperCase{"Punctuation", "a-z[`{]@", "A-Z[`{]@"},
                                           UpperCase{"HighBytesKept", "\xe4\xf6 mixed Text", "\xe4\xf6 MIXED TEXT"},
                                           UpperCase{"AlreadyUpper", "already UPPER", "ALREADY UPPER"}),
                         CaseName());

TEST(TextUpperCase, NullGivesEmptyText) {
  const char* result = upperCase(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
}

TEST(TextUpperCase, LongTextIsConvertedWhole) {
  std::string text(1023, 'q');
  upperCase(text.data());
  EXPECT_EQ(text, std::string(1023, 'Q'));
}

}  // namespace
