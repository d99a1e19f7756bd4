// linkshed-run against a real web server: a page of many links turned into a
// script by linkshed, run N at a time through GNU parallel, locally and on
// two stand-in machines, with the outcome record judged line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

const std::string RUNNER = std::string(TEST_SOURCE_DIR) + "/src/linkshed/linkshed-run";

// Byte i is (31 * i + 7 * index) mod 251: file 0 begins 0, 31, 62 and file 1 begins 7, 38, 69. The
// first bytes differ for all indexes below 251, so swapped files are noticed. The pattern repeats
// every 251 bytes, out of step with power-of-two blocks, so a misplaced block shows too.
std::string fileBytes(int index) {
  std::string bytes(65536, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(index) * 7) % 251);
  return bytes;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, so the size is the number of
// records.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty fields are kept, so the result has one entry more than the line has tabs: "a\t\tb" gives
// "a", "" and "b". An empty line gives one empty field.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Keeps two directories apart: dir_ holds the web server and what it serves, work_ is where
// linkshed and the runner work and where the fetched files are expected.
class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER("nginx");
    REQUIRE_SERVER("parallel");
    port_ = freeLoopbackPort();
    const std::string& prefix = dir_.path;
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
    server_ = startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"}, {},
                          prefix + "/server.log");
    ASSERT_GT(server_.pid, 0);
    ASSERT_TRUE(waitForPort(port_, 10000)) << readFile(prefix + "/error.log");
  }

  // googletest calls this even when SetUp skipped or failed early; server_ is then still as it was
  // constructed.
  void TearDown() override { stopServer(server_); }

  // A page linking count files under files/ (every one present, but for the
  // names in missing), and the script linkshed makes of it in work.
  void makePageAndScript(int count, const std::vector<int>& missing = {}) {
    std::string page = "<html><body>\n";
    for (int i = 0; i < count; ++i) {
      std::string name = "files/f" + std::to_string(i) + ".bin";
      page += "<a href=\"" + name + "\">" + std::to_string(i) + "</a>\n";
      bool absent = false;
      // A missing file keeps its link in the page but is not written, so the server answers that
      // request with 404.
      for (int m : missing) absent = absent || m == i;
      if (!absent) {
        ASSERT_TRUE(writeFile(dir_.path + "/docroot/" + name, fileBytes(i)));
      }
    }
    page += "</body></html>\n";
    ASSERT_TRUE(writeFile(dir_.path + "/docroot/index.html", page));
    // The same page is both served and laid in work_, where linkshed reads it as a local file; the
    // second argument tells it the page's address.
    ASSERT_TRUE(writeFile(work_.path + "/index.html", page));
    RunOptions options;
    options.dir = work_.path;
    options.args = {"index.html", "http://127.0.0.1:" + std::to_string(port_) + "/index.html"};
    RunResult made = runLinkshed(options);
    // Status 1 is what linkshed is expected to return here, not 0.
    ASSERT_EQ(made.status, 1) << visible(made.console);
    ASSERT_TRUE(fileExists(work_.path + "/geturls.cmd"));
  }

  // Runs in work_, so the runner finds geturls.cmd there and its record and the fetched files land
  // there.
  RunResult runRunner(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.dir = work_.path;
    options.args = {RUNNER};
    options.args.insert(options.args.end(), args.begin(), args.end());
    std::string programs = std::filesystem::path(corvanePath()).parent_path().string();
    const char* path = std::getenv("PATH");
    // The tested corvane's directory comes first in PATH, so the script's plain "corvane" means
    // that program. HOME points into the temporary tree, which keeps the user's own GNU parallel
    // settings out of the run.
    options.env = {{"PATH", programs + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, {"HOME", dir_.path}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeLimitSeconds = 120;
    return runProgram("/bin/bash", options);
  }

  void expectFilesWhole(int count, const std::vector<int>& missing = {}) {
    for (int i = 0; i < count; ++i) {
      bool absent = false;
      for (int m : missing) absent = absent || m == i;
      std::string path = work_.path + "/files/f" + std::to_string(i) + ".bin";
      // A failed fetch must leave no file at all, not even the server's error page.
      if (absent) {
        EXPECT_FALSE(fileExists(path)) << path;
      } else {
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
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    std::vector<std::string> fields = fieldsOf(line);
    // Stops the test before fields[3] is read from a line that is too short. Nine fields mean
    // eight tabs.
    ASSERT_EQ(fields.size(), 9u) << line;
    EXPECT_EQ(fields[3], "ok") << line;
  }
  EXPECT_NE(result.out.find("200 of 200 fetched, 0 failed"), std::string::npos) << result.out;
}

TEST_F(ScriptRunner, NamesTheFailedFetches) {
  // Three of the twenty links lead nowhere, hence 17 fetched and 3 failed below.
  makePageAndScript(20, {3, 11, 17});
  RunResult result = runRunner({"-j", "8"});
  EXPECT_NE(result.status, 0);
  expectFilesWhole(20, {3, 11, 17});
  EXPECT_NE(result.out.find("17 of 20 fetched, 3 failed"), std::string::npos) << result.out;
  for (int m : {3, 11, 17}) {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/files/f" + std::to_string(m) + ".bin";
    // The spaces belong to the expected text: the outcome is padded into a column before the URL.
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
    // The shim adds a line to the machine's .jobs file and then becomes the real corvane through
    // exec, passing on its arguments and exit status. The .jobs file lies beside the machine's
    // directory, not in it, so it is no part of the leftovers checked at the end.
    std::string shim = hosts + "/" + host + "/bin/corvane";
    std::filesystem::create_directories(hosts + "/" + host + "/bin");
    ASSERT_TRUE(writeFile(shim, "#!/bin/sh\necho job >> '" + hosts + "/" + host + ".jobs'\nexec '" + corvanePath() +
                                    "' \"$@\"\n"));
    ASSERT_EQ(chmod(shim.c_str(), 0755), 0);
  }
  // Takes ssh's place: it drops the options (those in the first list together with their value),
  // takes the next word as the host and runs the rest in that host's directory. "-p 22 machineA --
  // cmd" runs cmd in hosts/machineA. The words are joined for a new shell, as ssh does on the far
  // side, and 255 is ssh's own failure status.
  ASSERT_TRUE(writeFile(wrapper,
                        "#!/bin/bash\n"
                        "while [ $# -gt 0 ]; do case $1 in -o|-p|-l|-i|-S|-O) shift 2;; -*) shift;; *) break;; esac; done\n"
                        "host=$1; shift; [ \"${1:-}\" = -- ] && shift\n"
                        "cd '" + hosts + "'/$host || exit 255\n"
                        "export PATH=$PWD/bin:$PATH\n"
                        "exec bash -c \"$*\"\n"));
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  // GNU parallel runs the program named in PARALLEL_SSH instead of ssh.
  RunResult result = runRunner({"-j", "2", "-S", "machineA,machineB"}, {{"PARALLEL_SSH", wrapper}});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  expectFilesWhole(12);
  EXPECT_EQ(linesOf(readFile(work_.path + "/linkshed-run.record")).size(), 12u);
  // Each .jobs file is made by the first job of its machine, so both existing proves that the work
  // was spread.
  EXPECT_TRUE(fileExists(hosts + "/machineA.jobs")) << result.err;
  EXPECT_TRUE(fileExists(hosts + "/machineB.jobs")) << result.err;
  // Nothing of the run stays behind on the machines.
  for (std::string machine : {"machineA", "machineB"}) {
    for (const std::string& name : listFiles(hosts + "/" + machine)) {
      // rfind with position 0 matches only at the start of the name, so this rejects names with
      // that prefix.
      EXPECT_EQ(name.rfind(".linkshed-run.", 0), std::string::npos) << machine << ": " << name;
    }
  }
}

TEST_F(ScriptRunner, RecordTakesManyRunsAtOnceWhole) {
  makePageAndScript(50);
  // Starts 50 corvane processes in the background, all adding to one record file. A plain wait
  // returns 0 whatever the jobs returned, so the record lines below are what judges each fetch.
  std::string script = "for i in $(seq 0 49); do corvane -q http://127.0.0.1:" + std::to_string(port_) +
                       "/files/f$i.bin f$i.bin & done; wait";
  RunOptions options;
  options.dir = work_.path;
  options.args = {"-c", script};
  std::string programs = std::filesystem::path(corvanePath()).parent_path().string();
  options.env = {{"PATH", programs + ":/usr/bin:/bin"}, {"CORVANE_RECORD", work_.path + "/many.record"}};
  RunResult result = runProgram("/bin/bash", options);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = linesOf(readFile(work_.path + "/many.record"));
  // Lines that ran together or were torn apart by simultaneous writers would change this count or
  // the number of fields.
  ASSERT_EQ(lines.size(), 50u);
  for (const std::string& line : lines) {
    std::vector<std::string> fields = fieldsOf(line);
    ASSERT_EQ(fields.size(), 9u) << line;
    EXPECT_EQ(fields[3], "ok") << line;
  }
}

}  // namespace
