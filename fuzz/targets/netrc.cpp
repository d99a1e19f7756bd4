// The credentials file reader on arbitrary files: the input is written to a
// file that NETRC (or ETC) names, and the lookup runs for a host taken from
// the input. What it fills ends inside its field, is what a model of the
// token format expects (the login and password of the entry for the host),
// and a record that already named a user is never completed from the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzcheck.h"
#include "platform/platform.h"
#include "url/url.h"

namespace {

std::string directory;
std::string filePath;

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// A model of the file's words: blanks, TABs, line ends, FF and VT separate
// them; a word opened by a double quote runs to the next one (blanks kept);
// a backslash takes the next byte as it is. A word is compared and used as a
// C text (up to a NUL in it); one of WORD_LIMIT bytes or more is too long.
constexpr std::size_t WORD_LIMIT = 128;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

class Words {
 public:
  explicit Words(const std::string& file) : file_(file) {}

  // The next word, as the reader sees it: empty when too long.
  bool next(std::string* word, bool* overLong) {
    atLineStart_ = false;
    while (at_ < file_.size() && isSeparator(file_[at_])) ++at_;
    if (at_ == file_.size()) return false;
    std::string whole;
    bool quoted = file_[at_] == '"';
    if (quoted) ++at_;
    while (at_ < file_.size()) {
      char c = file_[at_++];
      if (quoted && c == '"') break;
      if (!quoted && isSeparator(c)) {
        atLineStart_ = c == '\n';
        break;
      }
      if (c == '\\') {
        if (at_ == file_.size()) break;
        c = file_[at_++];
      }
      whole += c;
    }
    *overLong = whole.size() >= WORD_LIMIT;
    *word = *overLong ? std::string() : std::string(whole.c_str());
    return true;
  }

  // A macro body: the rest of the name's line, then lines up to and
  // including an empty one (a CR alone leaves a line empty).
  void skipMacroBody() {
    if (!atLineStart_) {
      while (at_ < file_.size() && file_[at_] != '\n') ++at_;
      if (at_ < file_.size()) ++at_;
    }
    char previous = '\n';
    while (at_ < file_.size()) {
      char c = file_[at_++];
      if (c == '\n' && previous == '\n') return;
      if (c != '\r') previous = c;
    }
  }

