// What a user gets from `cmake --install`: the installed programs run from
// their new place, the manual pages and the bash completion land where man
// and bash-completion look; and the manual pages render without a warning,
// describe every option, scheme, variable and default file name, and the
// completion offers what corvane accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

std::string buildDir() { return directoryOf(CORVANE_PATH); }
std::string sourceDir() { return TEST_SOURCE_DIR; }

// The text of an installed manual page, compressed or not; empty when
// neither form is there.
std::string installedManPage(const std::string& man1, const std::string& page) {
  if (fileExists(man1 + "/" + page)) return readFile(man1 + "/" + page);
  std::string packed = man1 + "/" + page + ".gz";
  if (!fileExists(packed)) return "";
  RunOptions unpack;
  unpack.args = {"-dc", packed};
  RunResult result = runProgram(findCommand("gzip"), unpack);
  return result.status == 0 ? result.out : "";
}

// Skips (or, with CORVANE_REQUIRE_SERVERS=1, fails) when groff is missing.
#define REQUIRE_GROFF()                                                                        \
  do {                                                                                         \
    if (!commandExists("groff")) {                                                             \
      if (serversRequired()) {                                                                 \
        FAIL() << "groff is not installed (package groff-base), and CORVANE_REQUIRE_SERVERS=1 " \
                  "asks for every check";                                                      \
      } else {                                                                                 \
        GTEST_SKIP() << "groff is not installed; apt-get install groff-base to render the "   \
                        "manual pages";                                                        \
      }                                                                                        \
    }                                                                                          \
  } while (0)

TEST(Install, IntoDestdirGivesProgramsPagesAndCompletion) {
  ASSERT_TRUE(commandExists("cmake"));
  TempDir stage;
  RunOptions install;
  install.args = {"--install", buildDir(), "--prefix", "/usr"};
  install.env = {{"DESTDIR", stage.path}};
  install.timeLimitSeconds = 120;
  RunResult installed = runProgram(findCommand("cmake"), install);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  std::string usr = stage.path + "/usr";
  ASSERT_TRUE(fileExists(usr + "/bin/corvane")) << installed.out;
  EXPECT_EQ(readFile(usr + "/bin/linkshed-run"), readFile(sourceDir() + "/src/linkshed/linkshed-run"));
  EXPECT_EQ(access((usr + "/bin/linkshed-run").c_str(), X_OK), 0);
  for (const char* command : {"corvane", "linkshed"}) {
    EXPECT_EQ(readFile(usr + "/share/bash-completion/completions/" + command),
              readFile(sourceDir() + "/completion/" + command));
  }
  for (const char* page : {"corvane.1", "linkshed.1", "linkshed-run.1"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(installedManPage(usr + "/share/man/man1", page), readFile(sourceDir() + "/docs/" + page));
  }

  // The installed program, not the one in the build tree, shows the banner
  // and the usage text for a command line without arguments.
  RunResult run = runProgram(usr + "/bin/corvane", {});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(consoleTexts::withoutCursor(run.console), consoleTexts::banner() + consoleTexts::usage())
      << visible(run.console);
  EXPECT_TRUE(consoleTexts::cursorHiddenThenShown(run.console)) << visible(run.console);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(listFiles(run.dir), std::vector<std::string>{});

  if (std::string(LINKSHED_PATH).empty()) return;
  ASSERT_TRUE(fileExists(usr + "/bin/linkshed"));
  RunResult tool = runProgram(usr + "/bin/linkshed", {});
  EXPECT_EQ(tool.status, 2);
  EXPECT_NE(tool.console.find("Usage: linkshed"), std::string::npos) << visible(tool.console);
}

TEST(ManPages, RenderWithoutWarnings) {
  REQUIRE_GROFF();
  for (const char* page : {"corvane.1", "linkshed.1", "linkshed-run.1"}) {
    SCOPED_TRACE(page);
    RunOptions render;
    render.args = {"-man", "-Tutf8", "-ww", "-z", sourceDir() + "/docs/" + page};
    RunResult result = runProgram(findCommand("groff"), render);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.console, "");
  }
}

