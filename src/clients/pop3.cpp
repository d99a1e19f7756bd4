// The POP3 client: greeting, login, message count, then each message of the
// range retrieved, appended to the mail file with a separator and, with -d,
// deleted; "quit" makes the server apply the deletions. Commands go out in
// lower case and are never echoed or logged (they hold the password); every
// line received is passed to watchText.
#include "clients/clients.h"

#include <string.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t GREETING_BUFFER_SIZE = 4096;
constexpr std::size_t COMMAND_BUFFER_SIZE = 4096;
// A command holds at most a user name or a password and a few characters
// more, so it is never cut.
static_assert(COMMAND_BUFFER_SIZE > USER_NAME_SIZE + PASSWORD_SIZE + 16);
// How many retrievals beyond the one being read are asked for ahead (RFC
// 2449 pipelining; a server reads its commands in order either way).
constexpr std::int64_t RETRIEVALS_AHEAD = 32;

// The line that ends a message; a lone dot with LF only does not.
constexpr const char* MESSAGE_END = ".\r\n";

constexpr const char* MESSAGE_SEPARATOR =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

// Clears the progress line in the watch echo before the next message line.
constexpr const char* WATCH_LINE_CLEAR = "                                                                   \r";

// The greeting, the command going out (or the batch of pipelined ones), the
// status line of the last reply ("+OK ..." or "-ERR ...", its line end
// kept) and the piece of a message line being read.
static char greeting[GREETING_BUFFER_SIZE];
static char commandText[COMMAND_BUFFER_SIZE];
static char statusLine[LINE_BUFFER_SIZE];
static char messagePiece[LINE_BUFFER_SIZE];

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

// What the status line of a reply said.
enum PopReply : int {
  POP_REPLY_NONE,     // the connection ended before a whole line came
  POP_REPLY_OK,       // "+OK ...": any line that begins with '+'
  POP_REPLY_REFUSED,  // "-ERR ..." or any other line
};

// Reads the status line of the next reply into statusLine and passes it to
// watchText.
static PopReply readStatus() {
  if (!receiveLine(controlSocket, statusLine, sizeof statusLine)) return POP_REPLY_NONE;
  watchPeerText(statusLine, std::strlen(statusLine));
  return statusLine[0] == '+' ? POP_REPLY_OK : POP_REPLY_REFUSED;
}

// One step of the dialogue: sends the command (the format's text and CR LF)
// and reads the status line of its reply (readStatus). A line break in the
// text would start a command of its own: the run ends ("Error: Line break in
// URL") before anything is sent. Commands are neither shown with -w nor
// logged, and the text is wiped once sent: one holds the password. A refused
// send shows as the missing reply after it.
static PopReply command(const char* format, ...) PRINTF_LIKE(1, 2);
static PopReply command(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vsnprintf(commandText, sizeof commandText - 2, format, values);
  va_end(values);
  if (holdsLineBreak(commandText)) fatalError(Outcome::Url, "Error: Line break in URL");
  appendText(commandText, sizeof commandText, "\r\n");
  sendText(controlSocket, commandText);
  explicit_bzero(commandText, sizeof commandText);
  return readStatus();
}

// The reply must come: true for "+OK"; the run ends when the connection
// ends first.
static bool passed(PopReply reply) {
  if (reply == POP_REPLY_NONE) fatalError(Outcome::Cut, "Error: no response from server");
  return reply == POP_REPLY_OK;
}

static void printProgress(std::int64_t last, std::int64_t msg, long totalLines, long line) {
  if (quietMode) return;
  consolePrint(COLOUR_YELLOW "Remain: %ld  Message: %ld  Total lines: %ld  Line: %ld" COLOUR_WORKING "\r",
               static_cast<long>(last - msg), static_cast<long>(msg), totalLines, line);
}

// Waits for the greeting: lines not beginning with '+' are skipped.
static void awaitGreeting() {
  for (;;) {
    if (!receiveLine(controlSocket, greeting, sizeof greeting)) {
      fatalError(Outcome::Cut, "Error: no response from server");
    }
    watchPeerText(greeting, std::strlen(greeting));
    if (greeting[0] == '+') return;
  }
}

static void logIn() {
  PopReply reply = command("user %s", urlRecord.username);
  if (reply == POP_REPLY_NONE) fatalError(Outcome::Cut, "Error: Problem retrieving header from server");
  if (reply == POP_REPLY_REFUSED) {
    char message[MESSAGE_BUFFER_SIZE];
    formatText(message, sizeof message, "Error: No account for %s", urlRecord.username);
    fatalError(Outcome::Login, message);
  }
  if (!passed(command("pass %s", urlRecord.password))) fatalError(Outcome::Login, "Error: Login incorrect");
}

static std::uint32_t countMessages() {
  std::uint32_t count = 0;
  if (!passed(command("stat")) || !parseMessageCount(statusLine, &count)) {
    fatalError(Outcome::Refused, "Error: Could not determine number of messages on server");
  }
  return count;
}

