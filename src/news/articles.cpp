// Article retrieval: the group and its range, the settling of the first
// article, the statistics, and the walk with "next", where each article's
// subject is judged by the filters and a taken article is gathered in
// saveBuffer and handed to the background writer while the next one is
// fetched. Lines are read in pieces with their lengths, so a line of any
// length and one holding NUL bytes are saved as they came; an article larger
// than saveBuffer is handed over in pieces.
#include "news/news.h"

#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

const char articleSeparator[] =
    "\r\n================================================================================\r\n";
static_assert(sizeof articleSeparator - 1 == 84, "the separator is CR LF, 80 '=', CR LF");

// Article lines are read into a line text of their own, a longer line in
// several pieces; each piece is terminated behind its bytes.
constexpr std::size_t ARTICLE_LINE_SIZE = 4096;

// The article gathered in saveBuffer is handed over once it holds this many
// bytes; the separator always fits behind them.
constexpr std::size_t ARTICLE_TEXT_LIMIT = SAVE_BUFFER_SIZE - sizeof articleSeparator;

constexpr std::size_t WRITER_STACK_SIZE = 8192;

// The counters of readArticlePart over the whole run.
static std::int32_t currentArticle = 0;
static std::int32_t lineInArticle = 0;
static std::int32_t totalLines = 0;
static std::uint32_t totalBytes = 0;
static std::int32_t newsStartTime = 0;
static bool newsStarted = false;

static char articleLine[ARTICLE_LINE_SIZE];

// The article being gathered: its length in saveBuffer (bytes, NULs
// included), and the length of the copy in writeBuffer.
static std::size_t saveLength = 0;
static std::size_t writeLength = 0;

// The writer started last, while it may still run.
static pthread_t writerThreadId;
static bool writerRunning = false;

static void emptySaveBuffer() { saveLength = 0; }

// Thread routine: appends writeLength bytes of writeBuffer to the output
// file in text mode, then ends.
static void* writeHandedText(void*) {
  std::FILE* stream = std::fopen(localFileName, "ab");
  stampActivity();
  bool written = stream != nullptr && writeTextMode(stream, writeBuffer, writeLength);
  if (stream != nullptr && std::fclose(stream) != 0) written = false;
  stampActivity();
  if (!written) fatalError("Error: Could not write to file");
  return nullptr;
}

static void waitForWriter() {
  if (!writerRunning) return;
  joinThread(writerThreadId);
  writerRunning = false;
}

