// The FTP client against a real vsftpd started by the test on free loopback
// ports: a listing, a large file in image mode, a text file in ASCII mode, a
// wildcard retrieval, anonymously and as a local user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// 2025-06-01 12:00:00 UTC: old enough that the listing shows the year.
constexpr std::time_t FIXED_TIME = 1748779200;

bool portFree(int port) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return free;
}

// The first of count consecutive loopback ports that are free now.
int freePortRange(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int first = freeLoopbackPort();
    if (first <= 0 || first + count > 65535) continue;
    bool all = true;
    for (int port = first; port < first + count && all; ++port) all = portFree(port);
    if (all) return first;
  }
  return 0;
}

void putFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(writeFile(path, content)) << path;
  chmod(path.c_str(), 0644);
}

void makeDirectory(const std::string& path) {
  mkdir(path.c_str(), 0755);
  chmod(path.c_str(), 0755);
}

void setFixedTime(const std::string& path) {
  timespec times[2] = {{FIXED_TIME, 0}, {FIXED_TIME, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

const std::string blanksContent = "a file whose name holds blanks\n";
const std::string textContent = "first line\nsecond line\n\nlast line without end";
const std::string textAsAscii = "first line\r\nsecond line\r\n\r\nlast line without end";

constexpr const char* LOCAL_USER = "corvaneftp";

// A local account of the test's own: a user without a login shell and a PAM
// service with plain pam_unix, both removed again at the end.
class LocalFtpUser {
 public:
  explicit LocalFtpUser(const std::string& pamService) : pamPath_("/etc/pam.d/" + std::string(pamService)) {
    std::random_device seed;
    std::mt19937 generator(seed());
    const char letters[] = "abcdefghijkmnopqrstuvwxyz23456789";
    for (int i = 0; i < 16; ++i) password_ += letters[generator() % (sizeof letters - 1)];
    std::string user = LOCAL_USER;
    if (std::system(("id " + user + " >/dev/null 2>&1").c_str()) != 0) {
      created_ = std::system(("useradd -M -d / -s /usr/sbin/nologin " + user + " >/dev/null 2>&1").c_str()) == 0;
    }
    // The server changes into the home directory before local_root, so it
    // must exist.
    int ignored = std::system(("usermod -d / " + user + " >/dev/null 2>&1").c_str());
    (void)ignored;
    ready_ = writeFile(pamPath_, "auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n") &&
             std::system(("echo '" + user + ":" + password_ + "' | chpasswd").c_str()) == 0;
  }
  ~LocalFtpUser() {
    std::remove(pamPath_.c_str());
    if (created_) {
      int ignored = std::system(("userdel " + std::string(LOCAL_USER) + " >/dev/null 2>&1").c_str());
      (void)ignored;
    }
  }
  LocalFtpUser(const LocalFtpUser&) = delete;
  LocalFtpUser& operator=(const LocalFtpUser&) = delete;

  bool ready() const { return ready_; }
  std::string credentials() const { return std::string(LOCAL_USER) + ":" + password_ + "@"; }

 private:
  std::string pamPath_;
  std::string password_;
  bool created_ = false;
  bool ready_ = false;
};

// A vsftpd of the test's own: the served tree under root/pub, a config in the
// test directory, stopped by its pid when the object goes.
class FtpVsftpd : public ::testing::Test {
 protected:
  void startServer(const std::string& localUserName, const std::string& extraConfig = "") {
    base = dir.path;
    // The server drops to the ftp user or the local user, who must be able
    // to walk down to the files.
    chmod(base.c_str(), 0755);
    root = base + "/root";
    makeDirectory(root);
    makeDirectory(root + "/pub");
    makeDirectory(root + "/pub/sub");
    makeDirectory(base + "/empty");
    bigContent = randomBytes(10 * 1024 * 1024, 4711);
    putFile(root + "/pub/big.bin", bigContent);
    putFile(root + "/pub/notes.txt", textContent);
    putFile(root + "/pub/A.ZIP", "archive A");
    putFile(root + "/pub/b.zip", randomBytes(5000, 7));
    putFile(root + "/pub/c.txt", "not an archive");
    for (const char* name : {"/pub/big.bin", "/pub/notes.txt", "/pub/A.ZIP", "/pub/b.zip", "/pub/c.txt", "/pub/sub"}) {
      setFixedTime(root + name);
    }
    // Names a listing splits wrongly at its last blank, a link, mixed case.
    makeDirectory(root + "/many");
    for (int i = 0; i < 12; ++i) putFile(root + "/many/f" + std::to_string(i) + ".bin", randomBytes(65536 + 997 * i, 100 + i));
    makeDirectory(root + "/odd");
    putFile(root + "/odd/name with blanks.txt", blanksContent);
    putFile(root + "/odd/MIXED.zIp", randomBytes(3000, 11));
    putFile(root + "/odd/plain.txt", "plain");
    unlink((root + "/odd/link to blanks.txt").c_str());
    int linked = symlink("name with blanks.txt", (root + "/odd/link to blanks.txt").c_str());
    ASSERT_EQ(linked, 0);

    port = freeLoopbackPort();
    int passive = freePortRange(10);
    ASSERT_GT(port, 0);
    ASSERT_GT(passive, 0);
    std::string config =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\npasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" + std::to_string(passive) +
        "\npasv_max_port=" + std::to_string(passive + 9) +
        "\nanonymous_enable=YES\nanon_root=" + root + "\nsecure_chroot_dir=" + base +
        "/empty\nseccomp_sandbox=NO\nhide_ids=YES\nascii_download_enable=YES\nwrite_enable=NO\n"
        "dirmessage_enable=NO\nuse_localtime=NO\nconnect_from_port_20=NO\nxferlog_enable=YES\nvsftpd_log_file=" +
        base + "/vsftpd.log\n";
    if (localUserName.empty()) {
      config += "local_enable=NO\n";
    } else {
      // Chrooted into the same tree, so the paths of the URLs are the same.
      config += "local_enable=YES\nlocal_root=" + root + "\nchroot_local_user=YES\npam_service_name=" + PAM_SERVICE + "\n";
    }
    config += extraConfig;
    ASSERT_TRUE(writeFile(base + "/vsftpd.conf", config));
    server = std::make_unique<ServerGuard>(
        ::startServer({findCommand("vsftpd"), base + "/vsftpd.conf"}, {}, base + "/server.log"));
    ASSERT_GT(server->pid(), 0);
    ASSERT_TRUE(waitForPort(port, 10000)) << readFile(base + "/server.log");
  }

  // The columns vsftpd lists for an entry, as the client saves them.
  std::string listed(const std::string& name) const {
    struct stat info{};
    stat((root + "/pub/" + name).c_str(), &info);
    char line[512];
    std::snprintf(line, sizeof line, "%s %4d %-8s %-8s %8lld Jun 01  2025 /pub/%s\r\n",
                  S_ISDIR(info.st_mode) ? "drwxr-xr-x" : "-rw-r--r--", static_cast<int>(info.st_nlink), "ftp", "ftp",
                  static_cast<long long>(info.st_size), name.c_str());
    return line;
  }

  std::string url(const std::string& credentials, const std::string& path) const {
    return "ftp://" + credentials + "127.0.0.1:" + std::to_string(port) + path;
  }

  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.timeLimitSeconds = 60;
    RunResult result = runCorvane(options);
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  // Every kind of fetch against the running server, with the given login.
  void checkListingAndFiles(const std::string& credentials) {
    {
      RunResult result = run({"-q", url(credentials, "/pub")});
      EXPECT_EQ(readFile(result.dir + "/00index.txt"),
                "Directory of 127.0.0.1/pub\r\n" + listed("A.ZIP") + listed("b.zip") + listed("big.bin") +
                    listed("c.txt") + listed("notes.txt") + listed("sub") + "Total Files : 5\r\nTotal Directories : 1\r\n")
          << visible(result.console) << readFile(base + "/vsftpd.log") << readFile(base + "/server.log");
      EXPECT_EQ(result.status, 0) << visible(result.console);
    }
    {
      RunResult result = run({url(credentials, "/pub/big.bin"), "copy.bin"});
      EXPECT_EQ(listFiles(result.dir), (Lines{"copy.bin"}));
      std::string copy = readFile(result.dir + "/copy.bin");
      EXPECT_EQ(copy.size(), bigContent.size());
      EXPECT_TRUE(copy == bigContent) << "the image-mode copy differs";
      EXPECT_THAT(result.console, HasSubstr("Saving big.bin to copy.bin\r\n"));
      EXPECT_THAT(result.console, HasSubstr("10485760 bytes received in "));
      EXPECT_EQ(result.status, 0) << visible(result.console);
    }
    {
      RunResult result = run({"-A", "-q", url(credentials, "/pub/notes.txt")});
      EXPECT_EQ(readFile(result.dir + "/notes.txt"), textAsAscii);
      EXPECT_EQ(result.status, 0) << visible(result.console);
    }
    {
      RunResult result = run({"-q", url(credentials, "/pub/*.zip")});
      EXPECT_EQ(listFiles(result.dir), (Lines{"A.ZIP", "b.zip"}));
      EXPECT_EQ(readFile(result.dir + "/A.ZIP"), "archive A");
      EXPECT_TRUE(readFile(result.dir + "/b.zip") == randomBytes(5000, 7)) << "b.zip differs";
      EXPECT_EQ(result.status, 0) << visible(result.console);
    }
  }

  static constexpr const char* PAM_SERVICE = "corvane-ftp-test";
  TempDir dir;
  std::string base;
  std::string root;
  std::string bigContent;
  int port = 0;
  // Declared before the server, so the server stops before the user goes.
  std::unique_ptr<LocalFtpUser> localUser;
  std::unique_ptr<ServerGuard> server;
};

TEST_F(FtpVsftpd, FtpAnonymousListingAndFiles) {
  REQUIRE_SERVER("vsftpd");
  startServer("");
  if (HasFatalFailure()) return;
  checkListingAndFiles("");
}

// Names with blanks, a link and a mixed-case name: listed whole, matched
// and fetched whole, byte-identical.
TEST_F(FtpVsftpd, FtpNamesWithBlanks) {
  REQUIRE_SERVER("vsftpd");
  startServer("");
  if (HasFatalFailure()) return;
  {
    RunResult result = run({"-q", url("", "/odd")});
    std::string listing = readFile(result.dir + "/00index.txt");
    EXPECT_THAT(listing, HasSubstr(" /odd/name with blanks.txt\r\n")) << listing;
    EXPECT_THAT(listing, HasSubstr(" /odd/link to blanks.txt -> name with blanks.txt\r\n")) << listing;
    EXPECT_THAT(listing, HasSubstr(" /odd/MIXED.zIp\r\n")) << listing;
    EXPECT_EQ(listing.rfind("Directory of 127.0.0.1/odd\r\n-", 0), 0u) << visible(listing);
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
  struct Case {
    const char* path;
    Lines files;
  };
  for (const Case& c : {Case{"/odd/*.txt", {"link to blanks.txt", "name with blanks.txt", "plain.txt"}},
                        Case{"/odd/name*", {"name with blanks.txt"}}, Case{"/odd/*.ZIP", {"MIXED.zIp"}},
                        Case{"/odd/name%20with%20blanks.txt", {"name with blanks.txt"}}}) {
    SCOPED_TRACE(c.path);
    RunResult result = run({"-q", url("", c.path)});
    EXPECT_EQ(listFiles(result.dir), c.files);
    for (const std::string& name : c.files) {
      std::string served = name == "link to blanks.txt" ? "name with blanks.txt" : name;
      EXPECT_TRUE(readFile(result.dir + "/" + name) == readFile(root + "/odd/" + served)) << name << " differs";
    }
    EXPECT_EQ(result.status, 0) << visible(result.console) << readFile(base + "/vsftpd.log");
  }
}

// A wildcard run over several connections saves what the one-at-a-time
// dialogue saves, byte for byte, with one record line per file naming its
// URL; a server that refuses further logins (two connections per address:
// the run's own and at most one more, the port probe of the start may
// still hold one) gets the files over those it let in.
TEST_F(FtpVsftpd, FtpParallelWildcard) {
  REQUIRE_SERVER("vsftpd");
  struct Case {
    const char* label;
    const char* connections;
    const char* extraConfig;
    // How many logins the server saw: exactly one, more than one, or (the
    // refusing server) at most two, with refusals.
    int logins;
  };
  for (const Case& c : {Case{"OneAtATime", "1", "", 1}, Case{"Four", "4", "", 4},
                        Case{"TwoPerAddress", "4", "max_per_ip=2\n", 2}}) {
    SCOPED_TRACE(c.label);
    server.reset();
    std::remove((dir.path + "/vsftpd.log").c_str());
    // Each file takes a while (about 0.15 s at this rate), so the further
    // logins are in before the run's own connection could fetch them all.
    startServer("", std::string(c.extraConfig) + (c.logins > 1 ? "anon_max_rate=500000\n" : ""));
    if (HasFatalFailure()) return;
    TempDir work;
    RunOptions options;
    options.dir = work.path;
    options.args = {"-q", url("", "/many/*.bin")};
    options.env = {{"CORVANE_RECORD", work.path + "/record"}, {"CORVANE_FTP_CONNECTIONS", c.connections}};
    options.timeLimitSeconds = 60;
    RunResult result = runCorvane(options);
    Lines expected;
    for (int i = 0; i < 12; ++i) expected.push_back("f" + std::to_string(i) + ".bin");
    std::sort(expected.begin(), expected.end());
    expected.push_back("record");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFiles(work.path), expected);
    for (int i = 0; i < 12; ++i) {
      std::string name = "f" + std::to_string(i) + ".bin";
      EXPECT_TRUE(readFile(work.path + "/" + name) == randomBytes(65536 + 997 * i, 100 + i)) << name << " differs";
    }
    std::string record = readFile(work.path + "/record");
    for (int i = 0; i < 12; ++i) {
      std::string name = "f" + std::to_string(i) + ".bin";
      EXPECT_THAT(record, HasSubstr("/many/" + name + "\tftp\tok\t" + std::to_string(65536 + 997 * i) + "\t"));
    }
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 13) << record;
    std::string log = readFile(base + "/vsftpd.log");
    std::size_t logins = 0;
    for (std::size_t at = log.find("OK LOGIN"); at != std::string::npos; at = log.find("OK LOGIN", at + 1)) ++logins;
    if (c.logins == 1) {
      EXPECT_EQ(logins, 1u) << log;
    }
    if (c.logins == 4) {
      EXPECT_GT(logins, 1u) << log;
    }
    if (c.logins == 2) {
      EXPECT_LE(logins, 2u) << log;
      EXPECT_THAT(log, HasSubstr("too many sessions for this address"));
    }
    EXPECT_EQ(result.status, 0) << visible(result.console) << log;
  }
}

// A transfer cut after 3 MiB goes on with -c where the local file ends: the
// result is byte-identical, and the run saved only the rest.
TEST_F(FtpVsftpd, FtpResumeCutTransfer) {
  REQUIRE_SERVER("vsftpd");
  startServer("");
  if (HasFatalFailure()) return;
  constexpr std::size_t cutAt = 3 * 1024 * 1024;
  TempDir work;
  ASSERT_TRUE(writeFile(work.path + "/big.bin", bigContent.substr(0, cutAt)));
  RunOptions options;
  options.dir = work.path;
  options.args = {"-q", "-c", url("", "/pub/big.bin")};
  options.env = {{"CORVANE_RECORD", work.path + "/record"}};
  options.timeLimitSeconds = 60;
  RunResult result = runCorvane(options);
  std::string copy = readFile(work.path + "/big.bin");
  EXPECT_EQ(copy.size(), bigContent.size());
  EXPECT_TRUE(copy == bigContent) << "the resumed copy differs";
  std::string line = readFile(work.path + "/record");
  EXPECT_THAT(line, HasSubstr("\tok\t" + std::to_string(bigContent.size() - cutAt) + "\t")) << line;
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST_F(FtpVsftpd, FtpLocalUserListingAndFiles) {
  REQUIRE_SERVER("vsftpd");
  if (geteuid() != 0) {
    if (serversRequired()) FAIL() << "a local FTP user can only be set up as root";
    GTEST_SKIP() << "a local FTP user can only be set up as root";
  }
  localUser = std::make_unique<LocalFtpUser>(PAM_SERVICE);
  ASSERT_TRUE(localUser->ready()) << "could not set up the local user";
  startServer("corvaneftp");
  if (HasFatalFailure()) return;
  checkListingAndFiles(localUser->credentials());
  // A wrong password is refused.
  RunResult result = run({"ftp://corvaneftp:wrong@127.0.0.1:" + std::to_string(port) + "/pub"});
  EXPECT_THAT(result.console, HasSubstr("Error: Login incorrect"));
  EXPECT_EQ(result.status, 2);
}

}  // namespace
