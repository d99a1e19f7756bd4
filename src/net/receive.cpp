// Receiving: one buffer per socket, from which lines, blocks and raw reads
// all draw, so a caller may read a header line by line and the body as
// blocks without losing a byte.
//
// The buffers sit in a small table of slots. A slot belongs to the socket
// whose descriptor it holds; the descriptor word is atomic and a free slot
// is claimed with compare-and-exchange, so two threads reading two sockets
// (the FTP control and data connections) need no lock. Everything else in a
// slot is touched only by the thread that reads its socket. A slot's memory
// is allocated on first use and kept for the next socket that claims the
// slot: the watchdog may close the control socket while the main thread is
// still blocked in a receive into that memory.
#include "net/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

struct ReceiveSlot {
  std::atomic<int> owner{-1};
  char* bytes = nullptr;
  std::size_t start = 0;
  std::size_t count = 0;
};

}  // namespace

static ReceiveSlot receiveSlots[RECEIVE_SLOT_COUNT];

// The slot of the socket, or nullptr when it has none.
static ReceiveSlot* findSlot(int socket) {
  if (socket < 0) return nullptr;
  for (ReceiveSlot& slot : receiveSlots) {
    if (slot.owner.load(std::memory_order_acquire) == socket) return &slot;
  }
  return nullptr;
}

// The slot of the socket, claiming a free one when it has none yet; nullptr
// when every slot is taken or no memory could be had (the caller then reads
// without a buffer).
static ReceiveSlot* claimSlot(int socket) {
  ReceiveSlot* slot = findSlot(socket);
  if (slot != nullptr || socket < 0) return slot;
  for (ReceiveSlot& candidate : receiveSlots) {
    int expected = -1;
    if (!candidate.owner.compare_exchange_strong(expected, socket, std::memory_order_acq_rel)) continue;
    if (candidate.bytes == nullptr) {
      candidate.bytes = static_cast<char*>(std::malloc(RECEIVE_BUFFER_SIZE));
      if (candidate.bytes == nullptr) {
        candidate.owner.store(-1, std::memory_order_release);
        return nullptr;
      }
    }
    candidate.start = 0;
    candidate.count = 0;
    return &candidate;
  }
  return nullptr;
}

void releaseReceiveBuffer(int socket) {
  ReceiveSlot* slot = findSlot(socket);
  if (slot != nullptr) slot->owner.store(-1, std::memory_order_release);
}

std::size_t bufferedByteCount(int socket) {
  const ReceiveSlot* slot = findSlot(socket);
  return slot == nullptr ? 0 : slot->count;
}

