// A scripted TCP peer for end-to-end tests: listens on 127.0.0.1 port 0,
// accepts the client's control connection on a thread of its own and plays a
// script of steps (expect a line, send bytes, open a passive data listener,
// close, ...), recording everything the client sent. Every wait is bounded;
// the destructor stops the thread and closes every socket on every path.
//
// Example (an FTP-like exchange):
//   ScriptedPeer peer;
//   peer.send("220 ready\r\n")
//       .expectLine("USER anonymous\r\n")
//       .send("331 password\r\n")
//       .receiveLine()                        // any PASS line
//       .send("230 in\r\n")
//       .openDataListener()
//       .expectLine("PASV\r\n")
//       .send("227 Entering Passive Mode ({PASV})\r\n")
//       .dataAccept()
//       .expectLine("RETR a.txt\r\n")
//       .send("150 go\r\n")
//       .dataSend("hello\r\n")
//       .dataClose()
//       .send("226 done\r\n")
//       .waitForClose();
//   peer.start();
//   RunResult result = runCorvane({.args = {"ftp://127.0.0.1:" + std::to_string(peer.port()) + "/a.txt"}});
//   ASSERT_TRUE(peer.finish()) << peer.failure();
//   EXPECT_EQ(peer.received(), (std::vector<std::string>{"USER anonymous\r\n", ...}));
//
// Texts given to send, sendAfter and dataSend may hold placeholders, replaced
// when the step runs: "{PASV}" -> "127,0,0,1,p1,p2" for the data listener
// open at that moment, "{DATAPORT}" -> its port in decimal, "{PORT}" -> the
// control port in decimal.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedPeer {
 public:
  // Binds and listens at once, so port() is valid before start() and a client
  // may connect before the script runs.
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // ---- script steps (add them before start()) ----
  // The script begins by accepting one control connection (bounded by the
  // step limit) unless noInitialAccept() was called.

  // Reads one line (up to and including LF) and compares it byte for byte
  // with text, which should therefore carry its line end, e.g. "QUIT\r\n".
  ScriptedPeer& expectLine(const std::string& text);
  // Reads one line of any content (recorded like every other).
  ScriptedPeer& receiveLine();
  // Reads exactly text.size() bytes and compares them with text (for line
  // ends a line read cannot express, such as LF CR). Recorded as one entry.
  ScriptedPeer& expectBytes(const std::string& text);
  // Sends bytes on the control connection.
  ScriptedPeer& send(const std::string& bytes);
  // Waits ms milliseconds, then sends.
  ScriptedPeer& sendAfter(int ms, const std::string& bytes);
  ScriptedPeer& pause(int ms);
  // Closes the control connection.
  ScriptedPeer& close();
  // Breaks the control connection off with a reset (RST), so that the
  // client's next receive fails instead of seeing an orderly end.
  ScriptedPeer& reset();
  // Reads (and records, as lines) until the client closes the control
  // connection; fails when it does not within the step limit.
  ScriptedPeer& waitForClose();
  // Holds the control connection open without sending until the client
  // closes it or ms milliseconds pass (not a failure either way); whatever
  // the client sends meanwhile is recorded.
  ScriptedPeer& stall(int ms = 60000);
  // Closes the current control connection (if open) and accepts another.
  ScriptedPeer& acceptAgain();

  // Opens (or replaces) the passive data listener on 127.0.0.1 port 0.
  ScriptedPeer& openDataListener();
  // Accepts one connection on the data listener.
  ScriptedPeer& dataAccept();
  ScriptedPeer& dataSend(const std::string& bytes);
  ScriptedPeer& dataClose();
  // Reads the data connection until the client closes it; the bytes are
  // appended to dataReceived().
  ScriptedPeer& dataReceiveAll();

  // ---- settings (before start()) ----
  // The limit of every wait that has none of its own (default 10000 ms).
  ScriptedPeer& setStepLimit(int ms);
  // The script starts without accepting; a later acceptAgain() accepts.
  ScriptedPeer& noInitialAccept();

  // ---- running ----
  // Starts the script on its thread.
  void start();
  // Waits at most ms milliseconds for the script to end; true when it ended
  // and no step failed.
  bool finish(int ms = 20000);
  // Stops the script (pending waits end within a few tens of milliseconds),
  // closes every socket and joins the thread. Safe to call more than once.
  void stop();

  // ---- results (safe to read at any time) ----
  int port() const;      // the control listener's port
  int dataPort() const;  // the current data listener's port, 0 when none
  // Every line the client sent on the control connection(s), in order, each
  // with its line end (a last piece without LF is recorded as it came).
  std::vector<std::string> received() const;
  // Every byte read on data connections.
  std::string dataReceived() const;
  bool failed() const;
  std::string failure() const;  // why a step did not match; empty otherwise
  bool done() const;            // the script has ended (either way)
  int connectionsAccepted() const;

 private:
  struct Step {
    int kind;
    std::string text;
    int ms;
  };
  ScriptedPeer& addStep(int kind, const std::string& text = "", int ms = 0);
  void run();
  void fail(const std::string& why);
  bool acceptOn(int listener, int* out, int limitMs);
  int readLine(std::string* line, int limitMs);
  std::string expand(const std::string& text) const;
  bool sendAll(int fd, const std::string& bytes);
  void record(const std::string& line);
  void closeAll();

  std::vector<Step> steps_;
  int stepLimitMs_ = 10000;
  bool initialAccept_ = true;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> dataListener_{-1};
  std::atomic<int> dataPort_{0};
  int control_ = -1;
  int data_ = -1;
  std::string pending_;  // bytes read past the last line
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> started_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string dataReceived_;
  std::string failure_;
  bool failed_ = false;
};
