// Hostile HTTP servers: a peer that closes at each step, a header line of
// 1 MiB without LF, binary bytes and NULs, lengths out of range and a server
// that stalls after part of the body. Every run must end on its own, with a
// clear message and status 2 where it failed, keep what arrived before the
// fault, and write nothing outside its working directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostile_peers.h"
#include "session/session.h"

namespace {

using ::testing::HasSubstr;
using hostile::GuardedRun;

hostile::Lines requestTo(const ScriptedPeer& peer) {
  return {"GET /page.bin HTTP/1.0\r\n", "Host: " + hostile::hostPort(peer) + "\r\n", "Accept: */*; q=0.300\r\n",
          "User-Agent: OS/2_Corvane \r\n", "\r\n"};
}

std::string url(const ScriptedPeer& peer) { return "http://" + hostile::hostPort(peer) + "/page.bin"; }

void takeRequest(ScriptedPeer& peer) { peer.receiveLine().receiveLine().receiveLine().receiveLine().receiveLine(); }

std::string everyByte(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i % 256);
  return bytes;
}

struct HttpCase {
  const char* name;
  std::function<void(ScriptedPeer&)> script;
  bool requestRead;  // the peer read the request (else the client sent nothing it saw)
  int status;
  std::string message;                 // on the console
  bool saved;                          // page.bin exists
  std::string file;                    // and holds this
};

class HostileHttp : public ::testing::TestWithParam<HttpCase> {};

TEST_P(HostileHttp, EndsCleanlyAndKeepsWhatArrived) {
  const HttpCase& c = GetParam();
  ScriptedPeer peer;
  c.script(peer);
  peer.start();
  GuardedRun run;
  hostile::runGuarded(&run, {"-t", "1", url(peer)}, 60, {}, hostile::endedByTheWatchdog());
  peer.finish();
  hostile::expectContained(run);
  EXPECT_EQ(run.result.status, c.status) << visible(run.result.console);
  EXPECT_THAT(run.result.console, HasSubstr(c.message)) << visible(run.result.console);
  EXPECT_EQ(peer.received(), c.requestRead ? requestTo(peer) : hostile::Lines{});
  EXPECT_EQ(fileExists(run.result.dir + "/page.bin"), c.saved);
  if (c.saved) {
    EXPECT_EQ(hostile::fileOf(run, "page.bin"), c.file);
  }
}

const std::string LENGTH_1000 = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileHttp,
    ::testing::Values(
        // The connection closes before the request is read, and after it.
        HttpCase{"ClosesAtOnce", [](ScriptedPeer& p) { p.close(); }, false, 2,
                 "Error: retrieving header from server", false, ""},
        HttpCase{"ClosesAfterRequest", [](ScriptedPeer& p) { takeRequest(p); p.close(); }, true, 2,
                 "Error: retrieving header from server", false, ""},
        // Inside the body: what came is kept, and the shortfall is named.
        HttpCase{"ClosesInsideBody",
                 [](ScriptedPeer& p) { takeRequest(p); p.send(LENGTH_1000 + everyByte(600)).close(); }, true, 2,
                 "Error: transfer incomplete, 600 of 1000 bytes received", true, everyByte(600)},
        // Every byte value, NULs too, arrives byte for byte.
        HttpCase{"BinaryBodyWithNuls",
                 [](ScriptedPeer& p) { takeRequest(p); p.send(LENGTH_1000 + everyByte(1000)).close(); }, true, 0,
                 "Finished receiving page.bin", true, everyByte(1000)},
        HttpCase{"NulsWithoutLength",
                 [](ScriptedPeer& p) {
                   takeRequest(p);
                   p.send("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, '\0') + "end").close();
                 },
                 true, 0, "Finished receiving page.bin", true, std::string(5000, '\0') + "end"},
        // A length past 32 bits is read whole; a negative one counts as none.
        HttpCase{"LengthBeyond32Bits",
                 [](ScriptedPeer& p) {
                   takeRequest(p);
                   p.send("HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc").close();
                 },
                 true, 2, "Error: transfer incomplete, 3 of 4294967296 bytes received", true, "abc"},
        HttpCase{"NegativeLength",
                 [](ScriptedPeer& p) {
                   takeRequest(p);
                   p.send("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc").close();
                 },
                 true, 0, "Finished receiving page.bin", true, "abc"},
        // Part of the body, then silence: the watchdog ends the run with
        // status 1 and the part stays in the file.
        HttpCase{"StallsAfterPartOfBody",
                 [](ScriptedPeer& p) { takeRequest(p); p.send(LENGTH_1000 + everyByte(300)).stall(40000); }, true,
                 1, "Error: Connection timed out", true, everyByte(300)},
        HttpCase{"StallsBeforeReply", [](ScriptedPeer& p) { takeRequest(p); p.stall(40000); }, true, 1,
                 "Error: Connection timed out", false, ""}),
    [](const ::testing::TestParamInfo<HttpCase>& param) { return std::string(param.param.name); });

