// The FTP control session: login, stream mode, passive data links carried by
// the data thread, the directory change with its fallback, and then one
// listing, one file, or every file that matches a wildcard.
#include "ftp/ftp.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"

static constexpr std::size_t COMMAND_TEXT_SIZE = 2048;
static constexpr std::size_t FTP_DIRECTORY_SIZE = 1024;
// The whole path fits, so a long remote file name is held in full, never cut.
static constexpr std::size_t FTP_FILE_NAME_SIZE = URL_PATH_SIZE;
static constexpr std::size_t DATA_THREAD_STACK_SIZE = 32768;

static_assert(FTP_DIRECTORY_SIZE >= URL_PATH_SIZE, "the directory part of any path fits");
static_assert(LINK_PATH_SIZE >= URL_PATH_SIZE, "remotePath holds any path");
static_assert(LOCAL_NAME_SIZE >= FTP_FILE_NAME_SIZE, "a remote name fits localFileName");
static_assert(COMMAND_TEXT_SIZE > URL_PATH_SIZE + 8, "every command with a path fits");

static char commandText[COMMAND_TEXT_SIZE];
// The line of the latest reply on the control connection (the last one of a
// continued reply).
static char replyLine[LINE_BUFFER_SIZE];
static char ftpDirectory[FTP_DIRECTORY_SIZE];
static char ftpFileName[FTP_FILE_NAME_SIZE];
static pthread_t dataThreadId;
// Files of a wildcard run that were refused, not confirmed or not written
// whole; any makes the run end with status 2 once every name has had its
// turn.
static std::atomic<int> failedTransfers{0};
// A name from the server in visible form: control characters shown, never
// sent to the terminal. Each byte takes at most four.
static constexpr std::size_t VISIBLE_NAME_SIZE = 4 * LOCAL_NAME_SIZE + 1;
// A message holds a visible name and a visible reply line whole.
static constexpr std::size_t MESSAGE_TEXT_SIZE = 2 * VISIBLE_NAME_SIZE + 256;

void setLinkState(DataLink* link, std::int32_t state) {
  // Release: what the control side wrote into the link (remotePath,
  // isListing) and the run-wide texts (localFileName) are visible to the
  // thread once it sees the new state. The state word is also what a held
  // thread sleeps on: the notification wakes it at once.
  link->state.store(state, std::memory_order_release);
  link->state.notify_all();
}

std::int32_t awaitLinkRelease(DataLink* link) {
  std::int32_t state = link->state.load(std::memory_order_acquire);
  // wait returns when the word no longer holds LINK_HOLD (or spuriously,
  // hence the loop); it never sleeps past a change it has not seen.
  while (state == LINK_HOLD) {
    link->state.wait(LINK_HOLD, std::memory_order_acquire);
    state = link->state.load(std::memory_order_acquire);
  }
  return state;
}

char* swapSlashes(char* text) {
  writeLog(text);
  writeLog("\r\ndid not work, changed path to \r\n");
  if (text[0] == '\0') return text;
  for (char* at = text; *at != '\0'; ++at) {
    if (*at == '/') {
      *at = '\\';
    } else if (*at == '\\') {
      *at = '/';
    }
  }
  writeLog(text);
  writeLog("\r\n");
  return text;
}

bool splitFtpPath(const char* path, char* directory, std::size_t directorySize, char* file,
                  std::size_t fileSize) {
  std::size_t length = std::strlen(path);
  if (length < 2) return copyText(directory, directorySize, path) && copyText(file, fileSize, "");
  const char* lastSeparator = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') lastSeparator = at;
  }
  std::size_t directoryLength = 0;
  if (lastSeparator != nullptr) {
    directoryLength = static_cast<std::size_t>(lastSeparator - path) + 1;
  } else if (path[1] == ':') {
    directoryLength = 2;  // "c:name": the drive alone
  }
  return directoryLength < directorySize && copyTextPart(directory, directorySize, path, directoryLength) &&
         copyText(file, fileSize, path + directoryLength);
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decodeFtpPath(char* text) {
  // The whole text is judged before anything changes.
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at != '%' || hexValue(at[1]) < 0 || hexValue(at[2]) < 0) continue;
    int value = hexValue(at[1]) * 16 + hexValue(at[2]);
    if (value == '/' || value == '\r' || value == '\n' || value == 0) return false;
    at += 2;
  }
  char* to = text;
  for (const char* from = text; *from != '\0'; ++from) {
    if (*from == '%' && hexValue(from[1]) >= 0 && hexValue(from[2]) >= 0) {
      *to++ = static_cast<char>(hexValue(from[1]) * 16 + hexValue(from[2]));
      from += 2;
    } else {
      *to++ = *from;
    }
  }
  *to = '\0';
  return true;
}

