// End-to-end tests of the FTP client against a scripted server with a
// passive data listener: the commands sent, the files written, what was
// shown, and the exit status.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "dialogues.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

[[maybe_unused]] std::string ftpUrl(const ScriptedPeer& peer, const std::string& path) {
  return "ftp://127.0.0.1:" + std::to_string(peer.port()) + path;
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
  EXPECT_THAT(result.console + result.err, Not(HasSubstr("Sanitizer"))) << visible(result.console) << result.err;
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
    "lrwxrwxrwx    1 ftp      ftp             8 Jun 01  2025 /latest -> file.txt\r\n"
    "-rw-r--r--    1 ftp      ftp             5 Jun 01  2025 /my old notes.txt\r\n"
    " 06-01-25  10:00AM       <DIR>          /pub\r\n"
    " 06-01-25  10:00AM                 123 /redirect.txt\r\n"
    " 06-01-25  10:00AM                 321 /readme.txt\r\n"
    "Total Files : 3\r\n"
    "Total Directories : 3\r\n";

TEST(FtpListing, HostOnlyUrlListsRootIntoDefaultFile) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, richListing);
  RunResult result = runFtp(peer, {"ftp://127.0.0.1:" + std::to_string(peer.port())});

  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{"00index.txt"}));
  EXPECT_EQ(readFile(result.dir + "/00index.txt"), "Directory of 127.0.0.1/\r\n" + richListingSavedAtRoot);
  EXPECT_THAT(result.console, HasSubstr("Saving directory of / to 00index.txt\r\n"));
  EXPECT_THAT(result.console, HasSubstr("Directory of 127.0.0.1/\n\r"));
  EXPECT_THAT(result.console, HasSubstr("-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 /file.txt\n\r"));
  EXPECT_THAT(result.console, HasSubstr("Total Files : 3\n\rTotal Directories : 3\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}


// A data listener of the test's own, for replies the scripted server cannot
// word (a passive reply naming another host) and for a connection that
// breaks off with a reset. Serves one connection, within bounded waits.
class OwnDataListener {
 public:
  OwnDataListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~OwnDataListener() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  OwnDataListener(const OwnDataListener&) = delete;
  OwnDataListener& operator=(const OwnDataListener&) = delete;

  int port() const { return port_; }
  // "p1,p2" of the port, as a passive reply carries it.
  std::string portPair() const { return std::to_string(port_ / 256) + "," + std::to_string(port_ % 256); }

  // Accepts one connection (at most 10 s), waits holdMs, sends bytes, and
  // closes in order, or with a reset when reset is true.
  void serve(const std::string& bytes, int holdMs, bool reset) {
    thread_ = std::thread([this, bytes, holdMs, reset] {
      pollfd entry{listener_, POLLIN, 0};
      if (poll(&entry, 1, 10000) != 1) return;
      int data = accept(listener_, nullptr, nullptr);
      if (data < 0) return;
      accepted_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        ssize_t wrote = ::send(data, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      if (reset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        linger hard{1, 0};
        setsockopt(data, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      close(data);
    });
  }
  bool accepted() const { return accepted_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> accepted_{false};
};

// The path of the single file in these tests, and its dialogue up to RETR.
void scriptSingleFileUpToType(ScriptedPeer& peer, const std::string& type) {
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  peer.expectLine("CWD x.bin\r\n").send("550 not a directory\r\n");
  peer.expectLine("TYPE " + type + "\r\n").send("200 type set\r\n");
}

void scriptRetrieve(ScriptedPeer& peer, const std::string& name, const std::string& content) {
  peer.expectLine("RETR " + name + "\r\n")
      .send("150 opening\r\n")
      .dataSend(content)
      .dataClose()
      .send("226 transfer complete\r\n");
}

const Lines singleFileLines(const std::string& type) {
  return concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE " + type + "\r\n", "RETR x.bin\r\n", "QUIT\r\n"});
}

constexpr char binaryBytes[] = "line one\r\nline two\n\0\x01\xff\xfe end";
const std::string binaryContent(binaryBytes, sizeof binaryBytes - 1);

TEST(FtpListing, OneCharacterNameListsTheDirectory) {
  for (const char* path : {"/pub/a", "/pub/."}) {
    SCOPED_TRACE(path);
    ScriptedPeer peer;
    scriptFtpLogin(peer);
    peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
    scriptListingAndQuit(peer, "-rw-r--r-- 1 ftp ftp 47 Jun 01 2025 file.txt\r\n");
    RunResult result = runFtp(peer, {ftpUrl(peer, path), "list.txt"});
    // No CWD into "a" or ".": a one-character name is the directory itself.
    EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "LIST\r\n", "QUIT\r\n"}));
    EXPECT_EQ(listFiles(result.dir), (Lines{"list.txt"}));
    // The header and the lines carry the URL's path as given.
    std::string p = path;
    EXPECT_EQ(readFile(result.dir + "/list.txt"), "Directory of 127.0.0.1" + p + "\r\n" +
                                                      "-rw-r--r-- 1 ftp ftp 47 Jun 01 2025 " + p + "/file.txt\r\n" +
                                                      "Total Files : 1\r\nTotal Directories : 0\r\n");
    EXPECT_THAT(result.console, HasSubstr("Saving directory of " + p + " to list.txt\r\n"));
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

// What a listing's run leaves of an existing local file: replaced at the
// first byte (or at 226 after an empty listing), appended to with -a and
// with -o, and left as it was when the data connection closes before its
// first byte and the server does not confirm.
TEST(FtpListing, ExistingFileByOptionAndEnd) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string listing;
    const char* end;
    bool kept;
    bool written;
    int status;
  };
  const std::string old = "old listing\r\n";
  const std::string entry = "-rw-r--r-- 1 ftp ftp 47 Jun 01 2025 file.txt\r\n";
  const std::string saved = "Directory of 127.0.0.1/pub\r\n-rw-r--r-- 1 ftp ftp 47 Jun 01 2025 /pub/file.txt\r\n"
                            "Total Files : 1\r\nTotal Directories : 0\r\n";
  const std::string empty = "Directory of 127.0.0.1/pub\r\nTotal Files : 0\r\nTotal Directories : 0\r\n";
  for (const Case& c : {
           Case{"Replaced", {}, entry, "226 done\r\n", false, true, 0},
           Case{"Appended", {"-a"}, entry, "226 done\r\n", true, true, 0},
           Case{"AppendedUnderNoOverwrite", {"-o"}, entry, "226 done\r\n", true, true, 0},
           Case{"EmptyReplaces", {}, "", "226 done\r\n", false, true, 0},
           Case{"ClosedBeforeFirstByte", {}, "", "426 connection closed\r\n", true, false, 2},
           Case{"NoReplyBeforeFirstByte", {}, "", "", true, false, 2},
       }) {
    SCOPED_TRACE(c.label);
    ScriptedPeer peer;
    scriptFtpLogin(peer);
    peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("CWD pub\r\n").send("250 ok\r\n");
    peer.expectLine("LIST\r\n").send("150 here it comes\r\n").dataSend(c.listing).dataClose();
    // No reply at all: the server closes instead.
    if (*c.end == '\0') {
      peer.close();
    } else {
      peer.send(c.end).waitForClose();
    }
    RecordFile record;
    RunOptions options;
    options.files = {{"list.txt", old}};
    options.env = {record.env()};
    std::vector<std::string> args = c.options;
    args.push_back("-q");
    args.push_back(ftpUrl(peer, "/pub"));
    args.push_back("list.txt");
    RunResult result = runFtp(peer, args, options);
    std::string expected = (c.kept ? old : "") + (c.written ? (c.listing.empty() ? empty : saved) : "");
    EXPECT_EQ(readFile(result.dir + "/list.txt"), expected);
    EXPECT_EQ(result.status, c.status) << visible(result.console);
    // An unconfirmed listing is a cut one.
    EXPECT_EQ(record.outcome(), c.status == 0 ? "ok" : "cut");
  }
}

TEST(FtpListing, DirectoryNameIsEnteredAndListed) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  peer.expectLine("CWD linux\r\n").send("250-This is the linux area\r\n250 ok\r\n");
  peer.expectLine("LIST\r\n");
  scriptListingAndQuit(peer, "drwxr-xr-x 2 ftp ftp 4096 Jun 01 2025 kernel\r\n-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 README\r\n");
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/pub/linux")});
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD linux\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/00index.txt"),
            "Directory of 127.0.0.1/pub/linux\r\n"
            "drwxr-xr-x 2 ftp ftp 4096 Jun 01 2025 /pub/linux/kernel\r\n"
            "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 /pub/linux/README\r\n"
            "Total Files : 1\r\nTotal Directories : 1\r\n");
  // -q: only the final reset of the run reaches the console.
  EXPECT_THAT(result.console, Not(HasSubstr("Directory of")));
  EXPECT_THAT(result.console, Not(HasSubstr("Done")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpListing, RefusedDirectoryIsRetriedWithSwappedSeparators) {
  TempDir dir;
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("550 no such directory\r\n");
  peer.expectLine("CWD \\pub\\\r\n").send("250 ok\r\n");
  peer.expectLine("CWD linux\r\n").send("250 ok\r\n");
  peer.expectLine("LIST\r\n");
  scriptListingAndQuit(peer, "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 README\r\n");
  RunOptions options;
  options.dir = dir.path;
  options.env = {{"ETC", dir.path}};
  RunResult result = runFtp(peer, {"-l", ftpUrl(peer, "/pub/linux")}, options);
  EXPECT_EQ(peer.received(),
            concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD \\pub\\\r\n", "CWD linux\r\n", "LIST\r\n", "QUIT\r\n"}));
  // The log (text mode) holds the old text, the notice and the new text,
  // for the directory and for the whole path.
  std::string log = readFile(dir.path + "/corvane.log");
  EXPECT_THAT(log, HasSubstr("/pub/\r\ndid not work, changed path to \r\n\\pub\\\r\n"));
  EXPECT_THAT(log, HasSubstr("/pub/linux\r\ndid not work, changed path to \r\n\\pub\\linux\r\n"));
  EXPECT_EQ(readFile(dir.path + "/00index.txt"),
            "Directory of 127.0.0.1\\pub\\linux\r\n"
            "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 \\pub\\linux/README\r\n"
            "Total Files : 1\r\nTotal Directories : 0\r\n");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpListing, DirectoryRefusedTwiceIsFatal) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /nowhere/\r\n").send("550 no\r\n");
  peer.expectLine("CWD \\nowhere\\\r\n").send("550 still no\r\n").waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/nowhere/x")});
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /nowhere/\r\n", "CWD \\nowhere\\\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("Error: Specified directory does not exist."));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

TEST(FtpLogin, UserAnsweredWith230SendsNoPassword) {
  ScriptedPeer peer;
  peer.send("220-Welcome\r\n220-to the scripted server\r\n220 ready\r\n")
      .expectLine("user anonymous\r\n")
      .send("230-No password needed\r\n230-Enjoy\r\n230 logged in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
  scriptFtpPassive(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, "");
  RunResult result = runFtp(peer, {ftpUrl(peer, "")});
  EXPECT_EQ(peer.received(), (Lines{"user anonymous\r\n", "mode s\r\n", "pasv\r\n", "CWD /\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("Sent username: anonymous\r"));
  EXPECT_THAT(result.console, Not(HasSubstr("Sent Password")));
  EXPECT_EQ(readFile(result.dir + "/00index.txt"),
            "Directory of 127.0.0.1/\r\nTotal Files : 0\r\nTotal Directories : 0\r\n");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpLogin, ContinuedReplyToPasswordIsReadToItsEnd) {
  ScriptedPeer peer;
  peer.send("220 ready\r\n")
      .expectLine("user joe\r\n")
      .send("331 password please\r\n")
      .expectLine("pass s3cret\r\n")
      .send("230-Welcome, joe\r\n230-You have mail\r\n230 logged in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
  scriptFtpPassive(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, "");
  TempDir dir;
  RunOptions options;
  options.dir = dir.path;
  options.env = {{"ETC", dir.path}};
  RunResult result = runFtp(peer, {"-l", "ftp://joe:s3cret@127.0.0.1:" + std::to_string(peer.port()) + "/"}, options);
  EXPECT_EQ(peer.received(),
            (Lines{"user joe\r\n", "pass s3cret\r\n", "mode s\r\n", "pasv\r\n", "CWD /\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("Sent username: joe\r"));
  EXPECT_THAT(result.console, HasSubstr("Username Accepted" + std::string(38, ' ') + "\r"));
  EXPECT_THAT(result.console, HasSubstr("Sent Password:" + std::string(42, ' ') + "\r"));
  EXPECT_THAT(result.console, HasSubstr("Password Accepted" + std::string(39, ' ') + "\r"));
  // Neither the console nor the log shows the password.
  EXPECT_THAT(result.console, Not(HasSubstr("s3cret")));
  std::string log = readFile(dir.path + "/corvane.log");
  EXPECT_THAT(log, HasSubstr("230 logged in"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpLogin, RefusalsEndTheRun) {
  struct Case {
    const char* userReply;
    const char* passReply;
    const char* message;
    const char* outcome;
  };
  for (const Case& c : {Case{"530 go away\r\n", nullptr, "Error: No account for anonymous", "login"},
                        Case{"331 pw\r\n", "530 wrong\r\n", "Error: Login incorrect", "login"},
                        Case{"331 pw\r\n", "500 what\r\n", "Error: Didn't get a server response", "cut"}}) {
    SCOPED_TRACE(c.message);
    ScriptedPeer peer;
    peer.send("220 ready\r\n").expectLine("user anonymous\r\n").send(c.userReply);
    if (c.passReply != nullptr) peer.expectLine("pass pcguest@\r\n").send(c.passReply);
    peer.waitForClose();
    RecordFile record;
    RunOptions options;
    options.env = {record.env()};
    RunResult result = runFtp(peer, {ftpUrl(peer, "/")}, options);
    EXPECT_THAT(result.console, HasSubstr(std::string("\r\n\x1b[1;37;40m") + c.message + "\x1b[0;37;40m\r\n"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(record.outcome(), c.outcome);
  }
}

// The local file is replaced only once the server has accepted the RETR
// (125 or 150); a refusal leaves it as it was.
TEST(FtpFile, LocalFileIsReplacedOnlyAfterTheServerAccepts) {
  struct Case {
    const char* reply;
    bool accepted;
  };
  for (const Case& c : {Case{"550 x.bin: No such file\r\n", false}, Case{"450 busy\r\n", false},
                        Case{"125 already open\r\n", true}, Case{"150 opening\r\n", true}}) {
    SCOPED_TRACE(c.reply);
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, "I");
    peer.expectLine("RETR x.bin\r\n").send(c.reply);
    if (c.accepted) peer.dataSend("new").dataClose().send("226 done\r\n").expectLine("QUIT\r\n");
    peer.waitForClose();
    RecordFile record;
    RunOptions options;
    options.files = {{"x.bin", "old bytes"}};
    options.env = {record.env()};
    RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")}, options);
    EXPECT_EQ(listFiles(result.dir), Lines{"x.bin"});
    EXPECT_EQ(record.outcome(), c.accepted ? "ok" : "not-found");
    if (c.accepted) {
      EXPECT_EQ(peer.received(), singleFileLines("I"));
      EXPECT_EQ(readFile(result.dir + "/x.bin"), "new");
      EXPECT_EQ(result.status, 0) << visible(result.console);
    } else {
      EXPECT_EQ(peer.received(),
                concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE I\r\n", "RETR x.bin\r\n"}));
      EXPECT_THAT(result.console, HasSubstr("Error: No such file or directory"));
      EXPECT_EQ(readFile(result.dir + "/x.bin"), "old bytes");
      EXPECT_EQ(result.status, 2) << visible(result.console);
    }
  }
}

TEST(FtpFile, TypeFollowsTheAsciiOption) {
  // In image mode the bytes move inside the kernel and the mark steps once
  // per 4096 bytes: none for 27. In ASCII mode they are read block by block,
  // one step per block, which shows the first mark again.
  struct Case {
    std::vector<std::string> options;
    const char* type;
  };
  for (const Case& c : {Case{{}, "I"}, Case{{"-A"}, "A"}}) {
    SCOPED_TRACE(c.type);
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, c.type);
    scriptRetrieve(peer, "x.bin", binaryContent);
    peer.expectLine("QUIT\r\n").waitForClose();
    std::vector<std::string> args = c.options;
    args.push_back(ftpUrl(peer, "/pub/x.bin"));
    RunResult result = runFtp(peer, args);
    EXPECT_EQ(peer.received(), singleFileLines(c.type));
    EXPECT_EQ(listFiles(result.dir), (Lines{"x.bin"}));
    // Whatever the type, the bytes are stored as they came.
    EXPECT_EQ(readFile(result.dir + "/x.bin"), binaryContent);
    EXPECT_THAT(result.console, HasSubstr("Saving x.bin to x.bin\r\n"));
    // The first mark in green (plain ASCII under LANG=C) beside the bytes,
    // the last frame just before the summary.
    std::vector<consoleTexts::ProgressFrame> frames = consoleTexts::progressFrames(result.console);
    ASSERT_FALSE(frames.empty()) << visible(result.console);
    EXPECT_EQ(frames.back().bar, ".");
    EXPECT_EQ(frames.back().fields.substr(0, 4), "27B ") << visible(result.console);
    EXPECT_EQ(result.console.find("\x1b[1;37;40m\r\nEnding server connection\n\r27 bytes received in "),
              frames.back().end)
        << visible(result.console);
    EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

// What a single file's run leaves of an existing local file: replaced at
// the first byte (or at 226 after an empty data connection), appended to
// with -a, and left exactly as it was by a run that fails before its first
// byte. In image mode fewer bytes than the 150 reply announced are a cut.
TEST(FtpFile, ExistingFileByOptionAndEnd) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    const char* opening;
    std::string data;
    const char* end;
    std::string file;
    int status;
  };
  const std::string old = "old content that is longer than the new";
  for (const Case& c : {
           Case{"Replaced", {}, "150 opening\r\n", "new", "226 done\r\n", "new", 0},
           Case{"Appended", {"-a"}, "150 opening\r\n", "new", "226 done\r\n", old + "new", 0},
           Case{"EmptyReplaces", {}, "150 opening\r\n", "", "226 done\r\n", "", 0},
           Case{"EmptyAppended", {"-a"}, "150 opening\r\n", "", "226 done\r\n", old, 0},
           Case{"ClosedBeforeFirstByte", {}, "150 opening\r\n", "", "426 connection closed\r\n", old, 2},
           Case{"AnnouncedNothingCame", {}, "150 opening x.bin (5 bytes)\r\n", "", "226 done\r\n", old, 2},
           Case{"AnnouncedFewerCame", {}, "150 opening x.bin (5 bytes)\r\n", "new", "226 done\r\n", "new", 2},
           Case{"AnnouncedAllCame", {}, "150 opening x.bin (3 bytes)\r\n", "new", "226 done\r\n", "new", 0},
           Case{"AsciiSizeNotJudged", {"-A"}, "150 opening x.bin (5 bytes)\r\n", "new", "226 done\r\n", "new", 0},
       }) {
    SCOPED_TRACE(c.label);
    bool ascii = !c.options.empty() && c.options[0] == "-A";
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, ascii ? "A" : "I");
    peer.expectLine("RETR x.bin\r\n").send(c.opening).dataSend(c.data).dataClose().send(c.end);
    peer.waitForClose();
    RecordFile record;
    RunOptions options;
    options.files = {{"x.bin", old}};
    options.env = {record.env()};
    std::vector<std::string> args = c.options;
    args.push_back(ftpUrl(peer, "/pub/x.bin"));
    RunResult result = runFtp(peer, args, options);
    // An unconfirmed transfer and one short of its announced size are cut.
    EXPECT_EQ(record.outcome(), c.status == 0 ? "ok" : "cut");
    EXPECT_EQ(readFile(result.dir + "/x.bin"), c.file);
    EXPECT_EQ(listFiles(result.dir), Lines{"x.bin"});
    if (std::string(c.label).rfind("Announced", 0) == 0 && c.status == 2) {
      EXPECT_THAT(result.console, HasSubstr("Error: transfer incomplete, " + std::to_string(c.data.size()) +
                                            " of 5 bytes received"));
    }
    EXPECT_EQ(result.status, c.status) << visible(result.console);
  }
}

// -c in image mode goes on where the local file ends (REST); a refused
// REST, an absent file or ASCII mode fetch the whole file. The record
// counts this run's bytes and the announced total.
TEST(FtpFile, ResumeAsksForTheRest) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string local;  // empty: no local file
    const char* restReply;  // nullptr: no REST is sent
    std::string data;
    std::string file;
    std::string saved;
    int status;
  };
  for (const Case& c : {
           Case{"Resumed", {"-c"}, "0123", "350 Restart position accepted (4).\r\n", "456789", "0123456789", "6", 0},
           Case{"ResumedButCut", {"-c"}, "0123", "350 Restart position accepted (4).\r\n", "45", "012345", "2", 2},
           Case{"RestRefused", {"-c"}, "0123", "502 REST not implemented\r\n", "0123456789", "0123456789", "10", 0},
           Case{"NoLocalFile", {"-c"}, "", nullptr, "0123456789", "0123456789", "10", 0},
           Case{"AsciiStartsOver", {"-c", "-A"}, "0123", nullptr, "0123456789", "0123456789", "10", 0},
       }) {
    SCOPED_TRACE(c.label);
    bool ascii = c.options.size() > 1;
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, ascii ? "A" : "I");
    if (c.restReply != nullptr) peer.expectLine("REST 4\r\n").send(c.restReply);
    peer.expectLine("RETR x.bin\r\n").send("150 Opening BINARY mode data connection for x.bin (10 bytes).\r\n");
    peer.dataSend(c.data).dataClose().send("226 done\r\n").waitForClose();
    TempDir record;
    RunOptions options;
    if (!c.local.empty()) options.files = {{"x.bin", c.local}};
    options.env = {{"CORVANE_RECORD", record.path + "/record"}};
    std::vector<std::string> args = c.options;
    args.push_back(ftpUrl(peer, "/pub/x.bin"));
    RunResult result = runFtp(peer, args, options);
    EXPECT_EQ(readFile(result.dir + "/x.bin"), c.file);
    std::string line = readFile(record.path + "/record");
    EXPECT_THAT(line, HasSubstr("\t" + c.saved + "\t10\t")) << line;
    EXPECT_EQ(result.status, c.status) << visible(result.console);
  }
}

// The progress line of a single file counts toward the size its 150 reply
// announced (in image mode; what is left of it after a resumed part), so
// its last frame says 100%; in ASCII mode the size is not the file's and no
// percent is shown.
TEST(FtpFile, ProgressCountsTowardTheAnnouncedSize) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string local;
    bool percent;
  };
  for (const Case& c : {Case{"Image", {}, "", true}, Case{"Resumed", {"-c"}, "0123", true},
                        Case{"Ascii", {"-A"}, "", false}}) {
    SCOPED_TRACE(c.label);
    bool ascii = c.options == std::vector<std::string>{"-A"};
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, ascii ? "A" : "I");
    if (!c.local.empty()) peer.expectLine("REST 4\r\n").send("350 Restart position accepted (4).\r\n");
    peer.expectLine("RETR x.bin\r\n").send("150 Opening BINARY mode data connection for x.bin (10 bytes).\r\n");
    peer.dataSend(std::string("0123456789").substr(c.local.size())).dataClose().send("226 done\r\n").waitForClose();
    RunOptions options;
    if (!c.local.empty()) options.files = {{"x.bin", c.local}};
    std::vector<std::string> args = c.options;
    args.push_back(ftpUrl(peer, "/pub/x.bin"));
    RunResult result = runFtp(peer, args, options);
    EXPECT_EQ(readFile(result.dir + "/x.bin"), "0123456789");
    std::vector<consoleTexts::ProgressFrame> frames = consoleTexts::progressFrames(result.console);
    ASSERT_FALSE(frames.empty()) << visible(result.console);
    if (c.percent) {
      EXPECT_EQ(frames.back().fields.substr(0, 4), "100%") << frames.back().fields;
    } else {
      EXPECT_EQ(frames.back().fields.find('%'), std::string::npos) << frames.back().fields;
    }
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

TEST(FtpFile, NoOverwriteLeavesExistingFileAndFetchesNothing) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunOptions options;
  options.files = {{"kept.bin", "precious"}};
  RunResult result = runFtp(peer, {"-o", ftpUrl(peer, "/pub/x.bin"), "kept.bin"}, options);
  // No RETR: the existing file is neither appended to nor replaced.
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE I\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{"kept.bin"}));
  EXPECT_EQ(readFile(result.dir + "/kept.bin"), "precious");
  EXPECT_THAT(result.console, HasSubstr("\r\nkept.bin already exists on drive\n\r"));
  EXPECT_THAT(result.console, Not(HasSubstr("Done")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpFile, NoOverwriteFetchesAMissingFile) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  scriptRetrieve(peer, "x.bin", binaryContent);
  peer.expectLine("QUIT\r\n").waitForClose();
  RunResult result = runFtp(peer, {"-o", ftpUrl(peer, "/pub/x.bin")});
  EXPECT_EQ(peer.received(), singleFileLines("I"));
  EXPECT_EQ(readFile(result.dir + "/x.bin"), binaryContent);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpFile, EmptyFileShowsZeroRate) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  scriptRetrieve(peer, "x.bin", "");
  peer.expectLine("QUIT\r\n").waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")});
  EXPECT_EQ(peer.received(), singleFileLines("I"));
  EXPECT_EQ(listFiles(result.dir), (Lines{"x.bin"}));
  EXPECT_EQ(readFile(result.dir + "/x.bin"), "");
  // An empty file within a fraction of a second: 0 seconds, 0 bytes, 0.0.
  EXPECT_THAT(result.console, HasSubstr("0 bytes received in 0 seconds\n\rFor an average rate of 0.0 cps\n\r\n\r"));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// A server that paces its sends: 100000 bytes in five pieces, 150 ms
// apart, take 0.6 s from the first byte to the close. The rate shown is
// within 20 % of 100000 / 0.6, and the seconds are rounded from that time.
TEST(FtpFile, RateComesFromTheElapsedMilliseconds) {
  constexpr int PIECES = 5;
  constexpr int PIECE_BYTES = 20000;
  constexpr int PAUSE_MILLISECONDS = 150;
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  std::string piece(PIECE_BYTES, 'r');
  peer.expectLine("RETR x.bin\r\n").send("150 opening\r\n").dataSend(piece);
  for (int i = 1; i < PIECES; ++i) peer.pause(PAUSE_MILLISECONDS).dataSend(piece);
  peer.dataClose().send("226 transfer complete\r\n");
  peer.expectLine("QUIT\r\n").waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")});
  EXPECT_EQ(readFile(result.dir + "/x.bin").size(), static_cast<std::size_t>(PIECES * PIECE_BYTES));
  EXPECT_THAT(result.console, HasSubstr("100000 bytes received in 1 seconds\n\r"));
  const std::string rateText = "For an average rate of ";
  std::size_t at = result.console.find(rateText);
  ASSERT_NE(at, std::string::npos) << visible(result.console);
  const char* number = result.console.c_str() + at + rateText.size();
  char* last = nullptr;
  double rate = std::strtod(number, &last);
  ASSERT_NE(last, number) << visible(result.console);
  EXPECT_EQ(std::string(last, 8), " cps\n\r\n\r");
  const double truth = PIECES * PIECE_BYTES / ((PIECES - 1) * PAUSE_MILLISECONDS / 1000.0);
  EXPECT_GT(rate, truth * 0.8) << visible(result.console);
  EXPECT_LT(rate, truth * 1.2) << visible(result.console);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpFile, UnopenableLocalFileFallsBackToATemporaryName) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  scriptRetrieve(peer, "x.bin", binaryContent);
  peer.expectLine("QUIT\r\n").waitForClose();
  // A directory of the local name cannot be opened as a file (even by root).
  RunOptions options;
  options.files = {{"taken/keep", ""}};
  TempDir recordDir;
  const std::string record = recordDir.path + "/record.tsv";
  options.env = {{"CORVANE_RECORD", record}};
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin"), "taken"}, options);
  EXPECT_EQ(peer.received(), singleFileLines("I"));
  Lines files = listFiles(result.dir);
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_EQ(files[1], "taken");
  ASSERT_EQ(files[0].rfind("corvane", 0), 0u) << files[0];
  EXPECT_EQ(readFile(result.dir + "/" + files[0]), binaryContent);
  EXPECT_EQ(listFiles(result.dir + "/taken"), (Lines{"keep"}));
  EXPECT_THAT(result.console, HasSubstr("\x1b[1;37;40m\r\nNon-fatal error: Could not open file taken\r\n\r\n"));
  EXPECT_THAT(result.console, HasSubstr("Saving file as " + files[0] + " instead\r\n\r\n"));
  // Saved, but not where it was asked for: the run ends as failed, naming
  // the reason and the name used.
  EXPECT_THAT(result.console + result.err,
              HasSubstr("Error: Could not write to file taken: Is a directory (saved as " + files[0] + " instead)"));
  EXPECT_EQ(result.status, 2) << visible(result.console);
  std::string line = readFile(record);
  EXPECT_THAT(line, HasSubstr("\twrite-error\t"));
  EXPECT_THAT(line, HasSubstr("\t2\t" + files[0] + "\n"));
}

// Where neither the local name nor a temporary name can be made (a working
// directory that takes no file, even from root), the run ends at the first
// byte.
TEST(FtpFile, NoTemporaryNameEitherIsFatal) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  peer.expectLine("RETR x.bin\r\n").send("150 opening\r\n").dataSend(binaryContent).waitForClose();
  RecordFile record;
  RunOptions options;
  options.dir = "/proc";
  options.env = {record.env()};
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")}, options);
  EXPECT_THAT(result.console, HasSubstr("Non-fatal error: Could not open file x.bin"));
  EXPECT_THAT(result.console, HasSubstr("Error: Could not create a temporary file"));
  EXPECT_EQ(result.status, 2) << visible(result.console);
  EXPECT_EQ(record.outcome(), "write-error");
}

TEST(FtpFile, BrokenTransferIsReportedAndKeepsWhatArrived) {
  OwnDataListener data;
  std::string content(200000, 'z');
  data.serve(content, 0, true);
  ScriptedPeer peer;
  scriptFtpAnonymousLogin(peer);
  peer.expectLine("pasv\r\n").send("227 Entering Passive Mode (127,0,0,1," + data.portPair() + ")\r\n");
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  peer.expectLine("CWD x.bin\r\n").send("550 not a directory\r\n");
  peer.expectLine("TYPE I\r\n").send("200 type set\r\n");
  peer.expectLine("RETR x.bin\r\n").send("150 opening\r\n").waitForClose();
  RecordFile record;
  RunOptions options;
  options.env = {record.env()};
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")}, options);
  EXPECT_EQ(record.outcome(), "cut");
  EXPECT_TRUE(data.accepted());
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE I\r\n", "RETR x.bin\r\n"}));
  std::string saved = readFile(result.dir + "/x.bin");
  EXPECT_LE(saved.size(), content.size());
  EXPECT_EQ(saved, content.substr(0, saved.size()));
  EXPECT_THAT(result.console, HasSubstr("Error: Connection lost while receiving x.bin"));
  EXPECT_THAT(result.console, Not(HasSubstr("Ending server connection")));
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

// True when nothing listens on 127.0.0.1:port (it can be bound).
bool loopbackPortFree(int port) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return free;
}

TEST(FtpPassive, ReplyExamplesGiveAddressAndPort) {
  struct Case {
    const char* numbers;
    const char* address;
    int port;
  };
  for (const Case& c : {Case{"10,0,0,1,4,1", "10.0.0.1", 1025}, Case{"192,168,0,10,19,137", "192.168.0.10", 5001}}) {
    SCOPED_TRACE(c.address);
    if (!loopbackPortFree(c.port)) GTEST_SKIP() << "port " << c.port << " is in use on this machine";
    ScriptedPeer peer;
    scriptFtpAnonymousLogin(peer);
    peer.expectLine("pasv\r\n").send(std::string("227 Entering Passive Mode (") + c.numbers + ")\r\n").stall(10000);
    RecordFile record;
    RunOptions options;
    options.env = {record.env()};
    RunResult result = runFtp(peer, {"-w", ftpUrl(peer, "/")}, options);
    EXPECT_EQ(record.outcome(), "connect");
    Lines sent = peer.received();
    ASSERT_GE(sent.size(), FTP_LOGIN_LINES.size());
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + 4), FTP_LOGIN_LINES);
    std::string port = std::to_string(c.port);
    EXPECT_THAT(result.console, HasSubstr(std::string("Starting data connection with ") + c.address + " on socket " + port + "\n\r"));
    EXPECT_THAT(result.console, HasSubstr(std::string("connecting to host ") + c.address + " on socket " + port + "\r\n"));
    // The connection went to the control peer's machine, where nothing
    // listens on that port; the message names the address of the reply.
    EXPECT_THAT(result.console, HasSubstr(std::string("Could not connect to remote socket ") + c.address));
    EXPECT_EQ(result.status, 2) << visible(result.console);
  }
}

TEST(FtpPassive, MalformedReplyIsRefused) {
  for (const char* reply : {"227 Entering Passive Mode 127,0,0,1,4,1\r\n", "227 Entering Passive Mode (127,0,0,1,4)\r\n",
                            "227 (127,0,0,1,4,300)\r\n", "425 no passive mode\r\n"}) {
    SCOPED_TRACE(reply);
    ScriptedPeer peer;
    scriptFtpAnonymousLogin(peer);
    peer.expectLine("pasv\r\n").send(reply).waitForClose();
    RecordFile record;
    RunOptions options;
    options.env = {record.env()};
    RunResult result = runFtp(peer, {ftpUrl(peer, "/")}, options);
    EXPECT_EQ(record.outcome(), "refused");
    EXPECT_EQ(peer.received(), FTP_LOGIN_LINES);
    EXPECT_THAT(result.console, HasSubstr("Error: Can't open passive connection"));
    EXPECT_EQ(result.status, 2) << visible(result.console);
  }
}

TEST(FtpPassive, HostileAddressIsNotConnectedTo) {
  OwnDataListener data;
  data.serve(binaryContent, 0, false);
  ScriptedPeer peer;
  scriptFtpAnonymousLogin(peer);
  // The reply names a third machine; the client must still connect to the
  // machine it is talking to, on the port of the reply.
  peer.expectLine("pasv\r\n").send("227 Entering Passive Mode (10,9,8,7," + data.portPair() + ")\r\n");
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  peer.expectLine("CWD x.bin\r\n").send("550 not a directory\r\n");
  peer.expectLine("TYPE I\r\n").send("200 type set\r\n");
  peer.expectLine("RETR x.bin\r\n").send("150 opening\r\n").pause(300).send("226 done\r\n");
  peer.expectLine("QUIT\r\n").waitForClose();
  RunResult result = runFtp(peer, {"-w", ftpUrl(peer, "/pub/x.bin")});
  EXPECT_TRUE(data.accepted());
  EXPECT_EQ(peer.received(), singleFileLines("I"));
  EXPECT_EQ(readFile(result.dir + "/x.bin"), binaryContent);
  std::string port = std::to_string(data.port());
  EXPECT_THAT(result.console, HasSubstr("Starting data connection with 10.9.8.7 on socket " + port + "\n\r"));
  EXPECT_THAT(result.console, HasSubstr("connecting to host 10.9.8.7 on socket " + port + "\r\n"));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// The wildcard listing and the retrieval of each collected name.
void scriptWildcardListing(ScriptedPeer& peer, const std::string& listing) {
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  peer.send("150 here it comes\r\n").dataSend(listing).dataClose().send("226 transfer complete\r\n");
  peer.expectLine("TYPE I\r\n").send("200 type set\r\n");
}

void scriptCollected(ScriptedPeer& peer, const std::string& name, const std::string& reply,
                     const std::string& content) {
  scriptFtpPassive(peer);
  peer.expectLine("RETR " + name + "\r\n").send(reply);
  if (reply.rfind("150", 0) == 0) peer.dataSend(content).dataClose().send("226 transfer complete\r\n");
}

std::string listed(const std::string& name) { return "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 " + name + "\r\n"; }

const Lines wildcardLines = concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "LIST\r\n", "TYPE I\r\n"});

TEST(FtpWildcard, FetchesEveryMatchingName) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("A.ZIP") + listed("b.zip") + listed("c.zip.old") + listed("d.txt") +
                                  listed("x.tar.zip") + "drwxr-xr-x 2 ftp ftp 4096 Jun 01 2025 ..\r\n");
  scriptCollected(peer, "A.ZIP", "150 go\r\n", "first");
  scriptCollected(peer, "b.zip", "150 go\r\n", binaryContent);
  scriptCollected(peer, "c.zip.old", "150 go\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  TempDir dir;
  RunOptions options;
  options.dir = dir.path;
  options.env = {{"ETC", dir.path}};
  // The local name of the command line plays no part in wildcard mode.
  RunResult result = runFtp(peer, {"-l", ftpUrl(peer, "/pub/*.zip"), "ignored.txt"}, options);
  EXPECT_EQ(peer.received(), concatLines(wildcardLines, {"pasv\r\n", "RETR A.ZIP\r\n", "pasv\r\n", "RETR b.zip\r\n",
                                                          "pasv\r\n", "RETR c.zip.old\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(dir.path), (Lines{"A.ZIP", "b.zip", "c.zip.old", "corvane.log"}));
  EXPECT_EQ(readFile(dir.path + "/A.ZIP"), "first");
  EXPECT_EQ(readFile(dir.path + "/b.zip"), binaryContent);
  EXPECT_EQ(readFile(dir.path + "/c.zip.old"), "");
  EXPECT_THAT(result.console, HasSubstr("Getting file list. \r\n"));
  EXPECT_THAT(result.console, HasSubstr("Getting file A.ZIP.\n\r"));
  EXPECT_THAT(result.console, HasSubstr("Getting file c.zip.old.\n\r"));
  // Nothing of the listing is shown, and no statistics per file.
  EXPECT_THAT(result.console, Not(HasSubstr("d.txt")));
  EXPECT_THAT(result.console, Not(HasSubstr("bytes received")));
  EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
  // The links of the retrieval are logged.
  std::string log = readFile(dir.path + "/corvane.log");
  EXPECT_THAT(log, HasSubstr("Starting data connection with 127.0.0.1 on socket "));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// A link to a file elsewhere ("latest.zip -> /pub/Archive1.ZIP") is
// fetched once, under its own name; the file it points to, listed in the
// directory as well, once under its name. A link the server refuses (a link
// to a directory) passes silently.
TEST(FtpWildcard, LinkIsFetchedOnceUnderItsOwnName) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("Archive1.ZIP") +
                                  "lrwxrwxrwx 1 ftp ftp 17 Jun 01 2025 latest.zip -> /pub/Archive1.ZIP\r\n" +
                                  "lrwxrwxrwx 1 ftp ftp 5 Jun 01 2025 old.zip -> attic\r\n");
  scriptCollected(peer, "Archive1.ZIP", "150 go\r\n", "archive");
  scriptCollected(peer, "latest.zip", "150 go\r\n", "archive");
  scriptCollected(peer, "old.zip", "550 not a plain file\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/*.zip")});
  EXPECT_EQ(peer.received(), concatLines(wildcardLines, {"pasv\r\n", "RETR Archive1.ZIP\r\n", "pasv\r\n",
                                                          "RETR latest.zip\r\n", "pasv\r\n", "RETR old.zip\r\n",
                                                          "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{"Archive1.ZIP", "latest.zip"}));
  EXPECT_EQ(readFile(result.dir + "/latest.zip"), "archive");
  EXPECT_THAT(result.console, Not(HasSubstr("Skipping")));
  EXPECT_THAT(result.console, Not(HasSubstr("missing")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// Each file of a wildcard run follows the single file's rules: -a appends,
// and a file whose data connection closes before its first byte without
// the server's confirmation stays as it was.
TEST(FtpWildcard, ExistingFilesByOptionAndEnd) {
  // One connection at a time, and the files side by side (the further
  // logins of which this peer never greets).
  for (const char* connections : {"1", "4"})
  for (bool append : {false, true}) {
    SCOPED_TRACE(std::string(append ? "-a" : "no option") + ", connections " + connections);
    ScriptedPeer peer;
    scriptWildcardListing(peer, listed("a.zip") + listed("b.zip") + listed("c.zip"));
    scriptCollected(peer, "a.zip", "150 go\r\n", "new a");
    scriptFtpPassive(peer);
    peer.expectLine("RETR b.zip\r\n").send("150 go\r\n").dataClose().send("426 connection closed\r\n");
    scriptCollected(peer, "c.zip", "150 go\r\n", "");
    peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
    RunOptions options;
    options.files = {{"a.zip", "old a "}, {"b.zip", "old b"}, {"c.zip", "old c"}};
    options.env = {{"CORVANE_FTP_CONNECTIONS", connections}};
    std::vector<std::string> args = {"-q", ftpUrl(peer, "/pub/*.zip")};
    if (append) args.insert(args.begin(), "-a");
    RunResult result = runFtp(peer, args, options);
    EXPECT_EQ(readFile(result.dir + "/a.zip"), append ? "old a new a" : "new a");
    EXPECT_EQ(readFile(result.dir + "/b.zip"), "old b");
    EXPECT_EQ(readFile(result.dir + "/c.zip"), append ? "old c" : "");
    EXPECT_EQ(result.status, 2) << visible(result.console);
  }
}

// Names hold blanks: the whole name after the date column is matched,
// asked for and saved; a link's name is its own, without the arrow.
TEST(FtpWildcard, NamesWithBlanksAreFetchedWhole) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("name with blanks.txt") + listed("name.bin") +
                                  "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 name link -> name.bin\r\n" + listed("other.txt"));
  scriptCollected(peer, "name with blanks.txt", "150 go\r\n", "blanks");
  scriptCollected(peer, "name.bin", "150 go\r\n", "bin");
  scriptCollected(peer, "name link", "150 go\r\n", "bin");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/pub/name*")});
  EXPECT_EQ(listFiles(result.dir), (Lines{"name link", "name with blanks.txt", "name.bin"}));
  EXPECT_EQ(readFile(result.dir + "/name with blanks.txt"), "blanks");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// %XX in the path is decoded before CWD and RETR and in the local name; an
// escaped separator or line end is refused before anything is sent.
TEST(FtpFile, EscapedPathIsDecoded) {
  {
    ScriptedPeer peer;
    scriptFtpLogin(peer);
    peer.expectLine("CWD /my pub/\r\n").send("250 ok\r\n");
    peer.expectLine("CWD name with blanks.txt\r\n").send("550 not a directory\r\n");
    peer.expectLine("TYPE I\r\n").send("200 type set\r\n");
    scriptRetrieve(peer, "name with blanks.txt", "blanks");
    peer.expectLine("QUIT\r\n").waitForClose();
    RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/my%20pub/name%20with%20blanks.txt")});
    EXPECT_EQ(listFiles(result.dir), (Lines{"name with blanks.txt"}));
    EXPECT_EQ(readFile(result.dir + "/name with blanks.txt"), "blanks");
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
  for (const char* path : {"/pub/a%2Fb", "/pub/a%0D%0ADELE%20x", "/pub%00/x"}) {
    SCOPED_TRACE(path);
    ScriptedPeer peer;
    peer.send("220 ready\r\n").waitForClose();
    RunResult result = runFtp(peer, {ftpUrl(peer, path)});
    EXPECT_EQ(peer.received(), Lines{});
    EXPECT_THAT(result.console, HasSubstr("an escaped /, CR, LF or NUL"));
    EXPECT_EQ(result.status, 2) << visible(result.console);
  }
}

// A server that answers a RETR sent together with its PASV as if no PASV
// came (503, 425) gets the file again with each reply waited for, and so
// does every later file of the connection.
TEST(FtpWildcard, RefusedPipeliningFallsBackToWaiting) {
  for (const char* refusal : {"503 Bad sequence of commands.\r\n", "425 Use PORT or PASV first.\r\n"}) {
    SCOPED_TRACE(refusal);
    ScriptedPeer peer;
    scriptWildcardListing(peer, listed("a.zip") + listed("b.zip"));
    scriptFtpPassive(peer);
    peer.expectLine("RETR a.zip\r\n").send(refusal);
    scriptCollected(peer, "a.zip", "150 go\r\n", "aaa");
    scriptCollected(peer, "b.zip", "150 go\r\n", "bbb");
    peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
    RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/pub/*.zip")});
    EXPECT_EQ(readFile(result.dir + "/a.zip"), "aaa");
    EXPECT_EQ(readFile(result.dir + "/b.zip"), "bbb");
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

// Each file of a wildcard run resumes on its own: REST for a partial one,
// nothing for one that is absent.
TEST(FtpWildcard, ResumeAsksForTheRestOfEachFile) {
  for (const char* connections : {"1", "4"}) {
    SCOPED_TRACE(std::string("connections ") + connections);
    ScriptedPeer peer;
    scriptWildcardListing(peer, listed("a.zip") + listed("b.zip"));
    scriptFtpPassive(peer);
    peer.expectLine("REST 3\r\n").send("350 Restart position accepted (3).\r\n");
    peer.expectLine("RETR a.zip\r\n").send("150 go (6 bytes)\r\n").dataSend("def").dataClose().send("226 done\r\n");
    scriptCollected(peer, "b.zip", "150 go\r\n", "bbb");
    peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
    RunOptions options;
    options.files = {{"a.zip", "abc"}};
    options.env = {{"CORVANE_FTP_CONNECTIONS", connections}};
    RunResult result = runFtp(peer, {"-q", "-c", ftpUrl(peer, "/pub/*.zip")}, options);
    EXPECT_EQ(readFile(result.dir + "/a.zip"), "abcdef");
    EXPECT_EQ(readFile(result.dir + "/b.zip"), "bbb");
    EXPECT_EQ(result.status, 0) << visible(result.console);
  }
}

TEST(FtpWildcard, NoOverwriteSkipsEveryExistingName) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("A.ZIP") + listed("b.zip"));
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunOptions options;
  options.files = {{"A.ZIP", "old A"}, {"b.zip", "old b"}};
  RunResult result = runFtp(peer, {"-o", ftpUrl(peer, "/pub/*.zip")}, options);
  EXPECT_EQ(peer.received(), concatLines(wildcardLines, {"QUIT\r\n"}));
  EXPECT_EQ(readFile(result.dir + "/A.ZIP"), "old A");
  EXPECT_EQ(readFile(result.dir + "/b.zip"), "old b");
  EXPECT_THAT(result.console, HasSubstr("\r\nA.ZIP already exists on drive\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nb.zip already exists on drive\n\r"));
  EXPECT_THAT(result.console, Not(HasSubstr("Done")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// A server that refuses every RETR (the pattern "*" takes dot files too):
// each local file stays as it was, each refusal is named in red with the
// reply, and the run ends with status 2 after "Done".
TEST(FtpWildcard, RefusedNamesLeaveLocalFilesAndFail) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("a.zip") + listed("b.zip") + listed(".profile"));
  scriptCollected(peer, "a.zip", "550 a.zip: not a plain file\r\n", "");
  scriptCollected(peer, "b.zip", "450 b.zip: unavailable\r\n", "");
  scriptCollected(peer, ".profile", "550 denied\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunOptions options;
  options.files = {{"a.zip", "old a"}, {"b.zip", "old b"}, {".profile", "mine"}};
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/*")}, options);
  EXPECT_EQ(peer.received(), concatLines(wildcardLines, {"pasv\r\n", "RETR a.zip\r\n", "pasv\r\n", "RETR b.zip\r\n",
                                                          "pasv\r\n", "RETR .profile\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{".profile", "a.zip", "b.zip"}));
  EXPECT_EQ(readFile(result.dir + "/a.zip"), "old a");
  EXPECT_EQ(readFile(result.dir + "/b.zip"), "old b");
  EXPECT_EQ(readFile(result.dir + "/.profile"), "mine");
  const std::string red = "\x1b[1;31;40m", working = "\x1b[1;37;40m";
  EXPECT_THAT(result.console,
              HasSubstr(red + "Error: file a.zip is missing from server: 550 a.zip: not a plain file" + working));
  EXPECT_THAT(result.console, HasSubstr(red + "Error: file b.zip is missing from server: 450 b.zip: unavailable" +
                                        working));
  EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
  EXPECT_THAT(result.console, HasSubstr("Error: not every file arrived whole"));
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

// 550 for a name that its listing line showed as a directory (or a link)
// is the server's word that there is no file to fetch: no failure.
TEST(FtpWildcard, RefusedDirectoryTouchesNoFile) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, "drwxr-xr-x    2 ftp      ftp          4096 Jun 01  2025 a.zip\r\n");
  scriptCollected(peer, "a.zip", "550 a directory\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunResult result = runFtp(peer, {"-o", ftpUrl(peer, "/pub/*.zip")});
  EXPECT_EQ(peer.received(), concatLines(wildcardLines, {"pasv\r\n", "RETR a.zip\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_THAT(result.console, Not(HasSubstr("missing")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpWildcard, NoMatchIsFatal) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("d.txt"));
  peer.waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/*.zip")});
  EXPECT_EQ(peer.received(), wildcardLines);
  EXPECT_THAT(result.console, HasSubstr("No files to get"));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

// Names that would lead out of the directory, or that hold a control
// character (TAB included), are skipped with the name in visible form; a
// link is fetched under its own name, never under its target's.
TEST(FtpWildcard, HostileNamesAreNeverWritten) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("sub/inside.zip") + listed("/tmp/escape.zip") + listed("../up.zip") +
                                  "lrwxrwxrwx 1 ftp ftp 8 Jun 01 2025 link.zip -> /etc/target.zip\r\n" +
                                  listed("..") + listed("\x1b]0;PWNED\x07\x1b[2J.zip") + listed("tab\there.zip") +
                                  listed("plain.zip"));
  scriptCollected(peer, "link.zip", "150 go\r\n", "linked");
  scriptCollected(peer, "plain.zip", "150 go\r\n", "plain");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunOptions options;
  options.files = {{"sub/keep", ""}};
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/*.zip")}, options);
  EXPECT_EQ(peer.received(),
            concatLines(wildcardLines, {"pasv\r\n", "RETR link.zip\r\n", "pasv\r\n", "RETR plain.zip\r\n", "QUIT\r\n"}));
  EXPECT_EQ(listFiles(result.dir), (Lines{"link.zip", "plain.zip", "sub"}));
  EXPECT_EQ(listFiles(result.dir + "/sub"), (Lines{"keep"}));
  EXPECT_EQ(readFile(result.dir + "/link.zip"), "linked");
  EXPECT_EQ(readFile(result.dir + "/plain.zip"), "plain");
  EXPECT_THAT(result.console, HasSubstr("\r\nSkipping sub/inside.zip: not a plain file name\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nSkipping /tmp/escape.zip: not a plain file name\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nSkipping ^[]0;PWNED^G^[[2J.zip: not a plain file name\n\r"));
  EXPECT_THAT(result.console, HasSubstr("\r\nSkipping tab\there.zip: not a plain file name\n\r"));
  EXPECT_THAT(result.console, Not(HasSubstr("PWNED\x07")));
  EXPECT_THAT(result.console, Not(HasSubstr("target")));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpListing, OverlongAndNamelessLinesArePassedOver) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  std::string longLine = "-rw-r--r-- 1 ftp ftp 1 Jun 01 2025 " + std::string(1100, 'n') + "\r\n";
  scriptListingAndQuit(peer, longLine + "-rw-r--r--\r\nd\r\n" + listed("kept.txt"));
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/")});
  EXPECT_EQ(readFile(result.dir + "/00index.txt"),
            "Directory of 127.0.0.1/\r\n"
            "-rw-r--r--    1 ftp      ftp            47 Jun 01  2025 /kept.txt\r\n"
            "Total Files : 1\r\nTotal Directories : 0\r\n");
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

TEST(FtpListing, RefusedListIsFatalAndShowsCodeUnderWatch) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n").send("425 no data\r\n").waitForClose();
  RecordFile record;
  RunOptions options;
  options.files = {{"00index.txt", "earlier listing"}};
  options.env = {record.env()};
  RunResult result = runFtp(peer, {"-w", ftpUrl(peer, "/")}, options);
  EXPECT_EQ(record.outcome(), "refused");
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /\r\n", "LIST\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("425\r\n\r\n\x1b[1;37;40mError: Could not get directory list"));
  EXPECT_EQ(listFiles(result.dir), Lines{"00index.txt"});
  EXPECT_EQ(readFile(result.dir + "/00index.txt"), "earlier listing");
  EXPECT_EQ(result.status, 2) << visible(result.console);
}


TEST(FtpLogin, ServerClosingBeforeItsGreetingEndsTheRun) {
  ScriptedPeer peer;
  peer.close();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/")});
  EXPECT_THAT(result.console, HasSubstr("Error: Problem retrieving header from server"));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

TEST(FtpLogin, LongContinuedGreetingIsReadToItsEnd) {
  std::string greeting;
  for (int i = 0; i < 400; ++i) greeting += "220-line " + std::to_string(i) + " of the welcome text\r\n";
  greeting += "220 ready\r\n";
  ScriptedPeer peer;
  peer.send(greeting)
      .expectLine("user anonymous\r\n")
      .send("331 send your address\r\n")
      .expectLine("pass pcguest@\r\n")
      .send("230 logged in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
  scriptFtpPassive(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, listed("one.txt"));
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/")});
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /\r\n", "LIST\r\n", "QUIT\r\n"}));
  EXPECT_THAT(readFile(result.dir + "/00index.txt"), HasSubstr(" /one.txt\r\n"));
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

// Runs with the size of every file the program writes limited to limit
// bytes (the program inherits the limit). The program ignores SIGXFSZ, so a
// write past the limit fails with EFBIG instead of ending the process.
RunResult runWithFileSizeLimit(ScriptedPeer& peer, std::vector<std::string> args, rlim_t limit,
                               RunOptions options = {}) {
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit lowered = old;
  lowered.rlim_cur = limit;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  RunResult result = runFtp(peer, std::move(args), std::move(options));
  setrlimit(RLIMIT_FSIZE, &old);
  return result;
}

constexpr rlim_t FILE_SIZE_LIMIT = 1000;
const std::string TOO_LARGE(3000, 'L');

// A single file that cannot be written whole ends the run; what was written
// stays.
TEST(FtpFile, WriteFailureOfSingleFileIsFatal) {
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  peer.expectLine("RETR x.bin\r\n").send("150 opening\r\n").dataSend(TOO_LARGE).waitForClose();
  RecordFile record;
  RunOptions options;
  options.env = {record.env()};
  RunResult result = runWithFileSizeLimit(peer, {ftpUrl(peer, "/pub/x.bin")}, FILE_SIZE_LIMIT, options);
  EXPECT_EQ(record.outcome(), "write-error");
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n", "TYPE I\r\n", "RETR x.bin\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("\r\nNon-fatal Error: Could not write to file x.bin\n\r"));
  EXPECT_EQ(readFile(result.dir + "/x.bin"), TOO_LARGE.substr(0, FILE_SIZE_LIMIT));
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

// In a wildcard run the file is named as incomplete (its part kept), the
// next name is fetched, and the run ends with status 2 after "Done".
TEST(FtpWildcard, WriteFailureIsAFailedFileAndTheRunGoesOn) {
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("a.zip") + listed("b.zip"));
  scriptCollected(peer, "a.zip", "150 go\r\n", TOO_LARGE);
  scriptCollected(peer, "b.zip", "150 go\r\n", "bbbb");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  RunResult result = runWithFileSizeLimit(peer, {ftpUrl(peer, "/pub/*.zip")}, FILE_SIZE_LIMIT);
  EXPECT_EQ(peer.received(),
            concatLines(wildcardLines, {"pasv\r\n", "RETR a.zip\r\n", "pasv\r\n", "RETR b.zip\r\n", "QUIT\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("\x1b[1;37;40m\r\nNon-fatal Error: Could not write to file a.zip\n\r\r\n"));
  EXPECT_THAT(result.console,
              HasSubstr("\x1b[1;31;40mError: a.zip is incomplete: it could not be written whole\x1b[1;37;40m\r\n"));
  EXPECT_EQ(readFile(result.dir + "/a.zip"), TOO_LARGE.substr(0, FILE_SIZE_LIMIT));
  EXPECT_EQ(readFile(result.dir + "/b.zip"), "bbbb");
  EXPECT_THAT(result.console, HasSubstr("\r\nDone\r\n"));
  EXPECT_THAT(result.console, HasSubstr("Error: not every file arrived whole"));
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

TEST(FtpFile, NameNeitherDirectoryNorFileLeavesTheEndToTheWatchdog) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  // Neither 250 nor 550: nothing is asked for, and the released data thread
  // waits for data that never comes.
  peer.expectLine("CWD x.bin\r\n").send("421 service closing soon\r\n").stall(40000);
  // -t5 of the watchdog's seconds shortened to a fifth of a stalled peer's.
  RunOptions options;
  options.env = {watchdogSecond(STALL_SECOND_MS / 5)};
  RunResult result = runFtp(peer, {"-t", "5", ftpUrl(peer, "/pub/x.bin")}, options);
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("Error: Connection timed out"));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(result.status, 1) << visible(result.console);
}

TEST(FtpFile, LinkReleasedWithoutRequestWritesNothing) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /pub/\r\n").send("250 ok\r\n");
  // The server refuses the name and drops the data connection: the end of
  // that connection is no empty file of the run's.
  peer.expectLine("CWD x.bin\r\n").send("421 service closing\r\n").pause(300).dataClose().waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")});
  EXPECT_EQ(peer.received(), concatLines(FTP_LOGIN_LINES, {"CWD /pub/\r\n", "CWD x.bin\r\n"}));
  EXPECT_THAT(result.console, HasSubstr("\r\n\x1b[1;37;40mERROR\x1b[0;37;40m\r\n"));
  EXPECT_EQ(listFiles(result.dir), Lines{});
  EXPECT_EQ(result.status, 2) << visible(result.console);
}

}  // namespace

namespace {

// A server text that would retitle the terminal, switch its colour and
// clear it (ESC, BEL and a C1 CSI byte), with its visible form.
const std::string HOSTILE_TEXT = "\x1b]0;OWNED\x07\x1b[31mRED\x9b" "2J";
const std::string HOSTILE_SHOWN = "^[]0;OWNED^G^[[31mRED";

struct PeerTextCase {
  const char* name;
  // Plays the whole dialogue with HOSTILE_TEXT on one of the paths.
  void (*script)(ScriptedPeer& peer);
  std::vector<std::string> options;
  const char* path;
  // The file that keeps the bytes as sent, and what it must hold.
  const char* savedFile;
  std::string saved;
  int status;
};

class FtpPeerText : public ::testing::TestWithParam<PeerTextCase> {};

// Whatever the path, the console holds the text only in visible form; the
// program's own colour sequences are unaffected.
TEST_P(FtpPeerText, ReachesTheTerminalOnlyAsText) {
  const PeerTextCase& c = GetParam();
  ScriptedPeer peer;
  c.script(peer);
  std::vector<std::string> args = c.options;
  args.push_back(ftpUrl(peer, c.path));
  RunResult result = runFtp(peer, args);
  EXPECT_THAT(result.console, HasSubstr(HOSTILE_SHOWN)) << visible(result.console);
  EXPECT_THAT(result.console, Not(HasSubstr("\x1b]"))) << visible(result.console);
  EXPECT_THAT(result.console, Not(HasSubstr("\x07"))) << visible(result.console);
  EXPECT_THAT(result.console, Not(HasSubstr("\x1b[31m"))) << visible(result.console);
  EXPECT_THAT(result.console, Not(HasSubstr("\x9b"))) << visible(result.console);
  EXPECT_THAT(result.console, HasSubstr("\x1b[1;37;40m"));
  if (c.savedFile[0] != '\0') {
    EXPECT_THAT(readFile(result.dir + "/" + c.savedFile), HasSubstr(c.saved));
  }
  EXPECT_EQ(result.status, c.status) << visible(result.console);
}

void scriptHostileListingLine(ScriptedPeer& peer) {
  scriptFtpLogin(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, listed(HOSTILE_TEXT));
}

void scriptHostileGreeting(ScriptedPeer& peer) {
  peer.send("220-" + HOSTILE_TEXT + "\r\n220 ready\r\n")
      .expectLine("user anonymous\r\n")
      .send("331 send your address\r\n")
      .expectLine("pass pcguest@\r\n")
      .send("230 logged in\r\n")
      .expectLine("mode s\r\n")
      .send("200 stream\r\n");
  scriptFtpPassive(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, listed("plain.txt"));
}

void scriptHostileRefusal(ScriptedPeer& peer) {
  scriptWildcardListing(peer, listed("a.zip"));
  scriptCollected(peer, "a.zip", "450 " + HOSTILE_TEXT + "\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
}

void scriptHostileTransferEnd(ScriptedPeer& peer) {
  scriptWildcardListing(peer, listed("a.zip"));
  scriptFtpPassive(peer);
  peer.expectLine("RETR a.zip\r\n").send("150 go\r\n").dataSend("aaaa").dataClose();
  peer.send("451 " + HOSTILE_TEXT + "\r\n").expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FtpPeerText,
    ::testing::Values(
        PeerTextCase{"ListingLine", scriptHostileListingLine, {}, "/", "00index.txt", " /" + HOSTILE_TEXT + "\r\n", 0},
        PeerTextCase{"WatchedReply", scriptHostileGreeting, {"-w", "-l"}, "/", "corvane.log", HOSTILE_TEXT, 0},
        PeerTextCase{"RefusedRetrReply", scriptHostileRefusal, {}, "/pub/*.zip", "", "", 2},
        PeerTextCase{"WatchedTransferEndReply", scriptHostileTransferEnd, {"-w"}, "/pub/*.zip", "a.zip", "aaaa", 2}),
    CaseName());

}  // namespace

namespace {

// The TAB-separated fields of each line of an outcome record.
std::vector<Lines> recordFields(const std::string& path) {
  std::vector<Lines> lines;
  for (const std::string& line : linesOf(readFile(path))) lines.push_back(fieldsOf(line));
  return lines;
}

// Outcome, bytes saved, bytes announced, status and local file of a line.
Lines outcomeOf(const Lines& fields) {
  if (fields.size() != 9) return {"fields: " + std::to_string(fields.size())};
  return {fields[3], fields[4], fields[5], fields[7], fields[8]};
}

// A wildcard run writes one record line per name, with its own outcome,
// counts and status, and then the run's line with the bytes of all.
TEST(FtpRecord, WildcardRunWritesOneLinePerName) {
  for (const char* connections : {"1", "4"}) {
  SCOPED_TRACE(std::string("connections ") + connections);
  ScriptedPeer peer;
  scriptWildcardListing(peer, listed("a.zip") + listed("b.zip") + listed("c.zip") + listed("e.zip") +
                                  "drwxr-xr-x 2 ftp ftp 4096 Jun 01 2025 d.zip\r\n" + listed("tab\tx.zip"));
  scriptCollected(peer, "a.zip", "150 Opening BINARY mode data connection for a.zip (5 bytes).\r\n", "aaaaa");
  scriptCollected(peer, "b.zip", "550 b.zip: No such file\r\n", "");
  scriptCollected(peer, "c.zip", "450 busy\r\n", "");
  scriptFtpPassive(peer);
  peer.expectLine("RETR e.zip\r\n")
      .send("150 Opening BINARY mode data connection for e.zip (9 bytes).\r\n")
      .dataSend("eee")
      .dataClose()
      .send("426 connection lost\r\n");
  scriptCollected(peer, "d.zip", "550 a directory\r\n", "");
  peer.expectLine("QUIT\r\n").send("221 Goodbye\r\n").waitForClose();
  TempDir record;
  RunOptions options;
  options.env = {{"CORVANE_RECORD", record.path + "/record"}, {"CORVANE_FTP_CONNECTIONS", connections}};
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/pub/*.zip")}, options);
  EXPECT_EQ(result.status, 2);
  std::vector<Lines> lines = recordFields(record.path + "/record");
  ASSERT_EQ(lines.size(), 7u) << readFile(record.path + "/record");
  EXPECT_EQ(outcomeOf(lines[0]), (Lines{"ok", "5", "5", "0", "a.zip"}));
  // Each file's line names the file's own URL; the run's line the pattern.
  const std::string base = "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/pub/";
  EXPECT_EQ(lines[0][1], base + "a.zip");
  EXPECT_EQ(lines[3][1], base + "e.zip");
  EXPECT_EQ(lines[5][1], base + "tab%09x.zip");
  EXPECT_EQ(lines[6][1], base + "*.zip");
  EXPECT_EQ(outcomeOf(lines[1]), (Lines{"not-found", "0", "-", "2", "b.zip"}));
  EXPECT_EQ(outcomeOf(lines[2]), (Lines{"refused", "0", "-", "2", "c.zip"}));
  EXPECT_EQ(outcomeOf(lines[3]), (Lines{"cut", "3", "9", "2", "e.zip"}));
  EXPECT_EQ(outcomeOf(lines[4]), (Lines{"refused", "0", "-", "0", "d.zip"}));
  EXPECT_EQ(outcomeOf(lines[5]), (Lines{"refused", "0", "-", "0", "tab\\tx.zip"}));
  // The run's own line names no single file or announced size.
  EXPECT_EQ(outcomeOf(lines[6]), (Lines{"cut", "8", "-", "2", "-"}));
  }
}

// A single file: the run's line holds the bytes saved and the size of the
// 150 reply; an -o skip is recorded as "exists".
TEST(FtpRecord, SingleFileNotesSavedAndAnnouncedBytes) {
  TempDir record;
  RunOptions options;
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  {
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, "I");
    peer.expectLine("RETR x.bin\r\n")
        .send("150 Opening BINARY mode data connection for x.bin (27 bytes).\r\n")
        .dataSend(binaryContent)
        .dataClose()
        .send("226 transfer complete\r\n")
        .expectLine("QUIT\r\n")
        .waitForClose();
    RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/pub/x.bin")}, options);
    EXPECT_EQ(result.status, 0);
  }
  {
    ScriptedPeer peer;
    scriptSingleFileUpToType(peer, "I");
    peer.expectLine("QUIT\r\n").send("221 bye\r\n").waitForClose();
    RunOptions skip = options;
    skip.files = {{"x.bin", "mine"}};
    RunResult result = runFtp(peer, {"-q", "-o", ftpUrl(peer, "/pub/x.bin")}, skip);
    EXPECT_EQ(result.status, 0);
  }
  std::vector<Lines> lines = recordFields(record.path + "/record");
  ASSERT_EQ(lines.size(), 2u) << readFile(record.path + "/record");
  EXPECT_EQ(outcomeOf(lines[0]), (Lines{"ok", std::to_string(binaryContent.size()), "27", "0", "x.bin"}));
  EXPECT_EQ(outcomeOf(lines[1]), (Lines{"exists", "0", "-", "0", "x.bin"}));
}

// A listing's record line counts the bytes of the file it wrote, its line
// ends as stored (CR LF).
TEST(FtpRecord, ListingCountsTheBytesOfItsFile) {
  ScriptedPeer peer;
  scriptFtpLogin(peer);
  peer.expectLine("CWD /\r\n").send("250 ok\r\n").expectLine("LIST\r\n");
  scriptListingAndQuit(peer, richListing);
  TempDir record;
  RunOptions options;
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  RunResult result = runFtp(peer, {"-q", ftpUrl(peer, "/")}, options);
  EXPECT_EQ(result.status, 0);
  std::string saved = readFile(result.dir + "/00index.txt");
  ASSERT_FALSE(saved.empty());
  std::vector<Lines> lines = recordFields(record.path + "/record");
  ASSERT_EQ(lines.size(), 1u) << readFile(record.path + "/record");
  EXPECT_EQ(outcomeOf(lines[0]), (Lines{"ok", std::to_string(saved.size()), "-", "0", "00index.txt"}));
}

// In image mode the file moves inside the kernel and the mark steps once
// per 4096 bytes of it: ten steps for 40,960 bytes and a few more.
TEST(FtpFile, ImageFileMarkStepsOncePer4096Bytes) {
  std::string content(10 * 4096 + 100, 'z');
  ScriptedPeer peer;
  scriptSingleFileUpToType(peer, "I");
  scriptRetrieve(peer, "x.bin", content);
  peer.expectLine("QUIT\r\n").waitForClose();
  RunResult result = runFtp(peer, {ftpUrl(peer, "/pub/x.bin")});
  EXPECT_EQ(readFile(result.dir + "/x.bin"), content);
  // Ten steps from the first mark: the tenth leaves a full cell behind and
  // a blank head (nine or eleven would show a mark at the head).
  std::vector<consoleTexts::ProgressFrame> frames = consoleTexts::progressFrames(result.console);
  ASSERT_FALSE(frames.empty()) << visible(result.console);
  EXPECT_EQ(frames.back().bar, "#") << visible(result.console);
  EXPECT_EQ(result.status, 0) << visible(result.console);
}

}  // namespace
