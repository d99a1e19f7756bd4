// The gopher client: one request (the selector of the URL's path), then the
// reply line by line up to the end marker or the server's close, each line
// shown and appended to the local file ("gopher.txt" by default) at once. An
// item whose type is no text is read byte for byte up to the close instead.
#include "clients/clients.h"

#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t GOPHER_LINE_SIZE = 4096;

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool buildGopherRequest(const char* path, char* request, std::size_t size) {
  if (size == 0) return false;
  request[0] = '\0';
  const char* item = path;
  if (*item == '/' || *item == '\\') item++;
  // "/" and "/<type>" ask for the empty selector, sent as LF CR.
  // A buffer too small for it is left empty, not holding a cut request.
  if (item[0] == '\0' || item[1] == '\0') {
    if (copyText(request, size, "\n\r")) return true;
    request[0] = '\0';
    return false;
  }

  // "/<type><selector>": the type character is not sent; "%09" in the
  // selector becomes the TAB in front of a search word.
  std::size_t length = 0;
  for (const char* p = item + 1; *p != '\0'; p++) {
    char c = *p;
    if (c == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      c = static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
      p += 2;
      // A decoded line break would end the request early; a NUL would cut it.
      if (c == '\r' || c == '\n' || c == '\0') {
        request[0] = '\0';
        return false;
      }
    } else if (c == '\r' || c == '\n') {
      request[0] = '\0';
      return false;
    }
    // Room for this character, CR LF and the terminator.
    if (length + 4 > size) {
      request[0] = '\0';
      return false;
    }
    request[length++] = c;
  }
  request[length++] = '\r';
  request[length++] = '\n';
  request[length] = '\0';
  return true;
}

bool gopherTypeIsBinary(char type) {
  // The item types whose content is no text: a binary file, DOS archive,
  // BinHex and uuencoded files, images, sound, video and documents. They
  // have no end marker; only the server's close ends them.
  static constexpr char BINARY_TYPES[] = "9546gIs;d";
  return type != '\0' && std::strchr(BINARY_TYPES, type) != nullptr;
}

// The item type of a URL path "/<type><selector>"; '\0' for the menu.
static char gopherItemType(const char* path) {
  if (*path == '/' || *path == '\\') path++;
  return path[0];
}

// A binary item: every byte up to the server's orderly close goes to the
// file as it came (no end marker, no line ends changed); a failed receive
// breaks it off (status 2). Nothing of it is shown.
static void receiveBinaryItem(char* block, std::size_t size) {
  std::FILE* file = nullptr;
  long long received = 0;
  for (;;) {
    long count = receiveRaw(controlSocket, block, size);
    if (count == 0) break;
    if (count < 0) {
      if (file != nullptr) std::fclose(file);
      replyBrokenOff(received);
    }
    stampActivity();
    received += count;
    if (file == nullptr) {
      Failure failure{};
      file = openOutputFile(&failure);
      if (file == nullptr) fatalError(failure.outcome, failure.message);
    }
    std::size_t length = static_cast<std::size_t>(count);
    if (std::fwrite(block, 1, length, file) != length || std::fflush(file) != 0) {
      std::fclose(file);
      fatalError(Outcome::WriteError, "Error: Could not write to file");
    }
    noteBytesSaved(static_cast<std::int64_t>(length));
  }
  if (file != nullptr && std::fclose(file) != 0) fatalError(Outcome::WriteError, "Error: Could not write to file");
}

bool isGopherEndMarker(const char* line) { return line[0] == '.' && std::strlen(line) < 4; }

void gopherClient() {
  char* line = static_cast<char*>(std::malloc(GOPHER_LINE_SIZE));
  auto* console = static_cast<ReplyConsole*>(std::malloc(sizeof(ReplyConsole)));
  if (line == nullptr || console == nullptr) fatalError(Outcome::Refused, "Error allocating memory");
  console->count = 0;

  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) setLocalFileName("gopher.txt");
  // The selector is shorter than the path it comes from, so the request
  // always fits.
  char request[URL_PATH_SIZE + 2];
  if (!buildGopherRequest(urlRecord.path, request, sizeof request)) {
    fatalError(Outcome::Url, "Error: Line break in URL");
  }
  if (!quietMode) consolePrint(COLOUR_WORKING);
  sendText(controlSocket, request);
  if (gopherTypeIsBinary(gopherItemType(urlRecord.path))) {
    receiveBinaryItem(line, GOPHER_LINE_SIZE);
    std::free(line);
    std::free(console);
    finishRun();
  }

  // The reply is read in pieces with their lengths: a line longer than the
  // line buffer comes in several, and NUL bytes are kept as they came. The
  // file is never prepared: each reply is added to what the file holds, and
  // the file is opened only with the first line.
  ReplyFile file{nullptr};
  bool atLineStart = true;
  long long received = 0;
  LinePieceResult result = LINE_PIECE_END;
  for (;;) {
    std::size_t length = 0;
    result = receiveLinePiece(controlSocket, line, GOPHER_LINE_SIZE - 1, &length);
    received += static_cast<long long>(length);
    if (length == 0) break;
    stampActivity();
    line[length] = '\0';
    // The end marker: a '.' at the start of a line, fewer than 4 bytes with
    // its line end (a piece of a longer line never is one).
    bool whole = result != LINE_PIECE_PART;
    if (atLineStart && whole && length < 4 && isGopherEndMarker(line)) break;
    replyShowBytes(console, line, length);
    replyFileWrite(&file, line, length);
    atLineStart = result == LINE_PIECE_END;
    if (result == LINE_PIECE_CLOSED || result == LINE_PIECE_FAILED) break;
  }
  replyShowRest(console);
  replyFileClose(&file);
  // Only the end marker or the server's orderly close ends the reply; the
  // lines of a reply cut by a failed receive stay saved.
  if (result == LINE_PIECE_FAILED) replyBrokenOff(received);
  std::free(line);
  std::free(console);
  finishRun();
}