// Reads a reply into replyLine, as receiveFtpReply does, without a time
// limit of its own.
static bool receiveReply(bool continued) {
  return receiveFtpReply(controlSocket, replyLine, sizeof replyLine, continued, -1);
}

// Reads a reply into replyLine and returns its code. missing: the fatal
// message (with its outcome) for a reply that does not come; nullptr reads
// without that test (the code is then that of what arrived, usually 0).
static int readReply(bool continued, Outcome outcome, const char* missing) {
  if (!receiveReply(continued) && missing != nullptr) fatalError(outcome, missing);
  return ftpReplyCode(replyLine);
}

static CommandRule sendCommandLine(const char* format, std::va_list values) __attribute__((format(printf, 1, 0)));

// Formats the command into commandText, sends it and, when its verb is
// watched, echoes and logs it. The sizes above make every command fit; a
// cut one is never sent, and neither is one with a line break.
static CommandRule sendCommandLine(const char* format, std::va_list values) {
  switch (formatCommandLine(commandText, sizeof commandText, format, values)) {
    case COMMAND_READY: break;
    case COMMAND_TOO_LONG: fatalError(Outcome::Refused, "Error: Command too long");
    case COMMAND_LINE_BREAK: fatalError(Outcome::Url, "Error: Line break in URL");
  }
  CommandRule rule = commandRule(commandText);
  sendText(controlSocket, commandText);
  // A command may carry a name from the server: echoed in visible form.
  if (rule.watched) watchPeerText(commandText, std::strlen(commandText));
  return rule;
}

// Sends one command, formatted as by printf (without its line end), and
// returns its verb's rule; the reply is left to the caller.
static CommandRule sendCommand(const char* format, ...) PRINTF_LIKE(1, 2);
static CommandRule sendCommand(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  CommandRule rule = sendCommandLine(format, values);
  va_end(values);
  return rule;
}

// One step of the dialogue: sends the command as sendCommand does, reads
// its reply into replyLine (continued or not, as its verb's rule says; no
// reply ends the run with the rule's message) and returns the reply code.
static int command(const char* format, ...) PRINTF_LIKE(1, 2);
static int command(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  CommandRule rule = sendCommandLine(format, values);
  va_end(values);
  return readReply(rule.continued, rule.missingOutcome, rule.missing);
}

// No whole reply came after a transfer (the connection closed first).
static constexpr int NO_REPLY = -1;

// Reads the reply that ends a transfer, "226 Transfer complete" or another
// 2xx (a continued one read to its last line), and judges it. Servers that
// lose the data connection or the file answer 426, 451 or 5xx instead, and
// what arrived is then only part of it. *code: the code of the reply, or
// NO_REPLY. true when the server confirmed the transfer.
static bool transferConfirmed(int* code) {
  *code = NO_REPLY;
  if (!receiveReply(true)) return false;
  *code = ftpReplyCode(replyLine);
  return *code >= 200 && *code <= 299;
}

void formatUnconfirmed(char* message, std::size_t size, const char* what, const char* name, int code) {
  if (code < 0) {
    formatText(message, size, "Error: no reply after the %s %s", what, name);
  } else {
    formatText(message, size, "Error: %s %s failed with reply %d", what, name, code);
  }
}

// Judges the end of the one transfer of a run (a listing or a single file):
// an unconfirmed one ends the run, and what arrived stays in the local file.
static void requireConfirmedTransfer() {
  int code = NO_REPLY;
  if (transferConfirmed(&code)) return;
  char message[MESSAGE_TEXT_SIZE];
  if (dataLink.isListing) {
    formatUnconfirmed(message, sizeof message, "listing of", urlRecord.path, code);
  } else {
    formatUnconfirmed(message, sizeof message, "transfer of", ftpFileName, code);
  }
  fatalError(Outcome::Cut, message);
}

