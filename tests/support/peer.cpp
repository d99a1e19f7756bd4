// The scripted TCP peer: a listener on 127.0.0.1 port 0 and a thread that
// plays the script's steps against the one connection it accepts. Every wait
// polls in short slices so that stop() ends it promptly.
#include "peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "e2e_helpers.h"

namespace {

// Script calls on the test's thread only queue steps. start() then launches run(), which takes the
// first client and plays the steps in order until one fails or stop() is called. Steps must be
// queued before start(), because steps_ has no lock. The script thread owns control_, data_ and
// pending_ until stop() has joined it. What the test may read meanwhile is either atomic or
// guarded by mutex_. Bytes from the control connection pass through pending_, so what one step
// leaves over is there for the next.
enum StepKind {
  STEP_EXPECT_LINE,
  STEP_RECEIVE_LINE,
  STEP_EXPECT_BYTES,
  STEP_SEND,
  STEP_SEND_AFTER,
  STEP_PAUSE,
  STEP_CLOSE,
  STEP_RESET,
  STEP_WAIT_FOR_CLOSE,
  STEP_STALL,
  STEP_ACCEPT_AGAIN,
  STEP_OPEN_DATA_LISTENER,
  STEP_DATA_ACCEPT,
  STEP_DATA_SEND,
  STEP_DATA_CLOSE,
  STEP_DATA_RECEIVE_ALL,
};

// This bounds how late a wait notices stopping_ or its own deadline, since both are looked at
// between slices.
constexpr int SLICE_MS = 20;

// The monotonic clock keeps deadlines right when the wall clock is set during a test. For example,
// 5 s and 250000000 ns give 5250.
long long nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

enum SliceResult { SLICE_EMPTY, SLICE_DATA, SLICE_CLOSED };

// Waits at most one slice for fd to become readable and appends what one
// read gives to *into: SLICE_DATA when bytes came, SLICE_EMPTY when none
// came in the slice (or the read was interrupted), SLICE_CLOSED when the
// other side closed or the read failed.
SliceResult receiveSlice(int fd, std::string* into) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, SLICE_MS) <= 0) return SLICE_EMPTY;
  char buffer[65536];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got > 0) {
    into->append(buffer, static_cast<std::size_t>(got));
    return SLICE_DATA;
  }
  // An error such as ECONNRESET counts as closed, so a client that breaks off abruptly satisfies
  // waitForClose() just as an orderly end does.
  return got == 0 || (errno != EINTR && errno != EAGAIN) ? SLICE_CLOSED : SLICE_EMPTY;
}

// Takes a pointer so that the field itself becomes -1. A second call then does nothing, and cannot
// close a descriptor number that has since been reused.
void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// The search resumes after the inserted text, so a replacement is not itself expanded. The text in
// what must not be empty, because an empty string matches at each position and the loop would not
// end.
std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
  return text;
}

std::string shown(const std::string& bytes) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, which the range test and the digit index
  // need. Byte 0x1b gives digits 1 and 11 and prints as \x1b.
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7f) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return "\"" + out + "\"";
}

}  // namespace

// A failed listen is not reported here. It leaves listener_ negative, and start() turns that into
// a failure.
ScriptedPeer::ScriptedPeer() { listener_ = listenOnLoopback(&port_); }

ScriptedPeer::~ScriptedPeer() {
  // The thread may still be polling listener_, so it has to be joined before that descriptor is
  // closed.
  stop();
  closeFd(&listener_);
}

ScriptedPeer& ScriptedPeer::addStep(int kind, const std::string& text, int ms) {
  // run() holds a reference into steps_ while a step plays, and growing the vector could move the
  // element away under it.
  steps_.push_back({kind, text, ms});
  return *this;
}

