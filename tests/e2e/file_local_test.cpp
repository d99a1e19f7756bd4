// End-to-end tests of file: URLs: a local file read whole, stripped with -s,
// and written to the local file or back over itself; its messages, marks and
// limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"

namespace {

using consoleTexts::fatal;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kPage = "one<b>two</b> three\n\n\n\n\nfour";

TEST(FileUrl, WithoutLocalNameRewritesTheFileItRead) {
  RunResult result = runCorvaneWith({"-s", "file://p.htm"}, {{"p.htm", kPage}});
  EXPECT_EQ(readFile(result.dir + "/p.htm"), "onetwo three\n\nfour");
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"p.htm"});
  std::string messages = "\n\r\n\rp.htm is 28 bytes long\r\n\r\nRemoving html code\r\n10 bytes removed from file\r\n"
                         "\r\nSaving 18 bytes to p.htm\r\n";
  EXPECT_TRUE(contains(result.console, messages)) << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

TEST(FileUrl, WithoutStripCopiesToTheLocalName) {
  RunResult result = runCorvaneWith({"-q", "file://p.htm", "copy.htm"}, {{"p.htm", kPage}});
  EXPECT_EQ(readFile(result.dir + "/p.htm"), kPage);
  EXPECT_EQ(readFile(result.dir + "/copy.htm"), kPage);
  EXPECT_EQ(result.status, 0);
}

TEST(FileUrl, AppendAddsTheStrippedTextToTheFileItCameFrom) {
  RunResult result = runCorvaneWith({"-q", "-a", "-s", "file://p.htm"}, {{"p.htm", kPage}});
  EXPECT_EQ(readFile(result.dir + "/p.htm"), kPage + "onetwo three\n\nfour");
  EXPECT_EQ(result.status, 0);
}

// -o keeps an existing local file, the file read (rewritten in place) too.
TEST(FileUrl, SkipOptionKeepsAnExistingFile) {
  const std::vector<std::string> forms[] = {{"-o", "file://p.htm", "copy.htm"}, {"-o", "-s", "file://p.htm"}};
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(args.back());
    RunResult result = runCorvaneWith(args, {{"p.htm", kPage}, {"copy.htm", "old"}});
    EXPECT_EQ(readFile(result.dir + "/p.htm"), kPage);
    EXPECT_EQ(readFile(result.dir + "/copy.htm"), "old");
    EXPECT_TRUE(contains(result.console, fatal("Error: file exists on drive"))) << visible(result.console);
    EXPECT_EQ(result.status, 2);
  }
}

// The outcome record counts the bytes written, the stripped text's with -s.
TEST(FileUrl, RecordCountsTheBytesSaved) {
  TempDir record;
  RunOptions options;
  options.args = {"-q", "-s", "file://p.htm", "copy.htm"};
  options.files = {{"p.htm", kPage}};
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(readFile(record.path + "/record"), "\tok\t18\t-\t")) << readFile(record.path + "/record");
}

TEST(FileUrl, NulBytesStayWithoutStripAndGoWithIt) {
  std::string bytes("ab\0cd<i>\0</i>ef\0\0gh", 20);
  RunResult plain = runCorvaneWith({"-q", "file://n.bin", "out.bin"}, {{"n.bin", bytes}});
  EXPECT_EQ(readFile(plain.dir + "/out.bin"), bytes);
  EXPECT_EQ(plain.status, 0);
  RunResult stripped = runCorvaneWith({"-q", "-s", "file://n.bin", "out.bin"}, {{"n.bin", bytes}});
  EXPECT_EQ(readFile(stripped.dir + "/out.bin"), "abcdefgh");
  EXPECT_EQ(stripped.status, 0);
}