const char* visibleText(const char* text, char* shown, std::size_t size) {
  std::size_t length = std::strcspn(text, "\r\n");
  visiblePeerText(shown, size, text, length, consoleIsUtf8(), nullptr);
  return shown;
}

// One failed file of a wildcard run: counted, shown in red and logged; the
// run goes on with the next name.
void noteFailedFile(const char* message) {
  ++failedTransfers;
  if (!quietMode) consolePrint(COLOUR_RED "%s" COLOUR_WORKING "\r\n", message);
  char logLine[MESSAGE_TEXT_SIZE + 2];
  formatText(logLine, sizeof logLine, "%s\r\n", message);
  writeLog(logLine);
}

// Judges the end of one transfer of a wildcard run: an unconfirmed one is a
// failed file. true when the server confirmed it.
static bool noteUnconfirmedTransfer(const char* what, const char* name) {
  int code = NO_REPLY;
  if (transferConfirmed(&code)) return true;
  char shown[VISIBLE_NAME_SIZE];
  char message[MESSAGE_TEXT_SIZE];
  formatUnconfirmed(message, sizeof message, what, visibleText(name, shown, sizeof shown), code);
  noteFailedFile(message);
  return false;
}

// The end of a run after QUIT: a success only when the server confirmed
// every transfer (only a wildcard run gets this far without it).
[[noreturn]] static void finishFtpRun() {
  Failure held = heldEndFailure();
  if (held.message != nullptr) fatalError(held.outcome, held.message);
  if (failedTransfers > 0) fatalError(Outcome::Cut, "Error: not every file arrived whole");
  finishRun();
}

const char* ftpWorkingDirectory() { return ftpDirectory; }

static void showUnlessQuiet(const char* text) {
  if (!quietMode) consolePrint("%s", text);
}

// 125 (the data connection is already open) and 150 both say that the
// server took the command and its data begin.
static bool transferAccepted(int code) { return code == 125 || code == 150; }

// The size a 125 or 150 reply in replyLine announces, noted for the run's
// record (a wildcard run's own line names none: each file's line has its
// own). -1: none.
static std::int64_t noteAnnouncedSize() {
  std::int64_t announced = ftpAnnouncedSize(replyLine);
  if (announced >= 0) noteBytesAnnounced(announced);
  return announced;
}

// A local file that a transfer will append to: nullptr when it may be
// (absent, a regular file, a typed link, a device), else the message (a
// link at a name the program chose, a directory). Nothing is changed.
static Failure appendRefusal() { return readyOutputFileFor(true); }

// In image mode a 150 reply that announced the size tells whether the whole
// file came: fewer bytes (counting those a resumed file already had) are a
// cut transfer. false with the message in message.
bool arrivedWhole(std::int64_t announced, std::uint64_t offset, std::uint64_t arrived, char* message,
                         std::size_t size) {
  if (!ftpImageMode || announced < 0) return true;
  std::uint64_t whole = offset + arrived;
  if (whole >= static_cast<std::uint64_t>(announced)) return true;
  formatText(message, size, "Error: transfer incomplete, %llu of %lld bytes received",
             static_cast<unsigned long long>(whole), static_cast<long long>(announced));
  return false;
}

static void nameLocalFile(const char* name) {
  if (!setLocalFileName(name)) fatalError(Outcome::Refused, "Error: File name too long");
}

static void waitForDataThread() { joinThread(dataThreadId); }

static void sendQuit() { command("QUIT"); }