ScriptedPeer& ScriptedPeer::expectLine(const std::string& text) { return addStep(STEP_EXPECT_LINE, text); }
ScriptedPeer& ScriptedPeer::receiveLine() { return addStep(STEP_RECEIVE_LINE); }
ScriptedPeer& ScriptedPeer::expectBytes(const std::string& text) { return addStep(STEP_EXPECT_BYTES, text); }
ScriptedPeer& ScriptedPeer::send(const std::string& bytes) { return addStep(STEP_SEND, bytes); }
ScriptedPeer& ScriptedPeer::sendAfter(int ms, const std::string& bytes) { return addStep(STEP_SEND_AFTER, bytes, ms); }
ScriptedPeer& ScriptedPeer::pause(int ms) { return addStep(STEP_PAUSE, "", ms); }
ScriptedPeer& ScriptedPeer::close() { return addStep(STEP_CLOSE); }
ScriptedPeer& ScriptedPeer::reset() { return addStep(STEP_RESET); }
ScriptedPeer& ScriptedPeer::waitForClose() { return addStep(STEP_WAIT_FOR_CLOSE); }
ScriptedPeer& ScriptedPeer::stall(int ms) { return addStep(STEP_STALL, "", ms); }
ScriptedPeer& ScriptedPeer::acceptAgain() { return addStep(STEP_ACCEPT_AGAIN); }
ScriptedPeer& ScriptedPeer::openDataListener() { return addStep(STEP_OPEN_DATA_LISTENER); }
ScriptedPeer& ScriptedPeer::dataAccept() { return addStep(STEP_DATA_ACCEPT); }
ScriptedPeer& ScriptedPeer::dataSend(const std::string& bytes) { return addStep(STEP_DATA_SEND, bytes); }
ScriptedPeer& ScriptedPeer::dataClose() { return addStep(STEP_DATA_CLOSE); }
ScriptedPeer& ScriptedPeer::dataReceiveAll() { return addStep(STEP_DATA_RECEIVE_ALL); }

ScriptedPeer& ScriptedPeer::setStepLimit(int ms) {
  stepLimitMs_ = ms;
  return *this;
}
ScriptedPeer& ScriptedPeer::noInitialAccept() {
  initialAccept_ = false;
  return *this;
}

void ScriptedPeer::start() {
  // A second call must not get further, since assigning to a std::thread that is still joinable
  // terminates the program.
  if (started_.exchange(true)) return;
  if (listener_ < 0) {
    fail("the peer could not listen on 127.0.0.1");
    // With no thread to set it, done_ is set here so that finish() returns at once instead of
    // waiting out its limit.
    done_ = true;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

bool ScriptedPeer::finish(int ms) {
  long long end = nowMs() + ms;
  while (!done_ && nowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS));
  if (!done_) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An earlier failure is kept, as it explains more than the time-out that followed from it.
    if (!failed_) {
      failed_ = true;
      failure_ = "the script did not end within " + std::to_string(ms) + " ms";
    }
  }
  // Read before stop(), because run() sets done_ on its way out even when it was cut short.
  bool ended = done_;
  stop();
  return ended && !failed();
}

void ScriptedPeer::stop() {
  // The order matters: the flag ends the waits, the join waits for run() to leave, and only then
  // may this thread touch the descriptors. The control listener stays open until the destructor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  closeAll();
}

int ScriptedPeer::port() const { return port_; }
int ScriptedPeer::dataPort() const { return dataPort_; }

std::vector<std::string> ScriptedPeer::received() const {
  // The copy is made under the lock, so a test can read while the script thread is still
  // appending.
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}
std::string ScriptedPeer::dataReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataReceived_;
}
bool ScriptedPeer::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}
std::string ScriptedPeer::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}
bool ScriptedPeer::done() const { return done_; }
// Counts control connections only, the first one and those from acceptAgain(). Data connections
// are not included.
int ScriptedPeer::connectionsAccepted() const { return accepted_; }

void ScriptedPeer::fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first reason is stored, so later consequences do not hide the cause.
  if (!failed_) {
    failed_ = true;
    failure_ = why;
  }
}

void ScriptedPeer::record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(line);
}

void ScriptedPeer::closeAll() {
  closeFd(&control_);
  closeFd(&data_);
  int data = dataListener_.exchange(-1);
  if (data >= 0) ::close(data);
}

// Waits for a connection on listener within limitMs; false on time-out or stop.
bool ScriptedPeer::acceptOn(int listener, int* out, int limitMs) {
  long long end = nowMs() + limitMs;
  while (!stopping_ && nowMs() < end) {
    pollfd fd{listener, POLLIN, 0};
    if (poll(&fd, 1, SLICE_MS) > 0) {
      int got = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (got >= 0) {
        *out = got;
        return true;
      }
      // These errors concern one interrupted or abandoned attempt, so the wait goes on. Any other
      // error ends it before the limit.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return false;
    }
  }
  return false;
}