TEST(FileUrl, EmptyFileIsZeroBytesLongAndSavesAnEmptyFile) {
  RunResult result = runCorvaneWith({"file://empty.htm", "out.htm"}, {{"empty.htm", ""}});
  EXPECT_TRUE(fileExists(result.dir + "/out.htm"));
  EXPECT_EQ(readFile(result.dir + "/out.htm"), "");
  EXPECT_TRUE(contains(result.console, "\n\r\n\rempty.htm is 0 bytes long\r\n\r\nSaving 0 bytes to out.htm\r\n"))
      << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

TEST(FileUrl, SmallStrippedPageIsSavedEmpty) {
  RunResult result = runCorvaneWith({"-q", "-s", "file://s.htm"}, {{"s.htm", "<p>hi</p>"}});
  EXPECT_EQ(readFile(result.dir + "/s.htm"), "");
  EXPECT_EQ(result.status, 0);
}

// A tag that straddles the end of a 1024-character piece is removed from
// both pieces.
TEST(FileUrl, TagAcrossPiecesIsRemoved) {
  std::string page = std::string(1020, 'a') + "<a href=\"x.htm\">" + std::string(30, 'b');
  RunResult result = runCorvaneWith({"-q", "-s", "file://big.htm"}, {{"big.htm", page}});
  EXPECT_EQ(readFile(result.dir + "/big.htm"), std::string(1020, 'a') + std::string(30, 'b'));
  EXPECT_EQ(result.status, 0);
}

TEST(FileUrl, MarkTurnsEvery128BytesAndWatchModeEchoesInstead) {
  std::string bytes(300, 'm');
  RunResult marks = runCorvaneWith({"file://m.txt", "o.txt"}, {{"m.txt", bytes}});
  // Two steps after the first mark; the last frame just before the length.
  std::vector<consoleTexts::ProgressFrame> frames = consoleTexts::progressFrames(marks.console);
  ASSERT_FALSE(frames.empty()) << visible(marks.console);
  EXPECT_EQ(frames.back().bar, "=") << visible(marks.console);
  EXPECT_EQ(frames.back().fields.substr(0, 5), "256B ") << visible(marks.console);
  EXPECT_EQ(marks.console.find("\n\r\n\rm.txt is 300 bytes long"), frames.back().end) << visible(marks.console);
  RunResult watch = runCorvaneWith({"-w", "file://m.txt", "o.txt"}, {{"m.txt", bytes}});
  EXPECT_TRUE(contains(watch.console, bytes + "\n\r\n\rm.txt is 300 bytes long")) << visible(watch.console);
  EXPECT_TRUE(consoleTexts::progressFrames(watch.console).empty()) << visible(watch.console);
  EXPECT_EQ(readFile(watch.dir + "/o.txt"), bytes);
}

TEST(FileUrl, MissingFileIsFatal) {
  RunResult result = runCorvaneWith({"file://missing.htm"}, {});
  EXPECT_TRUE(contains(result.console, fatal("Error: Could not open file"))) << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_EQ(result.status, 2);
}

// saveBuffer holds 1,024,000 bytes: a file of that size is handled, a larger
// one is refused before anything is written, so nothing is cut or lost.
TEST(FileUrl, FileLargerThanTheBufferIsRefusedUntouched) {
  std::string fits(1024000, 'f');
  RunResult ok = runCorvaneWith({"-q", "file://fits.bin", "out.bin"}, {{"fits.bin", fits}});
  EXPECT_EQ(readFile(ok.dir + "/out.bin"), fits);
  EXPECT_EQ(ok.status, 0);

  std::string large = fits + "g";
  RunResult refused = runCorvaneWith({"-s", "file://large.htm"}, {{"large.htm", large}});
  EXPECT_TRUE(contains(refused.console, fatal("Error: File is larger than 1024000 bytes")))
      << visible(refused.console.substr(refused.console.size() > 300 ? refused.console.size() - 300 : 0));
  EXPECT_EQ(readFile(refused.dir + "/large.htm"), large);
  EXPECT_EQ(listFiles(refused.dir), std::vector<std::string>{"large.htm"});
  EXPECT_EQ(refused.status, 2);
}

TEST(FileUrl, OutputThatCannotBeOpenedIsFatal) {
  RunResult result = runCorvaneWith({"file://p.htm", "sub"}, {{"p.htm", kPage}, {"sub/keep", "k"}});
  EXPECT_TRUE(contains(result.console, fatal("Error: Could not write to file sub: Is a directory")))
      << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/p.htm"), kPage);
  EXPECT_EQ(result.status, 2);
}

// A page of about 32 bytes a line, about 24 of them left after stripping.
std::string pageOfLines(int lines) {
  std::string page;
  for (int i = 0; i < lines; ++i) page += "<p>line " + std::to_string(i) + " of the page text</p>\n";
  return page;
}

constexpr int LIMIT_BLOCKS = 2;  // 1024 bytes

// A rewrite in place that runs out of room (a write past the file size limit
// fails as on a full disk) leaves the file as it was, and no temporary file
// beside it; so does an append to the file read that passes the limit half
// way (the page fits under the limit, the page and its text do not).
TEST(FileUrl, RewriteThatCannotBeWrittenLeavesTheFileWhole) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "rewrite");
    const std::string page = pageOfLines(append ? 25 : 100);
    ASSERT_GT(page.size() + page.size() * 2 / 3, 1024u);
    ASSERT_LT(append ? page.size() : 0u, 1024u);
    RunOptions options;
    options.args = {"-s", "file://p.htm"};
    if (append) options.args.insert(options.args.begin(), "-a");
    options.files = {{"p.htm", page}};
    RunResult result = runCorvaneUnderFileLimit(options, LIMIT_BLOCKS);
    EXPECT_TRUE(contains(result.console, fatal("Error: Could not write to file p.htm: File too large"))) << visible(result.console);
    EXPECT_TRUE(readFile(result.dir + "/p.htm") == page) << "the file read was changed";
    EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"p.htm"});
    EXPECT_EQ(result.status, 2);
  }
}

