// The rules every end-to-end run is held to: the terminal sees only the
// program's own escape sequences, and a password stays out of everything a
// run shows or leaves, and out of its command line. Counts the runs it
// checked and says so once when the test program ends.
#include "invariants.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace {

// The program's own sequences: its colours (working, plain, yellow, red,
// green, the two cyans of the news display), erase to the end of the line,
// the terminal's own attributes at the end, and the cursor hidden and shown.
const char* const OWN_SEQUENCES[] = {
    "\x1b[1;37;40m", "\x1b[0;37;40m", "\x1b[1;33;40m", "\x1b[1;31;40m", "\x1b[1;32;40m", "\x1b[1;36;40m",
    "\x1b[0;36;40m", "\x1b[K",        "\x1b[0m",       "\x1b[?25l",     "\x1b[?25h",
};

std::atomic<int> escapeWaivers{0};
std::atomic<int> secretWaivers{0};
std::atomic<long> escapeRuns{0};
std::atomic<long> secretRuns{0};

// Says once, at the end of the test program, how many runs were checked;
// with CORVANE_INVARIANT_TALLY naming a file, also appends the counts there
// (one line per test program), so a whole suite's runs can be summed.
class TallyEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (getpid() != owner_) return;
    long escapes = escapeRuns.load(), secrets = secretRuns.load();
    if (escapes == 0 && secrets == 0) return;
    std::printf("invariants: %ld runs held to the escape rule, %ld to the secret rule\n", escapes, secrets);
    const char* tally = std::getenv("CORVANE_INVARIANT_TALLY");
    if (tally == nullptr || *tally == '\0') return;
    int fd = open(tally, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[64];
    int length = std::snprintf(line, sizeof line, "%ld %ld\n", escapes, secrets);
    if (length > 0 && write(fd, line, static_cast<std::size_t>(length)) < 0) {
      // Only a tally; the tests' own results stand either way.
    }
    close(fd);
  }

 private:
  pid_t owner_ = getpid();
};

[[maybe_unused]] ::testing::Environment* const tallyEnvironment =
    ::testing::AddGlobalTestEnvironment(new TallyEnvironment);

std::string lookup(const std::vector<std::pair<std::string, std::string>>& env, const char* name) {
  for (const auto& entry : env) {
    if (entry.first == name) return entry.second;
  }
  return "";
}

bool mentionsUtf8(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find("utf-8") != std::string::npos || value.find("utf8") != std::string::npos;
}

std::string inDir(const std::string& dir, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return dir + "/" + path;
}

// The length of the UTF-8 character at bytes[i] and its code point; 0 when
// the bytes there are no valid character.
std::size_t utf8Character(const std::string& bytes, std::size_t i, unsigned* code) {
  unsigned char c = static_cast<unsigned char>(bytes[i]);
  std::size_t length;
  unsigned value;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    value = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    value = c & 0x07u;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Every 4-character piece of each secret, less the pieces the run was told in the open: those prove
// nothing when they show.
std::vector<std::string> secretPieces(const RunWatch& watch) {
  std::vector<std::string> pieces;
  for (const std::string& secret : watch.secrets) {
    for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
      std::string piece = secret.substr(at, 4);
      if (watch.open.find(piece) != std::string::npos) continue;
      bool known = false;
      for (const std::string& other : pieces) known = known || other == piece;
      if (!known) pieces.push_back(piece);
    }
  }
  return pieces;
}

// The first piece that text holds, and where; npos when none.
std::size_t findPiece(const std::string& text, const std::vector<std::string>& pieces, std::string* which) {
  std::size_t first = std::string::npos;
  for (const std::string& piece : pieces) {
    std::size_t at = text.find(piece);
    if (at < first) {
      first = at;
      *which = piece;
    }
  }
  return first;
}

std::string around(const std::string& bytes, std::size_t at) {
  std::size_t from = at > 24 ? at - 24 : 0;
  return visible(bytes.substr(from, at - from)) + " >>" + visible(bytes.substr(at, 24));
}

// A masked copy of text: every secret replaced by asterisks.
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "********");
      at += 8;
    }
  }
  return text;
}

}  // namespace

std::size_t foreignControlAt(const std::string& bytes, bool utf8) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      std::size_t length = 0;
      for (const char* own : OWN_SEQUENCES) {
        std::size_t ownLength = std::strlen(own);
        if (bytes.compare(i, ownLength, own) == 0) length = ownLength;
      }
      if (length == 0) return i;
      i += length;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (!utf8) {
      if (c <= 0x9F) return i;
      ++i;
      continue;
    }
    unsigned code = 0;
    std::size_t length = utf8Character(bytes, i, &code);
    if (length == 0) {
      // Not part of a character: a terminal may take a raw 0x80-0x9F for C1.
      if (c <= 0x9F) return i;
      ++i;
      continue;
    }
    if (code <= 0x9F) return i;
    i += length;
  }
  return std::string::npos;
}

