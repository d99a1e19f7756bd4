// The news dialogue: a command sent and its status line read in one step,
// the halves of that step for commands sent ahead, and the reply lines
// themselves: their code, the end line of a multi-line reply, article
// numbers and the three numbers of a GROUP reply.
#include "news/news.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "session/session.h"

char replyLine[NEWS_REPLY_SIZE] = "";

// The commands queued for the next send, each with its CR LF.
static char queuedCommands[NEWS_COMMAND_SIZE];
static std::size_t queuedLength = 0;

static bool isBlank(char c) { return c == ' ' || c == '\t'; }

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

int newsReplyCode(const char* line) {
  while (isBlank(*line)) ++line;
  if (!isDigit(*line)) return 0;
  errno = 0;
  char* end = nullptr;
  long code = std::strtol(line, &end, 10);
  // A code is three digits; a run of digits that overflows is no code.
  if (errno == ERANGE || code > 999999 || end == line) return 0;
  return static_cast<int>(code);
}

static void sendQueued(bool watched) {
  if (queuedLength == 0) return;
  if (watched) watchText(queuedCommands);
  sendText(controlSocket, queuedCommands);
  queuedLength = 0;
  queuedCommands[0] = '\0';
}

// The only text of the URL that goes into a command line is the group
// name, so a command that holds a line break (which would end it early and
// smuggle in another) is refused as a bad group name. No command comes
// near the size of the queue (static_assert in news.h), so a cut command is
// refused the same way rather than sent without its line end.
PRINTF_LIKE(2, 0) static void queueFormatted(bool watched, const char* format, std::va_list values) {
  char line[NEWS_COMMAND_SIZE];
  int length = std::vsnprintf(line, sizeof line - 2, format, values);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line - 2 || std::strpbrk(line, "\r\n") != nullptr) {
    fatalError(Outcome::Refused, "Error: Bad group name");
  }
  std::size_t size = static_cast<std::size_t>(length) + 2;
  if (size > sizeof queuedCommands - 1 - queuedLength) sendQueued(watched);
  std::memcpy(queuedCommands + queuedLength, line, size - 2);
  std::memcpy(queuedCommands + queuedLength + size - 2, "\r\n", 3);
  queuedLength += size;
}

void queueCommand(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  queueFormatted(true, format, values);
  va_end(values);
}

void sendCommands() { sendQueued(true); }

int readQuietReply() {
  if (!receiveLine(controlSocket, replyLine, sizeof replyLine)) return REPLY_CLOSED;
  return newsReplyCode(replyLine);
}

int readReply() {
  int code = readQuietReply();
  if (code != REPLY_CLOSED) watchPeerText(replyLine, std::strlen(replyLine));
  return code;
}

int command(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  queueFormatted(true, format, values);
  va_end(values);
  sendQueued(true);
  return readReply();
}

int quietCommand(const char* format, ...) {
  std::va_list values;
  va_start(values, format);
  queueFormatted(false, format, values);
  va_end(values);
  sendQueued(false);
  return readQuietReply();
}

int isEndLine(const char* line) { return line[0] == '.' && std::strlen(line) < 4; }

bool isEndPiece(const char* piece, std::size_t length, bool startsLine, bool endsLine) {
  return startsLine && endsLine && length > 0 && length < 4 && piece[0] == '.';
}

int parseArticleNumber(const char** position, std::int32_t* value) {
  const char* p = *position;
  *value = 0;
  while (isBlank(*p)) ++p;
  if (!isDigit(*p)) {
    *position = p;
    return NUMBER_MISSING;
  }
  // strtoll on the digits alone: no sign or blanks of its own get in.
  const char* digits = p;
  while (isDigit(*p)) ++p;
  *position = p;
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(digits, &end, 10);
  if (errno == ERANGE || end != p || number > ARTICLE_NUMBER_MAX) return NUMBER_INVALID;
  if (*p != '\0' && !isBlank(*p) && *p != '\r' && *p != '\n') return NUMBER_INVALID;
  *value = static_cast<std::int32_t>(number);
  return NUMBER_OK;
}

bool parseGroupReply(const char* line, GroupCounts* counts) {
  // "211 1234 3000234 3002322 misc.test": the code, then count, first and
  // last. A refusal such as "411 No such group" has words where the count
  // stands; they read as 0, which the caller reports as an empty group.
  const char* p = line;
  while (isBlank(*p)) ++p;
  while (isDigit(*p)) ++p;
  std::int32_t fields[3] = {0, 0, 0};
  for (std::int32_t& field : fields) {
    if (parseArticleNumber(&p, &field) == NUMBER_INVALID) {
      *counts = GroupCounts{0, 0, 0};
      return false;
    }
  }
  *counts = GroupCounts{fields[0], fields[1], fields[2]};
  return true;
}
