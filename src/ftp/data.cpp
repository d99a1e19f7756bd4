// The FTP data connection, one thread per connection: connect to the passive
// endpoint, wait for the control side's word, then save a listing, collect
// the names that match a wildcard, or append a file block by block.
#include "ftp/ftp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "session/session.h"
#include "url/url.h"

DataLink dataLink;

static constexpr std::size_t DATA_RECEIVE_SIZE = 8096;
static constexpr std::size_t RECEIVE_BLOCK_SIZE = 4096;
static constexpr std::size_t LISTING_LINE_SIZE = 1024;
// A local name in visible form (each byte takes at most four), and a
// message that holds one whole.
static constexpr std::size_t VISIBLE_LOCAL_NAME_SIZE = 4 * LOCAL_NAME_SIZE + 1;
static constexpr std::size_t NAME_TEXT_SIZE = VISIBLE_LOCAL_NAME_SIZE + 128;
static constexpr std::size_t OUTPUT_LINE_SIZE = 4096;
static constexpr std::size_t ADDRESS_COPY_SIZE = 1024;
static constexpr int FIRST_DATA_SECONDS = 190;
// A saved file goes to disk through a buffer of this size: one write call per
// megabyte instead of one per block.
static constexpr std::size_t TRANSFER_BUFFER_SIZE = 1024 * 1024;

static_assert(RECEIVE_BLOCK_SIZE <= DATA_RECEIVE_SIZE, "a block must fit the receive buffer");
// A listing line of 1023 bytes, a blank, a path of 1024 and a slash must fit.
static_assert(OUTPUT_LINE_SIZE > LISTING_LINE_SIZE + LINK_PATH_SIZE + 4, "listing lines are never cut");

// The buffer of the file being saved; one transfer at a time uses it, and its
// stream is closed before the next one opens.
static char transferBuffer[TRANSFER_BUFFER_SIZE];

// The output file of a file transfer is closed before the run ends, so that
// what arrived is in it.
static void closeOutputStream() {
  if (outputStream != nullptr) {
    std::fclose(outputStream);
    outputStream = nullptr;
  }
}

[[noreturn]] static void endWithError(int socket, Outcome outcome, const char* message) {
  closeOutputStream();
  closeSocket(socket);
  fatalError(outcome, message);
}

// openConnection gives -1 both when no socket could be made and when the
// connect failed; errno tells them apart (only socket creation runs out of
// descriptors, memory or protocol support).
static bool socketCreationFailed(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EAFNOSUPPORT ||
         error == EPROTONOSUPPORT;
}

// A listing line that filled the whole buffer without its LF was longer than
// the buffer and has been cut.
static bool listingLineWasCut(const char* line) {
  std::size_t length = std::strlen(line);
  return length == LISTING_LINE_SIZE - 1 && line[length - 1] != '\n';
}

// Appends a matching name of a wildcard listing to nameList, its kind in
// front (COLLECTED_FILE or COLLECTED_OTHER).
static void collectName(int socket, ListingKind kind, const char* name) {
  char entry[LISTING_LINE_SIZE + 1];
  entry[0] = kind == LISTING_FILE ? COLLECTED_FILE : COLLECTED_OTHER;
  copyText(entry + 1, sizeof entry - 1, name);
  if (nameListAppend(entry)) return;
  // The list is bounded in bytes of held text, so a server that lists
  // names without end cannot take the machine's memory.
  if (nameListFull()) endWithError(socket, Outcome::Cut, NAME_LIST_FULL_MESSAGE);
  endWithError(socket, Outcome::Refused, "Error allocating memory for dir list");
}

// Appends a text of the listing to the local file (a failure ends the run)
// and counts what reached it in text mode.
static void saveListingText(const char* text) {
  appendToOutputFile(text);
  noteBytesSaved(static_cast<std::int64_t>(textModeSize(text, std::strlen(text))));
}

// A listing line holds the server's text: it reaches the terminal in
// visible form, followed by the "\r" of its line end.
static void showListingLine(const char* line) {
  consoleWritePeerText(line, std::strlen(line));
  consoleWrite("\r", 1);
}

// The local file of a listing made ready for its first text: replaced, or
// kept and appended to when the link says so. A failure ends the run.
static void readyListingFile(const DataLink* link) {
  Failure failure = readyOutputFileFor(link->appendToFile != 0);
  if (failure.message != nullptr) fatalError(failure.outcome, failure.message);
}

// The header of a saved listing. The console keeps its "\n\r"; the file gets
// one line end, so its first entry does not start with a CR.
static void writeListingHeader(const DataLink* link) {
  char outputLine[OUTPUT_LINE_SIZE];
  formatText(outputLine, sizeof outputLine, "Directory of %s%s\n", urlRecord.hostname, link->remotePath);
  if (!quietMode) consolePrint("%s\r", outputLine);
  saveListingText(outputLine);
}

