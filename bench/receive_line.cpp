// Lines per second through receiveLine from a fast peer on loopback: a peer
// thread sends fixed-length lines as fast as the socket takes them, and the
// main thread reads them one by one. With --progress K a news-style progress
// line goes to the console every K lines, as the news and mail clients do;
// --bytewise reads with one receive per byte instead, for comparison.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"

// Times a line reader against a peer thread in the same process. The main thread listens on a
// loopback port, starts the peer, connects to it and reads until the reader reports no further
// line, which happens once the peer has closed its end. Lines and bytes are counted as read, and
// the exit status tells whether the count matches the number asked for.
constexpr std::size_t PEER_CHUNK_SIZE = 1 << 20;
constexpr std::size_t READ_LINE_SIZE = 4096;

// Handed to the peer thread by pointer, so it must outlive that thread's use of it. lineLength
// includes CR LF; playPeer subtracts 2 from it and divides by it, relying on main's lower limit of
// 3.
struct PeerPlan {
  int listener;
  long lines;
  std::size_t lineLength;
};

static double secondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sends plan->lines lines of plan->lineLength bytes (CR LF included), then
// closes the connection.
static void* playPeer(void* argument) {
  const PeerPlan* plan = static_cast<const PeerPlan*>(argument);
  int connection = accept(plan->listener, nullptr, nullptr);
  if (connection < 0) return nullptr;
  // Only whole lines go in, so the chunk can be sent again and again without breaking one: at 70
  // bytes, 14979 lines or 1048530 bytes.
  std::size_t linesPerChunk = PEER_CHUNK_SIZE / plan->lineLength;
  char* chunk = static_cast<char*>(std::malloc(linesPerChunk * plan->lineLength));
  if (chunk == nullptr) {
    close(connection);
    return nullptr;
  }
  for (std::size_t i = 0; i < linesPerChunk; ++i) {
    char* line = chunk + i * plan->lineLength;
    std::memset(line, 'a' + static_cast<int>(i % 26), plan->lineLength - 2);
    line[plan->lineLength - 2] = '\r';
    line[plan->lineLength - 1] = '\n';
  }
  long left = plan->lines;
  while (left > 0) {
    // The last round sends just the lines still owed, a prefix of the same chunk.
    std::size_t lines = left < static_cast<long>(linesPerChunk) ? static_cast<std::size_t>(left) : linesPerChunk;
    std::size_t length = lines * plan->lineLength;
    std::size_t sent = 0;
    while (sent < length) {
      ssize_t n = send(connection, chunk + sent, length - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Ends the outer loop too: the subtraction below then takes left under zero.
        left = 0;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    left -= static_cast<long>(lines);
  }
  std::free(chunk);
  close(connection);
  return nullptr;
}

// The described way of reading a line: one receive per byte.
static int receiveLineBytewise(int socket, char* buffer, std::size_t size) {
  std::size_t stored = 0;
  for (;;) {
    char byte = 0;
    if (recv(socket, &byte, 1, 0) < 1) {
      buffer[stored] = '\0';
      return 0;
    }
    // The last slot stays free for the terminator; bytes beyond it are dropped, but reading goes
    // on to the LF so the next call starts on a new line.
    if (stored < size - 1) buffer[stored++] = byte;
    if (byte == '\n') {
      buffer[stored] = '\0';
      return 1;
    }
  }
}

static long numberArgument(const char* text) {
  // strtol sets errno only on failure, so it is cleared first to tell an overflow from an older
  // error.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    std::fprintf(stderr, "bad number: %s\n", text);
    std::exit(2);
  }
  return value;
}

int main(int argc, char** argv) {
  long lines = 20000000;
  long lineLength = 70;
  long progressEvery = 0;
  bool bytewise = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      lines = numberArgument(argv[++i]);
    } else if (std::strcmp(argv[i], "--line-length") == 0 && i + 1 < argc) {
      lineLength = numberArgument(argv[++i]);
    } else if (std::strcmp(argv[i], "--progress") == 0 && i + 1 < argc) {
      progressEvery = numberArgument(argv[++i]);
    } else if (std::strcmp(argv[i], "--bytewise") == 0) {
      bytewise = true;
    } else {
      std::fprintf(stderr, "usage: %s [--lines N] [--line-length L] [--progress K] [--bytewise]\n", argv[0]);
      return 2;
    }
  }
  // Three bytes are one letter plus CR LF; the upper limit leaves room for the terminator in the
  // read buffer.
  if (lineLength < 3 || static_cast<std::size_t>(lineLength) >= READ_LINE_SIZE) {
    std::fprintf(stderr, "line length must be 3..%zu\n", READ_LINE_SIZE - 1);
    return 2;
  }

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addressLength = sizeof address;
  // The port is left at 0, so the system picks a free one and getsockname writes it back into
  // address for the connect below.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
    std::perror("listener");
    return 1;
  }
  PeerPlan plan{listener, lines, static_cast<std::size_t>(lineLength)};
  pthread_t peer;
  if (!startThread(&peer, playPeer, &plan, 65536)) return 1;
  // The socket is already listening, so this connection can queue even if the peer thread has not
  // reached accept.
  int socket = connectToHost("127.0.0.1", ntohs(address.sin_port));
  if (socket < 0) return 1;

  static char line[READ_LINE_SIZE];
  long received = 0;
  unsigned long long bytes = 0;
  double start = secondsNow();
  for (;;) {
    int whole = bytewise ? receiveLineBytewise(socket, line, sizeof line) : receiveLine(socket, line, sizeof line);
    if (!whole) break;
    ++received;
    bytes += std::strlen(line);
    if (progressEvery > 0 && received % progressEvery == 0) {
      // The added millisecond keeps the rate's divisor above zero.
      double seconds = secondsNow() - start + 0.001;
      consolePrint(COLOUR_YELLOW "Remain: %ld  Article: %ld  Total lines: %ld  CPS: %1.1f Line: %ld" COLOUR_WORKING "\r",
                   lines - received, 1L, received, static_cast<double>(bytes) / seconds, received % 1000);
    }
  }
  // Flushed before the clock is read, so the elapsed time includes this output.
  consoleFlush();
  double elapsed = secondsNow() - start;
  joinThread(peer);
  closeSocket(socket);
  close(listener);
  std::printf("RESULT lines=%ld bytes=%llu seconds=%.4f lines_per_second=%.0f mb_per_second=%.1f\n", received, bytes,
              elapsed, static_cast<double>(received) / elapsed, static_cast<double>(bytes) / elapsed / 1e6);
  return received == lines ? 0 : 1;
}
