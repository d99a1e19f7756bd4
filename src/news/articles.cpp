// Article retrieval: the group and its range, the settling of the first
// article, the statistics, and the walk: over the subject list of the whole
// range with the article commands sent ahead where the server lists the
// range, else step by step with "next". Each article's subject is judged
// by the filters, and a taken article is gathered in saveBuffer and handed
// to the background writer (writer.cpp) while the next one is fetched.
// Lines are read in pieces with their lengths, so a line of any length and
// one holding NUL bytes are saved as they came; an article larger than
// saveBuffer is handed over in pieces.
#include "news/news.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

// The 84-byte separator behind each saved article: CR LF, 80 '=', CR LF.
static const char articleSeparator[] =
    "\r\n================================================================================\r\n";
static_assert(sizeof articleSeparator - 1 == 84, "the separator is CR LF, 80 '=', CR LF");

// Article lines are read into a line text of their own, a longer line in
// several pieces; each piece is terminated behind its bytes.
constexpr std::size_t ARTICLE_LINE_SIZE = 4096;

// The article gathered in saveBuffer is handed over once it holds this many
// bytes; the separator always fits behind them.
constexpr std::size_t ARTICLE_TEXT_LIMIT = SAVE_BUFFER_SIZE - sizeof articleSeparator;

// The counters of readArticlePart over the whole run.
static std::int32_t currentArticle = 0;
static std::int32_t lineInArticle = 0;
static std::int32_t totalLines = 0;
static std::uint32_t totalBytes = 0;
static std::int32_t newsStartTime = 0;
static bool newsStarted = false;

static char articleLine[ARTICLE_LINE_SIZE];

// The length of the article gathered in saveBuffer (bytes, NULs included).
static std::size_t saveLength = 0;

static void emptySaveBuffer() { saveLength = 0; }

// Hands what saveBuffer holds (a whole article, or a piece of a large one)
// to the writer and empties saveBuffer.
static void handOverSaved() {
  if (saveLength == 0) return;
  saveArticleText(saveBuffer, saveLength);
  emptySaveBuffer();
}

// Appends to the article in saveBuffer. An article that outgrows the buffer
// is handed over in pieces: each full buffer goes to the writer, and the
// article goes on in the emptied buffer.
static void storeText(const char* text, std::size_t length) {
  while (length > ARTICLE_TEXT_LIMIT - saveLength) {
    std::size_t room = ARTICLE_TEXT_LIMIT - saveLength;
    std::memcpy(saveBuffer + saveLength, text, room);
    saveLength += room;
    text += room;
    length -= room;
    handOverSaved();
  }
  std::memcpy(saveBuffer + saveLength, text, length);
  saveLength += length;
}

// The separator always fits: storeText keeps its room free.
static void storeSeparator() {
  std::memcpy(saveBuffer + saveLength, articleSeparator, sizeof articleSeparator - 1);
  saveLength += sizeof articleSeparator - 1;
}

// Ends the run after the article handed over last has been written, so the
// file keeps every whole article that came before the failure.
[[noreturn]] static void endWalk(Outcome outcome, const char* message) {
  stopArticleWriter();
  fatalError(outcome, message);
}

// The CPS figure counts from the first reply that brings article data.
static void startNewsClock() {
  if (newsStarted) return;
  newsStartTime = monotonicSeconds();
  newsStarted = true;
}

// The walk's end when the server closes inside it.
[[noreturn]] static void endWalkClosed() {
  endWalk(Outcome::Cut, "Error: Server closed the connection during an article");
}

static void showProgress(std::int32_t articleCount) {
  double seconds = static_cast<double>(monotonicSeconds() - newsStartTime) + 0.001;
  consolePrint(COLOUR_YELLOW "Remain: %ld  Article: %ld  Total lines: %ld  CPS: %1.1f Line: %ld" COLOUR_WORKING "\r",
               static_cast<long>(articleCount) - 1, static_cast<long>(currentArticle),
               static_cast<long>(totalLines), static_cast<double>(totalBytes) / seconds,
               static_cast<long>(lineInArticle));
}