// Opens a passive data link: PASV, the endpoint from its reply, the link
// record, and the data thread, which connects at once and holds. logged: the
// "Starting data connection" text also goes to the log.
static void openLink(bool logged) {
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  if (!peerAddress(controlSocket, &peer, &peerLength)) {
    fatalError(Outcome::Refused, "Error: Can't open passive connection");
  }
  int code = command("pasv");
  char address[LINK_ADDRESS_SIZE];
  std::int32_t port = 0;
  if (code == 227) {
    if (!parsePassiveReply(replyLine, address, sizeof address, &port)) {
      fatalError(Outcome::Refused, "Error: Can't open passive connection");
    }
  } else if (peer.ss_family == AF_INET6) {
    // A passive reply can only name an IPv4 address, so a server reached
    // over IPv6 may refuse it; the extended form names the port alone.
    code = command("epsv");
    if (code != 229 || !parseExtendedPassiveReply(replyLine, &port)) {
      fatalError(Outcome::Refused, "Error: Can't open passive connection");
    }
    formatAddress(&peer, address, sizeof address);
  } else {
    fatalError(Outcome::Refused, "Error: Can't open passive connection");
  }

  setLinkState(&dataLink, LINK_HOLD);
  copyText(dataLink.address, sizeof dataLink.address, address);
  copyText(dataLink.remotePath, sizeof dataLink.remotePath, urlRecord.path);
  dataLink.port = port;
  dataLink.isListing = 0;
  dataLink.hasRequest = 0;
  dataLink.fileIncomplete = 0;
  dataLink.fileBytes = 0;
  dataLink.progressTotal = PROGRESS_NO_TOTAL;
  dataLink.appendToFile = 0;
  dataLink.emptyTransfer = 0;
  dataLink.peer = peer;
  dataLink.peerLength = peerLength;

  char message[MESSAGE_TEXT_SIZE];
  formatText(message, sizeof message, "Starting data connection with %s on socket %u\n\r", dataLink.address,
             static_cast<unsigned>(dataLink.port));
  if (logged) {
    watchText(message);
  } else if (watchMode && !quietMode) {
    consolePrint("%s", message);
  }
  if (!startThread(&dataThreadId, ftpDataThread, &dataLink, DATA_THREAD_STACK_SIZE)) {
    fatalError(Outcome::Refused, "Error: Could not start the data connection thread");
  }
}

static void changeDirectory() {
  if (command("CWD %s", ftpDirectory) == 250) return;

  // Some servers take the other separator: try once with every '/' and '\'
  // exchanged, and show the listing under the exchanged path too.
  swapSlashes(ftpDirectory);
  copyText(dataLink.remotePath, sizeof dataLink.remotePath, urlRecord.path);
  swapSlashes(dataLink.remotePath);
  if (command("CWD %s", ftpDirectory) != 250) {
    fatalError(Outcome::Refused, "Error: Specified directory does not exist.");
  }
}

static void requestListing() {
  dataLink.isListing = 1;
  int code = command("LIST");
  if (!transferAccepted(code)) {
    if (watchMode && !quietMode) consolePrint("%u\r\n", static_cast<unsigned>(code));
    fatalError(Outcome::Refused, "Error: Could not get directory list");
  }
  dataLink.hasRequest = 1;
}

static void setTransferType() {
  if (command("TYPE %c", ftpImageMode ? 'I' : 'A') != 200) fatalError(Outcome::Refused, "Error: Could not set type");
}

// A single file under -o whose local copy exists is left alone: nothing is
// fetched, and the run ends normally.
[[noreturn]] static void skipExistingFile() {
  if (!quietMode) consolePrint("\r\n%s already exists on drive\n\r", localFileName);
  noteOutcome(Outcome::Exists);
  setLinkState(&dataLink, LINK_ABANDON);
  waitForDataThread();
  sendQuit();
  finishRun();
}

// The size the single file's 150 reply announced (-1: none), and the bytes
// its local file already held when the server took a REST for them.
static std::int64_t singleAnnounced = -1;
static std::uint64_t singleOffset = 0;

std::uint64_t partialFileSize(const char* name, bool followLink) {
  struct stat entry;
  if (followLink ? stat(name, &entry) != 0 : lstat(name, &entry) != 0) return 0;
  if (!S_ISREG(entry.st_mode) || entry.st_size <= 0) return 0;
  return static_cast<std::uint64_t>(entry.st_size);
}

// With -c in image mode, asks the server to begin the next RETR where the
// local file ends. When it takes the REST (350) the link appends to the
// file and the offset is returned; a refusal, or a file that may not be
// appended to, fetches the whole file as without -c (0). The reply to REST
// is read as one line; none ends the run.
static std::uint64_t requestResume() {
  if (!resumeMode || !ftpImageMode) return 0;
  std::uint64_t size = partialFileSize(localFileName, outputNameTyped());
  if (size == 0 || appendRefusal().message != nullptr) return 0;
  if (command("REST %llu", static_cast<unsigned long long>(size)) != 350) {
    if (!quietMode) consolePrint("The server does not resume; the whole file is fetched\r\n");
    return 0;
  }
  dataLink.appendToFile = 1;
  return size;
}

