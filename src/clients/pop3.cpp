// The POP3 client: greeting, login, message count, then each message of the
// range retrieved, appended to the mail file with a separator and, with -d,
// deleted; "quit" makes the server apply the deletions. Commands go out in
// lower case and are never echoed or logged (they hold the password); every
// line received is passed to watchText.
#include "clients/clients.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t GREETING_BUFFER_SIZE = 4096;
constexpr std::size_t COMMAND_BUFFER_SIZE = 4096;
// How many retrievals beyond the one being read are asked for ahead (RFC
// 2449 pipelining; a server reads its commands in order either way).
constexpr std::int64_t RETRIEVALS_AHEAD = 32;

// The line that ends a message; a lone dot with LF only does not.
constexpr const char* MESSAGE_END = ".\r\n";

constexpr const char* MESSAGE_SEPARATOR =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

// Clears the progress line in the watch echo before the next message line.
constexpr const char* WATCH_LINE_CLEAR = "                                                                   \r";

bool holdsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool parseMessageCount(const char* reply, std::uint32_t* count) {
  // "+OK 5 1200": the count stands behind the status indicator and one blank.
  if (std::strlen(reply) < 5) return false;
  const char* digits = reply + 4;
  while (*digits == ' ') digits++;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(digits, &end, 10);
  if (errno == ERANGE || end == digits || value > UINT32_MAX) return false;
  *count = static_cast<std::uint32_t>(value);
  return true;
}

// Sends one command line; a refused send shows as the missing reply after it.
static void sendCommand(const char* command) { sendText(controlSocket, command); }

// Reads one reply line into lineBuffer and passes it to watchText. false when
// the connection ended first.
static bool receiveReply() {
  if (!receiveLine(controlSocket, lineBuffer, LINE_BUFFER_SIZE)) return false;
  watchPeerText(lineBuffer, std::strlen(lineBuffer));
  return true;
}

static bool replyPassed() { return lineBuffer[0] == '+'; }

// Reads a reply that must come; the run ends when the connection ends first.
static void requireReply() {
  if (!receiveReply()) fatalError("Error: no response from server");
}

static void printProgress(std::int64_t last, std::int64_t msg, long totalLines, long line) {
  if (quietMode) return;
  consolePrint(COLOUR_YELLOW "Remain: %ld  Message: %ld  Total lines: %ld  Line: %ld" COLOUR_WORKING "\r",
               static_cast<long>(last - msg), static_cast<long>(msg), totalLines, line);
}

// Waits for the greeting: lines not beginning with '+' are skipped.
static void awaitGreeting(char* greeting) {
  for (;;) {
    if (!receiveLine(controlSocket, greeting, GREETING_BUFFER_SIZE)) {
      fatalError("Error: no response from server");
    }
    watchPeerText(greeting, std::strlen(greeting));
    if (greeting[0] == '+') return;
  }
}

static void logIn(char* command) {
  formatText(command, COMMAND_BUFFER_SIZE, "user %s\r\n", urlRecord.username);
  sendCommand(command);
  if (!receiveReply()) fatalError("Error: Problem retrieving header from server");
  if (!replyPassed()) {
    formatText(lineBuffer, LINE_BUFFER_SIZE, "Error: No account for %s", urlRecord.username);
    fatalError(lineBuffer);
  }

  formatText(command, COMMAND_BUFFER_SIZE, "pass %s\r\n", urlRecord.password);
  sendCommand(command);
  // The password is in the command buffer only until the send is done.
  std::memset(command, 0, COMMAND_BUFFER_SIZE);
  requireReply();
  if (!replyPassed()) fatalError("Error: Login incorrect");
}

static std::uint32_t countMessages() {
  sendCommand("stat\r\n");
  requireReply();
  std::uint32_t count = 0;
  if (!replyPassed() || !parseMessageCount(lineBuffer, &count)) {
    fatalError("Error: Could not determine number of messages on server");
  }
  return count;
}

