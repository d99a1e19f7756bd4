// Placeholder until this client is built: the scheme is refused.
#include "clients/clients.h"

#include "session/session.h"

void gopherClient() { fatalError("Unsupported at this time."); }
