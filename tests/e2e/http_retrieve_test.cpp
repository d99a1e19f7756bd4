// End-to-end tests of the HTTP client against scripted peers: the request
// bytes, the names of the saved file, the header rules, the body loop, the
// progress marks, the summary, harvesting and stripping, and the ends of a
// cut transfer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using consoleTexts::fatal;
using consoleTexts::quietEnding;
using consoleTexts::GREEN;
using consoleTexts::PLAIN;
using consoleTexts::WORKING;
using consoleTexts::withoutCursor;
using consoleTexts::progressBars;
using consoleTexts::progressFrames;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

std::string hostUrl(const ScriptedPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }

// The request of a run against peer: the Host line names 127.0.0.1 and the
// peer's port, which is never 80.
std::vector<std::string> requestLines(const ScriptedPeer& peer, const std::string& path,
                                      const std::string& agent = "OS/2_Corvane") {
  return {"GET " + path + " HTTP/1.0\r\n", "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n", "Accept: */*; q=0.300\r\n", "User-Agent: " + agent + " \r\n", "\r\n"};
}

// The peer takes the four request lines, whatever they hold (the test
// compares them afterwards), and answers with reply.
void answerWith(ScriptedPeer& peer, const std::string& reply) {
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine().send(reply).close();
}

RunResult fetch(ScriptedPeer& peer, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> files = {},
                std::vector<std::pair<std::string, std::string>> env = {}) {
  peer.start();
  RunOptions options;
  options.args = std::move(args);
  options.files = std::move(files);
  options.env = std::move(env);
  RunResult result = runCorvane(options);
  EXPECT_TRUE(peer.finish()) << peer.failure();
  return result;
}

TEST(HttpRequest, HostOnlyUrlAsksForRootAndSavesIndex) {
  ScriptedPeer peer;
  answerWith(peer, kOk + "<p>hello there</p>");
  RunResult result = fetch(peer, {"-q", hostUrl(peer)});
  EXPECT_EQ(peer.received(), requestLines(peer, "/"));
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"index.htm"});
  EXPECT_EQ(readFile(result.dir + "/index.htm"), "<p>hello there</p>");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(HttpRequest, PathAndUserAgentAreSentAsGiven) {
  ScriptedPeer peer;
  answerWith(peer, kOk + "body text");
  RunResult result = fetch(peer, {"-q", "-u", "Tester/2", hostUrl(peer) + "/dir/page.htm"});
  EXPECT_EQ(peer.received(), requestLines(peer, "/dir/page.htm", "Tester/2"));
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"page.htm"});
  EXPECT_EQ(readFile(result.dir + "/page.htm"), "body text");
  EXPECT_EQ(result.status, 0);
}

