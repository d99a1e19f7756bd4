// The command-line options: the scanner (getopt's contract, plus the echo of
// an argument given in the same word), their effects and messages, the
// checks for conflicts, the banner and the usage text.
#include "app/app.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The scanner's place among the words and the argument of the option it
// returned last, as getopt keeps them.
static int optionIndex = 1;
static const char* optionArgument = nullptr;
int timeoutOptionGiven = 0;
static int optionPosition = 1;

// The words that are no options, in their order: the URL, the local name,
// and any further one, which the driver refuses.
static constexpr int OPERAND_LIMIT = 3;
static char* operands[OPERAND_LIMIT];
static int operandTotal = 0;

// Set when -l names a path that does not fit; checkOptions refuses it.
static int logPathTooLong = 0;

static void complain(char** argv, const char* text, char option) {
  // Standard error is the console: the complaint goes through its writer, in
  // order with what it holds, whatever -q says.
  consolePrint("%s%s%c\n", argv[0], text, option);
  consoleFlush();
}

static void takeOperand(char* word) {
  if (operandTotal < OPERAND_LIMIT) operands[operandTotal] = word;
  if (operandTotal < INT_MAX) operandTotal++;
}

int operandCount() { return operandTotal; }

char* operandAt(int index) { return index >= 0 && index < operandTotal && index < OPERAND_LIMIT ? operands[index] : nullptr; }

// A word that is an option (or a group of them): "-" alone is a name.
static bool isOptionWord(const char* word) { return word[0] == '-' && word[1] != '\0'; }

int nextOption(int argc, char** argv, const char* optionString) {
  if (optionPosition == 1) {
    // Options may stand before, between and after the operands (GNU
    // order): the words that are none are taken as operands on the way.
    while (optionIndex < argc && !isOptionWord(argv[optionIndex])) takeOperand(argv[optionIndex++]);
    if (optionIndex >= argc) return -1;
    if (std::strcmp(argv[optionIndex], "--") == 0) {
      // Everything after "--" is an operand, even a word that starts with '-'.
      for (optionIndex++; optionIndex < argc; optionIndex++) takeOperand(argv[optionIndex]);
      return -1;
    }
    // The two long words every command-line tool answers.
    if (std::strcmp(argv[optionIndex], "--help") == 0 || std::strcmp(argv[optionIndex], "--version") == 0) {
      return argv[optionIndex++][2] == 'h' ? OPTION_HELP : OPTION_VERSION;
    }
    if (argv[optionIndex][1] == '-') {
      optionArgument = argv[optionIndex++];
      return OPTION_UNKNOWN_LONG;
    }
  }
  const char* word = argv[optionIndex];
  char c = word[optionPosition];
  const char* known = (c == ':') ? nullptr : std::strchr(optionString, c);
  if (known == nullptr) {
    complain(argv, ": illegal option -- ", c);
    optionPosition++;
    if (word[optionPosition] == '\0') {
      optionIndex++;
      optionPosition = 1;
    }
    return '?';
  }
  if (known[1] == ':') {
    if (word[optionPosition + 1] != '\0') {
      optionArgument = word + optionPosition + 1;
      optionIndex++;
      if (!quietMode) consolePrint("-%s-\n\r", optionArgument);
    } else {
      optionIndex++;
      if (optionIndex >= argc) {
        complain(argv, ": option requires an argument -- ", c);
        optionPosition = 1;
        return '?';
      }
      optionArgument = argv[optionIndex];
      optionIndex++;
    }
    optionPosition = 1;
    return c;
  }
  optionPosition++;
  if (word[optionPosition] == '\0') {
    optionPosition = 1;
    optionIndex++;
  }
  optionArgument = nullptr;
  return c;
}

// A long option this program does not have: one line naming it, status 2.
[[noreturn]] static void refuseLongOption(char** argv, const char* word) {
  noteOutcome(Outcome::Usage);
  char shown[256];
  visiblePeerText(shown, sizeof shown, word, std::strlen(word), consoleIsUtf8(), nullptr);
  // Through the console's writer, as every complaint, whatever -q says.
  consolePrint("%s: unknown option %s, try --help\n", argv[0], shown);
  consoleFlush();
  endProcess(EXIT_FAILED);
}

// Appends one option message; what no longer fits in the buffer is cut.
static void addMessage(char* messages, std::size_t messagesSize, const char* text) {
  appendText(messages, messagesSize, text);
}

