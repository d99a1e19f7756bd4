// The HTTP client: one HTTP/1.0 GET for the URL's path, the reply header
// taken from the first block and judged, then the body appended block by
// block to the local file (stripped with -s, harvested with -g) behind a
// turning progress mark, and a closing summary.
#include "web/web.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"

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

static_assert(HTTP_HEADER_BLOCK < HEADER_TEXT_SIZE && HTTP_HEADER_BLOCK < FIRST_PART_SIZE);
static_assert(HTTP_BODY_BLOCK < LINE_BUFFER_SIZE, "a body block and its terminator fit lineBuffer");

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

// Reads the length after "ength:" into *value; false when the header has
// none or its number does not fit 32 bits.
static bool readAnnouncedLength(const char* header, std::int32_t* value) {
  const char* match = std::strstr(header, "ength:");
  if (match == nullptr) return false;
  // "ength:" and one more character (normally a blank) are passed over;
  // then blanks, a sign and the digits up to the first other character.
  const char* number = match + 6;
  if (*number != '\0') ++number;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(number, &end, 10);
  // No digits at all reads as 0, as a plain decimal conversion does.
  if (errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN) return false;
  *value = static_cast<std::int32_t>(parsed);
  return true;
}

std::int32_t announcedLength(const char* header) {
  std::int32_t value = NO_LENGTH;
  return readAnnouncedLength(header, &value) ? value : NO_LENGTH;
}

// The names of the transfer: remoteName (file name and extension of the
// path, or "index.htm"), remoteExt (its extension when at most 5 characters),
// and localFileName when it is empty or the no-name sentinel.
static void deriveNames(char* remoteName, std::size_t remoteNameSize, char* remoteExt, std::size_t remoteExtSize) {
  PathParts parts;
  splitPath(urlRecord.path, &parts);
  formatText(remoteName, remoteNameSize, "%s%s", parts.name, parts.extension);
  copyText(remoteExt, remoteExtSize, std::strlen(parts.extension) <= REMOTE_EXT_LIMIT ? parts.extension : "");
  if (localFileName[0] == '\0') copyText(localFileName, LOCAL_NAME_SIZE, "index.htm");
  if (remoteName[0] == '\0') {
    copyText(remoteName, remoteNameSize, "index.htm");
    copyText(remoteExt, remoteExtSize, ".htm");
  }
  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) copyText(localFileName, LOCAL_NAME_SIZE, remoteName);
}

// Every byte of a first block without a header end, as upper-case hex on
// standard output; then the run fails, since nothing could be saved.
[[noreturn]] static void dumpBlockAndFail(const char* block, std::size_t length) {
  // The console may hold texts printed before the dump; they go out first,
  // and the dump goes out before the message that follows it.
  consoleFlush();
  for (std::size_t i = 0; i < length; ++i) std::printf("%X ", static_cast<unsigned char>(block[i]));
  std::fflush(stdout);
  fatalError("Error: no end of the reply header in the first block");
}

// Writes count bytes, stripped with -s (the bytes end at block[count],
// which is overwritten with a terminator for the stripper). A failed write
// ends the run: what is on disk would otherwise pass for the whole file.
static void writeBody(std::FILE* file, char* block, std::size_t count) {
  const char* bytes = block;
  std::size_t length = count;
  if (stripHtml) {
    block[count] = '\0';
    bytes = stripMarkup(block);
    length = std::strlen(bytes);
  }
  if (length > 0 && std::fwrite(bytes, 1, length, file) != length) {
    std::fclose(file);
    fatalError("Error: Could not write to file");
  }
}

// Puts what the buffer holds on disk; a failure ends the run as a failed
// write does.
static void flushBody(std::FILE* file) {
  if (std::fflush(file) != 0) {
    std::fclose(file);
    fatalError("Error: Could not write to file");
  }
}

static bool harvestable(const char* remoteExt) { return getAllLinks && equalsIgnoringCase(remoteExt, ".htm", 4); }

static bool fileExists(const char* name) {
  struct stat existing;
  return lstat(name, &existing) == 0;
}

