// Credentials for URLs that name no user: a lookup of the host in a
// netrc-style file. The file is a run of words separated by blanks, TABs and
// line ends, in entries that may span lines:
//   machine NAME [login USER] [password SECRET] [account WORD] ...
//   default [login USER] [password SECRET] ...
//   macdef NAME, followed by lines up to an empty one (skipped)
// A word may be written in double quotes (a backslash takes the next byte as
// it is). The first entry whose NAME equals the host (names compared without
// regard to case, never as a prefix), or the catch-all name "corvane",
// decides; a default entry is used only when no entry names the host.
#include "url/url.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr std::size_t NETRC_PATH_SIZE = 1024;
constexpr std::size_t NETRC_TOKEN_SIZE = 128;
// A larger file is no credentials file; reading stops there.
constexpr long NETRC_BYTE_LIMIT = 1L << 20;
static_assert(NETRC_TOKEN_SIZE <= USER_NAME_SIZE && NETRC_TOKEN_SIZE <= PASSWORD_SIZE);
static_assert(NETRC_TOKEN_SIZE <= HOST_NAME_SIZE);

constexpr const char* CATCH_ALL_HOST = "corvane";

// $NETRC is the whole path; else $ETC/netrc; else $HOME/.netrc. False when
// none is set, or when the path would not fit (a cut path would name
// another file).
bool findNetrcPath(char* path, std::size_t pathSize) {
  const char* netrc = std::getenv("NETRC");
  if (netrc != nullptr) return copyText(path, pathSize, netrc);
  const char* etc = std::getenv("ETC");
  if (etc != nullptr) return formatText(path, pathSize, "%s/netrc", etc);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return formatText(path, pathSize, "%s/.netrc", home);
  return false;
}

// The words of the file, one after the other.
class TokenReader {
 public:
  explicit TokenReader(std::FILE* file) : file_(file) {}

  // The next word into token. False at the end of the file. A word longer
  // than the buffer is read whole and reported in *overLong (token empty),
  // so that its remainder never poses as a word of its own.
  bool next(char* token, bool* overLong) {
    *overLong = false;
    int c = get();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') c = get();
    if (c == EOF) return false;
    std::size_t length = 0;
    bool quoted = c == '"';
    if (quoted) c = get();
    while (c != EOF) {
      if (quoted && c == '"') break;
      if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')) break;
      if (c == '\\') {
        c = get();
        if (c == EOF) break;
      }
      if (length + 1 < NETRC_TOKEN_SIZE) {
        token[length++] = static_cast<char>(c);
      } else {
        *overLong = true;
      }
      c = get();
    }
    if (c == '\n') atLineStart_ = true;
    token[*overLong ? 0 : length] = '\0';
    return true;
  }

  // Skips a macro body: the lines up to and including the next empty one
  // (or the end of the file). The body starts behind the macro's name line.
  void skipMacroBody() {
    int c = atLineStart_ ? '\n' : get();
    while (c != EOF && c != '\n') c = get();
    int previous = '\n';
    c = get();
    while (c != EOF) {
      if (c == '\n' && previous == '\n') return;
      if (c != '\r') previous = c;
      c = get();
    }
  }

 private:
  int get() {
    if (read_ >= NETRC_BYTE_LIMIT) return EOF;
    int c = std::getc(file_);
    if (c != EOF) ++read_;
    atLineStart_ = false;
    return c;
  }

  std::FILE* file_;
  long read_ = 0;
  bool atLineStart_ = false;
};

struct Entry {
  bool found = false;
  bool unusable = false;  // a word too long for its field: the entry is ignored
  char user[NETRC_TOKEN_SIZE] = "";
  char secret[NETRC_TOKEN_SIZE] = "";
  bool hasSecret = false;
};

// Keywords and host names alike are whole words, compared without regard
// to case.
bool isWord(const char* token, const char* word) {
  std::size_t length = std::strlen(word);
  return std::strlen(token) == length && equalsIgnoringCase(token, word, length);
}