static void getDirectoryOrFile() {
  int code = 250;
  // "" (the path ended in a separator) and one-character names such as "."
  // list the directory itself.
  if (std::strlen(ftpFileName) >= 2) {
    code = command("CWD %s", ftpFileName);
  }

  if (code == 250) {
    requestListing();
    if (std::strcmp(localFileName, NO_FILE_NAME) == 0) nameLocalFile("00index.txt");
    // -a, and -o, keep an old listing file and append to it.
    dataLink.appendToFile = appendMode || !overwriteFiles ? 1 : 0;
    char path[VISIBLE_NAME_SIZE], local[VISIBLE_NAME_SIZE];
    if (!quietMode) {
      consolePrint("Saving directory of %s to %s\r\n", visibleName(urlRecord.path, path, sizeof path),
                   visibleName(localFileName, local, sizeof local));
    }
  } else if (code == 550) {
    // CWD into a file fails with 550: the name is fetched as a file.
    setTransferType();
    if (std::strcmp(localFileName, NO_FILE_NAME) == 0) nameLocalFile(ftpFileName);
    if (!overwriteFiles && fileExists(localFileName)) skipExistingFile();
    if (appendMode) {
      Failure refusal = appendRefusal();
      if (refusal.message != nullptr) fatalError(refusal.outcome, refusal.message);
      dataLink.appendToFile = 1;
    }
    singleOffset = requestResume();
    if (!transferAccepted(command("RETR %s", ftpFileName))) {
      fatalError(Outcome::NotFound, "Error: No such file or directory");
    }
    singleAnnounced = noteAnnouncedSize();
    // In image mode the announced size is the file's: the progress line
    // counts toward what is left of it after a resumed part.
    if (ftpImageMode && singleAnnounced > 0 && static_cast<std::uint64_t>(singleAnnounced) > singleOffset) {
      dataLink.progressTotal = static_cast<std::uint64_t>(singleAnnounced) - singleOffset;
    }
    dataLink.hasRequest = 1;
    char remote[VISIBLE_NAME_SIZE], local[VISIBLE_NAME_SIZE];
    if (!quietMode) {
      consolePrint("Saving %s to %s\r\n", visibleName(ftpFileName, remote, sizeof remote),
                   visibleName(localFileName, local, sizeof local));
    }
  }
  // Any other code: nothing was asked for; the released thread waits for
  // data that does not come and ends the run after its time limit, or
  // sooner if the server closes the data connection.
  setLinkState(&dataLink, LINK_GO);
  waitForDataThread();
  if (!dataLink.isListing) {
    char message[MESSAGE_TEXT_SIZE];
    if (!arrivedWhole(singleAnnounced, singleOffset, dataLink.fileBytes, message, sizeof message)) {
      fatalError(Outcome::Cut, message);
    }
  }
}

void recordCollectedFile(const char* name, Outcome outcome, std::int64_t saved, std::int64_t announced,
                         double startedAt, bool failed) {
  recordFileOutcome(name, outcome, saved, announced, startedAt, failed ? EXIT_FAILED : EXIT_NORMAL);
}

void failCollectedFile(const char* name, const char* message, Outcome outcome, std::int64_t saved,
                       std::int64_t announced, double startedAt) {
  noteFailedFile(message);
  recordCollectedFile(name, outcome, saved, announced, startedAt, true);
}

CollectedTurn collectedNameTurn(const char* name) {
  char shown[VISIBLE_NAME_SIZE];
  if (!isPlainLocalName(name)) {
    if (!quietMode) {
      consolePrint("\r\nSkipping %s: not a plain file name\n\r", visibleText(name, shown, sizeof shown));
    }
    recordCollectedFile(name, Outcome::Refused, 0, -1, monotonicPrecise(), false);
    return NAME_NOT_PLAIN;
  }
  if (!overwriteFiles && fileExists(name)) {
    if (!quietMode) consolePrint("\r\n%s already exists on drive\n\r", visibleText(name, shown, sizeof shown));
    recordCollectedFile(name, Outcome::Exists, 0, -1, monotonicPrecise(), false);
    return NAME_EXISTS;
  }
  return NAME_FETCHED;
}

