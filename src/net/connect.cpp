// Opening and closing connections: a host given as a dotted address or as a
// name, IPv4 stream sockets, and the close that also drops a socket's
// receive buffer.
#include "net/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

int controlSocket = -1;

int connectToHost(const char* host, int port) {
  if (host == nullptr || host[0] == '\0') return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the low 16 bits of the port count, so 65536 + 21 reaches port 21.
  address.sin_port = htons(static_cast<std::uint16_t>(static_cast<unsigned>(port) & 0xFFFFu));
  if (host[0] >= '0' && host[0] <= '9') {
    // A host that starts with a digit is an address and never looked up:
    // "1example.invalid" fails here without asking the resolver.
    if (inet_aton(host, &address.sin_addr) == 0) return -1;
    return openConnection(&address);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || answer == nullptr) return -1;
  bool found = false;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in resolved{};
      std::memcpy(&resolved, entry->ai_addr, sizeof resolved);
      address.sin_addr = resolved.sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(answer);
  if (!found) return -1;
  return openConnection(&address);
}

// A connect interrupted by a signal goes on in the background; wait for it
// to finish and take its outcome.
static bool finishInterruptedConnect(int socket) {
  for (;;) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLOUT;
    int ready = poll(&entry, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return false;
    return failure == 0;
  }
}

int openConnection(const sockaddr_in* address) {
  if (address == nullptr) return -1;
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in target = *address;
  if (connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (errno != EINTR || !finishInterruptedConnect(socket)) {
      // The failed socket is closed here, so no descriptor leaks.
      close(socket);
      return -1;
    }
  }
  return socket;
}

bool peerAddress(int socket, in_addr* address) {
  if (socket < 0 || address == nullptr) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.sin_family != AF_INET) return false;
  *address = peer.sin_addr;
  return true;
}

void closeSocket(int socket) {
  if (socket < 0) return;
  // The buffer goes first: once the descriptor is closed its number may be
  // handed to a new socket at once, which must not find these bytes.
  releaseReceiveBuffer(socket);
  shutdown(socket, SHUT_RDWR);
  close(socket);
}
