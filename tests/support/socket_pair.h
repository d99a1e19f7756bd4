// Two connected stream sockets for the tests of the socket layer: the test
// reads on `near` through the program's receivers (and closes it with the
// program's closeSocket), and plays the peer on `far` with plain writes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/net.h"

struct SocketPair {
  int near = -1;
  int far = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      near = fds[0];
      far = fds[1];
    }
  }
  ~SocketPair() {
    closeSocket(near);
    closeFar();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  // Sends every byte on the peer's side; stops when the other side is gone.
  void put(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(far, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void closeFar() {
    if (far >= 0) ::close(far);
    far = -1;
  }
};
