// Tests of the buffered receivers: lines and blocks mixed on one connection,
// lines split over many segments, peers that close early, over-long lines
// (cut by receiveLine, read on in pieces by receiveLinePiece), the
// per-socket buffers and their release.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "socket_pair.h"

namespace {

// Each test feeds known bytes into one end of a SocketPair and checks what the receive functions
// hand back at the other. lineOf and pieceOf wrap a single receiving call and turn its buffer into
// a string, so that text and result can be compared side by side. What ties the calls together is
// the store of bytes read from a socket but not yet handed out: line, piece, block and raw reads
// must share it, so their order on a socket decides what each one sees. Where the sender could
// block on a full socket, it runs in its own thread.
std::string lineOf(int socket, std::size_t size, int* result) {
  std::vector<char> buffer(size + 1, '#');
  *result = receiveLine(socket, buffer.data(), size);
  // The text stops at the first NUL, so this relies on receiveLine writing a terminator, also when
  // it returns 0. pieceOf takes the length from the call instead and can therefore show NUL bytes.
  return std::string(buffer.data());
}

std::string lineOf(int socket, int* result) { return lineOf(socket, 256, result); }

// Only LF ends a line. The ending comes back as part of the text, and a CR in the middle does not
// split the line.
TEST(NetReceiveLine, KeepsLineEndsAsSent) {
  SocketPair pair;
  ASSERT_GE(pair.near, 0);
  pair.put("220 ready\r\nbare\n\r\n\nCR alone\r stays\r\n");
  const char* expected[] = {"220 ready\r\n", "bare\n", "\r\n", "\n", "CR alone\r stays\r\n"};
  for (const char* line : expected) {
    int result = -1;
    EXPECT_EQ(lineOf(pair.near, &result), line);
    EXPECT_EQ(result, 1);
  }
}

// Result 1 stands for a line, 0 for the end of the stream. The unfinished text comes once together
// with the 0; later calls give 0 and an empty text.
TEST(NetReceiveLine, PeerClosingMidLineGivesZeroAndThePartialText) {
  SocketPair pair;
  pair.put("whole\r\nbroken li");
  pair.closeFar();
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "whole\r\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lineOf(pair.near, &result), "broken li");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lineOf(pair.near, &result), "");
  EXPECT_EQ(result, 0);
}

TEST(NetReceiveLine, PeerClosingBeforeAnythingGivesZeroAndEmptyText) {
  SocketPair pair;
  pair.closeFar();
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "");
  EXPECT_EQ(result, 0);
}