void httpRetrieve() {
  char remoteName[REMOTE_NAME_HOLD];
  char remoteExt[REMOTE_EXT_LIMIT + 1];
  deriveNames(remoteName, sizeof remoteName, remoteExt, sizeof remoteExt);

  // The Host line names the site: a server that holds several sites picks
  // the one the URL names by it.
  char authority[AUTHORITY_SIZE];
  formatAuthority(&urlRecord, authority, sizeof authority);
  char request[REQUEST_TEXT_SIZE];
  formatText(request, sizeof request,
             "GET %s HTTP/1.0\r\nHost: %s\r\nAccept: */*; q=0.300\r\nUser-Agent: %s \r\n\r\n",
             urlRecord.path[0] != '\0' ? urlRecord.path : "/", authority, userAgent);
  sendText(controlSocket, request);
  watchText(request);

  // The whole header must come in the first receive.
  int received = receiveBlock(controlSocket, lineBuffer, HTTP_HEADER_BLOCK);
  if (received < 0) fatalError("Error: retrieving header from server");
  std::size_t blockLength = static_cast<std::size_t>(received);
  int separator = 0;
  long headerEnd = findHeaderEnd(lineBuffer, blockLength, &separator);
  if (headerEnd < 0) dumpBlockAndFail(lineBuffer, blockLength);

  char header[HEADER_TEXT_SIZE];
  copyTextPart(header, sizeof header, lineBuffer, static_cast<std::size_t>(headerEnd));
  char firstPart[FIRST_PART_SIZE];
  std::size_t bodyStart = static_cast<std::size_t>(headerEnd) + static_cast<std::size_t>(separator);
  std::size_t firstLength = blockLength - bodyStart;
  std::memcpy(firstPart, lineBuffer + bodyStart, firstLength);
  firstPart[firstLength] = '\0';

  // Replies are judged by words in the header, case-sensitively: " 404 "
  // and also "ound" anywhere, which turns away "302 Found" as well.
  watchText(header);
  if (std::strstr(header, " 404 ") != nullptr || std::strstr(header, "ound") != nullptr) {
    fatalError("HTTP: File not found\r\n");
  }
  // A length of exactly NO_LENGTH is not announced on the console, but the
  // body is still held to it.
  std::int32_t contentLength = NO_LENGTH;
  bool lengthAnnounced = readAnnouncedLength(header, &contentLength);

  std::int32_t startTime = monotonicSeconds();
  if (contentLength != NO_LENGTH && !quietMode) {
    consolePrint("%s is %ld bytes long\r\n\r\n", remoteName, static_cast<long>(contentLength));
  }
  if (overwriteFiles == 1) {
    prepareOutputFile();
  } else if (fileExists(localFileName)) {
    fatalError("Error: file exists on drive");
  }

  // 64 bits: a body past 4 GiB neither wraps the count nor the judgement of
  // the announced length below.
  std::uint64_t bodyTotal = firstLength;
  int markIndex = 1;
  if (!quietMode) {
    consolePrint(COLOUR_GREEN);
    progressFirst();
  }
  if (harvestable(remoteExt)) harvestLinks(firstPart, firstLength);

  std::FILE* file = std::fopen(localFileName, "ab");
  if (file == nullptr) fatalError("Error: Could not write to file");
  // Blocks are collected in a large buffer and written together. What
  // arrived before an abrupt end still reaches the file: a failed write
  // closes it here, and every end of the run (watchdog, break, fatal error)
  // flushes the streams that are still open. The first bytes go to disk at
  // once, so a file that cannot be written at all shows before the rest of
  // the body is waited for.
  std::setvbuf(file, bodyFileBuffer, _IOFBF, sizeof bodyFileBuffer);
  writeBody(file, firstPart, firstLength);
  bool flushed = firstLength > 0;
  if (flushed) flushBody(file);

  long count = 0;
  do {
    count = receiveRaw(controlSocket, lineBuffer, HTTP_BODY_BLOCK);
    stampActivity();
    if (count > 0) {
      std::size_t n = static_cast<std::size_t>(count);
      bodyTotal += n;
      if (harvestable(remoteExt)) harvestLinks(lineBuffer, n);
      writeBody(file, lineBuffer, n);
      if (!flushed) {
        flushBody(file);
        flushed = true;
      }
      progressStep(&markIndex);
    }
  } while (count > 0);
  bool receiveFailed = count < 0;
  // The last part of the buffer goes out with the close.
  if (std::fclose(file) != 0) fatalError("Error: Could not write to file");
  std::int32_t endTime = monotonicSeconds();
  float elapsed = static_cast<float>(endTime - startTime);

  if (!quietMode) {
    consolePrint(COLOUR_WORKING "\r\n\r\nFinished receiving %s\r\n", remoteName);
    if (debugMode) {
      consolePrint("%" PRIu64 " bytes received in %1.0f seconds\n\r", bodyTotal, static_cast<double>(elapsed));
      consolePrint("For an average rate of %1.1f cps\n\r",
                   static_cast<double>(bodyTotal) / (static_cast<double>(elapsed) + 0.001));
      consolePrint("Saved to %s", localFileName);
    }
    consolePrint(COLOUR_PLAIN);
  }
  closeSocket(controlSocket);
  controlSocket = -1;

  // A cut transfer keeps what arrived but is not a success. A failed receive
  // after every announced byte has come cuts nothing off.
  bool complete = lengthAnnounced && (contentLength < 0 || bodyTotal >= static_cast<std::uint64_t>(contentLength));
  if (lengthAnnounced && !complete) {
    formatText(lineBuffer, LINE_BUFFER_SIZE, "Error: transfer incomplete, %" PRIu64 " of %ld bytes received", bodyTotal,
               static_cast<long>(contentLength));
    fatalError(lineBuffer);
  }
  if (receiveFailed && !complete) {
    formatText(lineBuffer, LINE_BUFFER_SIZE, "Error: transfer broken off, receive failed after %" PRIu64 " bytes",
               bodyTotal);
    fatalError(lineBuffer);
  }
}
