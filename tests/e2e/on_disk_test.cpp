// What a run leaves on disk, client by client: for each way a transfer can
// end (whole, refused, cut before its first byte of data, cut after some),
// each option that bears on the local file (none, -a, -o) and each state of
// the local file before the run (absent, a regular file of known bytes, a
// symbolic link at the name the program chose, a link at the name typed on
// the command line), the file afterwards and the exit status. The rows are
// README's table: the test runs every case a row covers and checks README
// holds exactly these rows (a mismatch prints the table to put there).
//
// The peers answer by command word rather than by a fixed script, so the
// table follows what a client sends only as far as the outcome needs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "harness.h"

namespace {

enum Client { C_HTTP, C_FTP_FILE, C_LISTING, C_WILDCARD, C_NEWSLIST, C_ARTICLES, C_POPMAIL, C_FINGER, C_GOPHER, C_FILE };
enum End { END_WHOLE, END_REFUSED, END_CUT_BEFORE, END_CUT_AFTER };
enum Option { OPT_NONE, OPT_APPEND, OPT_SKIP };
enum Before { BEFORE_ABSENT, BEFORE_REGULAR, BEFORE_CHOSEN_LINK, BEFORE_TYPED_LINK };
enum After { AFTER_AS_IT_WAS, AFTER_EMPTY, AFTER_DATA, AFTER_OLD_DATA, AFTER_PART, AFTER_OLD_PART, AFTER_NONE };

const char* const CLIENT_WORDS[] = {"http",         "ftp file", "ftp listing", "ftp wildcard", "nntp group list",
                                    "nntp articles", "popmail", "finger",      "gopher",       "file:"};
const char* const CLIENT_NAMES[] = {"Http",     "FtpFile", "Listing", "Wildcard", "NewsList",
                                    "Articles", "Popmail", "Finger",  "Gopher",   "File"};
const char* const END_WORDS[] = {"whole", "refused", "cut before", "cut after"};
const char* const END_NAMES[] = {"Whole", "Refused", "CutBefore", "CutAfter"};
const char* const OPTION_WORDS[] = {"none", "-a", "-o"};
const char* const OPTION_NAMES[] = {"", "Append", "Skip"};
const char* const BEFORE_WORDS[] = {"absent", "regular", "link at the chosen name", "link typed"};
const char* const BEFORE_NAMES[] = {"Absent", "Regular", "ChosenLink", "TypedLink"};
const char* const AFTER_WORDS[] = {"as it was", "emptied",      "the data",
                                   "old + the data", "what arrived", "old + what arrived"};

// Sets of the values above, as bits.
constexpr unsigned bit(int value) { return 1u << value; }
constexpr unsigned ANY = ~0u;

// What a run leaves for one state of the file before it.
struct Cell {
  After after;
  int status;
};
constexpr Cell NA = {AFTER_NONE, -1};  // the client has no such state

// One line of the table: a client, the ends and options it covers, and the
// outcome for each state before (in the order of Before).
struct Row {
  Client client;
  unsigned ends;
  unsigned options;
  Cell cells[4];
};

// README's table, row for row.
const Row ROWS[] = {
    {C_HTTP, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}}},
    {C_HTTP, bit(END_WHOLE), bit(OPT_APPEND), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_HTTP, bit(END_WHOLE), bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_HTTP, bit(END_REFUSED) | bit(END_CUT_BEFORE), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_HTTP, bit(END_CUT_AFTER), bit(OPT_NONE), {{AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}}},
    {C_HTTP, bit(END_CUT_AFTER), bit(OPT_APPEND), {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_PART, 2}}},
    {C_HTTP, bit(END_CUT_AFTER), bit(OPT_SKIP), {{AFTER_PART, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_FTP_FILE, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}}},
    {C_FTP_FILE, bit(END_WHOLE), bit(OPT_APPEND), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_FTP_FILE, bit(END_WHOLE), bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}}},
    {C_FTP_FILE, bit(END_REFUSED) | bit(END_CUT_BEFORE), bit(OPT_NONE) | bit(OPT_APPEND), {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_FTP_FILE, bit(END_REFUSED) | bit(END_CUT_BEFORE), bit(OPT_SKIP), {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}}},
    {C_FTP_FILE, bit(END_CUT_AFTER), bit(OPT_NONE), {{AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}}},
    {C_FTP_FILE, bit(END_CUT_AFTER), bit(OPT_APPEND), {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_PART, 2}}},
    {C_FTP_FILE, bit(END_CUT_AFTER), bit(OPT_SKIP), {{AFTER_PART, 2}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}}},
    {C_LISTING, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}}},
    {C_LISTING, bit(END_WHOLE), bit(OPT_APPEND) | bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_LISTING, bit(END_REFUSED) | bit(END_CUT_BEFORE), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_LISTING, bit(END_CUT_AFTER), bit(OPT_NONE), {{AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}}},
    {C_LISTING, bit(END_CUT_AFTER), bit(OPT_APPEND) | bit(OPT_SKIP), {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_PART, 2}}},
    {C_WILDCARD, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, NA}},
    {C_WILDCARD, bit(END_WHOLE), bit(OPT_APPEND), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, NA}},
    {C_WILDCARD, bit(END_WHOLE), bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, NA}},
    {C_WILDCARD, bit(END_REFUSED) | bit(END_CUT_BEFORE), bit(OPT_NONE) | bit(OPT_APPEND), {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, NA}},
    {C_WILDCARD, bit(END_REFUSED) | bit(END_CUT_BEFORE), bit(OPT_SKIP), {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, NA}},
    {C_WILDCARD, bit(END_CUT_AFTER), bit(OPT_NONE), {{AFTER_PART, 2}, {AFTER_PART, 2}, {AFTER_PART, 2}, NA}},
    {C_WILDCARD, bit(END_CUT_AFTER), bit(OPT_APPEND), {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, {AFTER_AS_IT_WAS, 2}, NA}},
    {C_WILDCARD, bit(END_CUT_AFTER), bit(OPT_SKIP), {{AFTER_PART, 2}, {AFTER_AS_IT_WAS, 0}, {AFTER_AS_IT_WAS, 0}, NA}},
    {C_NEWSLIST, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}}},
    {C_NEWSLIST, bit(END_WHOLE), bit(OPT_APPEND) | bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_NEWSLIST, bit(END_REFUSED) | bit(END_CUT_BEFORE) | bit(END_CUT_AFTER), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_ARTICLES, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}, {AFTER_DATA, 0}}},
    {C_ARTICLES, bit(END_WHOLE), bit(OPT_APPEND) | bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_ARTICLES, bit(END_REFUSED) | bit(END_CUT_BEFORE) | bit(END_CUT_AFTER), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_POPMAIL, bit(END_WHOLE), ANY, {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_POPMAIL, bit(END_REFUSED) | bit(END_CUT_BEFORE) | bit(END_CUT_AFTER), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_FINGER, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, NA, {AFTER_DATA, 0}}},
    {C_FINGER, bit(END_WHOLE), bit(OPT_APPEND), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, NA, {AFTER_OLD_DATA, 0}}},
    {C_FINGER, bit(END_WHOLE), bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_AS_IT_WAS, 2}, NA, {AFTER_AS_IT_WAS, 2}}},
    {C_FINGER, bit(END_REFUSED) | bit(END_CUT_BEFORE), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, NA, {AFTER_AS_IT_WAS, 2}}},
    {C_FINGER, bit(END_CUT_AFTER), bit(OPT_NONE), {{AFTER_PART, 2}, {AFTER_PART, 2}, NA, {AFTER_PART, 2}}},
    {C_FINGER, bit(END_CUT_AFTER), bit(OPT_APPEND), {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, NA, {AFTER_OLD_PART, 2}}},
    {C_FINGER, bit(END_CUT_AFTER), bit(OPT_SKIP), {{AFTER_PART, 2}, {AFTER_AS_IT_WAS, 2}, NA, {AFTER_AS_IT_WAS, 2}}},
    {C_GOPHER, bit(END_WHOLE), ANY, {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_DATA, 0}}},
    {C_GOPHER, bit(END_REFUSED) | bit(END_CUT_BEFORE), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}}},
    {C_GOPHER, bit(END_CUT_AFTER), ANY, {{AFTER_PART, 2}, {AFTER_OLD_PART, 2}, {AFTER_AS_IT_WAS, 2}, {AFTER_OLD_PART, 2}}},
    {C_FILE, bit(END_WHOLE), bit(OPT_NONE), {{AFTER_DATA, 0}, {AFTER_DATA, 0}, NA, {AFTER_DATA, 0}}},
    {C_FILE, bit(END_WHOLE), bit(OPT_APPEND), {{AFTER_DATA, 0}, {AFTER_OLD_DATA, 0}, NA, {AFTER_OLD_DATA, 0}}},
    {C_FILE, bit(END_WHOLE), bit(OPT_SKIP), {{AFTER_DATA, 0}, {AFTER_AS_IT_WAS, 2}, NA, {AFTER_AS_IT_WAS, 2}}},
    {C_FILE, bit(END_REFUSED), ANY, {{AFTER_AS_IT_WAS, 2}, {AFTER_AS_IT_WAS, 2}, NA, {AFTER_AS_IT_WAS, 2}}},

};

