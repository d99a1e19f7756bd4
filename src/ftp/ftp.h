// FTP: the control session on the main thread, the data connection thread,
// the side-by-side fetch of a wildcard run's files, and the small routines
// they share (wildcards, replies, command lines, passive replies, listing
// lines).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "session/session.h"

// ---- wildcard.cpp --------------------------------------------------------

// 1 once hasWildcard has seen '*' or '?' in the remote file name: the run
// lists the directory and fetches every matching file. Set before the first
// data thread starts, read by both sides afterwards.
extern int wildcardMode;

// Sets wildcardMode to 1 when text holds '*' or '?'; returns wildcardMode
// (unchanged when the text holds neither).
int hasWildcard(const char* text);

// 1 when name matches pattern, else 0. The match ignores the case of a..z;
// '?' takes any one character; '*' skips up to the first name character equal
// to the pattern character after it (no backtracking). The match succeeds as
// soon as either text runs out, so "abc" matches "ab". An empty text never
// matches, and neither do the names "." and "..". Both texts stay unchanged;
// texts longer than 1023 characters take part with their first 1023 only.
int matchWildcard(const char* pattern, const char* name);

// ---- reply.cpp -----------------------------------------------------------

// The reply code at the start of a server line: blanks skipped, then the
// decimal digits up to the first non-digit. 0 when there are no digits or the
// number does not fit in an int.
int ftpReplyCode(const char* line);

// 1 when the line is the first or a middle line of a continued reply (its
// fourth character is '-'), else 0.
int ftpReplyContinues(const char* line);

// Reads a reply on socket into line, each line logged and (with -w) shown in
// visible form. continued: lines are read while the one just read has '-'
// as its fourth character. seconds >= 0: each line must begin within that
// many seconds. true: the whole reply came; false: the connection closed or
// stayed silent first (line holds what came of the line, if any).
bool receiveFtpReply(int socket, char* line, std::size_t size, bool continued, int seconds);

constexpr std::size_t LINK_ADDRESS_SIZE = 255;

// Parses the six numbers of a passive reply, "227 Entering Passive Mode
// (h1,h2,h3,h4,p1,p2)": the first number follows the first "(", each further
// one follows the next ",". Each number is decimal (blanks before it are
// skipped) in 0..255. true: address holds "h1.h2.h3.h4" and *port is
// p1 * 256 + p2. false (nothing changed): no "(", fewer than five commas
// after it, a missing digit or a number above 255. Never reads past the line.
bool parsePassiveReply(const char* line, char* address, std::size_t addressSize, std::int32_t* port);

// Parses the port of an extended passive reply, "229 Entering Extended
// Passive Mode (|||6446|)": after the first "(", a delimiter character, two
// more of it, the decimal port in 1..65535, and the delimiter again. true:
// *port set; false (nothing changed) for any other form. The reply names no
// address: the data connection goes to the control connection's peer.
bool parseExtendedPassiveReply(const char* line, std::int32_t* port);

// The size a 125 or 150 reply announces, "150 Opening BINARY mode data
// connection for x.bin (12345 bytes).": the number of the last "(N bytes)"
// in the line, or -1 when there is none or it does not fit in 63 bits.
std::int64_t ftpAnnouncedSize(const char* line);

// ---- command.cpp ---------------------------------------------------------

// What a dialogue step does around its command.
struct CommandRule {
  // The command is echoed with -w and logged.
  bool watched;
  // The reply may be continued: lines are read while the fourth character
  // of the one just read is '-'.
  bool continued;
  // The outcome and fatal message on the run's own connection when no
  // reply comes; nullptr: the reply is read without that test.
  Outcome missingOutcome;
  const char* missing;
};

// The rule of the verb that starts command ("CWD %s" or "CWD /pub\r\n":
// CWD's), by the text up to its first blank or line end. A verb the
// dialogue never sends is watched and read as one line.
CommandRule commandRule(const char* command);

enum CommandLine {
  COMMAND_READY,       // out holds the command and CR LF
  COMMAND_TOO_LONG,    // it does not fit: out is empty
  COMMAND_LINE_BREAK,  // the formatted text holds a CR or LF: out is empty
};

// Formats a command as vsnprintf does and ends it with CR LF. A text with a
// line break is never sent: it would end the command early and smuggle in
// one of its own.
CommandLine formatCommandLine(char* out, std::size_t size, const char* format, std::va_list values)
    __attribute__((format(printf, 3, 0)));

// ---- listing.cpp ---------------------------------------------------------

enum ListingKind : std::int32_t {
  LISTING_IGNORED = 0,  // neither '-', 'd', 'l' nor a blank first: skipped
  LISTING_FILE = 1,
  LISTING_DIRECTORY = 2,
  LISTING_OTHER = 3,  // a symbolic link: its name is taken, counted as nothing
};

// Judges a listing line by its first character: '-' a file, 'd' a directory,
// 'l' other; a line that starts with a blank is a directory when it holds
// "DIR" or "dir" anywhere, else a file; anything else is ignored.
ListingKind classifyListingLine(const char* line);