// Reads one line from the control connection into line. Returns 1 for a
// whole line, 0 when the client closed first (line holds any last piece),
// -1 on time-out, stop or error.
int ScriptedPeer::readLine(std::string* line, int limitMs) {
  long long end = nowMs() + limitMs;
  for (;;) {
    // Buffered text is searched before stop, deadline or socket are looked at, so a line that has
    // already arrived is returned even with a limit of 0. If "USER a\r\nPASS b\r\n" came in one
    // read, the first call takes 8 bytes and the second finds its line without reading.
    std::size_t lf = pending_.find('\n');
    if (lf != std::string::npos) {
      *line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      return 1;
    }
    if (stopping_ || nowMs() >= end || control_ < 0) {
      *line = pending_;
      return -1;
    }
    if (receiveSlice(control_, &pending_) == SLICE_CLOSED) {
      *line = pending_;
      // The last piece has been handed to the caller and its connection is over, so it must not
      // become the start of a line from the next one.
      pending_.clear();
      return 0;
    }
  }
}

std::string ScriptedPeer::expand(const std::string& text) const {
  std::string out = text;
  int data = dataPort_;
  if (out.find("{PASV}") != std::string::npos) {
    // The port is split into its high and low byte, as the FTP passive reply wants it. Port 50000
    // gives 195 and 80, so the text becomes 127,0,0,1,195,80.
    out = replaceAll(out, "{PASV}",
                     "127,0,0,1," + std::to_string(data / 256) + "," + std::to_string(data % 256));
  }
  out = replaceAll(out, "{DATAPORT}", std::to_string(data));
  out = replaceAll(out, "{PORT}", std::to_string(port_));
  return out;
}

bool ScriptedPeer::sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  // One deadline covers the whole text, however many partial writes it takes. Empty text succeeds
  // without looking at fd.
  long long end = nowMs() + stepLimitMs_;
  while (sent < bytes.size()) {
    if (stopping_ || nowMs() >= end || fd < 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, SLICE_MS) <= 0) continue;
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE. Without it, SIGPIPE would
    // by default kill the whole test process.
    ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

