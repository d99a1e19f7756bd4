// The article range: where the walk starts against the group's numbers, the
// counts of the stat walk, the statistics block, and the LISTGROUP search for
// the first existing article above a missing one.
#include "news/news.h"

#include <cinttypes>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

StartPlan planFirstArticle(std::int32_t* startNum, const GroupCounts* counts, int* wasReset) {
  *wasReset = 0;
  if (*startNum == 0) {
    *startNum = counts->first;
    return START_GROUP_FIRST;
  }
  if (*startNum < counts->first) {
    *startNum = counts->first;
    *wasReset = 1;
  }
  if (*startNum > counts->last) return START_TOO_HIGH;
  if (*startNum == counts->last) return START_AT_LAST;
  return START_STAT_WALK;
}

static std::int32_t clampToInt32(std::int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t statWalkCount(std::int32_t startNum, const GroupCounts* counts) {
  std::int64_t start = startNum;
  std::int64_t first = counts->first;
  std::int64_t last = counts->last;
  // The quotient is 0 while start < last; at start == last it is 1 and the
  // gap between the range and the estimate comes off. A group whose first is
  // not below its last has no span to divide by.
  if (last <= first) return clampToInt32(last - start);
  std::int64_t quotient = (start - first) / (last - first);
  return clampToInt32((last - start) - quotient * (last - first - counts->estimated));
}

RangeCounts countRange(std::int32_t startNum, std::int32_t rangeLast, std::int64_t found) {
  std::int64_t size = static_cast<std::int64_t>(rangeLast) - startNum + 1;
  if (size < 0) size = 0;
  std::int64_t total = found < 0 ? size : found;
  if (total > size) total = size;
  return RangeCounts{total, size - total};
}

bool formatStatistics(char* out, std::size_t outSize, int listgroupFlag, std::int32_t startNum,
                      std::int32_t rangeLast, std::int64_t found) {
  RangeCounts range = countRange(startNum, rangeLast, found);
  const char* estimate = listgroupFlag ? "" : "Aproximate ";
  return formatText(out, outSize,
                    "First Article = %ld\r\nLast Article = %ld\r\n%sTotal Articles = %lld\r\n"
                    "%sMissing Articles = %lld\r\n\r\n",
                    static_cast<long>(startNum), static_cast<long>(rangeLast), estimate,
                    static_cast<long long>(range.total), estimate, static_cast<long long>(range.missing));
}

std::int32_t findFirstArticle(int searchFlag, int* code) {
  *code = command("listgroup");
  if (*code == REPLY_CLOSED) fatalError(Outcome::Refused, "Error: Problem getting beginning article");
  if (*code != 211) return -1;
  if (!quietMode) consolePrint("\r\nGetting list of newsgroups. \r\n");

  // One number per line, ascending, up to the end line; the whole list is
  // read even after the new first article has turned up. The lines are not
  // echoed with -w.
  int firstFound = 1;
  std::int32_t count = 0;
  char line[NEWS_REPLY_SIZE];
  for (;;) {
    if (!receiveLine(controlSocket, line, sizeof line)) {
      fatalError(Outcome::Cut, "Error: Server closed the connection during the article list");
    }
    if (isEndLine(line)) break;
    const char* position = line;
    std::int32_t number = 0;
    if (parseArticleNumber(&position, &number) != NUMBER_OK) continue;
    if (searchFlag && firstFound && number > urlRecord.startNum) {
      urlRecord.startNum = number;
      searchFlag = 0;
      firstFound = 0;
    }
    bool inRange = urlRecord.endNum == 0 || number <= urlRecord.endNum;
    if (!searchFlag && inRange && count < INT32_MAX) ++count;
  }

  // The "stat" that makes the new start current is echoed with -w, its
  // reply is not.
  queueCommand("stat %u", static_cast<unsigned>(urlRecord.startNum));
  sendCommands();
  *code = readQuietReply();
  if (*code == REPLY_CLOSED) fatalError(Outcome::Refused, "Error: Problem getting beginning article");
  if (*code == 423) fatalError(Outcome::Refused, "Could not get first article");
  return count;
}