// Splits a listing line in place into its columns and the name. In a
// Unix-style line the name is everything after the date column (month, day,
// time or year, after the size), blanks included; in a blank-led line of the
// form " 06-01-25  10:00AM  <DIR>  name" (or a size for <DIR>) everything
// after the third column; in any other line the last blank-separated word.
// The line keeps the text before the blank that precedes the name; *name
// points at the name with the line end and every CR and LF removed. false
// when the line holds no blank (nothing is changed).
bool splitListingLine(char* line, const char** name);

// The line written for one entry: "%s %s/%s\n" of the columns, remotePath and
// the name, or "%s /%s\n" when remotePath has at most one character. false
// when it does not fit into out.
bool formatListingLine(char* out, std::size_t outSize, const char* columns, const char* remotePath,
                       const char* name);

// The two statistics lines of a finished file: "%llu bytes received in %1.0f
// seconds\n\r" and "For an average rate of %1.1f cps\n\r\n\r", from the
// elapsed time in milliseconds: the seconds shown are milliseconds / 1000
// (rounded by the format), the rate bytes per second of that time, a time
// under one millisecond counted as one.
void formatTransferSummary(char* out, std::size_t outSize, std::uint64_t bytes, std::int64_t milliseconds);

// The name of a symbolic link in a listing, "latest.zip -> /pub/Archive1.ZIP":
// cuts it at its first " -> ", so that the link's own name stays. false
// (nothing changed) when the text holds no arrow.
bool cutLinkTarget(char* line);

// 1 when a name from a listing may be used as a local file name: not empty,
// not "." or "..", without '/' and without a control character (C0, TAB
// included, DEL, or U+0080..U+009F in UTF-8). A name that fails this would
// put a file outside the current directory, or send its control characters
// to whatever terminal lists the directory later.
int isPlainLocalName(const char* name);

// ---- data.cpp ------------------------------------------------------------

// A wildcard listing collects each matching name with one character in
// front that tells whether the line listed a plain file; a refused RETR of
// anything else (a directory or a link to one) is no failed file.
constexpr char COLLECTED_FILE = 'f';
constexpr char COLLECTED_OTHER = 'o';

// Values of DataLink.state.
enum LinkState : std::int32_t {
  LINK_GO = 0,       // the command was accepted: transfer
  LINK_HOLD = 1,     // connected; wait for the control side
  LINK_ABANDON = 2,  // the command was refused: close and end
};

constexpr std::size_t LINK_PATH_SIZE = 1025;

// The record the control side shares with the data thread. The control side
// fills it before it starts the thread; while the thread lives, only
// setLinkState (control.cpp) changes state, and remotePath and isListing are
// set only while state is LINK_HOLD. The thread reads them after state has
// left LINK_HOLD (acquire), so the store of state publishes them.
struct DataLink {
  std::atomic<std::int32_t> state;
  std::int32_t port;
  // The address the server's passive reply named; shown in messages only.
  char address[LINK_ADDRESS_SIZE];
  char remotePath[LINK_PATH_SIZE];
  std::int32_t isListing;
  // 1 once the server has accepted a LIST or RETR for this link. A link
  // released without one carries nothing the run asked for.
  std::int32_t hasRequest;
  // Set by the thread when a file of a wildcard run could not be written
  // whole; read by the control side after the join.
  std::int32_t fileIncomplete;
  // The bytes of the file that reached the local file; written by the
  // thread, read by the control side after the join.
  std::uint64_t fileBytes;
  // The bytes the progress line counts toward (PROGRESS_NO_TOTAL: not
  // known); set by the control side before the release.
  std::uint64_t progressTotal;
  // 1: the local file is kept and appended to (-a, a listing under -o, a
  // resumed file); 0: it is replaced at the first byte that arrives. Set by
  // the control side before the release.
  std::int32_t appendToFile;
  // Set by the thread when the data connection ended before its first byte:
  // nothing was written, and the control side replaces the local file (or
  // writes the empty listing) only once the server confirms the transfer.
  std::int32_t emptyTransfer;
  // Where the data connection really goes: the peer of the control
  // connection, so a passive reply cannot send it to a third machine.
  sockaddr_storage peer;
  socklen_t peerLength;
};

// The one link of the run, reused for every data connection.
extern DataLink dataLink;

// Thread routine (argument: the DataLink): connects to the passive endpoint,
// waits while state is LINK_HOLD, then ends at once (LINK_ABANDON) or, after
// at most 190 seconds for the first data, reads a listing (isListing 1) or
// appends a file to localFileName. A link released without a request ends
// the run with "ERROR" after that wait, and no file is touched. Returns
// nullptr, or ends the run through fatalError.
void* ftpDataThread(void* link);

// Waits for the first byte of a data connection and leaves it there. 1: a
// byte is there; 0: the connection ended in order before one; -1: it broke.
int awaitFirstByte(int socket);

// The local file of a confirmed transfer whose data connection carried
// nothing: an empty listing (header and totals), or an empty file that
// replaces the old one (an appended file stays as it was). Runs on the
// control side after the join. false when the file could not be made (a
// listing that cannot be written ends the run).
bool saveEmptyTransfer(const DataLink* link);

