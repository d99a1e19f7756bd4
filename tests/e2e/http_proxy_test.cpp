// HTTP through a real proxy: nginx (a plain and a TLS port) and two
// tinyproxy instances (one open, one that asks for credentials), all on
// loopback ports of the test's own and stopped by their pids. http goes as
// an absolute-URI request, https through a CONNECT tunnel with the server's
// own certificate check; no_proxy and the case of each variable; a proxy's
// refusal; a redirect from https to http refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"
#include "tls_support.h"

namespace {

using consoleTexts::fatal;
using ::testing::HasSubstr;
using ::testing::Not;
using Env = std::vector<std::pair<std::string, std::string>>;

class ProxyRig : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!commandExists("nginx") || !commandExists("tinyproxy")) return;
    dir_ = new TempDir;
    certificates_ = new TestCertificates;
    if (!makeTestCertificates(dir_->path, certificates_)) return;
    const std::string& prefix = dir_->path;
    mkdir((prefix + "/docroot").c_str(), 0755);
    // tinyproxy writes its log as nobody.
    mkdir((prefix + "/logs").c_str(), 0777);
    chmod((prefix + "/logs").c_str(), 0777);
    for (int attempt = 0; attempt < 3 && !ready_; attempt++) {
      stopAll();
      ready_ = startAll();
    }
  }

  static bool startAll() {
    const std::string& prefix = dir_->path;
    plainPort_ = freeLoopbackPort();
    tlsPort_ = freeLoopbackPort();
    openProxyPort_ = freeLoopbackPort();
    closedProxyPort_ = freeLoopbackPort();
    std::string config =
        std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes 1;\nerror_log " + prefix +
        "/error.log;\npid " + prefix + "/nginx.pid;\nevents { worker_connections 32; }\nhttp {\n  access_log off;\n"
        "  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n"
        "  fastcgi_temp_path " + prefix + "/fastcgi;\n  types { application/octet-stream bin; }\n"
        "  server { listen 127.0.0.1:" + std::to_string(plainPort_) + "; root " + prefix + "/docroot; }\n"
        "  server { listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl; ssl_certificate " +
        certificates_->good.cert + "; ssl_certificate_key " + certificates_->good.key + "; root " + prefix +
        "/docroot;\n    location = /to-plain { return 302 http://127.0.0.1:" + std::to_string(plainPort_) +
        "/a.bin; }\n  }\n}\n";
    writeFile(prefix + "/nginx.conf", config);
    nginx_ = new ServerProcess(startServer(
        {findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"}, {}, prefix + "/nginx.out"));
    for (auto [port, name, extra] : {std::tuple<int, const char*, const char*>{openProxyPort_, "open", ""},
                                     std::tuple<int, const char*, const char*>{closedProxyPort_, "closed",
                                                                               "BasicAuth bob pr0xy\n"}}) {
      std::string file = prefix + "/" + name + ".conf";
      writeFile(file, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                      "ConnectPort " + std::to_string(tlsPort_) + "\nDisableViaHeader Yes\nLogFile \"" + prefix +
                      "/logs/" + name + ".log\"\nLogLevel Info\nMaxClients 10\n" + extra);
      ServerProcess* proxy = new ServerProcess(
          startServer({findCommand("tinyproxy"), "-d", "-c", file}, {}, prefix + "/" + name + ".out"));
      (std::string(name) == "open" ? openProxy_ : closedProxy_) = proxy;
    }
    for (int port : {plainPort_, tlsPort_, openProxyPort_, closedProxyPort_}) {
      if (!waitForPort(port, 10000)) return false;
    }
    return true;
  }

  static void stopAll() {
    for (ServerProcess** server : {&nginx_, &openProxy_, &closedProxy_}) {
      if (*server != nullptr) stopServer(**server);
      delete *server;
      *server = nullptr;
    }
  }

  static void TearDownTestSuite() {
    stopAll();
    delete certificates_;
    delete dir_;
    certificates_ = nullptr;
    dir_ = nullptr;
    ready_ = false;
  }

  void SetUp() override {
    REQUIRE_SERVER("nginx");
    REQUIRE_SERVER("tinyproxy");
    ASSERT_TRUE(ready_) << (dir_ != nullptr ? readFile(dir_->path + "/error.log") + readFile(dir_->path + "/open.out")
                                            : "");
  }

  // A file of its own for each test, so the proxy logs tell the tests apart.
  static std::string serve(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size()) >> 3);
    writeFile(dir_->path + "/docroot/" + name, bytes);
    return bytes;
  }
  static std::string proxyLog(const char* name) { return readFile(dir_->path + "/logs/" + name + ".log"); }
  static std::string plainUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(plainPort_) + path; }
  static std::string tlsUrl(const std::string& path) { return "https://localhost:" + std::to_string(tlsPort_) + path; }
  static std::string proxyUrl(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  static RunResult fetch(const std::vector<std::string>& args, Env env) {
    env.emplace_back("CORVANE_CA_FILE", certificates_->caFile);
    RunOptions options;
    options.args = args;
    options.env = env;
    return runCorvane(options);
  }

  static TempDir* dir_;
  static TestCertificates* certificates_;
  static ServerProcess* nginx_;
  static ServerProcess* openProxy_;
  static ServerProcess* closedProxy_;
  static bool ready_;
  static int plainPort_, tlsPort_, openProxyPort_, closedProxyPort_;
};