static void countLine(bool isBody, std::int32_t articleCount) {
  if (lineInArticle % 7 == 0 && isBody && !quietMode) showProgress(articleCount);
  ++lineInArticle;
  ++totalLines;
}

// The code each part is answered with when the server agrees: 221 for the
// header lines of XHDR and for HEAD, 222 for BODY.
static int expectedCode(const char* part) { return std::strcmp(part, "body") == 0 ? 222 : 221; }

// Reads the next piece of an article line into articleLine, terminated
// behind its bytes; a connection that ends first ends the walk. True when
// the piece ends its line.
static bool readArticlePiece(std::size_t* length) {
  LinePieceResult piece = receiveLinePiece(controlSocket, articleLine, ARTICLE_LINE_SIZE - 1, length);
  stampActivity();
  if (piece != LINE_PIECE_END && piece != LINE_PIECE_PART) {
    endWalkClosed();
  }
  articleLine[*length] = '\0';
  return piece == LINE_PIECE_END;
}

// Reads the rest of a multi-line reply and drops it, so the next reply read
// is the answer to the next command. midLine: the last piece read did not
// end its line.
static void skipRestOfReply(bool midLine) {
  bool startsLine = !midLine;
  for (;;) {
    std::size_t length = 0;
    bool endsLine = readArticlePiece(&length);
    if (isEndPiece(articleLine, length, startsLine, endsLine)) return;
    startsLine = endsLine;
  }
}

// The filters compare the upper-case form, and that form is what is shown
// and stored (upperCaseBytes): every byte of the line, also behind a NUL.

// The pieces of the lines of an article reply, as read into articleLine.
struct ArticlePiece {
  std::size_t length = 0;
  bool startsLine = true;   // the next piece starts a line
  bool firstPiece = false;  // the piece starts its line
  bool endsLine = false;    // the piece ends its line
};

// Reads the next piece of an article reply. false at the reply's end line,
// which is counted as the last line; every other piece is counted in
// totalBytes.
static bool nextArticlePiece(ArticlePiece* piece, bool isBody, std::int32_t articleCount) {
  piece->length = 0;
  piece->endsLine = readArticlePiece(&piece->length);
  piece->firstPiece = piece->startsLine;
  piece->startsLine = piece->endsLine;
  if (isEndPiece(articleLine, piece->length, piece->firstPiece, piece->endsLine)) {
    countLine(isBody, articleCount);
    return false;
  }
  totalBytes += static_cast<std::uint32_t>(piece->length);
  return true;
}

// The start of a judged subject line: the progress line cleared, the colour
// of the judgement, the line stored when taken, and the line shown whatever
// -q says; it came from the server, so its control characters are shown in
// visible form.
static void showJudgedSubject(int select, const char* line, std::size_t length) {
  if (!quietMode) consolePrint("\x1b[K");
  if (select == SELECT_TAKE) {
    if (!quietMode) consolePrint(COLOUR_WORKING);
    storeText(line, length);
  } else if (select == SELECT_EXCLUDE) {
    if (!quietMode) consolePrint("\x1b[1;36;40m");
  } else if (!quietMode) {
    consolePrint("\x1b[0;36;40m");
  }
  consoleWritePeerText(line, length);
}

