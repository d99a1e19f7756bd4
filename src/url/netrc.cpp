// Credentials for ftp and telnet URLs that name no user: a lookup of the host
// in a netrc-style file, one "machine host login user password secret" entry
// per line, with the catch-all host word "corvane".
#include "url/url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// A line holds at most 255 characters and its line end.
constexpr std::size_t NETRC_LINE_SIZE = 256;
constexpr std::size_t NETRC_PATH_SIZE = 1024;
constexpr std::size_t NETRC_TOKEN_SIZE = 128;
static_assert(NETRC_TOKEN_SIZE <= USER_NAME_SIZE && NETRC_TOKEN_SIZE <= PASSWORD_SIZE);

constexpr const char* MACHINE_WORD = "machine";
constexpr const char* LOGIN_WORD = "login";
constexpr const char* PASSWORD_WORD = "password";
constexpr const char* CATCH_ALL_HOST = "corvane";

// $NETRC is the whole path; else $ETC/netrc. False when neither is set, or
// when the path would not fit (a cut path would name another file).
bool findNetrcPath(char* path, std::size_t pathSize) {
  const char* netrc = std::getenv("NETRC");
  if (netrc != nullptr) return copyText(path, pathSize, netrc);
  const char* etc = std::getenv("ETC");
  if (etc != nullptr) return formatText(path, pathSize, "%s/netrc", etc);
  return false;
}

// Reads the next line into line. False at the end of the file. A line longer
// than the buffer is read to its end and reported in *overLong, so its
// remainder never poses as a line of its own.
bool readLine(std::FILE* file, char* line, bool* overLong) {
  if (std::fgets(line, NETRC_LINE_SIZE, file) == nullptr) return false;
  *overLong = false;
  std::size_t length = std::strlen(line);
  if (length + 1 < NETRC_LINE_SIZE || line[length - 1] == '\n') return true;
  int c = std::getc(file);
  if (c == '\n' || c == EOF) return true;
  *overLong = true;
  while (c != '\n' && c != EOF) c = std::getc(file);
  return true;
}

const char* skipSpaces(const char* p) {
  while (*p == ' ') p++;
  return p;
}

// Copies the token at p (up to a space, CR, LF or the end) into token and
// returns the position behind it; nullptr when it is longer than the token
// buffer.
const char* takeToken(const char* p, char* token) {
  std::size_t length = 0;
  while (p[length] != '\0' && p[length] != ' ' && p[length] != '\r' && p[length] != '\n') length++;
  if (length >= NETRC_TOKEN_SIZE) return nullptr;
  copyTextPart(token, NETRC_TOKEN_SIZE, p, length);
  return p + length;
}

enum LineVerdict { LINE_SKIPPED, LINE_DECIDES };

// Judges one line. A line that names the host (or the catch-all word) decides
// the lookup, whatever follows: it fills what it holds and later lines are
// not read.
LineVerdict judgeLine(const char* line, UrlRecord* record) {
  if (!equalsIgnoringCase(line, MACHINE_WORD, 7)) return LINE_SKIPPED;
  const char* p = skipSpaces(line + 7);

  std::size_t hostLength = std::strlen(record->hostname);
  if (equalsIgnoringCase(p, record->hostname, hostLength)) {
    p += hostLength;
  } else if (equalsIgnoringCase(p, CATCH_ALL_HOST, 7)) {
    p += 7;
  } else {
    return LINE_SKIPPED;
  }

  p = skipSpaces(p);
  if (!equalsIgnoringCase(p, LOGIN_WORD, 5)) return LINE_DECIDES;
  char user[NETRC_TOKEN_SIZE];
  p = takeToken(skipSpaces(p + 5), user);
  // An entry whose user name or password does not fit is ignored whole: a
  // cut one would log in as somebody else or fail with a wrong secret.
  if (p == nullptr) return LINE_DECIDES;

  p = skipSpaces(p);
  if (!equalsIgnoringCase(p, PASSWORD_WORD, 8)) {
    copyText(record->username, USER_NAME_SIZE, user);
    return LINE_DECIDES;
  }
  char secret[NETRC_TOKEN_SIZE];
  if (takeToken(skipSpaces(p + 8), secret) == nullptr) return LINE_DECIDES;
  copyText(record->username, USER_NAME_SIZE, user);
  copyText(record->password, PASSWORD_SIZE, secret);
  return LINE_DECIDES;
}

}  // namespace

void readNetrc(UrlRecord* record) {
  char path[NETRC_PATH_SIZE];
  if (!findNetrcPath(path, sizeof path)) return;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;

  char line[NETRC_LINE_SIZE];
  bool overLong = false;
  while (readLine(file, line, &overLong)) {
    if (overLong) continue;
    if (judgeLine(line, record) == LINE_DECIDES) break;
  }
  std::fclose(file);
}

int haveCredentials(UrlRecord* record) {
  // A URL that names a user or a password is never completed from the file.
  if (record->username[0] != '\0' || record->password[0] != '\0') return 1;
  readNetrc(record);
  return (record->username[0] != '\0' || record->password[0] != '\0') ? 1 : 0;
}
