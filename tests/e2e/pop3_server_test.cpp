// The POP3 client against a real POP3 server started by the test on a free
// loopback port, with a maildir the test writes: a range fetched, then a
// range fetched and deleted with -d, and a third run that no longer finds
// the deleted messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

using Lines = std::vector<std::string>;

// The mail user's account: the server serves the maildir as this user.
constexpr uid_t MAIL_UID = 65534;
constexpr gid_t MAIL_GID = 65534;

// A message as stored in the maildir (LF line ends).
std::string storedMessage(int n) {
  return "From: sender@example.org\nTo: joe@example.org\nSubject: test message " + std::to_string(n) +
         "\n\nFirst line of message " + std::to_string(n) + ".\n.a line that begins with a dot\n\nThe end.\n";
}

// The same message as it is saved: the lines as the author wrote them (the
// dot the server stuffs before the dot-led line taken off), with CR LF.
std::string servedMessage(int n) {
  return "From: sender@example.org\r\nTo: joe@example.org\r\nSubject: test message " + std::to_string(n) +
         "\r\n\r\nFirst line of message " + std::to_string(n) +
         ".\r\n.a line that begins with a dot\r\n\r\nThe end.\r\n";
}

int countEntries(const std::string& dir) { return static_cast<int>(listFiles(dir).size()); }

class Pop3Server : public ::testing::Test {
 protected:
  void writeSetup(int port) {
    // The server's processes run as other users and must reach the files.
    chmod(dir_.path.c_str(), 0755);
    home_ = dir_.path + "/home";
    for (const char* sub :
         {"/home", "/home/Maildir", "/home/Maildir/new", "/home/Maildir/cur", "/home/Maildir/tmp", "/run", "/state"}) {
      mkdir((dir_.path + sub).c_str(), 0755);
    }
    for (int n = 1; n <= 3; n++) {
      writeFile(home_ + "/Maildir/new/100" + std::to_string(n) + ".M" + std::to_string(n) + ".test", storedMessage(n));
    }
    if (!extraMessage_.empty()) writeFile(home_ + "/Maildir/new/1004.M4.test", extraMessage_);
    for (const std::string& path :
         {home_, home_ + "/Maildir", home_ + "/Maildir/new", home_ + "/Maildir/cur", home_ + "/Maildir/tmp"}) {
      ASSERT_EQ(chown(path.c_str(), MAIL_UID, MAIL_GID), 0) << path;
    }
    for (const std::string& name : listFiles(home_ + "/Maildir/new")) {
      ASSERT_EQ(chown((home_ + "/Maildir/new/" + name).c_str(), MAIL_UID, MAIL_GID), 0);
    }
    writeFile(dir_.path + "/users",
              "joe:{PLAIN}secret:" + std::to_string(MAIL_UID) + ":" + std::to_string(MAIL_GID) + "::" + home_ + "\n");
    const std::string& d = dir_.path;
    writeFile(d + "/pop3.conf",
              "protocols = pop3\n"
              "listen = 127.0.0.1\n"
              "base_dir = " +
                  d +
                  "/run\n"
                  "state_dir = " +
                  d +
                  "/state\n"
                  "log_path = " +
                  d +
                  "/server-log.txt\n"
                  "ssl = no\n"
                  "disable_plaintext_auth = no\n"
                  "auth_mechanisms = plain\n"
                  "passdb {\n  driver = passwd-file\n  args = " +
                  d +
                  "/users\n}\n"
                  "userdb {\n  driver = passwd-file\n  args = " +
                  d +
                  "/users\n}\n"
                  "mail_location = maildir:~/Maildir\n"
                  "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
                  std::to_string(port) + "\n  }\n}\n");
  }

  RunResult runClient(const std::vector<std::string>& args) {
    TempDir* runDir = new TempDir;
    runDirs_.emplace_back(runDir);
    RunOptions options;
    options.dir = runDir->path;
    options.args = args;
    return runCorvane(options);
  }

  std::string serverLog() { return readFile(dir_.path + "/server-log.txt"); }

