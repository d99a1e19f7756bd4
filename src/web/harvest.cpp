// Page harvesting (-g): the bytes of a downloaded HTML page pass through the
// link scanner, and each link found is resolved against the page's own
// location and appended to the name list.
#include "web/web.h"

#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"
#include "web/scan/scan.h"

// The base holds "http://", any host and any directory of the URL record,
// so it is never cut.
constexpr std::size_t PAGE_BASE_SIZE = HOST_NAME_SIZE + URL_PATH_SIZE + 16;

static char pageBase[PAGE_BASE_SIZE];

// "http://" ("https://" for a page that came over TLS) + host + drive +
// directory of the requested path; the port is not part of it. A path without a directory gives "/".
static void buildPageBase() {
  PathParts parts;
  splitPath(urlRecord.path, &parts);
  const char* directory = parts.directory[0] != '\0' ? parts.directory : "/";
  formatText(pageBase, sizeof pageBase, "%s://%s%s%s", urlRecord.secure != 0 ? "https" : "http", urlRecord.hostname,
             parts.drive, directory);
}

void harvestLinks(const char* block, std::size_t length) {
  // Built for every block from the record, which does not change in a run.
  buildPageBase();
  for (std::size_t i = 0; i < length; ++i) {
    const char* tag = assembleTag(static_cast<unsigned char>(block[i]));
    if (tag[0] == '\0') continue;
    // A single character is text outside a tag; links of one character are
    // dropped with it.
    const char* value = classifyTag(tag);
    if (std::strlen(value) < 2) continue;
    if (!nameListAppend(resolveLink(pageBase, value))) {
      fatalError(nameListFull() ? NAME_LIST_FULL_MESSAGE : "Error: could not allocate memory");
    }
  }
}
