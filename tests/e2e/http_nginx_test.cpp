// The HTTP client against a real web server: nginx started on a free
// loopback port with a config and docroot of the test's own, stopped by its
// pid. A 10 MiB binary arrives byte-identical; an HTML page is harvested with
// -g and saved stripped with -s; a missing page, a redirect and a forbidden
// listing are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console_texts.h"
#include "e2e_helpers.h"
#include "harness.h"
#include "servers.h"

namespace {

using consoleTexts::WORKING;

// Writes a file, making its directories first.
bool writeDocument(const std::string& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return writeFile(path, content);
}

class NginxServer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER("nginx");
    port_ = freeLoopbackPort();
    const std::string& prefix = dir_.path;
    // Workers of a server started as root would run as nobody, who cannot
    // read the test's private directory.
    std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") +
                         "worker_processes 1;\n"
                         "error_log " + prefix + "/error.log;\n"
                         "pid " + prefix + "/nginx.pid;\n"
                         "events { worker_connections 32; }\n"
                         "http {\n"
                         "  access_log off;\n"
                         "  sendfile off;\n"
                         "  client_body_temp_path " + prefix + "/body;\n"
                         "  proxy_temp_path " + prefix + "/proxy;\n"
                         "  fastcgi_temp_path " + prefix + "/fastcgi;\n"
                         "  types { text/html htm; application/octet-stream bin; }\n"
                         "  server { listen 127.0.0.1:" + std::to_string(port_) + "; root " + prefix + "/docroot; index index.htm;\n"
                         "    location = /r301 { return 301 /r302; }\n"
                         "    location = /r302 { return 302 /r307; }\n"
                         "    location = /r307 { return 307 /files/target.bin; }\n"
                         "    location = /loop { return 302 /loop; }\n"
                         "    location /private/ { auth_basic \"members\"; auth_basic_user_file " + prefix + "/users; }\n"
                         "  }\n"
                         "}\n";
    ASSERT_TRUE(writeFile(prefix + "/nginx.conf", config));
    ASSERT_TRUE(writeDocument(prefix + "/docroot/index.htm", "<p>root page</p>"));
    ASSERT_TRUE(writeFile(prefix + "/users", "alice:{PLAIN}s3cret\n"));
    server_ = startServer({findCommand("nginx"), "-c", prefix + "/nginx.conf", "-p", prefix, "-g", "daemon off;"}, {},
                          prefix + "/server.log");
    ASSERT_GT(server_.pid, 0);
    ASSERT_TRUE(waitForPort(port_, 10000)) << readFile(prefix + "/server.log") << readFile(prefix + "/error.log");
  }

  void TearDown() override { stopServer(server_); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string docroot() const { return dir_.path + "/docroot"; }

  TempDir dir_;
  int port_ = 0;
  ServerProcess server_;
};

// Bytes of every value in an order that repeats only after the whole file.
std::string binaryBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245U + 12345U;
    bytes[i] = static_cast<char>(state >> 23);
  }
  return bytes;
}

TEST_F(NginxServer, TenMebibyteBinaryIsSavedByteIdentical) {
  std::string bytes = binaryBytes(10 * 1024 * 1024);
  ASSERT_TRUE(writeDocument(docroot() + "/files/big.bin", bytes));
  RunOptions options;
  options.args = {url("/files/big.bin")};
  options.timeLimitSeconds = 120;
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 0) << visible(result.console.substr(0, 400));
  std::string saved = readFile(result.dir + "/big.bin");
  EXPECT_EQ(saved.size(), bytes.size());
  EXPECT_TRUE(saved == bytes);
  EXPECT_NE(result.console.find("big.bin is 10485760 bytes long\r\n\r\n"), std::string::npos);
  EXPECT_NE(result.console.find(WORKING + "\r\n\r\nFinished receiving big.bin\r\n"), std::string::npos);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{"big.bin"});
}

