// The session driver: the order of events of one run of corvane, from the
// options to the client of the URL's scheme, plus the debug dump of the URL
// record and the log header.
#include "app/app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "clients/clients.h"
#include "ftp/ftp.h"
#include "net/net.h"
#include "news/news.h"
#include "session/session.h"
#include "url/url.h"
#include "web/web.h"

static constexpr int WATCHDOG_STACK_SIZE = 16384;

static char messageBuffer[MESSAGE_BUFFER_SIZE];

// The password as the dump and the log show it.
static const char* shownPassword(const char* password) { return password[0] != '\0' ? PASSWORD_MASK : ""; }

// The debug dump of the URL record (with -D).
static void dumpUrlRecord() {
  if (!debugMode) return;
  const UrlRecord& r = urlRecord;
  const char* password = shownPassword(r.password);
  if (!quietMode) {
    consolePrint("\r\n");
    consolePrint("Url Type   = %u\r\n", static_cast<unsigned>(r.urlType));
    consolePrint("Hostname   = %s\r\n", r.hostname);
    consolePrint("Port #     = %u\r\n", static_cast<unsigned>(r.port));
    consolePrint("Path       = %s\r\n", r.path);
    consolePrint("Start #    = %u\r\n", static_cast<unsigned>(r.startNum));
    consolePrint("End #      = %u\r\n", static_cast<unsigned>(r.endNum));
    consolePrint("Username   = %s\r\n", r.username);
    consolePrint("Password   = %s\r\n", password);
    consolePrint("# to parse = %u\r\n", static_cast<unsigned>(r.toParse));
    consolePrint("Filename   = %s\r\n", localFileName);
  }
  char line[LINE_BUFFER_SIZE];
  formatText(line, sizeof line, "type       = %u\r\n", static_cast<unsigned>(r.urlType));
  writeLog(line);
  formatText(line, sizeof line, "hostname   = %s\r\n", r.hostname);
  writeLog(line);
  formatText(line, sizeof line, "port       = %u\r\n", static_cast<unsigned>(r.port));
  writeLog(line);
  formatText(line, sizeof line, "path       = %s\r\n", r.path);
  writeLog(line);
  formatText(line, sizeof line, "start num  = %u\r\n", static_cast<unsigned>(r.startNum));
  writeLog(line);
  formatText(line, sizeof line, "end num    = %u\r\n", static_cast<unsigned>(r.endNum));
  writeLog(line);
  formatText(line, sizeof line, "username   = %s\r\n", r.username);
  writeLog(line);
  formatText(line, sizeof line, "password   = %s\r\n", password);
  writeLog(line);
  formatText(line, sizeof line, "# to parse = %u\r\n", static_cast<unsigned>(r.toParse));
  writeLog(line);
  formatText(line, sizeof line, "Filename   = %s\r\n", localFileName);
  writeLog(line);
}

// Each run in an appended log starts with a framed time stamp and the URL
// (its password masked).
static void writeLogHeader(const char* urlText) {
  static const char stars[] = "*********************************************************************************";
  static_assert(sizeof stars - 1 == 81, "the frame is 81 asterisks wide");
  char line[LINE_BUFFER_SIZE];
  formatText(line, sizeof line, "\r\n\r\n%s\r\n", stars);
  writeLog(line);
  char started[CTIME_TEXT_SIZE];
  ctimeText(runStartTime, started);
  formatText(line, sizeof line, "        Started session at %s\n", started);
  writeLog(line);
  formatText(line, sizeof line, "%s\r\n", stars);
  writeLog(line);
  maskUrlPassword(urlText, line, sizeof line);
  writeLog(line);
  writeLog("\r\n\r\n");
}

// A local name "-": the data go to what standard output was, through a
// descriptor of their own, and standard output itself is joined to standard
// error, so that nothing else (the -g list, the news statistics, a dump)
// mixes with the data.
static void sendDataToStandardOutput() {
  std::fflush(stdout);
  int data = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (data < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fatalError(Outcome::Refused, "Error: standard output is not open");
  }
  char name[32];
  formatText(name, sizeof name, "/dev/fd/%d", data);
  setLocalFileName(name);
  dataToStandardOutput = 1;
}

static void takeLocalFileName() {
  const char* typed = operandAt(1);
  if (typed == nullptr) {
    setLocalFileName(NO_FILE_NAME);
    return;
  }
  if (std::strcmp(typed, "-") == 0) {
    sendDataToStandardOutput();
  } else if (!setLocalFileName(typed)) {
    setLocalFileName("");
    fatalError(Outcome::Usage, "Error: local file name too long");
  }
  copyText(typedLocalName, sizeof typedLocalName, localFileName);
  localNameFromCommandLine = 1;
}

