// The HTTP client: one HTTP/1.0 GET for the URL's path, the reply header
// taken from the first block and judged, then the body saved to the local
// file behind a turning progress mark, and a closing summary. A plain body is
// moved into the file inside the kernel; one to strip (-s) or to harvest (-g)
// is read block by block, as is any body the kernel will not splice.
#include "web/web.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"
#include "web/scan/scan.h"

// The request holds any path and any user-agent text the record and the
// settings can hold, so it is never cut.
constexpr std::size_t REQUEST_TEXT_SIZE = URL_PATH_SIZE + AUTHORITY_SIZE + USER_AGENT_SIZE + HTTP_REQUEST_SIZE;
constexpr std::size_t HEADER_TEXT_SIZE = 2048;
constexpr std::size_t FIRST_PART_SIZE = 2048;
// The file name of a path is at most as long as the path.
constexpr std::size_t REMOTE_NAME_HOLD = URL_PATH_SIZE;
// The body goes to disk through a buffer of this size: one write call per
// megabyte instead of one per block.
constexpr std::size_t BODY_FILE_BUFFER_SIZE = 1024 * 1024;

static char bodyFileBuffer[BODY_FILE_BUFFER_SIZE];

// The first block of a reply, and each block of a body read through this
// process; each with room for its terminator (the stripper's as well).
static char headerBlock[HTTP_HEADER_BLOCK + 1];
static char bodyBlock[HTTP_BODY_BLOCK + 1];

static_assert(HTTP_HEADER_BLOCK < HEADER_TEXT_SIZE && HTTP_HEADER_BLOCK < FIRST_PART_SIZE);

long findHeaderEnd(const char* block, std::size_t length, int* separator) {
  // The block is searched as text; bytes after a NUL are not looked at.
  std::size_t textLength = strnlen(block, length);
  long doubleLf = -1;
  long lfCrLf = -1;
  for (std::size_t i = 0; i + 1 < textLength && (doubleLf < 0 || lfCrLf < 0); ++i) {
    if (block[i] != '\n') continue;
    if (doubleLf < 0 && block[i + 1] == '\n') doubleLf = static_cast<long>(i);
    if (lfCrLf < 0 && i + 2 < textLength && block[i + 1] == '\r' && block[i + 2] == '\n') lfCrLf = static_cast<long>(i);
  }
  // A first occurrence at the very start does not count.
  if (doubleLf == 0) doubleLf = -1;
  if (lfCrLf == 0) lfCrLf = -1;
  if (doubleLf > 0 && lfCrLf > 0 && lfCrLf < doubleLf) {
    *separator = 3;
    return lfCrLf;
  }
  if (doubleLf > 0) {
    *separator = 2;
    return doubleLf;
  }
  if (lfCrLf > 0) {
    *separator = 3;
    return lfCrLf;
  }
  return -1;
}

// The field of the header line whose name is name (any case): its value,
// with the blanks after the colon passed over, and its length up to the line
// end in *length. nullptr when no line has that name. The first line (the
// status line) is no field.
static const char* findHeaderField(const char* header, const char* name, std::size_t* length) {
  std::size_t nameLength = std::strlen(name);
  const char* line = std::strchr(header, '\n');
  while (line != nullptr) {
    ++line;
    if (equalsIgnoringCase(line, name, nameLength) && line[nameLength] == ':') {
      const char* value = line + nameLength + 1;
      while (*value == ' ' || *value == '\t') ++value;
      std::size_t count = std::strcspn(value, "\r\n");
      // Blanks at the end of the line are no part of the value.
      while (count > 0 && (value[count - 1] == ' ' || value[count - 1] == '\t')) --count;
      *length = count;
      return value;
    }
    line = std::strchr(line, '\n');
  }
  return nullptr;
}

// A decimal number at *p (moved behind it); -1 when there is none or it
// does not fit 63 bits.
static std::int64_t takeNumber(const char** p) {
  if (**p < '0' || **p > '9') return -1;
  std::int64_t number = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    int digit = **p - '0';
    if (number > (INT64_MAX - digit) / 10) return -1;
    number = number * 10 + digit;
  }
  return number;
}

