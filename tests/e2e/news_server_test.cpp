// End-to-end tests of the news client against a real server: a private inn2
// instance (innd for injection, nnrpd standalone for the client) on free
// loopback ports, holding a group of articles the test posts with rnews.
// What the client saves is compared with what the server itself answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

using Lines = std::vector<std::string>;

const std::string INN_BIN = "/usr/lib/news/bin/";
const std::string GROUP = "local.test";
// One article whose body holds the lines a transport must carry unchanged
// (no NUL bytes: the server refuses to store an article with them).
const std::string CONTENT_GROUP = "local.content";
constexpr int ARTICLE_COUNT = 36;
// Cancelled after posting, so the group has a gap.
constexpr int CANCELLED = 9;
const char* const SUBDIRECTORIES[] = {"/etc",           "/db",           "/spool",         "/spool/articles",
                                      "/spool/overview", "/spool/incoming", "/spool/incoming/tmp",
                                      "/spool/outgoing", "/spool/archive", "/log",          "/run",
                                      "/http"};

std::string subjectOf(int n) {
  if (n % 5 == 0) return "Linux box for SALE number " + std::to_string(n);
  if (n % 3 == 0) return "linux kernel notes " + std::to_string(n);
  return "Weather report " + std::to_string(n);
}

// A minimal reader of the test's own, to ask the server what it holds.
class NntpProbe {
 public:
  explicit NntpProbe(int port) {
    fd_ = connectLoopback(port);
    if (fd_ < 0) return;
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    line();  // the greeting
  }
  ~NntpProbe() {
    if (fd_ >= 0) {
      command("quit\r\n");
      close(fd_);
    }
  }
  NntpProbe(const NntpProbe&) = delete;
  NntpProbe& operator=(const NntpProbe&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends a command and returns its status line.
  std::string command(const std::string& text) {
    if (fd_ < 0 || send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    return line();
  }

  // The data lines of a multi-line reply, as sent (dots and line ends kept).
  Lines data() {
    Lines lines;
    for (int i = 0; i < 100000; ++i) {
      std::string l = line();
      if (l.empty() || (l[0] == '.' && l.size() < 4)) break;
      lines.push_back(l);
    }
    return lines;
  }

 private:
  std::string line() {
    std::string out;
    char c = 0;
    while (out.size() < 100000 && recv(fd_, &c, 1, 0) == 1) {
      out += c;
      if (c == '\n') break;
    }
    return out;
  }
  int fd_ = -1;
};

// What the relay refuses of the requests for the subjects of a range.
enum RangeRefusal { REFUSE_NONE, REFUSE_XHDR, REFUSE_BOTH };

// A relay between the client and the server that records the client's
// command lines and answers the requests for the subjects of a range
// ("xhdr subject N-M", "over N-M") that it refuses itself, so the client
// takes the overview or walks step by step against the same server. One
// connection, bounded in time.
class NntpRelay {
 public:
  NntpRelay(int serverPort, RangeRefusal refusal) : serverPort_(serverPort), refusal_(refusal) {
    listener_ = listenOnLoopback(&port_);
    if (listener_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~NntpRelay() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  NntpRelay(const NntpRelay&) = delete;
  NntpRelay& operator=(const NntpRelay&) = delete;

  int port() const { return port_; }
  // The command lines the client sent, once the client has closed.
  Lines commands() {
    if (thread_.joinable()) thread_.join();
    return commands_;
  }

 private:
  void run() {
    pollfd waitFor{listener_, POLLIN, 0};
    if (poll(&waitFor, 1, 20000) != 1) return;
    int client = accept(listener_, nullptr, nullptr);
    int server = connectLoopback(serverPort_);
    std::string pending;
    char bytes[65536];
    // At most a minute of relaying, in polls of 100 ms.
    for (int round = 0; round < 600 && !stopping_ && client >= 0 && server >= 0; ++round) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents != 0) {
        ssize_t n = recv(server, bytes, sizeof bytes, 0);
        if (n <= 0 || !sendAll(client, std::string(bytes, static_cast<std::size_t>(n)))) break;
      }
      if (fds[0].revents != 0) {
        ssize_t n = recv(client, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        pending.append(bytes, static_cast<std::size_t>(n));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          std::string line = pending.substr(0, end + 1);
          pending.erase(0, end + 1);
          commands_.push_back(line);
          bool ranged = line.find('-') != std::string::npos;
          bool xhdr = ranged && line.compare(0, 13, "xhdr subject ") == 0;
          bool over = ranged && line.compare(0, 5, "over ") == 0;
          bool refused = (xhdr && refusal_ != REFUSE_NONE) || (over && refusal_ == REFUSE_BOTH);
          bool relayed = refused ? sendAll(client, "500 command not recognized\r\n") : sendAll(server, line);
          if (!relayed) break;
        }
      }
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }

  int serverPort_;
  RangeRefusal refusal_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  Lines commands_;
};

// One private inn2: its directory, configuration, the two servers.
class InnServer {
 public:
  bool start(std::string* why) {
    struct passwd* news = getpwnam("news");
    if (news == nullptr) return fail(why, "no news user");
    uid_ = news->pw_uid;
    gid_ = news->pw_gid;
    root_ = dir_.path;
    for (const char* sub : SUBDIRECTORIES) {
      mkdir((root_ + sub).c_str(), 0755);
    }
    feedPort_ = freeLoopbackPort();
    readerPort_ = freeLoopbackPort();
    writeFile(root_ + "/etc/inn.conf", innConf());
    // access RPA: the reader greeting is 200.
    writeFile(root_ + "/etc/readers.conf",
              "auth \"local\" {\n    hosts: \"127.0.0.1, localhost, stdin\"\n    default: \"<local>\"\n}\n"
              "access \"local\" {\n    users: \"<local>\"\n    newsgroups: \"*\"\n    access: RPA\n}\n");
    writeFile(root_ + "/etc/incoming.conf", "peer ME {\n  hostname: \"localhost, 127.0.0.1\"\n}\n");
    writeFile(root_ + "/etc/newsfeeds", "ME:*::\n");
    writeFile(root_ + "/etc/storage.conf", "method tradspool {\n    newsgroups: *\n    class: 0\n}\n");
    writeFile(root_ + "/etc/expire.ctl", "/remember/:11\n*:A:1:10:never\n");
    writeFile(root_ + "/etc/inn-secrets.conf", "");
    writeFile(root_ + "/db/active",
              "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\n");
    writeFile(root_ + "/db/active.times", "");
    writeFile(root_ + "/db/newsgroups", "");
    writeFile(root_ + "/db/history", "");
    writeFile(root_ + "/batch", batch());
    if (!ownByNews()) return fail(why, "cannot give the directory to the news user");

    if (!runAsNews({INN_BIN + "makedbz", "-i", "-o"}, root_ + "/db")) return fail(why, "makedbz failed");
    innd_ = std::make_unique<ServerGuard>(
        startServer(asNews({INN_BIN + "innd", "-d", "-N", "-c0"}), env(), root_ + "/innd.log", root_));
    if (!waitForPort(feedPort_, 15000)) return fail(why, "innd did not start: " + readFile(root_ + "/innd.log"));
    if (!runAsNews({INN_BIN + "ctlinnd", "-t", "10", "newgroup", GROUP, "y"}, root_)) return fail(why, "newgroup");
    if (!runAsNews({INN_BIN + "ctlinnd", "-t", "10", "newgroup", CONTENT_GROUP, "y"}, root_)) {
      return fail(why, "newgroup");
    }
    if (!runAsNews({"/bin/sh", "-c", "exec " + INN_BIN + "rnews -N < " + root_ + "/batch"}, root_)) {
      return fail(why, "rnews failed");
    }
    if (!runAsNews({INN_BIN + "ctlinnd", "-t", "10", "cancel", messageId(CANCELLED)}, root_)) {
      return fail(why, "cancel failed");
    }
    nnrpd_ = std::make_unique<ServerGuard>(
        startServer(asNews({INN_BIN + "nnrpd", "-D", "-f", "-n", "-b", "127.0.0.1", "-p", std::to_string(readerPort_)}),
                    env(), root_ + "/nnrpd.log", root_));
    if (!waitForPort(readerPort_, 15000)) return fail(why, "nnrpd did not start: " + readFile(root_ + "/nnrpd.log"));
    // innd files the batch as rnews hands it over; wait (bounded) until the
    // reader sees every article.
    for (int i = 0; i < 100; ++i) {
      NntpProbe probe(readerPort_);
      std::string reply = probe.command("group " + GROUP + "\r\n");
      std::string content = probe.command("group " + CONTENT_GROUP + "\r\n");
      if (reply.find(" " + std::to_string(ARTICLE_COUNT) + " " + GROUP) != std::string::npos &&
          content.find(" 1 1 1 " + CONTENT_GROUP) != std::string::npos) {
        return true;
      }
      usleep(100000);
    }
    return fail(why, "the articles did not arrive: " + readFile(root_ + "/innd.log") + readFile(root_ + "/helper.log") +
                         readFile(root_ + "/log/news.notice") + readFile(root_ + "/log/errlog"));
  }

  void stop() {
    if (innd_) runAsNews({INN_BIN + "ctlinnd", "-t", "5", "shutdown", "test over"}, root_);
    nnrpd_.reset();
    innd_.reset();
  }

  int port() const { return readerPort_; }

  static std::string messageId(int n) { return "<art" + std::to_string(n) + "@test.localdomain>"; }

 private:
  static bool fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }

  std::string innConf() const {
    std::string r = root_;
    return "mta: \"/bin/true %s\"\norganization: \"corvane test\"\novmethod: tradindexed\nhismethod: hisv6\n"
           "pathhost: test.localdomain\npathnews: /usr/lib/news\ndomain: localdomain\nserver: 127.0.0.1\n"
           "port: " + std::to_string(feedPort_) + "\nnnrpdpostport: " + std::to_string(feedPort_) +
           "\nbindaddress: 127.0.0.1\nartcutoff: 0\nenableoverview: true\nwireformat: true\n"
           "storeonxref: true\npgpverify: false\ndoinnwatch: false\ndocnfsstat: false\n"
           "addinjectionpostinghost: false\nnnrpdcheckart: true\n"
           // A busy machine (parallel tests) must not make the reader refuse.
           "nnrpdloadlimit: 0\n"
           "patharchive: " + r + "/spool/archive\npatharticles: " + r + "/spool/articles\n"
           "pathbin: /usr/lib/news/bin\npathcontrol: /usr/lib/news/bin/control\npathdb: " + r + "/db\n"
           "pathetc: " + r + "/etc\npathfilter: /etc/news/filter\npathhttp: " + r + "/http\n"
           "pathincoming: " + r + "/spool/incoming\npathlog: " + r + "/log\npathoutgoing: " + r +
           "/spool/outgoing\npathoverview: " + r + "/spool/overview\npathrun: " + r + "/run\n"
           "pathspool: " + r + "/spool\npathtmp: " + r + "/spool/incoming/tmp\n";
  }

  // The articles as one rnews batch; every few bodies hold a line that
  // starts with a dot, which the server sends doubled.
  static std::string batch() {
    std::string out;
    for (int n = 1; n <= ARTICLE_COUNT; ++n) {
      std::string article = "Path: test\nFrom: poster@example.org\nNewsgroups: " + GROUP + "\nSubject: " +
                            subjectOf(n) + "\nMessage-ID: " + messageId(n) +
                            "\nDate: Mon, 22 Dec 2025 10:00:00 +0000\n\nBody of article " + std::to_string(n) +
                            "\n" + (n % 4 == 0 ? ".a line with a dot\n" : "") + "last line\n";
      out += "#! rnews " + std::to_string(article.size()) + "\n" + article;
    }
    std::string content = "Path: test\nFrom: poster@example.org\nNewsgroups: " + CONTENT_GROUP +
                          "\nSubject: content as written\nMessage-ID: <content@test.localdomain>\n"
                          "Date: Mon, 22 Dec 2025 10:00:00 +0000\n\n" + authorBody(false);
    out += "#! rnews " + std::to_string(content.size()) + "\n" + content;
    return out;
  }

  bool ownByNews() {
    bool ok = chown(root_.c_str(), uid_, gid_) == 0;
    for (const std::string sub : SUBDIRECTORIES) {
      ok = chown((root_ + sub).c_str(), uid_, gid_) == 0 && ok;
      for (const std::string& name : listFiles(root_ + sub)) {
        ok = chown((root_ + sub + "/" + name).c_str(), uid_, gid_) == 0 && ok;
      }
    }
    return chown((root_ + "/batch").c_str(), uid_, gid_) == 0 && ok;
  }

  static std::vector<std::string> asNews(const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"setpriv", "--reuid=news", "--regid=news", "--init-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  std::vector<std::pair<std::string, std::string>> env() const { return {{"INNCONF", root_ + "/etc/inn.conf"}}; }

  // Runs a helper to its end (bounded, 15 s); true when it ended in time.
  // Its success shows in what the server holds afterwards.
  bool runAsNews(const std::vector<std::string>& argv, const std::string& workDir) {
    std::string log = root_ + "/helper.log";
    ServerProcess helper = startServer(asNews(argv), env(), log, workDir);
    if (helper.pid < 0) return false;
    for (int i = 0; i < 300 && serverRunning(helper); ++i) usleep(50000);
    bool ended = !serverRunning(helper);
    stopServer(helper);
    return ended;
  }

  TempDir dir_;
  std::string root_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int feedPort_ = 0;
  int readerPort_ = 0;
  std::unique_ptr<ServerGuard> innd_;
  std::unique_ptr<ServerGuard> nnrpd_;
};

class NewsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(INN_BIN + "innd");
    REQUIRE_SERVER(INN_BIN + "nnrpd");
    REQUIRE_SERVER("setpriv");
    if (getuid() != 0) {
      if (serversRequired()) FAIL() << "the inn2 tests need root to run the servers as the news user";
      GTEST_SKIP() << "the inn2 tests need root to run the servers as the news user";
    }
    std::string why;
    started_ = server_.start(&why);
    ASSERT_TRUE(started_) << why;
  }
  void TearDown() override { server_.stop(); }

  std::string url(const std::string& rest) const { return "nntp://127.0.0.1:" + std::to_string(server_.port()) + rest; }

  // The subject line, head and body of article n as the server sends them.
  struct Held {
    std::string subjectLine;
    std::string head;
    std::string body;
  };
  Held held(int n) {
    NntpProbe probe(server_.port());
    probe.command("group " + GROUP + "\r\n");
    Held h;
    if (probe.command("xhdr subject " + std::to_string(n) + "\r\n").compare(0, 3, "221") == 0) {
      h.subjectLine = joined(probe.data());
    }
    if (probe.command("head " + std::to_string(n) + "\r\n").compare(0, 3, "221") == 0) h.head = joined(probe.data());
    if (probe.command("body " + std::to_string(n) + "\r\n").compare(0, 3, "222") == 0) h.body = joined(probe.data());
    return h;
  }

  InnServer server_;
  bool started_ = false;
};

TEST_F(NewsServer, GroupListMatchesTheServersList) {
  NntpProbe probe(server_.port());
  ASSERT_TRUE(probe.ok());
  ASSERT_EQ(probe.command("list\r\n").substr(0, 3), "215");
  Lines list = probe.data();
  std::sort(list.begin(), list.end());
  ASSERT_GE(list.size(), 4u);

  RunOptions options;
  options.args = {"-q", url("")};
  RunResult result = runCorvane(options);
  EXPECT_EQ(listFiles(result.dir), Lines{"Newslist.txt"});
  std::string file = readFile(result.dir + "/Newslist.txt");
  EXPECT_EQ(file, lineEndsOnce(joined(list)));
  EXPECT_NE(file.find(GROUP + " 00000000" + std::to_string(ARTICLE_COUNT) + " 0000000001 y\r\n"), std::string::npos)
      << file;
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// A range with filters: every taken article is saved whole, with its
// upper-case subject line, head, body and separator, as the server holds it.
TEST_F(NewsServer, RangeWithFiltersSavesWhatTheServerHolds) {
  RunOptions options;
  options.args = {"-q", url("/" + GROUP + "/10:24,-sale,+linux"), "range.txt"};
  RunResult result = runCorvane(options);
  std::string expected;
  for (int n = 10; n <= 24; ++n) {
    if (n % 5 == 0 || n % 3 != 0) continue;
    Held h = held(n);
    ASSERT_FALSE(h.body.empty()) << n;
    expected += upper(h.subjectLine) + h.head + "\r\n" + unstuffed(h.body) + NEWS_SEPARATOR;
  }
  EXPECT_EQ(listFiles(result.dir), Lines{"range.txt"});
  EXPECT_EQ(readFile(result.dir + "/range.txt"), lineEndsOnce(expected));
  EXPECT_NE(expected.find("\r\n.a line with a dot\r\n"), std::string::npos);
  EXPECT_EQ(result.out, "First Article = 10\r\nLast Article = 24\r\nTotal Articles = 15\r\nMissing Articles = 0\r\n\r\n");
  // Excluded and skipped subjects are shown too, in upper case.
  EXPECT_NE(result.console.find("15 LINUX BOX FOR SALE NUMBER 15\r\n"), std::string::npos) << visible(result.console);
  EXPECT_NE(result.console.find("11 WEATHER REPORT 11\r\n"), std::string::npos);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// -h -n: only the subject lines, as the server sends them, no separator.
TEST_F(NewsServer, SubjectsOnly) {
  RunOptions options;
  options.args = {"-q", "-h", "-n", url("/" + GROUP + "/30")};
  RunResult result = runCorvane(options);
  std::string expected;
  for (int n = 30; n <= ARTICLE_COUNT; ++n) expected += held(n).subjectLine;
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce(expected));
  EXPECT_EQ(expected.substr(0, 3), "30 ");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// A start on the cancelled article: "stat" answers 423, LISTGROUP finds the
// next one, and the statistics count the listed articles from there on.
TEST_F(NewsServer, CancelledStartFoundByListgroup) {
  RunOptions options;
  options.args = {"-h", "-n", url("/" + GROUP + "/" + std::to_string(CANCELLED) + ":12")};
  RunResult result = runCorvane(options);
  EXPECT_EQ(readFile(result.dir + "/News.txt"), lineEndsOnce(held(10).subjectLine + held(11).subjectLine + held(12).subjectLine));
  EXPECT_EQ(result.out, "First Article = 10\r\nLast Article = 12\r\nTotal Articles = 3\r\nMissing Articles = 0\r\n\r\n");
  EXPECT_NE(result.console.find("Article 9 not on server.  Going to next article \r\n"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// The article whose body holds lines that begin with "." and "..", a lone
// dot, an empty line and a line of 20,000 bytes is saved as its author
// wrote it: what a reader of our own receives, with the stuffed dots taken
// off and one CR LF a line, by the listed walk and by the step-by-step walk
// alike.
TEST_F(NewsServer, ArticleSavedAsWritten) {
  NntpProbe probe(server_.port());
  ASSERT_EQ(probe.command("group " + CONTENT_GROUP + "\r\n").substr(0, 3), "211");
  ASSERT_EQ(probe.command("xhdr subject 1\r\n").substr(0, 3), "221");
  std::string subjectLine = joined(probe.data());
  ASSERT_EQ(probe.command("article 1\r\n").substr(0, 3), "220");
  std::string sent = joined(probe.data());
  std::string written = lineEndsOnce(authorBody(false));
  ASSERT_NE(sent.find("\r\n..leading dot\r\n...two dots\r\n..\r\n\r\n"), std::string::npos) << visible(sent);
  std::string expected = subjectLine + unstuffed(sent) + NEWS_SEPARATOR;
  ASSERT_EQ(expected.substr(expected.size() - written.size() - NEWS_SEPARATOR.size(), written.size()), written);
  for (bool refuseRange : {false, true}) {
    NntpRelay relay(server_.port(), refuseRange ? REFUSE_BOTH : REFUSE_NONE);
    RunOptions options;
    options.args = {"-q", "nntp://127.0.0.1:" + std::to_string(relay.port()) + "/" + CONTENT_GROUP};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    std::string file = readFile(result.dir + "/News.txt");
    EXPECT_TRUE(file == expected) << (refuseRange ? "step walk: " : "listed walk: ") << visible(file.substr(0, 300));
    Lines commands = relay.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "next\r\n") > 0, refuseRange);
  }
}

// The walk over a listed range saves byte for byte what the step-by-step
// walk saves, with filters and without headers alike, whether the subjects
// come from XHDR or from the overview; its statistics count the listed
// articles, where the step walk has only the estimate.
TEST_F(NewsServer, ListedWalkSavesWhatTheStepWalkSaves) {
  const RangeRefusal refusals[] = {REFUSE_NONE, REFUSE_XHDR, REFUSE_BOTH};
  for (const Lines& options : {Lines{}, Lines{"-n"}}) {
    std::string files[3];
    std::string statistics[3];
    for (int i = 0; i < 3; ++i) {
      NntpRelay relay(server_.port(), refusals[i]);
      RunOptions run;
      run.args = options;
      run.args.push_back("-q");
      run.args.push_back("nntp://127.0.0.1:" + std::to_string(relay.port()) + "/" + GROUP + "/5:30,-sale");
      RunResult result = runCorvane(run);
      EXPECT_EQ(result.status, 0) << visible(result.console);
      files[i] = readFile(result.dir + "/News.txt");
      statistics[i] = result.out;
      Lines commands = relay.commands();
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "over 5-30\r\n"), refusals[i] == REFUSE_NONE ? 0 : 1);
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "next\r\n") > 0, refusals[i] == REFUSE_BOTH);
    }
    EXPECT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[0] == files[1]) << visible(files[0].substr(0, 400)) << "\n" << visible(files[1].substr(0, 400));
    EXPECT_TRUE(files[0] == files[2]) << visible(files[0].substr(0, 400)) << "\n" << visible(files[2].substr(0, 400));
    // Article 9 was cancelled: 25 of the 26 numbers are there.
    const std::string counted = "First Article = 5\r\nLast Article = 30\r\nTotal Articles = 25\r\nMissing Articles = 1\r\n\r\n";
    EXPECT_EQ(statistics[0], counted);
    EXPECT_EQ(statistics[1], counted);
    EXPECT_EQ(statistics[2], "First Article = 5\r\nLast Article = 30\r\nTotal Articles = 26\r\nMissing Articles = 0\r\n\r\n");
  }
}

}  // namespace