TEST_F(NginxServer, HtmlPageIsHarvestedAndSavedStripped) {
  std::string page =
      "<html><head><title>Sample page</title></head>\n"
      "<body background=\"images/bg.gif\">\n"
      "<h1>Links&nbsp;here</h1>\n"
      "<p>First <a href=\"other.htm#part\">another page</a> and\n"
      "<img src=\"/pics/logo.gif\" alt=\"logo\"> a picture.</p>\n"
      "<p><A HREF=\"ftp://ftp.example/pub/file.zip\">a file</A>,\n"
      "<a href=\"mailto:someone@example\">mail</a>.</p>\n"
      "</body></html>\n";
  ASSERT_TRUE(writeDocument(docroot() + "/dir/page.htm", page));
  RunOptions options;
  options.args = {"-q", "-g", "-s", url("/dir/page.htm")};
  RunResult result = runCorvane(options);
  EXPECT_EQ(result.status, 0) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/page.htm"),
            "Sample page\n\nLinks here\nFirst another page and\n a picture.\na file,\nmail.\n\n");
  std::string listed = url("/dir/images/bg.gif\r\n") + url("/dir/other.htm\r\n") + url("/pics/logo.gif\r\n") +
                       "ftp://ftp.example/pub/file.zip\r\n"
                       "\r\n";
  EXPECT_NE(result.console.find(listed), std::string::npos) << visible(result.console);
}

// A page whose links are written in the forms pages use (unquoted at the
// tag's end, single-quoted, with a fragment, from the root, with "." and
// "..", with a query, absolute), each to a file the server holds: -g lists
// each as the page means it, and curl gets 200 for every listed URL.
TEST_F(NginxServer, HarvestedLinksAllAnswer200) {
  REQUIRE_SERVER("curl");
  std::string page = "<html><body background=\"../../top.gif\">\n"
                     "<img src=images/dot.gif>\n"
                     "<img src='a.gif' alt=x>\n"
                     "<a href=\"other.htm#part\">other</a>\n"
                     "<IMG SRC=\"/pics/logo.gif\">\n"
                     "<a href=\"../index.htm\">up</a>\n"
                     "<a href=\"./b/./c.htm\">c</a>\n"
                     "<a href=\"list.bin?page=2\">page 2</a>\n"
                     "<a href=\"" + url("/files/abs.bin") + "\">absolute</a>\n"
                     "</body></html>\n";
  ASSERT_TRUE(writeDocument(docroot() + "/dir/sub/page.htm", page));
  std::vector<std::string> files = {"/top.gif",       "/dir/sub/images/dot.gif", "/dir/sub/a.gif",
                                    "/dir/sub/other.htm", "/pics/logo.gif",      "/dir/index.htm",
                                    "/dir/sub/b/c.htm", "/dir/sub/list.bin",     "/files/abs.bin"};
  for (const std::string& file : files) ASSERT_TRUE(writeDocument(docroot() + file, "bytes of " + file));
  RunOptions options;
  options.args = {"-q", "-g", url("/dir/sub/page.htm")};
  RunResult result = runCorvane(options);
  ASSERT_EQ(result.status, 0) << visible(result.console);
  std::vector<std::string> listed;
  std::string lines;
  for (const std::string& file : files) {
    listed.push_back(url(file == "/dir/sub/list.bin" ? file + "?page=2" : file));
    lines += listed.back() + "\r\n";
  }
  EXPECT_NE(result.console.find(lines), std::string::npos) << visible(result.console);
  for (const std::string& link : listed) {
    RunOptions curl;
    curl.args = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", link};
    RunResult fetched = runProgram(findCommand("curl"), curl);
    EXPECT_EQ(fetched.out, "200") << link << fetched.err;
  }
}