TEST(NetReceiveLine, LineSplitOverManySegments) {
  SocketPair pair;
  std::string line = "200 this line arrives one piece at a time";
  std::thread writer([&] {
    for (char c : line) {
      pair.put(std::string(1, c));
      // The pause lets the reader catch up between bytes, so a single call has to go back to the
      // socket many times before it meets the LF.
      usleep(500);
    }
    // The line end arrives together with the next line, so the call must stop at the LF and keep
    // "next\n" for the one after.
    pair.put("\r\nnext\n");
  });
  int result = -1;
  std::string first = lineOf(pair.near, &result);
  writer.join();
  EXPECT_EQ(first, line + "\r\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lineOf(pair.near, &result), "next\n");
}

// Buffer of size 8: at most 7 bytes and the terminator.
struct LongLineCase {
  const char* sent;
  const char* first;
  int firstResult;
  // What the following call on the same socket gives, which shows where the first call left the
  // stream.
  const char* second;
  int secondResult;
};

// "abcdefg\n" needs 9 bytes with its terminator, so in a buffer of 8 the LF is dropped, yet it is
// still consumed and the next call starts at "next". A cut line also returns 1; the missing LF is
// what tells it apart. If the stream ends before the LF is found, the result is 0 even though the
// buffer is full.
TEST(NetReceiveLine, OverLongLinesAreCutAndTheirRestSkipped) {
  const LongLineCase cases[] = {
      {"abcdef\nnext\n", "abcdef\n", 1, "next\n", 1},           // exactly fits
      {"abcdefg\nnext\n", "abcdefg", 1, "next\n", 1},           // the LF does not fit
      {"abcdefghijklmnop\r\nnext\n", "abcdefg", 1, "next\n", 1},  // rest skipped
      {"abcdefghijkl", "abcdefg", 0, "", 0},                    // closed while skipping
  };
  for (const LongLineCase& c : cases) {
    SocketPair pair;
    pair.put(c.sent);
    // Bytes already sent stay readable after the close. The last case needs it: without an end of
    // stream, the search for the LF would go on waiting.
    pair.closeFar();
    int result = -1;
    EXPECT_EQ(lineOf(pair.near, 8, &result), c.first) << c.sent;
    EXPECT_EQ(result, c.firstResult) << c.sent;
    EXPECT_EQ(lineOf(pair.near, 8, &result), c.second) << c.sent;
    EXPECT_EQ(result, c.secondResult) << c.sent;
  }
}

TEST(NetReceiveLine, LineLongerThanTheSocketBufferIsStillCutAtItsLineFeed) {
  SocketPair pair;
  std::string longLine(RECEIVE_BUFFER_SIZE * 2 + 17, 'x');
  // The text may exceed what the system queues for a socket, so writing it on the reading thread
  // could block for good.
  std::thread writer([&] { pair.put(longLine + "\nafter\n"); });
  int result = -1;
  std::string first = lineOf(pair.near, 100, &result);
  EXPECT_EQ(first, std::string(99, 'x'));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(lineOf(pair.near, &result), "after\n");
  writer.join();
}

TEST(NetReceive, LinesAndBlocksMixedOnOneConnectionLoseNoByte) {
  SocketPair pair;
  std::string body;
  for (int i = 0; i < 5000; i++) body += static_cast<char>('a' + i % 26);
  std::string sent = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n.\r\ntrailer\n";
  std::thread writer([&] {
    // Uneven pieces so that line ends and block edges fall anywhere.
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < sent.size()) {
      pair.put(sent.substr(at, piece));
      at += piece;
      // Runs 1, 4, 13, 40, 121, 364, 93 and so on. The result lies between 1 and 1000, so the loop
      // always moves forward, and substr shortens the last piece.
      piece = piece * 3 % 1000 + 1;
    }
    pair.closeFar();
  });
  std::string got;
  int result = -1;
  for (int i = 0; i < 3; i++) got += lineOf(pair.near, &result);
  EXPECT_EQ(got, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  char block[701];
  std::size_t bodyLeft = body.size();
  while (bodyLeft > 0) {
    // One byte less than the array, because receiveBlock puts a terminator after the bytes it
    // counts.
    std::size_t ask = bodyLeft < 700 ? bodyLeft : 700;
    // May return fewer bytes than asked, so the loop subtracts the real count. Asking for no more
    // than bodyLeft keeps the lines after the body out of the block.
    int count = receiveBlock(pair.near, block, ask);
    ASSERT_GT(count, 0);
    ASSERT_LE(static_cast<std::size_t>(count), ask);
    EXPECT_EQ(block[count], '\0');
    got.append(block, static_cast<std::size_t>(count));
    bodyLeft -= static_cast<std::size_t>(count);
  }
  // The rest is again three lines: the "\r\n" after the body, ".\r\n" and "trailer\n".
  for (int i = 0; i < 3; i++) got += lineOf(pair.near, &result);
  EXPECT_EQ(result, 1);
  writer.join();
  EXPECT_EQ(got, sent);
  // receiveBlock reports the end of the stream as -1, not 0.
  EXPECT_EQ(receiveBlock(pair.near, block, 700), -1);
}

TEST(NetReceive, BlockHandsOutBufferedBytesFirstAndNoMoreThanAsked) {
  SocketPair pair;
  pair.put("A\r\nBCDEF");
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "A\r\n");
  // The line read took everything that had arrived into the buffer.
  EXPECT_EQ(bufferedByteCount(pair.near), 5u);
  char block[101];
  EXPECT_EQ(receiveBlock(pair.near, block, 3), 3);
  EXPECT_STREQ(block, "BCD");
  // With 2 bytes left and 100 asked, the call returns what it has and does not wait for more.
  EXPECT_EQ(receiveBlock(pair.near, block, 100), 2);
  EXPECT_STREQ(block, "EF");
  EXPECT_EQ(bufferedByteCount(pair.near), 0u);
  pair.put("GH");
  EXPECT_EQ(receiveBlock(pair.near, block, 100), 2);
  EXPECT_STREQ(block, "GH");
  pair.closeFar();
  EXPECT_EQ(receiveBlock(pair.near, block, 100), -1);
  EXPECT_STREQ(block, "");
}