static void writeListingTotals(std::int32_t files, std::int32_t directories) {
  char outputLine[OUTPUT_LINE_SIZE];
  formatText(outputLine, sizeof outputLine, "Total Files : %d\n", files);
  if (!quietMode) consolePrint("%s\r", outputLine);
  saveListingText(outputLine);
  formatText(outputLine, sizeof outputLine, "Total Directories : %d\n", directories);
  if (!quietMode) consolePrint("%s\r", outputLine);
  saveListingText(outputLine);
}

static void readListing(int socket, const DataLink* link) {
  char listingLine[LISTING_LINE_SIZE];
  char outputLine[OUTPUT_LINE_SIZE];
  std::int32_t files = 0;
  std::int32_t directories = 0;

  if (!wildcardMode) {
    readyListingFile(link);
    writeListingHeader(link);
  }

  for (;;) {
    // receiveLine always ends the text. A last line without its LF is
    // incomplete and dropped with the close.
    if (receiveLine(socket, listingLine, sizeof listingLine) != 1) break;
    // A cut line would give a wrong name; such a line is passed over whole.
    if (listingLineWasCut(listingLine)) continue;
    ListingKind kind = classifyListingLine(listingLine);
    if (kind == LISTING_IGNORED) continue;
    const char* name = nullptr;
    // A line without a blank has no name to take ("d" alone): passed over.
    if (!splitListingLine(listingLine, &name)) continue;
    if (kind == LISTING_FILE) ++files;
    if (kind == LISTING_DIRECTORY) ++directories;

    if (wildcardMode) {
      // A link is fetched under its own name (the server sends what it
      // points to): the target after the arrow, often a path elsewhere, is
      // no name of this directory.
      char linkName[LISTING_LINE_SIZE];
      if (kind == LISTING_OTHER) {
        copyText(linkName, sizeof linkName, name);
        cutLinkTarget(linkName);
        name = linkName;
      }
      if (matchWildcard(localFileName, name)) collectName(socket, kind, name);
      continue;
    }
    formatListingLine(outputLine, sizeof outputLine, listingLine, link->remotePath, name);
    if (!quietMode) showListingLine(outputLine);
    saveListingText(outputLine);
  }

  if (!wildcardMode) writeListingTotals(files, directories);
}

bool saveEmptyTransfer(const DataLink* link) {
  if (link->isListing) {
    readyListingFile(link);
    writeListingHeader(link);
    writeListingTotals(0, 0);
    return true;
  }
  // An empty file replaces the old one; an appended one stays as it was.
  if (link->appendToFile) return true;
  if (readyOutputFileFor(false).message != nullptr) return false;
  std::FILE* file = openOutputFile();
  return file != nullptr && std::fclose(file) == 0;
}

// Opens localFileName for appending in byte mode; when that fails, the file
// goes under a fresh temporary name instead, which becomes localFileName.
// Ends the run when not even that can be had.
static void openTransferFile(int socket, const DataLink* link) {
  // The first byte is here: an old file is replaced now, unless the link
  // appends to it (the control side has checked that it may). A name that
  // cannot be made ready is left to the open below and its fall-back.
  if (!link->appendToFile) readyOutputFileFor(false);
  // The shared open: a link at a name the program chose is never followed.
  outputStream = openOutputFile();
  if (outputStream == nullptr) {
    char failure[NAME_TEXT_SIZE];
    copyText(failure, sizeof failure, couldNotWriteMessage(errno));
    char message[NAME_TEXT_SIZE];
    char shown[VISIBLE_LOCAL_NAME_SIZE];
    formatText(message, sizeof message, "\r\nNon-fatal error: Could not open file %s\r\n",
               visibleText(localFileName, shown, sizeof shown));
    writeLog(message);
    if (!quietMode) consolePrint(COLOUR_WORKING "%s\r\n", message);

    char temporaryName[LOCAL_NAME_SIZE];
    int descriptor = createTemporaryFile(temporaryName, sizeof temporaryName);
    if (descriptor < 0) endWithError(socket, Outcome::WriteError, "Error: Could not create a temporary file");
    outputStream = fdopen(descriptor, "ab");
    if (outputStream == nullptr) {
      close(descriptor);
      endWithError(socket, Outcome::WriteError, "Error: Could not create a temporary file");
    }
    setLocalFileName(temporaryName);
    // The file is saved all the same, but not where it was asked for: the
    // run ends as failed, naming the name used.
    appendText(failure, sizeof failure, " (saved as ");
    appendText(failure, sizeof failure, localFileName);
    appendText(failure, sizeof failure, " instead)");
    holdEndFailure(Outcome::WriteError, failure);
    formatText(message, sizeof message, "Saving file as %s instead\r\n", localFileName);
    writeLog(message);
    if (!quietMode) consolePrint("%s\r\n", message);
  }
  // Blocks are collected in a large buffer and written together. Nothing is
  // lost at an abrupt end: the error paths here close the stream, and every
  // end of the run (watchdog, break, a fatal error on the control side)
  // flushes the streams that are still open before the process goes. A
  // failing write shows when the buffer goes out, as a short fwrite or a
  // failed fclose, and is reported the same way.
  std::setvbuf(outputStream, transferBuffer, _IOFBF, sizeof transferBuffer);
}

