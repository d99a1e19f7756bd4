// Placeholder until this client is built: the scheme is refused.
#include "clients/clients.h"

#include "session/session.h"

void timeClient() { fatalError("Unsupported at this time."); }
