// The gopher client against a real gopher server, run by a private inetd
// instance that the test starts on a free loopback port, with a small gopher
// root: the top menu and a document fetched by its selector.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "servers.h"

namespace {

using Lines = std::vector<std::string>;

std::string textMode(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Sends request to 127.0.0.1:port and reads until the peer closes (each
// wait at most 5 seconds). The reference reply the client must match.
std::string exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    for (int rounds = 0; rounds < 1000; rounds++) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 5000) <= 0) break;
      char bytes[4096];
      ssize_t count = recv(fd, bytes, sizeof bytes, 0);
      if (count <= 0) break;
      reply.append(bytes, static_cast<std::size_t>(count));
    }
  }
  close(fd);
  return reply;
}

const std::string DOCUMENT = "A small document.\nIts second line.\n.a line that begins with a dot\nThe end.\n";

TEST(GopherServer, TopMenuAndDocumentBySelector) {
  REQUIRE_SERVER("xinetd");
  REQUIRE_SERVER("gophernicus");
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  int port = freeLoopbackPort();
  const std::string root = dir.path + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/docs").c_str(), 0755);
  writeFile(root + "/gophermap", "iWelcome to the test root\tfake\t(NULL)\t0\n0Read me\t/docs/readme.txt\t127.0.0.1\t" +
                                     std::to_string(port) + "\n1Docs\t/docs\t127.0.0.1\t" + std::to_string(port) +
                                     "\n");
  writeFile(root + "/docs/readme.txt", DOCUMENT);
  for (const std::string& path : {root + "/gophermap", root + "/docs/readme.txt"}) chmod(path.c_str(), 0644);
  writeFile(dir.path + "/inetd.conf",
            "defaults\n{\n  log_type = FILE " + dir.path +
                "/inetd.log\n}\n"
                "service gopher\n{\n  type = UNLISTED\n  port = " +
                std::to_string(port) +
                "\n  bind = 127.0.0.1\n  socket_type = stream\n  protocol = tcp\n  wait = no\n"
                "  user = _gophernicus\n  server = " +
                findCommand("gophernicus") + "\n  server_args = -h 127.0.0.1 -p " + std::to_string(port) + " -r " +
                root + " -nv\n}\n");
  ServerGuard server(startServer(
      {findCommand("xinetd"), "-dontfork", "-f", dir.path + "/inetd.conf", "-pidfile", dir.path + "/inetd.pid"}, {},
      dir.path + "/inetd-output.txt"));
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(waitForPort(port, 10000)) << readFile(dir.path + "/inetd-output.txt");
  const std::string base = "gopher://127.0.0.1:" + std::to_string(port);

  // The top menu: everything up to the final "." line.
  std::string menu = exchange(port, "\n\r");
  ASSERT_GE(menu.size(), 3u);
  ASSERT_EQ(menu.substr(menu.size() - 3), ".\r\n") << visible(menu);
  menu.erase(menu.size() - 3);
  EXPECT_NE(menu.find("0Read me\t/docs/readme.txt\t"), std::string::npos) << visible(menu);
  {
    RunOptions options;
    options.args = {base + "/"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(listFiles(result.dir), Lines{"gopher.txt"});
    EXPECT_EQ(readFile(result.dir + "/gopher.txt"), textMode(menu));
    EXPECT_NE(result.console.find(menu), std::string::npos) << visible(result.console);
  }

  // The document by its selector; the server ends it by closing.
  std::string document = exchange(port, "/docs/readme.txt\r\n");
  EXPECT_NE(document.find("A small document."), std::string::npos) << visible(document);
  {
    RunOptions options;
    options.args = {"-q", base + "/0/docs/readme.txt", "readme.txt"};
    RunResult result = runCorvane(options);
    EXPECT_EQ(result.status, 0) << visible(result.console);
    EXPECT_EQ(listFiles(result.dir), Lines{"readme.txt"});
    EXPECT_EQ(readFile(result.dir + "/readme.txt"), textMode(document));
    EXPECT_EQ(result.console.find("A small document."), std::string::npos) << visible(result.console);
  }
}

}  // namespace
