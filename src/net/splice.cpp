// Moving a socket's stream into a file inside the kernel: the socket's pages
// are spliced into a pipe and from the pipe into the file, so the bytes never
// pass through user space. The bytes the socket's receive buffer already holds
// (read along with a reply header) go out first, with plain writes.
//
// The kernel refuses some pairs (a file opened for appending, a terminal, a
// file system without splice support, a socket type that cannot lend its
// pages). A refusal is seen on the first splice of each side; whatever was
// taken from the socket by then is written out with plain writes, so the
// caller loses nothing and goes on with its own buffered reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/net.h"
#include "platform/platform.h"

namespace {

// The pipe between the socket and the file, closed on every way out.
struct SplicePipe {
  int ends[2] = {-1, -1};
  ~SplicePipe() {
    if (ends[0] >= 0) close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
  }
};

// Counts the bytes that reached the file and tells the caller, with the
// number of whole SPLICE_STEP_BYTES steps the count crossed.
struct MoveCounter {
  std::uint64_t* moved;
  SpliceNotice notice;
  void* context;

  void add(std::size_t count) {
    if (count == 0) return;
    std::uint64_t before = *moved / SPLICE_STEP_BYTES;
    *moved += count;
    std::uint64_t after = *moved / SPLICE_STEP_BYTES;
    if (notice != nullptr) notice(count, static_cast<std::size_t>(after - before), context);
  }
};

}  // namespace

// The pipe holds this much; a larger pipe takes fewer calls per megabyte. A
// system that will not grow it keeps its default, which also works.
constexpr int SPLICE_PIPE_SIZE = 1024 * 1024;
// The few bytes that pass by hand go through a small buffer on the stack.
constexpr std::size_t PLAIN_COPY_SIZE = 16384;

// Writes out what the socket's receive buffer holds. false when a write failed.
static bool writeBuffered(int socket, int fd, std::uint64_t limit, MoveCounter* counter) {
  char copy[PLAIN_COPY_SIZE];
  while (bufferedByteCount(socket) > 0 && *counter->moved < limit) {
    std::size_t want = bufferedByteCount(socket);
    if (want > sizeof copy) want = sizeof copy;
    if (want > limit - *counter->moved) want = static_cast<std::size_t>(limit - *counter->moved);
    long count = receiveRaw(socket, copy, want);
    if (count <= 0) return true;
    if (!writeWhole(fd, copy, static_cast<std::size_t>(count))) return false;
    counter->add(static_cast<std::size_t>(count));
  }
  return true;
}

// Writes out the pending bytes the pipe holds with plain reads and writes.
// false when a write failed.
static bool drainPipe(int from, int fd, std::size_t pending, MoveCounter* counter) {
  char copy[PLAIN_COPY_SIZE];
  while (pending > 0) {
    std::size_t want = pending < sizeof copy ? pending : sizeof copy;
    ssize_t count = read(from, copy, want);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    if (!writeWhole(fd, copy, static_cast<std::size_t>(count))) return false;
    counter->add(static_cast<std::size_t>(count));
    pending -= static_cast<std::size_t>(count);
  }
  return true;
}

// The kernel will not splice into a file opened for appending. One writer
// appending and one writing at the end are the same thing, so the flag is
// dropped and the offset put at the end (a device or FIFO has no offset).
static void writeAtEnd(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) == 0) return;
  if (fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return;
  struct stat target;
  if (fstat(fd, &target) == 0 && S_ISREG(target.st_mode)) lseek(fd, 0, SEEK_END);
}

// Moves the *count bytes the pipe holds into the file; *count is what is left
// in the pipe. The errno of a failure is kept; refused is set when the kernel
// will not splice into this file.
static bool spliceOut(int from, int fd, std::size_t* count, bool* refused, MoveCounter* counter) {
  OutputWrite gate;
  *refused = false;
  while (*count > 0) {
    ssize_t moved = splice(from, nullptr, fd, nullptr, *count, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (moved < 0) {
      if (errno == EINTR) continue;
      *refused = errno == EINVAL || errno == ENOSYS;
      return false;
    }
    if (moved == 0) {
      errno = EIO;
      return false;
    }
    counter->add(static_cast<std::size_t>(moved));
    *count -= static_cast<std::size_t>(moved);
  }
  return true;
}

SpliceEnd spliceToFile(int socket, int fd, std::uint64_t* moved, SpliceNotice notice, void* context) {
  return spliceToFileUpTo(socket, fd, SPLICE_NO_LIMIT, moved, notice, context);
}

SpliceEnd spliceToFileUpTo(int socket, int fd, std::uint64_t limit, std::uint64_t* moved, SpliceNotice notice,
                           void* context) {
  std::uint64_t ignored = 0;
  if (moved == nullptr) moved = &ignored;
  *moved = 0;
  MoveCounter counter{moved, notice, context};
  if (socket < 0 || fd < 0) return SPLICE_REFUSED;
  // The bytes of a TLS socket must be decrypted on their way: never spliced.
  if (socketUsesTls(socket)) return SPLICE_REFUSED;
  if (!writeBuffered(socket, fd, limit, &counter)) return SPLICE_WRITE_FAILED;
  if (*moved >= limit) return SPLICE_CLOSED;

  SplicePipe pipe;
  if (pipe2(pipe.ends, O_CLOEXEC) != 0) return SPLICE_REFUSED;
  fcntl(pipe.ends[1], F_SETPIPE_SZ, SPLICE_PIPE_SIZE);
  int pipeSize = fcntl(pipe.ends[1], F_GETPIPE_SZ);
  std::size_t chunk = pipeSize > 0 ? static_cast<std::size_t>(pipeSize) : 65536;
  writeAtEnd(fd);

  // Each side may refuse only on its first splice; after that a failure is
  // a failure of the receive or of the write.
  bool socketChecked = false;
  bool fileChecked = false;
  for (;;) {
    if (*moved >= limit) return SPLICE_CLOSED;
    // Never more than the limit leaves the socket: what follows it stays
    // there for the caller.
    std::size_t want = chunk;
    if (limit - *moved < want) want = static_cast<std::size_t>(limit - *moved);
    ssize_t taken = splice(socket, nullptr, pipe.ends[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (taken < 0) {
      if (errno == EINTR) continue;
      if (!socketChecked && (errno == EINVAL || errno == ENOSYS)) return SPLICE_REFUSED;
      return SPLICE_RECEIVE_FAILED;
    }
    socketChecked = true;
    if (taken == 0) return SPLICE_CLOSED;
    std::size_t pending = static_cast<std::size_t>(taken);
    bool refused = false;
    bool out = spliceOut(pipe.ends[0], fd, &pending, &refused, &counter);
    if (!out && (!refused || fileChecked)) return SPLICE_WRITE_FAILED;
    fileChecked = true;
    if (out) continue;
    // The file takes no splice: the bytes in the pipe go out by hand, and the
    // caller reads the rest.
    if (!drainPipe(pipe.ends[0], fd, pending, &counter)) return SPLICE_WRITE_FAILED;
    return SPLICE_REFUSED;
  }
}
