// One rule for what the terminal would act on (C0, DEL, C1 by the locale,
// invalid UTF-8 in a UTF-8 locale): it decides which wildcard names are
// skipped, and every message that embeds a name shows it in visible form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialogues.h"
#include "harness.h"
#include "peer.h"

namespace {

using Lines = std::vector<std::string>;

const std::string COLUMNS = "-rw-r--r-- 1 ftp ftp 4 Jun 01 2025 ";

// The bytes of the C1 range: raw, and as UTF-8 (U+0080..U+009F).
bool holdsC1(const std::string& text, bool utf8) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!utf8 && c >= 0x80 && c <= 0x9f) return true;
    if (!utf8 || c != 0xc2 || i + 1 == text.size()) continue;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return true;
  }
  return false;
}

// A wildcard run with -w: names holding a control by the locale's rule are
// skipped (never fetched, never echoed raw); the others are fetched.
TEST(TerminalRule, WildcardNamesByLocale) {
  struct Case {
    const char* name;
    const char* lang;
    Lines listed;
    Lines fetched;
  };
  const std::vector<Case> cases = {
      {"C", "C", {"raw\x9b" "2J.zip", "utf\xc2\x9b.zip", "caf\xc3\xa9.zip", "ok.zip"}, {"caf\xc3\xa9.zip", "ok.zip"}},
      {"Utf8", "C.UTF-8", {"raw\x9b" "2J.zip", "utf\xc2\x9b.zip", "bad\xff.zip", "caf\xc3\xa9.zip", "ok.zip"},
       {"caf\xc3\xa9.zip", "ok.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing;
    for (const std::string& name : c.listed) listing += COLUMNS + name + "\r\n";
    ScriptedPeer peer;
    scriptFtpWildcardListing(peer, listing).expectLine("TYPE I\r\n").send("200 binary\r\n");
    for (const std::string& name : c.fetched) {
      scriptFtpPassive(peer).expectLine("RETR " + name + "\r\n").send("150 sending\r\n").dataSend("data")
          .dataClose().send("226 done\r\n");
    }
    peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
    peer.start();
    RunOptions options;
    options.args = {"-w", "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/*.zip"};
    options.env = {{"LANG", c.lang}};
    RunResult result = runCorvane(options);
    EXPECT_TRUE(peer.finish()) << peer.failure() << visible(result.console);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    Lines files = c.fetched;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listFiles(result.dir), files);
    EXPECT_FALSE(holdsC1(result.console, false)) << visible(result.console);
    EXPECT_FALSE(holdsC1(result.console, true)) << visible(result.console);
  }
}

}  // namespace
