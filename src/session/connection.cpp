// The control connection of a run: connecting with the console's messages,
// TLS from the first byte, and the switch of the watchdog's limit to that of
// the run phase once the peer is there.
#include <cstring>

#include "net/net.h"
#include "session/session.h"

static constexpr std::size_t HOST_BUFFER_SIZE = 1024;

static char hostBuffer[HOST_BUFFER_SIZE];
// The host as the console and the log show it: a redirect's server names the
// host, so its control bytes are shown in visible form (visibleName).
static char shownHost[4 * HOST_BUFFER_SIZE];
// A refusal's message holds what the peer or the setting named (a host, a CA
// file's path): it is kept up to a console line's size.
static char messageBuffer[LINE_BUFFER_SIZE];
static std::int32_t runPhaseTimeout = RUN_PHASE_TIMEOUT;

void setRunPhaseTimeout(std::int32_t seconds) { runPhaseTimeout = seconds; }

void connectControl(const char* host, int port) {
  copyText(hostBuffer, sizeof hostBuffer, host);
  visibleName(hostBuffer, shownHost, sizeof shownHost);
  if (!quietMode) consolePrint("\r" COLOUR_WORKING "Attempting to connect to %s" COLOUR_PLAIN "\r", shownHost);
  controlSocket = connectToHost(hostBuffer, port);
  if (controlSocket == -1) {
    formatText(messageBuffer, sizeof messageBuffer, "Error: Could not connect to host %s port %u: %s\r\n", shownHost,
               static_cast<unsigned>(port), connectFailureReason());
    fatalError(Outcome::Connect, messageBuffer);
  }
}

void secureControl(const char* host) {
  copyText(hostBuffer, sizeof hostBuffer, host);
  if (!startTls(controlSocket, hostBuffer, messageBuffer, sizeof messageBuffer)) {
    fatalError(Outcome::Connect, messageBuffer);
  }
}

void enterRunPhase(const char* host) {
  copyText(hostBuffer, sizeof hostBuffer, host);
  visibleName(hostBuffer, shownHost, sizeof shownHost);
  if (!quietMode) consolePrint(COLOUR_WORKING "Connected to %s            " COLOUR_PLAIN "\r\n\r\n", shownHost);
  if (timeoutSeconds != 0) timeoutSeconds = runPhaseTimeout;
}
