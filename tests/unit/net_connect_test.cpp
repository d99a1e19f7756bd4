// Tests of connecting and sending: dotted addresses, names, digit-led names
// that are no address (refused without a lookup), ports modulo 65536, the
// peer address, and sends that the system takes in several parts.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/net.h"

// Every name lookup of the test program passes through here and is counted,
// so a test can tell whether connectToHost asked the resolver at all.
static std::atomic<int> lookupCount{0};

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  lookupCount++;
  if (real == nullptr) return EAI_FAIL;
  // Two names of the test's own: "six.test" has only the IPv6 loopback,
  // "four-then-six.test" the IPv4 loopback first and then the IPv6 one.
  if (node != nullptr && std::string(node) == "six.test") return real("::1", service, hints, result);
  if (node != nullptr && std::string(node) == "four-then-six.test") {
    addrinfo* four = nullptr;
    addrinfo* six = nullptr;
    if (real("127.0.0.1", service, hints, &four) != 0) return EAI_FAIL;
    if (real("::1", service, hints, &six) != 0) {
      freeaddrinfo(four);
      return EAI_FAIL;
    }
    addrinfo* last = four;
    while (last->ai_next != nullptr) last = last->ai_next;
    last->ai_next = six;
    *result = four;
    return 0;
  }
  return real(node, service, hints, result);
}

namespace {

// A listener on 127.0.0.1, port chosen by the system.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) return;
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The accepted connection, or -1 when none came within two seconds.
  int acceptOne() const {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 2000) != 1) return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// A listener on ::1, port chosen by the system; port stays 0 where the
// machine has no IPv6 loopback.
struct Ipv6Listener {
  int fd = -1;
  int port = 0;
  Ipv6Listener() {
    fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin6_port);
  }
  ~Ipv6Listener() {
    if (fd >= 0) ::close(fd);
  }
  Ipv6Listener(const Ipv6Listener&) = delete;
  Ipv6Listener& operator=(const Ipv6Listener&) = delete;
};

// The peer address of a connected socket as formatAddress writes it.
std::string peerText(int socket) {
  sockaddr_storage peer{};
  socklen_t length = 0;
  EXPECT_TRUE(peerAddress(socket, &peer, &length));
  char text[64] = "";
  EXPECT_TRUE(formatAddress(&peer, text, sizeof text));
  return text;
}

struct ConnectCase {
  const char* host;
  int portOffset;
  bool looksUp;
};

TEST(NetConnect, ReachesTheListenerByAddressOrName) {
  const ConnectCase cases[] = {
      {"127.0.0.1", 0, false},
      {"127.1", 0, false},             // the short dotted forms of inet_aton
      {"127.0.0.1", 65536, false},     // the port counts modulo 65536
      {"127.0.0.1", 2 * 65536, false},
      {"localhost", 0, true},
      {"localhost", 65536, true},
  };
  Listener listener;
  ASSERT_GT(listener.port, 0);
  for (const ConnectCase& c : cases) {
    int before = lookupCount.load();
    int socket = connectToHost(c.host, listener.port + c.portOffset);
    EXPECT_GE(socket, 0) << c.host << " +" << c.portOffset;
    EXPECT_EQ(lookupCount.load() != before, c.looksUp) << c.host;
    int accepted = listener.acceptOne();
    EXPECT_GE(accepted, 0) << c.host;
    EXPECT_EQ(peerText(socket), "127.0.0.1");
    closeSocket(socket);
    if (accepted >= 0) ::close(accepted);
  }
}

// A bracketed IPv6 literal connects without a lookup; one that is no IPv6
// address fails without one.
TEST(NetConnect, BracketedLiteralsReachIpv6WithoutALookup) {
  Ipv6Listener listener;
  if (listener.port == 0) GTEST_SKIP() << "IPv6 loopback (::1) is not available on this machine";
  int port = listener.port;
  int before = lookupCount.load();
  int socket = connectToHost("[::1]", port + 65536);
  ASSERT_GE(socket, 0);
  EXPECT_EQ(peerText(socket), "::1");
  closeSocket(socket);
  for (const char* host : {"[127.0.0.1]", "[::1", "[]", "[::1]x", "[no:such::zone%nosuchif]", "[:::]"}) {
    EXPECT_EQ(connectToHost(host, port), -1) << host;
  }
  EXPECT_EQ(lookupCount.load(), before);
}

