// linkshed-run against a real web server: a page of many links turned into a
// script by linkshed, run N at a time through GNU parallel, locally and on
// two stand-in machines, with the outcome record judged line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "case_names.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

// The runner is taken from the source tree and handed to /bin/bash as its first argument by every
// test here, so the file needs no execute bit to be tested.
const std::string RUNNER = std::string(TEST_SOURCE_DIR) + "/src/linkshed/linkshed-run";

// The content of test file number index: 64 KiB where byte i is (31 * i + 7 * index) mod 251. File
// 0 begins 0, 31, 62 and file 1 begins 7, 38, 69. Since 251 is prime, two files are equal only
// when their numbers differ by a multiple of 251, so with up to 200 files a mix-up shows. The
// values run from 0 to 250 and take in NUL, CR and LF, so a transfer that treats the data as text
// shows as well.
std::string fileBytes(int index) {
  std::string bytes(65536, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(index) * 7) % 251);
  return bytes;
}

// Gives each test its own nginx on a free loopback port. The usual order in a test is
// makePageAndScript, then runRunner, then expectFilesWhole; the first puts files on the server and
// the script in work_, the second runs that script there, the third compares work_ with fileBytes.
class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both programs are checked before anything is started, so a machine lacking one leaves no
    // server to stop.
    REQUIRE_SERVER("nginx");
    REQUIRE_SERVER("parallel");
    port_ = freeLoopbackPort();
    const std::string& prefix = dir_.path;
    // An nginx started by root runs its workers as another user unless told otherwise, and that
    // user might not be let into the temporary directory; hence "user root;", for root alone. The
    // log, the pid file and the body, proxy and fastcgi paths all lie under the prefix, so an
    // nginx without root rights need not write to the system's directories.
    std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") +
                         "worker_processes 2;\n"
                         "error_log " + prefix + "/error.log;\n"
                         "pid " + prefix + "/nginx.pid;\n"
                         "events { worker_connections 256; }\n"
                         "http {\n"
                         "  access_log off;\n"
                         "  client_body_temp_path " + prefix + "/body;\n"
                         "  proxy_temp_path " + prefix + "/proxy;\n"
                         "  fastcgi_temp_path " + prefix + "/fastcgi;\n"
                         "  server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + prefix + "/docroot; }\n"
                         "}\n";
    ASSERT_TRUE(writeFile(prefix + "/nginx.conf", config));
    std::filesystem::create_directories(prefix + "/docroot/files");
    // With "daemon off;" nginx stays in the foreground, so server_.pid is the running master
    // process and not a parent that has already exited.
    server_ = startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"}, {},
                          prefix + "/server.log");
    ASSERT_GT(server_.pid, 0);
    // A started process does not yet listen. Without this wait the first fetches could be refused;
    // the error log in the message tells why nginx did not come up.
    ASSERT_TRUE(waitForPort(port_, 10000)) << readFile(prefix + "/error.log");
  }

  // GoogleTest calls this even when SetUp skipped or failed, so server_ may still be as it was
  // constructed, with no process behind it.
  void TearDown() override { stopServer(server_); }

  // A page linking count files under files/ (every one present, but for the
  // names in missing), and the script linkshed makes of it in work.
  void makePageAndScript(int count, const std::vector<int>& missing = {}) {
    std::string page = "<html><body>\n";
    for (int i = 0; i < count; ++i) {
      std::string name = "files/f" + std::to_string(i) + ".bin";
      page += "<a href=\"" + name + "\">" + std::to_string(i) + "</a>\n";
      bool absent = false;
      // A missing file keeps its link in the page but is never written to the docroot, so the
      // script has a line for it and the server answers that the file is not found.
      for (int m : missing) absent = absent || m == i;
      if (!absent) {
        ASSERT_TRUE(writeFile(dir_.path + "/docroot/" + name, fileBytes(i)));
      }
    }
    page += "</body></html>\n";
    ASSERT_TRUE(writeFile(dir_.path + "/docroot/index.html", page));
    ASSERT_TRUE(writeFile(work_.path + "/index.html", page));
    RunOptions options;
    options.dir = work_.path;
    options.args = {"index.html", "http://127.0.0.1:" + std::to_string(port_) + "/index.html"};
    RunResult made = runLinkshed(options);
    // The status expected of linkshed here is 1, not 0, although the script has been made, as the
    // next check confirms.
    ASSERT_EQ(made.status, 1) << visible(made.console);
    ASSERT_TRUE(fileExists(work_.path + "/geturls.cmd"));
  }

  // Runs linkshed-run in work_, where geturls.cmd lies and where the fetched files and the record
  // are then looked for. args go after the runner's path; env is added after the PATH and HOME set
  // here.
  RunResult runRunner(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.dir = work_.path;
    options.args = {RUNNER};
    options.args.insert(options.args.end(), args.begin(), args.end());
    // The directory of the corvane under test goes first in PATH, so the script's plain "corvane"
    // finds it before an installed one. HOME points into the test's own directory, which keeps the
    // user's settings, such as those of GNU parallel, out of the run.
    std::string programs = std::filesystem::path(corvanePath()).parent_path().string();
    const char* path = std::getenv("PATH");
    options.env = {{"PATH", programs + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, {"HOME", dir_.path}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeLimitSeconds = 120;
    // The runner's messages are its standard error, kept apart here.
    options.errToPipe = true;
    return runProgram("/bin/bash", options);
  }

  // Checks files f0 to f(count-1) in work_. Pass the same missing list as to makePageAndScript:
  // those names must not exist at all, so an empty or partial file left by a failed fetch fails
  // the test too.
  void expectFilesWhole(int count, const std::vector<int>& missing = {}) {
    for (int i = 0; i < count; ++i) {
      bool absent = false;
      for (int m : missing) absent = absent || m == i;
      std::string path = work_.path + "/files/f" + std::to_string(i) + ".bin";
      if (absent) {
        EXPECT_FALSE(fileExists(path)) << path;
      } else {
        // A plain comparison inside EXPECT_TRUE keeps 64 KiB of binary data out of the failure
        // message, which EXPECT_EQ would print.
        EXPECT_TRUE(readFile(path) == fileBytes(i)) << path << " differs from what the server holds";
      }
    }
  }

  TempDir dir_;
  TempDir work_;
  int port_ = 0;
  ServerProcess server_;
};

TEST_F(ScriptRunner, FetchesEveryLinkInParallel) {
  makePageAndScript(200);
  RunResult result = runRunner({"-j", "8"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  expectFilesWhole(200);
  std::vector<std::string> lines = linesOf(readFile(work_.path + "/linkshed-run.record"));
  // One line per download, with none lost or doubled among the eight jobs that run at once.
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    std::vector<std::string> fields = fieldsOf(line);
    // A record line has nine fields parted by tabs. Counted from 0, field 1 is the URL, 3 the
    // outcome, 7 the status and 8 the local file; recordLine below writes the same layout.
    ASSERT_EQ(fields.size(), 9u) << line;
    EXPECT_EQ(fields[3], "ok") << line;
  }
  EXPECT_NE(result.out.find("200 of 200 fetched, 0 failed"), std::string::npos) << result.out;
}

TEST_F(ScriptRunner, NamesTheFailedFetches) {
  makePageAndScript(20, {3, 11, 17});
  RunResult result = runRunner({"-j", "8"});
  EXPECT_NE(result.status, 0);
  // One failed fetch must not stop the others: the 17 files that exist still have to arrive whole.
  expectFilesWhole(20, {3, 11, 17});
  EXPECT_NE(result.out.find("17 of 20 fetched, 3 failed"), std::string::npos) << result.out;
  for (int m : {3, 11, 17}) {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/files/f" + std::to_string(m) + ".bin";
    // The failed list pads the outcome to 13 columns before the URL: "not-found" has 9 letters and
    // so 4 spaces, "not-back" has 8 and so 5.
    EXPECT_NE(result.out.find("not-found    " + url), std::string::npos) << result.out;
  }
}

// Two machines stood in for by a wrapper in place of ssh: each runs its jobs
// in a directory of its own, so the files must come back to be found here.
TEST_F(ScriptRunner, SpreadsOverMachinesAndBringsTheFilesBack) {
  REQUIRE_SERVER("rsync");
  makePageAndScript(12);
  std::string hosts = dir_.path + "/hosts";
  std::filesystem::create_directories(hosts);
  std::string programs = std::filesystem::path(corvanePath()).parent_path().string();
  std::string wrapper = dir_.path + "/fake-ssh";
  // Each machine's corvane counts its jobs. It is written before the run:
  // rewriting it from the wrapper while another job of the same machine
  // starts it fails that job with "Text file busy".
  for (const std::string host : {"machineA", "machineB"}) {
    std::string shim = hosts + "/" + host + "/bin/corvane";
    std::filesystem::create_directories(hosts + "/" + host + "/bin");
    // The shim notes the job and then becomes the real corvane through exec, so arguments and exit
    // status pass unchanged. The note goes to hosts/machineA.jobs, beside the machine's directory
    // and not inside it.
    ASSERT_TRUE(writeFile(shim, "#!/bin/sh\necho job >> '" + hosts + "/" + host + ".jobs'\nexec '" + corvanePath() +
                                    "' \"$@\"\n"));
    ASSERT_EQ(chmod(shim.c_str(), 0755), 0);
  }
  // Plays ssh: it drops the options, two words for those that take a value, then takes the host
  // name and an optional "--". The rest is joined with spaces and run by a shell, as ssh does. The
  // cd gives each machine its own directory, and its bin comes first in PATH so that the shim is
  // found. Status 255 is what ssh itself returns when it cannot connect.
  ASSERT_TRUE(writeFile(wrapper,
                        "#!/bin/bash\n"
                        "while [ $# -gt 0 ]; do case $1 in -o|-p|-l|-i|-S|-O) shift 2;; -*) shift;; *) break;; esac; done\n"
                        "host=$1; shift; [ \"${1:-}\" = -- ] && shift\n"
                        "cd '" + hosts + "'/$host || exit 255\n"
                        "export PATH=$PWD/bin:$PATH\n"
                        "exec bash -c \"$*\"\n"));
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  // GNU parallel runs the program named in PARALLEL_SSH in place of ssh, which is how the wrapper
  // gets into the run.
  RunResult result = runRunner({"-j", "2", "-S", "machineA,machineB"}, {{"PARALLEL_SSH", wrapper}});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  expectFilesWhole(12);
  EXPECT_EQ(linesOf(readFile(work_.path + "/linkshed-run.record")).size(), 12u);
  // The two job files show that both machines took part; whole files alone would also result if
  // one machine had done all the work.
  EXPECT_TRUE(fileExists(hosts + "/machineA.jobs")) << result.err;
  EXPECT_TRUE(fileExists(hosts + "/machineB.jobs")) << result.err;
  // Nothing of the run stays behind on the machines.
  for (std::string machine : {"machineA", "machineB"}) {
    for (const std::string& name : listFiles(hosts + "/" + machine)) {
      EXPECT_EQ(name.rfind(".linkshed-run.", 0), std::string::npos) << machine << ": " << name;
    }
  }
}

// A page of the usual link forms, its script run as README says: every
// line fetches its file byte for byte, and wget reading the same page with
// the same base finds the same URLs.
TEST_F(ScriptRunner, LinkFormsFetchedAsWgetFindsThem) {
  REQUIRE_SERVER("wget");
  std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  // The base is itself relative: "gallery/" against /site/page.htm gives /site/gallery/. From
  // there "../../top/three.bin" is /top/three.bin, "#part" is dropped, "./" vanishes, and "&amp;",
  // "&#38;" and "&#x26;" all become "&". The unquoted, single-quoted and upper-case attributes
  // test the reading of the tags.
  std::string page = "<html><head><base href=\"gallery/\"></head>\n"
                     "<BODY BACKGROUND=\"bg.bin\">\n"
                     "<img src=thumbs/One.bin>\n"
                     "<IMG SRC='../shared/two.bin' alt=x>\n"
                     "<a href=\"../../top/three.bin\">3</a>\n"
                     "<a href=\"//127.0.0.1:" + std::to_string(port_) + "/net/four.bin\">4</a>\n"
                     "<a href=\"/site/root/five.bin#part\">5</a>\n"
                     "<a HREF=\"list.bin?a=1&amp;b=2\">6</a>\n"
                     "<a href=\"q.bin?x=&#38;y&#x26;z\">7</a>\n"
                     "<a href=\"" + origin + "/abs/./eight.bin\">8</a>\n"
                     "<a href=\"dir/\">9</a>\n"
                     "<a href=\"./Mixed/Case.BIN\">10</a>\n"
                     "</body></html>\n";
  // The file each URL path names on the server.
  std::vector<std::pair<std::string, std::string>> served = {
      {"/site/gallery/bg.bin", "/site/gallery/bg.bin"},
      {"/site/gallery/thumbs/One.bin", "/site/gallery/thumbs/One.bin"},
      {"/site/shared/two.bin", "/site/shared/two.bin"},
      {"/top/three.bin", "/top/three.bin"},
      {"/net/four.bin", "/net/four.bin"},
      {"/site/root/five.bin", "/site/root/five.bin"},
      {"/site/gallery/list.bin?a=1&b=2", "/site/gallery/list.bin"},
      {"/site/gallery/q.bin?x=&y&z", "/site/gallery/q.bin"},
      {"/abs/eight.bin", "/abs/eight.bin"},
      {"/site/gallery/dir/", "/site/gallery/dir/index.html"},
      {"/site/gallery/Mixed/Case.BIN", "/site/gallery/Mixed/Case.BIN"}};
  for (std::size_t i = 0; i < served.size(); ++i) {
    std::string file = dir_.path + "/docroot" + served[i].second;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The files differ in length as well as content: file 0 has 1000 bytes, file 1 has 1517 and
    // file 10 has 6170, so a swapped or cut file cannot pass as the right one.
    ASSERT_TRUE(writeFile(file, fileBytes(static_cast<int>(i)).substr(0, 1000 + 517 * i)));
  }
  ASSERT_TRUE(writeFile(dir_.path + "/docroot/site/page.htm", page));
  std::string pageUrl = origin + "/site/page.htm";

  RunOptions options = recipeRun(pageUrl, "page.htm");
  options.dir = work_.path;
  RunResult ran = runProgram("/bin/sh", options);
  // The recipe fetches the page too. It must be unchanged, because wget reads this same copy
  // further down.
  ASSERT_EQ(readFile(work_.path + "/page.htm"), page) << ran.err;

  // Every download line: its URL and the file it made.
  std::set<std::string> linkshedUrls;
  for (const std::string& line : linesOf(withoutCarriageReturns(readFile(work_.path + "/geturls.cmd")))) {
    // Other lines, such as those that make directories, hold no URL. The 8 characters of "corvane
    // " are cut off below.
    if (line.rfind("corvane ", 0) != 0) continue;
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : line.substr(8)) {
      if (c == '\'') {
        quoted = !quoted;
      } else if (c == ' ' && !quoted) {
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    words.push_back(word);
    // Exactly a URL and a local name are expected; an option on the line or a wrongly quoted space
    // would change the count.
    ASSERT_EQ(words.size(), 2u) << line;
    linkshedUrls.insert(words[0]);
    ASSERT_EQ(words[0].rfind(origin, 0), 0u) << line;
    std::string urlPath = words[0].substr(origin.size());
    bool known = false;
    for (const auto& entry : served) {
      // The URL path is compared as text, query included, so a leftover "&amp;" or "./" makes the
      // line unknown even if the server would have answered it.
      if (entry.first != urlPath) continue;
      known = true;
      EXPECT_TRUE(readFile(work_.path + "/" + words[1]) == readFile(dir_.path + "/docroot" + entry.second))
          << words[1] << " differs from " << entry.second;
    }
    EXPECT_TRUE(known) << line;
  }
  // Every URL was found in served above, so equal sizes mean that no link of the page was left
  // out. Being a set, it counts a repeated URL once.
  EXPECT_EQ(linkshedUrls.size(), served.size()) << withoutCarriageReturns(readFile(work_.path + "/geturls.cmd"));

  RunOptions wget;
  wget.dir = work_.path;
  // --force-html with -i makes wget take its links from the page, and -B gives the page's URL as
  // the base. -P wget puts its files in a directory of their own, away from those fetched by the
  // script. -nv gives the short log lines that are parsed below.
  wget.args = {"--force-html", "-B", pageUrl, "-i", "page.htm", "-nv", "-nd", "-P", "wget", "--tries=1"};
  wget.errToPipe = true;
  RunResult fetched = runProgram(findCommand("wget"), wget);
  std::set<std::string> wgetUrls;
  for (const std::string& line : linesOf(fetched.err)) {
    std::size_t at = line.find("URL:");
    if (at == std::string::npos) continue;
    wgetUrls.insert(line.substr(at + 4, line.find(' ', at) - at - 4));
  }
  EXPECT_EQ(linkshedUrls, wgetUrls) << fetched.err;
}

// One word for the shell, in single quotes.
std::string shellQuoted(const std::string& text) {
  std::string word = "'";
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word opened again: it's becomes 'it'\''s'.
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Two machines stood in for by a wrapper in place of ssh. Their corvane
// writes a line to standard error for every run, and cuts the file named
// short.bin after fetching it (as a lost transfer would).
std::string makeMachines(const std::string& dir) {
  // Builds the machines under dir/hosts and returns the path of the wrapper, to be passed as
  // PARALLEL_SSH.
  std::string hosts = dir + "/hosts";
  for (const std::string host : {"machineA", "machineB"}) {
    std::filesystem::create_directories(hosts + "/" + host + "/bin");
    std::string shim = hosts + "/" + host + "/bin/corvane";
    // The status is saved at once, since the echo and the test that follow would overwrite it.
    std::string body = "#!/bin/bash\n'" + corvanePath() + "' \"$@\"\nstatus=$?\n";
    body += "echo \"note from " + host + ": ${@: -1}\" >&2\n"
            "[ \"${@: -1}\" != short.bin ] || truncate -s 10 short.bin\n";
    // The shim ends with corvane's own status even after cutting short.bin, so the download looks
    // successful on the machine, and the loss shows only when the size is compared.
    writeFile(shim, body + "exit $status\n");
    chmod(shim.c_str(), 0755);
  }
  std::string wrapper = dir + "/fake-ssh";
  writeFile(wrapper, "#!/bin/bash\n"
                     "while [ $# -gt 0 ]; do case $1 in -o|-p|-l|-i|-S|-O) shift 2;; -*) shift;; *) break;; esac; done\n"
                     "host=$1; shift; [ \"${1:-}\" = -- ] && shift\n"
                     "cd '" + hosts + "'/$host || exit 255\n"
                     "export PATH=$PWD/bin:$PATH\n"
                     "exec bash -c \"$*\"\n");
  chmod(wrapper.c_str(), 0755);
  return wrapper;
}

// Names with any byte travel back from the machines; a file that did not
// come back whole is not counted, not put in place, and said so; the
// machines' error lines are shown.
TEST_F(ScriptRunner, NamesOfAnyByteComeBackFromMachines) {
  // Called for the eight files on the server; the script it makes is replaced below by one with
  // chosen local names.
  makePageAndScript(8);
  std::string origin = "http://127.0.0.1:" + std::to_string(port_) + "/files/f";
  // Each name holds something that a shell, a wildcard or an option parser could take amiss: "?",
  // "*", a space, both kinds of quote, a leading dash, a subdirectory, a backslash. The position
  // in the list is the number of the file fetched, so short.bin at position 6 comes from f6.bin.
  std::vector<std::string> names = {"dot.gif?v=2", "a*b.bin", "two words.bin", "it's \"q\".bin",
                                    "-lead.bin",   "sub/x?y.bin", "short.bin", "tab\\name.bin"};
  std::string script = "md sub/\r\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    script += "corvane " + origin + std::to_string(i) + ".bin " + shellQuoted(names[i]) + "\r\n";
  }
  ASSERT_TRUE(writeFile(work_.path + "/geturls.cmd", script));
  // An earlier file of the same name. It must still read "kept" afterwards, which shows that the
  // cut copy was not moved over it.
  ASSERT_TRUE(writeFile(work_.path + "/short.bin", "kept"));
  std::string wrapper = makeMachines(dir_.path);
  RunResult result = runRunner({"-j", "2", "-b", "2", "-S", "machineA,machineB"}, {{"PARALLEL_SSH", wrapper}});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "short.bin") continue;
    EXPECT_TRUE(readFile(work_.path + "/" + names[i]) == fileBytes(static_cast<int>(i))) << names[i] << result.err;
  }
  EXPECT_TRUE(readFile(work_.path + "/short.bin") == "kept");
  EXPECT_NE(result.out.find("7 of 8 fetched, 1 failed"), std::string::npos) << result.out << result.err;
  EXPECT_NE(result.out.find("not-back     " + origin + "6.bin"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("short.bin did not come back whole (10 of 65536 bytes)"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("note from machine"), std::string::npos) << result.err;
  // The download that did not come back still has its record line, so there are eight and not
  // seven.
  EXPECT_EQ(linesOf(readFile(work_.path + "/linkshed-run.record")).size(), 8u);
  for (const std::string& name : listFiles(work_.path)) {
    EXPECT_EQ(name.rfind(".linkshed-run.", 0), std::string::npos) << name;
  }
}

// Leaves the runner out: 50 corvane processes started by one shell append to the same record.
// Lines written in pieces would mix, and show up as a wrong number of lines or fields.
TEST_F(ScriptRunner, RecordTakesManyRunsAtOnceWhole) {
  makePageAndScript(50);
  std::string script = "for i in $(seq 0 49); do corvane -q http://127.0.0.1:" + std::to_string(port_) +
                       "/files/f$i.bin f$i.bin & done; wait";
  RunOptions options;
  options.dir = work_.path;
  options.args = {"-c", script};
  std::string programs = std::filesystem::path(corvanePath()).parent_path().string();
  options.env = {{"PATH", programs + ":/usr/bin:/bin"}, {"CORVANE_RECORD", work_.path + "/many.record"}};
  RunResult result = runProgram("/bin/bash", options);
  // "wait" without arguments returns 0 whatever the downloads did, so this shows only that the
  // shell ran; the outcomes are judged from the record.
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = linesOf(readFile(work_.path + "/many.record"));
  ASSERT_EQ(lines.size(), 50u);
  for (const std::string& line : lines) {
    std::vector<std::string> fields = fieldsOf(line);
    ASSERT_EQ(fields.size(), 9u) << line;
    EXPECT_EQ(fields[3], "ok") << line;
  }
}

// linkshed-run with a stand-in for corvane that writes the record lines and
// ends with the status a case names: the counts and the status come from
// each download's own status and its last record line.
struct CountCase {
  const char* name;
  std::string corvane;  // the body of the stand-in's script
  std::string summary;  // a part of the summary line
  // In the cases below this is 0 when the download counts as fetched, and 1 when it failed or left
  // no record.
  int status;
  std::string listed;   // a part of the failed list, or ""
};

class RunnerCounts : public ::testing::TestWithParam<CountCase> {};

std::string recordLine(const std::string& url, const std::string& outcome, const std::string& status,
                       const std::string& file) {
  return "printf '2027-01-01T00:00:00Z\\t" + url + "\\tftp\\t" + outcome + "\\t5\\t5\\t1\\t" + status + "\\t" + file +
         "\\n' >> \"$CORVANE_RECORD\"\n";
}

TEST_P(RunnerCounts, CountsEachDownloadOnce) {
  REQUIRE_SERVER("parallel");
  TempDir dir;
  std::string fake = dir.path + "/fake-corvane";
  ASSERT_TRUE(writeFile(fake, "#!/bin/bash\n" + GetParam().corvane));
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.path + "/geturls.cmd", "corvane 'ftp://h/pub/*.txt' x.txt\r\n"));
  RunOptions options;
  options.dir = dir.path;
  options.args = {RUNNER, "-j", "2"};
  const char* path = std::getenv("PATH");
  options.env = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"CORVANE", fake}};
  RunResult result = runProgram("/bin/bash", options);
  EXPECT_NE(result.out.find(GetParam().summary), std::string::npos) << result.out << result.err;
  EXPECT_EQ(result.status, GetParam().status) << result.out << result.err;
  if (!GetParam().listed.empty()) {
    EXPECT_NE(result.out.find(GetParam().listed), std::string::npos) << result.out;
  }
  // ESC and the byte 0x9B both can start a terminal control sequence; neither may reach the output
  // raw, whatever the URL in the record holds.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << visible(result.out);
  EXPECT_EQ(result.out.find('\x9b'), std::string::npos) << visible(result.out);
}