std::int64_t announcedLength(const char* header) {
  std::size_t length = 0;
  const char* value = findHeaderField(header, "Content-Length", &length);
  if (value == nullptr) return LENGTH_NONE;
  // Digits only: a sign, any other character or a number past 63 bits makes
  // the value unreadable, which counts as no length.
  const char* end = value;
  std::int64_t number = takeNumber(&end);
  return number >= 0 && end == value + length ? number : LENGTH_NONE;
}

std::size_t statusLineLength(const char* header) { return std::strcspn(header, "\r\n"); }

void appendPeerText(char* out, std::size_t outSize, const char* text, std::size_t count) {
  std::size_t used = std::strlen(out);
  visiblePeerText(out + used, outSize - used, text, count, consoleIsUtf8(), nullptr);
}

int replyStatusCode(const char* header) {
  // The code is the number of three digits after the first word
  // ("HTTP/1.0 200 OK"), followed by a blank or the end of the line.
  std::size_t lineLength = statusLineLength(header);
  std::size_t at = std::strcspn(header, " \t");
  if (at == 0 || at >= lineLength) return -1;
  while (at < lineLength && (header[at] == ' ' || header[at] == '\t')) ++at;
  int code = 0;
  for (int i = 0; i < 3; ++i, ++at) {
    if (at >= lineLength || header[at] < '0' || header[at] > '9') return -1;
    code = code * 10 + (header[at] - '0');
  }
  if (at < lineLength && header[at] != ' ' && header[at] != '\t') return -1;
  return code;
}

// The names of the transfer: remoteName (file name and extension of the
// path, or "index.htm"), remoteExt (its extension when at most 5 characters),
// and localFileName when it is empty or the no-name sentinel.
static void deriveNames(char* remoteName, std::size_t remoteNameSize, char* remoteExt, std::size_t remoteExtSize) {
  PathParts parts;
  splitPath(urlRecord.path, &parts);
  formatText(remoteName, remoteNameSize, "%s%s", parts.name, parts.extension);
  copyText(remoteExt, remoteExtSize, std::strlen(parts.extension) <= REMOTE_EXT_LIMIT ? parts.extension : "");
  if (localFileName[0] == '\0') setLocalFileName("index.htm");
  if (remoteName[0] == '\0') {
    copyText(remoteName, remoteNameSize, "index.htm");
    copyText(remoteExt, remoteExtSize, ".htm");
  }
  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) setLocalFileName(remoteName);
}

// Every byte of a first block without a header end, as upper-case hex on
// standard output; then the run fails, since nothing could be saved.
[[noreturn]] static void dumpBlockAndFail(const char* block, std::size_t length) {
  // The console may hold texts printed before the dump; they go out first,
  // and the dump goes out before the message that follows it.
  consoleFlush();
  for (std::size_t i = 0; i < length; ++i) std::printf("%X ", static_cast<unsigned char>(block[i]));
  std::fflush(stdout);
  fatalError(Outcome::Refused, "Error: no end of the reply header in the first block");
}

// The body's file: opened at the first byte that will be saved (or at the
// clean end of an empty body), so a run that ends before that leaves an
// existing file exactly as it was.
static std::FILE* bodyFile = nullptr;
// A resumed body is appended to what the file holds.
static bool resumingFile = false;

// Readies and opens the local file under the rules of every output file.
// A file that cannot be written ends the run.
static void openBodyFile() {
  if (bodyFile != nullptr) return;
  if (overwriteFiles == 1 && !resumingFile) prepareOutputFile();
  Failure failure = {Outcome::WriteError, "Error: Could not write to file"};
  bodyFile = openOutputFile(&failure);
  if (bodyFile == nullptr) fatalError(failure.outcome, failure.message);
  // Blocks are collected in a large buffer and written together. What
  // arrived before an abrupt end still reaches the file: a failed write
  // closes it here, and every end of the run (watchdog, break, fatal error)
  // flushes the streams that are still open.
  std::setvbuf(bodyFile, bodyFileBuffer, _IOFBF, sizeof bodyFileBuffer);
}

