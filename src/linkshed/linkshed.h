// linkshed, the link-list tool: reads a saved HTML page, finds its links with
// the shared link scanner, resolves them against a reference URL and writes a
// command script of "md" lines and "corvane" download lines.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"
#include "web/scan/scan.h"

// The longest file name and reference URL taken from the command line;
// longer arguments are refused.
constexpr std::size_t LINKSHED_NAME_SIZE = 1024;
constexpr std::size_t LINKSHED_URL_SIZE = 1024;
// A script line holds "corvane ", any resolved link, a blank, any link value,
// the quotes a shell needs around both, and its line end, so it is never cut.
constexpr std::size_t LINKSHED_LINE_SIZE = 4 * (RESOLVED_LINK_SIZE + LINK_VALUE_SIZE) + 32;
constexpr const char* LINKSHED_DEFAULT_SCRIPT = "geturls.cmd";

// Exit statuses: no link found, at least one link found, and every end
// through reportError (so a failure never reads as "no links").
constexpr int LINKSHED_NONE_FOUND = 0;
constexpr int LINKSHED_FOUND = 1;
constexpr int LINKSHED_FAILED = 2;

#define LINKSHED_WORKING "\x1b[1;37;40m"
#define LINKSHED_PLAIN "\x1b[0;37;40m"
#define LINKSHED_YELLOW "\x1b[1;33;40m"

// ---- screen.cpp ----------------------------------------------------------

// Formats and writes straight to the console. Count written, or -1.
int linkshedPrint(const char* format, ...) PRINTF_LIKE(1, 2);

// Delivers the console and standard streams, then ends with status.
[[noreturn]] void linkshedExit(int status);

// Prints the message between the working and the plain colour and ends the
// program with status LINKSHED_FAILED.
[[noreturn]] void reportError(const char* message);

// "Linkshed v1.0" and a blank line.
void showBanner();

// The usage text through reportError.
[[noreturn]] void showUsage();

// ---- script.cpp ----------------------------------------------------------

// What a link may become in the script.
enum ScriptSafety : int {
  SCRIPT_PLAIN = 0,     // written as it stands
  SCRIPT_QUOTED = 1,    // holds characters a shell would interpret: quoted
  SCRIPT_CONTROL = 2,   // holds control characters or starts with "-": left out
  SCRIPT_OUTSIDE = 3,   // its local name is absolute or has a ".." part: left out
};

// Judges a link's text as an argument of a shell command and as a local name
// under the current directory.
ScriptSafety judgeLink(const char* link);

// Appends text to line as one shell word: unchanged when no character of it
// is special to a POSIX shell, else in single quotes (a quote inside as
// '\''). False when it did not fit.
bool appendShellWord(char* line, std::size_t lineSize, const char* text);

// The reference URL of the command line cut after its last "/" (the slash
// stays); a URL without any "/" is taken whole, with a "/" added. False when
// the result does not fit urlSize.
bool cutReferenceUrl(const char* argument, char* url, std::size_t urlSize);

// Whether line differs, ignoring the case of letters, from the last line it
// differed from (the first line always differs).
bool differsFromPrevious(const char* line);

// Writes the lines of set in order to the open script (text mode: each LF as
// CR LF), dropping each line that equals the line written before it. The
// number of lines dropped. A failed write is reported through reportError.
unsigned stringTreeWriteUnique(std::FILE* script, const StringTree* lines);

// Whether text holds a character that the console would not show as it
// stands: C0 (TAB, CR and LF included), DEL, C1 and, in a UTF-8 locale,
// bytes that are no valid character.
bool hasControlText(const char* text);

// Whether corvane, given url, would take the local names from the server: an
// ftp URL whose file part holds "*" or "?" (or their %2A, %3F).
bool isServerChosenName(const char* url);

// The local name of a link resolved to resolved, for a page whose directory
// URL is directory (empty when there is no reference URL): a relative link
// that stays in that directory keeps the text the page wrote (unless a base
// element moved it, baseSet); an absolute link is its resolved URL; any
// other link below the directory the rest of its URL, and a link elsewhere
// HOST/PATH (HOST_PORT/PATH with a port). A name that stands for a directory
// gets corvane's file name for it below it: 00index.txt (ftp), gopher.txt
// (gopher), index.htm. False when it does not fit nameSize.
bool localNameFor(const char* link, const char* resolved, const char* directory, bool baseSet, char* name,
                  std::size_t nameSize);

// What the links of one page are read against.
struct LinkContext {
  const char* referenceUrl;  // the reference URL cut (the length test)
  const char* linkBase;      // the reference URL as given
  const char* scriptName;    // the script being written
  char directory[LINKSHED_URL_SIZE];          // linkBase up to its last "/"
  char documentBase[RESOLVED_LINK_SIZE];      // the page's base element, or empty
};

// Reads the page inputName, writes the script outputName with links resolved
// against linkBase (the reference URL as given) and judged by their length
// against referenceUrl (the cut form), and prints the deletion message. The
// number of download lines written. Files that cannot be opened, read or
// written and failed allocations end through reportError.
unsigned writeLinkScript(const char* inputName, const char* outputName, const char* referenceUrl,
                         const char* linkBase);

// Frees the script lines and forgets the remembered line and the scanner
// state (for a second page in one process, as the tests do).
void resetLinkScript();

// ---- tool.cpp ------------------------------------------------------------

// The whole run of linkshed: arguments, banner, script, counts, exit status.
[[noreturn]] void linkshedMain(int argc, char** argv);