// With a wildcard, the last line, that of the pattern itself, decides, and the lines of single
// files are not counted. Exit 0 without a record is neither fetched nor failed, yet ends the run
// with 1. Exit 1 outweighs a record that says "ok" and is listed as status-1. In the last case ESC
// is shown as ^[ and each 0x9B as the four characters \x9b, while the byte 0xC2 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerCounts,
    ::testing::Values(
        CountCase{"WildcardIsOneDownload",
                  recordLine("ftp://h/pub/a.txt", "ok", "0", "a.txt") + recordLine("ftp://h/pub/b.txt", "ok", "0", "b.txt") +
                      recordLine("ftp://h/pub/*.txt", "ok", "0", "-") + "exit 0\n",
                  "1 of 1 fetched, 0 failed, 0 without a record", 0, ""},
        CountCase{"WildcardWithAFailedFile",
                  recordLine("ftp://h/pub/a.txt", "ok", "0", "a.txt") +
                      recordLine("ftp://h/pub/b.txt", "not-found", "2", "b.txt") +
                      recordLine("ftp://h/pub/*.txt", "not-found", "2", "-") + "exit 2\n",
                  "0 of 1 fetched, 1 failed, 0 without a record", 1, "not-found    ftp://h/pub/*.txt"},
        CountCase{"StatusWithoutRecord", "exit 0\n", "0 of 1 fetched, 0 failed, 1 without a record", 1, ""},
        CountCase{"FailedWithoutRecord", "exit 2\n", "0 of 1 fetched, 1 failed, 0 without a record", 1,
                  "status-2     ftp://h/pub/*.txt"},
        CountCase{"StatusOverRecord", recordLine("ftp://h/pub/*.txt", "ok", "0", "-") + "exit 1\n",
                  "0 of 1 fetched, 1 failed", 1, "status-1"},
        CountCase{"ControlsShownVisibly",
                  recordLine("ftp://h/pub/\\033[2J\\302\\233x\\233.txt", "cut", "2", "-") + "exit 2\n",
                  "0 of 1 fetched, 1 failed", 1, "cut          ftp://h/pub/^[[2J\xc2\\x9bx\\x9b.txt"}),
    CaseName());

