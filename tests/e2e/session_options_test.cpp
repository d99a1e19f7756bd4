// End-to-end tests of the command line: the usage screen, rejected options
// and their complaints, every option's echo, messages and conflicts, and the
// -D dump of the URL record. Runs whose options pass end at a loopback port
// that nothing listens on, so they need no server and end the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

using namespace consoleTexts;

// A URL whose run ends at the connect step: nothing listens on the port,
// and nothing can while the URL lives.
struct RefusedUrl {
  RefusingPort refusing;
  int port = refusing.port();
  std::string url = "time://127.0.0.1:" + std::to_string(port);
};

std::string refusedMessage(int port) {
  return "Error: Could not connect to host 127.0.0.1 port " + std::to_string(port) + ": connection refused\r\n";
}

std::string refusedTail(int port) {
  return "Looking at URL\r\n" + attempting("127.0.0.1") + fatal(refusedMessage(port)) + ending();
}

TEST(SessionUsage, NoArgumentShowsBannerAndUsageThenCursor) {
  RunResult result = runCorvane({});
  EXPECT_EQ(checkedConsole(result), visible(banner() + usage()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
}

// A rejected option: the complaint on the console (whatever -q says), the
// usage text unless -q came before it, status 2; no banner, since the run
// ends while the options are read.
struct RejectedCase {
  const char* name;
  std::vector<std::string> args;
  std::string complaint;  // after argv[0]
  bool usageShown;
};

TEST(SessionRejectedOptions, ComplaintUsageAndStatus) {
  RefusedUrl target;
  const std::vector<RejectedCase> cases = {
      {"unknown letter", {"-x", target.url}, ": illegal option -- x\n", true},
      {"unknown letter after -q", {"-q", "-x", target.url}, ": illegal option -- x\n", false},
      {"-q grouped before it", {"-qx", target.url}, ": illegal option -- x\n", false},
      {"-q after it is never read", {"-x", "-q", target.url}, ": illegal option -- x\n", true},
      {"colon is no option", {"-:", target.url}, ": illegal option -- :\n", true},
      {"grouped after a good letter", {"-ax", target.url}, ": illegal option -- x\n", true},
      {"capital of a lower-case option", {"-Q", target.url}, ": illegal option -- Q\n", true},
      {"-t as the last argument", {"-t"}, ": option requires an argument -- t\n", true},
      {"-u as the last argument after -q", {"-qu"}, ": option requires an argument -- u\n", false},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.args = c.args;
    RunResult result = runCorvane(options);
    EXPECT_EQ(checkedConsole(result), visible(corvanePath() + c.complaint + (c.usageShown ? usage() : "")));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
  }
}

TEST(SessionRejectedOptions, ComplaintNamesTheProgramAsItWasRun) {
  // argv[0] is the path the program was started by, here a relative one.
  TempDir dir;
  ASSERT_EQ(symlink(corvanePath().c_str(), (dir.path + "/cv").c_str()), 0);
  RunOptions options;
  options.dir = dir.path;
  options.args = {"-x"};
  RunResult result = runProgram("./cv", options);
  EXPECT_EQ(checkedConsole(result).substr(0, 27), visible("./cv: illegal option -- x\n"));
  EXPECT_EQ(result.status, 2);
}

// Options that pass: the echo of a -t or -u argument given in the same word
// (printed while the options are read, unless -q came earlier), then the
// banner and the collected messages (silenced by -q anywhere), then either
// the conflict that checkOptions finds or the run going on to the URL.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // the URL is appended
  std::string echo;
  std::string messages;
  std::string conflict;  // empty: the run goes on to the connect step
  bool quiet = false;
  bool bell = false;  // -b: the bell rings just before the end
};

TEST(SessionOptions, EchoMessagesAndConflicts) {
  RefusedUrl target;
  const std::string badTimeout =
      "Error: cannot accept timeout value. (Enter as -t 150)\r\nTimeout value set at default.\r\n";
  const std::string badAgent =
      "Error: cannot accept User-agent.  (Enter as -u Netscape)\r\nUser-agent defaulting to 'OS/2 Corvane'\r\n";
  const std::string zMessage =
      "\r\n\r\n" + RED + "HEY, READ THE DOCS!!!  THERE'S NO OPTION 'z'!!!!" + WORKING + "\r\n\r\n";
  const std::vector<OptionCase> cases = {
      {"-t30 echoes its argument", {"-t30"}, "-30-\n\r", "Times out after 30 seconds\r\n", ""},
      {"-t 30 as two arguments gives no echo", {"-t", "30"}, "", "Times out after 30 seconds\r\n", ""},
      {"-q before -t30: silent", {"-q", "-t30"}, "", "", "", true},
      {"-qt30: quiet first, no echo", {"-qt30"}, "", "", "", true},
      {"-t30 before -q: the echo alone", {"-t30", "-q"}, "-30-\n\r", "", "", true},
      {"-t0 disables the watchdog", {"-t0"}, "-0-\n\r", "Timeout disabled\r\n", ""},
      {"-t05 starts with 0 too", {"-t05"}, "-05-\n\r", "Timeout disabled\r\n", ""},
      {"-tabc falls back to 120", {"-tabc"}, "-abc-\n\r", badTimeout + "Times out after 120 seconds\r\n", ""},
      {"-t 12x reads the leading number", {"-t", "12x"}, "", "Times out after 12 seconds\r\n", ""},
      {"-t-5 is shown unsigned and refused",
       {"-t-5"},
       "--5-\n\r",
       "Times out after 4294967291 seconds\r\n",
       "Error: Timeout value too low"},
      {"-a alone", {"-a"}, "", "", ""},
      {"-a with -o", {"-a", "-o"}, "", "", "Error: options -a & -o are incompatible"},
      {"-o with -a, grouped", {"-oa"}, "", "", "Error: options -a & -o are incompatible"},
      {"-p alone", {"-p"}, "", "", ""},
      {"-p with -s", {"-p", "-s"}, "", "", "Error: options -p & -s are incompatible"},
      {"-p & -s is checked before the timeout",
       {"-ps", "-t-5"},
       "--5-\n\r",
       "Times out after 4294967291 seconds\r\n",
       "Error: options -p & -s are incompatible"},
      {"the timeout is checked before -a & -o",
       {"-ao", "-t-1"},
       "--1-\n\r",
       "Times out after 4294967295 seconds\r\n",
       "Error: Timeout value too low"},
      {"-a & -o under -q: nothing but the end", {"-qao"}, "", "", "Error: options -a & -o are incompatible", true},
      {"-u with one character keeps the default", {"-u", "x"}, "", badAgent, ""},
      {"-ux in one word: echo, then refused", {"-ux"}, "-x-\n\r", badAgent, ""},
      {"-u with a name", {"-uMozilla"}, "-Mozilla-\n\r", "User-agent set to Mozilla\r\n", ""},
      {"-z only adds its message", {"-z"}, "", zMessage, ""},
      {"letters without messages", {"-AbdghnsTw"}, "", "", "", false, true},
      {"messages keep their order", {"-z", "-t", "9", "-u", "ab"}, "", zMessage + "Times out after 9 seconds\r\nUser-agent set to ab\r\n", ""},
      {"-- ends the options", {"-t", "7", "--"}, "", "Times out after 7 seconds\r\n", ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.args = c.args;
    options.args.push_back(target.url);
    RunResult result = runCorvane(options);
    std::string expected = c.echo;
    if (!c.quiet) expected += banner() + c.messages;
    // Under -q a run that showed nothing ends without a byte.
    std::string end = c.quiet && expected.empty() ? quietEnding() : ending();
    if (!c.conflict.empty()) {
      expected += (c.quiet ? "" : fatal(c.conflict)) + end;
    } else if (!c.quiet) {
      expected += refusedTail(target.port);
    } else {
      expected += end;
    }
    // The bell comes just before the final reset.
    if (c.bell) expected = expected.substr(0, expected.size() - ending().size()) + "\a" + ending();
    EXPECT_EQ(checkedConsole(result), visible(expected));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
  }
}

TEST(SessionOptions, ArgumentsAfterDoubleDashAndLoneDashAreTheUrl) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // "--" makes the next argument the URL even when it looks like an option;
  // a lone "-" is no option and is read as the URL. Neither parses.
  const std::string NO_SCHEME = "Error parsing URL: no scheme (a URL starts with one, such as http://)";
  const std::vector<Case> cases = {
      {"option-like word after --", {"--", "-q"}},
      {"lone dash", {"-", "time://127.0.0.1"}},
      {"lone dash after an option", {"-t9", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.args = c.args;
    RunResult result = runCorvane(options);
    std::string echo = c.args[0] == "-t9" ? "-9-\n\r" : "";
    std::string messages = c.args[0] == "-t9" ? "Times out after 9 seconds\r\n" : "";
    EXPECT_EQ(checkedConsole(result), visible(echo + banner() + messages + "Looking at URL\r\n" +
                                                      fatal(NO_SCHEME) + ending()));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "");
  }
}

TEST(SessionOptions, QuietWithBellRingsAtTheEnd) {
  RefusedUrl target;
  RunOptions options;
  options.args = {"-qb", target.url};
  RunResult result = runCorvane(options);
  std::string bellThenEnd = "\a";
  bellThenEnd += ending();
  EXPECT_EQ(checkedConsole(result), visible(bellThenEnd));
  EXPECT_EQ(result.status, 2);
}

// -D: the record dumped on the console (after the URL was parsed and the
// default port filled in) and, with -l, in the log; the password masked.
TEST(SessionDebugDump, ConsoleAndLogShowRecordWithPasswordMasked) {
  RefusedUrl target;
  std::string port = std::to_string(target.port);
  RunOptions options;
  options.args = {"-D", "-l", "popmail://joe:secret@127.0.0.1:" + port + "/3:7", "mail.txt"};
  RunResult result = runCorvane(options);
  std::string dump = "\r\nUrl Type   = 5\r\nHostname   = 127.0.0.1\r\nPort #     = " + port +
                     "\r\nPath       = \r\nStart #    = 3\r\nEnd #      = 7\r\nUsername   = joe\r\n"
                     "Password   = ********\r\n# to parse = 0\r\nFilename   = mail.txt\r\n";
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Saving log to corvane.log\r\n" +
                                                    "Looking at URL\r\n" + dump + attempting("127.0.0.1") +
                                                    fatal(refusedMessage(target.port)) + ending()));
  EXPECT_EQ(result.status, 2);

  std::string log = readFile(result.dir + "/corvane.log");
  std::string logDump = "type       = 5\r\nhostname   = 127.0.0.1\r\nport       = " + port +
                        "\r\npath       = \r\nstart num  = 3\r\nend num    = 7\r\nusername   = joe\r\n"
                        "password   = ********\r\n# to parse = 0\r\nFilename   = mail.txt\r\n";
  std::string headerUrl = "popmail://joe:********@127.0.0.1:" + port + "/3:7\r\n\r\n";
  std::size_t dumpAt = log.find(headerUrl);
  ASSERT_NE(dumpAt, std::string::npos) << visible(log);
  EXPECT_EQ(visible(log.substr(dumpAt + headerUrl.size())),
            visible(logDump + textMode(refusedMessage(target.port)) + "\r\n" +
                    "End of run: status 2, outcome connect, 0 bytes saved, local file mail.txt\r\n"));
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(result.console.find("secret"), std::string::npos);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"corvane.log"});
}