void ScriptedPeer::run() {
  auto sleepBounded = [this](int ms) {
    long long end = nowMs() + ms;
    while (!stopping_ && nowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS / 2));
  };
  if (initialAccept_) {
    // Without a first client no step is played, and the failure names the wait rather than a step
    // number.
    if (!acceptOn(listener_, &control_, stepLimitMs_)) {
      fail("no client connected within " + std::to_string(stepLimitMs_) + " ms");
      closeAll();
      done_ = true;
      return;
    }
    ++accepted_;
  }
  for (std::size_t index = 0; index < steps_.size() && !stopping_; ++index) {
    const Step& step = steps_[index];
    std::string where = "step " + std::to_string(index + 1) + ": ";
    bool ok = true;
    switch (step.kind) {
      case STEP_EXPECT_LINE:
      case STEP_RECEIVE_LINE: {
        std::string line;
        int got = readLine(&line, stepLimitMs_);
        // Recorded before the verdict, so received() also shows a line that did not match and a
        // last piece without LF.
        if (!line.empty()) record(line);
        if (got != 1) {
          std::string expected = step.kind == STEP_EXPECT_LINE ? "the line " + shown(step.text) : "a line";
          fail(where + "expected " + expected +
               (got == 0 ? ", but the client closed the connection" : ", but none came in time") +
               (line.empty() ? "" : " (last piece " + shown(line) + ")"));
          ok = false;
        } else if (step.kind == STEP_EXPECT_LINE && line != step.text) {
          fail(where + "expected the line " + shown(step.text) + ", got " + shown(line));
          ok = false;
        }
        break;
      }
      case STEP_EXPECT_BYTES: {
        long long end = nowMs() + stepLimitMs_;
        bool closed = false;
        // Bytes left by an earlier line read count first, and the socket is read only while there
        // are too few.
        while (pending_.size() < step.text.size() && !stopping_ && nowMs() < end && control_ >= 0) {
          if (receiveSlice(control_, &pending_) == SLICE_CLOSED) {
            closed = true;
            break;
          }
        }
        // Takes no more than the step asked for. With "\n\r" expected and "\n\rQUIT\r\n" buffered,
        // two bytes are compared and the QUIT line stays for the next step. After a time-out or
        // close the piece is shorter and fails the comparison.
        std::string bytes = pending_.substr(0, step.text.size());
        pending_.erase(0, bytes.size());
        if (!bytes.empty()) record(bytes);
        if (bytes != step.text) {
          fail(where + "expected the bytes " + shown(step.text) + ", got " + shown(bytes) +
               (closed ? " before the client closed" : ""));
          ok = false;
        }
        break;
      }
      case STEP_SEND_AFTER:
        sleepBounded(step.ms);
        [[fallthrough]];
      case STEP_SEND:
      case STEP_DATA_SEND: {
        bool onData = step.kind == STEP_DATA_SEND;
        // Placeholders are expanded now and not when the step was added, because the data port is
        // known only once its listener is open.
        if (!sendAll(onData ? data_ : control_, expand(step.text))) {
          fail(where + (onData ? "could not send on the data connection " : "could not send ") +
               shown(expand(step.text)));
          ok = false;
        }
        break;
      }
      case STEP_PAUSE:
        sleepBounded(step.ms);
        break;
      case STEP_CLOSE:
        closeFd(&control_);
        // Unread bytes belong to the connection just closed, and would otherwise look like the
        // first input of the next one.
        pending_.clear();
        break;
      case STEP_RESET: {
        // A zero linger time turns the close into a reset. What the client
        // has sent and the peer has not read would reset it anyway.
        linger abort{1, 0};
        if (control_ >= 0) setsockopt(control_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        closeFd(&control_);
        pending_.clear();
        break;
      }
      case STEP_WAIT_FOR_CLOSE:
      case STEP_STALL: {
        int limit = step.kind == STEP_STALL ? step.ms : stepLimitMs_;
        long long end = nowMs() + limit;
        int got = -1;
        for (;;) {
          std::string line;
          // The limit covers the whole step, not a single line: if 3000 of 10000 ms have passed,
          // the next read gets 7000. At 0, lines already buffered are still drained and recorded.
          long long left = end - nowMs();
          got = readLine(&line, left > 0 ? static_cast<int>(left) : 0);
          if (!line.empty()) record(line);
          if (got != 1) break;
        }
        if (got == 0) {
          // A close by the client ends both kinds of step well. Running out of time is a failure
          // only for waitForClose(), and not when stop() caused it.
          closeFd(&control_);
        } else if (step.kind == STEP_WAIT_FOR_CLOSE && !stopping_) {
          fail(where + "the client did not close the connection within " + std::to_string(limit) + " ms");
          ok = false;
        }
        break;
      }
      case STEP_ACCEPT_AGAIN:
        closeFd(&control_);
        pending_.clear();
        if (!acceptOn(listener_, &control_, stepLimitMs_)) {
          fail(where + "no further connection came in time");
          ok = false;
        } else {
          ++accepted_;
        }
        break;
      case STEP_OPEN_DATA_LISTENER: {
        closeFd(&data_);
        // Swapping in -1 first means dataListener_ does not name a closed descriptor if opening
        // the new listener fails.
        int old = dataListener_.exchange(-1);
        if (old >= 0) ::close(old);
        int dataPort = 0;
        int fd = listenOnLoopback(&dataPort);
        if (fd < 0) {
          fail(where + "could not open a data listener");
          ok = false;
        } else {
          dataListener_ = fd;
          dataPort_ = dataPort;
        }
        break;
      }
      case STEP_DATA_ACCEPT:
        closeFd(&data_);
        if (dataListener_ < 0 || !acceptOn(dataListener_, &data_, stepLimitMs_)) {
          fail(where + "no data connection came in time");
          ok = false;
        }
        break;
      case STEP_DATA_CLOSE:
        closeFd(&data_);
        break;
      case STEP_DATA_RECEIVE_ALL: {
        long long end = nowMs() + stepLimitMs_;
        bool closed = false;
        while (!stopping_ && nowMs() < end && data_ >= 0) {
          std::string bytes;
          SliceResult got = receiveSlice(data_, &bytes);
          if (got == SLICE_CLOSED) {
            closed = true;
            break;
          }
          // The lock is taken after the wait for data, so dataReceived() is not held up while the
          // connection is quiet.
          std::lock_guard<std::mutex> lock(mutex_);
          dataReceived_ += bytes;
        }
        closeFd(&data_);
        if (!closed && !stopping_) {
          fail(where + "the data connection was not closed in time");
          ok = false;
        }
        break;
      }
      default:
        break;
    }
    // Later steps rely on the state this one should have reached, so the script ends. The sockets
    // are then closed and the client is not left waiting.
    if (!ok) break;
  }
  closeAll();
  // Set last, so whoever sees done_ finds the connections closed and the results complete.
  done_ = true;
}
