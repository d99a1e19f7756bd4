// IPv6 on [::1]: a small FTP server of the test's own that refuses the
// passive command, so the client falls back to the extended one; and real
// servers (nginx, vsftpd) started by the test, whose file and listing
// fetched over IPv6 are byte-identical to the same fetches over IPv4.
// Skipped when this machine has no IPv6 loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

// True when a socket can be bound to [::1].
bool ipv6LoopbackWorks() {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // The zeroed address leaves the port at 0, so the kernel picks a free one and the probe cannot
  // fail on a port already in use.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool works = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return works;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper. In a fixture's SetUp it also keeps the test body from running.
#define REQUIRE_IPV6_LOOPBACK()                                                          \
  do {                                                                                   \
    if (!ipv6LoopbackWorks()) GTEST_SKIP() << "IPv6 loopback (::1) is not available here"; \
  } while (0)

// True once something accepts connections on [::1]:port; gives up after ms.
bool waitForIpv6Port(int port, int ms) {
  // Only the sleeps are counted, not the time spent connecting: ms = 10000 gives up to 201
  // attempts, 50 ms apart.
  for (int waited = 0; waited <= ms; waited += 50) {
    // Each attempt gets a new socket, since the state of a socket after a failed connect is not
    // something to rely on.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    usleep(50 * 1000);
  }
  return false;
}

// A listener on [::1] port 0; -1 when IPv6 loopback is unusable.
int listenIpv6(int* port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose; getsockname then writes the chosen port back into
  // address. *port is set only on success, so a caller's value stays as it was on failure.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 2) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin6_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

// Accepts one connection within ms; -1 otherwise.
int acceptWithin(int listener, int ms) {
  // accept4 alone would block without limit, so poll waits first. A timeout (0) and an error (-1)
  // both end as -1.
  pollfd entry{listener, POLLIN, 0};
  if (poll(&entry, 1, ms) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// An FTP server on [::1] that answers by command word, refuses PASV as a
// server reached over IPv6 may, and serves one file through EPSV. Every
// command it got is kept; every wait is bounded (5 s); the destructor joins.
class Ipv6FtpPeer {
 public:
  // The listener is open before start(), so port() is already valid and an early client waits in
  // the backlog instead of being refused.
  explicit Ipv6FtpPeer(std::string content) : content_(std::move(content)) { listener_ = listenIpv6(&port_); }
  ~Ipv6FtpPeer() {
    // The flag goes up before the join: the thread looks at it between commands and before each
    // read, and a wait already under way ends by its own time limit. The listener is closed last
    // because run() still uses it.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  // The object owns a descriptor, and its thread holds a pointer to it, so it must not be copied.
  Ipv6FtpPeer(const Ipv6FtpPeer&) = delete;
  Ipv6FtpPeer& operator=(const Ipv6FtpPeer&) = delete;

  bool usable() const { return listener_ >= 0; }
  int port() const { return port_; }
  // Call it once, and only when usable() is true. The thread works on this object, which has to
  // stay in place until the join.
  void start() { thread_ = std::thread([this] { run(); }); }
  // The commands received, in order, each ending in CR LF.
  std::vector<std::string> commands() {
    // The join is what makes commands_ readable without a lock. It does not set stopping_, so it
    // waits until the session ends by QUIT, a closed connection, a timeout or the command limit.
    if (thread_.joinable()) thread_.join();
    return commands_;
  }

 private:
  void run() {
    int control = acceptWithin(listener_, 5000);
    if (control < 0) return;
    int dataListener = -1;
    sendText(control, "220 ready\r\n");
    // Holds bytes received beyond the current line, so commands that arrive in one packet are not
    // lost.
    std::string pending;
    // Forty commands are the upper limit, so a client that keeps asking cannot hold the thread for
    // ever.
    for (int count = 0; count < 40 && !stopping_; count++) {
      std::string line;
      if (!readLine(control, &pending, &line)) break;
      commands_.push_back(line);
      // The word ends at the first space or CR: "retr file.bin\r\n" gives "retr" and "PASV\r\n"
      // gives "PASV". It is then put in upper case, so the client's spelling does not matter.
      std::string word = line.substr(0, line.find_first_of(" \r"));
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (word == "USER") {
        sendText(control, "331 password\r\n");
      } else if (word == "PASS") {
        sendText(control, "230 in\r\n");
      } else if (word == "PASV") {
        sendText(control, "500 use EPSV\r\n");
      } else if (word == "EPSV") {
        int dataPort = 0;
        // A repeated EPSV replaces the data listener; the old one is closed first so that its
        // descriptor does not leak.
        if (dataListener >= 0) close(dataListener);
        // The port is listening before the reply names it, so the client may connect as soon as it
        // has read the answer. Port 40001 is sent as "(|||40001|)".
        dataListener = listenIpv6(&dataPort);
        sendText(control, "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
      } else if (word == "CWD") {
        // A line with file.bin anywhere in it is refused as a directory; any other path, such as
        // /pub, is accepted.
        sendText(control, line.find("file.bin") != std::string::npos ? "550 not a directory\r\n" : "250 ok\r\n");
      } else if (word == "RETR") {
        sendText(control, "150 opening\r\n");
        // The client may have connected before this point; the connection then waits in the
        // listener's backlog. Without an EPSV before it there is no listener and no data is sent.
        int data = dataListener >= 0 ? acceptWithin(dataListener, 5000) : -1;
        if (data >= 0) {
          sendText(data, content_);
          // In FTP's stream mode the closed data connection marks the end of the file, so it has
          // to come before the 226 reply.
          close(data);
        }
        sendText(control, "226 done\r\n");
      } else if (word == "QUIT") {
        sendText(control, "221 bye\r\n");
        break;
      } else {
        sendText(control, "200 ok\r\n");
      }
    }
    if (dataListener >= 0) close(dataListener);
    close(control);
  }

  static void sendText(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      // send may take only part of the text, so the loop goes on from what was sent. MSG_NOSIGNAL
      // turns a closed peer into an error return; otherwise SIGPIPE could end the whole test
      // program.
      ssize_t wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  }

  bool readLine(int fd, std::string* pending, std::string* line) {
    while (pending->find('\n') == std::string::npos) {
      pollfd entry{fd, POLLIN, 0};
      // The 5 seconds apply to each read, not to the whole line.
      if (stopping_ || poll(&entry, 1, 5000) != 1) return false;
      char buffer[512];
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending->append(buffer, static_cast<std::size_t>(got));
    }
    // The line keeps its CR LF: from "USER a\r\nPASS b\r\n" end is 8, line becomes "USER a\r\n"
    // and "PASS b\r\n" stays pending for the next call.
    std::size_t end = pending->find('\n') + 1;
    *line = pending->substr(0, end);
    pending->erase(0, end);
    return true;
  }

  std::string content_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  // Written by the server thread alone and read after the join, hence no mutex.
  std::vector<std::string> commands_;
};

// The standard fixes mt19937's sequence, so a seed gives the same bytes in every run. They can
// include NUL, CR and LF, which a text conversion on the way would damage.
std::string randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

RunResult fetch(const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  options.timeLimitSeconds = 60;
  return runCorvane(options);
}

// The file a run saved, with its status checked.
std::string savedFile(const RunResult& result, const std::string& name) {
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; the
  // file is read even after a bad status.
  EXPECT_EQ(result.status, 0) << visible(result.console);
  return readFile(result.dir + "/" + name);
}

// PASV refused over IPv6: EPSV gives the port, the data connection goes to
// the control connection's peer ([::1]) and the file arrives whole.
TEST(Ipv6Ftp, RefusedPassiveFallsBackToExtendedPassive) {
  // 307203 bytes, an odd length, so the transfer cannot end on an even buffer boundary.
  std::string content = randomBytes(300 * 1024 + 3, 7);
  Ipv6FtpPeer peer(content);
  if (!peer.usable()) GTEST_SKIP() << "IPv6 loopback (::1) is not available here";
  peer.start();
  RunResult result = fetch({"-w", "ftp://[::1]:" + std::to_string(peer.port()) + "/pub/file.bin"});
  EXPECT_EQ(savedFile(result, "file.bin"), content);
  // Compared without case: the client words its commands in lower case.
  std::vector<std::string> commands = peer.commands();
  for (std::string& command : commands) {
    for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The search wants the two commands next to each other, so EPSV has to follow the refused PASV
  // directly.
  std::vector<std::string> expected = {"PASV\r\n", "EPSV\r\n"};
  auto at = std::search(commands.begin(), commands.end(), expected.begin(), expected.end());
  EXPECT_NE(at, commands.end()) << visible(result.console);
  // The file name is in capitals because the whole command was converted above. It must be the
  // bare name, without /pub/ before it.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR FILE.BIN\r\n"), commands.end());
  EXPECT_NE(result.console.find("Starting data connection with ::1"), std::string::npos) << visible(result.console);
}

TEST(Ipv6Nginx, FileOverIpv6IsByteIdenticalToIpv4) {
  REQUIRE_SERVER("nginx");
  REQUIRE_IPV6_LOOPBACK();
  TempDir dir;
  int port = freeLoopbackPort();
  const std::string& prefix = dir.path;
  // Started as root, nginx would give its workers an unprivileged user, who may be unable to read
  // the temporary directory; the user line keeps them root. The logs, pid file and temporary paths
  // all lie under prefix, so a run without root needs no system directory.
  std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") +
                       "worker_processes 1;\nerror_log " + prefix + "/error.log;\npid " + prefix + "/nginx.pid;\n"
                       "events { worker_connections 32; }\n"
                       "http {\n  access_log off;\n  client_body_temp_path " + prefix + "/body;\n"
                       "  proxy_temp_path " + prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n"
                       "  types { application/octet-stream bin; }\n"
                       "  server { listen 127.0.0.1:" + std::to_string(port) + "; listen [::1]:" + std::to_string(port) +
                       "; root " + prefix + "/docroot; }\n}\n";
  ASSERT_TRUE(writeFile(prefix + "/nginx.conf", config));
  mkdir((prefix + "/docroot").c_str(), 0755);
  std::string bytes = randomBytes(3 * 1024 * 1024 + 17, 99);
  ASSERT_TRUE(writeFile(prefix + "/docroot/data.bin", bytes));
  // "daemon off" keeps nginx in the foreground, so the process started here is the server itself.
  // The guard is declared after dir and is therefore destroyed before it.
  ServerGuard server(startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"},
                                 {}, prefix + "/server.log"));
  ASSERT_TRUE(waitForPort(port, 10000)) << readFile(prefix + "/error.log");
  // The two listen addresses are separate sockets, so each is waited for.
  ASSERT_TRUE(waitForIpv6Port(port, 10000)) << readFile(prefix + "/error.log");

  std::string overIpv4 = savedFile(fetch({"-q", "http://127.0.0.1:" + std::to_string(port) + "/data.bin"}), "data.bin");
  RunResult six = fetch({"http://[::1]:" + std::to_string(port) + "/data.bin"});
  std::string overIpv6 = savedFile(six, "data.bin");
  EXPECT_NE(six.console.find("Connected to [::1]"), std::string::npos) << visible(six.console);
  // Compared inside EXPECT_TRUE so that a failure prints one sentence and not megabytes of binary
  // data.
  EXPECT_TRUE(overIpv4 == bytes) << "the IPv4 copy differs";
  EXPECT_TRUE(overIpv6 == overIpv4) << "the IPv6 copy differs from the IPv4 one";
}

// Two vsftpd instances on the same tree, one on 127.0.0.1 and one on [::1]
// (a vsftpd listens on one family only).
class Ipv6Vsftpd : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER("vsftpd");
    REQUIRE_IPV6_LOOPBACK();
    // vsftpd serves anonymous users under another account, which must be able to enter every
    // directory down to the files. mkdir's mode is cut by the umask, so chmod sets it again.
    chmod(dir.path.c_str(), 0755);
    root = dir.path + "/root";
    for (const std::string& d : {root, root + "/pub", root + "/pub/sub", dir.path + "/empty"}) {
      mkdir(d.c_str(), 0755);
      chmod(d.c_str(), 0755);
    }
    content = randomBytes(2 * 1024 * 1024 + 5, 4242);
    ASSERT_TRUE(writeFile(root + "/pub/file.bin", content));
    ASSERT_TRUE(writeFile(root + "/pub/notes.txt", "some notes\n"));
    chmod((root + "/pub/file.bin").c_str(), 0644);
    chmod((root + "/pub/notes.txt").c_str(), 0644);
    port4 = startOne("4", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\npasv_address=127.0.0.1\n");
    // vsftpd does not accept listen and listen_ipv6 together, so one is switched off in each
    // configuration.
    port6 = startOne("6", "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n");
    ASSERT_TRUE(waitForPort(port4, 10000)) << readFile(dir.path + "/server4.log");
    ASSERT_TRUE(waitForIpv6Port(port6, 10000)) << readFile(dir.path + "/server6.log");
  }

  // Both instances share everything but the family lines and the port, so their listings can be
  // compared byte for byte. background=NO keeps the server in the foreground, where its guard can
  // stop it.
  int startOne(const std::string& name, const std::string& family) {
    int port = freeLoopbackPort();
    std::string config = family + "listen_port=" + std::to_string(port) +
                         "\nbackground=NO\npasv_enable=YES\nanonymous_enable=YES\nanon_root=" + root +
                         "\nsecure_chroot_dir=" + dir.path + "/empty\nseccomp_sandbox=NO\nhide_ids=YES\nwrite_enable=NO\n"
                         "dirmessage_enable=NO\nuse_localtime=NO\nconnect_from_port_20=NO\nlocal_enable=NO\n";
    std::string path = dir.path + "/vsftpd" + name + ".conf";
    writeFile(path, config);
    servers.push_back(std::make_unique<ServerGuard>(
        startServer({findCommand("vsftpd"), path}, {}, dir.path + "/server" + name + ".log")));
    return port;
  }

  TempDir dir;
  std::string root;
  std::string content;
  int port4 = 0;
  int port6 = 0;
  // Declared after dir, so the servers' guards are destroyed before the directory they serve from.
  std::vector<std::unique_ptr<ServerGuard>> servers;
};

TEST_F(Ipv6Vsftpd, FileAndListingOverIpv6AreByteIdenticalToIpv4) {
  std::string four = "ftp://127.0.0.1:" + std::to_string(port4);
  std::string six = "ftp://[::1]:" + std::to_string(port6);

  std::string file4 = savedFile(fetch({"-q", four + "/pub/file.bin"}), "file.bin");
  RunResult fileRun6 = fetch({"-w", six + "/pub/file.bin"});
  std::string file6 = savedFile(fileRun6, "file.bin");
  EXPECT_TRUE(file4 == content) << "the IPv4 copy differs";
  EXPECT_TRUE(file6 == content) << "the IPv6 copy differs: " << visible(fileRun6.console);

  std::string listing4 = savedFile(fetch({"-q", four + "/pub"}), "00index.txt");
  std::string listing6 = savedFile(fetch({"-q", six + "/pub"}), "00index.txt");
  // The heading names the host as the URL wrote it; the rest is the same.
  const std::string heading4 = "Directory of 127.0.0.1/pub\r\n";
  const std::string heading6 = "Directory of [::1]/pub\r\n";
  // A prefix test that has to stop the test on failure: the substr calls below would throw if a
  // listing were shorter than its heading.
  ASSERT_EQ(listing4.compare(0, heading4.size(), heading4), 0) << visible(listing4);
  ASSERT_EQ(listing6.compare(0, heading6.size(), heading6), 0) << visible(listing6);
  // The headings differ in length, 28 bytes against 24, so each listing is cut by its own.
  EXPECT_EQ(listing6.substr(heading6.size()), listing4.substr(heading4.size()));
  // Without this, two listings with nothing after the heading would count as equal and pass.
  EXPECT_NE(listing4.find("notes.txt"), std::string::npos) << visible(listing4);
}

}  // namespace