// A failed write ends the run; the file is closed first, so what reached
// the disk stays there.
[[noreturn]] static void failBodyWrite() {
  if (bodyFile != nullptr) std::fclose(bodyFile);
  bodyFile = nullptr;
  fatalError(Outcome::WriteError, "Error: Could not write to file");
}

// Puts what the buffer holds on disk; a failure ends the run as a failed
// write does.
static void flushBody() {
  bool flushed;
  {
    OutputWrite gate;
    flushed = std::fflush(bodyFile) == 0;
  }
  if (!flushed) failBodyWrite();
}

// Writes count bytes, stripped with -s (the bytes end at block[count],
// which is overwritten with a terminator for the stripper). The file is
// opened with the first byte to write, and that first piece goes to disk at
// once, so a file that cannot be written shows before the rest of the body
// is waited for. A failed write ends the run: what is on disk would
// otherwise pass for the whole file.
static void writeBody(char* block, std::size_t count) {
  const char* bytes = block;
  std::size_t length = count;
  if (stripHtml) {
    block[count] = '\0';
    bytes = stripMarkup(block);
    length = std::strlen(bytes);
  }
  if (length == 0) return;
  bool first = bodyFile == nullptr;
  openBodyFile();
  // The count is taken inside the gate, so an end that closes it finds the
  // record's bytes saved equal to what was handed to the file.
  bool written;
  {
    OutputWrite gate;
    written = std::fwrite(bytes, 1, length, bodyFile) == length;
    if (written) noteBytesSaved(static_cast<std::int64_t>(length));
  }
  if (!written) failBodyWrite();
  if (first) flushBody();
}

// The reply is judged by the status code of its first line alone: 2xx is
// saved; 404 and 410 are "not found"; any other code (or none) ends the run
// with the status line, and for a redirection the Location the server gave.
// Nothing has touched the local file at that point.
static void judgeReply(const char* header) {
  int code = replyStatusCode(header);
  if (code >= 200 && code <= 299) return;
  if (code == 404 || code == 410) fatalError(Outcome::NotFound, "HTTP: File not found\r\n");
  static char message[4 * HTTP_HEADER_BLOCK + 256];
  copyText(message, sizeof message, "Error: server answered ");
  appendPeerText(message, sizeof message, header, statusLineLength(header));
  std::size_t locationLength = 0;
  const char* location = findHeaderField(header, "Location", &locationLength);
  if (code >= 300 && code <= 399 && location != nullptr) {
    appendText(message, sizeof message, ", Location: ");
    appendPeerText(message, sizeof message, location, locationLength);
  }
  fatalError(Outcome::HttpStatus, message);
}

static bool harvestable(const char* remoteExt) { return getAllLinks && equalsIgnoringCase(remoteExt, ".htm", 4); }

// The progress of a spliced body: the mark steps once per SPLICE_STEP_BYTES
// of the whole body, the bytes of the first block included.
struct SplicedProgress {
  int* markIndex;
  std::uint64_t total;
  std::uint64_t announced;  // for the plain progress line, or PROGRESS_NO_TOTAL
};

// A piece of the body that the kernel moved into the file: counted as saved,
// as activity, and in the progress steps.
static void noteSplicedPiece(std::size_t count, std::size_t, void* context) {
  stampActivity();
  noteBytesSaved(static_cast<std::int64_t>(count));
  auto* progress = static_cast<SplicedProgress*>(context);
  std::uint64_t before = progress->total / SPLICE_STEP_BYTES;
  progress->total += count;
  for (std::uint64_t step = before; step < progress->total / SPLICE_STEP_BYTES; ++step) progressStep(progress->markIndex);
  progressBytes(progress->total, progress->announced);
}

// Moves the rest of a plain body (nothing to strip, no links to harvest),
// at most limit bytes, into the open file inside the kernel. true when the
// stream has ended or the limit was reached (a failed receive in
// *receiveFailed); false when splicing was refused and the caller reads on
// as usual. A failed write ends the run.
static bool spliceBody(std::uint64_t limit, std::uint64_t* bodyTotal, std::uint64_t announced, int* markIndex,
                       bool* receiveFailed) {
  flushBody();
  std::uint64_t moved = 0;
  SplicedProgress progress{markIndex, *bodyTotal, announced};
  SpliceEnd end = spliceToFileUpTo(controlSocket, fileno(bodyFile), limit, &moved, noteSplicedPiece, &progress);
  *bodyTotal += moved;
  if (end == SPLICE_WRITE_FAILED) failBodyWrite();
  *receiveFailed = end == SPLICE_RECEIVE_FAILED;
  return end != SPLICE_REFUSED;
}

