// The finger client: one query (the user name, then LF CR), then the reply
// up to the server's close, shown as it comes and collected in saveBuffer
// behind a heading; with a local file named, the whole is saved there.
#include "clients/clients.h"

#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t FINGER_PIECE_SIZE = 4096;

constexpr const char* FINGER_SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

namespace {

// What has been collected of the reply, and whether the local file has been
// prepared for it yet.
struct FingerSave {
  std::size_t used;
  bool prepared;
};

}  // namespace

static bool fileNamed() { return std::strcmp(localFileName, NO_FILE_NAME) != 0; }

// Removes the NUL bytes from count bytes in place and returns the new count.
// A NUL is no text, and left in it would end the piece's text early, so that
// what follows it in the same piece would be lost.
static std::size_t dropNulBytes(char* bytes, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; i++) {
    if (bytes[i] != '\0') bytes[kept++] = bytes[i];
  }
  return kept;
}

// Writes what saveBuffer holds to the local file and empties it. The file is
// prepared (an existing one replaced) at the first write, which comes with
// the first byte of the reply.
static void flushFingerText(FingerSave* save) {
  if (fileNamed()) {
    if (!save->prepared) prepareOutputFile();
    save->prepared = true;
    appendToOutputFile(saveBuffer);
  }
  saveBuffer[0] = '\0';
  save->used = 0;
}

// Adds text to saveBuffer; a reply larger than the buffer reaches the file
// in pieces, so none of it is dropped.
static void collectFingerText(const char* text, FingerSave* save) {
  std::size_t length = std::strlen(text);
  if (save->used + length >= SAVE_BUFFER_SIZE) flushFingerText(save);
  if (length >= SAVE_BUFFER_SIZE) length = SAVE_BUFFER_SIZE - 1;
  std::memcpy(saveBuffer + save->used, text, length);
  save->used += length;
  saveBuffer[save->used] = '\0';
}

void fingerClient() {
  // A CR or LF in the user name would send a second query line.
  if (holdsLineBreak(urlRecord.username)) fatalError("Error: Line break in URL");

  // The query ends in LF CR (this order), which the daemons accept; an empty
  // name asks for the list of users.
  formatText(lineBuffer, LINE_BUFFER_SIZE, "%s\n\r", urlRecord.username);
  sendText(controlSocket, lineBuffer);

  FingerSave save{0, false};
  saveBuffer[0] = '\0';
  formatText(lineBuffer, LINE_BUFFER_SIZE, "Finger %s@%s\r\n\r\n", urlRecord.username, urlRecord.hostname);
  collectFingerText(lineBuffer, &save);

  // The reply is taken in pieces as it arrives rather than line by line: the
  // bytes are the same, no line is ever cut, and a last line without LF is
  // kept as far as it came. A close or a failed receive ends the reply. Each
  // piece reaches the file as it comes, so a run that the watchdog ends
  // keeps what had arrived.
  char piece[FINGER_PIECE_SIZE + 1];
  bool replied = false;
  for (;;) {
    long count = receiveRaw(controlSocket, piece, FINGER_PIECE_SIZE);
    if (count <= 0) break;
    replied = true;
    stampActivity();
    piece[dropNulBytes(piece, static_cast<std::size_t>(count))] = '\0';
    if (!quietMode) consolePrint("%s", piece);
    collectFingerText(piece, &save);
    flushFingerText(&save);
  }

  // A server that closes without a byte of reply has not answered: an
  // existing local file stays exactly as it was.
  if (!replied) finishRun();
  collectFingerText(FINGER_SEPARATOR, &save);
  flushFingerText(&save);
  finishRun();
}