  int storedCount() { return countEntries(home_ + "/Maildir/new") + countEntries(home_ + "/Maildir/cur"); }

  TempDir dir_;
  // Starts dovecot on a free port with the setup above; *base is the
  // popmail URL of joe's mailbox there. The server stops with the fixture.
  void startDovecot(std::string* base) {
    ASSERT_EQ(geteuid(), 0u) << "the mail server's test setup hands the maildir to another user";
    port_ = freeLoopbackPort();
    writeSetup(port_);
    if (HasFatalFailure()) return;
    server_ = std::make_unique<ServerGuard>(startServer(
        {findCommand("dovecot"), "-F", "-c", dir_.path + "/pop3.conf"}, {}, dir_.path + "/server-output.txt"));
    ASSERT_GT(server_->pid(), 0);
    ASSERT_TRUE(waitForPort(port_, 15000)) << readFile(dir_.path + "/server-output.txt") << serverLog();
    *base = "popmail://joe:secret@127.0.0.1:" + std::to_string(port_);
  }

  std::string home_;
  // A fourth message, when a test sets one before startDovecot.
  std::string extraMessage_;
  std::vector<std::unique_ptr<TempDir>> runDirs_;
  int port_ = 0;
  // Last, so that the server stops before the directories go.
  std::unique_ptr<ServerGuard> server_;
};

