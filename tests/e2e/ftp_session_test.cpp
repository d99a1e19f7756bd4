// End-to-end tests of the FTP client against a scripted server with a
// passive data listener: the commands sent, the files written, what was
// shown, and the exit status.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

[[maybe_unused]] std::string ftpUrl(const ScriptedPeer& peer, const std::string& path) {
  return "ftp://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// The greeting, an anonymous login, stream mode and the first PASV, up to
// the data connection the client opens at once.
void scriptLogin(ScriptedPeer& peer) {
  peer.send("220 scripted server ready\r\n")
      .expectLine("user anonymous\r\n")
      .send("331 send your address\r\n")
      .expectLine("pass pcguest@\r\n")
      .send("230 logged in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
}

void scriptPassive(ScriptedPeer& peer) {
  peer.openDataListener()
      .expectLine("pasv\r\n")
      .send("227 Entering Passive Mode ({PASV})\r\n")
      .dataAccept();
}

const Lines loginLines = {"user anonymous\r\n", "pass pcguest@\r\n", "mode s\r\n", "pasv\r\n"};

Lines concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends a listing and the transfer-complete reply, then takes QUIT.
void scriptListingAndQuit(ScriptedPeer& peer, const std::string& listing) {
  peer.send("150 here it comes\r\n").dataSend(listing).dataClose().send("226 transfer complete\r\n");
  peer.expectLine("QUIT\r\n").waitForClose();
}

RunResult runFtp(ScriptedPeer& peer, std::vector<std::string> args, RunOptions options = {}) {
  peer.start();
  options.args = std::move(args);
  RunResult result = runCorvane(options);
  EXPECT_TRUE(peer.finish()) << peer.failure() << "\nconsole: " << visible(result.console);
  EXPECT_FALSE(result.timedOut);
  return result;
}

// The listing of the data connection, with every kind of line the client
// must judge.
const std::string richListing =
    "total 12\r\n"
    "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 file.txt\r\n"
    "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025 linux\r\n"
    "lrwxrwxrwx    1 ftp      ftp             8 Jun 01  2025 latest -> file.txt\r\n"
    "-rw-r--r--    1 ftp      ftp             5 Jun 01  2025 my old notes.txt\r\n"
    " 06-01-25  10:00AM       <DIR>          pub\r\n"
    " 06-01-25  10:00AM                 123 redirect.txt\r\n"
    " 06-01-25  10:00AM                 321 readme.txt\r\n"
    "-rw-r--r--    1 ftp      ftp            99 Jun 01  2025 cut-off.txt";

// What richListing becomes under remotePath "/": every LF stored as CR LF.
const std::string richListingSavedAtRoot =
    "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 /file.txt\r\n"
    "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025 /linux\r\n"
    "lrwxrwxrwx    1 ftp      ftp             8 Jun 01  2025 latest -> /file.txt\r\n"
    "-rw-r--r--    1 ftp      ftp             5 Jun 01  2025 my old /notes.txt\r\n"
    " 06-01-25  10:00AM       <DIR>          /pub\r\n"
    " 06-01-25  10:00AM                 123 /redirect.txt\r\n"
    " 06-01-25  10:00AM                 321 /readme.txt\r\n"
    "Total Files : 3\r\n"
    "Total Directories : 3\r\n";

TEST(FtpListing, HostOnlyUrlListsRootIntoDefaultFile) {
  ScriptedPeer peer;
  scriptLogin(peer);
  scriptPassive(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, richListing);
  RunResult result = runFtp(peer, {"ftp://127.0.0.1:" + std::to_string(peer.port())});

  EXPECT_EQ(peer.received(), concat(loginLines, {"CWD /\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{"00index.txt"}));
  EXPECT_EQ(readFile(result.dir + "/00index.txt"), "Directory of 127.0.0.1/\r\n\r" + richListingSavedAtRoot);
  EXPECT_THAT(result.console, HasSubstr("Saving directory of / to 00index.txt\r\n"));
  EXPECT_THAT(result.console, HasSubstr("Directory of 127.0.0.1/\n\r"));
  EXPECT_THAT(result.console, HasSubstr("-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 /file.txt\n\r"));
  EXPECT_THAT(result.console, HasSubstr("Total Files : 3\n\rTotal Directories : 3\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

}  // namespace
