// Placeholder until this client is built: the scheme is refused.
#include "web/web.h"

#include "session/session.h"

void processLocalFile() { fatalError("Unsupported at this time."); }