// A name with only an IPv6 address connects; a name whose first address
// refuses the connection goes on to the next one.
TEST(NetConnect, NamesAreTriedAtEachAddressInOrder) {
  Ipv6Listener listener;
  if (listener.port == 0) GTEST_SKIP() << "IPv6 loopback (::1) is not available on this machine";
  int port = listener.port;
  // The same port on 127.0.0.1 must refuse, so the second address is needed.
  int probe = connectToHost("127.0.0.1", port);
  if (probe >= 0) {
    closeSocket(probe);
    GTEST_SKIP() << "something listens on 127.0.0.1:" << port;
  }
  for (const char* name : {"six.test", "four-then-six.test"}) {
    int socket = connectToHost(name, port);
    ASSERT_GE(socket, 0) << name;
    EXPECT_EQ(peerText(socket), "::1") << name;
    closeSocket(socket);
    int accepted = ::accept(listener.fd, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
  }
}

TEST(NetConnect, DigitLedNamesThatAreNoAddressFailWithoutALookup) {
  const char* hosts[] = {"1example.invalid", "127.0.0.1.x", "0localhost", "256.1.1.1.1"};
  for (const char* host : hosts) {
    int before = lookupCount.load();
    EXPECT_EQ(connectToHost(host, 13), -1) << host;
    EXPECT_EQ(lookupCount.load(), before) << host << " was looked up";
  }
}

TEST(NetConnect, UnknownNamesAndRefusedPortsFail) {
  EXPECT_EQ(connectToHost("no-such-host.invalid", 13), -1);
  EXPECT_EQ(connectToHost("", 13), -1);
  EXPECT_EQ(connectToHost(nullptr, 13), -1);
  int port = 0;
  {
    Listener gone;
    port = gone.port;
  }
  EXPECT_EQ(connectToHost("127.0.0.1", port), -1);
  EXPECT_FALSE(peerAddress(-1, nullptr, nullptr));
}

// A command socket is switched to sending at once; a socket that is no TCP
// socket says it cannot be.
TEST(NetConnect, CommandSocketSendsAtOnce) {
  Listener listener;
  ASSERT_GT(listener.port, 0);
  int socket = connectToHost("127.0.0.1", listener.port);
  ASSERT_GE(socket, 0);
  int accepted = listener.acceptOne();
  int value = -1;
  socklen_t length = sizeof value;
  ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(sendCommandsAtOnce(socket));
  ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_NE(value, 0);
  closeSocket(socket);
  if (accepted >= 0) ::close(accepted);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(sendCommandsAtOnce(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(NetConnect, ControlSocketStartsWithNone) { EXPECT_EQ(controlSocket, -1); }

TEST(NetSend, SendsTheWholeTextEvenWhenTheSystemTakesItInParts) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string text;
  for (int i = 0; i < 3 * 1024 * 1024; i++) text += static_cast<char>('A' + i % 23);
  std::string got;
  std::thread reader([&] {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::recv(fds[1], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(sendText(fds[0], text.c_str()), static_cast<int>(text.size()));
  ::shutdown(fds[0], SHUT_WR);
  reader.join();
  EXPECT_EQ(got, text);
  closeSocket(fds[0]);
  ::close(fds[1]);
}

TEST(NetSend, SendingToAPeerThatWentAwayFailsWithoutEndingTheProcess) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(sendText(fds[0], "QUIT\r\n"), -1);
  EXPECT_EQ(sendText(-1, "QUIT\r\n"), -1);
  EXPECT_EQ(sendText(fds[0], ""), 0);
  closeSocket(fds[0]);
}

}  // namespace
