// The outcome record: with CORVANE_RECORD naming a file, every run appends
// one line to it at its end, whatever the end, so a batch of runs can be
// judged afterwards with cut or awk. Each line goes out in one write on a
// descriptor opened for appending, so runs that end at the same moment never
// interleave their lines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "session/session.h"

static constexpr std::size_t RECORD_URL_SIZE = 4096;
static constexpr std::size_t RECORD_LINE_SIZE = 16384;

// Guards the texts below and localFileName: the run may end on any thread.
static std::mutex recordLock;
static char recordUrl[RECORD_URL_SIZE] = "-";
static char schemeWord[32] = "-";
static std::time_t recordStartWall = 0;
static double recordStartPrecise = 0;
// The noted outcome, as an Outcome's number; -1 while none was noted.
static std::atomic<int> notedOutcome{-1};
static std::atomic<std::int64_t> bytesSaved{0};
static std::atomic<std::int64_t> bytesAnnounced{-1};
// Set once a line per file was written: the run's own line then stands for
// the whole set and names no single file or announced size.
static std::atomic<bool> fileLinesWritten{false};

void recordStart() {
  recordStartWall = wallClockSeconds();
  recordStartPrecise = monotonicPrecise();
}

bool setLocalFileName(const char* name) {
  std::lock_guard<std::mutex> hold(recordLock);
  return copyText(localFileName, LOCAL_NAME_SIZE, name);
}

void recordUrlText(const char* maskedUrl) {
  std::lock_guard<std::mutex> hold(recordLock);
  copyText(recordUrl, sizeof recordUrl, maskedUrl);
  if (recordUrl[0] == '\0') copyText(recordUrl, sizeof recordUrl, "-");
}

void recordScheme(const char* urlText) {
  const char* colon = std::strchr(urlText, ':');
  std::size_t length = colon == nullptr ? 0 : static_cast<std::size_t>(colon - urlText);
  if (length == 0 || length >= sizeof schemeWord) return;
  std::lock_guard<std::mutex> hold(recordLock);
  for (std::size_t i = 0; i < length; ++i) {
    char c = urlText[i];
    schemeWord[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  schemeWord[length] = '\0';
}

const char* outcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Url: return "url";
    case Outcome::Connect: return "connect";
    case Outcome::NotFound: return "not-found";
    case Outcome::HttpStatus: return "http-status";
    case Outcome::Login: return "login";
    case Outcome::Exists: return "exists";
    case Outcome::WriteError: return "write-error";
    case Outcome::Cut: return "cut";
    case Outcome::Usage: return "usage";
    case Outcome::Refused: return "refused";
    case Outcome::Timeout: return "timeout";
    case Outcome::Break: return "break";
  }
  return "refused";
}

void noteOutcome(Outcome outcome) { notedOutcome.store(static_cast<int>(outcome), std::memory_order_relaxed); }

void noteBytesSaved(std::int64_t count) { bytesSaved.fetch_add(count, std::memory_order_relaxed); }

void noteBytesAnnounced(std::int64_t count) { bytesAnnounced.store(count, std::memory_order_relaxed); }

Outcome outcomeOfEnd(int status, Outcome ending) {
  int noted = notedOutcome.load(std::memory_order_relaxed);
  if (status >= EXIT_BREAK_BASE) return Outcome::Break;
  if (status == EXIT_TIMED_OUT) return Outcome::Timeout;
  if (noted >= 0) return static_cast<Outcome>(noted);
  if (status == EXIT_NORMAL) return Outcome::Ok;
  return ending;
}

// Appends text to the line with every backslash, TAB and line break escaped,
// so that a field never splits the line or the record's columns.
static void appendField(char* line, std::size_t limit, std::size_t* used, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const char* escaped = nullptr;
    switch (*p) {
      case '\\': escaped = "\\\\"; break;
      case '\t': escaped = "\\t"; break;
      case '\n': escaped = "\\n"; break;
      case '\r': escaped = "\\r"; break;
      default: break;
    }
    std::size_t length = escaped != nullptr ? 2 : 1;
    if (*used + length > limit) return;
    if (escaped != nullptr) {
      std::memcpy(line + *used, escaped, 2);
    } else {
      line[*used] = *p;
    }
    *used += length;
  }
}

std::size_t formatRecordLine(char* line, std::size_t size, const RecordFields& fields) {
  char stamp[32];
  std::tm parts{};
  gmtime_r(&fields.startTime, &parts);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  char saved[32], announced[32], milliseconds[32], status[16];
  formatText(saved, sizeof saved, "%lld", static_cast<long long>(fields.bytesSaved));
  if (fields.bytesAnnounced < 0) {
    copyText(announced, sizeof announced, "-");
  } else {
    formatText(announced, sizeof announced, "%lld", static_cast<long long>(fields.bytesAnnounced));
  }
  formatText(milliseconds, sizeof milliseconds, "%lld", static_cast<long long>(fields.milliseconds));
  formatText(status, sizeof status, "%d", fields.status);
  const char* values[] = {stamp,        fields.url, fields.scheme, fields.outcome, saved,
                          announced,    milliseconds, status,      fields.localFile};
  constexpr std::size_t fieldCount = sizeof values / sizeof values[0];
  if (size < 2 * fieldCount + 1) return 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < fieldCount; ++i) {
    if (i > 0) line[used++] = '\t';
    // A field that does not fit is cut, keeping room for the separators and
    // the line end that follow (and the terminator).
    std::size_t limit = size - (fieldCount - i) - 1;
    appendField(line, limit, &used, values[i] != nullptr && values[i][0] != '\0' ? values[i] : "-");
  }
  line[used++] = '\n';
  line[used] = '\0';
  return used;
}