// Reads the text of one message (after its "+OK") up to ".\r\n" and puts it,
// with the separator behind its last line, into the mail file once it is
// whole. Lines are read in pieces with their lengths, so a line longer than
// messagePiece and one holding NUL bytes are saved as they came, less the
// dot the server stuffed before a line that begins with one. The count of
// lines read, the end line included.
static long retrieveMessageText(std::int64_t msg, std::int64_t last, long* totalLines) {
  long line = 0;
  mailMessageBegin();
  bool atLineStart = true;
  for (;;) {
    std::size_t length = 0;
    LinePieceResult result = receiveLinePiece(controlSocket, messagePiece, sizeof messagePiece - 1, &length);
    if (result == LINE_PIECE_CLOSED || result == LINE_PIECE_FAILED) {
      fatalError(Outcome::Cut, "Error: no response from server");
    }
    // Each piece counts as activity, so the watchdog ends only a stalled
    // dialogue, not a long message that keeps arriving.
    stampActivity();
    if (atLineStart) watchText(WATCH_LINE_CLEAR);
    watchPeerText(messagePiece, length);
    bool lineEnds = result == LINE_PIECE_END;
    if (lineEnds) {
      line++;
      (*totalLines)++;
    }
    if (atLineStart && lineEnds && length == 3 && std::memcmp(messagePiece, MESSAGE_END, 3) == 0) break;
    // A line that begins with a dot came with one more (RFC 1939, 3): the
    // message holds it without that one.
    std::size_t stuffed = atLineStart && messagePiece[0] == '.' ? 1 : 0;
    mailMessageAdd(messagePiece + stuffed, length - stuffed);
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

// The send half of the pipelined commands: they are gathered in commandText
// and sent together when it fills, and at sendBatch. Their replies are read
// with readStatus, in the order the commands went.
static std::size_t batchUsed = 0;

static void sendBatch() {
  if (batchUsed == 0) return;
  commandText[batchUsed] = '\0';
  sendText(controlSocket, commandText);
  batchUsed = 0;
}

// Adds "word msg" and CR LF to the batch.
static void batchCommand(const char* word, std::int64_t msg) {
  char one[32];
  formatText(one, sizeof one, "%s %u\r\n", word, static_cast<unsigned>(msg));
  std::size_t length = std::strlen(one);
  if (batchUsed + length >= COMMAND_BUFFER_SIZE) sendBatch();
  std::memcpy(commandText + batchUsed, one, length);
  batchUsed += length;
}

// Sends in one batch the deletions of the messages saved since the last
// send, then "retr" for the next messages, so that up to RETRIEVALS_AHEAD
// retrievals beyond the one being read are asked for; each goes on the
// pending list in the order sent.
static void askAhead(std::deque<PendingCommand>* pending, std::deque<PendingCommand>* deletions, std::int64_t* asked,
                     std::int64_t* retrievalsOut, std::int64_t last) {
  while (!deletions->empty()) {
    PendingCommand deletion = deletions->front();
    deletions->pop_front();
    batchCommand("dele", deletion.msg);
    pending->push_back(deletion);
  }
  while (*asked < last && *retrievalsOut <= RETRIEVALS_AHEAD) {
    (*asked)++;
    (*retrievalsOut)++;
    batchCommand("retr", *asked);
    pending->push_back(PendingCommand{false, *asked, 0});
  }
  sendBatch();
}

static void noteDeletion(std::int64_t msg, std::int64_t last, long totalLines, long line) {
  if (passed(readStatus())) {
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
  if (urlRecord.endNum != 0 && urlRecord.startNum > urlRecord.endNum) {
    fatalError(Outcome::Refused, "Error: First message must be lower than last message");
  }
  // A CR or LF in the user name or password would add commands of its own;
  // it is refused before the greeting is waited for.
  if (holdsLineBreak(urlRecord.username) || holdsLineBreak(urlRecord.password)) {
    fatalError(Outcome::Url, "Error: Line break in URL");
  }

  // Retrievals asked ahead go out at once, not after the last one's
  // acknowledgement.
  sendCommandsAtOnce(controlSocket);
  awaitGreeting();
  logIn();
  std::uint32_t count = countMessages();
  if (count == 0) {
    if (!quietMode) consolePrint("No mail on server");
    finishRun();
  }

  std::int64_t first = 1;
  if (urlRecord.startNum > 0) {
    first = urlRecord.startNum;
    if (first > count) {
      fatalError(Outcome::Refused, "First message requested is higher than number of messages on server\r\n");
    }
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
  askAhead(&pending, &deletions, &asked, &retrievalsOut, last);
  while (!pending.empty()) {
    PendingCommand next = pending.front();
    pending.pop_front();
    if (next.isDelete) {
      noteDeletion(next.msg, last, totalLines, next.line);
    } else {
      retrievalsOut--;
      if (passed(readStatus())) {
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
    askAhead(&pending, &deletions, &asked, &retrievalsOut, last);
  }

  // The server applies the deletions at "quit": every saved message is on
  // the disk first, or no "quit" goes out and the server keeps them all.
  mailFileSecure();
  command("quit");
  if (!quietMode) {
    consolePrint(saved > 1 ? "\r\n\r\n%u messages saved to %s" : "\r\n\r\n%u message saved to %s",
                 static_cast<unsigned>(saved), localFileName);
  }
  finishRun();
}