TEST(NetReceive, RawReadTellsOrderlyCloseFromFailure) {
  SocketPair pair;
  pair.put("x\nyz");
  pair.closeFar();
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "x\n");
  char raw[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  // The raw read must also deliver the "yz" that followed the line, wherever it is held by now;
  // going straight to the socket could lose it.
  EXPECT_EQ(receiveRaw(pair.near, raw, sizeof raw), 2);
  EXPECT_EQ(std::string(raw, 3), "yz#");  // no terminator
  // Here 0 is the orderly close and -1 a failure, a difference that receiveBlock does not make.
  EXPECT_EQ(receiveRaw(pair.near, raw, sizeof raw), 0);
  EXPECT_EQ(receiveRaw(-1, raw, sizeof raw), -1);
  EXPECT_EQ(receiveBlock(-1, raw, 4), -1);
}

TEST(NetReceive, WaitReadableCountsBufferedBytes) {
  SocketPair pair;
  EXPECT_EQ(waitReadable(pair.near, 0), 0);
  pair.put("one\ntwo\n");
  EXPECT_EQ(waitReadable(pair.near, 5), 1);
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "one\n");
  // "two\n" waits in the buffer, not in the socket.
  pollfd entry{pair.near, POLLIN, 0};
  // The descriptor alone looks idle although a whole line is ready. A caller that polled it
  // directly would wait for data it already has, which is why waitReadable looks at the buffer
  // first.
  EXPECT_EQ(poll(&entry, 1, 0), 0);
  EXPECT_EQ(waitReadable(pair.near, 0), 1);
  EXPECT_EQ(lineOf(pair.near, &result), "two\n");
  pair.closeFar();
  EXPECT_EQ(waitReadable(pair.near, 5), 1);  // the end of the stream is ready too
  EXPECT_EQ(waitReadable(-1, 0), -1);
}

TEST(NetReceive, ClosingDropsTheBufferSoAReusedDescriptorStartsClean) {
  int oldNumber = -1;
  {
    SocketPair pair;
    pair.put("first\nleft over in the buffer\n");
    int result = -1;
    EXPECT_EQ(lineOf(pair.near, &result), "first\n");
    EXPECT_GT(bufferedByteCount(pair.near), 0u);
    oldNumber = pair.near;
  }
  SocketPair fresh;
  // The lowest free descriptor is taken again, so the new socket has the old number.
  ASSERT_EQ(fresh.near, oldNumber);
  // Buffered bytes are found by descriptor number. Had the old ones survived the close, the new
  // connection would get "left over in the buffer" as its first line.
  EXPECT_EQ(bufferedByteCount(fresh.near), 0u);
  fresh.put("fresh\n");
  int result = -1;
  EXPECT_EQ(lineOf(fresh.near, &result), "fresh\n");
}

TEST(NetReceive, CloseSocketIsHarmlessOnClosedAndMissingSockets) {
  closeSocket(-1);
  SocketPair pair;
  pair.closeFar();
  int result = -1;
  lineOf(pair.near, &result);
  closeSocket(pair.near);  // peer gone already
  int number = pair.near;
  pair.near = -1;
  closeSocket(number);  // closed already
  // There is no value to check; the test passes by getting here.
  SUCCEED();
}

// The number of sockets exceeds RECEIVE_SLOT_COUNT by four, so they cannot all hold a slot at the
// same time.
TEST(NetReceive, MoreSocketsThanSlotsLoseNothing) {
  constexpr int count = static_cast<int>(RECEIVE_SLOT_COUNT) + 4;
  std::vector<SocketPair> pairs(count);
  for (int i = 0; i < count; i++) pairs[i].put("first " + std::to_string(i) + "\nsecond " + std::to_string(i) + "\n");
  int result = -1;
  // Reading one line from every socket before any second line leaves them all with unread data at
  // once. A receiver that dropped one socket's bytes to serve another would fail in the next loop.
  for (int i = 0; i < count; i++) EXPECT_EQ(lineOf(pairs[i].near, &result), "first " + std::to_string(i) + "\n");
  for (int i = 0; i < count; i++) EXPECT_EQ(lineOf(pairs[i].near, &result), "second " + std::to_string(i) + "\n");
}