// Counts the bytes that came after the announced length and are at hand at
// once (read along with the body, or already waiting), without waiting for
// more: a server that keeps the connection open after its body does not
// hold the run. At most DROP_COUNT_BLOCKS blocks are looked at.
constexpr int DROP_COUNT_BLOCKS = 256;
static std::uint64_t countBytesPastBody() {
  std::uint64_t dropped = 0;
  for (int i = 0; i < DROP_COUNT_BLOCKS && waitReadable(controlSocket, 0) == 1; ++i) {
    long count = receiveRaw(controlSocket, bodyBlock, HTTP_BODY_BLOCK);
    if (count <= 0) break;
    dropped += static_cast<std::uint64_t>(count);
  }
  return dropped;
}

// The size of the local file that -c goes on from: a regular file (through
// a link only at a name typed on the command line); 0 when there is none,
// it is empty, or -s changes what is saved (its size then counts no bytes
// of the server's).
static std::int64_t resumeOffset() {
  if (!resumeMode || stripHtml) return 0;
  struct stat existing;
  if (lstat(localFileName, &existing) != 0) return 0;
  if (S_ISLNK(existing.st_mode) && (!outputNameTyped() || stat(localFileName, &existing) != 0)) return 0;
  if (!S_ISREG(existing.st_mode)) return 0;
  return static_cast<std::int64_t>(existing.st_size);
}

// The Content-Range of a header: "bytes FIRST-LAST/TOTAL" (TOTAL "*" gives
// -1), or "bytes */TOTAL" (FIRST and LAST -1). False when there is none or
// it reads otherwise.
static bool contentRange(const char* header, std::int64_t* first, std::int64_t* last, std::int64_t* total) {
  std::size_t length = 0;
  const char* value = findHeaderField(header, "Content-Range", &length);
  if (value == nullptr || length < 6 || !equalsIgnoringCase(value, "bytes ", 6)) return false;
  char text[128];
  if (!copyTextPart(text, sizeof text, value + 6, length - 6)) return false;
  const char* p = text;
  while (*p == ' ') ++p;
  *first = -1;
  *last = -1;
  if (*p == '*') {
    ++p;
  } else {
    *first = takeNumber(&p);
    if (*first < 0 || *p != '-') return false;
    ++p;
    *last = takeNumber(&p);
    if (*last < 0) return false;
  }
  if (*p != '/') return false;
  ++p;
  if (*p == '*' && p[1] == '\0') {
    *total = -1;
    return *first >= 0;
  }
  *total = takeNumber(&p);
  return *total >= 0 && *p == '\0';
}

// The run's current request: the URL asked for (the user's, then each
// redirect's), the proxy it goes through, and the credentials of each.
static UrlRecord originRecord;
static UrlRecord proxyRecord;
static char serverCredentials[BASIC_TEXT_SIZE];
static char proxyCredentials[BASIC_TEXT_SIZE];

// Connects to the server of urlRecord, or to its proxy (with a tunnel for
// https), and starts TLS with the server where its scheme asks for it. The
// server's certificate is checked against its own name in either case.
static bool connectForRequest() {
  bool proxied = proxyUsedFor(&urlRecord, &proxyRecord);
  proxyCredentials[0] = '\0';
  if (proxied && (proxyRecord.username[0] != '\0' || proxyRecord.password[0] != '\0')) {
    basicCredentials(proxyRecord.username, proxyRecord.password, proxyCredentials, sizeof proxyCredentials);
  }
  explicit_bzero(proxyRecord.password, sizeof proxyRecord.password);
  connectControl(proxied ? proxyRecord.hostname : urlRecord.hostname, proxied ? proxyRecord.port : urlRecord.port);
  if (proxied && urlRecord.secure != 0) openTunnel(&urlRecord, proxyCredentials[0] != '\0' ? proxyCredentials : nullptr);
  if (urlRecord.secure != 0) secureControl(urlRecord.hostname);
  enterRunPhase(proxied ? proxyRecord.hostname : urlRecord.hostname);
  // Through a tunnel the proxy sees nothing of the request.
  return proxied && urlRecord.secure == 0;
}