void noteRefusedFile(const char* name, bool listedAsFile, int code, const char* reply, double startedAt) {
  if (code == 550 && !listedAsFile) {
    recordCollectedFile(name, Outcome::Refused, 0, -1, startedAt, false);
    return;
  }
  char shown[VISIBLE_NAME_SIZE];
  char shownReply[VISIBLE_NAME_SIZE];
  char message[MESSAGE_TEXT_SIZE];
  formatText(message, sizeof message, "Error: file %s is missing from server: %s",
             visibleText(name, shown, sizeof shown), visibleText(reply, shownReply, sizeof shownReply));
  failCollectedFile(name, message, code == 550 ? Outcome::NotFound : Outcome::Refused, 0, -1, startedAt);
}

// Fetches one collected name over a fresh link; listedAsFile: its listing
// line named a plain file. The local file is replaced only once the server
// has accepted the RETR. A refused RETR abandons the link and leaves the
// local file as it was; it is a failed file, except 550 for a name that was
// not listed as a file (the answer for a directory that matched). Each name
// gets its line in the outcome record.
static void getCollectedFile(const char* name, bool listedAsFile) {
  double startedAt = monotonicPrecise();
  char shown[VISIBLE_NAME_SIZE];
  visibleText(name, shown, sizeof shown);
  if (appendMode) {
    // A file that may not be appended to is not fetched.
    Failure refusal = appendRefusal();
    if (refusal.message != nullptr) {
      failCollectedFile(name, refusal.message, Outcome::WriteError, 0, -1, startedAt);
      return;
    }
  }
  openLink(true);
  dataLink.appendToFile = appendMode ? 1 : 0;
  std::uint64_t offset = requestResume();
  int code = command("RETR %s", name);
  if (transferAccepted(code)) {
    std::int64_t announced = noteAnnouncedSize();
    dataLink.hasRequest = 1;
    if (!quietMode) consolePrint("Getting file %s.\n\r", shown);
    setLinkState(&dataLink, LINK_GO);
    waitForDataThread();
    auto saved = static_cast<std::int64_t>(dataLink.fileBytes);
    if (dataLink.fileIncomplete) {
      // The server's word on the transfer no longer matters: the local file
      // lacks what could not be written.
      int ignored = NO_REPLY;
      transferConfirmed(&ignored);
      char message[MESSAGE_TEXT_SIZE];
      formatText(message, sizeof message, "Error: %s is incomplete: it could not be written whole", shown);
      failCollectedFile(name, message, Outcome::WriteError, saved, announced, startedAt);
      return;
    }
    bool confirmed = noteUnconfirmedTransfer("transfer of", name);
    char message[MESSAGE_TEXT_SIZE];
    if (confirmed && !arrivedWhole(announced, offset, dataLink.fileBytes, message, sizeof message)) {
      noteFailedFile(message);
      confirmed = false;
    } else if (confirmed && dataLink.emptyTransfer && !saveEmptyTransfer(&dataLink)) {
      formatText(message, sizeof message, "Error: Could not write to file %s", shown);
      failCollectedFile(name, message, Outcome::WriteError, 0, announced, startedAt);
      return;
    }
    recordCollectedFile(name, confirmed ? Outcome::Ok : Outcome::Cut, saved, announced, startedAt, !confirmed);
    return;
  }
  setLinkState(&dataLink, LINK_ABANDON);
  waitForDataThread();
  noteRefusedFile(name, listedAsFile, code, replyLine, startedAt);
}

