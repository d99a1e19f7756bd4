// The list of newsgroups: "list" on the news server, every line kept in the
// sorted string set, then written in one go, in text mode, to "Newslist.txt"
// or the local file.
#include "news/news.h"

#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "web/scan/scan.h"

// Empties the file by opening it for writing; a file that cannot be opened
// cannot take the list either.
static void emptyOutputFile() {
  std::FILE* file = std::fopen(localFileName, "wb");
  if (file == nullptr || std::fclose(file) != 0) fatalError("Error: Could not write to file");
}

void fetchGroupList() {
  // The greeting, the command and its reply are not echoed with -w.
  if (!readNewsReply()) fatalError("Error: retrieving header from server");
  if (lastReplyCode != 200) fatalError("Error: Didn't get a server response");
  sendText(controlSocket, "list\r\n");
  if (!readNewsReply()) fatalError("Error: Getting list ack");
  if (lastReplyCode != 215) fatalError("Error: Couldn't get news list");

  if (std::strstr(localFileName, "NoFIleNaME") != nullptr) copyText(localFileName, LOCAL_NAME_SIZE, "Newslist.txt");
  if (overwriteFiles) emptyOutputFile();

  // "misc.test 0000003002 0000000001 y": each line is kept whole, with its
  // line end, so the set sorts by the whole line. The counter is shown before
  // each read and so ends at the number of groups plus one.
  std::int32_t groupCount = 0;
  for (;;) {
    ++groupCount;
    if (!quietMode) consolePrint("Group: %ld\r", static_cast<long>(groupCount));
    // A list that breaks off is incomplete: nothing of it is written.
    if (!readNewsReply()) fatalError("Error: Server closed the connection during the group list");
    if (isEndLine(lineBuffer)) break;
    endCutLine(lineBuffer, LINE_BUFFER_SIZE);
    if (!stringTreeAdd(lineBuffer)) fatalError("Error allocating memory");
  }

  if (!quietMode) consolePrint("Saving list to %s\r\n", localFileName);
  outputStream = std::fopen(localFileName, "ab");
  if (outputStream == nullptr) fatalError("Error: Could not write to file");
  stringTreeWrite();
  std::FILE* written = outputStream;
  outputStream = nullptr;
  bool failed = std::ferror(written) != 0;
  if (std::fclose(written) != 0 || failed) fatalError("Error: Could not write to file");
}
