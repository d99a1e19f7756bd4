// Page harvesting (-g): the bytes of a downloaded HTML page pass through the
// link scanner, and each link found is resolved against the page's own
// location and appended to the name list.
#include "web/web.h"

#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"
#include "web/scan/scan.h"

// The base holds "https://", any host with brackets and a port, and any path
// of the URL record, so it is never cut.
constexpr std::size_t PAGE_BASE_SIZE = HOST_NAME_SIZE + URL_PATH_SIZE + 32;

static char pageBase[PAGE_BASE_SIZE];
// The base the page itself set with a base element; empty when there is none.
static char documentBase[RESOLVED_LINK_SIZE];

void resetHarvest() { documentBase[0] = '\0'; }

void harvestLinks(const char* block, std::size_t length) {
  // The page's own URL, as a redirect's Location is resolved against it:
  // built for every block from the record, which does not change in a run.
  if (!formatTargetUrl(&urlRecord, pageBase, sizeof pageBase)) pageBase[0] = '\0';
  for (std::size_t i = 0; i < length; ++i) {
    const char* tag = assembleTag(static_cast<unsigned char>(block[i]));
    if (tag[0] == '\0') continue;
    // The first base element with an href sets the base of the links after
    // it (a relative one is resolved against the page).
    const char* base = baseOfTag(tag);
    if (base[0] != '\0') {
      if (documentBase[0] == '\0') copyText(documentBase, sizeof documentBase, resolveLink(pageBase, base));
      continue;
    }
    // A single character is text outside a tag; links of one character are
    // dropped with it.
    const char* value = classifyTag(tag);
    if (std::strlen(value) < 2) continue;
    if (!nameListAppend(resolveLink(documentBase[0] != '\0' ? documentBase : pageBase, value))) {
      if (nameListFull()) fatalError(Outcome::Cut, NAME_LIST_FULL_MESSAGE);
      fatalError(Outcome::Refused, "Error: could not allocate memory");
    }
  }
}