// Every job runs a batch of download lines in turn; each line still gets
// its own record line and status.
TEST(RunnerBatches, JobsRunSeveralLinesEach) {
  REQUIRE_SERVER("parallel");
  TempDir dir;
  std::string fake = dir.path + "/fake-corvane";
  ASSERT_TRUE(writeFile(fake, "#!/bin/bash\necho $PPID >> '" + dir.path + "/jobs'\n" +
                                  "printf '2027-01-01T00:00:00Z\\t%s\\thttp\\tok\\t2\\t2\\t1\\t0\\t%s\\n' \"${@: -2:1}\" \"${@: -1}\" >> \"$CORVANE_RECORD\"\n" + "echo x > \"${@: -1}\"\n"));
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  std::string script;
  for (int i = 0; i < 20; ++i) script += "corvane http://h/f" + std::to_string(i) + " f" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(writeFile(dir.path + "/geturls.cmd", script));
  const char* path = std::getenv("PATH");
  for (const std::vector<std::string>& batch : {std::vector<std::string>{}, std::vector<std::string>{"-b", "5"}}) {
    std::filesystem::remove(dir.path + "/jobs");
    std::filesystem::remove(dir.path + "/linkshed-run.record");
    RunOptions options;
    options.dir = dir.path;
    options.args = {RUNNER, "-j", "2"};
    options.args.insert(options.args.end(), batch.begin(), batch.end());
    options.env = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"CORVANE", fake}};
    RunResult result = runProgram("/bin/bash", options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("20 of 20 fetched, 0 failed"), std::string::npos) << result.out;
    std::vector<std::string> jobs = linesOf(readFile(dir.path + "/jobs"));
    std::set<std::string> distinct(jobs.begin(), jobs.end());
    // One line per download; the distinct numbers among them are the jobs. Twenty lines shared by
    // two jobs give 2, and batches of five give 20 / 5 = 4.
    EXPECT_EQ(jobs.size(), 20u);
    // By default the lines are shared among the -j jobs.
    EXPECT_EQ(distinct.size(), batch.empty() ? 2u : 4u);
    std::vector<std::string> lines = linesOf(readFile(dir.path + "/linkshed-run.record"));
    ASSERT_EQ(lines.size(), 20u);
    // In the script's order.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fieldsOf(lines[static_cast<std::size_t>(i)])[8], "f" + std::to_string(i));
  }
}

