// Sockets: the control connection, sending texts, buffered receiving of
// lines, blocks and raw bytes, and moving a stream into a file in the kernel. Each socket has one receive buffer, and every
// read on a socket draws from it, so line and block reads can be mixed on one
// connection without losing a byte. A socket read through these routines is
// closed with closeSocket, which lets its buffer go with it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// The control connection of the run; -1 when none is open.
extern int controlSocket;

// ---- connect.cpp ---------------------------------------------------------

// Connects to host on port modulo 65536. host is a bracketed IPv6 literal
// ("[::1]", "[fe80::1%eth0]"), a dotted IPv4 address when it starts with a
// digit (never looked up), or a name whose addresses (IPv6 and IPv4) are
// tried in the resolver's order until one connects. The socket, or -1.
int connectToHost(const char* host, int port);

// Why the last connectToHost failed: "connection refused", "no such host",
// "timed out", "network unreachable", "host unreachable", or the system's
// words for another error. Read by the thread that called it.
const char* connectFailureReason();

// Creates a stream socket of the address's family and connects it. The
// socket, or -1 (errno tells why).
int openConnection(const sockaddr* address, socklen_t length);

// The address (IPv4 or IPv6) of the peer of a connected socket and its
// length; false when unknown.
bool peerAddress(int socket, sockaddr_storage* address, socklen_t* length);

// Puts port (modulo 65536) into an IPv4 or IPv6 address; false for another
// family.
bool setAddressPort(sockaddr_storage* address, int port);

// The address as text ("127.0.0.1", "::1"); false when it is none.
bool formatAddress(const sockaddr_storage* address, char* out, std::size_t outSize);

// Shuts the socket down both ways, closes it and drops its receive buffer.
// Harmless on a socket that is closed or broken already, and on -1.
void closeSocket(int socket);

// Makes a command socket send each command at once (TCP_NODELAY), so a
// command sent while earlier ones are still unacknowledged does not wait
// for their acknowledgement. false when the socket refuses it (not a TCP
// socket); the commands then still go out, only later.
bool sendCommandsAtOnce(int socket);

// ---- tls.cpp -------------------------------------------------------------

// Starts TLS on a connected socket: the handshake, then the server's
// certificate checked against the system's trust store (plus the CA file
// named by CORVANE_CA_FILE) and against host ("name", "[::1]", "10.0.0.1").
// true: every later send and receive on the socket goes through TLS, with
// the same buffers and time-outs as a plain one. false: reason holds the
// message that ends the run ("... has expired", "... unknown issuer",
// "... name mismatch", "... handshake ... failed").
bool startTls(int socket, const char* host, char* reason, std::size_t reasonSize);

// True when the socket carries TLS: its bytes must be read and written
// through receive and send routines of this layer, never straight from the
// descriptor.
bool socketUsesTls(int socket);

// The receive and send of a TLS socket (receive.cpp and send.cpp call them):
// count, 0 at the server's orderly close, -1 on failure (an end without
// the closing message included).
long tlsReceive(int socket, char* into, std::size_t maximum);
long tlsSend(int socket, const char* bytes, std::size_t length);

// True when the TLS layer of the socket holds bytes not yet received.
bool tlsPending(int socket);

// Ends TLS on the socket (sends the closing message, frees the session);
// closeSocket calls it. Harmless on a plain socket.
void releaseTls(int socket);

// ---- send.cpp ------------------------------------------------------------

// Sends the text (without its terminator) in one call. Bytes accepted, or -1.
int sendText(int socket, const char* text);

// ---- receive.cpp ---------------------------------------------------------

// Receive buffers: one per socket, at most RECEIVE_SLOT_COUNT sockets at a
// time (a socket beyond them is read a byte at a time, so nothing is lost).
constexpr std::size_t RECEIVE_SLOT_COUNT = 16;
constexpr std::size_t RECEIVE_BUFFER_SIZE = 65536;

// Reads one line, its CR (if any) and LF kept, into buffer (size bytes,
// always terminated). 1: a whole line ending in LF is in the buffer (a line
// longer than size - 1 bytes is cut to size - 1 bytes and the rest of it, up to
// and including its LF, is skipped); 0: the connection closed or failed before
// a LF came, and the buffer holds what arrived of the broken line.
int receiveLine(int socket, char* buffer, std::size_t size);