// A word after the local name: refused with the usage, as a bad option is.
static void refuseExtraOperand(const char* program) {
  if (operandCount() <= 2) return;
  char shown[256];
  const char* extra = operandAt(2);
  visiblePeerText(shown, sizeof shown, extra, std::strlen(extra), consoleIsUtf8(), nullptr);
  consolePrint("%s: too many arguments: %s (one URL and one local name at most)\n", program, shown);
  consoleFlush();
  printUsage(EXIT_FAILED);
}

// Hands the connected run to the client of its scheme.
static void runClient() {
  switch (static_cast<UrlType>(urlRecord.urlType)) {
    case URL_HTTP: httpRetrieve(); break;
    case URL_FTP: ftpGet(); break;
    case URL_GOPHER: gopherClient(); break;
    case URL_FINGER: fingerClient(); break;
    case URL_TIME: timeClient(); break;
    case URL_POPMAIL: popClient(); break;
    case URL_NNTP:
      if (std::strcmp(urlRecord.path, GROUP_LIST_SENTINEL) == 0) {
        fetchGroupList();
      } else {
        fetchArticles();
      }
      break;
    case URL_FILE:
    case URL_TELNET:
    case URL_NONE: fatalError(Outcome::Refused, "Unsupported at this time.");
  }
}

void runSession(int argc, char** argv) {
  // Signals are blocked before any thread exists, so every thread inherits
  // the mask and only the break watcher ever takes them.
  blockBreakSignals();
  consoleOpen();
  cursorHide();
  if (!startBreakWatcher(breakHandler)) fatalError(Outcome::Refused, "could not start thread");
  stampActivity();
  runStartTime = wallClockSeconds();
  recordStart();

  if (argc < 2) {
    publishSettings();
    printBanner();
    printUsage(EXIT_NORMAL);
  }

  timeoutSeconds = CONNECT_PHASE_TIMEOUT;
  parseOptions(argc, argv, messageBuffer, sizeof messageBuffer);
  publishSettings();
  refuseExtraOperand(argv[0]);
  // A -t value holds for both phases; without one the run phase gets its own.
  std::int32_t runTimeout = timeoutOptionGiven ? timeoutSeconds.load() : RUN_PHASE_TIMEOUT;

  // The URL is read (and its password hidden from ps) before anything is
  // shown, since showing may wait on the terminal; its verdict is shown in
  // its place below.
  const char* urlText = operandCount() > 0 ? operandAt(0) : "";
  char maskedUrl[LINE_BUFFER_SIZE];
  maskUrlPassword(urlText, maskedUrl, sizeof maskedUrl);
  recordUrlText(maskedUrl);
  int parsed = parseUrl(urlText, &urlRecord);
  if (operandCount() > 0) hideUrlPassword(operandAt(0));

  printBanner();
  if (!quietMode && std::strlen(messageBuffer) > 1) consolePrint("%s", messageBuffer);
  checkOptions();
  if (!quietMode) consolePrint("Looking at URL\r\n");
  if (!parsed) {
    dumpUrlRecord();
    fatalError(urlRefusalIsOwn() ? Outcome::Refused : Outcome::Url, urlRefusal());
  }
  recordScheme(urlText);
  writeLogHeader(urlText);
  if (urlRecord.port == 0) urlRecord.port = recordDefaultPort(&urlRecord);

  if (timeoutSeconds != 0) {
    pthread_t watchdog;
    if (!startThread(&watchdog, watchdogThread, nullptr, WATCHDOG_STACK_SIZE)) {
      fatalError(Outcome::Refused, "could not start thread");
    }
    pthread_detach(watchdog);
  }

  takeLocalFileName();
  dumpUrlRecord();
  if (urlRecord.urlType == URL_FILE) processLocalFile();

  setRunPhaseTimeout(runTimeout);
  // The HTTP client connects itself: to the server, or to a proxy, and once
  // more for each redirect it follows.
  if (urlRecord.urlType != URL_HTTP) {
    connectControl(urlRecord.hostname, urlRecord.port);
    // An https, pops or nntps run talks TLS from the first byte; a server
    // whose certificate does not hold ends the run before anything is sent.
    if (urlRecord.secure != 0) secureControl(urlRecord.hostname);
    enterRunPhase(urlRecord.hostname);
  }

  runClient();
  if (getAllLinks && !nameListEmpty()) printNameList();
  finishRun();
}