TEST(SessionDebugDump, FailedParseDumpsWhatTheParserLeftWithoutFileName) {
  // A gopher URL without a selector is refused after the host was read.
  const std::string GOPHER_REFUSAL = "Error parsing URL: no item after the host (a gopher URL ends in / at least)";
  RunOptions options;
  options.args = {"-D", "-l", "gopher://127.0.0.1", "menu.txt"};
  RunResult result = runCorvane(options);
  std::string dump = "\r\nUrl Type   = 4\r\nHostname   = 127.0.0.1\r\nPort #     = 0\r\nPath       = \r\n"
                     "Start #    = 0\r\nEnd #      = 0\r\nUsername   = \r\nPassword   = \r\n# to parse = 0\r\n"
                     "Filename   = \r\n";
  EXPECT_EQ(checkedConsole(result), visible(banner() + "Saving log to corvane.log\r\n" +
                                                    "Looking at URL\r\n" + dump + fatal(GOPHER_REFUSAL) + ending()));
  EXPECT_EQ(result.status, 2);
  // No header for a URL that did not parse: the dump and the message only.
  EXPECT_EQ(visible(readFile(result.dir + "/corvane.log")),
            visible("type       = 4\r\nhostname   = 127.0.0.1\r\nport       = 0\r\npath       = \r\n"
                    "start num  = 0\r\nend num    = 0\r\nusername   = \r\npassword   = \r\n"
                    "# to parse = 0\r\nFilename   = \r\n" + GOPHER_REFUSAL +
                    "\r\nEnd of run: status 2, outcome url, 0 bytes saved, local file -\r\n"));
}

