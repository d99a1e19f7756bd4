// The shared end-to-end helpers: text forms, the client's part of a console,
// a run with arguments and files, and a raw loopback client.
#include "e2e_helpers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "console_texts.h"

std::string lineEndsOnce(const std::string& text);
std::string textMode(const std::string& text) { return lineEndsOnce(text); }

// Looks back in the input, not in the output, so a pair already there stays as it is and a second
// pass changes nothing: "a\nb\r\n" becomes "a\r\nb\r\n", and "\n\n" becomes "\r\n\r\n".
std::string lineEndsOnce(const std::string& text) {
  std::string stored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) stored += '\r';
    stored += text[i];
  }
  return stored;
}

std::string authorBody(bool withNul) {
  // The NULs are built as one-character strings because a literal with a NUL inside would be cut
  // off there when converted to std::string.
  std::string nulLine = withNul ? "nul" + std::string(1, '\0') + "in" + std::string(1, '\0') + "line\n" : "";
  return ".leading dot\n..two dots\n.\n\nafter an empty line\n" + std::string(20000, 'w') + "\n" + nulLine +
         "last line\n";
}

// Drops one dot at the start of each line. The dropped dot still clears atStart, so a second one
// is kept: "..two" becomes ".two", and a line of a single dot becomes empty.
std::string unstuffed(const std::string& lines) {
  std::string out;
  bool atStart = true;
  for (char c : lines) {
    if (!(atStart && c == '.')) out += c;
    atStart = c == '\n';
  }
  return out;
}

std::string savedFingerReply(const std::string& user, const std::string& reply) {
  // The conversion covers the reply too, so a reply sent with bare line feeds and one sent with
  // "\r\n" give the same expected file.
  return textMode("Finger " + user + "@127.0.0.1\r\n\r\n" + reply + FINGER_SEPARATOR);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string utcCtime(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[64];
  // %e pads the day with a blank, as ctime does, but no newline follows: 0 gives "Thu Jan  1
  // 00:00:00 1970".
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &parts);
  return text;
}

// A newline at the end adds no empty last line, while empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". A '\r' stays on its line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// There is one field more than there are tabs, so positions hold even when fields are empty:
// "a\t\tb" gives "a", "" and "b", and an empty line gives one empty field.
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

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Cuts out what lies between the connect message and the last reset. When either is not found in
// that order, a bracketed text holding the whole console comes back, so a failed comparison shows
// what was printed.
std::string clientConsole(const RunResult& result) {
  using consoleTexts::PLAIN;
  using consoleTexts::WORKING;
  std::string console = consoleTexts::withoutCursor(result.console);
  const std::string connected = "Connected to 127.0.0.1            " + PLAIN + "\r\n\r\n";
  std::size_t start = console.find(connected);
  if (start == std::string::npos) return "<no connect message in: " + visible(console) + ">";
  start += connected.size();
  std::size_t end = console.rfind(WORKING + "\r\n");
  if (end == std::string::npos || end < start) return "<no final reset in: " + visible(console) + ">";
  return console.substr(start, end - start);
}

std::string lastConsoleMessage(const std::string& console) {
  std::size_t at = console.rfind("\r\n" + consoleTexts::WORKING);
  if (at == std::string::npos) return "<no message in: " + visible(console) + ">";
  return console.substr(at);
}

std::string checkedConsole(const RunResult& result) {
  // A run that wrote nothing at all (-q) hid no cursor either.
  EXPECT_TRUE(result.console.empty() || consoleTexts::cursorHiddenThenShown(result.console)) << visible(result.console);
  // Every end puts back the terminal's own attributes just before the cursor.
  const std::string end = consoleTexts::RESET + consoleTexts::SHOW_CURSOR;
  // The size is tested first because the subtraction would wrap on a shorter console and compare
  // would throw.
  EXPECT_TRUE(result.console.empty() || (result.console.size() >= end.size() &&
                                         result.console.compare(result.console.size() - end.size(), end.size(), end) == 0))
      << visible(result.console);
  return visible(consoleTexts::withoutCursor(result.console));
}

RunResult runCorvaneWith(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> files) {
  RunOptions options;
  options.args = std::move(args);
  options.files = std::move(files);
  return runCorvane(options);
}

// Takes the fourth tab-separated field of the record's last line; an empty record or a shorter
// line gives "".
std::string RecordFile::outcome() const {
  std::vector<std::string> lines = linesOf(readFile(dir.path + "/record"));
  if (lines.empty()) return "";
  std::vector<std::string> fields = fieldsOf(lines.back());
  return fields.size() > 3 ? fields[3] : "";
}

RunOptions recipeRun(const std::string& pageUrl, const std::string& pageName) {
  // Both program directories go in front of PATH, so the script's plain "corvane" and "linkshed"
  // find these builds before any installed ones.
  std::string programs = std::filesystem::path(corvanePath()).parent_path().string() + ":" +
                         std::filesystem::path(linkshedPath()).parent_path().string();
  const char* path = std::getenv("PATH");
  RunOptions options;
  // These are a shell's arguments. The inner shell defines md, which geturls.cmd can then call
  // because eval runs it in that same shell; tr removes the carriage returns, which the shell
  // would otherwise take as part of the words.
  options.args = {"-c", "corvane " + pageUrl + "\n"
                        "linkshed " + pageName + " " + pageUrl + "\n"
                        "sh -c 'md() { mkdir -p -- \"$@\"; }; eval \"$(tr -d \"\\r\" < geturls.cmd)\"'\n"};
  options.env = {{"PATH", programs + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  options.timeLimitSeconds = 60;
  return options;
}

RunResult runCorvaneUnderFileLimit(RunOptions options, int blocks) {
  // An ignored signal stays ignored across exec, so a write past the limit fails with an error
  // instead of killing the program. The shell takes the path after the script as $0 and the rest
  // as "$@": {"-q", url} becomes {"-c", script, path, "-q", url}. If ulimit fails, && keeps the
  // program from running unlimited.
  std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                    corvanePath()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.args = std::move(args);
  return runProgram("/bin/sh", options);
}

int listenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below. The caller owns
  // the returned descriptor.
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A want of 0 reads until the peer closes; otherwise reading stops once that many bytes are there,
// and the last read may bring more. Five seconds of silence, an error or 1000 reads also end it,
// and what came so far is returned.
std::string receiveUntilClosed(int fd, std::size_t want) {
  std::string all;
  char buffer[4096];
  for (int rounds = 0; rounds < 1000; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    all.append(buffer, static_cast<std::size_t>(got));
    if (want != 0 && all.size() >= want) break;
  }
  return all;
}

std::string receiveHttpRequest(int fd) {
  std::string request;
  char buffer[512];
  // The whole text is searched again after each read, so an empty line split between two reads is
  // still found. Body bytes that arrive with the headers stay in the result.
  for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 10000) != 1) break;
    ssize_t count = recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  return request;
}

// One send may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
// turns a closed peer into a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A failed connection, a request not taken whole by one send and a peer that closes without a word
// all give "".
std::string exchange(int port, const std::string& request) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  std::string reply;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    reply = receiveUntilClosed(fd);
  }
  close(fd);
  return reply;
}