// Sends the GET request for urlRecord: through a proxy (for http) with the
// absolute URL; the server's credentials only to the scheme, host and port
// they were given for; a Range from rangeFrom when it is past 0. The echo
// and the log show the credentials as asterisks.
static void sendRequest(bool viaProxy, std::int64_t rangeFrom) {
  static char target[3 * URL_PATH_SIZE + 8];
  static char pathText[3 * URL_PATH_SIZE + 8];
  if (!encodeRequestPath(urlRecord.path, pathText, sizeof pathText)) {
    fatalError(Outcome::Refused, "Error: the URL's path is too long");
  }
  // The Host line names the site: a server that holds several sites picks
  // the one the URL names by it.
  char authority[AUTHORITY_SIZE];
  formatAuthority(&urlRecord, authority, sizeof authority);
  if (viaProxy) {
    formatText(target, sizeof target, "http://%s%s", authority, pathText);
  } else {
    copyText(target, sizeof target, pathText);
  }
  static char request[REQUEST_TEXT_SIZE + 3 * URL_PATH_SIZE + 2 * BASIC_TEXT_SIZE];
  static char shown[sizeof request];
  formatText(request, sizeof request, "GET %s HTTP/1.0\r\nHost: %s\r\nAccept: */*; q=0.300\r\nUser-Agent: %s \r\n",
             target, authority, userAgent);
  copyText(shown, sizeof shown, request);
  if (serverCredentials[0] != '\0' && sameOrigin(&urlRecord, &originRecord)) {
    appendText(request, sizeof request, "Authorization: Basic ");
    appendText(request, sizeof request, serverCredentials);
    appendText(request, sizeof request, "\r\n");
    appendText(shown, sizeof shown, "Authorization: Basic ********\r\n");
  }
  if (viaProxy && proxyCredentials[0] != '\0') {
    appendText(request, sizeof request, "Proxy-Authorization: Basic ");
    appendText(request, sizeof request, proxyCredentials);
    appendText(request, sizeof request, "\r\n");
    appendText(shown, sizeof shown, "Proxy-Authorization: Basic ********\r\n");
  }
  if (rangeFrom > 0) {
    char range[64];
    formatText(range, sizeof range, "Range: bytes=%" PRId64 "-\r\n", rangeFrom);
    appendText(request, sizeof request, range);
    appendText(shown, sizeof shown, range);
  }
  appendText(request, sizeof request, "\r\n");
  appendText(shown, sizeof shown, "\r\n");
  sendText(controlSocket, request);
  explicit_bzero(request, sizeof request);
  watchText(shown);
}

// The reply header of the current request, and the body bytes that came
// with it.
static char header[HEADER_TEXT_SIZE];
static char firstPart[FIRST_PART_SIZE];
static std::size_t firstLength = 0;

// Takes the reply header from the first block: from a server the whole
// header must come in the first receive. A proxy (tinyproxy sends its
// status line by itself) may send it in pieces: with gather they are
// joined, up to the same HTTP_HEADER_BLOCK bytes, until the header's end or
// the close.
static void receiveHeader(bool gather) {
  int received = receiveBlock(controlSocket, headerBlock, HTTP_HEADER_BLOCK);
  if (received < 0) fatalError(Outcome::Cut, "Error: retrieving header from server");
  std::size_t blockLength = static_cast<std::size_t>(received);
  int separator = 0;
  long headerEnd = findHeaderEnd(headerBlock, blockLength, &separator);
  while (gather && headerEnd < 0 && blockLength < HTTP_HEADER_BLOCK && std::strlen(headerBlock) == blockLength) {
    int more = receiveBlock(controlSocket, headerBlock + blockLength, HTTP_HEADER_BLOCK - blockLength);
    if (more < 0) break;
    stampActivity();
    blockLength += static_cast<std::size_t>(more);
    headerEnd = findHeaderEnd(headerBlock, blockLength, &separator);
  }
  if (headerEnd < 0) dumpBlockAndFail(headerBlock, blockLength);
  copyTextPart(header, sizeof header, headerBlock, static_cast<std::size_t>(headerEnd));
  std::size_t bodyStart = static_cast<std::size_t>(headerEnd) + static_cast<std::size_t>(separator);
  firstLength = blockLength - bodyStart;
  std::memcpy(firstPart, headerBlock + bodyStart, firstLength);
  firstPart[firstLength] = '\0';
  // The header came from the server: shown with -w in visible form.
  watchPeerText(header, std::strlen(header));
}

