// IPv6 against real servers on [::1]: nginx and vsftpd started by the test,
// a file and a listing fetched over IPv6 are byte-identical to the same
// fetches over IPv4. Skipped when this machine has no IPv6 loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

// True when a socket can be bound to [::1].
bool ipv6LoopbackWorks() {
  int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool works = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return works;
}

#define REQUIRE_IPV6_LOOPBACK()                                                          \
  do {                                                                                   \
    if (!ipv6LoopbackWorks()) GTEST_SKIP() << "IPv6 loopback (::1) is not available here"; \
  } while (0)

// True once something accepts connections on [::1]:port; gives up after ms.
bool waitForIpv6Port(int port, int ms) {
  for (int waited = 0; waited <= ms; waited += 50) {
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
  EXPECT_EQ(result.status, 0) << visible(result.console);
  return readFile(result.dir + "/" + name);
}

TEST(Ipv6Nginx, FileOverIpv6IsByteIdenticalToIpv4) {
  REQUIRE_SERVER("nginx");
  REQUIRE_IPV6_LOOPBACK();
  TempDir dir;
  int port = freeLoopbackPort();
  const std::string& prefix = dir.path;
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
  ServerGuard server(startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"},
                                 {}, prefix + "/server.log"));
  ASSERT_TRUE(waitForPort(port, 10000)) << readFile(prefix + "/error.log");
  ASSERT_TRUE(waitForIpv6Port(port, 10000)) << readFile(prefix + "/error.log");

  std::string overIpv4 = savedFile(fetch({"-q", "http://127.0.0.1:" + std::to_string(port) + "/data.bin"}), "data.bin");
  RunResult six = fetch({"http://[::1]:" + std::to_string(port) + "/data.bin"});
  std::string overIpv6 = savedFile(six, "data.bin");
  EXPECT_NE(six.console.find("Connected to [::1]"), std::string::npos) << visible(six.console);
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
    port6 = startOne("6", "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n");
    ASSERT_TRUE(waitForPort(port4, 10000)) << readFile(dir.path + "/server4.log");
    ASSERT_TRUE(waitForIpv6Port(port6, 10000)) << readFile(dir.path + "/server6.log");
  }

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
  ASSERT_EQ(listing4.compare(0, heading4.size(), heading4), 0) << visible(listing4);
  ASSERT_EQ(listing6.compare(0, heading6.size(), heading6), 0) << visible(listing6);
  EXPECT_EQ(listing6.substr(heading6.size()), listing4.substr(heading4.size()));
  EXPECT_NE(listing4.find("notes.txt"), std::string::npos) << visible(listing4);
}

}  // namespace
