// Small protocol clients: POP3 mail, daytime, finger and gopher.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- pop3.cpp ------------------------------------------------------------

// The POP3 client: logs in with the URL's user name and password, fetches the
// URL's range of messages into the mail file ("popmail.txt" unless a local
// file was named), deletes each saved message with -d, and ends the run
// itself (finishRun or fatalError).
[[noreturn]] void popClient();

// The message count of a "stat" reply ("+OK 5 1200"): the decimal number that
// starts at the fifth character, blanks before it skipped. true and *count
// set when there is at least one digit and the number fits 32 bits unsigned;
// false for a reply too short, without digits, or with a larger number.
bool parseMessageCount(const char* reply, std::uint32_t* count);

// true when the text holds a CR or LF, which would end the command line it
// is sent in and start another one.
bool holdsLineBreak(const char* text);

// ---- daytime.cpp ---------------------------------------------------------

// The daytime client; ends the run itself.
[[noreturn]] void timeClient();

// ---- finger.cpp ----------------------------------------------------------

// The finger client: sends the URL's user name (LF CR), shows the reply
// (unless quiet) and saves it with a heading and a separator when a local
// file was named; ends the run itself.
[[noreturn]] void fingerClient();

// ---- gopher.cpp ----------------------------------------------------------

// The gopher client: requests the selector of the URL's path, shows the reply
// (unless quiet) and appends it line by line to "gopher.txt" or the named
// local file, up to the end marker; ends the run itself.
[[noreturn]] void gopherClient();

// The request line for a gopher URL path "/<type><selector>": the selector
// (after the type character, %XX escapes decoded) followed by CR LF; a path
// of "/" or of a type character alone gives the empty selector, LF CR.
// false, request empty, when the decoded selector holds a CR, LF or NUL or
// the request does not fit size bytes.
bool buildGopherRequest(const char* path, char* request, std::size_t size);

// true when the text, taken at the start of a reply line, is gopher's end
// marker: a '.' and fewer than 4 characters in all, the line end included.
bool isGopherEndMarker(const char* line);