// One receive of at most maximum bytes, retried when a signal interrupts it.
// The count, 0 when the peer closed in order, -1 when the receive failed.
static long receiveOnce(int socket, char* into, std::size_t maximum) {
  if (socketUsesTls(socket)) return tlsReceive(socket, into, maximum);
  for (;;) {
    ssize_t count = recv(socket, into, maximum, 0);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

// A server that writes a reply's status line and its data in two sends (the
// news server does, for every article part) has the data held back by its
// send coalescing until this side acknowledges the status line, and the
// system delays that acknowledgement by up to 40 ms: one stall per command.
// Acknowledging at once after each refill of a line reader removes it. The
// setting lasts only until the system's next delayed acknowledgement, so it
// is made again after every refill; a socket that is no TCP socket ignores it.
static void acknowledgeAtOnce(int socket) {
  int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// Hands out up to maximum buffered bytes; the count handed out.
static std::size_t takeBuffered(ReceiveSlot* slot, char* into, std::size_t maximum) {
  std::size_t count = slot->count < maximum ? slot->count : maximum;
  std::memcpy(into, slot->bytes + slot->start, count);
  slot->start += count;
  slot->count -= count;
  return count;
}

// Line reading for a socket without a slot: a byte per receive, so nothing
// past the LF is taken out of the socket.
static int receiveLineUnbuffered(int socket, char* buffer, std::size_t size) {
  std::size_t stored = 0;
  for (;;) {
    char byte = 0;
    if (receiveOnce(socket, &byte, 1) < 1) {
      buffer[stored] = '\0';
      return 0;
    }
    if (stored < size - 1) buffer[stored++] = byte;
    if (byte == '\n') {
      buffer[stored] = '\0';
      return 1;
    }
  }
}

int receiveLine(int socket, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (socket < 0) return 0;
  ReceiveSlot* slot = claimSlot(socket);
  if (slot == nullptr) return receiveLineUnbuffered(socket, buffer, size);
  std::size_t stored = 0;
  for (;;) {
    if (slot->count == 0) {
      long count = receiveOnce(socket, slot->bytes, RECEIVE_BUFFER_SIZE);
      if (count <= 0) {
        buffer[stored] = '\0';
        return 0;
      }
      acknowledgeAtOnce(socket);
      slot->start = 0;
      slot->count = static_cast<std::size_t>(count);
    }
    const char* from = slot->bytes + slot->start;
    const char* lineFeed = static_cast<const char*>(std::memchr(from, '\n', slot->count));
    std::size_t take = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - from) + 1 : slot->count;
    // What does not fit is consumed all the same: an over-long line is cut
    // and the rest of it, up to its LF, is skipped.
    std::size_t room = size - 1 - stored;
    std::size_t copy = take < room ? take : room;
    std::memcpy(buffer + stored, from, copy);
    stored += copy;
    slot->start += take;
    slot->count -= take;
    if (lineFeed != nullptr) {
      buffer[stored] = '\0';
      return 1;
    }
  }
}

// Piece reading for a socket without a slot: a byte per receive, so nothing
// past the LF is taken out of the socket.
static LinePieceResult receivePieceUnbuffered(int socket, char* buffer, std::size_t size, std::size_t* length) {
  while (*length < size) {
    char byte = 0;
    long count = receiveOnce(socket, &byte, 1);
    if (count < 0) return LINE_PIECE_FAILED;
    if (count == 0) return LINE_PIECE_CLOSED;
    buffer[(*length)++] = byte;
    if (byte == '\n') return LINE_PIECE_END;
  }
  return LINE_PIECE_PART;
}

LinePieceResult receiveLinePiece(int socket, char* buffer, std::size_t size, std::size_t* length) {
  std::size_t ignored = 0;
  if (length == nullptr) length = &ignored;
  *length = 0;
  if (socket < 0 || buffer == nullptr || size == 0) return LINE_PIECE_FAILED;
  ReceiveSlot* slot = claimSlot(socket);
  if (slot == nullptr) return receivePieceUnbuffered(socket, buffer, size, length);
  while (*length < size) {
    if (slot->count == 0) {
      long count = receiveOnce(socket, slot->bytes, RECEIVE_BUFFER_SIZE);
      if (count < 0) return LINE_PIECE_FAILED;
      if (count == 0) return LINE_PIECE_CLOSED;
      acknowledgeAtOnce(socket);
      slot->start = 0;
      slot->count = static_cast<std::size_t>(count);
    }
    // Only the bytes that fit are looked at and taken: the rest of a long
    // line stays buffered for the next piece.
    const char* from = slot->bytes + slot->start;
    std::size_t room = size - *length;
    std::size_t window = slot->count < room ? slot->count : room;
    const char* lineFeed = static_cast<const char*>(std::memchr(from, '\n', window));
    std::size_t take = lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - from) + 1 : window;
    std::memcpy(buffer + *length, from, take);
    *length += take;
    slot->start += take;
    slot->count -= take;
    if (lineFeed != nullptr) return LINE_PIECE_END;
  }
  return LINE_PIECE_PART;
}

long receiveRaw(int socket, char* buffer, std::size_t maximum) {
  if (socket < 0 || buffer == nullptr || maximum == 0) return -1;
  if (maximum > static_cast<std::size_t>(INT_MAX)) maximum = static_cast<std::size_t>(INT_MAX);
  ReceiveSlot* slot = claimSlot(socket);
  if (slot != nullptr && slot->count > 0) return static_cast<long>(takeBuffered(slot, buffer, maximum));
  // A caller that asks for a buffer's worth or more (or a socket without a
  // buffer) gets one receive straight into its own memory.
  if (slot == nullptr || maximum >= RECEIVE_BUFFER_SIZE) return receiveOnce(socket, buffer, maximum);
  // Small blocks (a body is read 4096 bytes at a time) are handed out of one
  // large receive: one system call per buffer instead of one per block.
  long count = receiveOnce(socket, slot->bytes, RECEIVE_BUFFER_SIZE);
  if (count <= 0) return count;
  slot->start = 0;
  slot->count = static_cast<std::size_t>(count);
  return static_cast<long>(takeBuffered(slot, buffer, maximum));
}

int receiveBlock(int socket, char* buffer, std::size_t maximum) {
  if (buffer == nullptr) return -1;
  long count = receiveRaw(socket, buffer, maximum);
  if (count <= 0) {
    if (maximum > 0) buffer[0] = '\0';
    return -1;
  }
  buffer[count] = '\0';
  return static_cast<int>(count);
}

int waitReadable(int socket, int seconds) {
  if (socket < 0) return -1;
  if (bufferedByteCount(socket) > 0 || tlsPending(socket)) return 1;
  std::int64_t limit = seconds < 0 ? -1 : static_cast<std::int64_t>(seconds) * 1000;
  std::int64_t start = monotonicMillisecondsNow();
  for (;;) {
    std::int64_t left = -1;
    if (limit >= 0) {
      left = limit - (monotonicMillisecondsNow() - start);
      if (left < 0) left = 0;
    }
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) return 0;
    // A hang-up or an error is "ready" too: the next read reports it.
    if ((entry.revents & POLLNVAL) != 0) return -1;
    return 1;
  }
}
