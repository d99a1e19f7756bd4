// The output, log and name-list routines and the ends of a run, in process.
#include "session/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace {

// Runs the output, log and name-list routines inside the test process, the file tests each in a
// temporary directory of their own. The routines take their file names and modes from globals, so
// a test sets those before it calls them. Calls that end the run go through EXPECT_EXIT, which
// runs them in a child process; the files written there remain for the test to read. Files are
// read back in binary mode so that every CR shows, and a file that can't be opened reads as empty.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class SessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // These globals outlive a test: the fatal error test, for one, leaves logEnabled on.
    quietMode = 1;
    appendMode = 0;
    logEnabled = 0;
  }
  void TearDown() override {
    // The process steps out of the directory before it is removed, so that it isn't left with a
    // deleted working directory.
    ASSERT_EQ(chdir("/"), 0);
    removeTree(dir);
  }
  std::string dir;
};

TEST_F(SessionFiles, AppendStoresTextModeLineEnds) {
  copyText(localFileName, sizeof localFileName, "out.txt");
  appendToOutputFile("one\r\n");
  appendToOutputFile("two\n");
  EXPECT_EQ(contentsOf("out.txt"), "one\r\ntwo\r\n");
}

TEST_F(SessionFiles, PrepareRemovesUnlessAppending) {
  copyText(localFileName, sizeof localFileName, "out.txt");
  appendToOutputFile("old");
  appendMode = 1;
  prepareOutputFile();
  EXPECT_EQ(contentsOf("out.txt"), "old");
  appendMode = 0;
  prepareOutputFile();
  // An empty text from contentsOf would not tell a removed file from an emptied one, so access()
  // is asked.
  EXPECT_NE(access("out.txt", F_OK), 0);
}

// A FIFO stays open across texts: a close after each would end its reader.
TEST_F(SessionFiles, AppendKeepsAFifoOpenAcrossTexts) {
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  copyText(localFileName, sizeof localFileName, fifo.c_str());
  std::string got;
  // Opening a FIFO for reading blocks until a writer opens it, so the reader needs its own thread.
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    char block[64];
    // The writer keeps the FIFO open, so waiting for end of file would hang. The loop stops by
    // size instead: 5 bytes after the first text, 10 after both.
    for (int reads = 0; fd >= 0 && got.size() < 8 && reads < 100; ++reads) {
      ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      got.append(block, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
  });
  prepareOutputFile();
  appendToOutputFile("one\n");
  appendToOutputFile("two\n");
  // The join also makes it valid to read got, which the reader thread fills without a lock.
  reader.join();
  EXPECT_EQ(got, "one\r\ntwo\r\n");
}

// A link at a name the program chose is never appended through.
TEST_F(SessionFiles, AppendRefusesALinkAtAChosenName) {
  ASSERT_TRUE(writeFile("target.txt", "old"));
  ASSERT_EQ(symlink("target.txt", "popmail.txt"), 0);
  copyText(localFileName, sizeof localFileName, "popmail.txt");
  localNameFromCommandLine = 0;
  EXPECT_EXIT(appendToOutputFile("mail"), ::testing::ExitedWithCode(EXIT_FAILED), "");
  EXPECT_EQ(contentsOf("target.txt"), "old");
}

TEST_F(SessionFiles, FatalErrorLogsTheMessageAndEndsWithStatusTwo) {
  copyText(logFileName, sizeof logFileName, "corvane.log");
  logEnabled = 1;
  EXPECT_EXIT(fatalError(Outcome::Refused, "Error: something\r\n"), ::testing::ExitedWithCode(EXIT_FAILED), "");
  // The message, then the run's end line (nothing was saved; no local file).
  EXPECT_EQ(contentsOf("corvane.log"),
            "Error: something\r\n\r\nEnd of run: status 2, outcome refused, 0 bytes saved, local file -\r\n");
}

TEST_F(SessionFiles, UnwritableOutputIsFatal) {
  copyText(localFileName, sizeof localFileName, "missing-dir/out.txt");
  EXPECT_EXIT(appendToOutputFile("x"), ::testing::ExitedWithCode(EXIT_FAILED), "");
}

TEST(NameList, AppendsAfterTheWalkingPositionAndWalksInOrder) {
  EXPECT_TRUE(nameListEmpty());
  ASSERT_TRUE(nameListAppend("a"));
  ASSERT_TRUE(nameListAppend("b"));
  ASSERT_TRUE(nameListAppend("c"));
  nameListRewind();
  std::string walked;
  for (const char* t = nameListNext(); t != nullptr; t = nameListNext()) walked += t;
  EXPECT_EQ(walked, "abc");
  EXPECT_EQ(nameListNext(), nullptr);
}

// Each entry is charged its text, its terminator and the entry cost: the
// list takes entries up to the bound and refuses the first one past it,
// linking nothing, whatever the length of the names.
TEST(NameList, RefusesEntriesPastItsTextLimit) {
  for (std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{65535}}) {
    // The reset also clears the full state left by the previous length.
    nameListReset();
    std::string name(length, 'n');
    std::size_t charge = length + 1 + NAME_ENTRY_COST;
    // The division rounds down, so this many entries stay within the limit and one more would pass
    // it.
    std::size_t fits = NAME_LIST_TEXT_LIMIT / charge;
    for (std::size_t i = 0; i < fits; ++i) ASSERT_TRUE(nameListAppend(name.c_str())) << length << " at " << i;
    EXPECT_FALSE(nameListFull());
    EXPECT_FALSE(nameListAppend(name.c_str())) << length;
    // Full means that an entry was refused: it was still false after the last one that fitted.
    EXPECT_TRUE(nameListFull());
    std::size_t walked = 0;
    nameListRewind();
    while (nameListNext() != nullptr) ++walked;
    EXPECT_EQ(walked, fits) << length;
  }
  nameListReset();
  EXPECT_TRUE(nameListEmpty());
}

TEST(ProgressMarks, StepThroughTenMarksThenWrap) {
  quietMode = 1;
  int index = 1;
  // Nine steps take the index from 1 through 9 and back to 0.
  for (int step = 0; step < 9; step++) progressStep(&index);
  EXPECT_EQ(index, 0);
  progressStep(&index);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(progressMarkByte(0), 0xFA);
  EXPECT_EQ(progressMarkByte(9), 0xDB);
}

}  // namespace
