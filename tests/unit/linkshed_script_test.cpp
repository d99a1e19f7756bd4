// Tests of linkshed's script routines: the safety judgement of links, shell
// quoting (checked against a real shell), the reference URL cut, the
// duplicate test, and whole scripts written from small pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_names.h"
#include "harness.h"
#include "linkshed/linkshed.h"
#include "scan_link_cases.h"

namespace {

// One link and the verdict judgeLink must give for it. The name becomes part of the test's name,
// so it has to be unique in the table and hold only letters, digits and underscores.
struct SafetyCase {
  const char* name;
  const char* link;
  ScriptSafety safety;
};

class LinkshedJudge : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(LinkshedJudge, JudgesTheLink) { EXPECT_EQ(judgeLink(GetParam().link), GetParam().safety) << GetParam().link; }

// The cases also fix which verdict wins when two could apply: a backslash alone gives
// SCRIPT_QUOTED (dir\x.htm), but with a parent step (a\..\b) or at the start (\windows\x) the
// verdict is SCRIPT_OUTSIDE. A leading minus shares SCRIPT_CONTROL with the control characters,
// because a command would read such a word as an option and quoting does not change that. Dots
// count as a parent step only when they are a whole path part, so ...x/..y stays plain.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkshedJudge,
    ::testing::Values(
        SafetyCase{"Plain_Relative", "pics/a.gif", SCRIPT_PLAIN},
        SafetyCase{"Plain_Absolute", "http://host/dir/x.htm", SCRIPT_PLAIN},
        SafetyCase{"Plain_Escape", "a%20b.htm", SCRIPT_PLAIN},
        SafetyCase{"Quoted_Query", "page.php?a=1", SCRIPT_QUOTED},
        SafetyCase{"Quoted_Semicolon", "x;reboot", SCRIPT_QUOTED}, SafetyCase{"Quoted_Ampersand", "a&b", SCRIPT_QUOTED},
        SafetyCase{"Quoted_Pipe", "a|b", SCRIPT_QUOTED}, SafetyCase{"Quoted_Substitution", "$(id)", SCRIPT_QUOTED},
        SafetyCase{"Quoted_Backquotes", "`id`", SCRIPT_QUOTED}, SafetyCase{"Quoted_Apostrophe", "it's", SCRIPT_QUOTED},
        SafetyCase{"Quoted_DoubleQuote", "a\"b", SCRIPT_QUOTED}, SafetyCase{"Quoted_Redirect", "x>y", SCRIPT_QUOTED},
        SafetyCase{"Quoted_Backslash", "dir\\x.htm", SCRIPT_QUOTED}, SafetyCase{"Quoted_Star", "*.gif", SCRIPT_QUOTED},
        SafetyCase{"Quoted_Tilde", "~root/x", SCRIPT_QUOTED}, SafetyCase{"Control_Tab", "a\tb", SCRIPT_CONTROL},
        SafetyCase{"Control_Escape", "a\x1b[2Jb", SCRIPT_CONTROL},
        SafetyCase{"Control_Delete", "a\x7f", SCRIPT_CONTROL},
        SafetyCase{"Control_LeadingMinus", "-oevil", SCRIPT_CONTROL},
        SafetyCase{"Outside_Parent", "../up.htm", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_ParentInside", "a/../../b", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_BackslashParent", "a\\..\\b", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_DotDot", "..", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_AbsolutePath", "/etc/passwd", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_BackslashRoot", "\\windows\\x", SCRIPT_OUTSIDE},
        SafetyCase{"Outside_DriveLetter", "c:/x.htm", SCRIPT_OUTSIDE},
        SafetyCase{"Plain_DotsInNames", "...x/..y", SCRIPT_PLAIN}),
    CaseName());

// A text and whether hasControlText must find a control character in it.
struct ControlCase {
  const char* name;
  const char* text;
  bool control;
};

class LinkshedControl : public ::testing::TestWithParam<ControlCase> {};

// The same answer in every locale: C1 in UTF-8 is a control there, and its
// bytes alone (0x9B raw) are a control in the C locale and no valid
// character in UTF-8.
TEST_P(LinkshedControl, FindsControlCharacters) {
  EXPECT_EQ(hasControlText(GetParam().text), GetParam().control) << visible(GetParam().text);
}

// The texts with 0x9B are split into two literals because a hex escape takes as many hex digits as
// follow: written in one piece, the 2 of 2J would become part of the escape. The Letter case
// guards the other side: its bytes C3 A9 are above 0x7F too, yet form an ordinary UTF-8 letter, so
// a plain test for high bytes would fail here.
INSTANTIATE_TEST_SUITE_P(Cases, LinkshedControl,
                         ::testing::Values(ControlCase{"Plain", "pics/a.gif", false},
                                           ControlCase{"Letter", "caf\xc3\xa9.htm", false},
                                           ControlCase{"Newline", "a\nb", true}, ControlCase{"Return", "a\rb", true},
                                           ControlCase{"Escape", "a\x1b[2J", true}, ControlCase{"Delete", "a\x7f", true},
                                           ControlCase{"C1Utf8", "a\xc2\x9b" "2J", true},
                                           ControlCase{"C1Raw", "a\x9b" "2J", true}),
                         CaseName());

// What a POSIX shell makes of a script word: the argument it passes on.
std::string shellArgument(const std::string& word) {
  // The script and its output go into the temporary directory, but the shell runs in the test
  // program's own working directory, so an unquoted star would expand to the names found there.
  TempDir dir;
  std::string script = dir.path + "/s.sh";
  // The word is put in as it is, so the shell parses it just as it would in a real script. The
  // format '%s' adds no line end and leaves backslashes and percent signs in the argument alone.
  // If the word fell apart into several arguments, printf would repeat the format and join them,
  // so an unquoted "a b" would come back as "ab" and the comparison would show the loss.
  writeFile(script, "printf '%s' " + word + "\n");
  std::string out = dir.path + "/out";
  // Error output goes into the same file, so a complaint from the shell also makes the result
  // differ from the expected text.
  std::string command = "sh " + script + " > " + out + " 2>&1";
  int status = std::system(command.c_str());
  // EXPECT rather than ASSERT, since googletest's ASSERT macros return without a value and cannot
  // be used in a function that returns a string.
  EXPECT_EQ(status, 0) << command;
  return readFile(out);
}

// The text is both the input of appendShellWord and the argument the shell must hand back.
struct QuoteCase {
  const char* name;
  std::string text;
};

class LinkshedQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(LinkshedQuote, ShellGivesBackTheExactText) {
  // The buffer must hold a terminated string before the call, because appendShellWord adds to what
  // is already there.
  char line[LINKSHED_LINE_SIZE] = "";
  ASSERT_TRUE(appendShellWord(line, sizeof line, GetParam().text.c_str()));
  EXPECT_EQ(shellArgument(line), GetParam().text) << line;
}

// Apostrophes get cases of their own (inside, at the end and alone) because a POSIX shell has no
// escape for one within single quotes: the quoting has to be closed around it. The test does not
// fix how that is written, only that the shell gives the text back.
INSTANTIATE_TEST_SUITE_P(Cases, LinkshedQuote,
                         ::testing::Values(QuoteCase{"Plain", "pics/a.gif"}, QuoteCase{"Semicolon", "x;touch pwned"},
                                           QuoteCase{"Substitution", "$(touch pwned)"},
                                           QuoteCase{"Backquotes", "`touch pwned`"}, QuoteCase{"Apostrophes", "it's'"},
                                           QuoteCase{"AndOr", "a&&b||c"}, QuoteCase{"RedirectOut", "x>pwned"},
                                           QuoteCase{"RedirectIn", "<in"}, QuoteCase{"Backslash", "dir\\x"},
                                           QuoteCase{"Star", "*"}, QuoteCase{"Tilde", "~"},
                                           QuoteCase{"DoubleQuotes", "a\"b\""}, QuoteCase{"ApostropheAlone", "'"},
                                           QuoteCase{"Patterns", "?[a]{b}!^#"}),
                         CaseName());

// This plain test can share the suite name with the table above, since the table's tests run under
// the prefix Cases/.
TEST(LinkshedQuote, PlainWordsStayUnchanged) {
  char line[64] = "corvane ";
  ASSERT_TRUE(appendShellWord(line, sizeof line, "http://host/a.gif"));
  EXPECT_STREQ(line, "corvane http://host/a.gif");
  // No separator is added between calls: the caller supplies blanks between words. Here the blank
  // belongs to the text, so it ends up inside the quotes and the shell sees one argument, not two.
  ASSERT_TRUE(appendShellWord(line, sizeof line, " x;y"));
  EXPECT_STREQ(line, "corvane http://host/a.gif' x;y'");
  // Seven characters and the terminator fit, while the text alone has nine, so the call must
  // report failure even before any quotes are counted.
  char small[8] = "";
  EXPECT_FALSE(appendShellWord(small, sizeof small, "a;bcdefgh"));
}

// A command line argument and the reference URL cut from it.
struct CutCase {
  const char* name;
  const char* argument;
  const char* url;
};

class LinkshedCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LinkshedCut, CutsAfterTheLastSlash) {
  char url[LINKSHED_URL_SIZE];
  ASSERT_TRUE(cutReferenceUrl(GetParam().argument, url, sizeof url));
  EXPECT_STREQ(url, GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkshedCut,
                         ::testing::Values(CutCase{"Page", "http://host/dir/page.htm", "http://host/dir/"},
                                           CutCase{"Directory", "http://host/dir/", "http://host/dir/"},
                                           CutCase{"HostOnly", "http://host", "http://"},
                                           CutCase{"NoSlash", "host", "host/"}, CutCase{"Empty", "", "/"}),
                         CaseName());

// The added slash and the terminator count towards the size: hostname would need 8 + 1 + 1 = 10
// bytes, while host needs 4 + 1 + 1 = 6 and fits into the 8.
TEST(LinkshedCut, RefusesWhatDoesNotFit) {
  char url[8];
  EXPECT_FALSE(cutReferenceUrl("http://host/dir/x", url, sizeof url));
  EXPECT_FALSE(cutReferenceUrl("hostname", url, sizeof url));
  EXPECT_TRUE(cutReferenceUrl("host", url, sizeof url));
}

TEST(LinkshedDiffers, DropsOnlyACaseInsensitiveRepeatOfTheLastLine) {
  // The remembered line outlives a single call, so it is cleared first; otherwise a line left by
  // an earlier test could decide the first answer.
  resetLinkScript();
  EXPECT_TRUE(differsFromPrevious("corvane A a\n"));
  EXPECT_FALSE(differsFromPrevious("corvane a A\n"));
  EXPECT_FALSE(differsFromPrevious("CORVANE A A\n"));
  EXPECT_TRUE(differsFromPrevious("corvane b b\n"));
  // This line was seen before, but corvane b b came in between and only the last line is
  // remembered.
  EXPECT_TRUE(differsFromPrevious("corvane a a\n"));
  // The line end takes part in the comparison: without it the text differs from the line just
  // before.
  EXPECT_TRUE(differsFromPrevious("corvane a a"));
}

// A page, its reference and the complete script expected from them.
struct ScriptCase {
  const char* name;
  std::string page;
  const char* reference;  // already cut
  std::string script;     // as stored: CR LF line ends
  // The number of download lines; md lines and dropped duplicates are not counted.
  unsigned found;
};

class LinkshedScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(LinkshedScript, WritesTheScript) {
  TempDir dir;
  std::string input = dir.path + "/page.htm";
  std::string output = dir.path + "/geturls.cmd";
  ASSERT_TRUE(writeFile(input, GetParam().page));
  resetLinkScript();
  // The cut reference also serves as the page's own URL here; LinkshedLinkCase below passes the
  // two separately.
  unsigned found = writeLinkScript(input.c_str(), output.c_str(), GetParam().reference, GetParam().reference);
  EXPECT_EQ(found, GetParam().found);
  EXPECT_EQ(visible(readFile(output)), visible(GetParam().script));
  // Clears the collected state again, so that nothing of this page reaches a later test.
  resetLinkScript();
}

std::string tenImages() {
  std::string page;
  for (int i = 0; i < 10; ++i) page += "<img src=\"pics/p" + std::to_string(i) + ".gif\">";
  return page;
}

// One md line serves ten images, as they share a directory. The page order equals the sorted order
// only while the numbers have one digit: an eleventh image, p10.gif, would be written between
// p1.gif and p2.gif.
std::string tenImagesScript() {
  std::string script = "md pics/\r\n";
  for (int i = 0; i < 10; ++i) {
    script += "corvane http://host/dir/pics/p" + std::to_string(i) + ".gif pics/p" + std::to_string(i) + ".gif\r\n";
  }
  return script;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkshedScript,
    ::testing::Values(
        ScriptCase{"MdLineFirst", "<a href=\"pics/a.gif\">a</a>", "http://host/dir/",
                   "md pics/\r\ncorvane http://host/dir/pics/a.gif pics/a.gif\r\n", 1},
        ScriptCase{"NoReference", "<a href=\"pics/a.gif\">a</a>", "", "md pics/\r\ncorvane pics/a.gif pics/a.gif\r\n", 1},
        ScriptCase{"TenImagesOneMdLine", tenImages(), "http://host/dir/", tenImagesScript(), 10},
        ScriptCase{"CaseOnlyDuplicateDropped", "<a href=\"Page.htm\">1</a><a href=\"page.htm\">2</a>", "http://h/",
                   "corvane http://h/Page.htm Page.htm\r\n", 1},
        ScriptCase{"DuplicateWithLineBetweenKept",
                   "<a href=\"Page.htm\">1</a><a href=\"page.htm\">2</a><a href=\"Zed.htm\">3</a>", "http://h/",
                   "corvane http://h/Page.htm Page.htm\r\ncorvane http://h/Zed.htm Zed.htm\r\n"
                   "corvane http://h/page.htm page.htm\r\n",
                   3},
        ScriptCase{"ShortLinksGiveNoLine", "<a href=\"ab\">x</a><img src=\"x\">", "http://h/", "", 0},
        ScriptCase{"ShortAbsoluteLinkNextToLongReference", "<a href=\"http://a/b\">x</a>",
                   "http://a.very.long.host.name/dir/", "", 0},
        ScriptCase{"AbsoluteLinkPassesWhenLongEnough", "<a href=\"http://a/bcdefghijklmnopq.htm\">x</a>",
                   "http://a.very.long.host.name/dir/",
                   "md http://a/\r\ncorvane http://a/bcdefghijklmnopq.htm http://a/bcdefghijklmnopq.htm\r\n", 1},
        ScriptCase{"MailLinkGivesTwoBlanks", "<a href=\"mailto:me@host\">me</a>", "", "corvane  mailto:me@host\r\n", 1},
        ScriptCase{"NoLinks", "<html><body><p>nothing here</p></body></html>", "http://h/", "", 0},
        ScriptCase{"ShellCharactersQuoted", "<a href=\"x;rm -rf y\">z</a><a href=\"$(id)/a.htm\">z</a>", "http://h/",
                   "md '$(id)/'\r\ncorvane 'http://h/$(id)/a.htm' '$(id)/a.htm'\r\n"
                   "corvane 'http://h/x;rm -rf y' 'x;rm -rf y'\r\n",
                   2},
        ScriptCase{"RootRelativeSavedBelowTheScript", "<img src=\"/pics/a.gif\"><img src=\"/top.gif\">", "http://h/d/",
                   "md h/\r\nmd h/pics/\r\ncorvane http://h/pics/a.gif h/pics/a.gif\r\ncorvane http://h/top.gif h/top.gif\r\n",
                   2},
        ScriptCase{"RootRelativeOnTheRootPage", "<img src=\"/pics/a.gif\">", "http://h/",
                   "md pics/\r\ncorvane http://h/pics/a.gif pics/a.gif\r\n", 1},
        ScriptCase{"RootRelativeNamesStaySafe",
                   "<a href=\"//evil/x.htm\">1</a><a href=\"/../x.htm\">2</a><a href=\"/-rf\">3</a><a href=\"/a;b\">4</a>",
                   "http://h/",
                   "md evil/\r\ncorvane 'http://h/a;b' 'a;b'\r\ncorvane http://evil/x.htm evil/x.htm\r\n"
                   "corvane http://h/x.htm x.htm\r\n",
                   3},
        ScriptCase{"UnfetchableSchemesLeftOut",
                   "<a href=\"javascript:window.open(1)\">j</a><a href=\"news:comp.os.misc\">n</a>"
                   "<img src=\"data:image/gif;base64,R0lGODlh\">",
                   "", "", 0},
        ScriptCase{"OutsideNamesAndOptionsLeftOut",
                   "<a href=\"../up.htm\">u</a><a href=\"-oevil\">o</a><a href=\"ok.htm\">k</a>"
                   "<a href=\"c:/boot.ini\">c</a><a href=\"a/../../b.htm\">b</a>",
                   "http://h/d/",
                   "md h/\r\ncorvane http://h/b.htm h/b.htm\r\ncorvane http://h/d/ok.htm ok.htm\r\n"
                   "corvane http://h/up.htm h/up.htm\r\n",
                   3},
        ScriptCase{"NoReferenceParentsDropped", "<a href=\"../up.htm\">u</a><a href=\"/r/x.htm\">r</a>", "",
                   "md r/\r\ncorvane /r/x.htm r/x.htm\r\ncorvane up.htm up.htm\r\n", 2}),
    [](const ::testing::TestParamInfo<ScriptCase>& param) { return std::string(param.param.name); });

// The shared table: the page's URL as the reference, the download line.
class LinkshedLinkCase : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkshedLinkCase, WritesTheDownloadLine) {
  TempDir dir;
  std::string input = dir.path + "/page.htm";
  std::string output = dir.path + "/geturls.cmd";
  ASSERT_TRUE(writeFile(input, GetParam().tag));
  char reference[LINKSHED_URL_SIZE];
  ASSERT_TRUE(cutReferenceUrl(GetParam().page, reference, sizeof reference));
  resetLinkScript();
  writeLinkScript(input.c_str(), output.c_str(), reference, GetParam().page);
  resetLinkScript();
  std::string script = readFile(output);
  std::string downloads;
  // Splits the script at CR LF and keeps the download lines. With "md pics/" first, end is 8 and
  // the next line starts at 10. If the last line has no line end, find gives npos, substr takes
  // the rest and start moves to the end of the script, which stops the loop.
  for (std::size_t start = 0; start < script.size();) {
    std::size_t end = script.find("\r\n", start);
    std::string line = script.substr(start, end - start);
    // With position 0, rfind matches only at the start of the line. The lines are joined without a
    // separator, so a second, unexpected download line makes the comparison fail.
    if (line.rfind("corvane ", 0) == 0) downloads += line;
    start = end == std::string::npos ? script.size() : end + 2;
  }
  EXPECT_EQ(downloads, GetParam().scriptLine) << visible(script);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkshedLinkCase, ::testing::ValuesIn(kLinkCases), linkCaseName);

}  // namespace