// Reads the words of one entry, up to the word that starts the next one
// (left in token, *more true) or the end of the file (*more false).
void readEntry(TokenReader* reader, Entry* entry, char* token, bool* more) {
  bool overLong = false;
  *more = false;
  while (reader->next(token, &overLong)) {
    if (isWord(token, "machine") || isWord(token, "default") || isWord(token, "macdef")) {
      *more = true;
      return;
    }
    bool isLogin = isWord(token, "login");
    bool isPassword = isWord(token, "password");
    // Every other keyword (account, port, ...) takes one value, skipped.
    if (!reader->next(token, &overLong)) return;
    if (overLong && (isLogin || isPassword)) entry->unusable = true;
    if (isLogin) copyText(entry->user, sizeof entry->user, token);
    if (isPassword) {
      copyText(entry->secret, sizeof entry->secret, token);
      entry->hasSecret = true;
    }
  }
}

// Finds the entry for host: the first machine entry naming it (or the
// catch-all name), else the first default entry. With anyEntry false only a
// machine entry that names the host itself is taken.
void findEntry(std::FILE* file, const char* host, bool anyEntry, Entry* chosen) {
  TokenReader reader(file);
  char token[NETRC_TOKEN_SIZE];
  Entry fallback;
  bool overLong = false;
  bool more = reader.next(token, &overLong);
  while (more) {
    if (isWord(token, "macdef")) {
      reader.next(token, &overLong);
      reader.skipMacroBody();
      more = reader.next(token, &overLong);
      continue;
    }
    bool isDefault = isWord(token, "default");
    bool isMachine = isWord(token, "machine");
    if (!isDefault && !isMachine) {
      // A word outside any entry is passed over.
      more = reader.next(token, &overLong);
      continue;
    }
    bool matches = false;
    if (isMachine) {
      if (!reader.next(token, &overLong)) return;
      matches = !overLong && (isWord(token, host) || (anyEntry && isWord(token, CATCH_ALL_HOST)));
    }
    Entry entry;
    readEntry(&reader, &entry, token, &more);
    if (matches) {
      *chosen = entry;
      chosen->found = true;
      return;
    }
    if (isDefault && !fallback.found) {
      fallback = entry;
      fallback.found = true;
    }
  }
  if (anyEntry) *chosen = fallback;
}

void showWarning(const char* path) {
  char shown[NETRC_PATH_SIZE * 4 + 16];
  visiblePeerText(shown, sizeof shown, path, std::strlen(path), consoleIsUtf8(), nullptr);
  char line[sizeof shown + 128];
  formatText(line, sizeof line,
             "Warning: the credentials file %s can be read by others; it is not used\r\n", shown);
  consoleWrite(line, std::strlen(line));
}

// The lookup in the credentials file; may fill username and password. With
// anyEntry false only the host's own entry is taken.
void lookUp(UrlRecord* record, bool anyEntry) {
  char path[NETRC_PATH_SIZE];
  if (!findNetrcPath(path, sizeof path)) return;
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return;
  Entry entry;
  findEntry(file, record->hostname, anyEntry, &entry);
  struct stat status;
  bool private_ = fstat(fileno(file), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  std::fclose(file);
  if (!entry.found || entry.unusable) return;
  // A password in a file others may read is no secret: the file is refused.
  if (entry.hasSecret && !private_) {
    showWarning(path);
    return;
  }
  copyText(record->username, USER_NAME_SIZE, entry.user);
  copyText(record->password, PASSWORD_SIZE, entry.secret);
}

// A URL that names a user or a password is never completed from the file.
int completeFromFile(UrlRecord* record, bool anyEntry) {
  if (record->username[0] == '\0' && record->password[0] == '\0') lookUp(record, anyEntry);
  return (record->username[0] != '\0' || record->password[0] != '\0') ? 1 : 0;
}

}  // namespace

int haveCredentials(UrlRecord* record) { return completeFromFile(record, true); }

int haveHostCredentials(UrlRecord* record) { return completeFromFile(record, false); }
