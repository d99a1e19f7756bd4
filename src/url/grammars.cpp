// The grammar of each scheme: which parts a URL of the scheme has, which are
// mandatory, and where the defaults come from (the anonymous FTP login, the
// newsgroup-list sentinel, the news range and subject filters).
#include "url/url.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr const char* ANONYMOUS_USER = "anonymous";
constexpr const char* DEFAULT_ANONYMOUS_PASSWORD = "pcguest@";
constexpr const char* ANONYMOUS_PASSWORD_VARIABLE = "CORVANE_ANONYMOUS_PASSWORD";

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

bool atEnd(const char* position) { return *position == '\0'; }

void startRecord(UrlRecord* record, UrlType type) {
  std::memset(record, 0, sizeof *record);
  record->urlType = type;
}

// Stores text (all of it) in a field; false when it does not fit, and then
// the field is left empty: a cut path or name would name something else.
bool storeWhole(char* field, std::size_t fieldSize, const char* text, std::size_t length) {
  field[0] = '\0';
  if (length >= fieldSize) return false;
  copyTextPart(field, fieldSize, text, length);
  return true;
}

bool storeRest(char* field, std::size_t fieldSize, const char* rest) {
  return storeWhole(field, fieldSize, rest, std::strlen(rest));
}

// The rest with one trailing '/' or '\' dropped when it is longer than one
// character, as ftp and telnet paths are stored.
bool storeTrimmedPath(UrlRecord* record, const char* rest) {
  std::size_t length = std::strlen(rest);
  if (length > 1 && isPathSeparator(rest[length - 1])) length--;
  return storeWhole(record->path, URL_PATH_SIZE, rest, length);
}

// One news filter entry, from the position up to the next ',' or the end.
// Stretches between backticks are taken unchanged, commas included, without
// the backticks; a missing closing backtick runs to the end. False when the
// entry is longer than a filter field.
bool collectFilter(const char** position, char* entry) {
  const char* p = *position;
  std::size_t used = 0;
  bool fits = true;
  bool quoted = false;
  for (; *p != '\0' && (quoted || *p != ','); p++) {
    if (*p == '`') {
      quoted = !quoted;
      continue;
    }
    if (used + 1 >= FILTER_TEXT_SIZE) {
      fits = false;
      continue;
    }
    entry[used++] = *p;
  }
  entry[used] = '\0';
  *position = p;
  return fits;
}

// The host, which every scheme with a server needs: false (the URL refused)
// when it is missing or does not fit.
bool takeHost(const char** position, UrlRecord* record) {
  if (!parseHost(position, record)) return false;
  if (record->hostname[0] != '\0') return true;
  refuseUrlBecause("no host");
  return false;
}

}  // namespace

const char* anonymousPassword() {
  const char* configured = std::getenv(ANONYMOUS_PASSWORD_VARIABLE);
  if (configured != nullptr && configured[0] != '\0') return configured;
  return DEFAULT_ANONYMOUS_PASSWORD;
}

int parseHttpUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_HTTP);
  // The user part is read so that "user:pass@" is not taken for the host.
  if (parseUserPass(position, record) < 0) return 0;
  if (!takeHost(position, record)) return 0;
  if (parsePort(position, record) < 0) return 0;
  if (!atEnd(*position) && !storeRest(record->path, URL_PATH_SIZE, *position)) return 0;
  return 1;
}

int parseTimeUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_TIME);
  if (!takeHost(position, record)) return 0;
  if (atEnd(*position)) return 1;
  if (parsePort(position, record) < 0) return 0;
  // The time client ignores the path; it is kept for the debug dump.
  if (!atEnd(*position) && !storeRest(record->path, URL_PATH_SIZE, *position)) return 0;
  return 1;
}

int parseFtpUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_FTP);
  if (parseUserPass(position, record) < 0) return 0;
  if (!takeHost(position, record)) return 0;
  if (!haveCredentials(record)) {
    copyText(record->username, USER_NAME_SIZE, ANONYMOUS_USER);
    copyText(record->password, PASSWORD_SIZE, anonymousPassword());
  }
  if (atEnd(*position)) return storeRest(record->path, URL_PATH_SIZE, "/") ? 1 : 0;
  if (parsePort(position, record) < 0) return 0;
  if (atEnd(*position)) return storeRest(record->path, URL_PATH_SIZE, "/") ? 1 : 0;
  // "dir/" names the directory "dir"; a lone "/" stays the root.
  return storeTrimmedPath(record, *position) ? 1 : 0;
}

int parseNntpUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_NNTP);
  if (!takeHost(position, record)) return 0;
  if (atEnd(*position)) return storeRest(record->path, URL_PATH_SIZE, GROUP_LIST_SENTINEL) ? 1 : 0;
  if (parsePort(position, record) < 0) return 0;
  if (isPathSeparator(**position)) (*position)++;
  if (atEnd(*position)) return storeRest(record->path, URL_PATH_SIZE, GROUP_LIST_SENTINEL) ? 1 : 0;

  // The group runs up to the next separator.
  const char* groupEnd = *position;
  while (*groupEnd != '\0' && !isPathSeparator(*groupEnd)) groupEnd++;
  if (!storeWhole(record->path, URL_PATH_SIZE, *position, static_cast<std::size_t>(groupEnd - *position))) return 0;
  *position = groupEnd;
  if (atEnd(*position)) return 1;

  // "/first:last"; a number past 32 bits stands for "higher than any".
  (*position)++;
  scanNumber(position, &record->startNum);
  if (atEnd(*position)) return 1;
  if (**position == ':') {
    (*position)++;
    scanNumber(position, &record->endNum);
  }
  if (**position != ' ' && **position != ',') return 1;

  // Subject filters: " entry,entry,...", each stored in upper case with its
  // sign. A trailing comma adds an empty entry.
  for (std::int32_t count = 0; !atEnd(*position); count++) {
    if (count == static_cast<std::int32_t>(FILTER_COUNT)) {
      refuseUrlWith("Error:20 things to look for max");
      return 0;
    }
    (*position)++;
    if (!collectFilter(position, record->filters[count])) {
      record->filters[count][0] = '\0';
      return 0;
    }
    upperCase(record->filters[count]);
    record->toParse = count + 1;
  }
  return 1;
}

int parseGopherUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_GOPHER);
  if (!takeHost(position, record)) return 0;
  // A gopher URL names its item after the host: "/" at least.
  if (atEnd(*position)) {
    refuseUrlBecause("no item after the host (a gopher URL ends in / at least)");
    return 0;
  }
  if (parsePort(position, record) < 0) return 0;
  if (atEnd(*position)) return 0;
  return storeRest(record->path, URL_PATH_SIZE, *position) ? 1 : 0;
}

int parsePopmailUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_POPMAIL);
  if (atEnd(*position)) {
    refuseUrlBecause("no host");
    return 0;
  }
  // The login comes from the URL only; the credentials file is not read.
  if (parseUserPass(position, record) < 0) return 0;
  if (!takeHost(position, record)) return 0;
  if (atEnd(*position)) return 1;
  if (parsePort(position, record) < 0) return 0;
  // "/first:last"; a number past 32 bits stands for "higher than any".
  if (isPathSeparator(**position)) {
    (*position)++;
    scanNumber(position, &record->startNum);
  }
  if (**position == ':') {
    (*position)++;
    scanNumber(position, &record->endNum);
  }
  return 1;
}

int parseFingerUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_FINGER);
  if (atEnd(*position)) {
    refuseUrlBecause("no host");
    return 0;
  }
  if (parseUserPass(position, record) < 0) return 0;
  if (!takeHost(position, record)) return 0;
  if (atEnd(*position)) return 1;
  if (parsePort(position, record) < 0) return 0;
  if (isPathSeparator(**position)) (*position)++;
  // A user after the slash is the one to finger, whoever stood before '@'.
  if (!atEnd(*position) && !storeRest(record->username, USER_NAME_SIZE, *position)) return 0;
  return 1;
}

int parseTelnetUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_TELNET);
  if (parseUserPass(position, record) < 0) return 0;
  if (!takeHost(position, record)) return 0;
  if (!haveCredentials(record)) return 0;
  if (atEnd(*position)) return 0;
  if (parsePort(position, record) < 0) return 0;
  if (atEnd(*position)) return 0;
  return storeTrimmedPath(record, *position) ? 1 : 0;
}

int parseFileUrl(const char** position, UrlRecord* record) {
  startRecord(record, URL_FILE);
  if (atEnd(*position)) {
    refuseUrlBecause("no path");
    return 0;
  }
  // No host part: a drive letter, backslashes and a leading slash all belong
  // to the path.
  return storeRest(record->path, URL_PATH_SIZE, *position) ? 1 : 0;
}