// Sends one article command ("xhdr subject", "head" or "body"), judges its
// status line (221 for xhdr and head, 222 for body; any other code is
// fatal) and reads its lines to the end line, storing them into saveBuffer
// (subject lines only when taken). articleCount is the caller's, shown in
// the progress line. The filter result for xhdr, else SELECT_TAKE. A
// connection that closes first is fatal; whatever the writer had been
// handed is written out before the run ends.
static int readArticlePart(const char* part, std::int32_t articleCount) {
  int code = command("%s", part);
  if (code == REPLY_CLOSED) endWalkClosed();
  // A refusal ("500 command not recognized", "420 no current article") has
  // no data lines to wait for.
  if (code != expectedCode(part)) {
    char message[128];
    formatText(message, sizeof message, "Error: Server refused %s", part);
    endWalk(Outcome::Refused, message);
  }
  startNewsClock();

  bool isSubject = std::strcmp(part, "xhdr subject") == 0;
  bool isBody = std::strcmp(part, "body") == 0;
  int result = SELECT_TAKE;
  // The judgement of the subject line whose pieces are being read.
  int lineResult = SELECT_TAKE;
  ArticlePiece piece;
  while (nextArticlePiece(&piece, isBody, articleCount)) {
    std::size_t length = piece.length;
    if (!isSubject) {
      // Head and body lines are kept as they come, piece by piece, but for
      // the dot the server puts before a line that begins with one.
      std::size_t stuffed = piece.firstPiece && articleLine[0] == '.' ? 1 : 0;
      storeText(articleLine + stuffed, length - stuffed);
      if (piece.endsLine) countLine(isBody, articleCount);
      continue;
    }
    if (!piece.firstPiece) {
      // The rest of a long subject line follows its judged start.
      if (urlRecord.toParse > 0) upperCaseBytes(articleLine, length);
      if (lineResult == SELECT_TAKE) storeText(articleLine, length);
      consoleWritePeerText(articleLine, length);
      if (piece.endsLine) countLine(isBody, articleCount);
      continue;
    }

    // "3000234 I am just a test article": the number, a blank, the subject.
    lineInArticle = 0;
    const char* position = articleLine;
    std::int32_t number = 0;
    if (parseArticleNumber(&position, &number) != NUMBER_OK) number = 0;
    currentArticle = number;
    if (currentArticle == 0) {
      result = SELECT_SKIP;
      skipRestOfReply(!piece.endsLine);
      break;
    }
    result = filterSubject(articleLine, urlRecord.filters, urlRecord.toParse);
    if (urlRecord.toParse > 0) upperCaseBytes(articleLine, length);
    lineResult = result;
    showJudgedSubject(result, articleLine, length);
    if (piece.endsLine) countLine(isBody, articleCount);
  }
  if (!quietMode) showProgress(articleCount);
  watchText(COLOUR_PLAIN "\r\n");
  return result;
}

// ---- the pipelined walk ----------------------------------------------------
//
// Where the server lists the subjects of the whole range in one reply
// ("xhdr subject first-last"), the walk needs no "next": the subjects are
// judged from that list, the commands of the taken articles ("article N",
// or "body N" with -n) go out ahead, up to ARTICLES_AHEAD at a time (RFC
// 3977, 3.5), and their replies are read in order. What is saved, shown and
// counted is what the step-by-step walk gives for the same articles. A
// server that refuses the range, or the first article command, gets the
// step-by-step walk.

// Article commands outstanding at most; a refill goes out once half of
// them are answered.
constexpr std::size_t ARTICLES_AHEAD = 32;

// The subject list of the range is held whole until the walk is over.
constexpr std::size_t SUBJECT_LIST_LIMIT = 64u << 20;
constexpr std::size_t LISTED_ARTICLES_LIMIT = 1000000;

struct ListedArticle {
  std::int32_t number;
  std::size_t offset;  // the subject line in listedText, line end included
  std::size_t length;
  int select;          // the filters' judgement
};

static std::string listedText;
static std::vector<ListedArticle> listedArticles;

// Sends a list command for first..last; true when the server answers it
// with code.
static bool askForList(const char* name, std::int32_t first, std::int32_t last, int wanted) {
  int code = command("%s %ld-%ld", name, static_cast<long>(first), static_cast<long>(last));
  if (code == REPLY_CLOSED) endWalkClosed();
  return code == wanted;
}

// Makes an overview line ("number TAB subject TAB from ...") the subject
// line "number subject" with CR LF, in place; a line without a TAB becomes
// empty.
static void keepSubjectOfOverview(std::string* line) {
  std::size_t tab = line->find('\t');
  if (tab == std::string::npos) {
    line->clear();
    return;
  }
  std::size_t end = line->find_first_of("\t\r\n", tab + 1);
  if (end != std::string::npos) line->resize(end);
  (*line)[tab] = ' ';
  line->append("\r\n");
}