// The recipe README gives under "Running a linkshed script", run as written
// against the server: the page fetched, linkshed's script made of it, its
// carriage returns stripped and its lines run by sh with md defined. Every
// file the page links to arrives byte-identical, under the page's own
// names; the mail link's line (long enough to pass linkshed's length test)
// fails with "Error parsing URL" and the script goes on.
TEST_F(NginxServer, LinkshedScriptRecipeBringsEveryLinkedFileWhole) {
  std::string page = "<html><body>\n"
                     "<img src=thumbs/one.bin>\n"
                     "<img src='two.bin' alt=x>\n"
                     "<a href=\"pics/three.bin#top\">three</a>\n"
                     "<img src=\"/shared/four.bin\">\n"
                     "<a href=\"./more/./five.bin\">five</a>\n"
                     "<a href=\"list.bin?a=1&b=2\">six</a>\n"
                     "<a href=\"mailto:someone.at.length@example.org\">mail</a>\n"
                     "<a href=\"" + url("/gallery/abs/seven.bin") + "\">seven</a>\n"
                     "</body></html>\n";
  ASSERT_TRUE(writeDocument(docroot() + "/gallery/index.htm", page));
  // Local name, then the file on the server; one outside the page's
  // directory lands below a directory named after the host and port.
  std::string hostDirectory = url("").substr(7);
  hostDirectory.replace(hostDirectory.find(':'), 1, "_");
  std::vector<std::pair<std::string, std::string>> links = {
      {"thumbs/one.bin", "/gallery/thumbs/one.bin"}, {"two.bin", "/gallery/two.bin"},
      {"pics/three.bin", "/gallery/pics/three.bin"}, {hostDirectory + "/shared/four.bin", "/shared/four.bin"},
      {"more/five.bin", "/gallery/more/five.bin"},   {"list.bin?a=1&b=2", "/gallery/list.bin"}};
  std::size_t size = 3000;
  for (const auto& link : links) {
    ASSERT_TRUE(writeDocument(docroot() + link.second, binaryBytes(size)));
    size += 1777;
  }
  ASSERT_TRUE(writeDocument(docroot() + "/gallery/abs/seven.bin", binaryBytes(size)));
  std::string pageUrl = url("/gallery/index.htm");
  RunResult result = runProgram("/bin/sh", recipeRun(pageUrl, "index.htm"));
  ASSERT_EQ(readFile(result.dir + "/index.htm"), page) << visible(result.console) << result.err;
  std::string script = withoutCarriageReturns(readFile(result.dir + "/geturls.cmd"));
  EXPECT_NE(script.find("\ncorvane  mailto:someone.at.length@example.org\n"), std::string::npos) << script;
  EXPECT_NE(result.console.find("Error parsing URL"), std::string::npos) << visible(result.console);
  for (const auto& link : links) {
    EXPECT_TRUE(readFile(result.dir + "/" + link.first) == readFile(docroot() + link.second))
        << link.first << " differs from " << link.second << "\n" << script;
  }
  // An absolute link is its own local name: it lands below the directories
  // its md line made of the URL ("http:/127.0.0.1:PORT/gallery/abs/").
  std::string absolute = url("/gallery/abs/seven.bin");
  EXPECT_TRUE(readFile(result.dir + "/" + absolute) == readFile(docroot() + "/gallery/abs/seven.bin")) << script;
}

TEST_F(NginxServer, MissingPageIsRefused) {
  RunOptions options;
  options.args = {url("/nothing/here.htm")};
  RunResult result = runCorvane(options);
  EXPECT_NE(result.console.find("HTTP: File not found\r\n"), std::string::npos) << visible(result.console);
  EXPECT_EQ(listFiles(result.dir), std::vector<std::string>{});
  EXPECT_EQ(result.status, 2);
}

// With following turned off, a directory asked for without its slash is
// refused with its redirect (301), and a forbidden directory listing (403):
// the existing local file stays.
TEST_F(NginxServer, RedirectAndForbiddenLeaveTheLocalFile) {
  ASSERT_TRUE(writeDocument(docroot() + "/sub/index.htm", "<p>sub</p>"));
  ASSERT_TRUE(writeDocument(docroot() + "/bare/x.bin", "x"));
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {{"/sub", "Error: server answered HTTP/1.1 301 Moved Permanently, Location: http://127.0.0.1:" +
                            std::to_string(port_) + "/sub/"},
               {"/bare/", "Error: server answered HTTP/1.1 403 Forbidden"}};
  for (const Case& c : cases) {
    RunOptions options;
    options.args = {url(c.path), "kept.htm"};
    options.files = {{"kept.htm", "old"}};
    options.env = {{"CORVANE_NO_REDIRECTS", "1"}};
    RunResult result = runCorvane(options);
    EXPECT_NE(result.console.find(c.message), std::string::npos) << c.path << ": " << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/kept.htm"), "old") << c.path;
    EXPECT_EQ(result.status, 2) << c.path;
  }
}

// Redirects are followed: a directory without its slash (301), a chain of
// 301, 302 and 307; the file keeps the name of the URL the user gave. A
// redirect to itself ends after ten hops.
TEST_F(NginxServer, RedirectsAreFollowedAndALoopEnds) {
  ASSERT_TRUE(writeDocument(docroot() + "/sub/index.htm", "<p>sub</p>"));
  ASSERT_TRUE(writeDocument(docroot() + "/files/target.bin", "target bytes"));
  struct Case {
    std::string path;
    std::string file;
    std::string saved;
    std::vector<std::string> hops;
  } cases[] = {{"/sub", "sub", "<p>sub</p>", {"/sub/"}},
               {"/r301", "r301", "target bytes", {"/r302", "/r307", "/files/target.bin"}}};
  for (const Case& c : cases) {
    RunResult result = runCorvaneWith({url(c.path)}, {{c.file, "old"}});
    EXPECT_EQ(result.status, 0) << c.path << visible(result.console);
    EXPECT_EQ(readFile(result.dir + "/" + c.file), c.saved) << c.path;
    for (const std::string& hop : c.hops) {
      EXPECT_NE(result.console.find("Redirected to " + url(hop) + "\r\n"), std::string::npos) << visible(result.console);
    }
  }
  RunResult loop = runCorvaneWith({url("/loop")}, {{"loop", "old"}});
  EXPECT_EQ(loop.status, 2);
  EXPECT_NE(loop.console.find("Error: too many redirects"), std::string::npos) << visible(loop.console);
  EXPECT_EQ(readFile(loop.dir + "/loop"), "old");
}