const std::string NO_HEADER_END = "Error: no end of the reply header in the first block";

// The server takes the request and answers with reply, then closes.
void runAgainstReply(GuardedRun* run, ScriptedPeer& peer, const std::string& reply) {
  takeRequest(peer);
  peer.send(reply).close();
  peer.start();
  hostile::runGuarded(run, {url(peer)});
  peer.finish();
  hostile::expectContained(*run);
}

// The first block was shown as the dump, nothing was saved, and the run failed.
void expectDumpedNotSaved(const GuardedRun& run, const std::string& dump) {
  EXPECT_EQ(run.result.out, dump);
  EXPECT_EQ(listFiles(run.result.dir), std::vector<std::string>{});
  EXPECT_THAT(run.result.console, HasSubstr(NO_HEADER_END)) << visible(run.result.console);
  EXPECT_EQ(run.result.status, 2);
}

// A reply without a header end in its first block is dumped in hexadecimal
// and nothing is saved; the run itself is then no success.
TEST(HostileHttpHeader, MegabyteLineWithoutLineFeedIsDumpedNotSaved) {
  ScriptedPeer peer;
  GuardedRun run;
  runAgainstReply(&run, peer, std::string(1 << 20, 'A'));
  EXPECT_EQ(peer.received(), requestTo(peer));
  // Only the first block (1512 bytes) is looked at and shown.
  std::string dump;
  for (int i = 0; i < 1512; ++i) dump += "41 ";
  expectDumpedNotSaved(run, dump);
}

TEST(HostileHttpHeader, NulInsideHeaderHidesItsEnd) {
  ScriptedPeer peer;
  GuardedRun run;
  runAgainstReply(&run, peer, std::string("HTTP/1.0 200 OK\r\n\0X: y\r\n\r\nbody", 30));
  expectDumpedNotSaved(run, "48 54 54 50 2F 31 2E 30 20 32 30 30 20 4F 4B D A 0 58 3A 20 79 D A D A 62 6F 64 79 ");
}

}  // namespace

namespace {

// Under the address sanitizer every allocation carries red zones and shadow
// memory of its own, so the list costs more than it is charged.
#if defined(__SANITIZE_ADDRESS__)
constexpr long LIST_COST_FACTOR = 3;
#else
constexpr long LIST_COST_FACTOR = 1;
#endif

// A page of endless short links (-g): the link list stops at its bound, the
// run fails with the message, the part of the page that came before stays
// saved, and the peak memory is that of a small run plus the bound.
TEST(HostileHttpMemory, LinkListStopsAtItsBound) {
  const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string link = "<a href=\"ab\">";
  std::string page;
  for (int i = 0; i < 700000; ++i) page += link;

  auto measure = [&](const std::string& body, const std::string& dir) {
    ScriptedPeer peer;
    takeRequest(peer);
    peer.send(header + body).close();
    peer.start();
    mkdir(dir.c_str(), 0700);
    hostile::MeasuredResult measured =
        hostile::runMeasured({"-q", "-g", "-l", "http://" + hostile::hostPort(peer) + "/links.htm"}, dir, 60);
    peer.stop();
    return measured;
  };
  TempDir place;
  hostile::MeasuredResult baseline = measure(link + link, place.path + "/small");
  ASSERT_EQ(baseline.status, 0) << baseline.errText;
  hostile::MeasuredResult measured = measure(page, place.path + "/large");
  EXPECT_FALSE(measured.timedOut);
  EXPECT_EQ(measured.status, 2) << measured.errText;
  EXPECT_THAT(readFile(place.path + "/large/corvane.log"), HasSubstr(NAME_LIST_FULL_MESSAGE));
  EXPECT_THAT(readFile(place.path + "/large/corvane.log"), HasSubstr(", outcome cut,"));
  std::string saved = readFile(place.path + "/large/links.htm");
  EXPECT_GT(saved.size(), 0u);
  EXPECT_EQ(saved, page.substr(0, saved.size()));
  if (hostile::MEMORY_GROWTH_MEASURABLE) {
    EXPECT_TRUE(measured.peakAtExit && baseline.peakAtExit);
    long boundKilobytes = static_cast<long>(NAME_LIST_TEXT_LIMIT / 1024) * LIST_COST_FACTOR + 8 * 1024;
    EXPECT_LT(measured.peakKilobytes, baseline.peakKilobytes + boundKilobytes)
        << "small " << baseline.peakKilobytes << " kB, endless links " << measured.peakKilobytes << " kB";
  }
  std::printf("peak RSS: small page %ld kB, endless links %ld kB\n", baseline.peakKilobytes, measured.peakKilobytes);
}

}  // namespace
