// Web retrieval: HTTP, page harvesting, markup stripping and file URLs.
#pragma once

// ---- http.cpp ------------------------------------------------------------

// The HTTP client: one GET on controlSocket, the body saved to the local file.
void httpRetrieve();

// ---- local.cpp -----------------------------------------------------------

// The whole run of a file: URL.
[[noreturn]] void processLocalFile();