// "c17\r\n" for the tag c and the number 17. Built by appending: GCC 12 at
// -O3 takes the insert at the front that "c" + text makes for an overlap
// (-Wrestrict).
std::string taggedLine(char tag, int number) {
  std::string line(1, tag);
  line += std::to_string(number);
  line += "\r\n";
  return line;
}

TEST(NetReceive, TwoThreadsOnTwoSocketsKeepTheirOwnBytes) {
  SocketPair control;
  SocketPair data;
  constexpr int lines = 2000;
  auto feed = [](SocketPair* pair, char tag) {
    for (int i = 0; i < lines; i++) pair->put(taggedLine(tag, i));
    pair->closeFar();
  };
  // Stops at the first result other than 1 and counts only lines that come in their expected
  // place, so a lost, repeated or foreign line leaves the count below 2000.
  auto drain = [](int socket, char tag, int* good) {
    char buffer[64];
    for (int i = 0; i < lines; i++) {
      if (receiveLine(socket, buffer, sizeof buffer) != 1) return;
      if (std::string(buffer) == taggedLine(tag, i)) (*good)++;
    }
  };
  int goodControl = 0;
  int goodData = 0;
  std::thread feedControl(feed, &control, 'c');
  std::thread feedData(feed, &data, 'd');
  std::thread readData(drain, data.near, 'd', &goodData);
  // Runs on this thread while readData drains the other socket, so both receive at the same time.
  drain(control.near, 'c', &goodControl);
  // goodData is written by that thread and may be read only after this join.
  readData.join();
  feedControl.join();
  feedData.join();
  EXPECT_EQ(goodControl, lines);
  EXPECT_EQ(goodData, lines);
}

}  // namespace

// ---- receiveLinePiece ------------------------------------------------------

