// End-to-end tests of linkshed: arguments, banner and messages, the script it
// writes, its exit statuses, and a generated script run by a POSIX shell
// against a scripted peer, hostile links included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using consoleTexts::fatal;
using consoleTexts::PLAIN;
using consoleTexts::RESET;
using consoleTexts::WORKING;
using consoleTexts::YELLOW;

// Ends in WORKING, the colour in force for the text that follows. Refused arguments are expected
// without this banner, while a failure to open the input comes after it.
const std::string kBanner = "\r\n" + YELLOW + "Linkshed " + PLAIN + "v1.0\r\n" + WORKING + "\r\n";

RunResult runTool(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> files) {
  RunOptions options;
  options.args = std::move(args);
  options.files = std::move(files);
  return runLinkshed(options);
}

const std::string kUsage = "Usage: linkshed.exe [input filename] (reference_url) (output filename)\r\n";

TEST(LinkshedArguments, WrongCountGivesUsageAndStatus2) {
  // One to three arguments are accepted, so none and four are the nearest wrong counts on either
  // side.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.htm", "http://h/", "out.cmd", "extra"}}) {
    RunResult result = runTool(args, {});
    EXPECT_EQ(result.console, fatal(kUsage) + RESET) << visible(result.console);
    EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
    EXPECT_EQ(result.status, 2);
  }
}

TEST(LinkshedArguments, InputThatCannotBeOpenedIsStatus2) {
  RunResult result = runTool({"missing.htm"}, {});
  // With no second and third argument the base url is empty and the script name falls back to
  // geturls.cmd. Both are reported before the input is opened.
  std::string expected = kBanner + "\r\nProcessing: missing.htm\r\nBeginning url is: \r\nSaving to: geturls.cmd\r\n\r\n" +
                         fatal("Error: Could not open input file");
  EXPECT_EQ(result.console, expected + RESET) << visible(result.console);
  // An input that fails to open must not leave an empty geturls.cmd behind.
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_EQ(result.status, 2);
}

