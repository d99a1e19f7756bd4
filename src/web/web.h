// Web retrieval: HTTP, page harvesting, markup stripping and file URLs.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- http.cpp ------------------------------------------------------------

// The request text, the first block that must hold the whole reply header,
// and the largest body block.
constexpr std::size_t HTTP_REQUEST_SIZE = 1024;
constexpr std::size_t HTTP_HEADER_BLOCK = 1512;
constexpr std::size_t HTTP_BODY_BLOCK = 4096;
constexpr std::size_t REMOTE_NAME_SIZE = 128;
constexpr std::size_t REMOTE_EXT_LIMIT = 5;

// The length of a reply that announces none (or an unreadable one).
constexpr std::int64_t LENGTH_NONE = -1;

// An announced length of exactly this value gets no "is N bytes long" line
// (the body is still held to it).
constexpr std::int64_t NO_LENGTH = 538400;

// Where the reply header ends in a first block of length bytes (searched as
// text, up to its first NUL): the header's length, and in *separator the
// number of separator bytes after it (2 for LF LF, 3 for LF CR LF). -1 when
// the block holds no header end.
long findHeaderEnd(const char* block, std::size_t length, int* separator);

// The Content-Length of a header text: the line of that name in any case,
// blanks after the colon optional, the value read as a 64-bit count of
// digits. LENGTH_NONE when there is none, or when it is negative, holds any
// other character or does not fit 63 bits.
std::int64_t announcedLength(const char* header);

// The status code of the header's first line: the three digits after its
// first word ("HTTP/1.0 404 Not Found" gives 404); -1 when it has none.
int replyStatusCode(const char* header);

// The length of the header's first line, without its line end.
std::size_t statusLineLength(const char* header);

// Appends count bytes of a server's text to the text in out (of outSize
// bytes), in the visible form of the console's character set.
void appendPeerText(char* out, std::size_t outSize, const char* text, std::size_t count);

// The HTTP client: one GET on controlSocket, the body saved to the local
// file. Returns after closing the connection; ends the run through fatalError
// when the reply is refused or the transfer was cut short, and also after the
// hexadecimal dump (on standard output) of a first block without a header end.
void httpRetrieve();

// At most this many redirects are followed in a row.
constexpr int REDIRECT_LIMIT = 10;

// ---- request.cpp ---------------------------------------------------------

// The longest user name or password that goes into Basic credentials.
constexpr std::size_t BASIC_FIELD_SIZE = 128;
// Base64 of "user:password" at those lengths.
constexpr std::size_t BASIC_TEXT_SIZE = (2 * BASIC_FIELD_SIZE + 2) / 3 * 4 + 8;

// The request target of a URL path: a backslash before the query is a
// slash, a fragment ("#...") is left out, every byte outside the URL-safe
// set (blank, quotes, controls, bytes past ASCII, "<>\^`{|}", a "%" that
// starts no escape) is sent as %XX, and the target starts with "/". False
// (out empty) when out is too small.
bool encodeRequestPath(const char* path, char* out, std::size_t outSize);

// The base64 form of length bytes (with "=" padding). False when out is
// too small.
bool encodeBase64(const char* bytes, std::size_t length, char* out, std::size_t outSize);

// "user:password" in base64, as Basic credentials carry it.
bool basicCredentials(const char* user, const char* password, char* out, std::size_t outSize);

// ---- proxy.cpp -----------------------------------------------------------

// The port of a proxy URL that names none.
constexpr std::int32_t PROXY_DEFAULT_PORT = 1080;
// At most this many lines of a proxy's reply to CONNECT are read.
constexpr int TUNNEL_REPLY_LINES = 100;

struct UrlRecord;

// True when no_proxy names the host: "*", the host itself, or a domain it
// lies in ("example.org" and ".example.org" both cover www.example.org);
// entries are separated by commas or blanks, compared without regard to
// case, an IPv6 literal with or without its brackets.
bool hostBypassesProxy(const char* host, const char* noProxy);

// The proxy setting for http (http_proxy) or https (https_proxy, else
// HTTPS_PROXY); nullptr when none is set.
const char* proxySetting(bool secure);

// Reads a proxy setting ("http://[user:pass@]host[:port][/]", or the same
// without "http://") into proxy, its port PROXY_DEFAULT_PORT when it names
// none. False for any other scheme or a text that does not parse.
bool parseProxyUrl(const char* text, UrlRecord* proxy);

// True when the target goes through a proxy (filled into proxy): one is set
// for its scheme and no_proxy (else NO_PROXY) does not name its host. A
// setting that cannot be used ends the run.
bool proxyUsedFor(const UrlRecord* target, UrlRecord* proxy);

// Asks the proxy on controlSocket for a tunnel to the target's host and port
// (CONNECT, with Proxy-Authorization when proxyCredentials is not nullptr)
// and reads its reply up to the blank line. A refusal ends the run with the
// proxy's status line.
void openTunnel(const UrlRecord* target, const char* proxyCredentials);

// ---- redirect.cpp --------------------------------------------------------

// 301, 302, 303, 307 and 308.
bool isRedirectStatus(int code);

// False when CORVANE_NO_REDIRECTS is set to anything but "" or "0".
bool redirectsFollowed();

// The record as a URL: "http://" or "https://", the authority as the Host
// line names it, and the path (from the root, backslashes as slashes).
bool formatTargetUrl(const UrlRecord* record, char* out, std::size_t outSize);

// The URL that a Location of length bytes names, resolved against base as a
// link is (RFC 3986). False when it names nothing corvane fetches from a
// server (out then holds the Location as it came) or does not fit.
bool resolveLocation(const char* base, const char* location, std::size_t length, char* out, std::size_t outSize);

// True when both records name the same scheme, host (any case) and port.
bool sameOrigin(const UrlRecord* a, const UrlRecord* b);

// ---- harvest.cpp ---------------------------------------------------------

// Feeds length bytes of the page to the link scanner and appends every link
// found to the name list, resolved as a browser resolves it: against the
// page's URL (the URL record's, which a followed redirect has replaced), or
// the page's first base element from there on. The scanner's state carries over
// from block to block. A list entry that cannot be allocated is fatal.
void harvestLinks(const char* block, std::size_t length);

// Forgets the base element of an earlier page (a run harvests one page;
// for tests that harvest several).
void resetHarvest();

// ---- strip.cpp -----------------------------------------------------------

// The longest text stripMarkup takes: one body block.
constexpr std::size_t STRIP_INPUT_LIMIT = HTTP_BODY_BLOCK;

// Removes the tags from a text that arrives in pieces (a tag may open in one
// call and close in a later one), turns "&nbsp;" into a blank (writing the
// blank over its ";" in text) and keeps at most two LFs in a row within one
// call. A result of 3 characters or fewer is made empty. Only the first
// STRIP_INPUT_LIMIT characters of text are considered. The result stays
// valid until the next call.
const char* stripMarkup(char* text);

// Forgets a tag left open by earlier calls and the character history.
void resetStripState();

// ---- local.cpp -----------------------------------------------------------

// The whole run of a file: URL: the file named by the URL's path is read
// whole (at most SAVE_BUFFER_SIZE bytes; a longer file is refused), stripped
// with -s, and written to the local file, or back over itself when no local
// file was named.
[[noreturn]] void processLocalFile();