// ---- control.cpp ---------------------------------------------------------

// Changes state and wakes a thread held in awaitLinkRelease; the only
// writer of DataLink.state.
void setLinkState(DataLink* link, std::int32_t state);

// Sleeps while state is LINK_HOLD, woken by setLinkState the moment it
// changes (no polling), and returns the new state (acquire: the fields the
// control side wrote before the change are visible).
std::int32_t awaitLinkRelease(DataLink* link);

// Text from the server (a name, a reply line without its line end) in the
// visible form of consoleWritePeerText, for messages that are shown and
// logged; returns shown.
const char* visibleText(const char* text, char* shown, std::size_t size);

// Exchanges '/' and '\' in place and returns text; the log receives the old
// text, "\r\ndid not work, changed path to \r\n", and (unless the text is
// empty) the new text and "\r\n".
char* swapSlashes(char* text);

// Splits an FTP path: directory = an optional drive ("c:") and everything up
// to and including the last '/' or '\'; file = the rest. A path of fewer than
// two characters is all directory. false when a part does not fit.
bool splitFtpPath(const char* path, char* directory, std::size_t directorySize, char* file,
                  std::size_t fileSize);

// Decodes every %XX (two hex digits) of an FTP path in place; a '%' without
// them stays as it is. false, and nothing changed, when one would give '/',
// CR, LF or NUL: a separator or line end the path did not show.
bool decodeFtpPath(char* text);

// The message for a transfer the server did not confirm: what names the
// transfer ("transfer of" or "listing of"), name, and the reply's code (a
// negative one: no reply came).
void formatUnconfirmed(char* message, std::size_t size, const char* what, const char* name, int code);

// One failed file of a wildcard run: counted (the run then ends with status
// 2), shown in red and logged; the run goes on with the next name. Any
// thread may call it.
void noteFailedFile(const char* message);

// The record line of one name of a wildcard run; a failed file has status 2.
void recordCollectedFile(const char* name, Outcome outcome, std::int64_t saved, std::int64_t announced,
                         double startedAt, bool failed);

// One failed file of a wildcard run: noted as noteFailedFile does, and its
// record line written with status 2.
void failCollectedFile(const char* name, const char* message, Outcome outcome, std::int64_t saved,
                       std::int64_t announced, double startedAt);

// A RETR of a collected name that the server refused with code (its reply
// line in reply): a failed file, except 550 for a name that was not listed
// as a file (the answer for a directory that matched). Recorded either way.
void noteRefusedFile(const char* name, bool listedAsFile, int code, const char* reply, double startedAt);

enum CollectedTurn {
  NAME_FETCHED,    // the name is to be fetched
  NAME_NOT_PLAIN,  // no plain local name: skipped
  NAME_EXISTS,     // -o, and the local file exists: skipped
};

// Whether a collected name of a wildcard run is fetched. Names come from
// the server: one that would put a file outside the current directory is
// never used, and under -o an existing local file is left alone. A skipped
// name is shown and gets its record line.
CollectedTurn collectedNameTurn(const char* name);

// In image mode, whether a file of which the 150 reply announced a size
// (-1: none) arrived whole: offset bytes the local file already had plus
// arrived ones reach it. false with "Error: transfer incomplete, M of N
// bytes received" in message. Always true in ASCII mode.
bool arrivedWhole(std::int64_t announced, std::uint64_t offset, std::uint64_t arrived, char* message,
                  std::size_t size);

// The size of the local file a resumed transfer goes on from: a regular
// file (followLink: a link followed to one, as a typed name is); 0 for
// anything else.
std::uint64_t partialFileSize(const char* name, bool followLink);

// The directory of the run's path as the server took it (after the
// separator swap, when that was needed).
const char* ftpWorkingDirectory();

// ---- parallel.cpp --------------------------------------------------------

// How many control connections a wildcard run uses at once: the setting
// CORVANE_FTP_CONNECTIONS (1..16; larger values count as 16, anything else
// as the default), default 4. 1 is the one-at-a-time dialogue.
int ftpConnectionCount();

// Fetches the collected names of a wildcard run over up to
// ftpConnectionCount() control connections at once: the run's own (logged
// in, typed, in the directory) and fresh logins with the same credentials;
// a fresh login that is refused or silent takes no name. Each connection
// sends PASV and RETR together until the server answers such a RETR with
// 425 or 503, then waits for each reply. false, with nothing done, when
// there are fewer than two names, one connection is asked for, or the
// server was reached over IPv6: the caller walks the names one by one.
// true once every name had its turn; *lastNameSkipped tells that -o
// skipped the list's last name.
bool fetchInParallel(bool* lastNameSkipped);

// The FTP client on controlSocket: login, then a listing, one file, or every
// file that matches a wildcard; ends the run itself. Each transfer must be
// confirmed by a 2xx reply after its data connection closes: an unconfirmed
// listing or single file ends the run through fatalError (what arrived stays
// in the file); in a wildcard run it is shown, the next name follows, and
// the run ends with status 2 after QUIT.
[[noreturn]] void ftpGet();
