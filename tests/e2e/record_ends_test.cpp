// End-to-end tests of the outcome record (CORVANE_RECORD): the exact line
// each kind of end appends, and whole lines when many runs end at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <string>
#include <vector>

#include "dialogues.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

namespace {

using ::testing::HasSubstr;

// The five lines of the HTTP request, then the reply and an orderly close.
void answerHttp(ScriptedPeer& peer, const std::string& reply) {
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine().send(reply).close();
}

// The greeting, login, stream mode, the first passive link and CWD /.
void scriptFtpLoginToRoot(ScriptedPeer& peer) { scriptFtpLogin(peer).expectLine("CWD /\r\n").send("250 here\r\n"); }

void scriptFtpFile(ScriptedPeer& peer, const std::string& name, const std::string& data, const std::string& reply) {
  peer.openDataListener()
      .expectLine("pasv\r\n")
      .send("227 Entering Passive Mode ({PASV})\r\n")
      .dataAccept()
      .expectLine("RETR " + name + "\r\n")
      .send("150 sending " + name + " (" + std::to_string(data.size()) + " bytes)\r\n")
      .dataSend(data)
      .dataClose()
      .send(reply);
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The form of "2026-12-25T08:30:00Z".
bool isUtcStamp(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// A record line with its time and milliseconds fields checked for their form
// and replaced by "T" and "MS", so that the rest compares exactly.
std::string comparable(const std::string& line) {
  std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() != 9) return "not nine fields: " + visible(line);
  if (!isUtcStamp(fields[0])) return "bad time field: " + visible(line);
  if (!allDigits(fields[6])) return "bad milliseconds field: " + visible(line);
  fields[0] = "T";
  fields[6] = "MS";
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) joined += (i == 0 ? "" : "\t") + fields[i];
  return joined;
}

enum PeerScript { NONE, HTTP_OK, HTTP_404, HTTP_CUT, SILENT, FTP_WILDCARD };

struct EndCase {
  const char* name;
  PeerScript script;
  std::vector<std::string> args;  // "{PORT}" is the peer's port (or one nobody serves)
  std::vector<std::pair<std::string, std::string>> files;
  int signalNumber;
  int status;
  std::vector<std::string> lines;  // "{PORT}" likewise; time and milliseconds as T and MS
};

std::string withPort(std::string text, const std::string& port) {
  for (std::size_t at = text.find("{PORT}"); at != std::string::npos; at = text.find("{PORT}", at)) {
    text.replace(at, 6, port);
  }
  return text;
}

void scriptPeer(ScriptedPeer& peer, PeerScript script) {
  switch (script) {
    case NONE: break;
    case HTTP_OK: answerHttp(peer, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"); break;
    case HTTP_404: answerHttp(peer, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n"); break;
    case HTTP_CUT: answerHttp(peer, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhalf\n"); break;
    case SILENT: peer.stall(20000); break;
    case FTP_WILDCARD:
      scriptFtpLoginToRoot(peer);
      peer.expectLine("LIST\r\n")
          .send("150 listing\r\n")
          .dataSend("-rw-r--r--    1 ftp ftp 9 Jun 01  2025 a.zip\r\n"
                    "-rw-r--r--    1 ftp ftp 9 Jun 01  2025 b.zip\r\n")
          .dataClose()
          .send("226 done\r\n")
          .expectLine("TYPE I\r\n")
          .send("200 binary\r\n");
      scriptFtpFile(peer, "a.zip", "data of a", "226 done\r\n");
      scriptFtpFile(peer, "b.zip", "part of b", "426 connection lost\r\n");
      peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
      break;
  }
}

TEST(OutcomeRecord, EachEndWritesItsLine) {
  const std::string http = "http://127.0.0.1:{PORT}/a.txt";
  const std::vector<EndCase> cases = {
      {"ok", HTTP_OK, {"-q", http, "a.txt"}, {}, 0, 0, {"T\t" + http + "\thttp\tok\t5\t5\tMS\t0\ta.txt"}},
      {"not found", HTTP_404, {"-q", http, "a.txt"}, {}, 0, 2,
       {"T\t" + http + "\thttp\tnot-found\t0\t-\tMS\t2\ta.txt"}},
      {"refused connection", NONE, {"-q", http, "a.txt"}, {}, 0, 2,
       {"T\t" + http + "\thttp\tconnect\t0\t-\tMS\t2\ta.txt"}},
      {"time-out", SILENT, {"-q", "-t1", http, "a.txt"}, {}, 0, 1,
       {"T\t" + http + "\thttp\ttimeout\t0\t-\tMS\t1\ta.txt"}},
      {"break", SILENT, {"-q", http, "a.txt"}, {}, SIGINT, 128 + SIGINT,
       {"T\t" + http + "\thttp\tbreak\t0\t-\tMS\t130\ta.txt"}},
      {"cut transfer", HTTP_CUT, {"-q", http, "a.txt"}, {}, 0, 2,
       {"T\t" + http + "\thttp\tcut\t5\t10\tMS\t2\ta.txt"}},
      {"-o skip", HTTP_OK, {"-q", "-o", http, "a.txt"}, {{"a.txt", "old"}}, 0, 2,
       {"T\t" + http + "\thttp\texists\t0\t5\tMS\t2\ta.txt"}},
      {"wildcard with one failed file", FTP_WILDCARD, {"-q", "ftp://127.0.0.1:{PORT}/*.zip"}, {}, 0, 2,
       {"T\tftp://127.0.0.1:{PORT}/a.zip\tftp\tok\t9\t9\tMS\t0\ta.zip",
        "T\tftp://127.0.0.1:{PORT}/b.zip\tftp\tcut\t9\t9\tMS\t2\tb.zip",
        "T\tftp://127.0.0.1:{PORT}/*.zip\tftp\tcut\t18\t-\tMS\t2\t-"}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    scriptPeer(peer, c.script);
    if (c.script != NONE) peer.start();
    std::string port = std::to_string(c.script == NONE ? freeLoopbackPort() : peer.port());
    TempDir records;
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(withPort(arg, port));
    options.files = c.files;
    // The time-out passes after a short watchdog second; the break comes
    // once the run has connected.
    options.env = {{"CORVANE_RECORD", records.path + "/record.tsv"}, watchdogSecond(STALL_SECOND_MS)};
    if (c.signalNumber != 0) {
      options.signalNumber = c.signalNumber;
      options.signalWhen = [&peer] { return peer.connectionsAccepted() > 0; };
      options.signalAfterMs = 100;
    }
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, c.status) << visible(result.console);
    if (c.script != NONE && c.script != SILENT) {
      EXPECT_TRUE(peer.finish()) << peer.failure();
    }
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(readFile(records.path + "/record.tsv"))) {
      lines.push_back(comparable(line));
    }
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(withPort(line, port));
    EXPECT_EQ(lines, expected);
  }
}

// The password never reaches the record, and a field's TAB or line break is
// escaped so that the line keeps its nine fields.
TEST(OutcomeRecord, PasswordMaskedAndFieldsEscaped) {
  TempDir records;
  RunOptions options;
  options.args = {"-q", "ftp://bob:secret@127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x", "odd\tname"};
  options.env = {{"CORVANE_RECORD", records.path + "/record.tsv"}};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 2);
  std::string record = readFile(records.path + "/record.tsv");
  EXPECT_THAT(record, Not(HasSubstr("secret")));
  std::vector<std::string> lines = linesOf(record);
  ASSERT_EQ(lines.size(), 1u) << visible(record);
  std::vector<std::string> fields = fieldsOf(lines[0]);
  ASSERT_EQ(fields.size(), 9u) << visible(record);
  EXPECT_EQ(fields[3], "connect");
  EXPECT_EQ(fields[8], "odd\\tname");
}

// A break while a fast body pours in: the record's bytes saved are the
// bytes that reached the file, however the end caught the transfer.
TEST(OutcomeRecord, BreakCountsWhatReachedTheFile) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    int port = 0;
    int listener = listenOnLoopback(&port);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::thread server([listener, &stop] {
      pollfd waiting{listener, POLLIN, 0};
      if (poll(&waiting, 1, 10000) != 1) return;
      int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      receiveHttpRequest(connection);
      const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
      send(connection, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string block(1 << 20, 'z');
      // At most 4 GiB: the client is broken off long before.
      for (int i = 0; i < 4096 && !stop; ++i) {
        if (send(connection, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(connection);
    });
    TempDir dir;
    RunOptions options;
    options.dir = dir.path;
    options.args = {"-q", "http://127.0.0.1:" + std::to_string(port) + "/big.bin"};
    options.env = {{"CORVANE_RECORD", dir.path + "/record.txt"}};
    const std::string file = dir.path + "/big.bin";
    options.signalWhen = [&file] {
      struct stat status {};
      return stat(file.c_str(), &status) == 0 && status.st_size > 64 * 1024 * 1024;
    };
    options.signalNumber = SIGINT;
    RunResult result = runCorvane(options);
    stop = true;
    server.join();
    close(listener);
    EXPECT_EQ(result.status, 130) << visible(result.console);
    std::vector<std::string> lines = linesOf(readFile(dir.path + "/record.txt"));
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> fields = fieldsOf(lines[0]);
    ASSERT_GE(fields.size(), 5u);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(fields[4], std::to_string(status.st_size)) << lines[0];
  }
}

}  // namespace