// The new text replaces the file read whole: its permissions stay (and, as
// root, its owner), and a link named in the URL stays a link, its target
// rewritten.
TEST(FileUrl, RewriteKeepsTheModeAndWritesThroughALink) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.path + "/real.htm", kPage));
  ASSERT_EQ(chmod((dir.path + "/real.htm").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir.path + "/real.htm").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(symlink("real.htm", (dir.path + "/link.htm").c_str()), 0);
  RunOptions options;
  options.dir = dir.path;
  options.args = {"-q", "-s", "file://link.htm"};
  RunResult result = runCorvane(options);
  EXPECT_EQ(readFile(dir.path + "/real.htm"), "onetwo three\n\nfour");
  struct stat link {};
  struct stat real {};
  ASSERT_EQ(lstat((dir.path + "/link.htm").c_str(), &link), 0);
  ASSERT_EQ(stat((dir.path + "/real.htm").c_str(), &real), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(real.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(real.st_uid, 65534u);
  }
  EXPECT_EQ(listFiles(dir.path), (std::vector<std::string>{"link.htm", "real.htm"}));
  EXPECT_EQ(result.status, 0);
}

// A break or a termination while the new text is being written: the end
// removes the temporary file, and the file read stays whole. (A preloaded
// library holds the first write to the temporary file until the signal.)
TEST(FileUrl, EndDuringRewriteRemovesTheTemporaryFile) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    TempDir dir;
    RunOptions options;
    options.dir = dir.path;
    options.args = {"-q", "-s", "file://p.htm"};
    options.files = {{"p.htm", kPage}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {{"LD_PRELOAD", SLOW_REWRITE_PATH},
                   {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
    const std::string marker = dir.path + "/rewriting";
    options.signalWhen = [&marker] { return fileExists(marker); };
    options.signalNumber = signalNumber;
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 128 + signalNumber) << visible(result.console);
    EXPECT_TRUE(readFile(dir.path + "/p.htm") == kPage) << "the file read was changed";
    EXPECT_EQ(listFiles(dir.path), (std::vector<std::string>{"p.htm", "rewriting"}));
  }
}

}  // namespace