TempDir* ProxyRig::dir_ = nullptr;
TestCertificates* ProxyRig::certificates_ = nullptr;
ServerProcess* ProxyRig::nginx_ = nullptr;
ServerProcess* ProxyRig::openProxy_ = nullptr;
ServerProcess* ProxyRig::closedProxy_ = nullptr;
bool ProxyRig::ready_ = false;
int ProxyRig::plainPort_ = 0;
int ProxyRig::tlsPort_ = 0;
int ProxyRig::openProxyPort_ = 0;
int ProxyRig::closedProxyPort_ = 0;

// http goes to the proxy as an absolute-URI request; https through a
// CONNECT tunnel, then TLS with the server, whose certificate is checked
// against its own name. Both files arrive byte-identical.
TEST_F(ProxyRig, HttpAndHttpsGoThroughTheProxy) {
  std::string plain = serve("via-plain.bin", 300000);
  std::string secure = serve("via-tls.bin", 200000);
  Env env = {{"http_proxy", proxyUrl(openProxyPort_)}, {"https_proxy", proxyUrl(openProxyPort_)}};
  RunResult first = fetch({"-q", plainUrl("/via-plain.bin")}, env);
  EXPECT_EQ(first.status, 0) << visible(first.console);
  EXPECT_TRUE(readFile(first.dir + "/via-plain.bin") == plain);
  RunResult second = fetch({"-q", tlsUrl("/via-tls.bin")}, env);
  EXPECT_EQ(second.status, 0) << visible(second.console);
  EXPECT_TRUE(readFile(second.dir + "/via-tls.bin") == secure);
  std::string log = proxyLog("open");
  EXPECT_THAT(log, HasSubstr("GET " + plainUrl("/via-plain.bin") + " HTTP/1.0")) << log;
  EXPECT_THAT(log, HasSubstr("CONNECT localhost:" + std::to_string(tlsPort_) + " HTTP/1.0")) << log;
}

// Which variables are read, in which case, and what no_proxy leaves out:
// the proxy's log shows whether the request went through it.
struct ChoiceCase {
  const char* name;
  Env env;
  bool proxied;
};