// Reads the text of one message (after its "+OK") up to ".\r\n" and puts it,
// with the separator behind its last line, into the mail file once it is
// whole. Lines are read in pieces with their lengths, so a line longer than
// lineBuffer and one holding NUL bytes are saved as they came, less the dot
// the server stuffed before a line that begins with one. The count of lines
// read, the end line included.
static long retrieveMessageText(std::int64_t msg, std::int64_t last, long* totalLines) {
  long line = 0;
  mailMessageBegin();
  bool atLineStart = true;
  for (;;) {
    std::size_t length = 0;
    LinePieceResult result = receiveLinePiece(controlSocket, lineBuffer, LINE_BUFFER_SIZE - 1, &length);
    if (result == LINE_PIECE_CLOSED || result == LINE_PIECE_FAILED) fatalError("Error: no response from server");
    // Each piece counts as activity, so the watchdog ends only a stalled
    // dialogue, not a long message that keeps arriving.
    stampActivity();
    if (atLineStart) watchText(WATCH_LINE_CLEAR);
    watchPeerText(lineBuffer, length);
    bool lineEnds = result == LINE_PIECE_END;
    if (lineEnds) {
      line++;
      (*totalLines)++;
    }
    if (atLineStart && lineEnds && length == 3 && std::memcmp(lineBuffer, MESSAGE_END, 3) == 0) break;
    // A line that begins with a dot came with one more (RFC 1939, 3): the
    // message holds it without that one.
    std::size_t stuffed = atLineStart && lineBuffer[0] == '.' ? 1 : 0;
    mailMessageAdd(lineBuffer + stuffed, length - stuffed);
    if (lineEnds) printProgress(last, msg, *totalLines, line);
    atLineStart = lineEnds;
  }
  printProgress(last, msg, *totalLines, line);
  mailMessageAdd(MESSAGE_SEPARATOR, std::strlen(MESSAGE_SEPARATOR));
  mailMessageSave();
  if (!quietMode) {
    consolePrint("Message #%u retrieved successfully                                     \r\n",
                 static_cast<unsigned>(msg));
  }
  printProgress(last, msg, *totalLines, line);
  return line;
}

// The commands sent and not yet answered, in the order they went out: the
// server answers them in that order.
struct PendingCommand {
  bool isDelete;
  std::int64_t msg;
  long line;  // a deletion: the line count of its message, for the progress line
};

// Commands gathered in the command buffer and sent together: when the
// buffer fills, and at send().
class CommandBatch {
 public:
  explicit CommandBatch(char* buffer) : buffer_(buffer) {}

  void add(const char* command) {
    std::size_t length = std::strlen(command);
    if (used_ + length >= COMMAND_BUFFER_SIZE) send();
    std::memcpy(buffer_ + used_, command, length);
    used_ += length;
  }

  void send() {
    if (used_ == 0) return;
    buffer_[used_] = '\0';
    sendCommand(buffer_);
    used_ = 0;
  }

 private:
  char* buffer_;
  std::size_t used_ = 0;
};

// Sends in one batch the deletions of the messages saved since the last
// send, then "retr" for the next messages, so that up to RETRIEVALS_AHEAD
// retrievals beyond the one being read are asked for; each goes on the
// pending list in the order sent.
static void askAhead(char* command, std::deque<PendingCommand>* pending, std::deque<PendingCommand>* deletions,
                     std::int64_t* asked, std::int64_t* retrievalsOut, std::int64_t last) {
  CommandBatch batch(command);
  char one[32];
  while (!deletions->empty()) {
    PendingCommand deletion = deletions->front();
    deletions->pop_front();
    formatText(one, sizeof one, "dele %u\r\n", static_cast<unsigned>(deletion.msg));
    batch.add(one);
    pending->push_back(deletion);
  }
  while (*asked < last && *retrievalsOut <= RETRIEVALS_AHEAD) {
    (*asked)++;
    (*retrievalsOut)++;
    formatText(one, sizeof one, "retr %u\r\n", static_cast<unsigned>(*asked));
    batch.add(one);
    pending->push_back(PendingCommand{false, *asked, 0});
  }
  batch.send();
}

static void noteDeletion(std::int64_t msg, std::int64_t last, long totalLines, long line) {
  requireReply();
  if (replyPassed()) {
    if (!quietMode) {
      consolePrint("Article #%u deleted from server                                  \r\n", static_cast<unsigned>(msg));
    }
    printProgress(last, msg, totalLines, line);
    return;
  }
  if (!quietMode) {
    consolePrint("\r\n" COLOUR_RED "Error: Server would not delete mail" COLOUR_PLAIN
                 "                               \r\n");
  }
}