// Ends the run with a refused redirect, the URL in visible form.
[[noreturn]] static void refuseRedirect(const char* why, const char* url) {
  static char message[4 * (HOST_NAME_SIZE + URL_PATH_SIZE) + 256];
  copyText(message, sizeof message, why);
  char masked[HOST_NAME_SIZE + URL_PATH_SIZE + 64];
  maskUrlPassword(url, masked, sizeof masked);
  appendPeerText(message, sizeof message, masked, std::strlen(masked));
  fatalError(Outcome::HttpStatus, message);
}

// The reply is a redirect to follow: the next request's URL goes into
// urlRecord, after the hop was shown and logged. False when the reply is
// no redirect to follow (it is then judged as any other).
static bool followRedirect(int* hops) {
  if (!isRedirectStatus(replyStatusCode(header)) || !redirectsFollowed()) return false;
  std::size_t locationLength = 0;
  const char* location = findHeaderField(header, "Location", &locationLength);
  if (location == nullptr || locationLength == 0) return false;
  if (++*hops > REDIRECT_LIMIT) {
    fatalError(Outcome::HttpStatus, "Error: too many redirects");
  }
  static char base[HOST_NAME_SIZE + URL_PATH_SIZE + 32];
  static char next[RESOLVED_LINK_SIZE];
  if (!formatTargetUrl(&urlRecord, base, sizeof base)) base[0] = '\0';
  if (!resolveLocation(base, location, locationLength, next, sizeof next)) {
    if (next[0] == '\0') copyTextPart(next, sizeof next, location, locationLength);
    refuseRedirect("Error: redirected to a URL that is not http or https: ", next);
  }
  static UrlRecord hop;
  if (!parseUrl(next, &hop) || hop.urlType != URL_HTTP) {
    refuseRedirect("Error: redirected to a URL that is not http or https: ", next);
  }
  if (urlRecord.secure != 0 && hop.secure == 0) refuseRedirect("Error: redirect from https to http refused: ", next);
  if (hop.port == 0) hop.port = recordDefaultPort(&hop);
  // A server names no credentials for the next hop; only the user's own go,
  // and only to where the user sent them.
  explicit_bzero(hop.username, sizeof hop.username);
  explicit_bzero(hop.password, sizeof hop.password);
  char shown[HOST_NAME_SIZE + URL_PATH_SIZE + 64];
  maskUrlPassword(next, shown, sizeof shown);
  static char line[4 * sizeof shown + 64];
  copyText(line, sizeof line, "Redirected to ");
  appendPeerText(line, sizeof line, shown, std::strlen(shown));
  appendText(line, sizeof line, "\r\n");
  if (!quietMode) consolePrint("%s", line);
  writeLog(line);
  closeSocket(controlSocket);
  controlSocket = -1;
  urlRecord = hop;
  return true;
}