// ---- the peers ----

const std::string OLD = "old bytes, longer than what a run saves\r\n";
const std::string PART = "first line of the data\r\n";
const std::string REST = "second line of the data\r\n";
const std::string DATA = PART + REST;
const std::string LISTING_PART = "-rw-r--r--    1 ftp      ftp            49 Jun 01  2025 a.txt\r\n";
const std::string LISTING = LISTING_PART + "-rw-r--r--    1 ftp      ftp            49 Jun 01  2025 b.bin\r\n";
const std::string GROUPS_PART = "alt.first 0000000002 0000000001 y\r\n";
const std::string GROUPS = GROUPS_PART + "alt.second 0000000009 0000000003 y\r\n";

// Ends a connection with a reset, so the client's next receive fails
// instead of seeing an orderly end.
void resetClose(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

// Line reads of one connection, each bounded by a few seconds.
struct Lines {
  int fd;
  std::string pending;
  bool next(std::string* line) {
    for (int reads = 0; reads < 1000; ++reads) {
      std::size_t lf = pending.find('\n');
      if (lf != std::string::npos) {
        *line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
};

std::string commandWord(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\r' || c == '\n') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word;
}

std::string argumentOf(const std::string& line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return "";
  std::string arg = line.substr(blank + 1);
  while (!arg.empty() && (arg.back() == '\r' || arg.back() == '\n')) arg.pop_back();
  return arg;
}

int acceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Serves one client of the table on 127.0.0.1, connection after connection,
// ending each transfer as told; stopped and joined by its destructor.
class TablePeer {
 public:
  TablePeer(Client client, End end) : client_(client), end_(end) {
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~TablePeer() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  TablePeer(const TablePeer&) = delete;
  TablePeer& operator=(const TablePeer&) = delete;
  int port() const { return port_; }

 private:
  void run() {
    while (!stopping_) {
      int fd = acceptWithin(listener_, 50);
      if (fd < 0) continue;
      serve(fd);
    }
  }

  void serve(int fd) {
    switch (client_) {
      case C_HTTP: serveHttp(fd); return;
      case C_FTP_FILE:
      case C_LISTING:
      case C_WILDCARD: serveFtp(fd); return;
      case C_NEWSLIST:
      case C_ARTICLES: serveNews(fd); return;
      case C_POPMAIL: servePop(fd); return;
      case C_FINGER:
      case C_GOPHER: serveReply(fd); return;
      case C_FILE: close(fd); return;
    }
  }

  void serveHttp(int fd) {
    std::string request = receiveHttpRequest(fd);
    (void)request;
    std::string header = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(DATA.size()) + "\r\n\r\n";
    switch (end_) {
      case END_WHOLE: sendAll(fd, header + DATA); break;
      case END_REFUSED: sendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n"); break;
      case END_CUT_BEFORE: sendAll(fd, header); break;
      case END_CUT_AFTER: sendAll(fd, header + PART); break;
    }
    close(fd);
  }

  // A transfer on the data connection of the last PASV: 150, the bytes as
  // the end says, then 226 (whole) or 426 (cut).
  void transfer(int control, int* dataListener, const std::string& bytes, bool announce) {
    if (end_ == END_REFUSED) {
      sendAll(control, "550 No such file or directory.\r\n");
      return;
    }
    std::string opening = "150 Opening data connection";
    if (announce) opening += " (" + std::to_string(bytes.size()) + " bytes)";
    sendAll(control, opening + ".\r\n");
    int data = *dataListener >= 0 ? acceptWithin(*dataListener, 5000) : -1;
    if (*dataListener >= 0) close(*dataListener);
    *dataListener = -1;
    std::string part = client_ == C_LISTING ? LISTING_PART : PART;
    if (data >= 0) {
      if (end_ == END_WHOLE) sendAll(data, bytes);
      if (end_ == END_CUT_AFTER) sendAll(data, part);
      close(data);
    }
    sendAll(control, end_ == END_WHOLE ? "226 Transfer complete.\r\n" : "426 Connection closed; transfer aborted.\r\n");
  }

  void serveFtp(int fd) {
    Lines lines{fd, ""};
    int dataListener = -1;
    sendAll(fd, "220 ready\r\n");
    std::string line;
    while (!stopping_ && lines.next(&line)) {
      std::string word = commandWord(line), arg = argumentOf(line);
      if (word == "USER") {
        sendAll(fd, "331 Please specify the password.\r\n");
      } else if (word == "PASS") {
        sendAll(fd, "230 Login successful.\r\n");
      } else if (word == "MODE" || word == "TYPE" || word == "STRU") {
        sendAll(fd, "200 OK.\r\n");
      } else if (word == "PASV") {
        if (dataListener >= 0) close(dataListener);
        int dataPort = 0;
        dataListener = listenOnLoopback(&dataPort);
        sendAll(fd, "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort / 256) + "," +
                        std::to_string(dataPort % 256) + ").\r\n");
      } else if (word == "CWD") {
        // The files of the table are named NAME.txt; everything else is a
        // directory.
        sendAll(fd, arg.find(".txt") == std::string::npos ? "250 OK.\r\n" : "550 Failed to change directory.\r\n");
      } else if (word == "LIST" || word == "NLST") {
        if (client_ == C_WILDCARD) {
          End saved = end_;
          end_ = END_WHOLE;
          transfer(fd, &dataListener, LISTING, false);
          end_ = saved;
        } else {
          transfer(fd, &dataListener, LISTING, false);
        }
      } else if (word == "RETR") {
        // A wildcard run fetches a.txt; b.bin does not match.
        transfer(fd, &dataListener, DATA, true);
      } else if (word == "QUIT") {
        sendAll(fd, "221 Goodbye.\r\n");
        break;
      } else {
        sendAll(fd, "502 Command not implemented.\r\n");
      }
    }
    if (dataListener >= 0) close(dataListener);
    close(fd);
  }

  // An article's body or a mail after its reply line: whole with the end
  // line, or cut after its first line; false when cut (the peer then closes).
  bool sendContent(int fd, const std::string& reply) {
    if (end_ == END_CUT_AFTER) {
      sendAll(fd, reply + PART);
      return false;
    }
    sendAll(fd, reply + DATA + ".\r\n");
    return true;
  }

  void serveNews(int fd) {
    Lines lines{fd, ""};
    sendAll(fd, "200 news server ready\r\n");
    std::string line;
    while (!stopping_ && lines.next(&line)) {
      std::string word = commandWord(line);
      if (word == "LIST") {
        if (end_ == END_REFUSED) {
          sendAll(fd, "503 list not available\r\n");
          continue;
        }
        std::string start = "215 list of newsgroups follows\r\n";
        if (end_ == END_WHOLE) sendAll(fd, start + GROUPS + ".\r\n");
        if (end_ == END_CUT_BEFORE) sendAll(fd, start);
        if (end_ == END_CUT_AFTER) sendAll(fd, start + GROUPS_PART);
        if (end_ != END_WHOLE) break;
      } else if (word == "GROUP") {
        if (end_ == END_REFUSED) {
          sendAll(fd, "411 no such group\r\n");
        } else {
          sendAll(fd, "211 1 1 1 alt.test\r\n");
        }
      } else if (word == "XHDR") {
        sendAll(fd, "221 subject fields follow\r\n1 the subject\r\n.\r\n");
      } else if (word == "HEAD") {
        if (end_ == END_CUT_BEFORE) break;
        sendAll(fd, "221 1 <a@b> head\r\nSubject: the subject\r\n.\r\n");
      } else if (word == "BODY") {
        if (!sendContent(fd, "222 1 <a@b> body\r\n")) break;
      } else if (word == "NEXT") {
        sendAll(fd, "421 no next article\r\n");
      } else if (word == "QUIT") {
        sendAll(fd, "205 bye\r\n");
        break;
      } else {
        sendAll(fd, "500 what?\r\n");
      }
    }
    close(fd);
  }

  void servePop(int fd) {
    Lines lines{fd, ""};
    sendAll(fd, "+OK POP3 ready\r\n");
    std::string line;
    while (!stopping_ && lines.next(&line)) {
      std::string word = commandWord(line);
      if (word == "USER") {
        sendAll(fd, "+OK\r\n");
      } else if (word == "PASS") {
        if (end_ == END_REFUSED) {
          sendAll(fd, "-ERR authentication failed\r\n");
          break;
        }
        sendAll(fd, "+OK logged in\r\n");
      } else if (word == "STAT") {
        sendAll(fd, "+OK 1 100\r\n");
      } else if (word == "RETR") {
        if (end_ == END_CUT_BEFORE) break;
        if (!sendContent(fd, "+OK message follows\r\n")) break;
      } else if (word == "QUIT") {
        sendAll(fd, "+OK bye\r\n");
        break;
      } else {
        sendAll(fd, "-ERR unknown command\r\n");
      }
    }
    close(fd);
  }

  // Finger and gopher: the query line, then the reply up to the close. An
  // orderly close is the end of a whole reply, so a cut is a reset.
  void serveReply(int fd) {
    Lines lines{fd, ""};
    std::string query;
    lines.next(&query);
    switch (end_) {
      case END_WHOLE:
        sendAll(fd, client_ == C_GOPHER ? DATA + ".\r\n" : DATA);
        close(fd);
        return;
      case END_REFUSED:
      case END_CUT_BEFORE: resetClose(fd); return;
      case END_CUT_AFTER:
        sendAll(fd, PART);
        // A reset drops what has not left the send queue: wait (at most two
        // seconds) until the client's side has taken every byte.
        for (int waits = 0; waits < 200 && !stopping_; ++waits) {
          int unsent = 0;
          if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) break;
          usleep(10000);
        }
        resetClose(fd);
        return;
    }
  }

  Client client_;
  End end_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A port on which nothing listens: the connection is refused.
int closedPort() {
  int port = 0;
  int fd = listenOnLoopback(&port);
  close(fd);
  return port;
}

// ---- one case ----

struct Case {
  Client client;
  End end;
  Option option;
  Before before;
};

std::string caseName(const Case& c) {
  return std::string(CLIENT_NAMES[c.client]) + END_NAMES[c.end] + OPTION_NAMES[c.option] + BEFORE_NAMES[c.before];
}

// The name the program chooses for the client's file.
std::string chosenName(Client client) {
  switch (client) {
    case C_HTTP: return "page.htm";
    case C_FTP_FILE: return "x.txt";
    case C_LISTING: return "00index.txt";
    case C_WILDCARD: return "a.txt";
    case C_NEWSLIST: return "Newslist.txt";
    case C_ARTICLES: return "News.txt";
    case C_POPMAIL: return "popmail.txt";
    case C_FINGER: return "";  // finger saves only to a typed name
    case C_GOPHER: return "gopher.txt";
    case C_FILE: return "";  // the file it reads, rewritten: not in this table
  }
  return "";
}

// The states of the local file a client has.
bool applies(Client client, End end, Before before) {
  bool typedName = client != C_WILDCARD;
  bool chosen = !chosenName(client).empty();
  if (before == BEFORE_CHOSEN_LINK && !chosen) return false;
  if (before == BEFORE_TYPED_LINK && !typedName) return false;
  if (client == C_FILE && (end == END_CUT_BEFORE || end == END_CUT_AFTER)) return false;
  return true;
}

const std::string TYPED = "mine.txt";
const std::string TARGET = "target.txt";

std::string urlOf(Client client, int port) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  switch (client) {
    case C_HTTP: return "http://" + host + "/page.htm";
    case C_FTP_FILE: return "ftp://" + host + "/pub/x.txt";
    case C_LISTING: return "ftp://" + host + "/pub/";
    case C_WILDCARD: return "ftp://" + host + "/pub/*.txt";
    case C_NEWSLIST: return "nntp://" + host;
    case C_ARTICLES: return "nntp://" + host + "/alt.test";
    case C_POPMAIL: return "popmail://joe:secret@" + host;
    case C_FINGER: return "finger://" + host + "/joe";
    case C_GOPHER: return "gopher://" + host + "/0/notes";
    case C_FILE: return "file://page.htm";
  }
  return "";
}

// What a directory holds at the local name: its kind and bytes (through a
// link, the link's target's), and the bytes of the link's target file.
struct Left {
  bool exists = false;
  bool link = false;
  std::string bytes;
  std::string target;
  bool operator==(const Left&) const = default;
};

Left leftIn(const std::string& dir, const std::string& name) {
  Left left;
  struct stat st{};
  std::string path = dir + "/" + name;
  if (lstat(path.c_str(), &st) == 0) {
    left.exists = true;
    left.link = S_ISLNK(st.st_mode);
    left.bytes = readFile(path);
  }
  left.target = fileExists(dir + "/" + TARGET) ? readFile(dir + "/" + TARGET) : "(none)";
  return left;
}

std::string describe(const Left& left) {
  if (!left.exists) return "no file (target " + visible(left.target) + ")";
  return std::string(left.link ? "a link" : "a file") + " holding \"" + visible(left.bytes) + "\" (target \"" +
         visible(left.target) + "\")";
}

struct Outcome {
  Left left;
  int status;
};

// Runs the case in a fresh directory.
Outcome runCase(const Case& c) {
  TempDir dir;
  std::string name = chosenName(c.client);
  RunOptions options;
  options.dir = dir.path;
  options.timeLimitSeconds = 20;
  options.args = {"-t5"};
  if (c.option == OPT_APPEND) options.args.push_back("-a");
  if (c.option == OPT_SKIP) options.args.push_back("-o");
  if (c.client == C_FILE) writeFile(dir.path + "/page.htm", DATA);
  if (c.client == C_FILE && c.end == END_REFUSED) unlink((dir.path + "/page.htm").c_str());
  std::string at = name;
  switch (c.before) {
    case BEFORE_ABSENT: break;
    case BEFORE_REGULAR: writeFile(dir.path + "/" + (name.empty() ? TYPED : name), OLD); break;
    case BEFORE_CHOSEN_LINK:
      writeFile(dir.path + "/" + TARGET, OLD);
      symlink(TARGET.c_str(), (dir.path + "/" + name).c_str());
      break;
    case BEFORE_TYPED_LINK:
      writeFile(dir.path + "/" + TARGET, OLD);
      symlink(TARGET.c_str(), (dir.path + "/" + TYPED).c_str());
      break;
  }
  if (c.before == BEFORE_TYPED_LINK || name.empty()) at = TYPED;

  bool refusedConnection = c.end == END_REFUSED && (c.client == C_FINGER || c.client == C_GOPHER);
  TablePeer peer(c.client, c.end);
  options.args.push_back(urlOf(c.client, refusedConnection ? closedPort() : peer.port()));
  if (at == TYPED) options.args.push_back(TYPED);
  RunResult result = runCorvane(options);
  EXPECT_FALSE(result.timedOut);
  return {leftIn(dir.path, at), result.status};
}

// What the name holds after a run that leaves after, given the state
// before and the bytes a whole (data) or cut (part) run saves into an empty
// directory.
Left expected(Before before, After after, const Left& data, const Left& part) {
  Left was;
  if (before != BEFORE_ABSENT) {
    was.exists = true;
    was.link = before == BEFORE_CHOSEN_LINK || before == BEFORE_TYPED_LINK;
    was.bytes = OLD;
  }
  was.target = was.link ? OLD : "(none)";
  if (after == AFTER_AS_IT_WAS || after == AFTER_NONE) return was;
  Left saved;
  saved.exists = true;
  if (after == AFTER_DATA || after == AFTER_OLD_DATA) saved = data;
  if (after == AFTER_PART || after == AFTER_OLD_PART) saved = part;
  bool appended = after == AFTER_OLD_DATA || after == AFTER_OLD_PART;
  Left now = was;
  now.exists = saved.exists || (appended && was.exists);
  if (before == BEFORE_CHOSEN_LINK) now.link = false;  // replaced, never followed
  now.bytes = (appended && was.exists ? OLD : "") + saved.bytes;
  if (before == BEFORE_TYPED_LINK) now.target = now.bytes;  // written through
  return now;
}

const Cell* cellFor(const Case& c) {
  for (const Row& row : ROWS) {
    if (row.client == c.client && (row.ends & bit(c.end)) != 0 && (row.options & bit(c.option)) != 0) {
      const Cell& cell = row.cells[c.before];
      return cell.after == AFTER_NONE ? nullptr : &cell;
    }
  }
  return nullptr;
}

// The reference saves of a client: a whole and a cut run into an empty
// directory, taken once per test program.
const Left& referenceOf(Client client, End end) {
  static std::map<std::pair<int, int>, Left> taken;
  auto key = std::make_pair(static_cast<int>(client), static_cast<int>(end));
  auto found = taken.find(key);
  if (found != taken.end()) return found->second;
  Left left = client == C_FILE && end != END_WHOLE ? Left{} : runCase({client, end, OPT_NONE, BEFORE_ABSENT}).left;
  return taken.emplace(key, left).first->second;
}

// A text of the client's data that a whole save holds, however it stores
// it.
const char* markerOf(Client client) {
  switch (client) {
    case C_LISTING: return "a.txt";
    case C_NEWSLIST: return "alt.first";
    default: return "first line of the data";
  }
}

// A text of the data's second line, which a cut save never holds.
const char* restMarkerOf(Client client) { return client == C_LISTING ? "b.bin" : "second line of the data"; }

class OnDisk : public ::testing::TestWithParam<Case> {};

TEST_P(OnDisk, Left) {
  const Case& c = GetParam();
  const Cell* cell = cellFor(c);
  Outcome outcome = runCase(c);
  bool probe = std::getenv("CORVANE_ON_DISK_PROBE") != nullptr;
  After after = cell != nullptr ? cell->after : AFTER_NONE;
  // The reference saves are taken only where the cell needs them.
  bool needsData = probe || after == AFTER_DATA || after == AFTER_OLD_DATA;
  bool needsPart = probe || after == AFTER_PART || after == AFTER_OLD_PART;
  Left none;
  const Left& data = needsData ? referenceOf(c.client, END_WHOLE) : none;
  const Left& part = needsPart ? referenceOf(c.client, END_CUT_AFTER) : none;
  if (probe) {
    // Prints what the case left in the words of the table, for writing rows.
    std::string seen = "?";
    for (int a = AFTER_AS_IT_WAS; a < AFTER_NONE; ++a) {
      if (expected(c.before, static_cast<After>(a), data, part) == outcome.left) {
        seen = AFTER_WORDS[a];
        break;
      }
    }
    std::printf("probe %s | %s | %s | %s | %s | %d | %s\n", CLIENT_WORDS[c.client], END_WORDS[c.end],
                OPTION_WORDS[c.option], BEFORE_WORDS[c.before], seen.c_str(), outcome.status,
                describe(outcome.left).c_str());
  }
  ASSERT_NE(cell, nullptr) << "no row of the table covers " << caseName(c);
  if (needsData) {
    EXPECT_NE(data.bytes.find(markerOf(c.client)), std::string::npos) << "a whole save: " << describe(data);
  }
  if (needsPart) {
    EXPECT_TRUE(part.exists && !part.bytes.empty() && part.bytes.find(restMarkerOf(c.client)) == std::string::npos)
        << "a cut save: " << describe(part);
  }
  EXPECT_EQ(describe(outcome.left), describe(expected(c.before, after, data, part)))
      << "the table says: " << AFTER_WORDS[after];
  EXPECT_EQ(outcome.status, cell->status);
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (int client = C_HTTP; client <= C_FILE; ++client) {
    for (int end = END_WHOLE; end <= END_CUT_AFTER; ++end) {
      for (int option = OPT_NONE; option <= OPT_SKIP; ++option) {
        for (int before = BEFORE_ABSENT; before <= BEFORE_TYPED_LINK; ++before) {
          Case c{static_cast<Client>(client), static_cast<End>(end), static_cast<Option>(option),
                 static_cast<Before>(before)};
          if (applies(c.client, c.end, c.before)) cases.push_back(c);
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, OnDisk, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return caseName(param.param); });

// ---- README ----

std::string wordsOf(unsigned set, const char* const* words, int count, bool anyWord) {
  if (anyWord && (set & ((1u << count) - 1)) == (1u << count) - 1) return "any";
  std::string text;
  for (int value = 0; value < count; ++value) {
    if ((set & bit(value)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += words[value];
  }
  return text;
}

// The table as README shows it.
std::string markdownTable() {
  std::string table =
      "| client | end | options | absent | regular file | link at the chosen name | link typed |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const Row& row : ROWS) {
    table += std::string("| ") + CLIENT_WORDS[row.client] + " | " + wordsOf(row.ends, END_WORDS, 4, false) + " | " +
             wordsOf(row.options, OPTION_WORDS, 3, true) + " |";
    for (const Cell& cell : row.cells) {
      table += cell.after == AFTER_NONE ? std::string(" - |")
                                        : std::string(" ") + AFTER_WORDS[cell.after] + ", " +
                                              std::to_string(cell.status) + " |";
    }
    table += "\n";
  }
  return table;
}

TEST(OnDiskReadme, HoldsTheTable) {
  std::string readme = readFile(std::string(TEST_SOURCE_DIR) + "/README.md");
  std::string table = markdownTable();
  std::string header = table.substr(0, table.find('\n') + 1);
  std::size_t start = readme.find(header);
  ASSERT_NE(start, std::string::npos) << "README has no table that starts with " << header << "the table:\n"
                                      << table;
  std::size_t end = start;
  while (end < readme.size() && readme[end] == '|') end = readme.find('\n', end) + 1;
  EXPECT_EQ(readme.substr(start, end - start), table) << "README's table should read:\n" << table;
}

}  // namespace
