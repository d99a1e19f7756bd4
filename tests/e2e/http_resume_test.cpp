// -c against scripted servers and nginx: an existing partial file is gone
// on from with a Range request. A 206 from the file's end is appended, a
// 200 starts the file over, a 416 for a file that is whole already ends
// with status 0; any other answer leaves the file as it was. The outcome
// record counts the bytes this run saved and the whole file's size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "peer.h"
#include "servers.h"

namespace {

using consoleTexts::fatal;
using ::testing::HasSubstr;

struct ResumeCase {
  const char* name;
  std::string before;  // the local file's bytes; empty: no file
  std::string reply;
  int status;
  std::string message;
  std::string after;   // the local file's bytes afterwards
  std::string fields;  // outcome, saved, announced in the record
};

class HttpResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(HttpResume, RangeFromTheFilesEnd) {
  const ResumeCase& c = GetParam();
  ScriptedPeer peer;
  int lines = c.before.empty() ? 5 : 6;
  for (int i = 0; i < lines; ++i) peer.receiveLine();
  peer.send(c.reply).close();
  peer.start();
  TempDir record;
  RunOptions options;
  options.args = {"-c", "http://127.0.0.1:" + std::to_string(peer.port()) + "/part.bin"};
  options.env = {{"CORVANE_RECORD", record.path + "/record"}};
  if (!c.before.empty()) options.files = {{"part.bin", c.before}};
  RunResult result = runCorvane(options);
  ASSERT_TRUE(peer.finish()) << peer.failure();
  std::vector<std::string> sent = peer.received();
  if (c.before.empty()) {
    EXPECT_THAT(sent, ::testing::Not(::testing::Contains(HasSubstr("Range"))));
  } else {
    EXPECT_THAT(sent, ::testing::Contains("Range: bytes=" + std::to_string(c.before.size()) + "-\r\n"));
  }
  EXPECT_EQ(result.status, c.status) << visible(result.console);
  EXPECT_THAT(result.console, HasSubstr(c.message)) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/part.bin"), c.after);
  std::string line = readFile(record.path + "/record");
  EXPECT_THAT(line, HasSubstr("\t" + c.fields + "\t")) << line;
}

const std::string PARTIAL = "abc";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResume,
    ::testing::Values(
        ResumeCase{"Appended206", PARTIAL,
                   "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\nContent-Length: 7\r\n\r\ndefghij", 0,
                   "Going on from byte 3", "abcdefghij", "ok\t7\t10"},
        ResumeCase{"StartsOver200", PARTIAL, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 0,
                   "The server sends the whole file: starting over", "0123456789", "ok\t10\t10"},
        ResumeCase{"WholeAlready416", PARTIAL,
                   "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */3\r\nContent-Length: 0\r\n\r\n", 0,
                   "part.bin is whole already (3 bytes)", PARTIAL, "ok\t0\t3"},
        ResumeCase{"LargerThanTheServers416", PARTIAL,
                   "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2\r\n\r\n", 2,
                   fatal("Error: server answered HTTP/1.1 416 Range Not Satisfiable"), PARTIAL, "http-status\t0\t-"},
        ResumeCase{"WrongStart206", PARTIAL,
                   "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n0123456789",
                   2, fatal("Error: the server's part does not start where the local file ends"), PARTIAL,
                   "http-status\t0\t-"},
        // A part that ends before the file does, or a length shorter than
        // the part, would leave a cut file with status 0.
        ResumeCase{"ShortPart206", PARTIAL,
                   "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/10\r\nContent-Length: 3\r\n\r\ndef", 2,
                   fatal("Error: the server's part does not reach the end of the file"), PARTIAL, "http-status\t0\t-"},
        ResumeCase{"ShortLength206", PARTIAL,
                   "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\nContent-Length: 3\r\n\r\ndef", 2,
                   fatal("Error: the server's part does not reach the end of the file"), PARTIAL, "http-status\t0\t-"},
        ResumeCase{"CutAgain206", PARTIAL,
                   "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-9/10\r\nContent-Length: 7\r\n\r\nde", 2,
                   fatal("Error: transfer incomplete, 2 of 7 bytes received"), "abcde", "cut\t2\t10"},
        ResumeCase{"NoFileYet", "", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nwxyz", 0, "Finished receiving",
                   "wxyz", "ok\t4\t4"}),
    CaseName());

// A download cut in the middle goes on from where it ended, against nginx,
// and the file is byte-identical; run once more, the whole file is left as
// it is with status 0.
TEST(HttpResumeNginx, CutDownloadIsCompletedAndAWholeOneLeftAlone) {
  REQUIRE_SERVER("nginx");
  TempDir dir;
  int port = freeLoopbackPort();
  const std::string& prefix = dir.path;
  std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes 1;\nerror_log " + prefix +
                       "/error.log;\npid " + prefix + "/nginx.pid;\nevents { worker_connections 8; }\nhttp {\n"
                       "  access_log off;\n  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix +
                       "/proxy;\n  fastcgi_temp_path " + prefix + "/fastcgi;\n  types { application/octet-stream bin; }\n"
                       "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + prefix + "/docroot; }\n}\n";
  ASSERT_TRUE(writeFile(prefix + "/nginx.conf", config));
  std::string bytes(3 * 1024 * 1024 + 77, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::filesystem::create_directories(prefix + "/docroot");
  ASSERT_TRUE(writeFile(prefix + "/docroot/big.bin", bytes));
  ServerGuard server(startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"},
                                 {}, prefix + "/server.log"));
  ASSERT_TRUE(waitForPort(port, 10000)) << readFile(prefix + "/error.log");
  TempDir work;
  ASSERT_TRUE(writeFile(work.path + "/big.bin", bytes.substr(0, 1234567)));
  RunOptions options;
  options.dir = work.path;
  options.args = {"-c", "http://127.0.0.1:" + std::to_string(port) + "/big.bin"};
  RunResult resumed = runCorvane(options);
  EXPECT_EQ(resumed.status, 0) << visible(resumed.console);
  EXPECT_TRUE(readFile(work.path + "/big.bin") == bytes);
  RunResult whole = runCorvane(options);
  EXPECT_EQ(whole.status, 0) << visible(whole.console);
  EXPECT_THAT(whole.console, HasSubstr("big.bin is whole already (" + std::to_string(bytes.size()) + " bytes)"));
  EXPECT_TRUE(readFile(work.path + "/big.bin") == bytes);
}

}  // namespace
