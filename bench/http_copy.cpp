// The plain copy reader, the yardstick for corvane's HTTP saves: one GET,
// then every receive of up to 256 KiB written straight to the file, the
// reply header left out. No console, no checks beyond the system calls.
//
//   bench_http_copy PORT PATH OUTFILE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Sends one request over loopback and copies the reply's body to a file. Blocks collect in a
// string until the header's end shows; after that each goes straight from the static buffer to the
// output.
constexpr std::size_t READ_SIZE = 256 * 1024;

static char readBuffer[READ_SIZE];

// Serves both the socket and the file, since either may take only part of a block; it goes on from
// the first unwritten byte.
static bool writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_http_copy PORT PATH OUTFILE\n");
    return 2;
  }
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  // The request is HTTP/1.0 without keep-alive, so the server closing the connection marks the end
  // of the body.
  std::string request = std::string("GET ") + argv[2] + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (!writeAll(server, request.data(), request.size())) return 1;
  int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror("open");
    return 1;
  }
  bool inHeader = true;
  std::string header;
  for (;;) {
    ssize_t n = recv(server, readBuffer, sizeof readBuffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    const char* bytes = readBuffer;
    std::size_t count = static_cast<std::size_t>(n);
    if (inHeader) {
      // Collecting the header finds a blank line split across two receives.
      header.append(readBuffer, count);
      std::size_t end = header.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inHeader = false;
      // With 200 bytes held and a block of 1000, an end at 296 leaves 1200 - 300 = 900 body bytes,
      // starting at offset 100.
      std::size_t bodyInBlock = header.size() - (end + 4);
      bytes = readBuffer + count - bodyInBlock;
      count = bodyInBlock;
    }
    if (!writeAll(out, bytes, count)) return 1;
  }
  close(server);
  return close(out) == 0 && !inHeader ? 0 : 1;
}