// ---- what a failed run says, on a terminal and without one ---------------

// Runs corvane with standard error on a pipe (`corvane ... 2>file`): its
// console is then the plain form there, and the terminal is never written.
RunResult runWithoutTerminal(RunOptions options) {
  options.errToPipe = true;
  return runCorvane(options);
}

// What a run showed, wherever its console went (the terminal or standard
// error), without escape sequences and carriage returns.
std::string shownText(const RunResult& result) {
  std::string all = result.console + result.err;
  std::string shown;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\x1b' && i + 1 < all.size() && all[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < all.size() && !(all[end] >= '@' && all[end] <= '~')) ++end;
      i = end;
    } else if (all[i] != '\r') {
      shown += all[i];
    }
  }
  return shown;
}

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // a line of its own in what the run showed
  std::string outcome;  // the outcome record's word
};

// Each run twice, on a pseudo-terminal and without a terminal: the same
// message on a line of its own, status 2, the outcome word, nothing saved.
TEST(SessionMessages, NameWhatIsWrongAndWhy) {
  RefusingPort refusing;
  int port = refusing.port();
  std::string refused = "time://127.0.0.1:" + std::to_string(port);
  const std::string unsupported = "Error parsing URL: unsupported scheme ";
  const std::string noScheme = "Error parsing URL: no scheme (a URL starts with one, such as http://)";
  const std::string badPort = "Error parsing URL: bad port number (a port is a number from 1 to 65535)";
  const std::vector<MessageCase> cases = {
      {"misspelt scheme", {"htp://x"}, unsupported + "htp: (corvane --help lists the schemes)", "url"},
      {"scheme corvane lacks", {"sftp://x/y"}, unsupported + "sftp: (corvane --help lists the schemes)", "url"},
      {"colon left out", {"http//x"}, noScheme, "url"},
      {"no scheme at all", {"www.example.org"}, noScheme, "url"},
      {"no host", {"http:///index.htm"}, "Error parsing URL: no host", "url"},
      {"port past 65535", {"http://127.0.0.1:99999/"}, badPort, "url"},
      {"port not a number", {"http://127.0.0.1:abc/"}, badPort, "url"},
      {"refused connection", {refused},
       "Error: Could not connect to host 127.0.0.1 port " + std::to_string(port) + ": connection refused", "connect"},
      {"no such host", {"time://1example.invalid"},
       "Error: Could not connect to host 1example.invalid port 13: no such host (not an IPv4 address)", "connect"},
      {"local name is a directory", {"file://page.htm", "sub"}, "Error: Could not write to file sub: Is a directory",
       "write-error"},
  };
  for (const MessageCase& c : cases) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (terminal ? " on a terminal" : " on a pipe"));
      TempDir recordDir;
      RunOptions options;
      options.args = c.args;
      options.files = {{"page.htm", "<p>page</p>\n"}, {"sub/keep", "k"}};
      options.env = {{"CORVANE_RECORD", recordDir.path + "/record.tsv"}};
      RunResult result = terminal ? runCorvane(options) : runWithoutTerminal(options);
      EXPECT_EQ(result.status, 2) << visible(result.console + result.err);
      EXPECT_NE(shownText(result).find("\n" + c.message + "\n"), std::string::npos)
          << visible(shownText(result));
      if (!terminal) {
        EXPECT_EQ(result.console, "");
      }
      EXPECT_NE(readFile(recordDir.path + "/record.tsv").find("\t" + c.outcome + "\t"), std::string::npos)
          << readFile(recordDir.path + "/record.tsv");
      EXPECT_EQ(listFiles(result.dir), (std::vector<std::string>{"page.htm", "sub"}));
      EXPECT_EQ(result.out, "");
    }
  }
}

