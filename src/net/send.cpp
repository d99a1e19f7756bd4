// Sending texts: the whole text, however many sends the system needs for it.
#include "net/net.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

int sendText(int socket, const char* text) {
  if (socket < 0 || text == nullptr) return -1;
  std::size_t length = std::strlen(text);
  std::size_t sent = 0;
  bool secure = socketUsesTls(socket);
  // A stream send may take only part of the text; go on until all of it is
  // accepted. MSG_NOSIGNAL: a peer that has gone away is a failed send, not
  // a SIGPIPE that ends the process.
  while (sent < length) {
    ssize_t count = secure ? tlsSend(socket, text + sent, length - sent)
                           : send(socket, text + sent, length - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (count == 0) return -1;
    sent += static_cast<std::size_t>(count);
  }
  return static_cast<int>(sent);
}