// A protected location: the credentials of the URL or of the credentials
// file for the host are sent as Basic credentials; without them (the
// file's entry for every host is not taken), or with a wrong password, the
// server refuses (401) and the local file stays.
TEST_F(NginxServer, BasicCredentialsOpenAProtectedLocation) {
  ASSERT_TRUE(writeDocument(docroot() + "/private/notes.txt", "members only"));
  std::string address = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    const char* name;
    std::string url;
    std::string netrc;
    int status;
  } cases[] = {{"InUrl", "http://alice:s3cret@" + address + "/private/notes.txt", "", 0},
               {"InFile", url("/private/notes.txt"), "machine 127.0.0.1 login alice password s3cret\n", 0},
               {"None", url("/private/notes.txt"), "", 2},
               // An entry for every host is not sent to a web server.
               {"CatchAll", url("/private/notes.txt"), "machine corvane login alice password s3cret\n", 2},
               {"Default", url("/private/notes.txt"), "default login alice password s3cret\n", 2},
               // The host's own entry is sent, wherever the others stand.
               {"OwnAfterCatchAll", url("/private/notes.txt"),
                "machine corvane login x password y\nmachine 127.0.0.1 login alice password s3cret\n", 0},
               {"OwnAsDefault", url("/private/notes.txt"),
                "machine 127.0.0.1 login alice password s3cret\ndefault login alice password s3cret\n", 0},
               {"Wrong", "http://alice:wrong@" + address + "/private/notes.txt", "", 2}};
  for (const Case& c : cases) {
    RunOptions options;
    options.args = {"-q", c.url};
    options.files = {{"notes.txt", "old"}};
    // A credentials file others may not read (one they may read is refused).
    TempDir home;
    if (!c.netrc.empty()) {
      ASSERT_TRUE(writeFile(home.path + "/netrc", c.netrc));
      ASSERT_EQ(chmod((home.path + "/netrc").c_str(), 0600), 0);
      options.env = {{"NETRC", home.path + "/netrc"}};
    }
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(readFile(result.dir + "/notes.txt"), c.status == 0 ? "members only" : "old") << c.name;
  }
}

// Names with blanks, quotes, non-ASCII bytes and backslashes: sent
// percent-encoded (a backslash as a slash), so the server finds each file.
TEST_F(NginxServer, UrlTextIsSentPercentEncoded) {
  struct Case {
    std::string urlPath;
    std::string onDisk;
    std::string local;
  } cases[] = {{"/sub/it's here.txt", "/sub/it's here.txt", "it's here.txt"},
               {"/sub/caf\xc3\xa9 \"menu\".txt", "/sub/caf\xc3\xa9 \"menu\".txt", "caf\xc3\xa9 \"menu\".txt"},
               {"/sub/100%25.txt", "/sub/100%.txt", "100%25.txt"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(writeDocument(docroot() + c.onDisk, "bytes of " + c.onDisk));
    RunResult result = runCorvaneWith({"-q", url(c.urlPath)});
    EXPECT_EQ(result.status, 0) << c.urlPath;
    EXPECT_EQ(readFile(result.dir + "/" + c.local), "bytes of " + c.onDisk) << c.urlPath;
  }
  ASSERT_TRUE(writeDocument(docroot() + "/sub/readme", "read me"));
  RunResult result = runCorvaneWith({"-q", "http:\\\\127.0.0.1:" + std::to_string(port_) + "\\sub\\readme"});
  EXPECT_EQ(result.status, 0) << visible(result.console);
  EXPECT_EQ(readFile(result.dir + "/readme"), "read me");
}

TEST_F(NginxServer, HostOnlyUrlFetchesTheIndexPage) {
  RunOptions options;
  options.args = {"-q", url("")};
  RunResult result = runCorvane(options);
  EXPECT_EQ(readFile(result.dir + "/index.htm"), "<p>root page</p>");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
