// Opening and closing connections: a host given as a bracketed IPv6 literal,
// a dotted IPv4 address or a name (whose addresses, IPv6 and IPv4, are tried
// in the resolver's order until one connects), and the close that also drops
// a socket's receive buffer.
#include "net/net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

int controlSocket = -1;

// Why the last connectToHost failed, in words for the end's message.
static constexpr std::size_t REASON_SIZE = 128;
static char failureReason[REASON_SIZE] = "no connection was tried";

const char* connectFailureReason() { return failureReason; }

static void noteReason(const char* reason) { copyText(failureReason, sizeof failureReason, reason); }

// The reason of a failed connect, from its errno.
static void noteConnectError(int error) {
  switch (error) {
    case ECONNREFUSED: noteReason("connection refused"); return;
    case ETIMEDOUT: noteReason("timed out"); return;
    case ENETUNREACH: noteReason("network unreachable"); return;
    case EHOSTUNREACH: noteReason("host unreachable"); return;
    default: break;
  }
  noteReason(std::strerror(error));
}

// The reason of a failed name lookup.
static void noteLookupError(int result) {
  switch (result) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      noteReason("no such host");
      return;
    case EAI_AGAIN: noteReason("the name could not be looked up now (try again)"); return;
    case EAI_SYSTEM: noteConnectError(errno); return;
    default: noteReason(gai_strerror(result)); return;
  }
}

// The port in network order. A URL's port is 1 to 65535 (its grammar
// refuses any other); only the low 16 bits are taken in any case.
static std::uint16_t networkPort(int port) {
  return htons(static_cast<std::uint16_t>(static_cast<unsigned>(port) & 0xFFFFu));
}

// "[2001:db8::1]" or "[fe80::1%eth0]": the address inside the brackets,
// read without asking the resolver. False when it is no IPv6 address.
static bool readBracketedLiteral(const char* host, sockaddr_in6* address) {
  std::size_t length = std::strlen(host);
  if (length < 3 || host[0] != '[' || host[length - 1] != ']') return false;
  char literal[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
  if (length - 2 >= sizeof literal) return false;
  copyTextPart(literal, sizeof literal, host + 1, length - 2);
  // A zone ("%eth0") names the interface of a link-local address.
  char* zone = std::strchr(literal, '%');
  if (zone != nullptr) {
    *zone++ = '\0';
    address->sin6_scope_id = if_nametoindex(zone);
    if (address->sin6_scope_id == 0) return false;
  }
  return inet_pton(AF_INET6, literal, &address->sin6_addr) == 1;
}

// openConnection, with the reason noted when it fails.
static int connectAddress(const sockaddr* address, socklen_t length) {
  int socket = openConnection(address, length);
  if (socket < 0) noteConnectError(errno);
  return socket;
}

int connectToHost(const char* host, int port) {
  if (host == nullptr || host[0] == '\0') {
    noteReason("no host");
    return -1;
  }
  if (host[0] == '[') {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = networkPort(port);
    if (!readBracketedLiteral(host, &address)) {
      noteReason("no IPv6 address");
      return -1;
    }
    return connectAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (host[0] >= '0' && host[0] <= '9') {
    // A host that starts with a digit is an address and never looked up:
    // "1example.invalid" fails here without asking the resolver.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = networkPort(port);
    if (inet_aton(host, &address.sin_addr) == 0) {
      noteReason("no such host (not an IPv4 address)");
      return -1;
    }
    return connectAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  int looked = getaddrinfo(host, nullptr, &hints, &answer);
  if (looked != 0 || answer == nullptr) {
    if (looked == 0) looked = EAI_NONAME;
    noteLookupError(looked);
    return -1;
  }
  // The resolver's order is the preference order: the first address that
  // takes the connection wins.
  int socket = -1;
  for (const addrinfo* entry = answer; entry != nullptr && socket < 0; entry = entry->ai_next) {
    sockaddr_storage target{};
    if (entry->ai_addrlen > sizeof target) continue;
    std::memcpy(&target, entry->ai_addr, entry->ai_addrlen);
    if (!setAddressPort(&target, port)) continue;
    // The reason of the last address tried is the one shown.
    socket = connectAddress(reinterpret_cast<const sockaddr*>(&target), entry->ai_addrlen);
  }
  freeaddrinfo(answer);
  return socket;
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

int openConnection(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return -1;
  int socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (connect(socket, address, length) != 0) {
    if (errno != EINTR || !finishInterruptedConnect(socket)) {
      // The failed socket is closed here, so no descriptor leaks.
      int failure = errno;
      close(socket);
      errno = failure;
      return -1;
    }
  }
  return socket;
}

bool peerAddress(int socket, sockaddr_storage* address, socklen_t* length) {
  if (socket < 0 || address == nullptr || length == nullptr) return false;
  *length = sizeof *address;
  if (getpeername(socket, reinterpret_cast<sockaddr*>(address), length) != 0) return false;
  return address->ss_family == AF_INET || address->ss_family == AF_INET6;
}

bool setAddressPort(sockaddr_storage* address, int port) {
  if (address->ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(address)->sin_port = networkPort(port);
    return true;
  }
  if (address->ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = networkPort(port);
    return true;
  }
  return false;
}

bool formatAddress(const sockaddr_storage* address, char* out, std::size_t outSize) {
  if (outSize == 0) return false;
  out[0] = '\0';
  const void* bytes = nullptr;
  if (address->ss_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->ss_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (bytes == nullptr) return false;
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(address->ss_family, bytes, text, sizeof text) == nullptr) return false;
  return copyText(out, outSize, text);
}

void closeSocket(int socket) {
  if (socket < 0) return;
  // The buffer goes first: once the descriptor is closed its number may be
  // handed to a new socket at once, which must not find these bytes.
  releaseReceiveBuffer(socket);
  releaseTls(socket);
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

bool sendCommandsAtOnce(int socket) {
  int on = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}