// Asks for the subjects of first..last ("xhdr subject", else "over") and
// keeps each listed line whose number lies in that range, judged by the
// filters (and, with filters, in upper case); a number not above the one
// listed before is passed over, as the walk with "next" would never come
// back to it. false when the server refuses both commands; nothing more is
// read then. A list past SUBJECT_LIST_LIMIT bytes or LISTED_ARTICLES_LIMIT
// articles and a connection that closes are fatal.
static bool listSubjects(std::int32_t first, std::int32_t last) {
  // XHDR gives the subject lines as the step walk has them; a server
  // without it may still give the overview, whose second field is the
  // subject.
  bool overview = false;
  if (!askForList("xhdr subject", first, last, 221)) {
    if (!askForList("over", first, last, 224)) return false;
    overview = true;
  }
  startNewsClock();
  std::string line;
  bool startsLine = true;
  for (;;) {
    std::size_t length = 0;
    bool endsLine = readArticlePiece(&length);
    if (isEndPiece(articleLine, length, startsLine, endsLine)) break;
    startsLine = endsLine;
    if (listedText.size() + line.size() + length > SUBJECT_LIST_LIMIT) {
      endWalk(Outcome::Cut, "Error: The subject list is larger than 64 MiB");
    }
    line.append(articleLine, length);
    if (!endsLine) continue;
    const char* position = line.c_str();
    std::int32_t number = 0;
    bool wanted = parseArticleNumber(&position, &number) == NUMBER_OK && number >= first && number <= last &&
                  number != 0 && (listedArticles.empty() || number > listedArticles.back().number);
    if (wanted && overview) keepSubjectOfOverview(&line);
    if (wanted && !line.empty()) {
      if (listedArticles.size() == LISTED_ARTICLES_LIMIT) {
        endWalk(Outcome::Cut, "Error: The subject list is larger than 64 MiB");
      }
      int select = filterSubject(line.data(), urlRecord.filters, urlRecord.toParse);
      if (urlRecord.toParse > 0) upperCaseBytes(line.data(), line.size());
      listedArticles.push_back(ListedArticle{number, listedText.size(), line.size(), select});
      listedText += line;
    }
    line.clear();
  }
  return true;
}

// The subject of a listed article as the step-by-step walk shows and
// stores it, with the same line counts and progress line.
static void showListedSubject(const ListedArticle& article, std::int32_t articleCount) {
  lineInArticle = 0;
  currentArticle = article.number;
  totalBytes += static_cast<std::uint32_t>(article.length);
  showJudgedSubject(article.select, listedText.data() + article.offset, article.length);
  countLine(false, articleCount);  // the subject line
  countLine(false, articleCount);  // the end line of its reply
  if (!quietMode) showProgress(articleCount);
  watchText(COLOUR_PLAIN "\r\n");
}

// Queues the command that fetches a taken article: the whole article, or
// its body alone with -n.
static void queueArticleCommand(std::int32_t number) {
  queueCommand(newsHeaders ? "article %ld" : "body %ld", static_cast<long>(number));
}

// The commands outstanding at most go out in one send: "article " and ten
// digits with CR LF each.
static_assert(ARTICLES_AHEAD * 20 < NEWS_COMMAND_SIZE, "the commands sent ahead fit one send");

// Sends the commands of the taken articles from *next on, up to
// ARTICLES_AHEAD outstanding, in one send.
static void askArticlesAhead(const std::vector<std::int32_t>& taken, std::size_t* next, std::size_t answered) {
  while (*next < taken.size() && *next - answered < ARTICLES_AHEAD) {
    queueArticleCommand(taken[*next]);
    ++*next;
  }
  sendCommands();
}

// How the status line of an article command is taken.
enum ArticleStatus { ARTICLE_FOLLOWS, ARTICLE_GONE, ARTICLE_REFUSED };

static ArticleStatus judgeArticleStatus(int code) {
  int wanted = newsHeaders ? 220 : 222;
  if (code == wanted) return ARTICLE_FOLLOWS;
  // The article went between the listing and now (cancelled, expired).
  if (code == 423 || code == 430) return ARTICLE_GONE;
  return ARTICLE_REFUSED;
}

