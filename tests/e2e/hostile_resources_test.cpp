// Resource bounds: the peak memory of corvane stays flat whatever a peer
// sends (a 1 GiB transfer, the hostile cases of 1 MiB lines and replies past
// the save buffer), and descriptors and threads stay bounded over a long FTP
// wildcard run and a long article walk: each data link and each writer is
// closed or joined before the next one. The program runs without a terminal
// here, so that the kernel's count of its peak memory can be read when it
// ends.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dialogues.h"
#include "hostile_peers.h"

namespace {

using hostile::Lines;

// An HTTP server for one request that sends its body from a small buffer,
// so that a transfer of any size costs the test no memory.
class StreamingHttpPeer {
 public:
  explicit StreamingHttpPeer(std::uint64_t bodyBytes) : bodyBytes_(bodyBytes) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingHttpPeer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  StreamingHttpPeer(const StreamingHttpPeer&) = delete;
  StreamingHttpPeer& operator=(const StreamingHttpPeer&) = delete;

  int port() const { return port_; }
  std::uint64_t sent() const { return sent_; }

 private:
  bool waitFor(int fd, short events) {
    // Bounded: the whole serve gives up after two minutes of no progress.
    for (int rounds = 0; rounds < 1200 && !stopping_; ++rounds) {
      pollfd entry{fd, events, 0};
      if (poll(&entry, 1, 100) > 0) return true;
    }
    return false;
  }

