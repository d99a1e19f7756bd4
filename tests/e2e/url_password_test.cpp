// A password in the URL, with ':' and '@' in it, quoted or not: no piece of
// it reaches the console, standard output or error, the log, or the name
// resolver (a preloaded library records every lookup and answers none), and
// the login command carries it whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "peer.h"

namespace {

const std::string LOOKUPS = "lookups.txt";

// Every three-character piece of password that is not made of separators
// alone (a ':' or '@' next to another is found in any URL text).
std::vector<std::string> piecesOf(const std::string& password) {
  std::vector<std::string> pieces;
  for (std::size_t from = 0; from + 3 <= password.size(); ++from) {
    std::string piece = password.substr(from, 3);
    if (piece.find_first_not_of(":@'/") != std::string::npos) pieces.push_back(piece);
  }
  return pieces;
}

void expectNoPiece(const std::string& where, const std::string& text, const std::string& password) {
  for (const std::string& piece : piecesOf(password)) {
    EXPECT_EQ(text.find(piece), std::string::npos) << "'" << piece << "' in the " << where << ": " << visible(text);
  }
}

RunResult runWatched(const std::string& url) {
  RunOptions options;
  options.args = {"-l", "-D", url};
  options.env = {{"LD_PRELOAD", LOOKUP_CAPTURE_PATH}, {"CORVANE_LOOKUP_LOG", "lookups.txt"}};
  // The sanitizer runtime need not come first when a library is preloaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env.push_back({"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
  return runCorvane(options);
}

struct PasswordCase {
  const char* name;
  std::string url;
  std::string password;
  std::string host;
};

// Hosts given by name: the run asks the resolver for the host alone, fails
// to connect, and shows, logs and dumps no piece of the password.
TEST(UrlPassword, NeverShownLoggedOrLookedUp) {
  const std::vector<PasswordCase> cases = {
      {"FtpColon", "ftp://bob:Zq9:Xw7@files.example.invalid/pub/a", "Zq9:Xw7", "files.example.invalid"},
      {"FtpAts", "ftp://bob:Kj@Vx@Qp@files.example.invalid:2121/", "Kj@Vx@Qp", "files.example.invalid"},
      {"PopBoth", "popmail://joe:Wq@Zx:Jk8@mail.example.invalid/1:2", "Wq@Zx:Jk8", "mail.example.invalid"},
      {"HttpBoth", "http://u:Xq9:Yv8@Zj7@www.example.invalid/p", "Xq9:Yv8@Zj7", "www.example.invalid"},
      {"QuotedSlash", "ftp://bob:'Qz:J/Vx@K'@files.example.invalid/", "Qz:J/Vx@K", "files.example.invalid"},
      {"QuotedThenPlain", "popmail://joe:'Zx@Qj':Vk9@mail.example.invalid", "Zx@Qj:Vk9", "mail.example.invalid"},
  };
  for (const PasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = runWatched(c.url);
    EXPECT_EQ(result.status, 2) << visible(result.console);
    EXPECT_NE(result.console.find("Could not connect to host " + c.host + " "), std::string::npos)
        << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/" + LOOKUPS), c.host + "\n");
    std::string log = readFile(result.dir + "/corvane.log");
    EXPECT_NE(log.find("********"), std::string::npos) << visible(log);
    expectNoPiece("console", result.console, c.password);
    expectNoPiece("standard output", result.out, c.password);
    expectNoPiece("standard error", result.err, c.password);
    expectNoPiece("log", log, c.password);
  }
}

// A numeric host: the login command carries the whole password and it goes
// nowhere else; the resolver is never asked.
TEST(UrlPassword, OnlyTheLoginCommandCarriesIt) {
  struct LoginCase {
    const char* name;
    std::string scheme;
    std::string password;
    std::string greeting, userReply, refusal, refusedMessage;
  };
  const std::vector<LoginCase> cases = {
      {"Ftp", "ftp", "Zq:Xj@Vk", "220 hi\r\n", "331 pw\r\n", "530 no\r\n", "Error: Login incorrect"},
      {"Pop", "popmail", "Wq@Zx:Jk8", "+OK hi\r\n", "+OK pw\r\n", "-ERR no\r\n", "Error: Login incorrect"},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.send(c.greeting).expectLine("user bob\r\n").send(c.userReply).expectLine("pass " + c.password + "\r\n")
        .send(c.refusal).close();
    peer.start();
    RunResult result = runWatched(c.scheme + "://bob:" + c.password + "@127.0.0.1:" + std::to_string(peer.port()) + "/");
    EXPECT_TRUE(peer.finish()) << peer.failure();
    EXPECT_NE(result.console.find(c.refusedMessage), std::string::npos) << visible(result.console);
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(fileExists(result.dir + "/" + LOOKUPS));
    expectNoPiece("console", result.console, c.password);
    expectNoPiece("log", readFile(result.dir + "/corvane.log"), c.password);
  }
}

// The command lines of this test's running corvane children, joined.
std::string childCommandLines() {
  std::string lines;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return lines;
  std::string parent = " " + std::to_string(getpid()) + " ";
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile("/proc/" + pid + "/stat");
    std::size_t close = stat.rfind(')');
    // "pid (name) state ppid ...": the parent is the second field behind the name.
    if (close == std::string::npos || stat.compare(close + 3, parent.size(), parent) != 0) continue;
    lines += readFile("/proc/" + pid + "/cmdline") + "\n";
  }
  closedir(proc);
  return lines;
}

// While the run lasts, its own command line (ps, /proc/PID/cmdline) holds no
// piece of the password, for the TLS schemes too.
TEST(UrlPassword, HiddenFromPs) {
  struct Case {
    const char* name;
    std::string scheme, password;
  };
  const std::vector<Case> cases = {
      {"Ftp", "ftp", "Zq9Xw7Kp"},
      {"Https", "https", "Vb7Qm2Lx"},
      {"Pops", "pops", "Jh4Tn8Wc"},
      {"Quoted", "ftp", "'Xk:@Yp3'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.stall(5000);
    peer.start();
    std::string seen;
    RunOptions options;
    options.args = {"-q", c.scheme + "://bob:" + c.password + "@127.0.0.1:" + std::to_string(peer.port()) + "/x"};
    options.signalWhen = [&] {
      if (peer.connectionsAccepted() == 0) return false;
      seen = childCommandLines();
      return true;
    };
    options.signalNumber = SIGTERM;
    RunResult result = runCorvane(options);
    peer.stop();
    ASSERT_NE(seen.find("127.0.0.1"), std::string::npos) << visible(seen);
    EXPECT_NE(seen.find("bob:"), std::string::npos) << visible(seen);
    std::string value = c.password;
    if (value.front() == '\'') value = value.substr(1, value.size() - 2);
    for (std::size_t from = 0; from + 4 <= value.size(); ++from) {
      EXPECT_EQ(seen.find(value.substr(from, 4)), std::string::npos) << visible(seen);
    }
  }
}

}  // namespace