namespace {

struct Piece {
  LinePieceResult result;
  std::string bytes;
};

// Gives failure messages a word where the bare enum would print as a number.
std::string pieceResultName(LinePieceResult result) {
  switch (result) {
    case LINE_PIECE_FAILED: return "FAILED";
    case LINE_PIECE_CLOSED: return "CLOSED";
    case LINE_PIECE_END: return "END";
    case LINE_PIECE_PART: return "PART";
  }
  return "?";
}

Piece pieceOf(int socket, std::size_t size) {
  std::vector<char> buffer(size + 1, '#');
  // A start value the call has to replace: with a size of 8, leaving it untouched would fail the
  // check below.
  std::size_t length = 12345;
  LinePieceResult result = receiveLinePiece(socket, buffer.data(), size, &length);
  EXPECT_LE(length, size);
  // A piece may fill all size bytes and gets no terminator, unlike a line from receiveLine. The
  // spare byte shows whether anything was written beyond them.
  EXPECT_EQ(buffer[size], '#') << "written past the size";
  return {result, std::string(buffer.data(), length)};
}

struct PieceCase {
  const char* name;
  // A std::string, since a sent text may contain NUL bytes.
  std::string sent;
  std::size_t size;
  std::vector<Piece> expected;  // then the peer is closed: one more CLOSED, empty
};

using namespace std::string_literals;

// A piece is PART when the buffer fills before an LF is seen, and END when the LF is its last
// byte. So with size 8, "abcdefg\n" is one END, while "abcdefgh\n" gives a full PART and then the
// LF alone.
const PieceCase pieceCases[] = {
    {"ShortLine", "abc\r\n", 8, {{LINE_PIECE_END, "abc\r\n"}}},
    {"ExactFit", "abcdefg\n", 8, {{LINE_PIECE_END, "abcdefg\n"}}},
    {"LineFeedInTheNextPiece", "abcdefgh\n", 8, {{LINE_PIECE_PART, "abcdefgh"}, {LINE_PIECE_END, "\n"}}},
    {"CarriageReturnAndLineFeedSplit", "abcdefg\r\n", 8, {{LINE_PIECE_PART, "abcdefg\r"}, {LINE_PIECE_END, "\n"}}},
    {"ThreePieces", "0123456789abcdefXY\n", 8,
     {{LINE_PIECE_PART, "01234567"}, {LINE_PIECE_PART, "89abcdef"}, {LINE_PIECE_END, "XY\n"}}},
    {"NulBytesKept", "ab\0cd\0\r\n"s, 16, {{LINE_PIECE_END, "ab\0cd\0\r\n"s}}},
    {"NothingPastTheLineFeedTaken", "a\n\nb\r\n", 8,
     {{LINE_PIECE_END, "a\n"}, {LINE_PIECE_END, "\n"}, {LINE_PIECE_END, "b\r\n"}}},
    {"ClosedMidLine", "abc", 8, {{LINE_PIECE_CLOSED, "abc"}}},
    {"ClosedAfterAPart", "abcdefghij", 8, {{LINE_PIECE_PART, "abcdefgh"}, {LINE_PIECE_CLOSED, "ij"}}},
    {"ClosedBeforeAnything", "", 8, {}},
    {"OneByteBuffer", "ab\n", 1, {{LINE_PIECE_PART, "a"}, {LINE_PIECE_PART, "b"}, {LINE_PIECE_END, "\n"}}},
};

class NetReceivePieceTable : public ::testing::TestWithParam<PieceCase> {};

TEST_P(NetReceivePieceTable, Pieces) {
  const PieceCase& c = GetParam();
  SocketPair pair;
  ASSERT_GE(pair.near, 0);
  pair.put(c.sent);
  pair.closeFar();
  for (const Piece& want : c.expected) {
    Piece got = pieceOf(pair.near, c.size);
    EXPECT_EQ(pieceResultName(got.result), pieceResultName(want.result));
    EXPECT_EQ(got.bytes, want.bytes);
  }
  // One call more than the table lists, to show that nothing is left over.
  Piece last = pieceOf(pair.near, c.size);
  EXPECT_EQ(pieceResultName(last.result), "CLOSED");
  EXPECT_EQ(last.bytes, "");
}

// The case name becomes the end of the test name, as in
// Table/NetReceivePieceTable.Pieces/ShortLine, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, NetReceivePieceTable, ::testing::ValuesIn(pieceCases),
                         [](const ::testing::TestParamInfo<PieceCase>& param) { return std::string(param.param.name); });

// Reads one whole line in pieces of at most size bytes; every piece but the
// last fills its buffer.
std::string wholeLineInPieces(int socket, std::size_t size, LinePieceResult* ending) {
  std::string line;
  // The bound turns an endless run of PART results into a failure instead of a hang; ending then
  // keeps the caller's value.
  for (int guard = 0; guard < 1000000; guard++) {
    Piece piece = pieceOf(socket, size);
    line += piece.bytes;
    if (piece.result != LINE_PIECE_PART) {
      *ending = piece.result;
      return line;
    }
    EXPECT_EQ(piece.bytes.size(), size);
  }
  ADD_FAILURE() << "no end of the line";
  return line;
}

TEST(NetReceivePieces, LongLinesComeWholeAndTheNextLineFollows) {
  // The last two sizes ask for as much as RECEIVE_BUFFER_SIZE and one byte more, so a piece can be
  // larger than one buffer's worth.
  const std::size_t sizes[] = {4096, 8195, RECEIVE_BUFFER_SIZE, RECEIVE_BUFFER_SIZE + 1};
  const std::size_t lengths[] = {20000, RECEIVE_BUFFER_SIZE * 3 + 5};
  for (std::size_t size : sizes) {
    for (std::size_t lineLength : lengths) {
      SocketPair pair;
      std::string line;
      // Makes lineLength - 2 bytes; the CR LF added below brings the line to lineLength.
      for (std::size_t i = 0; i + 2 < lineLength; i++) line += static_cast<char>(i % 251);  // NULs and LF-free
      for (char& c : line) {
        // The values run from 0 to 250 and so include 10, the LF, which would end the line early.
        if (c == '\n') c = 'n';
      }
      line += "\r\n";
      std::thread writer([&] {
        pair.put(line + "next\n");
        pair.closeFar();
      });
      LinePieceResult ending = LINE_PIECE_FAILED;
      // Compared inside EXPECT_TRUE, so a failure prints the two sizes and not thousands of binary
      // bytes.
      EXPECT_TRUE(wholeLineInPieces(pair.near, size, &ending) == line) << size << " " << lineLength;
      EXPECT_EQ(pieceResultName(ending), "END");
      int result = -1;
      EXPECT_EQ(lineOf(pair.near, &result), "next\n");
      // The writer holds references to pair and line, which end with this round of the loop.
      writer.join();
    }
  }
}