// Options stand anywhere among the URL and the local name; "--" still ends
// them; a third operand and an unknown long option are refused (status 2).
struct OrderCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string savedAs;   // the file the page went to; empty: none
  bool stripped;         // -s took effect
  bool quiet;            // -q took effect: nothing shown
  std::string err;       // standard error, after the program's name
};

TEST(SessionOperands, OptionsAnywhereAndWhatIsRefused) {
  const std::string page = "<p>page</p>\n";
  const std::vector<OrderCase> cases = {
      {"options first", {"-q", "-s", "file://page.htm", "out.txt"}, 0, "out.txt", true, true, ""},
      {"options last", {"file://page.htm", "out.txt", "-q", "-s"}, 0, "out.txt", true, true, ""},
      {"options between", {"file://page.htm", "-qs", "out.txt"}, 0, "out.txt", true, true, ""},
      {"-t takes the next word after the URL", {"file://page.htm", "-t", "30", "out.txt", "-q"}, 0, "out.txt", false,
       true, ""},
      {"after -- a dash word is the local name", {"-q", "file://page.htm", "--", "-s"}, 0, "-s", false, true, ""},
      {"third operand", {"file://page.htm", "a.txt", "b.txt"}, 2, "", false, false,
       ": too many arguments: b.txt (one URL and one local name at most)\n"},
      {"unknown long option", {"file://page.htm", "out.txt", "--verbose"}, 2, "", false, true,
       ": unknown option --verbose, try --help\n"},
      {"unknown long option first", {"--quiet", "file://page.htm"}, 2, "", false, true,
       ": unknown option --quiet, try --help\n"},
  };
  for (const OrderCase& c : cases) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (terminal ? " on a terminal" : " on a pipe"));
      RunOptions options;
      options.args = c.args;
      options.files = {{"page.htm", page}};
      RunResult result = terminal ? runCorvane(options) : runWithoutTerminal(options);
      EXPECT_EQ(result.status, c.status) << visible(result.console + result.err);
      // The complaint is a line on standard error (the terminal or the
      // pipe); a run that is not refused complains of nothing.
      const std::string& errStream = terminal ? result.console : result.err;
      if (c.err.empty()) {
        EXPECT_EQ(errStream.find(corvanePath() + ": "), std::string::npos) << visible(errStream);
      } else {
        EXPECT_NE(errStream.find(corvanePath() + c.err), std::string::npos) << visible(errStream);
      }
      std::vector<std::string> expected = {"page.htm"};
      if (!c.savedAs.empty()) expected.insert(c.savedAs < "page.htm" ? expected.begin() : expected.end(), c.savedAs);
      EXPECT_EQ(listFiles(result.dir), expected);
      if (!c.savedAs.empty()) {
        std::string saved = readFile(result.dir + "/" + c.savedAs);
        EXPECT_EQ(saved.find("<p>") == std::string::npos, c.stripped) << visible(saved);
      }
      // The usage text comes with the third operand; the unknown long
      // option gets its one line alone.
      std::string shown = shownText(result);
      EXPECT_EQ(shown.find("WEB:") != std::string::npos, c.status == 2 && !c.quiet) << visible(shown);
      if (c.quiet) {
        EXPECT_EQ(shown.find("Looking at URL"), std::string::npos) << visible(shown);
      }
      EXPECT_EQ(result.out, "");
    }
  }
}

