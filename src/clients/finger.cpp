// Placeholder until this client is built: the scheme is refused.
#include "clients/clients.h"

#include "session/session.h"

void fingerClient() { fatalError("Unsupported at this time."); }