// The leading decimal number of text: white space, an optional sign, digits;
// 0 when there is none. Values beyond the 32-bit range are held at its ends.
static std::int32_t leadingNumber(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

static void setLogFileName(char* messages, std::size_t messagesSize) {
  const char* etc = std::getenv("ETC");
  bool fits = (etc != nullptr) ? formatText(logFileName, sizeof logFileName, "%s/corvane.log", etc)
                               : copyText(logFileName, sizeof logFileName, "corvane.log");
  if (!fits) {
    logPathTooLong = 1;
    logFileName[0] = '\0';
    return;
  }
  logEnabled = 1;
  char scratch[LOG_NAME_SIZE + 64];
  formatText(scratch, sizeof scratch, "Saving log to %s\r\n", logFileName);
  addMessage(messages, messagesSize, scratch);
}

static void setTimeout(const char* argument, char* messages, std::size_t messagesSize) {
  char scratch[1024];
  timeoutOptionGiven = 1;
  if (argument[0] == '0') {
    addMessage(messages, messagesSize, "Timeout disabled\r\n");
    timeoutSeconds = 0;
    return;
  }
  std::int32_t value = leadingNumber(argument);
  if (value == 0) {
    addMessage(messages, messagesSize,
               "Error: cannot accept timeout value. (Enter as -t 150)\r\nTimeout value set at default.\r\n");
    value = 120;
  }
  timeoutSeconds = value;
  formatText(scratch, sizeof scratch, "Times out after %u seconds\r\n", static_cast<unsigned>(value));
  addMessage(messages, messagesSize, scratch);
}

static void setUserAgent(const char* argument, char* messages, std::size_t messagesSize) {
  std::size_t length = std::strlen(argument);
  if (length < 2 || length >= sizeof userAgent) {
    addMessage(messages, messagesSize,
               "Error: cannot accept User-agent.  (Enter as -u Netscape)\r\n"
               "User-agent defaulting to 'OS/2 Corvane'\r\n");
    return;
  }
  copyText(userAgent, sizeof userAgent, argument);
  char scratch[1024];
  formatText(scratch, sizeof scratch, "User-agent set to %s\r\n", userAgent);
  addMessage(messages, messagesSize, scratch);
}

void parseOptions(int argc, char** argv, char* messages, std::size_t messagesSize) {
  for (;;) {
    int option = nextOption(argc, argv, "aAbcdDghlnopqst:Tu:wz");
    switch (option) {
      case -1: return;
      case 'a': appendMode = 1; break;
      case 'A': ftpImageMode = 0; break;
      case 'b': beepAtEnd = 1; break;
      case 'c': resumeMode = 1; break;
      case 'd': deleteMail = 1; break;
      case 'D':
        watchMode = 1;
        debugMode = 1;
        break;
      case 'g': getAllLinks = 1; break;
      case 'h': subjectsOnly = 1; break;
      case 'l': setLogFileName(messages, messagesSize); break;
      case 'n': newsHeaders = 0; break;
      case 'o': overwriteFiles = 0; break;
      case 'p': optionPFlag = 1; break;
      case 'q': quietMode = 1; break;
      case 's': stripHtml = 1; break;
      case 't': setTimeout(optionArgument, messages, messagesSize); break;
      case 'T': adjustClock = 1; break;
      case 'u': setUserAgent(optionArgument, messages, messagesSize); break;
      case 'w': watchMode = 1; break;
      case 'z':
        addMessage(messages, messagesSize,
                   "\r\n\r\n" COLOUR_RED "HEY, READ THE DOCS!!!  THERE'S NO OPTION 'z'!!!!" COLOUR_WORKING "\r\n\r\n");
        break;
      case OPTION_HELP: printHelp();
      case OPTION_VERSION: printVersion();
      case OPTION_UNKNOWN_LONG: refuseLongOption(argv, optionArgument);
      default: printUsage(EXIT_FAILED);
    }
  }
}

static std::atomic<int> settingsPublished{0};

void publishSettings() { settingsPublished.store(1, std::memory_order_release); }

void awaitSettings() {
  while (settingsPublished.load(std::memory_order_acquire) == 0) sleepMilliseconds(1);
}

void checkOptions() {
  if (optionPFlag && stripHtml) fatalError(Outcome::Usage, "Error: options -p & -s are incompatible");
  if (timeoutSeconds < 0) fatalError(Outcome::Usage, "Error: Timeout value too low");
  if (appendMode && !overwriteFiles) fatalError(Outcome::Usage, "Error: options -a & -o are incompatible");
  if (logPathTooLong) fatalError(Outcome::Usage, "Error: log file path too long");
}

void printBanner() {
  if (quietMode) return;
  consolePrint("\r\n" COLOUR_YELLOW "CORVANE ");
  consolePrint(COLOUR_PLAIN " v" CORVANE_VERSION "\r\n");
  consolePrint(COLOUR_PLAIN "\r\n\r\n");
}

static const char* const usageTexts[] = {
    COLOUR_YELLOW "WEB:\r\n" COLOUR_WORKING,
    "corvane -options http://<site>[:port]/<pathname>/<filename> [localfile]\r\n",
    COLOUR_YELLOW "NEWS:\r\n" COLOUR_WORKING,
    "corvane -options nntp://<site>[:port]/<group>/[1st][:last],\r\n",
    "        [-don't get],[[+]do get] [localfile]\r\n",
    "corvane nntp://site[:port] [localfile] Gets a list of available newsgroups.\r\n",
    COLOUR_YELLOW "FTP:\r\n" COLOUR_WORKING,
    "corvane -options ftp://[user][:pass@]<site>[:port]/[remotefile] [localfile]\r\n",
    COLOUR_YELLOW "POPMAIL:\r\n" COLOUR_WORKING,
    "corvane -options popmail://<user><:pass>@<site>[:port]/[1st][:last][localfile]\r\n",
    COLOUR_YELLOW "TIME:\r\n" COLOUR_WORKING,
    "corvane -options time://<site>[:port] [localfile]\r\n",
    COLOUR_YELLOW "FINGER:\r\n" COLOUR_WORKING,
    "corvane -options finger://[user@]<site>[:port] [localfile]\r\n",
    COLOUR_YELLOW "Options:" COLOUR_WORKING,
    "  -a   - append to localfile instead of overwriting\r\n",
    "          -A   - FTP in ASCII mode instead of binary\r\n",
    "          -b   - Beep when finished\r\n",
    "          -c   - continue a partial localfile where it ends\r\n",
    "          -d   - Delete mail after receiving\r\n",
    "          -g   - get all files from html page\r\n",
    "          -h   - just get news subjects - no articles or headers\r\n",
    "          -l   - save session to log file (corvane.log is default)\r\n",
    "          -n   - don't get news headers\r\n",
    "          -o   - skip file if file of that name exists already\r\n",
    "          -q   - quiet mode - does not print anything\r\n",
    "          -s   - strips all html codes\r\n",
    "          -tX  - times out after X seconds.  Default = 120\r\n",
    "          -uX  - change user-agent name sent 'X'.  Default = OS/2 Corvane\r\n",
    "          -w   - Watch all messages from server.\r\n",
};
static_assert(sizeof usageTexts / sizeof usageTexts[0] == 30, "the usage text has 30 parts");

// The text of --help: every scheme and every option, one line each. It is
// the program's own reference, apart from the described usage text that a
// bare run or a bad option shows.
static const char HELP_TEXT[] =
    "Usage: corvane [options] URL [localfile]\n"
    "Fetches one URL and saves what it receives to localfile, or to a name of\n"
    "its own when none is given; a localfile of - writes the data to standard\n"
    "output. Options may come before or after the URL; -- ends them.\n"
    "\n"
    "URLs:\n"
    "  http://[user[:pass]@]site[:port]/path      a web page or file\n"
    "  https://...                                the same over TLS (port 443)\n"
    "  ftp://[user][:pass@]site[:port]/[path]     a file, a directory listing, or\n"
    "                                             every file matching * or ?\n"
    "  nntp://site[:port]                         the list of newsgroups\n"
    "  nntp://site[:port]/group/[first][:last][,-skip][,[+]take]...\n"
    "                                             articles, chosen by subject words\n"
    "  nntps://...                                news over TLS (port 563)\n"
    "  popmail://user:pass@site[:port]/[first][:last]   POP3 mail\n"
    "  pops://...                                 POP3 over TLS (port 995)\n"
    "  time://site[:port]                         the daytime of a server\n"
    "  finger://[user@]site[:port][/user]         a finger query\n"
    "  gopher://site[:port]/[type][selector]      a gopher item\n"
    "  file://path                                a local file, no connection\n"
    "  telnet://...                               accepted, then refused\n"
    "\n"
    "Options:\n"
    "  -a      append to the local file instead of replacing it\n"
    "  -A      FTP in ASCII mode instead of image (binary) mode\n"
    "  -b      beep when the run ends\n"
    "  -c      continue: go on from an existing partial local file (HTTP Range, FTP REST)\n"
    "  -d      POP3: delete each message from the server once it is saved\n"
    "  -D      debug: show the parsed URL and HTTP statistics; implies -w\n"
    "  -g      HTTP: print the links of the HTML page at the end\n"
    "  -h      news: subjects only, no articles or headers\n"
    "  -l      keep a session log in $ETC/corvane.log (./corvane.log without ETC)\n"
    "  -n      news: articles without their headers\n"
    "  -o      keep an existing local file (skip it, or append news or a listing)\n"
    "  -p      accepted; refused together with -s\n"
    "  -q      quiet: nothing on the console\n"
    "  -s      strip HTML markup from what is saved (http, file)\n"
    "  -tN     watchdog limit in seconds, -t0 none (default 60 to connect, 120 after)\n"
    "  -T      time: set the local clock from the server's reply\n"
    "  -uTEXT  user-agent text of HTTP requests (2 to 127 characters)\n"
    "  -w      watch: show every protocol line\n"
    "  -z      print a reminder to read the documentation\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done, 1 timed out, 2 error, 128+N ended by signal N.\n";

void printHelp() {
  consoleFlush();
  std::fputs(HELP_TEXT, stdout);
  endProcess(EXIT_NORMAL);
}

void printVersion() {
  consoleFlush();
  std::fputs("corvane " CORVANE_VERSION "\n", stdout);
  endProcess(EXIT_NORMAL);
}

void printUsage(int status) {
  noteOutcome(Outcome::Usage);
  if (!quietMode) {
    for (const char* text : usageTexts) consolePrint("%s", text);
  }
  endProcess(status);
}
