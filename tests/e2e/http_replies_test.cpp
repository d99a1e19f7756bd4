// HTTP replies judged by the status code of their first line, and lengths
// read from a Content-Length line in any spelling: for each reply of a
// scripted server, what becomes of an existing local file, the message and
// the status; what the outcome record says of a run. Also the rate of a
// paced transfer, and server text (the -w header echo, the -g link list, a
// refused status line) shown on the console only as text while the saved
// file keeps its bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"

namespace {

using consoleTexts::fatal;
using ::testing::HasSubstr;
using ::testing::Not;

// A server for one request: it reads the request up to its blank line,
// sends the reply in parts (with a pause of pauseMs before each later part),
// then closes the connection, or resets it when reset is set.
class OneReplyPeer {
 public:
  OneReplyPeer(std::vector<std::string> parts, bool reset, int pauseMs = 0)
      : parts_(std::move(parts)), reset_(reset), pauseMs_(pauseMs) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneReplyPeer() {
    thread_.join();
    close(listener_);
  }
  OneReplyPeer(const OneReplyPeer&) = delete;
  OneReplyPeer& operator=(const OneReplyPeer&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return;
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request = receiveHttpRequest(connection);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (i > 0 && pauseMs_ > 0) usleep(static_cast<useconds_t>(pauseMs_) * 1000);
      send(connection, parts_[i].data(), parts_[i].size(), MSG_NOSIGNAL);
    }
    if (reset_) {
      // The client reads what was sent before the reset discards it.
      usleep(200000);
      linger abort{1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(connection);
  }
  std::vector<std::string> parts_;
  bool reset_;
  int pauseMs_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

const std::string OLD = "old bytes of page.bin\n";

struct ReplyCase {
  const char* name;
  std::string reply;
  bool reset;
  int status;
  std::string message;  // on the console
  bool replaced;        // page.bin holds saved instead of OLD
  std::string saved;
};

class HttpReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HttpReplies, FileStateMessageAndStatus) {
  const ReplyCase& c = GetParam();
  OneReplyPeer peer({c.reply}, c.reset);
  // A redirect is judged as a reply, not followed.
  RunOptions options;
  options.args = {peer.url("/page.bin")};
  options.files = {{"page.bin", OLD}};
  options.env = {{"CORVANE_NO_REDIRECTS", "1"}};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, c.status) << visible(result.console);
  EXPECT_THAT(result.console, HasSubstr(c.message)) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/page.bin"), c.replaced ? c.saved : OLD);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"page.bin"});
}

ReplyCase refused(const char* name, const std::string& statusLine, const std::string& rest = "") {
  return {name, statusLine + "\r\n" + rest + "Content-Length: 9\r\n\r\nerror pg!", false, 2,
          fatal("Error: server answered " + statusLine), false, ""};
}

const std::string FINISHED = "Finished receiving page.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpReplies,
    ::testing::Values(
        ReplyCase{"Ok200", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", false, 0, FINISHED, true, "body"},
        // An accepted empty reply still replaces the old file.
        ReplyCase{"NoContent204", "HTTP/1.1 204 No Content\r\n\r\n", false, 0, FINISHED, true, ""},
        ReplyCase{"Moved301", "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1/sub/\r\n\r\nmoved", false,
                  2, fatal("Error: server answered HTTP/1.1 301 Moved Permanently, Location: http://127.0.0.1/sub/"),
                  false, ""},
        ReplyCase{"Found302", "HTTP/1.0 302 Found\r\nlocation:/elsewhere.bin \r\n\r\n", false, 2,
                  fatal("Error: server answered HTTP/1.0 302 Found, Location: /elsewhere.bin"), false, ""},
        refused("Unauthorized401", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
        refused("Forbidden403", "HTTP/1.1 403 Forbidden"),
        ReplyCase{"NotFound404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here!", false, 2,
                  fatal("HTTP: File not found\r\n"), false, ""},
        ReplyCase{"Gone410", "HTTP/1.1 410 Gone\r\n\r\n", false, 2, fatal("HTTP: File not found\r\n"), false, ""},
        refused("ServerError500", "HTTP/1.0 500 Internal Server Error"),
        refused("Unavailable503", "HTTP/1.0 503 Service Unavailable", "Retry-After: 120\r\n"),
        refused("NoStatusCode", "HTTP/1.0 OK"),
        // A server that closes before its header leaves the file as it was.
        ReplyCase{"ClosedBeforeHeader", "", false, 2, fatal("Error: retrieving header from server"), false, ""},
        // Words outside the status line decide nothing.
        ReplyCase{"FoundInAnotherHeader", "HTTP/1.0 200 OK\r\nX-Note: Found 404 \r\n\r\nbody", false, 0, FINISHED,
                  true, "body"},
        // The length in three spellings of its name, each longer than the body.
        ReplyCase{"LengthCapitals", "HTTP/1.0 200 OK\r\nCONTENT-LENGTH: 10\r\n\r\nbody", false, 2,
                  fatal("Error: transfer incomplete, 4 of 10 bytes received"), true, "body"},
        ReplyCase{"LengthLowerCaseNoBlank", "HTTP/1.0 200 OK\r\ncontent-length:10\r\n\r\nbody", false, 2,
                  fatal("Error: transfer incomplete, 4 of 10 bytes received"), true, "body"},
        ReplyCase{"LengthSmallL", "HTTP/1.0 200 OK\r\nContent-length:   10\r\n\r\nbody", false, 2,
                  fatal("Error: transfer incomplete, 4 of 10 bytes received"), true, "body"},
        // Lengths past 31 and 32 bits are read whole and announced.
        ReplyCase{"Length2Pow31", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\nbody", false, 2,
                  "page.bin is 2147483648 bytes long", true, "body"},
        ReplyCase{"Length3e9", "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\nbody", false, 2,
                  fatal("Error: transfer incomplete, 4 of 3000000000 bytes received"), true, "body"},
        // A negative length is none: the reset is then a broken transfer.
        ReplyCase{"MinusOneWithReset", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nbody", true, 2,
                  fatal("Error: transfer broken off, receive failed after 4 bytes"), true, "body"},
        ReplyCase{"MinusOneWithClose", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nbody", false, 0, FINISHED, true,
                  "body"},
        // The file is replaced at the first body byte, or at the clean end
        // of an empty body; a cut before the first byte leaves it whole.
        ReplyCase{"CloseBeforeBody", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", false, 2,
                  fatal("Error: transfer incomplete, 0 of 10 bytes received"), false, ""},
        ReplyCase{"ResetBeforeBody", "HTTP/1.0 200 OK\r\n\r\n", true, 2,
                  fatal("Error: transfer broken off, receive failed after 0 bytes"), false, ""},
        ReplyCase{"EmptyLength0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0, FINISHED, true, ""},
        // Exactly the announced length is saved; the rest is dropped and counted.
        ReplyCase{"PastLength", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA", false, 0,
                  "5 bytes past the announced length of 4 were not saved", true, "body"}),
    CaseName());

// The outcome record of a run: its outcome word, the bytes saved and the
// length announced ("-" when none), whether the body was moved by the kernel
// (plain) or block by block (-s).
struct RecordCase {
  const char* name;
  std::vector<std::string> options;
  std::string reply;
  std::string fields;  // outcome, saved, announced, as the record line has them
};

class HttpRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HttpRecord, OutcomeSavedAndAnnounced) {
  const RecordCase& c = GetParam();
  OneReplyPeer peer({c.reply}, false);
  TempDir record;
  RunOptions options;
  options.args = c.options;
  options.args.push_back(peer.url("/page.bin"));
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  options.files = {{"page.bin", OLD}};
  RunResult result = runCorvane(options);
  std::string line = readFile(record.path + "/record");
  EXPECT_THAT(line, HasSubstr("\t" + c.fields + "\t")) << line << visible(result.console);
}

const std::string BODY_OF_9000 = std::string(9000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRecord,
    ::testing::Values(
        RecordCase{"PlainBody", {}, "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + BODY_OF_9000, "ok\t9000\t9000"},
        RecordCase{"StrippedBody", {"-s"}, "HTTP/1.0 200 OK\r\n\r\n<b>bold</b> text", "ok\t9\t-"},
        RecordCase{"CutBody", {}, "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\n" + BODY_OF_9000,
                   "cut\t9000\t3000000000"},
        RecordCase{"CloseBeforeBody", {}, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", "cut\t0\t10"},
        RecordCase{"PastLength", {}, "HTTP/1.0 200 OK\r\nContent-Length: 9000\r\n\r\n" + BODY_OF_9000 + "past",
                   "ok\t9000\t9000"},
        RecordCase{"Refused", {}, "HTTP/1.0 500 Internal Server Error\r\n\r\noops", "http-status\t0\t-"},
        RecordCase{"NotFound", {}, "HTTP/1.0 404 Not Found\r\n\r\nnone", "not-found\t0\t-"}),
    CaseName());

// The rate comes from the elapsed time in milliseconds: 100,000 bytes of
// which the last half comes 500 ms after the first give about 200,000 cps.
TEST(HttpRate, PacedTransferGivesTheTrueRate) {
  std::string half(50000, 'r');
  OneReplyPeer peer({"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + half, half}, false, 500);
  RunResult result = runCorvaneWith({"-D", peer.url("/paced.bin")});
  ASSERT_EQ(result.status, 0) << visible(result.console);
  const std::string lead = "For an average rate of ";
  std::size_t at = result.console.find(lead);
  ASSERT_NE(at, std::string::npos) << visible(result.console);
  double rate = std::strtod(result.console.c_str() + at + lead.size(), nullptr);
  EXPECT_GT(rate, 200000.0 * 0.8) << visible(result.console);
  EXPECT_LT(rate, 200000.0 * 1.2) << visible(result.console);
  EXPECT_THAT(result.console, HasSubstr("100000 bytes received in "));
}

// Server text reaches the console only in visible form; the file and the
// log keep the bytes as they came.
struct PeerTextCase {
  const char* name;
  std::vector<std::string> options;
  std::string reply;
  std::string shown;     // the visible form on the console
  std::string lang;      // LANG for the run when not empty (the harness sets C)
  int status;            // 2: a refused reply, nothing saved
};

// A URL whose name holds C1 characters (as a linkshed script line may):
// "NAME is N bytes long" and "Finished receiving NAME" show it in visible
// form, raw in the C locale and as UTF-8 in a UTF-8 one.
TEST(HttpPeerNames, ShownVisibleInMessages) {
  struct Case {
    const char* lang;
    std::string name;
    std::string c1;
  };
  const Case cases[] = {{"C", "a\x9b" "2Jb.txt", "\x9b"}, {"C.UTF-8", "a\xc2\x9b" "2Jb.txt", "\xc2\x9b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    OneReplyPeer peer({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, false);
    RunOptions options;
    options.args = {peer.url("/" + c.name)};
    options.env = {{"LANG", c.lang}};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_THAT(result.console, HasSubstr("\\x9b2Jb.txt is 5 bytes long")) << visible(result.console);
    EXPECT_THAT(result.console, HasSubstr("Finished receiving a\\x9b2Jb.txt")) << visible(result.console);
    EXPECT_THAT(result.console, Not(HasSubstr(c.c1))) << visible(result.console);
  }
}

class HttpPeerText : public ::testing::TestWithParam<PeerTextCase> {};

TEST_P(HttpPeerText, ControlsAreShownVisibleAndSavedAsSent) {
  const PeerTextCase& c = GetParam();
  OneReplyPeer peer({c.reply}, false);
  RunOptions options;
  options.args = c.options;
  options.args.push_back("-l");
  options.args.push_back(peer.url("/page.htm"));
  // A redirect is judged as a reply, not followed.
  options.env = {{"CORVANE_NO_REDIRECTS", "1"}};
  if (!c.lang.empty()) options.env.emplace_back("LANG", c.lang);
  RunResult result = runCorvane(options);
  ASSERT_EQ(result.status, c.status) << visible(result.console);
  EXPECT_THAT(result.console, HasSubstr(c.shown)) << visible(result.console);
  for (const char* raw : {"\x1b]", "\x1b[2J", "\x1b[31m", "\a", "\x9b", "\x90"}) {
    EXPECT_THAT(result.console, Not(HasSubstr(raw))) << visible(result.console);
  }
  std::size_t bodyAt = c.reply.find("\r\n\r\n") + 4;
  if (c.status != 0) {
    EXPECT_FALSE(fileExists(result.dir + "/page.htm"));
  } else {
    EXPECT_EQ(readFile(result.dir + "/page.htm"), c.reply.substr(bodyAt));
  }
  if (c.options == std::vector<std::string>{"-w"}) {
    EXPECT_THAT(readFile(result.dir + "/corvane.log"), HasSubstr(textMode(c.reply.substr(0, bodyAt - 4))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpPeerText,
    ::testing::Values(
        PeerTextCase{"HeaderEcho", {"-w"},
                     "HTTP/1.0 200 OK\r\nX-Title: \x1b]0;OWNED\a\x1b[31mRED\x9b\r\n\r\nplain body",
                     "X-Title: ^[]0;OWNED^G^[[31mRED", "", 0},
        // In a UTF-8 console the C1 controls come as two-byte characters;
        // other characters pass as they are.
        PeerTextCase{"HeaderEchoUtf8", {"-w"},
                     "HTTP/1.0 200 OK\r\nX-Title: caf\xc3\xa9 \xc2\x9b" "31m\xc2\x90q\r\n\r\nplain body",
                     "X-Title: caf\xc3\xa9 \\x9b" "31m\\x90q", "C.UTF-8", 0},
        PeerTextCase{"LinkList", {"-g"},
                     "HTTP/1.0 200 OK\r\n\r\n<a href=\"a\x1b]0;PWNED\a\x1b[2Jb.htm\">x</a>",
                     // The page's port follows the host in the link.
                     "/a^[]0;PWNED^G^[[2Jb.htm\r\n", "", 0},
        // The status line and Location of a refused reply.
        PeerTextCase{"RefusedStatusLine", {},
                     "HTTP/1.0 302 \x1b]0;OWNED\a\r\nLocation: /x\x1b[2J\r\n\r\nmoved",
                     "Error: server answered HTTP/1.0 302 ^[]0;OWNED^G, Location: /x^[[2J", "", 2}),
    CaseName());

}  // namespace