TEST(LinkshedArguments, OutputThatCannotBeOpenedIsStatus2) {
  // The entry "dir/keep" makes "dir" a directory, so it cannot be opened as an output file. The
  // input is valid, which leaves the output as the only cause of failure.
  RunResult result = runTool({"p.htm", "http://h/", "dir"}, {{"p.htm", "<a href=\"x.htm\">"}, {"dir/keep", ""}});
  EXPECT_NE(result.console.find(fatal("Error: Could not open output file")), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

// The script already there stays as it was until the page has been read.
TEST(LinkshedArguments, PageThatCannotBeReadKeepsTheOldScript) {
  RunResult result = runTool({"page", "http://h/"}, {{"page/keep", ""}, {"geturls.cmd", "corvane http://h/x x\r\n"}});
  EXPECT_NE(result.console.find(fatal("Error: Could not read input file")), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"), "corvane http://h/x x\r\n");
  EXPECT_EQ(result.status, 2);
}

TEST(LinkshedArguments, OverlongReferenceUrlIsRefused) {
  // The url has 9 + 1100 + 6 = 1115 characters. p.htm exists, so a missing input cannot be what
  // ends the run.
  RunResult result = runTool({"p.htm", "http://h/" + std::string(1100, 'd') + "/x.htm"}, {{"p.htm", ""}});
  EXPECT_EQ(result.console, fatal("Error: reference url too long") + RESET) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

TEST(LinkshedRun, WritesSortedScriptAndCountsLinks) {
  // Covers a tag in upper case, a fragment, a line break inside a tag, a repeat that differs only
  // in case, and a two-letter link that is dropped without being counted.
  std::string page = "<html><body>\n<A HREF=\"Page.HTM#top\">p</A>\n<img src=\"pics/a.gif\"><img\nsrc=\"pics/b.gif\">"
                     "<a href=\"page.htm\">dup</a><a href=\"ab\">short</a></body></html>\n";
  RunResult result = runTool({"p.htm", "http://host/dir/page.htm", "out.cmd"}, {{"p.htm", page}});
  // The reference url is cut after its last slash and "#top" is dropped. The md line comes first,
  // once for both pictures, and the corvane lines follow in sorted order.
  EXPECT_EQ(readFile(result.dir + "/out.cmd"),
            "md pics/\r\n"
            "corvane http://host/dir/Page.HTM Page.HTM\r\n"
            "corvane http://host/dir/pics/a.gif pics/a.gif\r\n"
            "corvane http://host/dir/pics/b.gif pics/b.gif\r\n");
  // The progress number starts at 0 and rises with each counted link: four links give 0 to 4, and
  // one duplicate removed leaves 3 URLs.
  std::string expected = kBanner + "\r\nProcessing: p.htm\r\nBeginning url is: http://host/dir/\r\nSaving to: out.cmd\r\n\r\n" +
                         "Processing URL # 0\rProcessing URL # 1\rProcessing URL # 2\rProcessing URL # 3\r"
                         "Processing URL # 4\r" +
                         "\r\nDeleted 1 duplicate URL" + "\r\n\r\nSuccess - Found 3 URLs" + PLAIN + "\r\n";
  EXPECT_EQ(result.console, expected + RESET) << visible(result.console);
  // Status 1 means that links were found; 0 is kept for a page without links and 2 for errors.
  EXPECT_EQ(result.status, 1);
}

TEST(LinkshedRun, OneLinkIsOneUrlInTheDefaultScript) {
  RunResult result = runTool({"p.htm"}, {{"p.htm", "<a href=\"pics/a.gif\">a</a>"}});
  // Without a reference url the link itself serves as both address and local name.
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"), "md pics/\r\ncorvane pics/a.gif pics/a.gif\r\n");
  EXPECT_NE(result.console.find("\r\n\r\nSuccess - Found 1 URL" + PLAIN + "\r\n"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 1);
}

TEST(LinkshedRun, NoLinksLeavesAnEmptyScriptAndStatus0) {
  RunResult result = runTool({"p.htm", "http://h/x"}, {{"p.htm", "<p>no links <b>at all</b></p>"}});
  // Existence is checked apart from the content, to tell an empty script from one that was never
  // created.
  EXPECT_TRUE(fileExists(result.dir + "/geturls.cmd"));
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"), "");
  // The doubled CR is the one that ends the progress line, followed by the CR LF of the next
  // message.
  EXPECT_NE(result.console.find("Processing URL # 0\r\r\n\r\nNo URLs found in file" + PLAIN + "\r\n"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

TEST(LinkshedRun, SeveralDuplicatesAreCountedInThePlural) {
  // Five links with three spellings of one name leave 3 URLs. The spelling kept is x.HTM, the
  // lowest in byte order, although it comes last in the page.
  std::string page = "<a href=\"x.htm\"><a href=\"x.Htm\"><a href=\"x.HTM\"><img src=\"d/a.gif\"><img src=\"d/b.gif\">";
  RunResult result = runTool({"p.htm", "http://h/"}, {{"p.htm", page}});
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"),
            "md d/\r\ncorvane http://h/d/a.gif d/a.gif\r\ncorvane http://h/d/b.gif d/b.gif\r\n"
            "corvane http://h/x.HTM x.HTM\r\n");
  EXPECT_NE(result.console.find("\r\nDeleted 2 duplicate URLs\r\n\r\nSuccess - Found 3 URLs"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 1);
}

TEST(LinkshedSafety, HostileLinksAreQuotedOrLeftOutWithAMessage) {
  std::string page = "<a href=\"x;touch${IFS}pwned\">a</a><a href=\"//../etc/cron.d/job\">b</a>"
                     "<a href=\"-oevil\">c</a><a href=\"e\x1b[2Jvil\">d</a><a href=\"ok.htm\">e</a>"
                     "<a href=\"../../etc/passwd\">f</a><a href=\"ftp://h/pub/*\">g</a>";
  RunResult result = runTool({"p.htm", "http://h/"}, {{"p.htm", page}});
  // A ".." that climbs out of the page's directory stays below the script.
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"),
            "md etc/\r\ncorvane 'http://h/x;touch${IFS}pwned' 'x;touch${IFS}pwned'\r\n"
            "corvane http://h/etc/passwd etc/passwd\r\ncorvane http://h/ok.htm ok.htm\r\n");
  EXPECT_NE(result.console.find("\r\nLink left out (local name outside the current directory): //../etc/cron.d/job\r\n"),
            std::string::npos)
      << visible(result.console);
  EXPECT_NE(result.console.find("\r\nLink left out (an FTP wildcard: the server would choose the local names): "
                                "ftp://h/pub/*\r\n"),
            std::string::npos)
      << visible(result.console);
  EXPECT_NE(result.console.find("\r\nLink left out (unsafe characters): -oevil\r\n"), std::string::npos);
  EXPECT_NE(result.console.find("\r\nLink left out (unsafe characters): e^[[2Jvil\r\n"), std::string::npos);
  EXPECT_EQ(result.console.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(result.status, 1);
}

// A line end a page writes as a character reference is shown, not acted
// on: the page cannot put lines of its own into the console.
TEST(LinkshedSafety, LineEndsOfALeftOutLinkAreShown) {
  std::string page = "<a href=\"x&#13;&#10;Success - Found 99 URLs&#9;.htm\">a</a>";
  RunResult result = runTool({"p.htm", "http://h/"}, {{"p.htm", page}});
  EXPECT_NE(result.console.find("\r\nLink left out (unsafe characters): x^M^JSuccess - Found 99 URLs^I.htm\r\n"),
            std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.console.find("\nSuccess - Found 99"), std::string::npos) << visible(result.console);
}

// The reference URL's password never reaches the console; links with C1
// characters (UTF-8 or raw) are left out like the other controls.
TEST(LinkshedSafety, PasswordMaskedAndC1LinksLeftOut) {
  std::string page = "<a href=\"a\xc2\x9b" "2Jb.htm\">1</a><a href=\"c\x9b" "2Jd.htm\">2</a><a href=\"ok.htm\">3</a>";
  RunResult result = runTool({"p.htm", "http://bob:s3cret@h/dir/page.htm"}, {{"p.htm", page}});
  EXPECT_EQ(readFile(result.dir + "/geturls.cmd"), "corvane http://bob:s3cret@h/dir/ok.htm ok.htm\r\n");
  EXPECT_NE(result.console.find("Beginning url is: http://bob:********@h/dir/\r\n"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.console.find("s3cret"), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.console.find("\x9b"), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 1);
}

// The script, its CRs stripped and "md" mapped to "mkdir -p", run by sh:
// each line fetches its link from the peer, and the hostile link reaches the
// server as text instead of running a command.
TEST(LinkshedScriptRun, GeneratedScriptRunsUnderAPosixShell) {
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
      .send("HTTP/1.0 404 Not Found\r\n\r\n")
      .acceptAgain()
      .receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
      .send("HTTP/1.0 200 OK\r\n\r\nGIF89a-bytes")
      .close();
  peer.start();
  std::string base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/dir/";
  std::string page = "<img src=\"pics/a.gif\"><a href=\"x;touch${IFS}pwned\">x</a>";

  RunOptions tool;
  tool.files = {{"p.htm", page}};
  tool.args = {"p.htm", base + "page.htm"};
  RunResult made = runLinkshed(tool);
  ASSERT_EQ(made.status, 1) << visible(made.console);
  EXPECT_EQ(readFile(made.dir + "/geturls.cmd"), "md pics/\r\ncorvane '" + base + "x;touch${IFS}pwned' 'x;touch${IFS}pwned'\r\n" +
                                                     "corvane " + base + "pics/a.gif pics/a.gif\r\n");

  RunOptions shell;
  shell.dir = made.dir;
  const char* path = std::getenv("PATH");
  shell.env = {{"PATH", directoryOf(corvanePath()) + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  shell.args = {"-c", "sed -e 's/\\r$//' -e 's/^md /mkdir -p /' geturls.cmd | sh"};
  RunResult ran = runProgram("/bin/sh", shell);
  ASSERT_TRUE(peer.finish()) << peer.failure();

  std::string hostLine = "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n";
  // The link's text reaches the server as written (its braces, which no URL
  // carries bare, percent-encoded): the shell expanded nothing.
  std::vector<std::string> expected = {"GET /dir/x;touch$%7BIFS%7Dpwned HTTP/1.0\r\n", hostLine, "Accept: */*; q=0.300\r\n",
                                       "User-Agent: OS/2_Corvane \r\n", "\r\n",
                                       "GET /dir/pics/a.gif HTTP/1.0\r\n", hostLine, "Accept: */*; q=0.300\r\n",
                                       "User-Agent: OS/2_Corvane \r\n", "\r\n"};
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(readFile(made.dir + "/pics/a.gif"), "GIF89a-bytes");
  EXPECT_FALSE(fileExists(made.dir + "/pwned"));
  EXPECT_EQ(listFiles(made.dir), (std::vector<std::string>{"geturls.cmd", "p.htm", "pics"}));
  EXPECT_NE(ran.console.find("HTTP: File not found"), std::string::npos) << visible(ran.console);
  EXPECT_EQ(ran.status, 0) << ran.err;
}

}  // namespace