class ProxyChoice : public ProxyRig, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ProxyChoice, ProxyIsUsedOnlyWhereTheVariablesSay) {
  const ChoiceCase& c = GetParam();
  std::string file = std::string("choice-") + c.name + ".bin";
  std::string bytes = serve(file, 5000);
  Env env;
  for (const auto& [name, value] : c.env) {
    env.emplace_back(name, value == "PROXY" ? proxyUrl(openProxyPort_) : value);
  }
  RunResult result = fetch({"-q", plainUrl("/" + file)}, env);
  EXPECT_EQ(result.status, 0) << visible(result.console);
  EXPECT_TRUE(readFile(result.dir + "/" + file) == bytes);
  EXPECT_EQ(proxyLog("open").find("/" + file) != std::string::npos, c.proxied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoice,
    ::testing::Values(ChoiceCase{"LowerCase", {{"http_proxy", "PROXY"}}, true},
                      // The upper-case name for http is not read (a CGI
                      // environment sets it from a request header).
                      ChoiceCase{"UpperCaseHttpNotRead", {{"HTTP_PROXY", "PROXY"}}, false},
                      ChoiceCase{"HttpsProxyNotForHttp", {{"https_proxy", "PROXY"}}, false},
                      ChoiceCase{"NoProxyAddress", {{"http_proxy", "PROXY"}, {"no_proxy", "localhost,127.0.0.1"}}, false},
                      ChoiceCase{"NoProxyUpperCase", {{"http_proxy", "PROXY"}, {"NO_PROXY", "127.0.0.1"}}, false},
                      ChoiceCase{"NoProxyStar", {{"http_proxy", "PROXY"}, {"no_proxy", "*"}}, false},
                      ChoiceCase{"NoProxyOtherHost", {{"http_proxy", "PROXY"}, {"no_proxy", "example.org"}}, true}),
    CaseName());

// Credentials in the proxy URL go as Proxy-Authorization, for http and for
// the tunnel; without them the proxy refuses with its status line
// (status 2, the local file as it was).
TEST_F(ProxyRig, ProxyCredentialsAndRefusals) {
  std::string bytes = serve("members.bin", 7000);
  std::string withCredentials = "http://bob:pr0xy@127.0.0.1:" + std::to_string(closedProxyPort_);
  for (const std::string& url : {plainUrl("/members.bin"), tlsUrl("/members.bin")}) {
    RunResult result = fetch({"-q", url}, {{"http_proxy", withCredentials}, {"https_proxy", withCredentials}});
    EXPECT_EQ(result.status, 0) << url << visible(result.console);
    EXPECT_TRUE(readFile(result.dir + "/members.bin") == bytes) << url;
  }
  struct Case {
    std::string url;
    Env env;
    std::string message;
  } cases[] = {
      {plainUrl("/members.bin"), {{"http_proxy", proxyUrl(closedProxyPort_)}},
       "Error: server answered HTTP/1.0 407 Proxy Authentication Required"},
      {tlsUrl("/members.bin"), {{"https_proxy", proxyUrl(closedProxyPort_)}},
       "Error: the proxy answered HTTP/1.0 407 Proxy Authentication Required"},
      // CONNECT to a port the proxy does not allow.
      {"https://localhost:" + std::to_string(plainPort_) + "/members.bin", {{"https_proxy", proxyUrl(openProxyPort_)}},
       "Error: the proxy answered HTTP/1.0 403 "},
      {plainUrl("/members.bin"), {{"http_proxy", "socks5://127.0.0.1:1"}},
       "Error: cannot use the proxy socks5://127.0.0.1:1 (an http:// proxy is needed)"}};
  for (const Case& c : cases) {
    RunOptions options;
    options.args = {c.url};
    options.env = c.env;
    options.env.emplace_back("CORVANE_CA_FILE", certificates_->caFile);
    options.files = {{"members.bin", "old"}};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 2) << c.url;
    EXPECT_THAT(result.console, HasSubstr(c.message)) << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/members.bin"), "old") << c.url;
  }
}

// A redirect from https to http is refused, with or without a proxy.
TEST_F(ProxyRig, RedirectFromHttpsToHttpIsRefused) {
  serve("a.bin", 10);
  for (const Env& env : {Env{}, Env{{"https_proxy", proxyUrl(openProxyPort_)}}}) {
    RunResult result = fetch({tlsUrl("/to-plain"), "kept.bin"}, env);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.console,
                HasSubstr(fatal("Error: redirect from https to http refused: " + plainUrl("/a.bin"))))
        << visible(result.console);
    EXPECT_FALSE(fileExists(result.dir + "/kept.bin"));
  }
}

}  // namespace
