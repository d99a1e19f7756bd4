// The URL record, the scheme table, the field scanners, the grammar of each
// scheme, and the credentials file lookup.
#pragma once

#include <cstddef>
#include <cstdint>

enum UrlType : std::uint8_t {
  URL_NONE = 0,
  URL_FTP = 1,
  URL_HTTP = 2,
  URL_NNTP = 3,
  URL_GOPHER = 4,
  URL_POPMAIL = 5,
  URL_TIME = 6,
  URL_FINGER = 7,
  URL_FILE = 8,
  URL_TELNET = 9,
};

constexpr std::size_t HOST_NAME_SIZE = 1024;
constexpr std::size_t URL_PATH_SIZE = 1024;
constexpr std::size_t FILTER_TEXT_SIZE = 128;
constexpr std::size_t FILTER_COUNT = 20;
constexpr std::size_t USER_NAME_SIZE = 128;
constexpr std::size_t PASSWORD_SIZE = 128;

// The sentinel path of an nntp URL without a group: fetch the group list.
constexpr const char* GROUP_LIST_SENTINEL = "GeTlIsT";

struct UrlRecord {
  std::uint8_t urlType;
  // 1 for https, pops and nntps: the scheme of urlType over TLS (same
  // grammar, texts and files), with a default port of its own.
  std::uint8_t secure;
  char hostname[HOST_NAME_SIZE];
  std::int32_t port;
  char path[URL_PATH_SIZE];
  char filters[FILTER_COUNT][FILTER_TEXT_SIZE];
  std::int32_t toParse;
  std::int32_t startNum;
  std::int32_t endNum;
  char username[USER_NAME_SIZE];
  char password[PASSWORD_SIZE];
};

// The one parsed URL of the run.
extern UrlRecord urlRecord;

// ---- scheme.cpp ----------------------------------------------------------

// Clears the record, recognises the scheme and runs its grammar. Nonzero on
// success, 0 when no scheme matches or the grammar refuses the URL.
int parseUrl(const char* text, UrlRecord* record);

// 1 and the position moved behind the scheme word and its two separators
// when they match (case-insensitive word, each separator '/' or '\'); else 0.
int matchScheme(const char** position, const char* schemeWord);

// The position behind the scheme word and its separators of the first table
// row that matches text, with that row's type in *type; nullptr when none.
const char* skipSchemeWord(const char* text, UrlType* type);

// Why parseUrl refused the last URL, as the message the run ends with:
// "Error parsing URL: " and the part that is wrong (the unsupported scheme,
// a missing host, a bad port), or "Error parsing URL" alone where no part
// was named, or a refusal of its own (too many news filters).
const char* urlRefusal();

// For the grammars and scanners: names the reason of a refusal ("no host");
// the first reason named since parseUrl began is kept.
void refuseUrlBecause(const char* reason);
// A refusal with a message of its own instead of "Error parsing URL".
void refuseUrlWith(const char* message);
// True when the last refusal came with a message of its own: the URL
// parsed, but asks for more than the program does (too many news filters).
bool urlRefusalIsOwn();

// The scheme's default port (0 for file:).
std::int32_t defaultPort(std::uint8_t urlType);

// The default port of the record's scheme: that of its type, or of the TLS
// scheme (https 443, pops 995, nntps 563) when the record is secure.
std::int32_t recordDefaultPort(const UrlRecord* record);

// ---- authority.cpp -------------------------------------------------------

// The host as the URL wrote it, with ":port" when the port connected to is
// not the scheme's default (the HTTP Host line). False when out is too small.
constexpr std::size_t AUTHORITY_SIZE = HOST_NAME_SIZE + 8;
bool formatAuthority(const UrlRecord* record, char* out, std::size_t outSize);

// ---- scanners.cpp --------------------------------------------------------

// Where the parts of a user part ("user[:password]@") lie in the URL text.
// The password runs from passwordBegin (its opening quote when quoted) to
// passwordEnd; its value is the quoted stretch followed by the plain stretch.
struct UserPartBounds {
  const char* userBegin;
  const char* userEnd;
  int hasPassword;
  const char* passwordBegin;
  const char* quotedBegin;
  const char* quotedEnd;
  const char* plainBegin;
  const char* plainEnd;
  const char* passwordEnd;
  const char* next;
};

// Finds the user part at text without changing anything. 1 when there is
// one (bounds filled; next is the position behind its '@'), 0 when none.
int locateUserPart(const char* text, UserPartBounds* bounds);

// The user part in front of '@': 1 when found and consumed (username and
// possibly password filled), 0 when there is none (position and fields
// unchanged), -1 when the user name or the password is longer than its field
// (position and fields unchanged; the grammar refuses the URL).
int parseUserPass(const char** position, UrlRecord* record);

// The host, up to ':', '/', '\' or the end (possibly empty): 1 when stored,
// 0 when it is longer than the field (position unchanged, hostname empty).
int parseHost(const char** position, UrlRecord* record);

// A ':' and the decimal digits behind it: 1 when the position was at ':'
// (port set; 0 when nothing follows it but the path or the end, so the
// scheme's default holds), 0 when it was not (nothing changed), -1 when what
// follows is no number from 1 to 65535 (position unchanged; the grammar
// refuses the URL, and nothing is tried).
int parsePort(const char** position, UrlRecord* record);

// Takes the run of decimal digits at the position (none gives 0) and moves
// the position behind it. 1 when the value fits into 32 bits; 0 when it does
// not, and *value is then INT32_MAX.
int scanNumber(const char** position, std::int32_t* value);

// ---- grammars.cpp --------------------------------------------------------

int parseHttpUrl(const char** position, UrlRecord* record);
int parseTimeUrl(const char** position, UrlRecord* record);
int parseFtpUrl(const char** position, UrlRecord* record);
int parseNntpUrl(const char** position, UrlRecord* record);
int parseGopherUrl(const char** position, UrlRecord* record);
int parsePopmailUrl(const char** position, UrlRecord* record);
int parseFingerUrl(const char** position, UrlRecord* record);
int parseTelnetUrl(const char** position, UrlRecord* record);
int parseFileUrl(const char** position, UrlRecord* record);

// The password of the anonymous FTP login: CORVANE_ANONYMOUS_PASSWORD when
// set and not empty, else "pcguest@".
const char* anonymousPassword();

// ---- masking.cpp ---------------------------------------------------------

// The run of asterisks shown instead of a password.
constexpr const char* PASSWORD_MASK = "********";

// Copies the URL text into out with a password in its user part (quoted or
// not, the quotes included) replaced by PASSWORD_MASK.
void maskUrlPassword(const char* url, char* out, std::size_t outSize);

// Overwrites the password of the URL's user part in place with asterisks
// (the process's own argument memory, so that ps shows no password). The
// text keeps its length, and whatever user part maskUrlPassword then finds
// in it holds no character of the password (those are all asterisks now).
void hideUrlPassword(char* url);

// ---- netrc.cpp -----------------------------------------------------------

// 1 when username or password is known (from the URL, or else from the
// credentials file), 0 when both are still empty.
int haveCredentials(UrlRecord* record);

// The same, but from the file only an entry that names the host itself: the
// catch-all and default entries are not taken (for a web server, which
// would otherwise be handed every host's password).
int haveHostCredentials(UrlRecord* record);