 private:
  const std::string& file_;
  std::size_t at_ = 0;
  bool atLineStart_ = false;
};

std::string lowered(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool sameWord(const std::string& word, const char* keyword) { return lowered(word) == keyword; }

struct Expected {
  bool found = false;
  bool unusable = false;
  bool hasSecret = false;
  std::string user;
  std::string secret;
};

// Reads one entry's keyword/value pairs up to the next machine, default or
// macdef word (left in word, *more true) or the end.
void readEntry(Words* words, Expected* entry, std::string* word, bool* more) {
  bool overLong = false;
  *more = false;
  while (words->next(word, &overLong)) {
    if (sameWord(*word, "machine") || sameWord(*word, "default") || sameWord(*word, "macdef")) {
      *more = true;
      return;
    }
    bool isLogin = sameWord(*word, "login");
    bool isPassword = sameWord(*word, "password");
    if (!words->next(word, &overLong)) return;
    if (overLong && (isLogin || isPassword)) entry->unusable = true;
    if (isLogin) entry->user = *word;
    if (isPassword) {
      entry->secret = *word;
      entry->hasSecret = true;
    }
  }
}

// The first machine entry whose whole name equals the host (any case) or is
// the catch-all word; else the first default entry. *danglingMachine: the
// file ends in a machine word without a name.
Expected expectedEntry(const std::string& file, const std::string& host, bool* danglingMachine) {
  Words words(file);
  Expected fallback;
  std::string word;
  bool overLong = false;
  *danglingMachine = false;
  bool more = words.next(&word, &overLong);
  while (more) {
    if (sameWord(word, "macdef")) {
      words.next(&word, &overLong);
      words.skipMacroBody();
      more = words.next(&word, &overLong);
      continue;
    }
    bool isDefault = sameWord(word, "default");
    bool isMachine = sameWord(word, "machine");
    if (!isDefault && !isMachine) {
      more = words.next(&word, &overLong);
      continue;
    }
    bool matches = false;
    if (isMachine) {
      if (!words.next(&word, &overLong)) {
        *danglingMachine = true;
        break;
      }
      matches = !overLong && (lowered(word) == lowered(host) || sameWord(word, "corvane"));
    }
    Expected entry;
    readEntry(&words, &entry, &word, &more);
    if (matches) {
      entry.found = true;
      return entry;
    }
    if (isDefault && !fallback.found) {
      fallback = entry;
      fallback.found = true;
    }
  }
  return fallback;
}

// True when text (not empty) is one word of the file after quote and
// backslash removal.
bool isWordOfFile(const std::string& file, const std::string& text) {
  Words words(file);
  std::string word;
  bool overLong = false;
  while (words.next(&word, &overLong)) {
    if (word == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/corvane-fuzz-netrc-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) std::abort();
  directory = made;
  filePath = directory + "/netrc";
  std::atexit([] {
    unlink(filePath.c_str());
    rmdir(directory.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: bit 0 chooses NETRC or ETC, bit 1 a record that already names a
  // user, bit 2 a private file. Then the host up to the first LF, then the file.
  unsigned choice = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t lineEnd = rest.find('\n');
  std::string host = rest.substr(0, lineEnd);
  std::string file = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);
  host = host.substr(0, std::strlen(host.c_str()));
  if (host.size() >= HOST_NAME_SIZE) host.resize(HOST_NAME_SIZE - 1);
  if (!writeWhole(filePath, file)) std::abort();
  // Bit 2: a file only its owner may read (else one others may read too).
  bool privateFile = (choice & 4) != 0;
  if (chmod(filePath.c_str(), privateFile ? 0600 : 0644) != 0) std::abort();
  if ((choice & 1) != 0) {
    setenv("NETRC", filePath.c_str(), 1);
    unsetenv("ETC");
  } else {
    unsetenv("NETRC");
    setenv("ETC", directory.c_str(), 1);
  }

  UrlRecord record;
  std::memset(&record, 0, sizeof record);
  copyText(record.hostname, HOST_NAME_SIZE, host.c_str());
  bool namedUser = (choice & 2) != 0;
  if (namedUser) copyText(record.username, USER_NAME_SIZE, "given");
  UrlRecord before = record;

  int have = haveCredentials(&record);
  FUZZ_CHECK(have == 0 || have == 1);
  FUZZ_CHECK(fuzz::terminatedWithin(record.username, USER_NAME_SIZE));
  FUZZ_CHECK(fuzz::terminatedWithin(record.password, PASSWORD_SIZE));
  FUZZ_CHECK(std::memcmp(record.hostname, before.hostname, HOST_NAME_SIZE) == 0);
  FUZZ_CHECK(have == ((record.username[0] != '\0' || record.password[0] != '\0') ? 1 : 0));
  if (namedUser) {
    FUZZ_CHECK(std::memcmp(&record, &before, sizeof record) == 0);
    return 0;
  }
  // What is filled is the chosen entry's login and password, whole: the
  // first machine entry naming the host or the catch-all word, else the
  // first default entry; nothing from an entry with a word too long for its
  // field, and no password (nor user) from a file others may read.
  bool danglingMachine = false;
  Expected expected = expectedEntry(file, host, &danglingMachine);
  bool usable = expected.found && !expected.unusable && (!expected.hasSecret || privateFile);
  std::string user = usable ? expected.user : std::string();
  std::string secret = usable ? expected.secret : std::string();
  // A file that ends in a machine word without its name may leave the
  // default entry unused.
  bool none = record.username[0] == '\0' && record.password[0] == '\0';
  if (!(danglingMachine && none)) {
    FUZZ_CHECK(user == record.username);
    FUZZ_CHECK(secret == record.password);
  }
  if (record.password[0] != '\0') FUZZ_CHECK(privateFile);
  // Each is a word of the file after quote removal (a macro body may hold
  // an unmatched quote, so this is asked only of files without one).
  bool hasMacro = lowered(file).find("macdef") != std::string::npos;
  for (const char* field : {record.username, record.password}) {
    if (field[0] == '\0') continue;
    FUZZ_CHECK(std::strlen(field) < WORD_LIMIT);
    if (!hasMacro) FUZZ_CHECK(isWordOfFile(file, field));
  }
  return 0;
}