// --help lists every scheme and every option with a line of its own, and
// agrees with the man page and the completion: each option letter the
// completion offers has its help line and its man page entry.
TEST(SessionHelp, ListsEverySchemeAndOptionAsManAndCompletionDo) {
  RunOptions options;
  options.args = {"--help"};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 0);
  const std::string& help = result.out;
  for (const char* scheme :
       {"http", "https", "ftp", "nntp", "nntps", "popmail", "pops", "time", "finger", "gopher", "file", "telnet"}) {
    EXPECT_NE(help.find("\n  " + std::string(scheme) + "://"), std::string::npos) << scheme;
  }
  std::string completion = readFile(std::string(TEST_SOURCE_DIR) + "/completion/corvane");
  std::string man = readFile(std::string(TEST_SOURCE_DIR) + "/docs/corvane.1");
  std::size_t listAt = completion.find("_corvane_options='");
  ASSERT_NE(listAt, std::string::npos);
  std::string list = completion.substr(listAt + 18, completion.find('\'', listAt + 18) - listAt - 18);
  int letters = 0;
  for (std::size_t at = list.find('-'); at != std::string::npos; at = list.find(" -", at + 1)) {
    if (list[at] == ' ') ++at;
    if (at + 1 >= list.size() || list[at + 1] == '-') continue;
    char letter = list[at + 1];
    ++letters;
    SCOPED_TRACE(std::string("-") + letter);
    EXPECT_NE(help.find("\n  -" + std::string(1, letter)), std::string::npos);
    bool inMan = man.find(".B \\-" + std::string(1, letter) + "\n") != std::string::npos ||
                 man.find(".BI \\-" + std::string(1, letter)) != std::string::npos;
    EXPECT_TRUE(inMan);
  }
  EXPECT_GE(letters, 18);
  // -g collects and prints links; it fetches nothing more.
  EXPECT_EQ(help.find("get all files"), std::string::npos);
  for (const char* word : {"--help", "--version"}) EXPECT_NE(help.find(word), std::string::npos) << word;
}

}  // namespace