TEST_F(Pop3Server, RangeFetchedThenDeletedAndGoneOnTheNextRun) {
  REQUIRE_SERVER("dovecot");
  std::string base;
  startDovecot(&base);
  if (HasFatalFailure()) return;

  // A range: messages 1 and 2 of 3.
  RunResult first = runClient({base + "/1:2", "mail.txt"});
  EXPECT_EQ(first.status, 0) << visible(first.console) << serverLog();
  EXPECT_EQ(listFiles(first.dir), Lines{"mail.txt"});
  EXPECT_EQ(readFile(first.dir + "/mail.txt"),
            textMode(servedMessage(1) + POP3_SEPARATOR + servedMessage(2) + POP3_SEPARATOR));
  EXPECT_NE(first.console.find("Last message reset to 2\r\nYou have 2 messages to get from the server.\r\n"),
            std::string::npos)
      << visible(first.console);
  EXPECT_NE(first.console.find("\r\n\r\n2 messages saved to mail.txt"), std::string::npos) << visible(first.console);
  EXPECT_EQ(first.console.find("secret"), std::string::npos);

  // -d: messages 2 and 3 fetched and deleted; the server applies it at quit.
  RunResult second = runClient({"-d", base + "/2:3"});
  EXPECT_EQ(second.status, 0) << visible(second.console) << serverLog();
  EXPECT_EQ(readFile(second.dir + "/popmail.txt"),
            textMode(servedMessage(2) + POP3_SEPARATOR + servedMessage(3) + POP3_SEPARATOR));
  EXPECT_NE(second.console.find("Article #2 deleted from server"), std::string::npos) << visible(second.console);
  EXPECT_NE(second.console.find("Article #3 deleted from server"), std::string::npos) << visible(second.console);
  EXPECT_EQ(second.console.find("would not delete"), std::string::npos) << visible(second.console);
  EXPECT_EQ(storedCount(), 1);

  // Only message 1 is left.
  RunResult third = runClient({base});
  EXPECT_EQ(third.status, 0) << visible(third.console) << serverLog();
  EXPECT_EQ(readFile(third.dir + "/popmail.txt"), textMode(servedMessage(1) + POP3_SEPARATOR));
  EXPECT_NE(third.console.find("You have 1 message to get from the server.\r\n"), std::string::npos)
      << visible(third.console);
  EXPECT_NE(third.console.find("\r\n\r\n1 message saved to popmail.txt"), std::string::npos) << visible(third.console);

  // A wrong password is refused by the server and nothing is saved.
  RunResult wrong = runClient({"popmail://joe:wrong@127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.console.find("Error: Login incorrect"), std::string::npos) << visible(wrong.console);
  EXPECT_EQ(listFiles(wrong.dir), Lines{});
}

}  // namespace

namespace {

// -d whose mail file cannot take every message (a size limit standing for a
// full disk): the run fails before "quit", so the server deletes nothing,
// not even the messages that were saved and whose "dele" it accepted.
TEST_F(Pop3Server, DeleteRunThatCannotSaveEveryMessageLeavesThemAllOnTheServer) {
  REQUIRE_SERVER("dovecot");
  std::string base;
  startDovecot(&base);
  if (HasFatalFailure()) return;

  TempDir runDir;
  RunOptions options;
  options.dir = runDir.path;
  options.args = {"-d", base};
  // Two saved messages fit in 512 bytes, the third does not.
  RunResult limited = runCorvaneUnderFileLimit(options, 1);
  EXPECT_EQ(limited.status, 2) << visible(limited.console) << serverLog();
  EXPECT_NE(limited.console.find("Error: Could not write to file; every message stays on the server"),
            std::string::npos)
      << visible(limited.console);
  EXPECT_EQ(readFile(runDir.path + "/popmail.txt"),
            textMode(servedMessage(1) + POP3_SEPARATOR + servedMessage(2) + POP3_SEPARATOR));
  // The deletions of the two saved messages went out ahead, before the third
  // message arrived; their replies are not read once the write has failed.
  EXPECT_EQ(storedCount(), 3) << serverLog();
  // The server saw the connection end without "quit" (its log may come a
  // moment after the client's end).
  for (int i = 0; i < 60 && serverLog().find("Disconnected") == std::string::npos; i++) usleep(50000);
  EXPECT_NE(serverLog().find("Disconnected"), std::string::npos) << serverLog();
  EXPECT_EQ(serverLog().find("Logged out"), std::string::npos) << serverLog();

  // The next run finds all three.
  RunResult again = runClient({base});
  EXPECT_EQ(again.status, 0) << visible(again.console) << serverLog();
  EXPECT_NE(again.console.find("\r\n\r\n3 messages saved to popmail.txt"), std::string::npos) << visible(again.console);
}

// A message whose body holds lines that begin with "." and "..", a lone
// dot, an empty line, a line of 20,000 bytes and NUL bytes is saved as its
// author wrote it: what a reader of our own receives for "retr", with the
// stuffed dots taken off and one CR LF a line.
TEST_F(Pop3Server, MessageSavedAsWritten) {
  REQUIRE_SERVER("dovecot");
  const std::string head = "From: sender@example.org\nTo: joe@example.org\nSubject: content\n\n";
  extraMessage_ = head + authorBody();
  std::string base;
  startDovecot(&base);
  if (HasFatalFailure()) return;

  std::string dialogue = exchange(port_, "user joe\r\npass secret\r\nretr 4\r\nquit\r\n");
  // Greeting, user, pass: the reply to "retr" follows the fourth line.
  std::size_t start = 0;
  for (int line = 0; line < 4 && start != std::string::npos; ++line) start = dialogue.find("\r\n", start) + 2;
  ASSERT_EQ(dialogue.compare(dialogue.rfind("\r\n", start - 3) + 2, 3, "+OK"), 0) << visible(dialogue.substr(0, 500));
  std::size_t end = dialogue.find("\r\n.\r\n", start);
  ASSERT_NE(end, std::string::npos) << visible(dialogue.substr(0, 500));
  std::string sent = dialogue.substr(start, end + 2 - start);
  ASSERT_NE(sent.find("\r\n..leading dot\r\n...two dots\r\n..\r\n\r\n"), std::string::npos) << visible(sent);

  RunResult result = runClient({"-q", base + "/4:4"});
  EXPECT_EQ(result.status, 0) << visible(result.console) << serverLog();
  std::string file = readFile(result.dir + "/popmail.txt");
  std::string expected = unstuffed(sent) + POP3_SEPARATOR;
  EXPECT_TRUE(file == lineEndsOnce(expected)) << visible(file.substr(0, 400));
  EXPECT_TRUE(unstuffed(sent) == lineEndsOnce(head + authorBody())) << visible(sent.substr(0, 400));
}

}  // namespace
