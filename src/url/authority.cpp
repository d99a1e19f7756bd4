// The host and port as a request names them to the server (the HTTP Host
// line): the host as written in the URL, and the port only when it is not
// the scheme's default.
#include "url/url.h"

#include "platform/platform.h"

bool formatAuthority(const UrlRecord* record, char* out, std::size_t outSize) {
  // The port connected to is the URL's modulo 65536 (connectToHost).
  unsigned port = static_cast<unsigned>(record->port) & 0xFFFFu;
  unsigned standard = static_cast<unsigned>(recordDefaultPort(record));
  if (record->port == 0 || port == standard) return copyText(out, outSize, record->hostname);
  return formatText(out, outSize, "%s:%u", record->hostname, port);
}