// Reads the lines of an article reply whose status line was read, storing
// them without their stuffed dots. With the whole article, the lines up to
// its first empty line are the head.
static void readArticleLines(std::int32_t articleCount) {
  bool isBody = !newsHeaders;
  ArticlePiece piece;
  while (nextArticlePiece(&piece, isBody, articleCount)) {
    std::size_t length = piece.length;
    std::size_t stuffed = piece.firstPiece && articleLine[0] == '.' ? 1 : 0;
    storeText(articleLine + stuffed, length - stuffed);
    bool emptyLine = piece.firstPiece && piece.endsLine &&
                     ((length == 2 && articleLine[0] == '\r') || (length == 1 && articleLine[0] == '\n'));
    if (piece.endsLine) countLine(isBody, articleCount);
    if (emptyLine && !isBody) {
      isBody = true;
      lineInArticle = 0;
    }
  }
  if (!quietMode) showProgress(articleCount);
  watchText(COLOUR_PLAIN "\r\n");
}

// The walk over the listed articles. articleCount bounds it as "next" does
// (at most articleCount + 1 articles; -1: no bound); groupLast tells
// whether the group goes on behind the range. false when the server
// refused the first article command before anything was shown: the caller
// then walks step by step.
static bool walkListedArticles(std::int32_t articleCount, std::int32_t rangeEnd, std::int32_t groupLast) {
  std::size_t handled = listedArticles.size();
  bool cutByCount = false;
  if (articleCount >= 0 && handled > static_cast<std::size_t>(articleCount) + 1) {
    handled = static_cast<std::size_t>(articleCount) + 1;
    cutByCount = true;
  }
  std::vector<std::int32_t> taken;
  if (!subjectsOnly) {
    for (std::size_t i = 0; i < handled; ++i) {
      if (listedArticles[i].select == SELECT_TAKE) taken.push_back(listedArticles[i].number);
    }
  }
  std::size_t asked = 0;
  std::size_t answered = 0;
  // The first command goes alone: a server that refuses it gets the
  // step-by-step walk, and nothing has been shown or saved yet.
  bool firstStatusRead = false;
  int code = 0;
  if (!taken.empty()) {
    queueArticleCommand(taken[0]);
    sendCommands();
    asked = 1;
    code = readReply();
    if (code == REPLY_CLOSED) endWalkClosed();
    if (judgeArticleStatus(code) == ARTICLE_REFUSED) return false;
    firstStatusRead = true;
    askArticlesAhead(taken, &asked, answered);
  }

  std::int32_t remaining = articleCount;
  for (std::size_t i = 0; i < handled; ++i) {
    const ListedArticle& article = listedArticles[i];
    emptySaveBuffer();
    showListedSubject(article, remaining);
    if (article.select == SELECT_TAKE) {
      if (!subjectsOnly) {
        if (!firstStatusRead) {
          code = readReply();
          if (code == REPLY_CLOSED) endWalkClosed();
        }
        firstStatusRead = false;
        ++answered;
        ArticleStatus status = judgeArticleStatus(code);
        if (status == ARTICLE_REFUSED) {
          endWalk(Outcome::Refused, newsHeaders ? "Error: Server refused article" : "Error: Server refused body");
        }
        if (status == ARTICLE_FOLLOWS) {
          readArticleLines(remaining);
          storeSeparator();
        } else {
          emptySaveBuffer();
        }
        if (asked - answered <= ARTICLES_AHEAD / 2) askArticlesAhead(taken, &asked, answered);
      }
      handOverSaved();
    }
    if (remaining > 0) --remaining;
  }
  finishArticleFile();
  if (!quietMode) {
    bool rangeCut = !cutByCount && rangeEnd != 0 && rangeEnd < groupLast;
    consolePrint(rangeCut ? "\r\nLast article in range.\r\n" : "\r\nLast article in newsgroup.\r\n");
  }
  return true;
}