void popClient() {
  char* greeting = static_cast<char*>(std::malloc(GREETING_BUFFER_SIZE));
  char* command = static_cast<char*>(std::malloc(COMMAND_BUFFER_SIZE));
  if (greeting == nullptr || command == nullptr) fatalError("Error allocating memory");
  greeting[0] = '\0';

  if (urlRecord.endNum != 0 && urlRecord.startNum > urlRecord.endNum) {
    fatalError("Error: First message must be lower than last message");
  }
  // A CR or LF in the user name or password would add commands of its own.
  if (holdsLineBreak(urlRecord.username) || holdsLineBreak(urlRecord.password)) {
    fatalError("Error: Line break in URL");
  }

  // Retrievals asked ahead go out at once, not after the last one's
  // acknowledgement.
  sendCommandsAtOnce(controlSocket);
  awaitGreeting(greeting);
  logIn(command);
  std::uint32_t count = countMessages();
  if (count == 0) {
    if (!quietMode) consolePrint("No mail on server");
    std::free(greeting);
    std::free(command);
    finishRun();
  }

  std::int64_t first = 1;
  if (urlRecord.startNum > 0) {
    first = urlRecord.startNum;
    if (first > count) fatalError("First message requested is higher than number of messages on server\r\n");
    if (!quietMode) consolePrint("Beginning at message #%u\n\r", static_cast<unsigned>(first));
  } else {
    urlRecord.startNum = 1;
  }

  std::int64_t last = count;
  if (urlRecord.endNum > 0) {
    if (urlRecord.endNum > static_cast<std::int64_t>(count)) {
      if (!quietMode) {
        consolePrint(COLOUR_RED "Last message requested is higher than last message on server" COLOUR_PLAIN "\r\n");
      }
    } else {
      last = urlRecord.endNum;
      if (!quietMode) consolePrint("Last message reset to %u\r\n", static_cast<unsigned>(last));
    }
  }

  std::int64_t wanted = last + 1 - first;
  if (!quietMode) {
    consolePrint(wanted > 1 ? "You have %u messages to get from the server.\r\n"
                            : "You have %u message to get from the server.\r\n",
                 static_cast<unsigned>(wanted));
  }

  // The mail file is never prepared (removed): it may hold the only copy of
  // mail that an earlier run deleted from the server.
  mailFileChooseName();

  // Retrievals and deletions go out ahead of their replies (RFC 2449
  // pipelining), and the replies are read in the order the commands went.
  // A message is deleted only once it is in the mail file whole: its "dele"
  // is asked for only after its save, and a failed write has ended the run
  // (with no "quit") before that.
  long totalLines = 0;
  std::int64_t saved = 0;
  std::int64_t asked = first - 1;
  std::int64_t retrievalsOut = 0;
  std::deque<PendingCommand> pending;
  std::deque<PendingCommand> deletions;
  askAhead(command, &pending, &deletions, &asked, &retrievalsOut, last);
  while (!pending.empty()) {
    PendingCommand next = pending.front();
    pending.pop_front();
    if (next.isDelete) {
      noteDeletion(next.msg, last, totalLines, next.line);
    } else {
      retrievalsOut--;
      requireReply();
      if (replyPassed()) {
        long line = retrieveMessageText(next.msg, last, &totalLines);
        saved++;
        if (deleteMail) deletions.push_back(PendingCommand{true, next.msg, line});
      } else if (!quietMode) {
        // No message text follows a refusal; the message is neither saved
        // nor deleted, and the run goes on.
        consolePrint("\r\n" COLOUR_RED "Error: Server could not send message #%u" COLOUR_PLAIN "\r\n",
                     static_cast<unsigned>(next.msg));
      }
    }
    askAhead(command, &pending, &deletions, &asked, &retrievalsOut, last);
  }

  // The server applies the deletions at "quit": every saved message is on
  // the disk first, or no "quit" goes out and the server keeps them all.
  mailFileSecure();
  sendCommand("quit\r\n");
  receiveReply();
  if (!quietMode) {
    consolePrint(saved > 1 ? "\r\n\r\n%u messages saved to %s" : "\r\n\r\n%u message saved to %s",
                 static_cast<unsigned>(saved), localFileName);
  }
  std::free(greeting);
  std::free(command);
  finishRun();
}
