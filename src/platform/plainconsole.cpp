// What a console that is no terminal gets: plain text in lines. Colour and
// cursor sequences, bells, backspaces and shift bytes are dropped; a line
// ends in LF (with a CR before or after it, or none) and goes out with a
// lone LF, its trailing blanks left off. A line that ends in a lone CR would
// be overwritten on a terminal: it is a progress line, and goes out only
// when the last one went out a second ago or more. The transfer's progress
// line (the plain source of consoleFrameStart) keeps the same pace: it is
// made and written only when its last line went out a second ago or more.
//
// Every routine here runs under the writer's consoleLock; the lines go into
// the writer's hold.
#include "platform/consolewriter.h"

#include <cstring>

// Both kinds of progress line come at most once a second, each on a pace of
// its own: when its last line went out, if one did.
static constexpr std::int64_t PLAIN_PROGRESS_MILLISECONDS = 1000;

struct PlainPace {
  bool shown;
  std::int64_t at;  // monotonic milliseconds
};

// True, and the pace moved on to now, when a line of that pace may go out.
static bool lineDue(PlainPace* pace) {
  std::int64_t now = monotonicMillisecondsNow();
  if (pace->shown && now - pace->at < PLAIN_PROGRESS_MILLISECONDS) return false;
  pace->shown = true;
  pace->at = now;
  return true;
}

// The line being gathered, whether a CR ended it (its end is judged by the
// byte that follows), and the pace of the CR lines.
static char plainPending[1024];
static std::size_t plainPendingLength = 0;
static bool plainCrSeen = false;
static PlainPace crLinePace = {false, 0};

// Where an escape sequence split over two writes stands (see insideEscape).
static int escapeState = 0;

// Escape sequences (also one split over two writes), bells, backspaces and
// shift bytes are dropped. Returns the length of what is left in plain (at
// most count bytes).
static std::size_t plainText(const char* bytes, std::size_t count, char* plain) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (insideEscape(&escapeState, c)) continue;
    if (c == '\a' || c == '\b' || c == 0x0E || c == 0x0F) continue;
    plain[kept++] = static_cast<char>(c);
  }
  return kept;
}

static void emitPlainLine(bool progress) {
  std::size_t length = plainPendingLength;
  plainPendingLength = 0;
  while (length > 0 && plainPending[length - 1] == ' ') --length;
  if (progress) {
    if (length == 0) return;
    if (!lineDue(&crLinePace)) return;
  }
  plainPending[length++] = '\n';
  holdBytes(plainPending, length);
}

static void plainByte(char c) {
  if (plainCrSeen) {
    plainCrSeen = false;
    if (c == '\n') {
      emitPlainLine(false);
      return;
    }
    emitPlainLine(true);
  }
  if (c == '\r') {
    plainCrSeen = true;
    return;
  }
  if (c == '\n') {
    emitPlainLine(false);
    return;
  }
  if (plainPendingLength == sizeof plainPending - 1) {
    // A very long text goes out as it stands.
    holdBytes(plainPending, plainPendingLength);
    plainPendingLength = 0;
  }
  plainPending[plainPendingLength++] = c;
}

void writePlainBytes(const char* bytes, std::size_t count) {
  char plain[1024];
  while (count > 0) {
    std::size_t part = count < sizeof plain ? count : sizeof plain;
    std::size_t kept = plainText(bytes, part, plain);
    if (kept > 0) noteConsoleWritten();
    for (std::size_t k = 0; k < kept; ++k) plainByte(plain[k]);
    bytes += part;
    count -= part;
  }
}

void releasePlainLine() {
  if (plainPendingLength > 0 && !plainCrSeen) {
    holdBytes(plainPending, plainPendingLength);
    plainPendingLength = 0;
  }
}

void finishPlainLines() {
  plainCrSeen = false;
  if (plainPendingLength > 0) emitPlainLine(false);
}

// The transfer's progress line: its source and its pace, which starts with
// the line, so the first one comes a second after the start.
static ConsolePlainSource progressSource = nullptr;
static PlainPace progressPace = {false, 0};

void startPlainProgress(ConsolePlainSource source) {
  progressSource = source;
  progressPace.shown = true;
  progressPace.at = monotonicMillisecondsNow();
}

void plainProgressChanged() {
  if (progressSource == nullptr || !lineDue(&progressPace)) return;
  char line[CONSOLE_PLAIN_LINE_SIZE + 2];
  std::size_t count = progressSource(line, CONSOLE_PLAIN_LINE_SIZE);
  if (count > CONSOLE_PLAIN_LINE_SIZE) count = CONSOLE_PLAIN_LINE_SIZE;
  line[count++] = '\r';
  line[count++] = '\n';
  writePlainBytes(line, count);
}

void stopPlainProgress() { progressSource = nullptr; }