  void serve() {
    if (!waitFor(listener_, POLLIN)) return;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[65536];
    while (request.find("\r\n\r\n") == std::string::npos && waitFor(client, POLLIN)) {
      ssize_t count = recv(client, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      request.append(buffer, static_cast<std::size_t>(count));
    }
    std::string header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bodyBytes_) + "\r\n\r\n";
    send(client, header.data(), header.size(), MSG_NOSIGNAL);
    for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>(i * 31);
    while (sent_ < bodyBytes_ && waitFor(client, POLLOUT)) {
      std::uint64_t left = bodyBytes_ - sent_;
      std::size_t chunk = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
      ssize_t count = send(client, buffer, chunk, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent_ += static_cast<std::uint64_t>(count);
    }
    close(client);
  }

  std::uint64_t bodyBytes_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sent_{0};
};

// A run directory inside a guard directory of its own.
struct MeasuredPlace {
  TempDir guard;
  std::string run;
  MeasuredPlace() : run(guard.path + "/run") { mkdir(run.c_str(), 0700); }
};

hostile::MeasuredResult fetchOverHttp(std::uint64_t bytes, MeasuredPlace* place) {
  StreamingHttpPeer peer(bytes);
  return hostile::runMeasured({"-q", "http://127.0.0.1:" + std::to_string(peer.port()) + "/big.bin"}, place->run, 300);
}

// Starts the peer, runs corvane quietly against url without a terminal, and
// expects the peer's script played to its end and a successful run.
hostile::MeasuredResult measureAgainst(ScriptedPeer& peer, const std::string& url, MeasuredPlace* place,
                                       int timeLimitSeconds, int finishMilliseconds = 20000) {
  peer.start();
  hostile::MeasuredResult measured = hostile::runMeasured({"-q", url}, place->run, timeLimitSeconds);
  EXPECT_TRUE(peer.finish(finishMilliseconds)) << peer.failure();
  EXPECT_EQ(measured.status, 0) << measured.errText;
  return measured;
}

void printCounts(const char* what, const hostile::MeasuredResult& measured) {
  std::printf("%s: %d samples, at most %d descriptors and %d threads, peak %ld kB\n", what, measured.samples,
              measured.mostDescriptors, measured.mostThreads, measured.peakKilobytes);
}

long fileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The peak memory of the smallest run, against which the others are held:
// everything past it must come from what the peer sent, and be bounded.
constexpr long FLAT_MARGIN_KILOBYTES = 8 * 1024;

// Memory that grows with what a run holds grows about twice as fast under the
// address sanitizer (its allocator's size classes and guard zones, and the
// shadow memory; 64 MiB of group list cost 137 MB there).
#if defined(__SANITIZE_ADDRESS__)
constexpr long HELD_GROWTH_PERCENT = 250;
#else
constexpr long HELD_GROWTH_PERCENT = 100;
#endif

TEST(HostileResources, PeakMemoryOfAGibibyteTransferEqualsThatOfASmallOne) {
  MeasuredPlace small;
  hostile::MeasuredResult baseline = fetchOverHttp(1000, &small);
  ASSERT_EQ(baseline.status, 0) << baseline.errText;
  MeasuredPlace large;
  const std::uint64_t gibibyte = 1ULL << 30;
  hostile::MeasuredResult measured = fetchOverHttp(gibibyte, &large);
  ASSERT_EQ(measured.status, 0) << measured.errText;
  EXPECT_FALSE(measured.timedOut);
  EXPECT_EQ(fileSize(large.run + "/big.bin"), static_cast<long>(gibibyte));
  RecordProperty("baseline_peak_kb", std::to_string(baseline.peakKilobytes));
  RecordProperty("gibibyte_peak_kb", std::to_string(measured.peakKilobytes));
  EXPECT_TRUE(measured.peakAtExit && baseline.peakAtExit);
  EXPECT_LT(measured.peakKilobytes, baseline.peakKilobytes + FLAT_MARGIN_KILOBYTES)
      << "small " << baseline.peakKilobytes << " kB, 1 GiB " << measured.peakKilobytes << " kB";
  // main, watchdog and break watcher; the descriptors of a run are few (the
  // body passes through a pipe of two).
  EXPECT_LE(measured.mostThreads, 3 + hostile::SANITIZER_THREADS);
  EXPECT_LE(measured.mostDescriptors, 8);
  std::printf("peak RSS: 1000 bytes %ld kB, 1 GiB %ld kB\n", baseline.peakKilobytes, measured.peakKilobytes);
}

// The hostile replies that fill the run's buffers: a news article and a
// finger reply past 1,024,000 bytes, and lines of 1 MiB.
struct HeavyCase {
  const char* name;
  std::function<void(ScriptedPeer&)> script;
  std::function<std::string(const ScriptedPeer&)> url;
};

std::string bigText(std::size_t bytes) {
  std::string text;
  std::string line = std::string(98, 'z') + "\r\n";
  while (text.size() < bytes) text += line;
  return text;
}

class HostileResourcesHeavy : public ::testing::TestWithParam<HeavyCase> {};

TEST_P(HostileResourcesHeavy, PeakMemoryStaysWithinTheDocumentedBuffers) {
  MeasuredPlace small;
  hostile::MeasuredResult baseline = fetchOverHttp(1000, &small);
  ASSERT_EQ(baseline.status, 0) << baseline.errText;

  const HeavyCase& c = GetParam();
  ScriptedPeer peer;
  c.script(peer);
  peer.start();
  MeasuredPlace place;
  hostile::MeasuredResult measured = hostile::runMeasured({"-q", c.url(peer)}, place.run, 60);
  peer.stop();
  EXPECT_FALSE(measured.timedOut);
  EXPECT_LT(measured.status, 128) << measured.errText;
  EXPECT_THAT(measured.errText, ::testing::Not(::testing::HasSubstr("Sanitizer")));
  // The save and write buffers (1,024,000 bytes each) may be filled; nothing
  // grows with the size of what was sent.
  // (Under the thread sanitizer memory grows with what is allocated at all,
  // so there the bound says nothing.)
  EXPECT_TRUE(measured.peakAtExit && baseline.peakAtExit);
  if (hostile::MEMORY_GROWTH_MEASURABLE) {
    EXPECT_LT(measured.peakKilobytes, baseline.peakKilobytes + 2 * 1000 + FLAT_MARGIN_KILOBYTES)
        << c.name << ": small " << baseline.peakKilobytes << " kB, this " << measured.peakKilobytes << " kB";
  }
  EXPECT_LE(measured.mostThreads, 5 + hostile::SANITIZER_THREADS);
  EXPECT_LE(measured.mostDescriptors, 6);
  std::printf("peak RSS %s: %ld kB (small HTTP run %ld kB)\n", c.name, measured.peakKilobytes,
              baseline.peakKilobytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileResourcesHeavy,
    ::testing::Values(
        HeavyCase{"NewsArticleOfFiveMegabytes",
                  [](ScriptedPeer& p) {
                    hostile::scriptNewsGroup(p, "211 1 1 1 misc.test\r\n");
                    hostile::scriptArticle(p, "221 subjects\r\n1 Big\r\n.\r\n", "221 head\r\nFrom: a@b\r\n.\r\n",
                                           "222 body\r\n" + bigText(5000000) + std::string(1 << 20, 'L') + "\r\n.\r\n",
                                           "421 none\r\n")
                        .waitForClose();
                  },
                  [](const ScriptedPeer& p) { return "nntp://" + hostile::hostPort(p) + "/misc.test"; }},
        HeavyCase{"FingerReplyOfFiveMegabytes",
                  [](ScriptedPeer& p) { p.expectBytes("joe\n\r").send(bigText(5000000)).close(); },
                  [](const ScriptedPeer& p) { return "finger://joe@" + hostile::hostPort(p) + "/joe"; }},
        HeavyCase{"PopMessageOfFiveMegabytes",
                  [](ScriptedPeer& p) {
                    hostile::scriptPopLogin(p, "+OK\r\n")
                        .send("+OK 1 5000000\r\n")
                        .expectLine("retr 1\r\n")
                        .send("+OK\r\n" + bigText(5000000) + std::string(1 << 20, 'L') + "\r\n.\r\n")
                        .expectLine("quit\r\n")
                        .send("+OK\r\n")
                        .waitForClose();
                  },
                  [](const ScriptedPeer& p) { return "popmail://joe:secret@" + hostile::hostPort(p); }},
        HeavyCase{"FtpGreetingLineOfOneMebibyte",
                  [](ScriptedPeer& p) { p.send("220-" + std::string(1 << 20, 'x') + "\r\n").close(); },
                  [](const ScriptedPeer& p) { return "ftp://" + hostile::hostPort(p) + "/f"; }},
        HeavyCase{"GopherLineOfFiveMegabytes",
                  [](ScriptedPeer& p) { p.expectBytes("\n\r").send(std::string(5000000, 'g') + "\r\n.\r\n").close(); },
                  [](const ScriptedPeer& p) { return "gopher://" + hostile::hostPort(p) + "/1"; }}),
    [](const ::testing::TestParamInfo<HeavyCase>& param) { return std::string(param.param.name); });

// A wildcard run over many files: one data link, one thread, at a time.
// Each file's data connection stays open a few milliseconds, so that the
// samples see the run's links while they are open.
TEST(HostileResources, LongFtpWildcardRunKeepsDescriptorsAndThreadsBounded) {
  constexpr int FILES = 60;
  std::string listing;
  for (int i = 0; i < FILES; ++i) {
    listing += "-rw-r--r--    1 ftp ftp 5 Jun 01  2025 f" + std::to_string(i) + ".txt\r\n";
  }
  ScriptedPeer peer;
  peer.setStepLimit(20000);
  scriptFtpWildcardListing(peer, listing)
      .expectLine("TYPE I\r\n")
      .send("200 binary\r\n");
  for (int i = 0; i < FILES; ++i) {
    // Appended, not "f" + number: GCC 12 at -O3 takes the insert at the
    // front of the number's text for an overlap (-Wrestrict).
    std::string name = "f";
    name += std::to_string(i);
    name += ".txt";
    peer.openDataListener()
        .expectLine("pasv\r\n")
        .send("227 Entering Passive Mode ({PASV})\r\n")
        .dataAccept()
        .expectLine("RETR " + name + "\r\n")
        .send("150 sending\r\n")
        .dataSend(std::string(20000, 'd') + name)
        .pause(5)
        .dataClose()
        .send("226 done\r\n");
  }
  peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
  MeasuredPlace place;
  hostile::MeasuredResult measured =
      measureAgainst(peer, "ftp://" + hostile::hostPort(peer) + "/f*", &place, 120, 60000);
  EXPECT_EQ(listFiles(place.run).size(), static_cast<std::size_t>(FILES));
  EXPECT_EQ(readFile(place.run + "/f59.txt"), std::string(20000, 'd') + "f59.txt");
  EXPECT_GT(measured.samples, 5);
  // stdin, stdout, stderr, the control and the data connection, a file
  // being written and the two ends of the pipe it is spliced through, and
  // the three further control connections of a wildcard run, whose logins
  // this peer never greets; main, watchdog, break watcher and the three
  // threads of those logins (the files go over the run's own connection on
  // the main thread).
  EXPECT_LE(measured.mostDescriptors, 9 + 3);
  EXPECT_LE(measured.mostThreads, 6 + hostile::SANITIZER_THREADS);
  printCounts("wildcard run", measured);
}

// The group list is sorted whole in memory before it is written, so its
// memory grows with the list (its bytes, a length and an index entry per
// line). This holds that growth to a small multiple of the list's size.
TEST(HostileResources, GroupListMemoryGrowsWithTheListOnly) {
  std::string list;
  for (int i = 0; list.size() < 8000000; ++i) list += "group." + std::to_string(i) + " 0000000002 0000000001 y\r\n";
  ScriptedPeer peer;
  peer.send("200 news ready\r\n").expectLine("list\r\n").send("215 list\r\n" + list + ".\r\n").waitForClose();
  MeasuredPlace place;
  hostile::MeasuredResult measured = measureAgainst(peer, "nntp://" + hostile::hostPort(peer), &place, 60);
  EXPECT_TRUE(measured.peakAtExit);
  if (hostile::MEMORY_GROWTH_MEASURABLE) {
    EXPECT_LT(measured.peakKilobytes, 3 * static_cast<long>(list.size()) / 1024 + FLAT_MARGIN_KILOBYTES);
  }
  std::printf("group list of %zu bytes: peak %ld kB\n", list.size(), measured.peakKilobytes);
}

// The group list is bounded in bytes of held text: a list of 8 KB lines
// that goes on past 64 MiB ends the run with the message, an old list file
// stays as it was, and the peak memory is the baseline and the bounded list.
TEST(HostileResources, GroupListPastItsLimitEndsWithItsMessage) {
  MeasuredPlace small;
  hostile::MeasuredResult baseline = fetchOverHttp(1000, &small);
  ASSERT_EQ(baseline.status, 0) << baseline.errText;

  std::string line = "alt." + std::string(8186, 'g') + "\r\n";
  std::string list;
  list.reserve(9000 * line.size());
  for (int i = 0; i < 9000; ++i) list += line;
  ScriptedPeer peer;
  peer.setStepLimit(60000);
  peer.send("200 news ready\r\n").expectLine("list\r\n").send("215 list\r\n" + list + ".\r\n").waitForClose();
  MeasuredPlace place;
  const std::string old = "old.list 2 1 y\r\r\n";
  ASSERT_TRUE(writeFile(place.run + "/Newslist.txt", old));
  peer.start();
  hostile::MeasuredResult measured = hostile::runMeasured({"-q", "-l", "nntp://" + hostile::hostPort(peer)}, place.run, 60);
  peer.stop();
  EXPECT_FALSE(measured.timedOut);
  EXPECT_EQ(measured.status, 2) << measured.errText;
  EXPECT_THAT(readFile(place.run + "/corvane.log"), ::testing::HasSubstr("Error: The group list is larger than 64 MiB"));
  EXPECT_THAT(readFile(place.run + "/corvane.log"), ::testing::HasSubstr(", outcome cut,"));
  EXPECT_EQ(readFile(place.run + "/Newslist.txt"), old);
  EXPECT_TRUE(measured.peakAtExit && baseline.peakAtExit);
  // The thread sanitizer's shadow memory grows with what is allocated.
  if (hostile::MEMORY_GROWTH_MEASURABLE) {
    EXPECT_LT(measured.peakKilobytes, 200 * 1024);
    EXPECT_LT(measured.peakKilobytes, baseline.peakKilobytes + HELD_GROWTH_PERCENT * 64 * 1024 / 100 + FLAT_MARGIN_KILOBYTES);
  }
  std::printf("endless group list: peak %ld kB (small HTTP run %ld kB)\n", measured.peakKilobytes,
              baseline.peakKilobytes);
}

// A long article walk: one background writer at a time.
TEST(HostileResources, LongNewsWalkKeepsWritersJoined) {
  constexpr int ARTICLES = 150;
  ScriptedPeer peer;
  peer.setStepLimit(20000);
  std::string count = std::to_string(ARTICLES);
  hostile::scriptNewsGroup(peer, "211 " + count + " 1 " + count + " misc.test\r\n");
  for (int n = 1; n <= ARTICLES; ++n) {
    std::string number = std::to_string(n);
    peer.expectLine("xhdr subject\r\n")
        .send("221 s\r\n" + number + " Subject " + number + "\r\n.\r\n")
        .expectLine("head\r\n")
        .send("221 h\r\nFrom: a@b\r\n.\r\n")
        .expectLine("body\r\n")
        .send("222 b\r\n" + bigText(20000) + ".\r\n")
        .expectLine("next\r\n")
        .sendAfter(5, n < ARTICLES ? "223 " + std::to_string(n + 1) + " <x> ok\r\n" : "421 none\r\n");
  }
  peer.waitForClose();
  MeasuredPlace place;
  hostile::MeasuredResult measured =
      measureAgainst(peer, "nntp://" + hostile::hostPort(peer) + "/misc.test", &place, 120, 60000);
  EXPECT_GT(fileSize(place.run + "/News.txt"), ARTICLES * 20000L);
  EXPECT_GT(measured.samples, 5);
  // main, watchdog, break watcher, the console's flusher (the subjects are
  // shown whatever -q says) and one writer.
  EXPECT_LE(measured.mostDescriptors, 6);
  EXPECT_LE(measured.mostThreads, 5 + hostile::SANITIZER_THREADS);
  printCounts("article walk", measured);
}

}  // namespace