// A file that cannot be written: fatal for a single file; in wildcard mode
// the message is shown, the link tells the control side, which counts the
// file as failed, the thread ends and the next name follows. What was
// written stays.
static void reportWriteFailure(int socket, DataLink* link) {
  char message[NAME_TEXT_SIZE];
  char shown[VISIBLE_LOCAL_NAME_SIZE];
  formatText(message, sizeof message, "\r\nNon-fatal Error: Could not write to file %s\n\r",
             visibleText(localFileName, shown, sizeof shown));
  closeOutputStream();
  if (!wildcardMode) endWithError(socket, Outcome::WriteError, message);
  link->fileIncomplete = 1;
  if (!quietMode) consolePrint(COLOUR_WORKING "%s\r\n", message);
}

[[noreturn]] static void endWithLostConnection(int socket) {
  // Ending quietly here would pass a cut file off as complete.
  char message[NAME_TEXT_SIZE];
  char shown[VISIBLE_LOCAL_NAME_SIZE];
  formatText(message, sizeof message, "Error: Connection lost while receiving %s",
             visibleText(localFileName, shown, sizeof shown));
  endWithError(socket, Outcome::Cut, message);
}

// Bytes that reached the local file: counted as saved and as activity, and
// in the plain progress line of a console that is no terminal.
static void noteSaved(DataLink* link, std::size_t count) {
  link->fileBytes += count;
  noteBytesSaved(static_cast<std::int64_t>(count));
  stampActivity();
  progressBytes(link->fileBytes, link->progressTotal);
}

struct SplicedFile {
  DataLink* link;
  int* markIndex;
};

// A piece the kernel moved into the file; the mark steps once per
// SPLICE_STEP_BYTES (4096) of the file, as it does per block of the read
// path.
static void noteSplicedPiece(std::size_t count, std::size_t steps, void* context) {
  auto* file = static_cast<SplicedFile*>(context);
  noteSaved(file->link, count);
  for (std::size_t step = 0; step < steps; ++step) progressStep(file->markIndex);
}

// A file in image mode moves from the socket to the file inside the kernel
// (socket, pipe, file). true when that path carried it to the end of the
// stream; false when the kernel refused the pair, and the caller reads on
// (nothing taken from the socket is lost). A failed receive ends the run; a
// failed write is reported and *writeFailed set.
static bool spliceFile(int socket, DataLink* link, int* markIndex, bool* writeFailed) {
  *writeFailed = false;
  if (!ftpImageMode) return false;
  std::uint64_t moved = 0;
  SplicedFile file{link, markIndex};
  switch (spliceToFile(socket, fileno(outputStream), &moved, noteSplicedPiece, &file)) {
    case SPLICE_CLOSED:
      return true;
    case SPLICE_RECEIVE_FAILED:
      endWithLostConnection(socket);
    case SPLICE_WRITE_FAILED:
      *writeFailed = true;
      return true;
    case SPLICE_REFUSED:
      return false;
  }
  return false;
}

// Reads the file block by block (at most 4096 bytes a receive) into the
// stream. false when a write failed.
static bool receiveFile(int socket, DataLink* link, int* markIndex) {
  char receiveBuffer[DATA_RECEIVE_SIZE];
  for (;;) {
    long count = receiveRaw(socket, receiveBuffer, RECEIVE_BLOCK_SIZE);
    if (count < 0) endWithLostConnection(socket);
    if (count == 0) return true;
    bool firstBlock = link->fileBytes == 0;
    stampActivity();
    // The first block goes to disk at once, so a file that cannot be written
    // at all shows before the rest is waited for.
    bool written;
    {
      OutputWrite gate;
      written = std::fwrite(receiveBuffer, 1, static_cast<std::size_t>(count), outputStream) ==
                    static_cast<std::size_t>(count) &&
                (!firstBlock || std::fflush(outputStream) == 0);
      // Counted inside the gate: an end that closes it records what the
      // file was handed.
      if (written) {
        link->fileBytes += static_cast<std::size_t>(count);
        noteBytesSaved(count);
      }
    }
    if (!written) return false;
    stampActivity();
    progressBytes(link->fileBytes, link->progressTotal);
    progressStep(markIndex);
  }
}

