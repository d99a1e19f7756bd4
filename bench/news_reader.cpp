// A minimal news reader, the yardstick for corvane's news runs: it speaks the
// same dialogue (the group list; or GROUP, then XHDR subject, HEAD, BODY and
// NEXT per article) and stores the same data lines, with nothing else: no
// console, no filters, large buffered reads and one large output buffer.
// The pipelined walk is the yardstick on a long round trip: the subjects of
// the whole range in one XHDR, then ARTICLE for every number, 32 commands
// outstanding, the replies read in order.
//
//   bench_news_reader PORT list OUTFILE
//   bench_news_reader PORT articles GROUP OUTFILE
//   bench_news_reader PORT pipelined GROUP OUTFILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr std::size_t READ_SIZE = 65536;
constexpr std::size_t LINE_SIZE = 8192;
constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 20;

static int serverSocket = -1;
static char readBuffer[READ_SIZE];
static std::size_t readStart = 0;
static std::size_t readCount = 0;
static char line[LINE_SIZE];
static std::FILE* output = nullptr;

// One line into `line`; false when the server closed first.
static bool readLine() {
  std::size_t stored = 0;
  for (;;) {
    if (readCount == 0) {
      ssize_t n = recv(serverSocket, readBuffer, sizeof readBuffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // The server sends a status line and its data in two writes; acknowledge
      // at once so that the data is not held back for the delayed ACK.
      int on = 1;
      setsockopt(serverSocket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      readStart = 0;
      readCount = static_cast<std::size_t>(n);
    }
    const char* from = readBuffer + readStart;
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', readCount));
    std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf - from) + 1 : readCount;
    std::size_t room = LINE_SIZE - 1 - stored;
    std::size_t copy = take < room ? take : room;
    std::memcpy(line + stored, from, copy);
    stored += copy;
    readStart += take;
    readCount -= take;
    if (lf != nullptr) {
      line[stored] = '\0';
      return true;
    }
  }
}

static void sendLine(const char* text) {
  std::size_t length = std::strlen(text);
  std::size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(serverSocket, text + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(3);
    sent += static_cast<std::size_t>(n);
  }
}

// The number at the start of text; 0 when there is none.
static long leadingNumber(const char* text) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return errno != 0 || end == text ? 0 : value;
}

static long replyCode() { return leadingNumber(line); }

static bool isEndLine() { return line[0] == '.' && (line[1] == '\r' || line[1] == '\n'); }

// Reads a reply that may have data lines and stores them; the status code.
static long readData() {
  if (!readLine()) std::exit(3);
  long code = replyCode();
  if (code < 200 || code > 299) return code;
  for (;;) {
    if (!readLine()) std::exit(3);
    if (isEndLine()) return code;
    std::fputs(line, output);
  }
}

// Sends a command whose reply has data lines and stores them; the status code.
static long fetchData(const char* command) {
  sendLine(command);
  return readData();
}

constexpr long PIPELINE_WINDOW = 32;

// GROUP's reply "211 count first last group": the first and last numbers.
static bool groupRange(long& first, long& last) {
  const char* p = line;
  long fields[4] = {0, 0, 0, 0};
  for (long& field : fields) {
    while (*p == ' ') ++p;
    errno = 0;
    char* end = nullptr;
    field = std::strtol(p, &end, 10);
    if (errno != 0 || end == p) return false;
    p = end;
  }
  first = fields[2];
  last = fields[3];
  return fields[0] == 211 && first > 0 && last >= first;
}

static void pipelinedWalk(long first, long last) {
  int on = 1;
  setsockopt(serverSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char command[128];
  std::snprintf(command, sizeof command, "xhdr subject %ld-%ld\r\n", first, last);
  fetchData(command);
  long next = first;
  for (long done = first; done <= last; ++done) {
    while (next <= last && next - done < PIPELINE_WINDOW) {
      std::snprintf(command, sizeof command, "article %ld\r\n", next++);
      sendLine(command);
    }
    readData();
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT list OUTFILE | PORT articles|pipelined GROUP OUTFILE\n", argv[0]);
    return 2;
  }
  bool listMode = std::strcmp(argv[2], "list") == 0;
  bool pipelined = std::strcmp(argv[2], "pipelined") == 0;
  if (!listMode && argc < 5) return 2;
  output = std::fopen(listMode ? argv[3] : argv[4], "wb");
  if (output == nullptr) return 1;
  std::setvbuf(output, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);

  serverSocket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(leadingNumber(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (serverSocket < 0 || connect(serverSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  if (!readLine() || replyCode() != 200) return 1;

  if (listMode) {
    if (fetchData("list\r\n") != 215) return 1;
  } else {
    char command[1024];
    std::snprintf(command, sizeof command, "group %s\r\n", argv[3]);
    sendLine(command);
    if (!readLine() || replyCode() != 211) return 1;
    long first = 0, last = 0;
    if (pipelined) {
      if (!groupRange(first, last)) return 1;
      pipelinedWalk(first, last);
    }
    while (!pipelined) {
      fetchData("xhdr subject\r\n");
      fetchData("head\r\n");
      fetchData("body\r\n");
      sendLine("next\r\n");
      if (!readLine() || replyCode() != 223) break;
    }
  }
  sendLine("quit\r\n");
  close(serverSocket);
  return std::fclose(output) == 0 ? 0 : 1;
}
