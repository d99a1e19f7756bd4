// Placeholder until this client is built: the scheme is refused.
#include "news/news.h"

#include "session/session.h"

void fetchArticles() { fatalError("Unsupported at this time."); }
