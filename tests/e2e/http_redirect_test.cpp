// Redirects against scripted servers: a chain of every followed code in the
// forms a Location takes, the limit of ten in a row, Locations that are
// refused, credentials that stay with the scheme, host and port they were
// given for (and never show in the echo or the log), -g against the final
// URL, and the setting that turns following off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using consoleTexts::fatal;
using ::testing::HasSubstr;
using ::testing::Not;

std::string hostPort(const ScriptedPeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }

// One request of lineCount lines (its blank line included) answered with
// reply, then the connection closed; next accepts the following one.
void answer(ScriptedPeer& peer, const std::string& reply, int lineCount = 5, bool next = true) {
  for (int i = 0; i < lineCount; ++i) peer.receiveLine();
  peer.send(reply).close();
  if (next) peer.acceptAgain();
}

std::string redirect(int code, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + location + "\r\nContent-Length: 3\r\n\r\nxyz";
}

// The request lines that start with "GET ".
std::vector<std::string> getLines(const ScriptedPeer& peer) {
  std::vector<std::string> lines;
  for (const std::string& line : peer.received()) {
    if (line.rfind("GET ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Every followed code, with a Location from the root, relative with a
// query, absolute, without a scheme, and again from the root: the body of
// the last reply is saved under the name of the URL the user gave, each hop
// is shown and logged, and the record names the user's URL.
TEST(HttpRedirect, ChainOfEveryCodeEndsAtTheLastReply) {
  ScriptedPeer peer;
  std::string origin = "http://" + hostPort(peer);
  answer(peer, redirect(301, "/a/two"));
  answer(peer, redirect(302, "three?x=1"));
  answer(peer, redirect(303, origin + "/four.bin"));
  answer(peer, redirect(307, "//" + hostPort(peer) + "/b/five.bin"));
  answer(peer, redirect(308, "/six.bin"));
  answer(peer, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nfinal body", 5, false);
  peer.start();
  TempDir record;
  RunOptions options;
  options.args = {"-l", origin + "/start.bin"};
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  options.files = {{"start.bin", "old"}};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0) << visible(result.console);
  EXPECT_EQ(getLines(peer), (std::vector<std::string>{"GET /start.bin HTTP/1.0\r\n", "GET /a/two HTTP/1.0\r\n",
                                                       "GET /a/three?x=1 HTTP/1.0\r\n", "GET /four.bin HTTP/1.0\r\n",
                                                       "GET /b/five.bin HTTP/1.0\r\n", "GET /six.bin HTTP/1.0\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/start.bin"), "final body");
  EXPECT_EQ(listFiles(result.dir), (std::vector<std::string>{"corvane.log", "start.bin"}));
  std::string log = readFile(result.dir + "/corvane.log");
  for (const char* hop : {"/a/two", "/a/three?x=1", "/four.bin", "/b/five.bin", "/six.bin"}) {
    EXPECT_THAT(result.console, HasSubstr("Redirected to " + origin + hop + "\r\n")) << visible(result.console);
    EXPECT_THAT(log, HasSubstr("Redirected to " + origin + hop)) << log;
  }
  std::string line = readFile(record.path + "/record");
  EXPECT_THAT(line, HasSubstr("\t" + origin + "/start.bin\thttp\tok\t10\t10\t")) << line;
}

// Ten redirects in a row are followed; the eleventh ends the run, and the
// local file stays as it was.
TEST(HttpRedirect, TenInARowAreFollowedAndTheEleventhIsRefused) {
  for (int count : {10, 11}) {
    ScriptedPeer peer;
    for (int i = 1; i <= count; ++i) answer(peer, redirect(302, "/hop" + std::to_string(i)));
    answer(peer, "HTTP/1.0 200 OK\r\n\r\nlanded", 5, false);
    peer.start();
    RunResult result = runCorvaneWith({"http://" + hostPort(peer) + "/page.bin"}, {{"page.bin", "old"}});
    peer.stop();
    EXPECT_EQ(getLines(peer).size(), 11u) << count;
    if (count == 10) {
      EXPECT_EQ(result.status, 0) << visible(result.console);
      EXPECT_EQ(readFile(result.dir + "/page.bin"), "landed");
    } else {
      EXPECT_EQ(result.status, 2);
      EXPECT_THAT(result.console, HasSubstr(fatal("Error: too many redirects"))) << visible(result.console);
      EXPECT_EQ(readFile(result.dir + "/page.bin"), "old");
    }
  }
}

// A Location of a scheme other than http and https is refused before any
// connection to it; the local file stays as it was.
struct RefusedCase {
  const char* name;
  std::string location;
  std::string message;
};

class HttpRedirectRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HttpRedirectRefused, EndsWithTheLocationAndKeepsTheFile) {
  const RefusedCase& c = GetParam();
  ScriptedPeer peer;
  answer(peer, redirect(302, c.location), 5, false);
  peer.start();
  TempDir record;
  RunOptions options;
  options.args = {"http://" + hostPort(peer) + "/page.bin"};
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  options.files = {{"page.bin", "old"}};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.console, HasSubstr(fatal(c.message))) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/page.bin"), "old");
  EXPECT_EQ(peer.connectionsAccepted(), 1);
  EXPECT_THAT(readFile(record.path + "/record"), HasSubstr("\thttp-status\t0\t"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRedirectRefused,
    ::testing::Values(
        RefusedCase{"Ftp", "ftp://127.0.0.1/pub/x", "Error: redirected to a URL that is not http or https: "
                                                    "ftp://127.0.0.1/pub/x"},
        RefusedCase{"Mail", "mailto:someone@example.org",
                    "Error: redirected to a URL that is not http or https: mailto:someone@example.org"},
        RefusedCase{"Gopher", "gopher://127.0.0.1/", "Error: redirected to a URL that is not http or https: "
                                                     "gopher://127.0.0.1/"},
        RefusedCase{"ControlBytes", "ftp://h/\x1b[2J",
                    "Error: redirected to a URL that is not http or https: ftp://h/^[[2J"}),
    CaseName());

// Credentials from the URL go with every hop to the same scheme, host and
// port, and to no other host; -w and the log show them masked.
TEST(HttpRedirect, CredentialsStayWithTheirHostAndAreMasked) {
  ScriptedPeer peer;
  std::string port = std::to_string(peer.port());
  answer(peer, redirect(302, "/second"), 6);
  answer(peer, redirect(302, "http://localhost:" + port + "/third"), 6);
  answer(peer, "HTTP/1.0 200 OK\r\n\r\nsecret page", 5, false);
  peer.start();
  RunResult result = runCorvaneWith({"-w", "-l", "http://alice:s3cret@127.0.0.1:" + port + "/first", "page.txt"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0) << visible(result.console);
  std::vector<std::string> lines = peer.received();
  std::vector<std::string> credentials;
  for (const std::string& line : lines) {
    if (line.rfind("Authorization:", 0) == 0) credentials.push_back(line);
  }
  // base64 of "alice:s3cret"
  EXPECT_EQ(credentials, (std::vector<std::string>{"Authorization: Basic YWxpY2U6czNjcmV0\r\n",
                                                   "Authorization: Basic YWxpY2U6czNjcmV0\r\n"}));
  EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("Proxy-Authorization"))));
  EXPECT_EQ(readFile(result.dir + "/page.txt"), "secret page");
  std::string log = readFile(result.dir + "/corvane.log");
  for (const std::string& shown : {result.console, log}) {
    EXPECT_THAT(shown, HasSubstr("Authorization: Basic ********"));
    EXPECT_THAT(shown, Not(HasSubstr("YWxpY2U6czNjcmV0")));
    EXPECT_THAT(shown, Not(HasSubstr("s3cret")));
  }
}

// -g resolves the page's links against the URL the page came from.
TEST(HttpRedirect, HarvestResolvesAgainstTheFinalUrl) {
  ScriptedPeer peer;
  answer(peer, redirect(301, "/dir/sub/page.htm"));
  answer(peer, "HTTP/1.0 200 OK\r\n\r\n<a href=\"a.htm\">a</a> <img src=\"../pic.gif\">", 5, false);
  peer.start();
  RunResult result = runCorvaneWith({"-q", "-g", "http://" + hostPort(peer) + "/start.htm"});
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 0);
  std::string origin = "http://" + hostPort(peer);
  EXPECT_THAT(result.console, HasSubstr(origin + "/dir/sub/a.htm\r\n" + origin + "/dir/pic.gif\r\n"))
      << visible(result.console);
  EXPECT_TRUE(fileExists(result.dir + "/start.htm"));
}

// CORVANE_NO_REDIRECTS=1 gives the refusal of a redirect with its Location.
TEST(HttpRedirect, SettingTurnsFollowingOff) {
  ScriptedPeer peer;
  answer(peer, redirect(301, "/elsewhere"), 5, false);
  peer.start();
  RunOptions options;
  options.args = {"http://" + hostPort(peer) + "/page.bin"};
  options.env = {{"CORVANE_NO_REDIRECTS", "1"}};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.console, HasSubstr(fatal("Error: server answered HTTP/1.1 301 Moved, Location: /elsewhere")));
  EXPECT_EQ(peer.connectionsAccepted(), 1);
}

}  // namespace
