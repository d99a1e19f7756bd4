// The daytime client: one line from the server (the daytime protocol sends
// its date and time and closes), shown beside the local time, saved when a
// local file was named, and with -T used to set the local clock.
#include "clients/clients.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/net.h"
#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t REPLY_BUFFER_SIZE = 4096;
// A reply shorter than this is no date and time; one more line is read.
constexpr std::size_t SHORTEST_REPLY = 10;
constexpr std::size_t CLOCK_MESSAGE_SIZE = 128;
// A reply that took longer than this from the connect is too old to set the
// clock by: its half-way guess could be off by seconds.
constexpr double LONGEST_ROUND_TRIP = 5.0;
// The build's moment is read in the local zone of the run, which may lie up
// to a day from the zone it was taken in.
constexpr double BUILD_ZONE_MARGIN = 86400.0;

static const char* const SAVED_SEPARATOR =
    "\n\r-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n\r\n\r";

// Digits, letters, white space (space, TAB, LF, VT, FF, CR) and ASCII
// punctuation; control characters, DEL and bytes of 128 and above are not.
static bool isReplyCharacter(unsigned char c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  return c > ' ' && c < 127;
}

bool replyLooksLikeText(const char* reply) {
  std::size_t length = std::strlen(reply);
  for (std::size_t i = 0; i + 2 < length; i++) {
    if (!isReplyCharacter(static_cast<unsigned char>(reply[i]))) return false;
  }
  return true;
}

// The free end of saveBuffer and the room left there.
static char* saveBufferEnd(std::size_t* room) {
  std::size_t used = std::strlen(saveBuffer);
  *room = SAVE_BUFFER_SIZE - used;
  return saveBuffer + used;
}

// The moment this file was compiled, less the zone margin; 0 when the
// compiler's stamp cannot be read. No true time lies before it.
static double earliestTrueMoment() {
  // __DATE__ is "Mmm dd yyyy" (the day padded with a blank), __TIME__
  // "hh:mm:ss": together a form that readDaytimeText reads.
  static const char date[] = __DATE__;
  char text[64];
  formatText(text, sizeof text, "%.2s %.3s %.4s %s", date + 4, date, date + 7, __TIME__);
  double moment = 0;
  if (!readDaytimeText(text, &moment)) return 0;
  return moment - BUILD_ZONE_MARGIN;
}

// Sets the local clock from the server's reply. The server took its time
// when it accepted the connection, about halfway between the connect and the
// arrival of the reply; the local clock has run on since the arrival.
static void adjustLocalClock(const char* reply, double connectedAt, double replyAt) {
  // Reading the local date and time cannot fail here: the wall clock is
  // always there to read, and the new time is worked out in seconds.
  double serverMoment = 0;
  if (!readDaytimeText(reply, &serverMoment)) {
    fatalError(Outcome::Refused, "Error: could not read a time from the server's reply");
  }
  if (replyAt - connectedAt > LONGEST_ROUND_TRIP) {
    fatalError(Outcome::Refused, "Error: the server's reply took longer than 5 seconds; the clock is left as it is");
  }
  if (serverMoment < earliestTrueMoment()) {
    fatalError(Outcome::Refused,
               "Error: the server's time lies before this program was built; the clock is left as it is");
  }
  double halfWay = (replyAt - connectedAt) / 2.0;
  if (halfWay < 0) halfWay = 0;
  double now = wallClockPrecise();
  double sinceReply = now - replyAt;
  if (sinceReply < 0) sinceReply = 0;
  int code = setWallClock(serverMoment + halfWay + sinceReply);
  if (code != 0) {
    char message[CLOCK_MESSAGE_SIZE];
    formatText(message, sizeof message, "DosSetDateTime error : return code = %u\n", static_cast<unsigned>(code));
    fatalError(Outcome::Refused, message);
  }
  // Standard output, also under -q; the console goes out first so the
  // texts keep their order.
  consoleFlush();
  std::printf("Time adjusted to match %s\r\n", urlRecord.hostname);
  std::fflush(stdout);
}

void timeClient() {
  // The driver connects right before it calls this client, so now stands
  // for the moment of connecting.
  double connectedAt = wallClockPrecise();
  char* reply = static_cast<char*>(std::malloc(REPLY_BUFFER_SIZE));
  if (reply == nullptr) fatalError(Outcome::Refused, "Error allocating memory");
  saveBuffer[0] = '\0';

  // A reply that ends before its LF is what arrived of it, maybe nothing.
  // A short first line (some servers send an empty line first) is replaced
  // by a second one.
  receiveLine(controlSocket, reply, REPLY_BUFFER_SIZE);
  double replyAt = wallClockPrecise();
  if (std::strlen(reply) < SHORTEST_REPLY) {
    receiveLine(controlSocket, reply, REPLY_BUFFER_SIZE);
    replyAt = wallClockPrecise();
  }
  if (std::strlen(reply) < SHORTEST_REPLY) fatalError(Outcome::Refused, "Not enough data received from server");
  if (!replyLooksLikeText(reply)) {
    fatalError(Outcome::Refused, "Incorrect data received - try a different server on port 13");
  }

  // The server's text is shown as data, never as a format.
  // The last two characters escape the text test; on the console the whole
  // reply is shown in visible form.
  if (!quietMode) {
    consolePrint(COLOUR_YELLOW);
    consoleWritePeerText(reply, std::strlen(reply));
    consolePrint(" " COLOUR_WORKING "\r Time at %s\n\r\n\r", urlRecord.hostname);
  }
  std::size_t room = 0;
  char* end = saveBufferEnd(&room);
  formatText(end, room, "%s \r Time at %s\n\r\n\r", reply, urlRecord.hostname);

  char localTime[CTIME_TEXT_SIZE];
  ctimeText(static_cast<std::time_t>(replyAt), localTime);
  // The 24-character form is followed by a LF, as the C library's form is.
  char localLine[CTIME_TEXT_SIZE + 1];
  formatText(localLine, sizeof localLine, "%s\n", localTime);
  if (!quietMode) consolePrint(COLOUR_YELLOW "%s " COLOUR_WORKING "\r Time on local machine\n\r", localLine);
  end = saveBufferEnd(&room);
  formatText(end, room, "%s \r Time on local machine\n\r%s", localLine, SAVED_SEPARATOR);

  if (adjustClock) adjustLocalClock(reply, connectedAt, replyAt);

  // The time client has no default file name: without a local name on the
  // command line nothing is saved.
  if (std::strcmp(localFileName, NO_FILE_NAME) != 0) {
    prepareOutputFile();
    ReplyFile file{nullptr};
    replyFileWrite(&file, saveBuffer, std::strlen(saveBuffer));
    replyFileClose(&file);
  }
  std::free(reply);
  finishRun();
}