static bool isPlainGroupName(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// The stat walk from a start inside the group: "stat" of the start; a 423
// (no such article) moves on, by LISTGROUP while the server offers it. The
// article count of the walk; *listed tells whether it was counted from a
// LISTGROUP listing, *code is the code of the reply read last.
static std::int32_t walkToFirstArticle(const GroupCounts* counts, int* listgroupFlag, bool* listed, int* code) {
  std::int32_t articleCount = 0;
  do {
    *code = command("stat %u", static_cast<unsigned>(urlRecord.startNum));
    if (*code == REPLY_CLOSED) fatalError(Outcome::Refused, "Error: Problem getting beginning article");
    articleCount = statWalkCount(urlRecord.startNum, counts);
    if (*code == 423 && articleCount < 1) fatalError(Outcome::Refused, "Last article in newsgroup");
    if (*code == 423) {
      if (!quietMode) {
        consolePrint("Article %u not on server.  Going to next article \r\n",
                     static_cast<unsigned>(urlRecord.startNum));
      }
      if (*listgroupFlag) {
        articleCount = findFirstArticle(1, code);
        *listed = articleCount != -1;
        if (articleCount == -1) {
          *listgroupFlag = 0;
          if (!quietMode) consolePrint("Listgroup not supported, finding next article manually\r\n");
          ++urlRecord.startNum;
        }
      } else {
        ++urlRecord.startNum;
      }
    }
    // After a LISTGROUP search the code is that of its last reply (its
    // "stat", or the refusal), which ends the walk.
  } while (*code == 423);
  return articleCount;
}

void fetchArticles() {
  if (urlRecord.endNum != 0 && urlRecord.startNum > urlRecord.endNum) {
    fatalError(Outcome::Refused, "Error: First article must be lower than last article number");
  }
  // The last article the URL asked for; 0 when it named none.
  std::int32_t rangeEnd = urlRecord.endNum;
  // The group name goes into a command line: a line end or a blank in it
  // would make it another command.
  if (!isPlainGroupName(urlRecord.path)) fatalError(Outcome::Refused, "Error: Bad group name");

  if (std::strstr(localFileName, "NoFIleNaME") != nullptr) {
    setLocalFileName("News.txt");
    if (!quietMode) consolePrint("Saving news to News.txt\r\n");
  }

  sendCommandsAtOnce(controlSocket);
  // The greeting is not echoed with -w.
  int code = readQuietReply();
  if (code == REPLY_CLOSED) fatalError(Outcome::Cut, "Error: Problem retrieving header from server");
  if (code != 200) fatalError(Outcome::Cut, "Error: Didn't get a server response");

  char message[NEWS_REPLY_SIZE];
  code = command("group %s", urlRecord.path);
  if (code == REPLY_CLOSED) {
    formatText(message, sizeof message, "Error: Couldn't get ack for %s", urlRecord.path);
    fatalError(Outcome::Refused, message);
  }
  // The counts are read before the code is judged: a refusal has no count
  // and so reads as an empty group.
  GroupCounts counts;
  if (!parseGroupReply(replyLine, &counts)) {
    formatText(message, sizeof message, "Error: Article numbers of %s out of range", urlRecord.path);
    fatalError(Outcome::Refused, message);
  }
  if (counts.estimated == 0) {
    // A refusal ("411 No such group") is shown beside the message.
    if (code == 211) fatalError(Outcome::Refused, "No articles in group");
    char shown[NEWS_REPLY_SIZE];
    visiblePeerText(shown, sizeof shown, replyLine, std::strcspn(replyLine, "\r\n"), consoleIsUtf8(), nullptr);
    formatText(message, sizeof message, "No articles in group: %s", shown);
    fatalError(Outcome::Refused, message);
  }
  if (urlRecord.endNum == 0) urlRecord.endNum = counts.last;
  if (code != 211) {
    formatText(message, sizeof message, "Error: Couldn't get %s", urlRecord.path);
    fatalError(Outcome::Refused, message);
  }

  // GROUP makes the group's first article the current one; only a "stat"
  // that finds its article moves it.
  int listgroupFlag = 1;
  std::int32_t articleCount = counts.estimated;
  std::int32_t askedStart = urlRecord.startNum;
  int wasReset = 0;
  StartPlan plan = planFirstArticle(&urlRecord.startNum, &counts, &wasReset);
  if (wasReset && !quietMode) {
    consolePrint("\a\r\n" COLOUR_YELLOW "Article #%u is lower than the first article avalible, #%u\r\n",
                 static_cast<unsigned>(askedStart), static_cast<unsigned>(counts.first));
    consolePrint("Resetting to first article" COLOUR_PLAIN "\r\n\r\n");
  }
  std::int32_t walkArticle = counts.first;
  // The articles of the range for the statistics: counted when a listing
  // came, else the group's estimate, else unknown (-1).
  std::int64_t found = counts.estimated;
  bool listed = false;
  switch (plan) {
    case START_GROUP_FIRST:
    case START_AT_LAST: break;
    case START_TOO_HIGH:
      formatText(message, sizeof message, "\r\nArticle #%u is higher than the last article avalible, #%u\r\n",
                 static_cast<unsigned>(urlRecord.startNum), static_cast<unsigned>(counts.last));
      fatalError(Outcome::Refused, message);
    case START_STAT_WALK:
      articleCount = walkToFirstArticle(&counts, &listgroupFlag, &listed, &code);
      if (code == 223) walkArticle = urlRecord.startNum;
      found = listed ? articleCount : -1;
      break;
  }

  // The subjects of the whole walk in one reply where the server gives
  // them; the statistics then count the listed articles.
  bool listedRange = walkArticle <= urlRecord.endNum && listSubjects(walkArticle, urlRecord.endNum);
  if (listedRange) {
    found = 0;
    for (const ListedArticle& article : listedArticles) {
      if (article.number >= urlRecord.startNum && article.number <= urlRecord.endNum) ++found;
    }
  }

  // The statistics go to standard output, also under -q; the console is
  // delivered first so the two stay in order on one terminal.
  char statistics[512];
  formatStatistics(statistics, sizeof statistics, listgroupFlag, urlRecord.startNum, urlRecord.endNum, found);
  consoleFlush();
  std::fputs(statistics, stdout);
  std::fflush(stdout);

  if (listedRange && walkListedArticles(articleCount, rangeEnd, counts.last)) return;

  for (;;) {
    // A range with a last number ends behind it, though the group goes on.
    if (rangeEnd != 0 && walkArticle > rangeEnd) {
      finishArticleFile();
      if (!quietMode) consolePrint("\r\nLast article in range.\r\n");
      return;
    }
    emptySaveBuffer();
    if (readArticlePart("xhdr subject", articleCount) == SELECT_TAKE) {
      // -h: the subject lines alone. Otherwise the article as the server
      // holds it: the head, one empty line, the body; -n leaves out the
      // head and its empty line.
      if (!subjectsOnly) {
        if (newsHeaders) {
          readArticlePart("head", articleCount);
          storeText("\r\n", 2);
        }
        readArticlePart("body", articleCount);
        storeSeparator();
      }
      handOverSaved();
    }

    code = command("next");
    if (code == REPLY_CLOSED) endWalk(Outcome::Cut, "Error: Server closed the connection before the next article");
    if (code == 223 && articleCount != 0) {
      --articleCount;
      // "223 3000235 <45223423@example.com> retrieved": the new current
      // article. A number beyond the range of article numbers is beyond any
      // range asked for.
      const char* position = replyLine;
      while (*position == ' ' || *position == '\t') ++position;
      while (*position >= '0' && *position <= '9') ++position;
      std::int32_t number = 0;
      int parsed = parseArticleNumber(&position, &number);
      if (parsed == NUMBER_OK) walkArticle = number;
      if (parsed == NUMBER_INVALID) walkArticle = INT32_MAX;
      continue;
    }
    finishArticleFile();
    if (!quietMode) consolePrint("\r\nLast article in newsgroup.\r\n");
    return;
  }
}