static void appendRecordLine(const char* line, std::size_t length) {
  const char* path = std::getenv("CORVANE_RECORD");
  if (path == nullptr || path[0] == '\0') return;
  int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // One write: appends of whole lines by many processes never interleave.
  ssize_t written = descriptor == -1 ? -1 : write(descriptor, line, length);
  int error = errno;
  if (descriptor != -1 && close(descriptor) != 0 && written >= 0) {
    written = -1;
    error = errno;
  }
  if (written == static_cast<ssize_t>(length)) return;
  // Named once per run on the console (standard error), whatever -q says: a record that
  // is asked for and not written would pass for a run that never happened.
  static std::atomic<int> warned{0};
  if (warned.exchange(1) != 0) return;
  consolePrint("Warning: could not write the outcome record to %s: %s\n", path,
               written < 0 ? std::strerror(error) : "short write");
  consoleFlush();
}

static const char* shownLocalFile(const char* name) {
  return (name[0] == '\0' || std::strcmp(name, NO_FILE_NAME) == 0) ? "-" : name;
}

// Bytes of a name that stay as they are in a URL's path; every other one
// is written as %XX, so the URL names the file again when it is given back
// (a '*' or '?' in it is no wildcard, a blank or '%' no other name).
static bool keptInPath(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::strchr("%#?*\\\"<>^`{|}", c) == nullptr;
}

void siblingUrl(char* out, std::size_t size, const char* url, const char* name) {
  if (size == 0) return;
  const char* scheme = std::strstr(url, "://");
  const char* path = scheme == nullptr ? nullptr : std::strchr(scheme + 3, '/');
  std::size_t baseLength = std::strlen(url);
  bool addSlash = path == nullptr;
  if (path != nullptr) baseLength = static_cast<std::size_t>(std::strrchr(path, '/') - url) + 1;
  if (!copyTextPart(out, size, url, baseLength)) {
    out[0] = '\0';
    return;
  }
  std::size_t used = std::strlen(out);
  if (addSlash && used + 1 < size) {
    out[used++] = '/';
    out[used] = '\0';
  }
  static const char HEX[] = "0123456789ABCDEF";
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(name); *at != '\0'; ++at) {
    std::size_t need = keptInPath(*at) ? 1 : 3;
    if (used + need >= size) break;
    if (need == 1) {
      out[used++] = static_cast<char>(*at);
    } else {
      out[used++] = '%';
      out[used++] = HEX[*at >> 4];
      out[used++] = HEX[*at & 15];
    }
  }
  out[used] = '\0';
}

void recordFileOutcome(const char* fileName, Outcome outcome, std::int64_t saved, std::int64_t announced,
                       double startedAt, int status) {
  RecordFields fields{};
  fields.startTime = recordStartWall;
  char fileUrl[RECORD_URL_SIZE];
  {
    std::lock_guard<std::mutex> hold(recordLock);
    siblingUrl(fileUrl, sizeof fileUrl, recordUrl, fileName);
  }
  fields.url = fileUrl;
  fields.scheme = schemeWord;
  fields.outcome = outcomeWord(outcome);
  fields.bytesSaved = saved;
  fields.bytesAnnounced = announced;
  fields.milliseconds = static_cast<std::int64_t>((monotonicPrecise() - startedAt) * 1000.0);
  fields.status = status;
  fields.localFile = shownLocalFile(fileName);
  char line[RECORD_LINE_SIZE];
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(recordLock);
    length = formatRecordLine(line, sizeof line, fields);
  }
  appendRecordLine(line, length);
  fileLinesWritten.store(true, std::memory_order_relaxed);
}

void writeRunRecord(int status, Outcome ending) {
  RecordFields fields{};
  fields.startTime = recordStartWall;
  fields.url = recordUrl;
  fields.scheme = schemeWord;
  fields.outcome = outcomeWord(outcomeOfEnd(status, ending));
  fields.bytesSaved = bytesSaved.load(std::memory_order_relaxed);
  bool perFile = fileLinesWritten.load(std::memory_order_relaxed);
  fields.bytesAnnounced = perFile ? -1 : bytesAnnounced.load(std::memory_order_relaxed);
  fields.milliseconds = static_cast<std::int64_t>((monotonicPrecise() - recordStartPrecise) * 1000.0);
  fields.status = status;
  char line[RECORD_LINE_SIZE];
  std::size_t length = 0;
  // The name is read under the lock once, for the record and the log: the
  // main thread may be naming the next file while another thread ends.
  char shownFile[LOCAL_NAME_SIZE];
  {
    std::lock_guard<std::mutex> hold(recordLock);
    copyText(shownFile, sizeof shownFile, perFile ? "-" : shownLocalFile(localFileName));
    fields.localFile = shownFile;
    length = formatRecordLine(line, sizeof line, fields);
  }
  writeLogEnd(status, fields.outcome, fields.bytesSaved, shownFile);
  appendRecordLine(line, length);
}