std::string urlPassword(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon + 2 >= url.size()) return "";
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (!slash(url[colon + 1]) || !slash(url[colon + 2])) return "";
  std::string rest = url.substr(colon + 3);
  // The user part runs to the last '@' before the first slash; a quoted
  // stretch may hold either.
  std::size_t lastAt = std::string::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (slash(c)) break;
    if (c == '@') lastAt = i;
  }
  if (lastAt == std::string::npos) return "";
  std::string user = rest.substr(0, lastAt);
  std::size_t split = user.find(':');
  if (split == std::string::npos) return "";
  std::string password = user.substr(split + 1);
  if (password.size() >= 2 && password.front() == '\'' && password.back() == '\'') {
    password = password.substr(1, password.size() - 2);
  }
  return password;
}

std::vector<std::string> netrcPasswords(const std::string& text) {
  std::vector<std::string> passwords;
  std::vector<std::string> tokens;
  std::string token;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == "password") passwords.push_back(tokens[i + 1]);
  }
  return passwords;
}

RunWatch::RunWatch(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir) {
  escapes = escapeWaivers.load() == 0;
  std::string locale = lookup(env, "LC_ALL");
  if (locale.empty()) locale = lookup(env, "LC_CTYPE");
  if (locale.empty()) locale = lookup(env, "LANG");
  utf8 = mentionsUtf8(locale);

  // Only corvane is asked to keep passwords: linkshed and the scripts pass
  // URLs on as they are.
  if (program != corvanePath() || secretWaivers.load() != 0) return;
  std::vector<std::string> found;
  for (const std::string& arg : args) {
    std::string password = urlPassword(arg);
    if (!password.empty()) found.push_back(password);
  }
  std::string netrc = lookup(env, "NETRC");
  if (netrc.empty() && !lookup(env, "ETC").empty()) netrc = lookup(env, "ETC") + "/netrc";
  std::string netrcText = readFile(inDir(dir, netrc));
  if (netrc.empty()) netrcText = readFile(inDir(dir, lookup(env, "HOME") + "/.netrc"));
  for (const std::string& password : netrcPasswords(netrcText)) found.push_back(password);
  for (const std::string& password : found) {
    if (password.size() >= 4) secrets.push_back(password);
  }
  if (secrets.empty()) return;

  for (const std::string& arg : args) open += masked(arg, secrets) + "\n";
  for (const auto& entry : env) open += masked(entry.second, secrets) + "\n";
  open += masked(netrcText, secrets);
  std::string etc = lookup(env, "ETC");
  logPath = inDir(dir, etc.empty() ? "corvane.log" : etc + "/corvane.log");
  recordPath = inDir(dir, lookup(env, "CORVANE_RECORD"));
}

void RunWatch::sample(pid_t pid) {
  if (secrets.empty() || !cmdlineSeen.empty()) return;
  // Only a process that sleeps (waits for a peer, a pipe, a thread) has
  // surely read its URL; before that its arguments are still its own.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return;
  std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : cmdline) {
    if (c == '\0') c = ' ';
  }
  std::string piece;
  if (findPiece(cmdline, secretPieces(*this), &piece) != std::string::npos) cmdlineSeen = cmdline;
}

void RunWatch::check(const RunResult& result) {
  const std::pair<const char*, const std::string*> streams[] = {
      {"console", &result.console}, {"standard output", &result.out}, {"standard error", &result.err}};
  if (escapes) {
    ++escapeRuns;
    for (const auto& [name, bytes] : streams) {
      std::size_t at = foreignControlAt(*bytes, utf8);
      if (at != std::string::npos) {
        ADD_FAILURE() << "escape rule: the " << name << " holds a control that is not the program's own at byte "
                      << at << ": " << around(*bytes, at);
      }
    }
  }
  if (secrets.empty()) return;
  ++secretRuns;
  std::vector<std::string> pieces = secretPieces(*this);
  if (pieces.empty()) return;
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto& [name, bytes] : streams) places.emplace_back(name, *bytes);
  places.emplace_back("session log", readFile(logPath));
  if (!recordPath.empty()) places.emplace_back("outcome record", readFile(recordPath));
  if (!cmdlineSeen.empty()) places.emplace_back("command line", cmdlineSeen);
  for (const auto& [name, text] : places) {
    std::string piece;
    std::size_t at = findPiece(text, pieces, &piece);
    if (at != std::string::npos) {
      ADD_FAILURE() << "secret rule: the " << name << " holds \"" << piece << "\" of a password at byte " << at
                    << ": " << around(text, at);
    }
  }
}

InvariantWaiver::InvariantWaiver(unsigned kinds, const char* reason) : kinds_(kinds) {
  (void)reason;
  if ((kinds_ & INVARIANT_ESCAPES) != 0) ++escapeWaivers;
  if ((kinds_ & INVARIANT_SECRETS) != 0) ++secretWaivers;
}

InvariantWaiver::~InvariantWaiver() {
  if ((kinds_ & INVARIANT_ESCAPES) != 0) --escapeWaivers;
  if ((kinds_ & INVARIANT_SECRETS) != 0) --secretWaivers;
}
