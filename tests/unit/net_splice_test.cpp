// Tests of the in-kernel move of a socket's stream into a file: the bytes
// a header read left in the socket's buffer come first and in order, an
// appending file is appended to, a reset ends with what arrived on disk, and
// a file that takes neither splices nor writes is a write failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "net/net.h"
#include "socket_pair.h"

namespace {

// A file in a fresh directory, removed with it.
struct ScratchFile {
  std::string directory;
  std::string path;
  ScratchFile() {
    char pattern[] = "/tmp/corvane-splice-XXXXXX";
    if (mkdtemp(pattern) != nullptr) directory = pattern;
    path = directory + "/out.bin";
  }
  ~ScratchFile() {
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());
  }
  std::string bytes() const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

// Bytes that show any reordering or loss: each 4-byte word its own offset.
std::string patternOf(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / 4 * 2654435761u) >> ((i % 4) * 8));
  return bytes;
}

void sendAll(int socket, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

struct Notices {
  std::uint64_t bytes = 0;
  std::size_t steps = 0;
};

void countNotice(std::size_t count, std::size_t steps, void* context) {
  auto* notices = static_cast<Notices*>(context);
  notices->bytes += count;
  notices->steps += steps;
}

TEST(NetSplice, BufferedBytesThenTheStreamReachAnAppendingFileInOrder) {
  SocketPair pair;
  ScratchFile file;
  ASSERT_GE(pair.near, 0);
  // A header read takes a whole buffer from the socket and hands out its
  // first bytes; the rest must reach the file before the spliced stream.
  const std::string head = "HEAD\r\n\r\n";
  const std::string body = patternOf(3 * 1024 * 1024 + 123);
  std::thread peer([&] {
    sendAll(pair.far, head + body.substr(0, 5000));
    usleep(20000);
    sendAll(pair.far, body.substr(5000));
    ::shutdown(pair.far, SHUT_WR);
  });
  char first[9];
  ASSERT_EQ(receiveBlock(pair.near, first, head.size()), static_cast<int>(head.size()));
  {
    std::ofstream before(file.path, std::ios::binary);
    before << "kept";
  }
  int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Notices notices;
  std::uint64_t moved = 0;
  SpliceEnd end = spliceToFile(pair.near, fd, &moved, countNotice, &notices);
  peer.join();
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(end, SPLICE_CLOSED);
  EXPECT_EQ(moved, body.size());
  EXPECT_EQ(notices.bytes, body.size());
  EXPECT_EQ(notices.steps, body.size() / SPLICE_STEP_BYTES);
  EXPECT_TRUE(file.bytes() == "kept" + body) << "the file differs from what was sent";
}

// A limit inside the buffered bytes and one inside the spliced stream: the
// file gets exactly that many bytes, and what follows stays readable on the
// socket, in order.
TEST(NetSplice, LimitStopsTheMoveAndLeavesTheRestOnTheSocket) {
  const std::string body = patternOf(300000);
  for (std::uint64_t limit : {std::uint64_t{100}, std::uint64_t{250000}}) {
    SocketPair pair;
    ScratchFile file;
    ASSERT_GE(pair.near, 0);
    std::thread peer([&] {
      sendAll(pair.far, body);
      ::shutdown(pair.far, SHUT_WR);
    });
    char first[5];
    ASSERT_EQ(receiveBlock(pair.near, first, 4), 4);
    int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::uint64_t moved = 0;
    SpliceEnd end = spliceToFileUpTo(pair.near, fd, limit, &moved, nullptr, nullptr);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(end, SPLICE_CLOSED) << limit;
    EXPECT_EQ(moved, limit);
    EXPECT_TRUE(file.bytes() == body.substr(4, limit)) << limit;
    std::string rest;
    char block[65536];
    for (long n = 1; n > 0 && rest.size() < body.size();) {
      n = receiveRaw(pair.near, block, sizeof block);
      if (n > 0) rest.append(block, static_cast<std::size_t>(n));
    }
    peer.join();
    EXPECT_TRUE(rest == body.substr(4 + limit)) << limit << ": " << rest.size() << " bytes after the limit";
  }
}

TEST(NetSplice, ResetKeepsWhatArrivedAndIsAReceiveFailure) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = openConnection(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ASSERT_GE(client, 0);
  int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  ASSERT_GE(server, 0);
  const std::string sent = patternOf(200000);
  std::thread peer([&] {
    sendAll(server, sent);
    usleep(50000);
    linger abrupt{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(server);
  });
  ScratchFile file;
  int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::uint64_t moved = 0;
  SpliceEnd end = spliceToFile(client, fd, &moved, nullptr, nullptr);
  peer.join();
  ::close(fd);
  closeSocket(client);
  EXPECT_EQ(end, SPLICE_RECEIVE_FAILED);
  // A reset may overtake bytes still in flight; what was moved is on disk.
  EXPECT_GT(moved, 0u);
  EXPECT_LE(moved, sent.size());
  EXPECT_TRUE(file.bytes() == sent.substr(0, moved));
}

TEST(NetSplice, FileThatTakesNoSpliceAndNoWriteIsAWriteFailure) {
  // The full device refuses splices, and the plain write of the bytes taken
  // from the socket fails for want of space.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  SocketPair pair;
  sendAll(pair.far, patternOf(10000));
  ::shutdown(pair.far, SHUT_WR);
  std::uint64_t moved = 0;
  SpliceEnd end = spliceToFile(pair.near, fd, &moved, nullptr, nullptr);
  int error = errno;
  ::close(fd);
  EXPECT_EQ(end, SPLICE_WRITE_FAILED);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(moved, 0u);
}

}  // namespace