// The Host line names the host as the URL wrote it and the port connected
// to (a port past 65535 reaches the same port modulo 65536); every other
// request byte is as before.
TEST(HttpRequest, HostLineNamesTheHostAndTheConnectedPort) {
  struct Case {
    const char* name;
    std::string host;
    int portOffset;
  };
  for (const Case& c : {Case{"Address", "127.0.0.1", 0}, Case{"Name", "localhost", 0}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    answerWith(peer, kOk + "x");
    std::string port = std::to_string(peer.port() + c.portOffset);
    RunResult result = fetch(peer, {"-q", "http://" + c.host + ":" + port + "/a.txt"});
    EXPECT_EQ(peer.received(), (std::vector<std::string>{"GET /a.txt HTTP/1.0\r\n",
                                                         "Host: " + c.host + ":" + std::to_string(peer.port()) + "\r\n",
                                                         "Accept: */*; q=0.300\r\n", "User-Agent: OS/2_Corvane \r\n",
                                                         "\r\n"}));
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

struct NameCase {
  const char* name;
  std::string path;
  std::vector<std::string> localName;  // the optional local file argument
  std::string saved;
  bool harvested;  // with -g: the link is listed
};

class HttpNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HttpNames, SavesUnderTheRightNameAndHarvestsOnlyHtm) {
  ScriptedPeer peer;
  std::string page = "<a href=\"x.htm\">x</a>";
  answerWith(peer, kOk + page);
  std::vector<std::string> args = {"-q", "-g", hostUrl(peer) + GetParam().path};
  args.insert(args.end(), GetParam().localName.begin(), GetParam().localName.end());
  RunResult result = fetch(peer, args);
  EXPECT_EQ(peer.received(), requestLines(peer, GetParam().path.empty() ? "/" : GetParam().path));
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{GetParam().saved});
  EXPECT_EQ(readFile(result.dir + "/" + GetParam().saved), page);
  std::string directory = GetParam().path.substr(0, GetParam().path.rfind('/') + 1);
  if (directory.empty()) directory = "/";
  std::string listed = GetParam().harvested ? hostUrl(peer) + directory + "x.htm\r\n" : "";
  // The list is shown whatever -q says, and the end follows it; with no
  // list the run writes nothing.
  EXPECT_EQ(withoutCursor(result.console), listed.empty() ? quietEnding() : listed + WORKING + "\r\n")
      << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpNames,
    ::testing::Values(NameCase{"HostOnly", "", {}, "index.htm", true},
                      NameCase{"Root", "/", {}, "index.htm", true},
                      NameCase{"TrailingSlash", "/dir/", {}, "index.htm", true},
                      NameCase{"Html", "/dir/b.html", {}, "b.html", true},
                      NameCase{"CapitalHtm", "/dir/B.HTM", {}, "B.HTM", true},
                      NameCase{"Shtml", "/dir/b.shtml", {}, "b.shtml", false},
                      NameCase{"NoExtension", "/dir/readme", {}, "readme", false},
                      NameCase{"LocalNameGiven", "/dir/b.html", {"saved.txt"}, "saved.txt", true},
                      NameCase{"EmptyLocalName", "/dir/readme", {""}, "index.htm", false}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.name); });

const std::string NO_HEADER_END = "Error: no end of the reply header in the first block";

// A header that continues in a later packet: the first block is dumped in
// hexadecimal (whatever -q says), nothing is saved, and the run fails.
TEST(HttpHeader, SplitAcrossSegmentsIsDumpedInHexAndNothingSaved) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "not quiet");
    ScriptedPeer peer;
    peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
        .send("HTTP/1.0 200 OK\r\n")
        .pause(500)
        .send("Content-Type: text/html\r\n\r\nbody")
        .close();
    std::vector<std::string> args = {hostUrl(peer) + "/p.htm"};
    if (quiet) args.insert(args.begin(), "-q");
    RunResult result = fetch(peer, args);
    EXPECT_EQ(peer.received(), requestLines(peer, "/p.htm"));
    EXPECT_EQ(result.out, "48 54 54 50 2F 31 2E 30 20 32 30 30 20 4F 4B D A ");
    EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
    if (quiet) {
      EXPECT_EQ(result.console, quietEnding()) << visible(result.console);
    } else {
      EXPECT_EQ(clientConsole(result), fatal(NO_HEADER_END)) << visible(result.console);
    }
    EXPECT_EQ(result.status, 2);
  }
}

TEST(HttpHeader, ContentLengthOfTheNoLengthValueGivesNoLengthLine) {
  ScriptedPeer peer;
  std::string body(538400, 'z');
  answerWith(peer, "HTTP/1.0 200 OK\r\nContent-Length: 538400\r\n\r\n" + body);
  RunResult result = fetch(peer, {hostUrl(peer) + "/big.bin"});
  EXPECT_EQ(result.console.find("bytes long"), std::string::npos) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/big.bin"), body);
  EXPECT_EQ(result.status, 0);
}

TEST(HttpHeader, SmallLSpellingIsFoundAndAnnounced) {
  ScriptedPeer peer;
  answerWith(peer, "HTTP/1.0 200 OK\r\nContent-length: 12\r\n\r\ntwelve bytes");
  RunResult result = fetch(peer, {hostUrl(peer) + "/t.txt"});
  EXPECT_NE(result.console.find("t.txt is 12 bytes long\r\n\r\n" + GREEN), std::string::npos) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/t.txt"), "twelve bytes");
  EXPECT_EQ(result.status, 0);
}

