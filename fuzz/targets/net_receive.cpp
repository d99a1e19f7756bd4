// The receive routines on a stream that arrives in random pieces, with line,
// line-piece, block and raw reads mixed at random sizes. Each result is checked against
// the stream itself: a line is the next bytes up to and including the LF (cut
// to the buffer, the rest of it skipped), a piece of a line the next bytes up
// to the LF or as many as fit (NULs and all, unterminated), a block or raw
// read the next bytes,
// nothing lost, nothing handed out twice, every buffer terminated inside its
// size, and the end reported only when the stream is used up.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzzcheck.h"
#include "net/net.h"
#include "packetfeed.h"

namespace {

constexpr std::size_t PIECE_LIMIT = 4096;
constexpr std::size_t PIECE_COUNT_LIMIT = 64;
constexpr int OPERATION_LIMIT = 2000;

struct Reader {
  const fuzz::PacketFeed* feed;
  std::size_t position = 0;     // bytes of the stream handed out or skipped
  std::size_t nextPiece = 0;    // the first piece not yet taken from the socket
  std::size_t pieceEnd = 0;     // stream offset where the pieces taken so far end

  // What is left of the pieces taken from the socket after position.
  std::size_t buffered() const { return pieceEnd - position; }
  void takePiece() { pieceEnd += feed->pieces[nextPiece++].size(); }
};

// One line read; false once the stream has ended.
bool checkLine(Reader* reader, int socket, std::size_t size) {
  std::string buffer(size + 1, '\x7f');
  int whole = receiveLine(socket, buffer.data(), size);
  FUZZ_CHECK(buffer[size] == '\x7f');
  FUZZ_CHECK(fuzz::terminatedWithin(buffer.data(), size));
  const std::string& stream = reader->feed->stream;
  std::size_t lineFeed = stream.find('\n', reader->position);
  std::size_t lineEnd = lineFeed == std::string::npos ? stream.size() : lineFeed + 1;
  std::size_t kept = lineEnd - reader->position < size - 1 ? lineEnd - reader->position : size - 1;
  FUZZ_CHECK(whole == (lineFeed != std::string::npos ? 1 : 0));
  FUZZ_CHECK(std::memcmp(buffer.data(), stream.data() + reader->position, kept) == 0);
  FUZZ_CHECK(buffer[kept] == '\0');
  reader->position = lineEnd;
  while (reader->pieceEnd < lineEnd) reader->takePiece();
  FUZZ_CHECK(bufferedByteCount(socket) == reader->buffered());
  return whole == 1;
}

// One piece of a line; false once the stream has ended.
bool checkPiece(Reader* reader, int socket, std::size_t size) {
  std::string buffer(size + 1, '\x7f');
  std::size_t length = size + 1;
  LinePieceResult result = receiveLinePiece(socket, buffer.data(), size, &length);
  FUZZ_CHECK(buffer[size] == '\x7f');
  const std::string& stream = reader->feed->stream;
  std::size_t lineFeed = stream.find('\n', reader->position);
  std::size_t available = (lineFeed == std::string::npos ? stream.size() : lineFeed + 1) - reader->position;
  // A piece that fills the buffer is a part even when the stream ends right
  // behind it: the end shows only on the next read.
  LinePieceResult expected = LINE_PIECE_PART;
  std::size_t expectedLength = size;
  if (lineFeed != std::string::npos && available <= size) {
    expected = LINE_PIECE_END;
    expectedLength = available;
  } else if (lineFeed == std::string::npos && available < size) {
    expected = LINE_PIECE_CLOSED;
    expectedLength = available;
  }
  FUZZ_CHECK(result == expected);
  FUZZ_CHECK(length == expectedLength);
  FUZZ_CHECK(std::memcmp(buffer.data(), stream.data() + reader->position, length) == 0);
  reader->position += length;
  while (reader->pieceEnd < reader->position) reader->takePiece();
  if (result == LINE_PIECE_CLOSED) {
    while (reader->nextPiece < reader->feed->pieces.size()) reader->takePiece();
  }
  FUZZ_CHECK(bufferedByteCount(socket) == reader->buffered());
  return result != LINE_PIECE_CLOSED;
}

// One block (terminated) or raw read; false once the stream has ended.
bool checkBlock(Reader* reader, int socket, std::size_t maximum, bool raw) {
  // A packet read with less room than the packet would lose its rest, which
  // a stream never does: ask for the whole next piece when nothing is
  // buffered.
  if (reader->buffered() == 0 && reader->nextPiece < reader->feed->pieces.size()) {
    std::size_t next = reader->feed->pieces[reader->nextPiece].size();
    if (maximum < next) maximum = next;
  }
  std::string buffer(maximum + 2, '\x7f');
  long count = raw ? receiveRaw(socket, buffer.data(), maximum) : receiveBlock(socket, buffer.data(), maximum);
  FUZZ_CHECK(buffer[maximum + 1] == '\x7f');
  const std::string& stream = reader->feed->stream;
  if (reader->position == stream.size()) {
    FUZZ_CHECK(count == (raw ? 0 : -1));
    if (!raw) FUZZ_CHECK(buffer[0] == '\0');
    return false;
  }
  std::size_t expected = 0;
  if (reader->buffered() > 0) {
    expected = reader->buffered() < maximum ? reader->buffered() : maximum;
  } else {
    reader->takePiece();
    expected = reader->buffered();
  }
  FUZZ_CHECK(count == static_cast<long>(expected));
  FUZZ_CHECK(std::memcmp(buffer.data(), stream.data() + reader->position, expected) == 0);
  if (!raw) FUZZ_CHECK(buffer[expected] == '\0');
  if (raw) FUZZ_CHECK(buffer[expected] == '\x7f');
  reader->position += expected;
  FUZZ_CHECK(bufferedByteCount(socket) == reader->buffered() || (reader->buffered() == 0 && bufferedByteCount(socket) == 0));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::size_t pieceCount = input.ConsumeIntegralInRange<std::size_t>(0, PIECE_COUNT_LIMIT);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < pieceCount && input.remaining_bytes() > 0; ++i) {
    pieces.push_back(input.ConsumeRandomLengthString(PIECE_LIMIT));
  }
  fuzz::PacketFeed feed;
  if (!feed.open(pieces)) return 0;
  Reader reader{&feed};
  bool more = true;
  for (int round = 0; more && round < OPERATION_LIMIT; ++round) {
    unsigned kind = input.ConsumeIntegralInRange<unsigned>(0, 4);
    std::size_t room = input.ConsumeIntegralInRange<std::size_t>(1, 300);
    switch (kind) {
      case 0:
      case 1:
        more = checkLine(&reader, feed.near, room);
        if (!more) more = reader.position < feed.stream.size();
        break;
      case 2:
        more = checkBlock(&reader, feed.near, room, false);
        break;
      case 3:
        more = checkPiece(&reader, feed.near, room);
        break;
      default:
        more = checkBlock(&reader, feed.near, room, true);
        break;
    }
    if (input.remaining_bytes() == 0 && round > 0) {
      // Read the rest as lines so that the end is always reached.
      while (checkLine(&reader, feed.near, room) || reader.position < feed.stream.size()) {
      }
      more = false;
    }
  }
  closeSocket(feed.near);
  FUZZ_CHECK(bufferedByteCount(feed.near) == 0);
  return 0;
}