// Each entry must appear in the page source, as written there (roff writes a
// dash as "\-").
TEST(ManPages, DescribeEveryOptionSchemeVariableAndFile) {
  std::string corvane = readFile(sourceDir() + "/docs/corvane.1");
  ASSERT_FALSE(corvane.empty());
  std::vector<std::string> wanted;
  for (char letter : std::string("aAbcdDghlnopqsTwz")) wanted.push_back(std::string(".B \\-") + letter + "\n");
  for (const char* item : {".BI \\-t seconds\n", ".BI \\-u agent\n"}) wanted.emplace_back(item);
  for (const char* scheme : {"http", "ftp", "nntp", "popmail", "time", "finger", "gopher", "file", "telnet"}) {
    wanted.push_back(std::string(".BI ") + scheme + "://");
  }
  for (const char* item : {".SH ENVIRONMENT", ".B ETC\n", ".B NETRC\n", ".B CORVANE_ANONYMOUS_PASSWORD\n",
                           ".B CORVANE_WATCHDOG_SECOND_MS\n",
                           ".SH FILES", ".I corvane.log\n", "$ETC/netrc", ".I index.htm\n", ".I 00index.txt\n",
                           ".I News.txt\n", ".I Newslist.txt\n", ".I popmail.txt\n", ".I gopher.txt\n",
                           ".SH \"EXIT STATUS\"", ".SH EXAMPLES"}) {
    wanted.emplace_back(item);
  }
  for (const std::string& item : wanted) EXPECT_NE(corvane.find(item), std::string::npos) << item;

  std::string linkshed = readFile(sourceDir() + "/docs/linkshed.1");
  for (const char* item : {".SH SYNOPSIS", ".SH \"RUNNING THE SCRIPT\"", ".SH \"EXIT STATUS\"", ".I geturls.cmd\n",
                           "md() { mkdir \\-p"}) {
    EXPECT_NE(linkshed.find(item), std::string::npos) << item;
  }
}

struct CompletionCase {
  const char* line;       // the command line up to the cursor
  const char* expected;   // the candidates, one per line, as readline receives them
};

// Runs the completion function on line, in a directory holding page.htm.
std::string complete(const std::string& line) {
  RunOptions options;
  options.files = {{"page.htm", "<a href=\"x.htm\">x</a>\n"}};
  options.env = {{"COMP_LINE", line}, {"HOSTFILE", "hosts"}};
  options.files.emplace_back("hosts", "127.0.0.1 localhost\n");
  options.args = {"--norc", "--noprofile", "-c",
                  "source \"$1\" || exit 9; COMP_POINT=${#COMP_LINE}; _corvane 2>/dev/null; "
                  "printf '%s\\n' \"${COMPREPLY[@]}\"",
                  "bash", sourceDir() + "/completion/corvane"};
  RunResult result = runProgram(findCommand("bash"), options);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

TEST(Completion, OffersOptionsValuesSchemesAndFiles) {
  ASSERT_TRUE(commandExists("bash"));
  const std::vector<CompletionCase> cases = {
      {"corvane -", "-a\n-A\n-b\n-c\n-d\n-D\n-g\n-h\n-l\n-n\n-o\n-p\n-q\n-s\n-t\n-T\n-u\n-w\n-z\n--\n--help\n--version\n"},
      {"corvane --v", "--version\n"},
      {"corvane -T", "-T\n"},
      {"corvane ",
       "http://\nhttps://\nftp://\nnntp://\nnntps://\npopmail://\npops://\ntime://\nfinger://\ngopher://\nfile://\n"},
      {"corvane -qb f", "ftp://\nfinger://\nfile://\n"},
      {"corvane PO", "popmail://\npops://\n"},
      {"corvane https", "https://\n"},
      // Readline replaces only what follows the last ':' of the word.
      {"corvane http:", "//\n"},
      {"corvane gopher://loc", "//localhost\n"},
      {"corvane file://pa", "//page.htm\n"},
      {"corvane http://host/dir/", "\n"},
      {"corvane -t ", "0\n30\n60\n120\n300\n"},
      {"corvane -qt 1", "120\n"},
      {"corvane -t30 g", "gopher://\n"},
      {"corvane -u agent t", "time://\n"},
      {"corvane -- -", "\n"},
      {"corvane http://host/ p", "page.htm\n"},
      {"corvane http://host/ page.htm ", "\n"},
      // Options may follow the URL and the local name.
      {"corvane http://host/ -q", "-q\n"},
      {"corvane http://host/ page.htm --h", "--help\n"},
      {"corvane http://host/ -q p", "page.htm\n"},
      {"corvane -q http://host/ -t ", "0\n30\n60\n120\n300\n"},
  };
  for (const CompletionCase& c : cases) EXPECT_EQ(complete(c.line), c.expected) << c.line;
}

}  // namespace
