// Placeholder until this client is built: the scheme is refused.
#include "ftp/ftp.h"

#include "session/session.h"

void ftpGet() { fatalError("Unsupported at this time."); }