// The end of a file on the console: the statistics of a single file, a line
// end in wildcard mode.
static void showTransferEnd(const DataLink* link, std::int64_t elapsed) {
  if (quietMode) return;
  if (wildcardMode) {
    consolePrint(COLOUR_WORKING "\r\n");
    return;
  }
  char summary[NAME_TEXT_SIZE];
  formatTransferSummary(summary, sizeof summary, link->fileBytes, elapsed);
  consolePrint(COLOUR_WORKING "\r\nEnding server connection\n\r%s", summary);
}

static void saveFile(int socket, DataLink* link) {
  openTransferFile(socket, link);
  if (!quietMode) consolePrint(COLOUR_GREEN);
  progressFirst();

  int markIndex = 0;
  double start = monotonicPrecise();
  bool writeFailed = false;
  bool carried = spliceFile(socket, link, &markIndex, &writeFailed);
  if (!carried) writeFailed = !receiveFile(socket, link, &markIndex);
  if (writeFailed) {
    reportWriteFailure(socket, link);
    return;
  }
  auto elapsed = static_cast<std::int64_t>((monotonicPrecise() - start) * 1000.0);
  if (std::fclose(outputStream) != 0) {
    outputStream = nullptr;
    reportWriteFailure(socket, link);
    return;
  }
  outputStream = nullptr;

  showTransferEnd(link, elapsed);
}

int awaitFirstByte(int socket) {
  if (bufferedByteCount(socket) > 0) return 1;
  char first = 0;
  for (;;) {
    ssize_t count = recv(socket, &first, 1, MSG_PEEK);
    if (count > 0) return 1;
    if (count == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// true when the data connection holds a byte (left in the socket); false
// when it ended in order before one. A connection lost at this point ends a
// file's run with its message (nothing written); for a listing it counts as
// an end, which the control side judges by the server's reply.
static bool firstByteArrives(int socket, const DataLink* link) {
  int first = awaitFirstByte(socket);
  if (first < 0 && !link->isListing) endWithLostConnection(socket);
  return first > 0;
}

void* ftpDataThread(void* argument) {
  DataLink* link = static_cast<DataLink*>(argument);
  char addressCopy[ADDRESS_COPY_SIZE];
  char message[NAME_TEXT_SIZE];
  copyText(addressCopy, sizeof addressCopy, link->address);
  std::int32_t port = link->port;
  formatText(message, sizeof message, "connecting to host %s on socket %u\r\n", addressCopy,
             static_cast<unsigned>(port));
  watchText(message);

  // The data connection goes to the machine the control connection reached,
  // with the port of the passive reply: the address in that reply only
  // appears in the messages.
  sockaddr_storage target = link->peer;
  setAddressPort(&target, port);
  errno = 0;
  int socket = openConnection(reinterpret_cast<const sockaddr*>(&target), link->peerLength);
  if (socket < 0) {
    if (socketCreationFailed(errno)) endWithError(-1, Outcome::Connect, "Error: Couldn't open data socket");
    formatText(message, sizeof message, "Could not connect to remote socket %s", addressCopy);
    endWithError(-1, Outcome::Connect, message);
  }

  std::int32_t state = awaitLinkRelease(link);
  if (state == LINK_ABANDON) {
    closeSocket(socket);
    return nullptr;
  }

  // The one time limit of the thread; later reads wait as long as the
  // watchdog lets them.
  if (waitReadable(socket, FIRST_DATA_SECONDS) != 1) endWithError(socket, Outcome::Refused, "ERROR");
  // Released with nothing asked for: whatever comes (or the end of the
  // connection) is no file of the run's, and the localFileName may still be
  // the sentinel, so nothing is written.
  if (!link->hasRequest) endWithError(socket, Outcome::Refused, "ERROR");

  // Nothing touches the local file before the first byte: a data connection
  // that closes at once leaves it to the control side, which replaces it
  // only when the server confirms the empty transfer.
  if (!(link->isListing && wildcardMode) && !firstByteArrives(socket, link)) {
    link->emptyTransfer = 1;
    closeSocket(socket);
    if (!link->isListing) showTransferEnd(link, 0);
    return nullptr;
  }
  if (link->isListing) {
    readListing(socket, link);
  } else {
    saveFile(socket, link);
  }
  closeSocket(socket);
  return nullptr;
}
