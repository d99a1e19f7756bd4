// TLS against real servers started by the test, with a CA and certificates
// the test makes: nginx over https (a file and a harvested page identical to
// the plain run), dovecot over pops (the mail file identical to the plain
// run), and news over nntps through a TLS terminator. Refusals: an expired
// certificate, an unknown issuer, a name mismatch, a plain server behind an
// https URL and an unreadable CA file each end with a message naming the
// reason, status 2 and nothing saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "case_names.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "run_ends.h"
#include "servers.h"
#include "tls_support.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245U + 12345U;
    bytes[i] = static_cast<char>(state >> 23);
  }
  return bytes;
}

RunResult fetch(const std::vector<std::string>& args, const Env& env) {
  RunOptions options;
  options.args = args;
  options.env = env;
  options.timeLimitSeconds = 60;
  return runCorvane(options);
}

// One nginx with a plain port and a TLS port for each test certificate, all
// serving the same docroot.
class TlsNginx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!commandExists("nginx")) return;
    dir_ = new TempDir;
    certificates_ = new TestCertificates;
    if (!makeTestCertificates(dir_->path, certificates_)) return;
    mkdir((dir_->path + "/docroot").c_str(), 0755);
    writeFile(dir_->path + "/docroot/data.bin", patternBytes(4 * 1024 * 1024 + 333));
    writeFile(dir_->path + "/docroot/page.htm",
              "<html><a href=\"next.htm\">next</a> <a href=\"/top/a.bin\">a</a> "
              "<a href=\"http://example.org/x\">x</a></html>\n");
    // A port taken by another program between its choice and nginx's bind
    // fails the start: then again with other ports, a bounded few times.
    for (int attempt = 0; attempt < 3 && !ready_; attempt++) {
      if (server_ != nullptr) stopServer(*server_);
      delete server_;
      server_ = nullptr;
      ready_ = startNginx();
    }
  }

  static bool startNginx() {
    const std::string& prefix = dir_->path;
    plainPort_ = freeLoopbackPort();
    std::string servers = "  server { listen 127.0.0.1:" + std::to_string(plainPort_) + "; root " + prefix + "/docroot; }\n";
    const std::pair<int*, const CertificateFiles*> secure[] = {{&goodPort_, &certificates_->good},
                                                                {&expiredPort_, &certificates_->expired},
                                                                {&wrongNamePort_, &certificates_->wrongName},
                                                                {&strangerPort_, &certificates_->stranger}};
    for (const auto& [port, files] : secure) {
      *port = freeLoopbackPort();
      servers += "  server { listen 127.0.0.1:" + std::to_string(*port) + " ssl; ssl_certificate " + files->cert +
                 "; ssl_certificate_key " + files->key + "; root " + prefix + "/docroot; }\n";
    }
    std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes 1;\nerror_log " +
                         prefix + "/error.log;\npid " + prefix + "/nginx.pid;\nevents { worker_connections 32; }\n" +
                         "http {\n  access_log off;\n  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " +
                         prefix + "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n" +
                         "  types { text/html htm; application/octet-stream bin; }\n" + servers + "}\n";
    writeFile(prefix + "/nginx.conf", config);
    server_ = new ServerProcess(startServer(
        {findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"}, {}, prefix + "/server.log"));
    for (int port : {plainPort_, goodPort_, expiredPort_, wrongNamePort_, strangerPort_}) {
      if (!waitForPort(port, 10000)) return false;
    }
    return true;
  }

  static void TearDownTestSuite() {
    if (server_ != nullptr) stopServer(*server_);
    delete server_;
    delete certificates_;
    delete dir_;
    server_ = nullptr;
    certificates_ = nullptr;
    dir_ = nullptr;
    ready_ = false;
  }

  void SetUp() override {
    REQUIRE_SERVER("nginx");
    ASSERT_TRUE(ready_) << (dir_ != nullptr ? readFile(dir_->path + "/error.log") : "");
  }

  static Env trusting() { return {{"CORVANE_CA_FILE", certificates_->caFile}}; }
  static std::string docroot() { return dir_->path + "/docroot"; }

  static TempDir* dir_;
  static TestCertificates* certificates_;
  static ServerProcess* server_;
  static bool ready_;
  static int plainPort_, goodPort_, expiredPort_, wrongNamePort_, strangerPort_;
};

TempDir* TlsNginx::dir_ = nullptr;
TestCertificates* TlsNginx::certificates_ = nullptr;
ServerProcess* TlsNginx::server_ = nullptr;
bool TlsNginx::ready_ = false;
int TlsNginx::plainPort_ = 0;
int TlsNginx::goodPort_ = 0;
int TlsNginx::expiredPort_ = 0;
int TlsNginx::wrongNamePort_ = 0;
int TlsNginx::strangerPort_ = 0;

// By name (checked against the certificate's DNS name) and by address
// (checked against its IP address): the file is the plain run's, byte for
// byte, and so are the texts but for the host.
TEST_F(TlsNginx, HttpsFileIsByteIdenticalToPlain) {
  RunResult plain = fetch({"http://127.0.0.1:" + std::to_string(plainPort_) + "/data.bin"}, {});
  ASSERT_EQ(plain.status, 0) << visible(plain.console);
  std::string expected = readFile(docroot() + "/data.bin");
  EXPECT_TRUE(readFile(plain.dir + "/data.bin") == expected);
  for (const std::string& host : {std::string("localhost"), std::string("127.0.0.1")}) {
    SCOPED_TRACE(host);
    RunResult secure = fetch({"https://" + host + ":" + std::to_string(goodPort_) + "/data.bin"}, trusting());
    ASSERT_EQ(secure.status, 0) << visible(secure.console);
    EXPECT_TRUE(readFile(secure.dir + "/data.bin") == expected) << "the https copy differs";
    EXPECT_EQ(listFiles(secure.dir), listFiles(plain.dir));
  }
}

// A page harvested with -g over https: its relative links are https links
// on the page's port.
TEST_F(TlsNginx, HarvestedLinksOfAnHttpsPageKeepItsScheme) {
  RunResult secure = fetch({"-g", "https://localhost:" + std::to_string(goodPort_) + "/page.htm"}, trusting());
  ASSERT_EQ(secure.status, 0) << visible(secure.console);
  EXPECT_EQ(readFile(secure.dir + "/page.htm"), readFile(docroot() + "/page.htm"));
  std::string all = secure.console + secure.out;
  EXPECT_NE(all.find("https://localhost:" + std::to_string(goodPort_) + "/next.htm"), std::string::npos)
      << visible(all);
  EXPECT_EQ(all.find("http://localhost/"), std::string::npos) << visible(all);
}

struct RefusalCase {
  const char* name;
  int which;              // 0 plain, 1 good, 2 expired, 3 wrong name, 4 stranger
  bool trust;             // CORVANE_CA_FILE names the test CA
  const char* host;
  const char* message;
};

class TlsRefusal : public TlsNginx, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal names its reason, ends with status 2 and saves nothing.
TEST_P(TlsRefusal, NamesTheReasonAndSavesNothing) {
  const RefusalCase& c = GetParam();
  const int ports[] = {plainPort_, goodPort_, expiredPort_, wrongNamePort_, strangerPort_};
  TempDir record;
  Env env = {{"CORVANE_RECORD", record.path + "/record"}};
  if (c.trust) env.push_back({"CORVANE_CA_FILE", certificates_->caFile});
  std::string url = std::string("https://") + c.host + ":" + std::to_string(ports[c.which]) + "/data.bin";
  RunResult result = fetch({url}, env);
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_NE(result.console.find(c.message), std::string::npos) << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_NE(readFile(record.path + "/record").find("\tconnect\t0\t"), std::string::npos) << readFile(record.path + "/record");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusal,
    ::testing::Values(
        RefusalCase{"Expired", 2, true, "localhost", "Error: TLS certificate of localhost has expired"},
        RefusalCase{"UnknownIssuer", 4, true, "localhost",
                    "Error: TLS certificate of localhost is from an unknown issuer"},
        RefusalCase{"CaNotGiven", 1, false, "localhost",
                    "Error: TLS certificate of localhost is from an unknown issuer"},
        RefusalCase{"NameMismatch", 3, true, "localhost",
                    "Error: TLS certificate does not name localhost (name mismatch)"},
        RefusalCase{"AddressMismatch", 3, true, "127.0.0.1",
                    "Error: TLS certificate does not name 127.0.0.1 (name mismatch)"},
        RefusalCase{"PlainServer", 0, true, "127.0.0.1",
                    "Error: TLS handshake with 127.0.0.1 failed (no TLS server on that port?)"}),
    CaseName());

TEST_F(TlsNginx, UnreadableCaFileIsRefused) {
  RunResult result = fetch({"https://localhost:" + std::to_string(goodPort_) + "/data.bin"},
                           {{"CORVANE_CA_FILE", dir_->path + "/no-such-ca.pem"}});
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_NE(result.console.find("Error: TLS CA file " + dir_->path + "/no-such-ca.pem could not be read"),
            std::string::npos)
      << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
}

// A CA file with a long path is named whole in the refusal, as every
// message of a run's connection is kept up to a console line's size. No
// server is needed: the file is read before the handshake.
TEST(TlsCaFile, LongPathNamedWhole) {
  ScriptedPeer peer;
  peer.waitForClose();
  peer.start();
  TempDir dir;
  std::string caFile = dir.path + "/" + std::string(5000, 'c') + ".pem";
  RunResult result = fetch({"https://127.0.0.1:" + std::to_string(peer.port()) + "/data.bin"},
                           {{"CORVANE_CA_FILE", caFile}});
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_NE(result.console.find("Error: TLS CA file " + caFile + " could not be read"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  ASSERT_TRUE(peer.finish()) << peer.failure();
}

// ---- pops: dovecot with a plain and a TLS listener on one maildir ----------

constexpr uid_t MAIL_UID = 65534;
constexpr gid_t MAIL_GID = 65534;

std::string storedMessage(int n) {
  return "From: sender@example.org\nTo: joe@example.org\nSubject: message " + std::to_string(n) +
         "\n\nLine one of " + std::to_string(n) + ".\n.a line that begins with a dot\n" +
         std::string(static_cast<std::size_t>(n) * 20000, 'x') + "\nThe end.\n";
}

TEST(TlsDovecot, PopsMailFileIsByteIdenticalToPlain) {
  REQUIRE_SERVER("dovecot");
  if (geteuid() != 0) GTEST_SKIP() << "the mail server's test setup hands the maildir to another user (needs root)";
  TempDir dir;
  TestCertificates certificates;
  ASSERT_TRUE(makeTestCertificates(dir.path, &certificates));
  const std::string& d = dir.path;
  chmod(d.c_str(), 0755);
  std::string home = d + "/home";
  for (const std::string& sub : {home, home + "/Maildir", home + "/Maildir/new", home + "/Maildir/cur",
                                 home + "/Maildir/tmp", d + "/run", d + "/state"}) {
    mkdir(sub.c_str(), 0755);
  }
  for (int n = 1; n <= 3; n++) {
    std::string path = home + "/Maildir/new/100" + std::to_string(n) + ".M" + std::to_string(n) + ".test";
    ASSERT_TRUE(writeFile(path, storedMessage(n)));
    ASSERT_EQ(chown(path.c_str(), MAIL_UID, MAIL_GID), 0);
  }
  for (const std::string& path : {home, home + "/Maildir", home + "/Maildir/new", home + "/Maildir/cur",
                                  home + "/Maildir/tmp"}) {
    ASSERT_EQ(chown(path.c_str(), MAIL_UID, MAIL_GID), 0) << path;
  }
  writeFile(d + "/users",
            "joe:{PLAIN}secret:" + std::to_string(MAIL_UID) + ":" + std::to_string(MAIL_GID) + "::" + home + "\n");
  int plainPort = freeLoopbackPort();
  int securePort = freeLoopbackPort();
  writeFile(d + "/pop3.conf",
            "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " + d + "/run\nstate_dir = " + d +
                "/state\nlog_path = " + d + "/server-log.txt\n"
                "ssl = yes\nssl_cert = <" + certificates.good.cert + "\nssl_key = <" + certificates.good.key +
                "\ndisable_plaintext_auth = no\nauth_mechanisms = plain\n"
                "passdb {\n  driver = passwd-file\n  args = " + d + "/users\n}\n"
                "userdb {\n  driver = passwd-file\n  args = " + d + "/users\n}\n"
                "mail_location = maildir:~/Maildir\n"
                "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
                std::to_string(plainPort) + "\n  }\n  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " +
                std::to_string(securePort) + "\n    ssl = yes\n  }\n}\n");
  ServerGuard server(startServer({findCommand("dovecot"), "-F", "-c", d + "/pop3.conf"}, {}, d + "/server-output.txt"));
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(waitForPort(plainPort, 15000) && waitForPort(securePort, 15000))
      << readFile(d + "/server-output.txt") << readFile(d + "/server-log.txt");

  RunResult plain = fetch({"popmail://joe:secret@127.0.0.1:" + std::to_string(plainPort) + "/1:3"}, {});
  ASSERT_EQ(plain.status, 0) << visible(plain.console) << readFile(d + "/server-log.txt");
  RunResult secure = fetch({"pops://joe:secret@localhost:" + std::to_string(securePort) + "/1:3"},
                           {{"CORVANE_CA_FILE", certificates.caFile}});
  ASSERT_EQ(secure.status, 0) << visible(secure.console) << readFile(d + "/server-log.txt");
  EXPECT_EQ(listFiles(secure.dir), listFiles(plain.dir));
  std::string mail = readFile(plain.dir + "/popmail.txt");
  EXPECT_NE(mail.find("Line one of 3."), std::string::npos);
  EXPECT_TRUE(readFile(secure.dir + "/popmail.txt") == mail) << "the pops mail file differs";
  EXPECT_NE(secure.console.find("3 messages saved to popmail.txt"), std::string::npos) << visible(secure.console);

  // The TLS listener refuses a client that does not trust its issuer.
  RunResult untrusted = fetch({"pops://joe:secret@localhost:" + std::to_string(securePort) + "/1:3"}, {});
  EXPECT_EQ(untrusted.status, 2);
  EXPECT_NE(untrusted.console.find("is from an unknown issuer"), std::string::npos) << visible(untrusted.console);
  EXPECT_EQ(listFiles(untrusted.dir), std::vector<std::string>{});
}

// ---- nntps: the TLS terminator in front of a scripted news server ---------

// A group list long enough to span many TLS records, its lines cut across
// their ends.
std::string manyGroups() {
  std::string list;
  for (int i = 0; i < 4000; i++) {
    list += "group" + std::to_string((i * 7919) % 4000) + ".test 0000000" + std::to_string(1000 + i) + " 0000000001 y\r\n";
  }
  return list;
}

void scriptGroupList(ScriptedPeer& peer, const std::string& groups) {
  peer.send("200 news.example ready\r\n").expectLine("list\r\n").send("215 list follows\r\n" + groups + ".\r\n");
  peer.waitForClose();
}

TEST(TlsNews, NntpsGroupListIsByteIdenticalToPlain) {
  TempDir dir;
  TestCertificates certificates;
  ASSERT_TRUE(makeTestCertificates(dir.path, &certificates));
  std::string groups = manyGroups();

  ScriptedPeer plainPeer;
  scriptGroupList(plainPeer, groups);
  plainPeer.start();
  RunResult plain = fetch({"nntp://127.0.0.1:" + std::to_string(plainPeer.port())}, {});
  ASSERT_TRUE(plainPeer.finish()) << plainPeer.failure();
  ASSERT_EQ(plain.status, 0) << visible(plain.console);

  ScriptedPeer securePeer;
  scriptGroupList(securePeer, groups);
  securePeer.start();
  TlsTerminator front(certificates.good, securePeer.port());
  ASSERT_TRUE(front.start());
  RunResult secure = fetch({"nntps://localhost:" + std::to_string(front.port())}, {{"CORVANE_CA_FILE", certificates.caFile}});
  ASSERT_TRUE(securePeer.finish()) << securePeer.failure();
  ASSERT_EQ(secure.status, 0) << visible(secure.console);
  EXPECT_EQ(securePeer.received(), plainPeer.received());
  EXPECT_EQ(listFiles(secure.dir), std::vector<std::string>{"Newslist.txt"});
  std::string list = readFile(plain.dir + "/Newslist.txt");
  EXPECT_GT(list.size(), groups.size() - 10);
  EXPECT_TRUE(readFile(secure.dir + "/Newslist.txt") == list) << "the nntps group list differs";
}

// A TLS server whose certificate names another host is refused before the
// news server hears anything.
TEST(TlsNews, NntpsNameMismatchIsRefusedBeforeAnyCommand) {
  TempDir dir;
  TestCertificates certificates;
  ASSERT_TRUE(makeTestCertificates(dir.path, &certificates));
  ScriptedPeer peer;
  peer.send("200 news.example ready\r\n").stall(5000);
  peer.start();
  TlsTerminator front(certificates.wrongName, peer.port());
  ASSERT_TRUE(front.start());
  RunResult result = fetch({"nntps://localhost:" + std::to_string(front.port())}, {{"CORVANE_CA_FILE", certificates.caFile}});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.console.find("Error: TLS certificate does not name localhost (name mismatch)"), std::string::npos)
      << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_EQ(peer.received(), std::vector<std::string>{});
  peer.stop();
}

// ---- ends of a TLS run -----------------------------------------------------

class TlsRunEnds : public ::testing::TestWithParam<AbruptEnd> {};

// The watchdog and a break end a TLS run as they end a plain one: the run
// stops with the plain run's status, and every byte decrypted before is in
// the file.
TEST_P(TlsRunEnds, KeepEveryDecryptedByte) {
  const AbruptEnd& end = GetParam();
  TempDir dir;
  TestCertificates certificates;
  ASSERT_TRUE(makeTestCertificates(dir.path, &certificates));
  std::string first = patternBytes(9000);
  std::string second = patternBytes(40000).substr(9000);
  ScriptedPeer peer;
  for (int line = 0; line < 5; line++) peer.receiveLine();
  peer.send("HTTP/1.0 200 OK\r\nContent-Length: 900000\r\n\r\n" + first).pause(100).send(second).stall(30000);
  peer.start();
  TlsTerminator front(certificates.good, peer.port());
  ASSERT_TRUE(front.start());
  RunOptions options = abruptEndOptions(end, "https://localhost:" + std::to_string(front.port()) + "/part.bin");
  options.env.emplace_back("CORVANE_CA_FILE", certificates.caFile);
  RunResult result = runCorvane(options);
  peer.stop();
  expectEndKeptBytes(result, end, "part.bin", first + second);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRunEnds,
                         ::testing::Values(AbruptEnd{"Watchdog", {"-t", "1"}, 0, 1},
                                           AbruptEnd{"Break", {}, SIGINT, 128 + SIGINT}),
                         CaseName());

}  // namespace
