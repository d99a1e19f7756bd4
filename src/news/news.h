// News: the group list, the first article of a range, article retrieval,
// and the small routines they share (reply lines and codes, article numbers,
// the GROUP reply, the subject filters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "url/url.h"

// ---- reply.cpp -----------------------------------------------------------

// Article numbers and counts the client accepts from a server: 0..2^31-1, the
// range NNTP allows. A larger number never wraps into a negative one; each
// caller says what a number outside the range means to it.
constexpr std::int64_t ARTICLE_NUMBER_MAX = 2147483647;

// The status line of the reply read last, its line end kept (empty before
// the first one). A line longer than NEWS_REPLY_SIZE - 1 bytes is cut there.
constexpr std::size_t NEWS_REPLY_SIZE = 8196;
extern char replyLine[NEWS_REPLY_SIZE];

// What the reply routines return when the connection closed before a whole
// status line came; any other result is the line's code (newsReplyCode).
constexpr int REPLY_CLOSED = -1;

// The commands waiting for one send. The longest command, "group" and a
// group name, fits in it.
constexpr std::size_t NEWS_COMMAND_SIZE = 2048;
static_assert(URL_PATH_SIZE + 16 <= NEWS_COMMAND_SIZE, "a group command fits the queue");

// The reply code at the start of a server line: blanks skipped, then the
// decimal digits. 0 when there are no digits or the number does not fit.
int newsReplyCode(const char* line);

// One step of the dialogue: formats the command, adds CR LF, sends it, reads
// the status line of its reply into replyLine and returns the reply's code
// (REPLY_CLOSED when the connection closed first). With -w the command and
// the status line are echoed. A command holding a line break is refused
// ("Error: Bad group name"): the group name is the only URL text in one.
int command(const char* format, ...) PRINTF_LIKE(1, 2);

// The same step without the -w echo and without the log, for the group
// list, whose dialogue is never shown.
int quietCommand(const char* format, ...) PRINTF_LIKE(1, 2);

// The halves of command, for commands sent ahead of their replies:
// queueCommand formats and checks a command as command does and puts it
// behind those queued before; sendCommands sends the queued commands in one
// send, echoed with -w; readReply reads the status line of the next reply
// into replyLine and echoes it, and readQuietReply does so without the
// echo (the greeting, or a reply that is not shown). Both return what
// command returns.
void queueCommand(const char* format, ...) PRINTF_LIKE(1, 2);
void sendCommands();
int readReply();
int readQuietReply();

// 1 when the line ends a multi-line reply: it begins with '.' and is shorter
// than 4 characters with its line end (".\r\n", ".\n").
int isEndLine(const char* line);

// The same for a line read in pieces (receiveLinePiece): true when the piece
// is a whole line (it starts and ends its line) of 1..3 bytes, line end
// included, that begins with '.'. A NUL byte in a line counts as a byte.
bool isEndPiece(const char* piece, std::size_t length, bool startsLine, bool endsLine);

// Parses the article number at *position: blanks skipped, then decimal
// digits. The results:
constexpr int NUMBER_OK = 1;         // *value holds 0..ARTICLE_NUMBER_MAX
constexpr int NUMBER_MISSING = 0;    // no digit there; *value is 0
constexpr int NUMBER_INVALID = -1;   // digits too many for the range, or digits
                                     // followed by something other than a
                                     // blank, CR, LF or the end; *value is 0
// *position is moved behind the digits in every case.
int parseArticleNumber(const char** position, std::int32_t* value);

// The three numbers of a GROUP reply, "211 count first last group".
struct GroupCounts {
  std::int32_t estimated;
  std::int32_t first;
  std::int32_t last;
};

// Parses a GROUP reply line: the code, then the estimated count, the first
// and the last article number, each after blanks. A field without digits
// (as in a refusal, "411 No such group") reads as 0. false when a field
// holds a number outside 0..ARTICLE_NUMBER_MAX or digits run into other text;
// the counts are then all 0.
bool parseGroupReply(const char* line, GroupCounts* counts);

// ---- filter.cpp ----------------------------------------------------------

// What the subject filters make of an article.
enum SelectResult : int {
  SELECT_EXCLUDE = -1,  // an exclusion occurs in the subject
  SELECT_SKIP = 0,      // inclusions exist and none occurs (or no number)
  SELECT_TAKE = 1,      // fetch the article
};

// Judges a subject line by the filter entries (already in upper case). With
// count 0 the line stays as it is and the result is SELECT_TAKE. Otherwise
// the line is converted to upper case in place; an entry that begins with '-'
// excludes the article when the rest of the entry occurs in the line; when no
// exclusion hits, the entries without '-' (a leading '+' dropped) are the
// inclusions: the article is taken when one of them occurs, skipped when none
// does, taken when there are no inclusions. An empty inclusion occurs in
// every line, an empty exclusion likewise.
SelectResult filterSubject(char* line, const char (*filters)[FILTER_TEXT_SIZE], int count);

// ---- range.cpp -----------------------------------------------------------

// How the first article of the walk is settled against the group.
enum StartPlan : int {
  START_GROUP_FIRST = 0,  // no start asked: the group's first, nothing sent
  START_AT_LAST = 1,      // the start is the group's last: nothing sent
  START_STAT_WALK = 2,    // first <= start < last: "stat" and the 423 walk
  START_TOO_HIGH = 3,     // the start lies above the group's last: fatal
};

// Decides the plan for *startNum. A start of 0 becomes the group's first
// (START_GROUP_FIRST). A start below the group's first becomes the first and
// *wasReset is set to 1 (else 0); the plan is then decided for the new start.
StartPlan planFirstArticle(std::int32_t* startNum, const GroupCounts* counts, int* wasReset);

