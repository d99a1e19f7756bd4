// The finger client: one query (the user name, then LF CR), then the reply
// up to the server's close, shown as it comes and, with a local file named,
// saved there behind a heading as it arrives.
#include "clients/clients.h"

#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t FINGER_PIECE_SIZE = 4096;

constexpr const char* FINGER_SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

static bool fileNamed() { return std::strcmp(localFileName, NO_FILE_NAME) != 0; }

void fingerClient() {
  // A CR or LF in the user name would send a second query line.
  if (holdsLineBreak(urlRecord.username)) fatalError(Outcome::Url, "Error: Line break in URL");

  // -o keeps an existing local file: there is nothing to ask the server.
  if (fileNamed()) refuseExistingOutput();

  // The query ends in LF CR (this order), which the daemons accept; an empty
  // name asks for the list of users.
  char query[USER_NAME_SIZE + 2];
  formatText(query, sizeof query, "%s\n\r", urlRecord.username);
  sendText(controlSocket, query);

  char heading[LINE_BUFFER_SIZE];
  formatText(heading, sizeof heading, "Finger %s@%s\r\n\r\n", urlRecord.username, urlRecord.hostname);

  // The reply is taken in pieces as it arrives rather than line by line: the
  // bytes are the same (NUL bytes among them), no line is ever cut, and a
  // last line without LF is kept as far as it came. Each piece reaches the
  // file as it comes, so a run that ends early keeps what had arrived.
  ReplyFile file{nullptr};
  ReplyConsole console;
  console.count = 0;
  char piece[FINGER_PIECE_SIZE];
  long long received = 0;
  long count = 0;
  for (;;) {
    count = receiveRaw(controlSocket, piece, sizeof piece);
    if (count <= 0) break;
    stampActivity();
    if (fileNamed()) {
      // An existing file is replaced only now that the reply has begun.
      if (received == 0) {
        prepareOutputFile();
        replyFileWrite(&file, heading, std::strlen(heading));
      }
      replyFileWrite(&file, piece, static_cast<std::size_t>(count));
    }
    received += count;
    replyShowBytes(&console, piece, static_cast<std::size_t>(count));
  }
  replyShowRest(&console);

  // Only the server's orderly close ends the reply: after a failed receive
  // what arrived stays saved, without the separator of a whole reply.
  if (count < 0) {
    replyFileClose(&file);
    replyBrokenOff(received);
  }
  // A server that closes without a byte of reply has not answered: an
  // existing local file stays exactly as it was.
  if (received > 0 && fileNamed()) {
    replyFileWrite(&file, FINGER_SEPARATOR, std::strlen(FINGER_SEPARATOR));
    replyFileClose(&file);
  }
  finishRun();
}
