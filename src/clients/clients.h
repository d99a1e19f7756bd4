// Small protocol clients: POP3 mail, daytime, finger and gopher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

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

// ---- mailfile.cpp --------------------------------------------------------

// The mail file of a POP3 run (localFileName). It is never removed or
// replaced: messages are appended to what it holds. It is opened at the
// first whole message and stays open for the run.

// The mail file's name: "popmail.txt" unless a local file was named.
void mailFileChooseName();

// Starts collecting a new message (in saveBuffer, and past its size in an
// unnamed scratch file).
void mailMessageBegin();

// Adds bytes (NUL bytes among them) to the message being collected; a write
// failure of the scratch file ends the run.
void mailMessageAdd(const char* bytes, std::size_t length);

// Appends the collected message to the mail file in text mode. Only a whole
// message reaches the file: a failed write is taken back and ends the run
// ("Error: Could not write to file", status 2), before any "dele" of it.
void mailMessageSave();

// Makes every saved message safe before "quit" lets the server apply its
// deletions: the mail file flushed, synced to the disk (a regular file) and
// closed. Any failure ends the run without "quit", so the server keeps every
// message. Nothing to do when no message was saved.
void mailFileSecure();

// ---- daytime.cpp ---------------------------------------------------------

// The daytime client: reads the server's line from controlSocket, checks
// that it is text, shows it beside the local time, saves both when a local
// file was named, and with -T sets the local clock to match. Ends the run
// itself (finishRun, or fatalError with status 2).
[[noreturn]] void timeClient();

// The character test of a daytime reply: true when every character but the
// last two (normally CR LF) is a digit, a letter, white space (space, TAB,
// LF, VT, FF, CR) or ASCII punctuation; control characters, DEL and bytes of
// 128 and above fail it.
bool replyLooksLikeText(const char* reply);

// ---- timeparse.cpp -------------------------------------------------------

// Reads a daytime reply as a moment in time. The whole text must be one of
// these forms (white space and the line end around it aside; day and month
// names in any case, in full or by three letters):
//   "Tue Dec 22 15:04:05 2026"         ctime form, local time; a zone may
//                                      stand before the year
//   "22 DEC 2026 15:20:30 UTC"         day month year time [zone]; also a
//   "02 FEB 82 07:59:01 PST"           two-digit year (70-99: 19xx, else 20xx)
//                                      and a leading weekday with a comma
//   "Tuesday, February 22, 1982 17:37:43-PST"
//   "61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *"   UTC, less its advance
// Zones: UT, UTC, GMT, Z, EST, EDT, CST, CDT, MST, MDT, PST, PDT, AKST, AKDT,
// HST and numeric offsets (+hhmm, -hhmm, +hh:mm); a form without a zone is
// local time. Years 1970 to 9999. true and *moment (seconds since the epoch)
// when the text reads as a valid time; false for anything else.
bool readDaytimeText(const char* text, double* moment);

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

// true for the item types whose content is no text (9 5 4 6 g I s ; d): read
// to the server's close byte for byte, with no end marker.
bool gopherTypeIsBinary(char type);

// true when the text, taken at the start of a reply line, is gopher's end
// marker: a '.' and fewer than 4 characters in all, the line end included.
bool isGopherEndMarker(const char* line);

// ---- replytext.cpp -------------------------------------------------------

// What a reply shows on the console: the server's bytes in the visible form
// of consoleWritePeerText (nothing under -q), a whole line at a time; the
// start of a line waits in held for its end.
struct ReplyConsole {
  char held[4096];
  std::size_t count;
};

// Adds bytes of the reply (NUL bytes among them) and shows its whole lines.
void replyShowBytes(ReplyConsole* console, const char* bytes, std::size_t length);

// Shows what waits of a last line without LF.
void replyShowRest(ReplyConsole* console);

// The local file of a reply, opened (under the rules of openOutputFile) at
// the first write and kept open for the run.
struct ReplyFile {
  std::FILE* stream;
  TextModeState text{};  // a CR LF split between two pieces is stored once
};

// Appends the bytes in text mode and delivers them at once, so that a run
// that ends early keeps them; counted as saved. A failure ends the run
// ("Error: Could not write to file").
void replyFileWrite(ReplyFile* file, const char* bytes, std::size_t length);

// Closes the file; a failed close ends the run like a failed write.
void replyFileClose(ReplyFile* file);

// The end of a reply that a failed receive broke off after received bytes:
// what arrived stays saved; status 2.
[[noreturn]] void replyBrokenOff(long long received);
