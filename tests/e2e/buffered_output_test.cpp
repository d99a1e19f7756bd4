// The buffered paths of a transfer: the console writer that holds bytes and
// delivers them together, and the body file written through a large buffer.
// Whatever is held must come out whole and in order, while the program waits
// on the network, and at every end (normal, watchdog, break, failed write).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "dialogues.h"
#include "harness.h"
#include "peer.h"
#include "run_ends.h"

namespace {

const std::string GREEN_ON = "\x1b[1;32;40m";
const std::string FINISHED = "\x1b[1;37;40m\r\n\r\nFinished receiving ";

// The ten progress marks as the C locale shows them (plain ASCII).
const std::string MARKS = ".:=+*oO%@#";

std::string hostUrl(const ScriptedPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }

std::vector<std::string> requestLines(const ScriptedPeer& peer, const std::string& path) {
  return {"GET " + path + " HTTP/1.0\r\n", "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n", "Accept: */*; q=0.300\r\n", "User-Agent: OS/2_Corvane \r\n", "\r\n"};
}

ScriptedPeer& takeRequest(ScriptedPeer& peer) { return peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine(); }

// Bytes of every value, in an order that does not repeat within a block.
std::string bodyBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242U;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state);
  }
  return bytes;
}

// True when bar is what the progress line shows: full cells and at most one
// other of the ten marks (the head), and nothing else.
bool wellFormedBar(const std::string& bar) {
  std::size_t heads = 0;
  for (char c : bar) {
    if (c == MARKS[9]) continue;
    if (c != ' ' && MARKS.find(c) == std::string::npos) return false;
    ++heads;
  }
  return heads <= 1;
}

// A body several times the file buffer, sent in pieces of odd sizes: the
// file is byte-identical; the progress line comes in whole frames, the
// last of them just before the summary with every byte counted.
TEST(BufferedOutput, LargeBodyIsSavedWholeAndTheLastFrameCountsIt) {
  const std::size_t size = 3 * 1024 * 1024 + 4321;
  std::string body = bodyBytes(size);
  ScriptedPeer peer;
  takeRequest(peer).send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  for (std::size_t at = 0; at < size; at += 300007) peer.send(body.substr(at, 300007));
  peer.close();
  peer.start();
  RunOptions options;
  options.args = {hostUrl(peer) + "/big.bin"};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), requestLines(peer, "/big.bin"));
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(readFile(result.dir + "/big.bin") == body) << "the saved file differs from the body";
  EXPECT_NE(result.console.find("big.bin is " + std::to_string(size) + " bytes long\r\n\r\n" + GREEN_ON),
            std::string::npos)
      << visible(result.console.substr(0, 400));
  std::vector<consoleTexts::ProgressFrame> frames = consoleTexts::progressFrames(result.console);
  ASSERT_FALSE(frames.empty()) << visible(result.console.substr(0, 400));
  for (const consoleTexts::ProgressFrame& frame : frames) EXPECT_TRUE(wellFormedBar(frame.bar)) << frame.bar;
  EXPECT_EQ(frames.back().fields.substr(0, 12), "100%   3.0M ") << frames.back().fields;
  EXPECT_EQ(result.console.find(FINISHED), frames.back().end) << visible(result.console.substr(0, 400));
  EXPECT_LE(static_cast<double>(frames.size()), result.seconds * 25 + 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

// The run of url, broken (SIGINT) afterMs after the console first shows text.
RunOptions breakOnConsole(const std::string& url, const std::string& text, int afterMs) {
  RunOptions options;
  options.args = {url};
  options.signalWhenConsole = text;
  options.signalAfterMs = afterMs;
  options.signalNumber = SIGINT;
  options.timeLimitSeconds = 15;
  return options;
}

// Held console bytes reach the terminal while the program waits on a server
// that has gone quiet: the test sends the break only once it has seen the
// length line, which the program printed just before it began waiting.
TEST(BufferedOutput, ConsoleTextShowsWhileTheServerIsQuiet) {
  ScriptedPeer peer;
  takeRequest(peer).send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(700, 'x')).stall(20000);
  peer.start();
  RunResult result = runCorvane(breakOnConsole(hostUrl(peer) + "/quiet.txt", "quiet.txt is 100000 bytes long", 1));
  peer.stop();
  EXPECT_FALSE(result.timedOut) << visible(result.console);
  EXPECT_EQ(result.status, 128 + SIGINT) << visible(result.console);
  // The break kept what had arrived.
  EXPECT_EQ(readFile(result.dir + "/quiet.txt"), std::string(700, 'x'));
}

