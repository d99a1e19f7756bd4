// The gopher client: one request (the selector of the URL's path), then the
// reply line by line up to the end marker or the server's close, each line
// shown and appended to the local file ("gopher.txt" by default) at once.
#include "clients/clients.h"

#include <cstdlib>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t GOPHER_LINE_SIZE = 4096;

// Reply bytes received and not yet handed out as lines.
namespace {

struct GopherReader {
  char bytes[GOPHER_LINE_SIZE];
  std::size_t start;
  std::size_t count;
  bool closed;
};

}  // namespace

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

bool isGopherEndMarker(const char* line) { return line[0] == '.' && std::strlen(line) < 4; }

// Removes the NUL bytes from count bytes in place and returns the new count.
// A NUL is no text: left in a line it would end the line's text early and
// hide its line end, and with it the end marker after it.
static std::size_t dropNulBytes(char* bytes, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; i++) {
    if (bytes[i] != '\0') bytes[kept++] = bytes[i];
  }
  return kept;
}

// Hands out the next piece of the reply into piece (size bytes, terminated):
// a line with its LF; or, of a line longer than size - 1 bytes, the next
// size - 1 bytes of it (the rest follows in the next pieces, so nothing is
// cut away); or, once the server has closed, what arrived of a last line
// without LF. false when the reply is used up.
static bool readGopherPiece(GopherReader* reader, char* piece, std::size_t size) {
  for (;;) {
    const char* from = reader->bytes + reader->start;
    const char* lineFeed = static_cast<const char*>(std::memchr(from, '\n', reader->count));
    std::size_t take = 0;
    if (lineFeed != nullptr) {
      take = static_cast<std::size_t>(lineFeed - from) + 1;
    } else if (reader->count >= size - 1 || reader->closed) {
      take = reader->count;
    }
    if (take > size - 1) take = size - 1;
    if (take > 0) {
      std::memcpy(piece, from, take);
      piece[take] = '\0';
      reader->start += take;
      reader->count -= take;
      return true;
    }
    if (reader->closed) return false;
    std::memmove(reader->bytes, from, reader->count);
    reader->start = 0;
    long received = receiveRaw(controlSocket, reader->bytes + reader->count, sizeof reader->bytes - reader->count);
    if (received <= 0) {
      reader->closed = true;
    } else {
      reader->count += dropNulBytes(reader->bytes + reader->count, static_cast<std::size_t>(received));
    }
  }
}

void gopherClient() {
  char* line = static_cast<char*>(std::malloc(GOPHER_LINE_SIZE));
  auto* reader = static_cast<GopherReader*>(std::malloc(sizeof(GopherReader)));
  if (line == nullptr || reader == nullptr) fatalError("Error allocating memory");
  reader->start = 0;
  reader->count = 0;
  reader->closed = false;

  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) copyText(localFileName, LOCAL_NAME_SIZE, "gopher.txt");
  if (!buildGopherRequest(urlRecord.path, lineBuffer, LINE_BUFFER_SIZE)) fatalError("Error: Line break in URL");
  if (!quietMode) consolePrint(COLOUR_WORKING);
  sendText(controlSocket, lineBuffer);

  // The file is never prepared: each reply is added to what the file holds.
  bool atLineStart = true;
  while (readGopherPiece(reader, line, GOPHER_LINE_SIZE)) {
    if (atLineStart && isGopherEndMarker(line)) break;
    if (!quietMode) consolePrint("%s", line);
    appendToOutputFile(line);
    std::size_t length = std::strlen(line);
    atLineStart = length > 0 && line[length - 1] == '\n';
  }
  std::free(line);
  std::free(reader);
  finishRun();
}