TEST(NetReceivePieces, LinesPiecesAndBlocksMixLosingNoByte) {
  SocketPair pair;
  pair.put("first\r\n0123456789\nBLOCK");
  pair.closeFar();
  int result = -1;
  EXPECT_EQ(lineOf(pair.near, &result), "first\r\n");
  Piece piece = pieceOf(pair.near, 4);
  EXPECT_EQ(piece.bytes, "0123");
  // Continues at the "4" where the 4-byte piece stopped, and ends at the LF although there is room
  // for "BLOCK".
  piece = pieceOf(pair.near, 100);
  EXPECT_EQ(pieceResultName(piece.result), "END");
  EXPECT_EQ(piece.bytes, "456789\n");
  char block[16];
  EXPECT_EQ(receiveBlock(pair.near, block, 15), 5);
  EXPECT_STREQ(block, "BLOCK");
}

TEST(NetReceivePieces, ResetIsToldFromAnOrderlyClose) {
  SocketPair pair;
  pair.put("partial");
  // Unread bytes on the far side make its close a reset for this side.
  ASSERT_EQ(::send(pair.near, "x", 1, MSG_NOSIGNAL), 1);
  pair.closeFar();
  Piece piece = pieceOf(pair.near, 64);
  EXPECT_EQ(pieceResultName(piece.result), "FAILED");
  // How much arrives before the reset is left open: an empty text passes as well as all of
  // "partial", but bytes that were never sent do not.
  EXPECT_EQ(std::string("partial").rfind(piece.bytes, 0), 0u) << "not a prefix: " << piece.bytes;
  piece = pieceOf(pair.near, 64);
  // Only END is ruled out, since no LF was sent.
  EXPECT_NE(pieceResultName(piece.result), "END");
}

TEST(NetReceivePieces, BadArgumentsFailWithoutReading) {
  SocketPair pair;
  pair.put("kept\n");
  char buffer[8];
  std::size_t length = 99;
  EXPECT_EQ(receiveLinePiece(-1, buffer, sizeof buffer, &length), LINE_PIECE_FAILED);
  // A failing call must still set the length, so the 99 may not remain.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(receiveLinePiece(pair.near, buffer, 0, &length), LINE_PIECE_FAILED);
  EXPECT_EQ(receiveLinePiece(pair.near, nullptr, 8, &length), LINE_PIECE_FAILED);
  int result = -1;
  // The line is still whole, so the refused calls took nothing from the stream.
  EXPECT_EQ(lineOf(pair.near, &result), "kept\n");
}

TEST(NetReceivePieces, SocketsBeyondTheSlotsReadTheSamePieces) {
  constexpr int count = static_cast<int>(RECEIVE_SLOT_COUNT) + 2;
  std::vector<SocketPair> pairs(count);
  for (SocketPair& pair : pairs) pair.put("0123456789\r\nab\0c\n"s);
  // Stops every socket in the middle of a line before any is read further, so each rest, "89\r\n"
  // and what follows, has to be kept for its own socket, including those without a slot.
  for (SocketPair& pair : pairs) {
    Piece piece = pieceOf(pair.near, 8);
    EXPECT_EQ(piece.bytes, "01234567");
    EXPECT_EQ(pieceResultName(piece.result), "PART");
  }
  for (SocketPair& pair : pairs) {
    Piece piece = pieceOf(pair.near, 8);
    EXPECT_EQ(piece.bytes, "89\r\n");
    EXPECT_EQ(pieceResultName(piece.result), "END");
    piece = pieceOf(pair.near, 8);
    EXPECT_EQ(piece.bytes, "ab\0c\n"s);
    pair.closeFar();
    piece = pieceOf(pair.near, 8);
    EXPECT_EQ(pieceResultName(piece.result), "CLOSED");
  }
}

}  // namespace