TEST(HttpSaving, ExistingFileWithMinusOIsRefusedBeforeAnyByte) {
  ScriptedPeer peer;
  answerWith(peer, kOk + "new content");
  RunResult result = fetch(peer, {"-o", hostUrl(peer) + "/page.htm"}, {{"page.htm", "old content"}});
  EXPECT_NE(result.console.find(fatal("Error: file exists on drive")), std::string::npos) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/page.htm"), "old content");
  EXPECT_EQ(result.status, 2);
}

TEST(HttpSaving, ExistingFileIsReplacedWithoutMinusAAndAppendedWithIt) {
  for (bool append : {false, true}) {
    ScriptedPeer peer;
    answerWith(peer, kOk + "new content");
    std::vector<std::string> args = {"-q", hostUrl(peer) + "/page.htm"};
    if (append) args.insert(args.begin(), "-a");
    RunResult result = fetch(peer, args, {{"page.htm", "old content|"}});
    EXPECT_EQ(readFile(result.dir + "/page.htm"), append ? "old content|new content" : "new content");
    EXPECT_EQ(result.status, 0);
  }
}

// Several blocks of every byte value, NUL included, saved byte for byte.
TEST(HttpSaving, BodyOfSeveralBlocksIsSavedByteForByte) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>((i * 7) % 256);
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
      .send("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + body.substr(0, 3000))
      .pause(50)
      .send(body.substr(3000, 9000))
      .pause(50)
      .send(body.substr(12000))
      .close();
  RunResult result = fetch(peer, {"-q", hostUrl(peer) + "/data.bin"});
  EXPECT_EQ(readFile(result.dir + "/data.bin"), body);
  EXPECT_EQ(result.status, 0);
}

// The bars of twelve steps from the first mark: each of the ten marks in
// turn, a full cell left behind after the tenth, then the next three.
const std::vector<std::string> kTwelveSteps = {".", ":", "=", "+", "*", "o", "O", "%", "@", "#", "#.", "#:", "#="};

// The summary of a transfer of bytes into name, up to its rate's figure.
std::string summaryHead(const std::string& name, std::size_t bytes) {
  return WORKING + "\r\n\r\nFinished receiving " + name + "\r\n" + std::to_string(bytes) + " bytes received in ";
}