static void getMatchingFiles() {
  copyText(dataLink.remotePath, sizeof dataLink.remotePath, ftpDirectory);
  showUnlessQuiet("Getting file list. \r\n");
  requestListing();
  setLinkState(&dataLink, LINK_GO);
  waitForDataThread();
  // A cut listing may lack names; those that came are still fetched.
  noteUnconfirmedTransfer("listing of", ftpDirectory);
  setTransferType();
  if (nameListEmpty()) fatalError(Outcome::Refused, "No files to get");

  bool lastNameSkipped = false;
  if (fetchInParallel(&lastNameSkipped)) {
    // As in the one-at-a-time walk: a skipped last name ends the run
    // without "Done".
    if (lastNameSkipped) {
      sendQuit();
      finishFtpRun();
    }
    return;
  }

  nameListRewind();
  const char* entry = nameListNext();
  while (entry != nullptr) {
    const char* next = nameListNext();
    bool listedAsFile = entry[0] == COLLECTED_FILE;
    const char* name = entry + 1;
    CollectedTurn turn = collectedNameTurn(name);
    if (turn != NAME_NOT_PLAIN) nameLocalFile(name);
    // The last name skipped ends the run at once, without "Done".
    if (turn == NAME_EXISTS && next == nullptr) {
      sendQuit();
      finishFtpRun();
    }
    if (turn != NAME_FETCHED) {
      entry = next;
      continue;
    }
    getCollectedFile(name, listedAsFile);
    entry = next;
  }
}

void ftpGet() {
  if (holdsLineBreak(urlRecord.username) || holdsLineBreak(urlRecord.password) || holdsLineBreak(urlRecord.path)) {
    fatalError(Outcome::Url, "Error: Line break in URL");
  }
  if (!splitFtpPath(urlRecord.path, ftpDirectory, sizeof ftpDirectory, ftpFileName, sizeof ftpFileName)) {
    fatalError(Outcome::Refused, "Error: File name too long");
  }
  // The wildcard is read from the path as typed, so an escaped '*' or '?'
  // (%2A, %3F) names itself; then every %XX is decoded before the path is
  // used in a command or as a local name.
  hasWildcard(ftpFileName);
  if (!decodeFtpPath(ftpDirectory) || !decodeFtpPath(ftpFileName) || !decodeFtpPath(urlRecord.path)) {
    fatalError(Outcome::Url, "Error parsing URL: an escaped /, CR, LF or NUL in the path");
  }
  // In wildcard mode the pattern stands in localFileName while the listing
  // is read, and each file then keeps its remote name.
  if (wildcardMode) nameLocalFile(ftpFileName);
  showUnlessQuiet(COLOUR_WORKING);
  sendCommandsAtOnce(controlSocket);

  readReply(true, Outcome::Cut, nullptr);

  // The login's console lines stand between each command and its reply.
  CommandRule user = sendCommand("user %s", urlRecord.username);
  if (!quietMode) consolePrint("Sent username: %s\r", urlRecord.username);
  int code = readReply(user.continued, user.missingOutcome, user.missing);
  if (code != 230) {
    // 230 at once: the server wants no password.
    if (code != 331) {
      char message[MESSAGE_TEXT_SIZE];
      formatText(message, sizeof message, "Error: No account for %s", urlRecord.username);
      fatalError(Outcome::Login, message);
    }
    if (!quietMode) consolePrint("Username Accepted%38s\r", "");
    CommandRule pass = sendCommand("pass %s", urlRecord.password);
    if (!quietMode) consolePrint("Sent Password:%42s\r", "");
    code = readReply(pass.continued, pass.missingOutcome, pass.missing);
    if (code == 530) fatalError(Outcome::Login, "Error: Login incorrect");
    if (code != 230) fatalError(Outcome::Cut, "Error: Didn't get a server response");
    if (!quietMode) consolePrint("Password Accepted%39s\r", "");
  }
  // The rest of a continued 230 reply.
  if (ftpReplyContinues(replyLine)) receiveReply(true);

  if (command("mode s") != 200) fatalError(Outcome::Refused, "Error: stream mode not available");

  openLink(false);
  changeDirectory();
  if (wildcardMode) {
    getMatchingFiles();
    sendQuit();
  } else {
    getDirectoryOrFile();
    // The first line the server sends after QUIT is the reply that ends
    // the transfer, normally 226; the reply to QUIT itself is not waited for.
    sendCommand("QUIT");
    requireConfirmedTransfer();
    // A confirmed transfer that carried nothing replaces the local file now.
    if (dataLink.hasRequest && dataLink.emptyTransfer && !saveEmptyTransfer(&dataLink)) {
      fatalError(Outcome::WriteError, "Error: Could not write to file");
    }
  }
  showUnlessQuiet("\r\nDone\r\n");
  finishFtpRun();
}
