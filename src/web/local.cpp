// The run of a file: URL: a local file read whole into saveBuffer, stripped
// of markup with -s (compacted in place, piece by piece), and written to the
// local file, or back over the file it came from. A file rewritten in place
// is never cut: the new text goes to a temporary file beside it, which
// replaces it only once every byte is written and the file closed.
#include "web/web.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "session/session.h"
#include "url/url.h"

constexpr std::size_t PIECE_LIMIT = 1024;
constexpr std::size_t PIECE_SIZE = 1030;
constexpr std::uint32_t MARK_STEP_BYTES = 128;

static char piece[PIECE_SIZE];

// Reads the whole file into saveBuffer, driving the mark (or, in watch mode,
// echoing every byte). A file that does not fit is refused before anything
// is written: cutting it would lose its end, and without a local name the
// cut text would replace the file.
static std::uint32_t readWholeFile(std::FILE* file) {
  std::uint32_t size = 0;
  int markIndex = 1;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (size == SAVE_BUFFER_SIZE) {
      std::fclose(file);
      char message[64];
      formatText(message, sizeof message, "Error: File is larger than %u bytes",
                 static_cast<unsigned>(SAVE_BUFFER_SIZE));
      fatalError(Outcome::Refused, message);
    }
    saveBuffer[size++] = static_cast<char>(c);
    stampActivity();
    if (watchMode) {
      if (!quietMode) {
        char byte = static_cast<char>(c);
        consoleWrite(&byte, 1);
      }
    } else if (size % MARK_STEP_BYTES == 0) {
      progressStep(&markIndex);
      progressBytes(size, PROGRESS_NO_TOTAL);
    }
  }
  return size;
}

// Strips saveBuffer in pieces of at most PIECE_LIMIT characters and
// compacts the results in place; NUL bytes are lost on the way. The bytes
// kept.
static std::uint32_t stripSaveBuffer(std::uint32_t size) {
  std::uint32_t writePosition = 0;
  std::size_t pieceLength = 0;
  piece[0] = '\0';
  for (std::uint32_t i = 0; i < size; ++i) {
    if (saveBuffer[i] != '\0') {
      piece[pieceLength++] = saveBuffer[i];
      piece[pieceLength] = '\0';
    }
    if (pieceLength == PIECE_LIMIT || i + 1 == size) {
      const char* stripped = stripMarkup(piece);
      std::size_t length = std::strlen(stripped);
      // A result is never longer than its piece, so it never overtakes the
      // reading position.
      std::memcpy(saveBuffer + writePosition, stripped, length);
      writePosition += static_cast<std::uint32_t>(length);
      pieceLength = 0;
      piece[0] = '\0';
    }
  }
  return writePosition;
}

// A local file that cannot be written: its name and the system's reason.
[[noreturn]] static void failedWrite(int error) { fatalError(Outcome::WriteError, couldNotWriteMessage(error)); }

// Whether the local file is the file that was read, under any name.
static bool isTheFileRead(const struct stat& source) {
  struct stat output;
  return stat(localFileName, &output) == 0 && output.st_dev == source.st_dev && output.st_ino == source.st_ino;
}

// Appends to the file that was read; a failed write takes the appended part
// back, so the file is as it was.
static void appendInPlace(std::uint32_t size) {
  int fd = open(localFileName, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) failedWrite(errno);
  struct stat before;
  bool measured = fstat(fd, &before) == 0;
  bool written = measured && writeWhole(fd, saveBuffer, size);
  // Should taking the part back fail too, the run still ends with the message.
  int error = written ? 0 : errno;
  if (!written && measured && ftruncate(fd, before.st_size) != 0) written = false;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) failedWrite(error);
}

// Writes the new text to a temporary file in the directory of the file that
// was read (of its target, when the local name is a link) and renames it over
// that file once it is written and closed. On any failure the temporary file
// is removed and the file read stays as it was.
static void rewriteInPlace(std::uint32_t size, const struct stat& source) {
  char target[PATH_MAX];
  if (realpath(localFileName, target) == nullptr) failedWrite(errno);
  char temporary[PATH_MAX + 16];
  const char* slash = std::strrchr(target, '/');
  std::size_t directoryLength = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
  copyTextPart(temporary, sizeof temporary, target, directoryLength);
  if (!appendText(temporary, sizeof temporary, ".corvane-XXXXXX")) failedWrite(ENAMETOOLONG);
  int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) failedWrite(errno);
  // Should the run end before the rename (a break, a termination, the
  // watchdog), its end removes the temporary file.
  noteUnfinishedFile(temporary);
  // The owner stays where this process may give it (as root); the mode stays.
  bool owned = fchown(fd, source.st_uid, source.st_gid) == 0 || errno == EPERM;
  bool written = owned && fchmod(fd, source.st_mode & 07777) == 0 && writeWhole(fd, saveBuffer, size);
  bool closed = close(fd) == 0;
  bool renamed = written && closed && rename(temporary, target) == 0;
  if (!renamed) {
    int error = errno;
    removeUnfinishedFile();
    failedWrite(error);
  }
  clearUnfinishedFile();
}

// Writes the text to a local file other than the one read (readied before).
static void writeOutput(std::uint32_t size) {
  Failure failure{};
  std::FILE* output = openOutputFile(&failure);
  if (output == nullptr) fatalError(failure.outcome, failure.message);
  bool written;
  int error = 0;
  {
    OutputWrite gate;
    written = std::fwrite(saveBuffer, 1, size, output) == size;
    if (!written) error = errno;
  }
  if (!written) {
    std::fclose(output);
    failedWrite(error);
  }
  if (std::fclose(output) != 0) failedWrite(errno);
}

void processLocalFile() {
  std::FILE* input = std::fopen(urlRecord.path, "rb");
  if (input == nullptr) fatalError(Outcome::WriteError, "Error: Could not open file");
  struct stat source;
  if (fstat(fileno(input), &source) != 0) {
    std::fclose(input);
    fatalError(Outcome::WriteError, "Error: Could not open file");
  }
  if (!watchMode) progressFirst();
  std::uint32_t size = readWholeFile(input);
  std::fclose(input);
  char shown[4 * URL_PATH_SIZE + 1];
  if (!quietMode) consolePrint("\n\r\n\r%s is %u bytes long\r\n", visibleName(urlRecord.path, shown, sizeof shown), size);

  if (stripHtml) {
    if (!quietMode) consolePrint("\r\nRemoving html code\r\n");
    std::uint32_t kept = stripSaveBuffer(size);
    if (!quietMode) consolePrint("%u bytes removed from file\r\n", size - kept);
    size = kept;
  }

  // Without a local name the file that was read is the one written.
  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) setLocalFileName(urlRecord.path);
  // -o keeps an existing local file, the file read among them.
  refuseExistingOutput();
  bool inPlace = S_ISREG(source.st_mode) && isTheFileRead(source);
  if (!inPlace) prepareOutputFile();
  char local[4 * LOCAL_NAME_SIZE + 1];
  if (!quietMode) consolePrint("\r\nSaving %u bytes to %s\r\n", size, visibleName(localFileName, local, sizeof local));
  if (inPlace && appendMode) {
    appendInPlace(size);
  } else if (inPlace) {
    rewriteInPlace(size, source);
  } else {
    writeOutput(size);
  }
  noteBytesSaved(size);
  finishRun();
}