// A body read block by block (here one to strip, whose text holds no markup)
// steps the mark once per block: with the first block ending at the blank
// line, each later send is one block.
TEST(HttpSaving, ProgressMarksTurnOncePerBlock) {
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine().send("HTTP/1.0 200 OK\r\n\r\n");
  std::string body;
  for (int i = 0; i < 12; ++i) {
    std::string block(100, static_cast<char>('a' + i));
    peer.pause(150).send(block);
    body += block;
  }
  peer.close();
  RunResult result = fetch(peer, {"-s", hostUrl(peer) + "/blocks.txt"});
  EXPECT_EQ(readFile(result.dir + "/blocks.txt"), body);
  // The blocks come slower than the frames, so every step is drawn.
  EXPECT_EQ(progressBars(result.console), kTwelveSteps) << visible(result.console);
  std::vector<consoleTexts::ProgressFrame> frames = progressFrames(result.console);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(result.console.find(summaryHead("blocks.txt", 1200)), frames.back().end) << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

// A plain body moved by the kernel steps the mark once per 4096 bytes,
// however the sends cut it: 12 x 4096 + 100 bytes in pieces of other sizes.
TEST(HttpSaving, PlainBodyStepsTheMarkPer4096Bytes) {
  std::string body;
  for (int i = 0; i < 12 * 4096 + 100; ++i) body += static_cast<char>('a' + i % 26);
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine().send("HTTP/1.0 200 OK\r\n\r\n" +
                                                                                  body.substr(0, 700));
  for (std::size_t at = 700; at < body.size(); at += 9000) peer.pause(30).send(body.substr(at, 9000));
  peer.close();
  RunResult result = fetch(peer, {hostUrl(peer) + "/plain.bin"});
  EXPECT_TRUE(readFile(result.dir + "/plain.bin") == body) << "the saved body differs from what was sent";
  // Steps may come faster than the frames; the last frame shows them all.
  std::vector<consoleTexts::ProgressFrame> frames = progressFrames(result.console);
  ASSERT_FALSE(frames.empty()) << visible(result.console);
  EXPECT_EQ(frames.back().bar, kTwelveSteps.back()) << visible(result.console);
  EXPECT_EQ(result.console.find(summaryHead("plain.bin", body.size())), frames.back().end) << visible(result.console);
  EXPECT_EQ(result.status, 0);
}

TEST(HttpSaving, DebugStatisticsFollowTheSummary) {
  ScriptedPeer peer;
  answerWith(peer, "HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'q'));
  RunResult result = fetch(peer, {"-D", hostUrl(peer) + "/d.bin"});
  std::string head = "\r\n\r\nFinished receiving d.bin\r\n";
  std::size_t at = result.console.find(head);
  ASSERT_NE(at, std::string::npos) << visible(result.console);
  std::string rest = result.console.substr(at + head.size());
  // The time is measured in milliseconds (at least one): a fast transfer
  // reports 0 seconds and a rate of at most 1000 times the byte count.
  std::string seconds = "2000 bytes received in 0 seconds\n\rFor an average rate of ";
  ASSERT_EQ(rest.rfind(seconds, 0), 0u) << visible(rest);
  char* end = nullptr;
  double rate = std::strtod(rest.c_str() + seconds.size(), &end);
  EXPECT_GT(rate, 0.0);
  EXPECT_LE(rate, 2000000.0);
  EXPECT_EQ(std::string(end).rfind(" cps\n\rSaved to d.bin" + PLAIN, 0), 0u) << visible(rest);
  EXPECT_EQ(result.status, 0);
}

TEST(HttpHooks, StripWorksAcrossBlocks) {
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
      .send(kOk + "first words <a hre")
      .pause(100)
      .send("f=\"x.htm\">link text</a> more&nbsp;words")
      .close();
  RunResult result = fetch(peer, {"-q", "-s", hostUrl(peer) + "/s.htm"});
  EXPECT_EQ(readFile(result.dir + "/s.htm"), "first words link text more words");
  EXPECT_EQ(result.status, 0);
}

TEST(HttpHooks, HarvestListsResolvedLinksInPageOrder) {
  ScriptedPeer peer;
  std::string page =
      "<html><body background=\"bg.gif\"><a href=\"x.htm\">x</a><img src=\"/pics/a.gif\">"
      "<a href=\"../up.htm\">u</a><a href=\"ftp://f.example/file.zip\">f</a><a href=\"mailto:me@x\">m</a>"
      "<a href=\"x.htm\">again</a><a hr";
  // The last anchor is split between two received blocks.
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine()
      .send(kOk + page)
      .pause(150)
      .send("ef=\"split.htm\">s</a>")
      .close();
  RunResult result = fetch(peer, {"-q", "-g", hostUrl(peer) + "/dir/page.htm"});
  std::string host = hostUrl(peer);
  std::string listed = host + "/dir/bg.gif\r\n" + host + "/dir/x.htm\r\n" + host + "/pics/a.gif\r\n" + host +
                       "/up.htm\r\nftp://f.example/file.zip\r\n\r\n" + host + "/dir/x.htm\r\n" + host +
                       "/dir/split.htm\r\n";
  EXPECT_EQ(withoutCursor(result.console), listed + WORKING + "\r\n") << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/page.htm"), page + "ef=\"split.htm\">s</a>");
  EXPECT_EQ(result.status, 0);
}

TEST(HttpEnds, HeaderReceiveFailureIsFatal) {
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine().close();
  RecordFile record;
  RunResult result = fetch(peer, {hostUrl(peer) + "/p.htm"}, {}, {record.env()});
  EXPECT_NE(result.console.find(fatal("Error: retrieving header from server")), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(record.outcome(), "cut");
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_EQ(result.status, 2);
}

TEST(HttpEnds, LocalFileThatCannotBeOpenedIsFatal) {
  ScriptedPeer peer;
  answerWith(peer, kOk + "content");
  RunResult result = fetch(peer, {hostUrl(peer) + "/p.htm", "sub"}, {{"sub/keep.txt", "kept"}});
  // A directory is never removed.
  EXPECT_EQ(result.console.find("Could not remove file"), std::string::npos) << visible(result.console);
  EXPECT_NE(result.console.find(fatal("Error: Could not write to file sub: Is a directory")), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/sub/keep.txt"), "kept");
  EXPECT_EQ(result.status, 2);
}

// A body shorter than its announced length keeps what arrived and the
// summary, then says how much came and ends with status 2.
TEST(HttpEnds, BodyShorterThanAnnouncedIsNotASuccess) {
  ScriptedPeer peer;
  answerWith(peer, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 'c'));
  RunResult result = fetch(peer, {hostUrl(peer) + "/cut.bin"});
  EXPECT_EQ(readFile(result.dir + "/cut.bin"), std::string(600, 'c'));
  std::size_t summary = result.console.find(summaryHead("cut.bin", 600));
  ASSERT_NE(summary, std::string::npos) << visible(result.console);
  std::string tail = " cps\n\r" + PLAIN + fatal("Error: transfer incomplete, 600 of 1000 bytes received");
  EXPECT_NE(result.console.find(tail, summary), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

TEST(HttpEnds, BodyWithoutLengthEndedByOrderlyCloseIsASuccess) {
  ScriptedPeer peer;
  answerWith(peer, kOk + std::string(600, 'c'));
  RunResult result = fetch(peer, {hostUrl(peer) + "/open.bin"});
  EXPECT_EQ(readFile(result.dir + "/open.bin"), std::string(600, 'c'));
  EXPECT_EQ(result.console.find("incomplete"), std::string::npos);
  EXPECT_EQ(result.status, 0);
}

// A peer that resets the connection mid-body: the receive fails.
class ResettingPeer {
 public:
  explicit ResettingPeer(std::string reply) : reply_(std::move(reply)) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ResettingPeer() {
    thread_.join();
    close(listener_);
  }
  ResettingPeer(const ResettingPeer&) = delete;
  ResettingPeer& operator=(const ResettingPeer&) = delete;
  int port() const { return port_; }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return;
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request = receiveHttpRequest(connection);
    send(connection, reply_.data(), reply_.size(), 0);
    usleep(200000);
    linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(connection);
  }
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpEnds, FailedReceiveKeepsTheFileAndEndsWithStatus2) {
  ResettingPeer peer(kOk + std::string(700, 'r'));
  RunOptions options;
  options.args = {"http://127.0.0.1:" + std::to_string(peer.port()) + "/reset.bin"};
  RunResult result = runCorvane(options);
  EXPECT_EQ(readFile(result.dir + "/reset.bin"), std::string(700, 'r'));
  std::size_t summary = result.console.find(summaryHead("reset.bin", 700));
  ASSERT_NE(summary, std::string::npos) << visible(result.console);
  std::string tail = " cps\n\r" + PLAIN + fatal("Error: transfer broken off, receive failed after 700 bytes");
  EXPECT_NE(result.console.find(tail, summary), std::string::npos) << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

// A reset that comes after every announced byte cuts nothing off; one that
// comes before is reported with the counts.
TEST(HttpEnds, ResetAfterTheAnnouncedLengthIsASuccessAndBeforeItIsNot) {
  {
    ResettingPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 700\r\n\r\n" + std::string(700, 'r'));
    RunOptions options;
    options.args = {"-q", "http://127.0.0.1:" + std::to_string(peer.port()) + "/whole.bin"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(readFile(result.dir + "/whole.bin"), std::string(700, 'r'));
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
  {
    ResettingPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 900\r\n\r\n" + std::string(700, 'r'));
    RunOptions options;
    options.args = {"http://127.0.0.1:" + std::to_string(peer.port()) + "/part.bin"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(readFile(result.dir + "/part.bin"), std::string(700, 'r'));
    EXPECT_NE(result.console.find(fatal("Error: transfer incomplete, 700 of 900 bytes received")), std::string::npos)
        << visible(result.console);
    EXPECT_EQ(result.status, 2);
  }
}

// A server that keeps the connection open after its announced body: the
// run ends as soon as the body is in (no wait for the close or the
// watchdog), with the bytes past the length left out of the file, plain and
// block by block (-s).
TEST(HttpEnds, AnnouncedBodyEndsTheRunWithoutTheClose) {
  for (const char* option : {"-q", "-s"}) {
    ScriptedPeer peer;
    peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine();
    peer.send("HTTP/1.0 200 OK\r\nContent-Length: 6000\r\n\r\n" + std::string(6000, 'w') + "more").stall(20000);
    peer.start();
    RunOptions options;
    options.args = {option, "-t60", hostUrl(peer) + "/held.txt"};
    options.timeLimitSeconds = 15;
    RunResult result = runCorvane(options);
    peer.stop();
    EXPECT_FALSE(result.timedOut) << option;
    EXPECT_LT(result.seconds, 10.0) << option;
    EXPECT_EQ(readFile(result.dir + "/held.txt"), std::string(6000, 'w')) << option;
    EXPECT_EQ(result.status, 0) << option << visible(result.console);
  }
}

// A peer that answers one request with a short announced length and then a
// body of bodyBytes from a small buffer, so that a body of any size costs
// the test no memory.
class StreamingPeer {
 public:
  StreamingPeer(std::string header, std::uint64_t bodyBytes) : header_(std::move(header)), bodyBytes_(bodyBytes) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingPeer() {
    thread_.join();
    close(listener_);
  }
  StreamingPeer(const StreamingPeer&) = delete;
  StreamingPeer& operator=(const StreamingPeer&) = delete;
  int port() const { return port_; }
  std::uint64_t sent() const { return sent_; }

 private:
  // Bounded: every wait gives up after ten seconds without progress.
  static bool waitFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    return poll(&entry, 1, 10000) == 1;
  }
  void serve() {
    if (!waitFor(listener_, POLLIN)) return;
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    std::string request;
    char buffer[65536];
    for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos && waitFor(connection, POLLIN); ++i) {
      ssize_t count = recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      request.append(buffer, static_cast<std::size_t>(count));
    }
    send(connection, header_.data(), header_.size(), MSG_NOSIGNAL);
    for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>('a' + i % 26);
    while (sent_ < bodyBytes_ && waitFor(connection, POLLOUT)) {
      std::uint64_t left = bodyBytes_ - sent_;
      std::size_t chunk = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
      ssize_t count = send(connection, buffer, chunk, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent_ += static_cast<std::uint64_t>(count);
    }
    close(connection);
  }
  std::string header_;
  std::uint64_t bodyBytes_;
  std::atomic<std::uint64_t> sent_{0};
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A body past 4 GiB is counted whole and held to its announced length: a
// 32-bit total would wrap to 500, and a 32-bit length would stop at 500. The file named
// on the command line is a link to /dev/null, written through, so that no
// 4 GiB reach the disk.
TEST(HttpEnds, BodyPastFourGibibytesIsCountedWhole) {
  const std::uint64_t bodyBytes = (1ULL << 32) + 500;
  TempDir dir;
  ASSERT_EQ(symlink("/dev/null", (dir.path + "/big.bin").c_str()), 0);
  StreamingPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 4294967796\r\n\r\n", bodyBytes);
  RunOptions options;
  options.dir = dir.path;
  options.args = {"-a", "-D", "http://127.0.0.1:" + std::to_string(peer.port()) + "/big.bin", "big.bin"};
  options.timeLimitSeconds = 600;
  RunResult result = runCorvane(options);
  EXPECT_EQ(peer.sent(), bodyBytes);
  EXPECT_EQ(listFiles(dir.path), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(readFile(dir.path + "/big.bin"), "");
  std::string head = "Finished receiving big.bin\r\n4294967796 bytes received in ";
  std::size_t shown = result.console.size() > 400 ? result.console.size() - 400 : 0;
  EXPECT_NE(result.console.find(head), std::string::npos) << visible(result.console.substr(shown));
  EXPECT_EQ(result.console.find("incomplete"), std::string::npos);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
}

}  // namespace
