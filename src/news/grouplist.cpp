// The list of newsgroups: "list" on the news server, every line held whole
// (its bytes and its length, NULs included) in one text store bounded in
// bytes, then sorted by the whole line and written in one go, in text mode,
// to "Newslist.txt" or the local file.
//
// The store is one growing block of records, each a 32-bit length and the
// line's bytes; the sort orders an index of record offsets. That holds a
// list in little more than its own size (a tree of copies would add two
// allocations and a node per group) and keeps lines that hold NUL bytes.
#include "news/news.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "session/session.h"

// The held text of a list may not pass this many bytes. A full list of a
// large server (some 100,000 groups) is about 6 MB.
constexpr std::size_t GROUP_LIST_LIMIT = 64u << 20;

constexpr std::size_t RECORD_HEADER = sizeof(std::uint32_t);

// A list line is read in pieces of at most this many bytes.
constexpr std::size_t GROUP_PIECE_SIZE = 65536;

static char* listStore = nullptr;
static std::size_t storeUsed = 0;
static std::size_t storeSize = 0;
static std::size_t groupLines = 0;

static NewsStage listStage;

// Makes room for at least extra more bytes; the block doubles, up to the
// limit and the header of one more record. False when the list would pass
// the limit; a failed allocation is fatal.
static bool reserveStore(std::size_t extra) {
  constexpr std::size_t most = GROUP_LIST_LIMIT + RECORD_HEADER;
  if (extra > most - storeUsed) return false;
  if (storeUsed + extra <= storeSize) return true;
  std::size_t size = storeSize == 0 ? (1u << 20) : storeSize;
  while (size < storeUsed + extra) size *= 2;
  if (size > most) size = most;
  char* grown = static_cast<char*>(std::realloc(listStore, size));
  if (grown == nullptr) fatalError(Outcome::Refused, "Error allocating memory");
  listStore = grown;
  storeSize = size;
  return true;
}

[[noreturn]] static void listTooLarge() {
  char message[128];
  formatText(message, sizeof message, "Error: The group list is larger than %lu MiB",
             static_cast<unsigned long>(GROUP_LIST_LIMIT >> 20));
  fatalError(Outcome::Cut, message);
}

static std::uint32_t recordLength(std::uint32_t offset) {
  std::uint32_t length = 0;
  std::memcpy(&length, listStore + offset, RECORD_HEADER);
  return length;
}

static const char* recordText(std::uint32_t offset) { return listStore + offset + RECORD_HEADER; }

// Ascending unsigned byte order of the whole line; a line that is the start
// of a longer one comes first.
static bool recordBefore(std::uint32_t a, std::uint32_t b) {
  std::uint32_t lengthA = recordLength(a);
  std::uint32_t lengthB = recordLength(b);
  int order = std::memcmp(recordText(a), recordText(b), lengthA < lengthB ? lengthA : lengthB);
  return order != 0 ? order < 0 : lengthA < lengthB;
}

// Reads one list line into a new record at the end of the store. True for a
// group line; false for the end line, which is not kept. A connection that
// ends inside the list and a list past the limit are fatal.
static bool readGroupLine() {
  if (!reserveStore(RECORD_HEADER + 1)) listTooLarge();
  std::size_t record = storeUsed;
  std::size_t length = 0;
  for (;;) {
    std::size_t room = storeSize - record - RECORD_HEADER - length;
    if (room == 0) {
      if (!reserveStore(1)) listTooLarge();
      room = storeSize - record - RECORD_HEADER - length;
    }
    if (room > GROUP_PIECE_SIZE) room = GROUP_PIECE_SIZE;
    std::size_t count = 0;
    char* into = listStore + record + RECORD_HEADER + length;
    LinePieceResult piece = receiveLinePiece(controlSocket, into, room, &count);
    // Each piece that arrives counts as activity: a list that keeps coming
    // is never cut by the watchdog, a silent server still is.
    stampActivity();
    if (piece != LINE_PIECE_END && piece != LINE_PIECE_PART) {
      fatalError(Outcome::Cut, "Error: Server closed the connection during the group list");
    }
    bool startsLine = length == 0;
    length += count;
    storeUsed = record + RECORD_HEADER + length;
    if (piece == LINE_PIECE_PART) continue;
    if (isEndPiece(listStore + record + RECORD_HEADER, length, startsLine, true)) {
      storeUsed = record;
      return false;
    }
    std::uint32_t stored = static_cast<std::uint32_t>(length);
    std::memcpy(listStore + record, &stored, RECORD_HEADER);
    ++groupLines;
    return true;
  }
}

// "Group: %ld\r", formatted by hand: it is shown once per line of a list
// of 100,000 lines or more.
static void showGroupCounter(std::int32_t count) {
  char digits[16];
  std::size_t length = 0;
  std::uint32_t value = count < 0 ? 0 : static_cast<std::uint32_t>(count);
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[32] = "Group: ";
  std::size_t used = 7;
  while (length > 0) text[used++] = digits[--length];
  text[used++] = '\r';
  consoleWrite(text, used);
}

void fetchGroupList() {
  // The greeting, the command and its reply are not echoed with -w.
  int code = readQuietReply();
  if (code == REPLY_CLOSED) fatalError(Outcome::Cut, "Error: retrieving header from server");
  if (code != 200) fatalError(Outcome::Cut, "Error: Didn't get a server response");
  code = quietCommand("list");
  if (code == REPLY_CLOSED) fatalError(Outcome::Refused, "Error: Getting list ack");
  if (code != 215) fatalError(Outcome::Refused, "Error: Couldn't get news list");

  if (std::strstr(localFileName, "NoFIleNaME") != nullptr) setLocalFileName("Newslist.txt");

  // "misc.test 0000003002 0000000001 y": each line is kept whole, with its
  // line end, so the list sorts by the whole line. The counter is shown
  // before each read and so ends at the number of groups plus one. A list
  // that breaks off is incomplete: nothing of it is written.
  std::int32_t groupCount = 0;
  for (;;) {
    ++groupCount;
    if (!quietMode) showGroupCounter(groupCount);
    if (!readGroupLine()) break;
  }

  std::uint32_t* order = static_cast<std::uint32_t*>(std::malloc((groupLines + 1) * sizeof(std::uint32_t)));
  if (order == nullptr) fatalError(Outcome::Refused, "Error allocating memory");
  std::size_t at = 0;
  for (std::size_t i = 0; i < groupLines; ++i) {
    order[i] = static_cast<std::uint32_t>(at);
    at += RECORD_HEADER + recordLength(static_cast<std::uint32_t>(at));
  }
  // Equal lines are equal bytes, so their order among themselves shows nowhere.
  std::sort(order, order + groupLines, recordBefore);

  // The file is replaced only now, so an old list stays whole when the new
  // one breaks off or is refused; an empty list replaces it too.
  if (!quietMode) consolePrint("Saving list to %s\r\n", localFileName);
  beginNewsStage(&listStage, openNewsFile());
  outputStream = listStage.file;
  for (std::size_t i = 0; i < groupLines; ++i) {
    const char* text = recordText(order[i]);
    std::uint32_t length = recordLength(order[i]);
    if (!stageNewsText(&listStage, text, length)) fatalError(Outcome::WriteError, "Error: Could not write to file");
    watchPeerText(text, length);
  }
  outputStream = nullptr;
  stampActivity();
  if (!closeNewsFile(&listStage)) fatalError(Outcome::WriteError, "Error: Could not write to file");
}
