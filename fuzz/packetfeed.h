// A peer for the receive routines: a local packet socket pair whose far end
// holds the input's pieces, one packet each, then the end of the stream. A
// read of the near end gets at most one piece, so the routines see the bytes
// arrive in the pieces the fuzzer chose.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fuzz {

struct PacketFeed {
  int near = -1;
  std::vector<std::string> pieces;  // what was sent, in order
  std::string stream;               // every piece, joined

  // Sends the pieces (empty ones are left out: an empty packet would read as
  // the end). false when the socket pair cannot be had.
  bool open(const std::vector<std::string>& input) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return false;
    near = pair[0];
    int sendBuffer = 4 * 1024 * 1024;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    for (const std::string& piece : input) {
      if (piece.empty()) continue;
      if (send(pair[1], piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
      pieces.push_back(piece);
      stream += piece;
    }
    shutdown(pair[1], SHUT_WR);
    close(pair[1]);
    return true;
  }
};

}  // namespace fuzz