// What receiveLinePiece found. A line longer than the caller's buffer comes
// in several pieces: each LINE_PIECE_PART, then one LINE_PIECE_END.
enum LinePieceResult : int {
  LINE_PIECE_FAILED = -1,  // the receive failed (a reset) before a LF came
  LINE_PIECE_CLOSED = 0,   // the peer closed in order before a LF came
  LINE_PIECE_END = 1,      // the piece ends the line: its last byte is the LF
  LINE_PIECE_PART = 2,     // the buffer is full and the line goes on
};

// Reads the next piece of a line into buffer: at most size bytes, with no
// terminator, every byte kept as it came (NUL bytes included, CR and LF
// kept); *length is the count stored. After CLOSED or FAILED, *length holds
// what arrived of the broken line in this call (maybe 0). size must be at
// least 1; a size of 0 or a null buffer gives LINE_PIECE_FAILED, length 0.
LinePieceResult receiveLinePiece(int socket, char* buffer, std::size_t size, std::size_t* length);

// Receives at most maximum bytes (what is buffered first, else one receive)
// and terminates them; buffer must hold maximum + 1 bytes. The count (1..N),
// or -1 when the peer closed or the receive failed.
int receiveBlock(int socket, char* buffer, std::size_t maximum);

// Like receiveBlock without the terminator: count, 0 when the peer closed in
// order, -1 when the receive failed (or maximum is 0).
long receiveRaw(int socket, char* buffer, std::size_t maximum);

// Waits until the socket has something to read (buffered bytes, data, or the
// end of the stream), at most seconds. 1 ready, 0 time passed, -1 failure.
// A negative seconds waits without a limit.
int waitReadable(int socket, int seconds);

// The count of bytes received from the socket and not yet handed out.
std::size_t bufferedByteCount(int socket);

// Lets the socket's buffer go, with whatever it still holds (closeSocket
// calls it before it closes the descriptor).
void releaseReceiveBuffer(int socket);

// ---- splice.cpp ----------------------------------------------------------

// How spliceToFile ended.
enum SpliceEnd : int {
  SPLICE_CLOSED = 0,          // the peer closed in order: every byte is in the file
  SPLICE_RECEIVE_FAILED = 1,  // the receive failed (a reset, a socket closed under it)
  SPLICE_WRITE_FAILED = 2,    // a write to the file failed; errno tells why
  SPLICE_REFUSED = 3,         // the kernel will not splice this pair, or the socket carries TLS: read on as usual
};

// No limit for spliceToFileUpTo: up to the end of the stream.
constexpr std::uint64_t SPLICE_NO_LIMIT = UINT64_MAX;

// The progress unit: a notice tells how many whole steps of this many bytes
// the moved count has passed.
constexpr std::size_t SPLICE_STEP_BYTES = 4096;

// Told after every piece that reached the file: its byte count, and the
// number of SPLICE_STEP_BYTES boundaries the total passed with it (0 or more).
using SpliceNotice = void (*)(std::size_t count, std::size_t steps, void* context);

// Moves everything the socket sends, up to the end of its stream, into the
// file descriptor fd without passing the bytes through user space (socket,
// pipe, file). What the socket's receive buffer already holds is written
// first. *moved is the count of bytes that reached the file, whatever the end.
// After SPLICE_REFUSED no byte is lost: all that was taken from the socket is
// in the file, and the caller reads the rest with receiveRaw and its own
// writes. A descriptor opened for appending is switched to writing at its end
// (the kernel splices into no appending file). notice may be nullptr.
SpliceEnd spliceToFile(int socket, int fd, std::uint64_t* moved, SpliceNotice notice, void* context);

// spliceToFile that stops once limit bytes have reached the file, with
// SPLICE_CLOSED and *moved == limit: no byte past the limit is taken from
// the socket, which may hold more.
SpliceEnd spliceToFileUpTo(int socket, int fd, std::uint64_t limit, std::uint64_t* moved, SpliceNotice notice,
                           void* context);