// Hands what saveBuffer holds (a whole article, or a piece of a large one)
// to a new writer once the previous one has ended, and empties saveBuffer;
// saveBuffer stays the main thread's, writeBuffer the writer's.
static void handOverSaved() {
  waitForWriter();
  std::memcpy(writeBuffer, saveBuffer, saveLength);
  writeLength = saveLength;
  emptySaveBuffer();
  if (startThread(&writerThreadId, writeHandedText, nullptr, WRITER_STACK_SIZE)) {
    writerRunning = true;
  } else {
    // No thread to be had: the same write, here and now.
    writeHandedText(nullptr);
  }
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
[[noreturn]] static void endWalk(const char* message) {
  waitForWriter();
  fatalError(message);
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

// The code each command is answered with when the server agrees: 221 for
// the header lines of XHDR and for HEAD, 222 for BODY.
static int expectedCode(const char* command) { return std::strcmp(command, "body\r\n") == 0 ? 222 : 221; }

// Reads the next piece of an article line into articleLine, terminated
// behind its bytes; a connection that ends first ends the walk. True when
// the piece ends its line.
static bool readArticlePiece(std::size_t* length) {
  LinePieceResult piece = receiveLinePiece(controlSocket, articleLine, ARTICLE_LINE_SIZE - 1, length);
  stampActivity();
  if (piece != LINE_PIECE_END && piece != LINE_PIECE_PART) {
    endWalk("Error: Server closed the connection during an article");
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
// and stored: every byte of the line, also behind a NUL.
static void upperCaseBytes(char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<char>(bytes[i] - 'a' + 'A');
  }
}

// A piece of a subject line on the console, whatever -q says; the line came
// from the server, so its control characters are shown in visible form.
static void showSubjectPiece(std::size_t length) { consoleWritePeerText(articleLine, length); }

int readArticlePart(const char* command, std::int32_t articleCount) {
  watchText(command);
  sendText(controlSocket, command);
  if (!readNewsReply()) endWalk("Error: Server closed the connection during an article");
  watchPeerText(lineBuffer, std::strlen(lineBuffer));
  // A refusal ("500 command not recognized", "420 no current article") has
  // no data lines to wait for.
  if (lastReplyCode != expectedCode(command)) {
    char message[128];
    char name[32];
    copyTextPart(name, sizeof name, command, std::strcspn(command, "\r\n"));
    formatText(message, sizeof message, "Error: Server refused %s", name);
    endWalk(message);
  }
  if (!newsStarted) {
    newsStartTime = monotonicSeconds();
    newsStarted = true;
  }

  bool isSubject = std::strstr(command, "subject\r\n") != nullptr;
  bool isBody = std::strcmp(command, "body\r\n") == 0;
  int result = SELECT_TAKE;
  // The judgement of the subject line whose pieces are being read.
  int lineResult = SELECT_TAKE;
  bool startsLine = true;
  for (;;) {
    std::size_t length = 0;
    bool endsLine = readArticlePiece(&length);
    bool firstPiece = startsLine;
    startsLine = endsLine;
    if (isEndPiece(articleLine, length, firstPiece, endsLine)) {
      countLine(isBody, articleCount);
      break;
    }
    totalBytes += static_cast<std::uint32_t>(length);
    if (!isSubject) {
      // Head and body lines are kept as they come, piece by piece; a line
      // that starts with two dots keeps both.
      storeText(articleLine, length);
      if (endsLine) countLine(isBody, articleCount);
      continue;
    }
    if (!firstPiece) {
      // The rest of a long subject line follows its judged start.
      if (urlRecord.toParse > 0) upperCaseBytes(articleLine, length);
      if (lineResult == SELECT_TAKE) storeText(articleLine, length);
      showSubjectPiece(length);
      if (endsLine) countLine(isBody, articleCount);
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
      skipRestOfReply(!endsLine);
      break;
    }
    result = filterSubject(articleLine, urlRecord.filters, urlRecord.toParse);
    if (urlRecord.toParse > 0) upperCaseBytes(articleLine, length);
    lineResult = result;
    if (!quietMode) consolePrint("\x1b[K");
    if (result == SELECT_TAKE) {
      if (!quietMode) consolePrint(COLOUR_WORKING);
      storeText(articleLine, length);
    } else if (result == SELECT_EXCLUDE) {
      if (!quietMode) consolePrint("\x1b[1;36;40m");
    } else if (!quietMode) {
      consolePrint("\x1b[0;36;40m");
    }
    // The subject is shown whatever -q says.
    showSubjectPiece(length);
    if (endsLine) countLine(isBody, articleCount);
  }
  if (!quietMode) showProgress(articleCount);
  watchText(COLOUR_PLAIN "\r\n");
  return result;
}

static bool isPlainGroupName(const char* name) {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Empties the output file by opening it for writing.
static void emptyOutputFile() {
  std::FILE* file = std::fopen(localFileName, "wb");
  if (file == nullptr || std::fclose(file) != 0) fatalError("Error: Could not write to file");
}

static void sendCommand(const char* command) {
  watchText(command);
  sendText(controlSocket, command);
}

// The stat walk from a start inside the group: "stat" of the start; a 423
// (no such article) moves on, by LISTGROUP while the server offers it. The
// article count of the walk.
static std::int32_t walkToFirstArticle(const GroupCounts* counts, int* listgroupFlag) {
  std::int32_t articleCount = 0;
  do {
    char command[64];
    formatText(command, sizeof command, "stat %u\r\n", static_cast<unsigned>(urlRecord.startNum));
    sendCommand(command);
    if (!readNewsReply()) fatalError("Error: Problem getting beginning article");
    watchPeerText(lineBuffer, std::strlen(lineBuffer));
    articleCount = statWalkCount(urlRecord.startNum, counts);
    if (lastReplyCode == 423 && articleCount < 1) fatalError("Last article in newsgroup");
    if (lastReplyCode == 423) {
      if (!quietMode) {
        consolePrint("Article %u not on server.  Going to next article \r\n",
                     static_cast<unsigned>(urlRecord.startNum));
      }
      if (*listgroupFlag) {
        articleCount = findFirstArticle(1);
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
  } while (lastReplyCode == 423);
  return articleCount;
}

void fetchArticles() {
  if (urlRecord.endNum != 0 && urlRecord.startNum > urlRecord.endNum) {
    fatalError("Error: First article must be lower than last article number");
  }
  // The last article the URL asked for; 0 when it named none.
  std::int32_t rangeEnd = urlRecord.endNum;
  // The group name goes into a command line: a line end or a blank in it
  // would make it another command.
  if (!isPlainGroupName(urlRecord.path)) fatalError("Error: Bad group name");

  if (std::strstr(localFileName, "NoFIleNaME") != nullptr) {
    copyText(localFileName, LOCAL_NAME_SIZE, "News.txt");
    if (!quietMode) consolePrint("Saving news to News.txt\r\n");
  }
  if (overwriteFiles) emptyOutputFile();

  if (!readNewsReply()) fatalError("Error: Problem retrieving header from server");
  if (lastReplyCode != 200) fatalError("Error: Didn't get a server response");

  char command[LINE_BUFFER_SIZE];
  char message[LINE_BUFFER_SIZE];
  formatText(command, sizeof command, "group %s\r\n", urlRecord.path);
  sendCommand(command);
  if (!readNewsReply()) {
    formatText(message, sizeof message, "Error: Couldn't get ack for %s", urlRecord.path);
    fatalError(message);
  }
  watchPeerText(lineBuffer, std::strlen(lineBuffer));
  // The counts are read before the code is judged: a refusal has no count
  // and so reads as an empty group.
  GroupCounts counts;
  if (!parseGroupReply(lineBuffer, &counts)) {
    formatText(message, sizeof message, "Error: Article numbers of %s out of range", urlRecord.path);
    fatalError(message);
  }
  if (counts.estimated == 0) fatalError("No articles in group");
  if (urlRecord.endNum == 0) urlRecord.endNum = counts.last;
  if (lastReplyCode != 211) {
    formatText(message, sizeof message, "Error: Couldn't get %s", urlRecord.path);
    fatalError(message);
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
  switch (plan) {
    case START_GROUP_FIRST:
    case START_AT_LAST: break;
    case START_TOO_HIGH:
      formatText(message, sizeof message, "\r\nArticle #%u is higher than the last article avalible, #%u\r\n",
                 static_cast<unsigned>(urlRecord.startNum), static_cast<unsigned>(counts.last));
      fatalError(message);
    case START_STAT_WALK:
      articleCount = walkToFirstArticle(&counts, &listgroupFlag);
      if (lastReplyCode == 223) walkArticle = urlRecord.startNum;
      break;
  }

  // The statistics go to standard output, also under -q; the console is
  // delivered first so the two stay in order on one terminal.
  char statistics[512];
  formatStatistics(statistics, sizeof statistics, listgroupFlag, urlRecord.startNum, urlRecord.endNum, counts.last,
                   articleCount);
  consoleFlush();
  std::fputs(statistics, stdout);
  std::fflush(stdout);

  for (;;) {
    // A range with a last number ends behind it, though the group goes on.
    if (rangeEnd != 0 && walkArticle > rangeEnd) {
      waitForWriter();
      if (!quietMode) consolePrint("\r\nLast article in range.\r\n");
      return;
    }
    emptySaveBuffer();
    if (readArticlePart("xhdr subject\r\n", articleCount) == SELECT_TAKE) {
      if (newsHeaders) readArticlePart("head\r\n", articleCount);
      if (!subjectsOnly) readArticlePart("body\r\n", articleCount);
      if (!(subjectsOnly && newsHeaders == 0)) storeSeparator();
      handOverSaved();
    }

    sendCommand("next\r\n");
    if (!readNewsReply()) endWalk("Error: Server closed the connection before the next article");
    watchPeerText(lineBuffer, std::strlen(lineBuffer));
    if (lastReplyCode == 223 && articleCount != 0) {
      --articleCount;
      // "223 3000235 <45223423@example.com> retrieved": the new current
      // article. A number beyond the range of article numbers is beyond any
      // range asked for.
      const char* position = lineBuffer;
      while (*position == ' ' || *position == '\t') ++position;
      while (*position >= '0' && *position <= '9') ++position;
      std::int32_t number = 0;
      int parsed = parseArticleNumber(&position, &number);
      if (parsed == NUMBER_OK) walkArticle = number;
      if (parsed == NUMBER_INVALID) walkArticle = INT32_MAX;
      continue;
    }
    waitForWriter();
    if (!quietMode) consolePrint("\r\nLast article in newsgroup.\r\n");
    return;
  }
}
