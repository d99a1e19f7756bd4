// Placeholder until this client is built: the scheme is refused.
#include "web/web.h"

#include "session/session.h"

void httpRetrieve() { fatalError("Unsupported at this time."); }