// A record that cannot take the lines (a full disk) fails the run, however
// the downloads went.
TEST(RunnerRecord, FailedWriteFailsTheRun) {
  REQUIRE_SERVER("parallel");
  // On Linux /dev/full can be opened, but a write to it fails with "no space left on device".
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  TempDir dir;
  std::string fake = dir.path + "/fake-corvane";
  ASSERT_TRUE(writeFile(fake, "#!/bin/bash\n" + recordLine("http://h/a", "ok", "0", "a") + "exit 0\n"));
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(dir.path + "/geturls.cmd", "corvane http://h/a a\r\n"));
  RunOptions options;
  options.dir = dir.path;
  options.args = {RUNNER, "-r", "/dev/full"};
  const char* path = std::getenv("PATH");
  options.env = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"CORVANE", fake}};
  options.errToPipe = true;
  RunResult result = runProgram("/bin/bash", options);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("linkshed-run: could not write to /dev/full\n"), std::string::npos) << result.err;
}

TEST(RunnerOptions, HelpAndVersionOnStandardOutput) {
  // out is the beginning of the expected output, while err must match whole. "--version" after "-j
  // 2" shows that it also works behind other options; the two wrong command lines end with 2,
  // apart from the 1 of a failed run.
  struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {{{"--help"}, "Usage: linkshed-run [-j N]", "", 0},
               {{"-j", "2", "--version"}, "linkshed-run 1.0\n", "", 0},
               {{"--verbose"}, "", "linkshed-run: unknown option --verbose, try --help\n", 2},
               {{"-b", "0"}, "", "linkshed-run: -b wants a count above 0\n", 2}};
  for (const auto& one : cases) {
    RunOptions options;
    options.args = {RUNNER};
    options.args.insert(options.args.end(), one.args.begin(), one.args.end());
    options.errToPipe = true;
    RunResult result = runProgram("/bin/bash", options);
    EXPECT_EQ(result.out.substr(0, one.out.size()), one.out) << one.args[0];
    // An empty out matches the beginning of any text, so the comparison above says nothing for the
    // error cases; this one makes sure that nothing was printed there.
    EXPECT_EQ(one.out.empty(), result.out.empty()) << one.args[0] << result.out;
    EXPECT_EQ(result.err, one.err) << one.args[0];
    EXPECT_EQ(result.status, one.status) << one.args[0];
  }
}

}  // namespace