void httpRetrieve() {
  char remoteName[REMOTE_NAME_HOLD];
  char remoteExt[REMOTE_EXT_LIMIT + 1];

  // Basic credentials: the URL's user and password, else those of the
  // credentials file's entry for its host. They go to this scheme, host and
  // port only.
  serverCredentials[0] = '\0';
  if (haveHostCredentials(&urlRecord) != 0) {
    basicCredentials(urlRecord.username, urlRecord.password, serverCredentials, sizeof serverCredentials);
  }
  originRecord = urlRecord;
  explicit_bzero(originRecord.password, sizeof originRecord.password);

  bool viaProxy = connectForRequest();
  // The names come from the URL the user gave, whatever a redirect names
  // (a run that cannot connect names no local file).
  deriveNames(remoteName, sizeof remoteName, remoteExt, sizeof remoteExt);
  std::int64_t rangeFrom = resumeOffset();
  int hops = 0;
  for (;;) {
    sendRequest(viaProxy, rangeFrom);
    receiveHeader(viaProxy);
    if (!followRedirect(&hops)) break;
    viaProxy = connectForRequest();
  }
  explicit_bzero(serverCredentials, sizeof serverCredentials);
  explicit_bzero(proxyCredentials, sizeof proxyCredentials);

  int code = replyStatusCode(header);
  std::int64_t rangeFirst = -1;
  std::int64_t rangeLast = -1;
  std::int64_t rangeTotal = -1;
  bool ranged = rangeFrom > 0 && contentRange(header, &rangeFirst, &rangeLast, &rangeTotal);
  // A file that is whole already: nothing is asked for, nothing changes.
  if (code == 416 && ranged && rangeFirst < 0 && rangeTotal == rangeFrom) {
    noteBytesAnnounced(rangeTotal);
    if (!quietMode) {
      // The name may hold any byte: shown in visible form.
      static char shown[4 * LOCAL_NAME_SIZE];
      visiblePeerText(shown, sizeof shown, localFileName, std::strlen(localFileName), consoleIsUtf8(), nullptr);
      consolePrint("%s is whole already (%" PRId64 " bytes)\r\n", shown, rangeTotal);
    }
    closeSocket(controlSocket);
    controlSocket = -1;
    return;
  }
  judgeReply(header);
  bool resuming = false;
  if (code == 206 && rangeFrom > 0) {
    if (!ranged || rangeFirst != rangeFrom) {
      fatalError(Outcome::HttpStatus, "Error: the server's part does not start where the local file ends");
    }
    // The part was asked for up to the file's end, and its body is held to
    // the announced length: a part that stops short of either would leave a
    // cut file that passes for whole.
    std::int64_t partLength = announcedLength(header);
    if ((rangeTotal >= 0 && rangeLast + 1 != rangeTotal) ||
        (partLength != LENGTH_NONE && partLength != rangeLast - rangeFirst + 1)) {
      fatalError(Outcome::HttpStatus, "Error: the server's part does not reach the end of the file");
    }
    resuming = true;
    resumingFile = true;
    if (!quietMode) consolePrint("Going on from byte %" PRId64 "\r\n", rangeFrom);
  } else if (rangeFrom > 0 && !quietMode) {
    consolePrint("The server sends the whole file: starting over\r\n");
  }
  std::int64_t contentLength = announcedLength(header);
  bool lengthAnnounced = contentLength != LENGTH_NONE;
  // A resumed file's announced size is the whole file's.
  noteBytesAnnounced(resuming ? (rangeTotal >= 0 ? rangeTotal : LENGTH_NONE) : contentLength);

  double startTime = monotonicPrecise();
  // A length of exactly NO_LENGTH is not announced on the console, but the
  // body is still held to it.
  if (lengthAnnounced && contentLength != NO_LENGTH && !quietMode) {
    char shown[4 * REMOTE_NAME_HOLD + 1];
    consolePrint("%s is %" PRId64 " bytes long\r\n\r\n", visibleName(remoteName, shown, sizeof shown), contentLength);
  }
  // -o keeps an existing local file (a resumed one is meant to be there).
  if (!resuming) refuseExistingOutput();

  // Exactly the announced length is saved: bytes past it are counted and
  // dropped. 64 bits: a body past 4 GiB neither wraps the count nor the
  // judgement of the announced length below.
  std::uint64_t limit = lengthAnnounced ? static_cast<std::uint64_t>(contentLength) : SPLICE_NO_LIMIT;
  std::uint64_t dropped = 0;
  if (firstLength > limit) {
    dropped = firstLength - limit;
    firstLength = static_cast<std::size_t>(limit);
    firstPart[firstLength] = '\0';
  }
  std::uint64_t bodyTotal = firstLength;
  int markIndex = 1;
  if (!quietMode) {
    consolePrint(COLOUR_GREEN);
    progressFirst();
  }
  if (harvestable(remoteExt)) harvestLinks(firstPart, firstLength);
  bodyFile = nullptr;
  writeBody(firstPart, firstLength);

  // A plain body goes from the socket to the file without passing through
  // this process, once the file is open; where the kernel refuses, it is
  // read block by block.
  std::uint64_t announced =
      contentLength >= 0 && contentLength != NO_LENGTH ? static_cast<std::uint64_t>(contentLength) : PROGRESS_NO_TOTAL;
  bool receiveFailed = false;
  bool maySplice = !stripHtml && !harvestable(remoteExt);
  while (bodyTotal < limit) {
    if (maySplice && bodyFile != nullptr) {
      if (spliceBody(limit - bodyTotal, &bodyTotal, announced, &markIndex, &receiveFailed)) break;
      maySplice = false;
      continue;
    }
    std::uint64_t left = limit - bodyTotal;
    long count = receiveRaw(controlSocket, bodyBlock, left < HTTP_BODY_BLOCK ? static_cast<std::size_t>(left) : HTTP_BODY_BLOCK);
    stampActivity();
    if (count < 0) receiveFailed = true;
    if (count <= 0) break;
    std::size_t n = static_cast<std::size_t>(count);
    bodyTotal += n;
    if (harvestable(remoteExt)) harvestLinks(bodyBlock, n);
    writeBody(bodyBlock, n);
    progressStep(&markIndex);
    progressBytes(bodyTotal, announced);
  }
  // A cut transfer keeps what arrived but is not a success. A failed receive
  // after every announced byte has come cuts nothing off.
  bool complete = lengthAnnounced && bodyTotal >= limit;
  if (complete) dropped += countBytesPastBody();
  // An empty body that ended cleanly (an announced length of 0, or no
  // length and an orderly close) still replaces the file.
  if (bodyFile == nullptr && (complete || (!lengthAnnounced && !receiveFailed))) openBodyFile();
  // The last part of the buffer goes out with the close.
  if (bodyFile != nullptr) {
    bool closed;
    {
      OutputWrite gate;
      closed = std::fclose(bodyFile) == 0;
    }
    bodyFile = nullptr;
    if (!closed) failBodyWrite();
  }
  // Milliseconds, never fewer than one: the clock's resolution as the
  // texts give it, so a fast transfer gets a rate and not a division by 0.
  double elapsedMilliseconds = std::floor((monotonicPrecise() - startTime) * 1000.0);
  if (elapsedMilliseconds < 1.0) elapsedMilliseconds = 1.0;

  if (!quietMode) {
    // Every transfer ends with its size, time and rate, as an FTP file does.
    char shown[4 * REMOTE_NAME_HOLD + 1];
    consolePrint(COLOUR_WORKING "\r\n\r\nFinished receiving %s\r\n", visibleName(remoteName, shown, sizeof shown));
    consolePrint("%" PRIu64 " bytes received in %1.0f seconds\n\r", bodyTotal, elapsedMilliseconds / 1000.0);
    consolePrint("For an average rate of %1.1f cps\n\r", static_cast<double>(bodyTotal) * 1000.0 / elapsedMilliseconds);
    if (debugMode) consolePrint("Saved to %s", localFileName);
    consolePrint(COLOUR_PLAIN);
  }
  closeSocket(controlSocket);
  controlSocket = -1;

  // Texts of two numbers each: far below the size.
  char message[160];
  if (dropped > 0) {
    formatText(message, sizeof message, "%" PRIu64 " bytes past the announced length of %" PRId64
               " were not saved\r\n", dropped, contentLength);
    if (!quietMode) consolePrint("%s", message);
    writeLog(message);
  }
  if (lengthAnnounced && !complete) {
    formatText(message, sizeof message, "Error: transfer incomplete, %" PRIu64 " of %" PRId64 " bytes received",
               bodyTotal, contentLength);
    fatalError(Outcome::Cut, message);
  }
  if (receiveFailed && !complete) {
    formatText(message, sizeof message, "Error: transfer broken off, receive failed after %" PRIu64 " bytes",
               bodyTotal);
    fatalError(Outcome::Cut, message);
  }
}