// The ends that do not pass the summary: what arrived is in the file all
// the same, though the last of it was still in the file buffer.
class BufferedOutputEnds : public ::testing::TestWithParam<AbruptEnd> {};

TEST_P(BufferedOutputEnds, KeepWhatArrived) {
  const AbruptEnd& end = GetParam();
  std::string first = bodyBytes(9000);
  std::string second = bodyBytes(30000).substr(5000);
  ScriptedPeer peer;
  takeRequest(peer)
      .send("HTTP/1.0 200 OK\r\nContent-Length: 900000\r\n\r\n" + first)
      .pause(100)
      .send(second)
      .stall(30000);
  peer.start();
  RunResult result = runCorvane(abruptEndOptions(end, hostUrl(peer) + "/part.bin"));
  peer.stop();
  EXPECT_EQ(peer.received(), requestLines(peer, "/part.bin"));
  expectEndKeptBytes(result, end, "part.bin", first + second);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferedOutputEnds,
                         ::testing::Values(AbruptEnd{"Watchdog", {"-t", "1"}, 0, 1},
                                           AbruptEnd{"Break", {}, SIGINT, 128 + SIGINT},
                                           AbruptEnd{"Terminate", {}, SIGTERM, 128 + SIGTERM}),
                         CaseName());

// A file that takes nothing ends the run at its first block, while the
// server still holds the connection open: the failure is not left waiting in
// the buffer. (The name typed on the command line, a link to a full device,
// is written through.)
TEST(BufferedOutput, UnwritableFileEndsTheRunAtTheFirstBlock) {
  TempDir dir;
  ASSERT_EQ(symlink("/dev/full", (dir.path + "/full.bin").c_str()), 0);
  ScriptedPeer peer;
  takeRequest(peer).send("HTTP/1.0 200 OK\r\nContent-Length: 50000\r\n\r\n").pause(50).send("abc").stall(20000);
  peer.start();
  RunOptions options;
  options.dir = dir.path;
  options.args = {hostUrl(peer) + "/full.bin", "full.bin"};
  options.timeLimitSeconds = 15;
  RunResult result = runCorvane(options);
  peer.stop();
  EXPECT_FALSE(result.timedOut);
  EXPECT_NE(result.console.find("\r\n\x1b[1;37;40mError: Could not write to file\x1b[0;37;40m\r\n"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 2);
}

// The FTP side: a saved file larger than the buffer comes out whole, and a
// break while the server is quiet keeps every byte that arrived.
const std::vector<std::string> FTP_LINES =
    concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE I\r\n", "RETR x.bin\r\n"});

std::string ftpUrl(const ScriptedPeer& peer) { return "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/pub/x.bin"; }

TEST(BufferedOutput, FtpFileLargerThanTheBufferIsSavedWhole) {
  std::string content = bodyBytes(2 * 1024 * 1024 + 999);
  ScriptedPeer peer;
  scriptFtpPubFileUpToData(scriptFtpLogin(peer))
      .dataSend(content)
      .dataClose()
      .send("226 done\r\n")
      .expectLine("QUIT\r\n")
      .waitForClose();
  peer.start();
  RunOptions options;
  options.args = {ftpUrl(peer)};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::vector<std::string> lines = FTP_LINES;
  lines.push_back("QUIT\r\n");
  EXPECT_EQ(peer.received(), lines);
  EXPECT_TRUE(readFile(result.dir + "/x.bin") == content) << "the saved file differs";
  EXPECT_NE(result.console.find(std::to_string(content.size()) + " bytes received in "), std::string::npos)
      << visible(result.console.substr(result.console.size() > 300 ? result.console.size() - 300 : 0));
  EXPECT_EQ(result.status, 0);
}

TEST(BufferedOutput, FtpBreakWhileTheServerIsQuietKeepsWhatArrived) {
  std::string content = bodyBytes(50000);
  ScriptedPeer peer;
  scriptFtpPubFileUpToData(scriptFtpLogin(peer)).dataSend(content).stall(20000);
  peer.start();
  RunResult result = runCorvane(breakOnConsole(ftpUrl(peer), "Saving x.bin to x.bin", 800));
  peer.stop();
  EXPECT_EQ(peer.received(), FTP_LINES);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 128 + SIGINT) << visible(result.console);
  EXPECT_TRUE(readFile(result.dir + "/x.bin") == content)
      << "saved " << readFile(result.dir + "/x.bin").size() << " of " << content.size() << " bytes";
}

}  // namespace
