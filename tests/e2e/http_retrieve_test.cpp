// End-to-end tests of the HTTP client against scripted peers: the request
// bytes, the names of the saved file, the header rules, the body loop, the
// progress marks and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

std::string hostUrl(const ScriptedPeer& peer) { return "http://127.0.0.1:" + std::to_string(peer.port()); }

TEST(HttpRequest, HostOnlyUrlAsksForRootAndSavesIndex) {
  ScriptedPeer peer;
  peer.receiveLine().receiveLine().receiveLine().receiveLine()
      .send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hello there</p>")
      .close();
  peer.start();
  RunOptions options;
  options.args = {"-q", hostUrl(peer)};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"GET / HTTP/1.0\r\n", "Accept: */*; q=0.300\r\n",
                                                        "User-Agent: OS/2_Corvane \r\n", "\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/index.htm"), "<p>hello there</p>");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

}  // namespace