// The article count of one round of the stat walk (first <= start <= last):
// (last - start) - ((start - first) / (last - first)) * (last - first -
// estimated), with the division truncated; last - start while start < last.
std::int32_t statWalkCount(std::int32_t startNum, const GroupCounts* counts);

// The two counts of the statistics block for the range start..rangeLast:
// the articles there, never more than the range holds and never negative,
// and the numbers of the range that are missing.
struct RangeCounts {
  std::int64_t total;
  std::int64_t missing;
};
// found: the articles of the range as counted (a listing) or estimated; -1
// when nothing is known, which counts every number as there.
RangeCounts countRange(std::int32_t startNum, std::int32_t rangeLast, std::int64_t found);

// The statistics block written to standard output: with listgroupFlag 1
// "First Article = %ld\r\n", "Last Article = %ld\r\n" (rangeLast), "Total
// Articles = %ld\r\n" and "Missing Articles = %ld\r\n\r\n"; with 0 the
// "Aproximate" forms. The counts are those of countRange. false when out is
// too small.
bool formatStatistics(char* out, std::size_t outSize, int listgroupFlag, std::int32_t startNum,
                      std::int32_t rangeLast, std::int64_t found);

// Asks for the numbers of the group's existing articles (LISTGROUP). With
// searchFlag 1, startNum moves to the first listed number above it, and the
// listed articles from that one on are counted (up to the URL's endNum when
// it is not 0); then "stat" of startNum makes
// it the current article. The count, or -1 when the server refuses
// LISTGROUP (nothing else is sent). Fatal: no reply to "listgroup" or to the
// final "stat" ("Error: Problem getting beginning article"), the final "stat"
// answered 423 ("Could not get first article"), the connection closing inside
// the list. A listed line whose number is missing or out of range is passed
// over. *code is the code of the reply read last: the refusal, or the
// answer to the final "stat".
std::int32_t findFirstArticle(int searchFlag, int* code);

// ---- savefile.cpp --------------------------------------------------------

// Text on its way to the news output file, in text mode (a lone LF stored
// as CR LF, a CR LF stored as it came), gathered so that the file gets few,
// large writes.
constexpr std::size_t NEWS_STAGE_SIZE = 65536;
struct NewsStage {
  std::FILE* file;
  std::size_t used;
  bool afterCr;  // the last byte staged was a CR, so a LF that follows ends its line as it is
  char bytes[NEWS_STAGE_SIZE];
};

// Readies the stage for the file: empty, at the start of a line.
void beginNewsStage(NewsStage* stage, std::FILE* file);

// Readies localFileName and opens it for the news output: an old regular
// file is replaced unless -a or -o, which append; the rules of openOutputFile for
// devices, directories and links hold. The stream is unbuffered (the stage
// is its buffer). A failure ends the run with its message.
std::FILE* openNewsFile();

// Adds the text to the stage in text mode, writing the stage out whenever it
// fills. A CR at the end of one text and the LF at the start of the next are
// one line end. false when a write failed.
bool stageNewsText(NewsStage* stage, const char* text, std::size_t length);

// Writes out what the stage holds; the bytes written count as saved. false
// when a write failed.
bool writeNewsStage(NewsStage* stage);

// Writes out the stage and closes the file; false when anything failed.
bool closeNewsFile(NewsStage* stage);

// ---- grouplist.cpp -------------------------------------------------------

// The list of newsgroups, sorted by the whole line, into "Newslist.txt" or
// the local file (in text mode), which is replaced (appended to with -a or -o)
// only once the whole list is there. Returns to the driver; every failure is
// fatal, also a connection that closes inside the list and a list past its
// limit in bytes (nothing is written then: an old file stays as it was) and
// a failed write ("Error: Could not write to file").
void fetchGroupList();

// ---- writer.cpp ----------------------------------------------------------

// Hands text to be saved (at most SAVE_BUFFER_SIZE bytes) to the run's
// writer thread, which stores it in the news output file in text mode while
// the walk goes on; the call waits only while the writer's queue has no room
// for it. The first text readies and opens the file (openNewsFile) and
// starts the writer; when no thread can be had, each text is written at
// once. A failed write ends the run.
void saveArticleText(const char* text, std::size_t length);

// Ends the saving: waits until the writer has stored every text handed over,
// then the file is closed. Nothing happens when no text was handed over (a
// file not opened stays as it was). A failed write ends the run.
void stopArticleWriter();

// The same at a clean end of the walk: a walk that saved nothing still
// replaces the file (appends nothing to it with -a or -o).
void finishArticleFile();

// ---- articles.cpp --------------------------------------------------------

// The articles of the URL's group and range, from the settled first article
// on, saved by the run's writer thread into "News.txt" or the local file,
// which is replaced (appended to with -a or -o) only once the first text to
// be saved is handed over (a whole article, or a piece of a large one), or
// at a clean end of a walk that saved nothing. The walk goes over the subject list of the range ("xhdr subject
// first-last") with the article commands sent ahead, or, when the server
// refuses the list or the first article command, step by step with "next".
// Returns to the driver once the walk is over (the list done, "next"
// refused, the article count used up, or, when the URL named a last
// article, the server's next article lies beyond it) and the writer has
// stored every article and closed the file. Fatal: every failure of the exchange, a group name with
// blanks or control characters ("Error: Bad group name"), a GROUP reply with
// numbers out of range, and a connection that closes inside the walk (the
// articles handed over before are written first).
void fetchArticles();
