// The run of a file: URL: a local file read whole into saveBuffer, stripped
// of markup with -s (compacted in place, piece by piece), and written to the
// local file, or back over the file it came from.
#include "web/web.h"

#include <cstdio>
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
      formatText(lineBuffer, LINE_BUFFER_SIZE, "Error: File is larger than %u bytes",
                 static_cast<unsigned>(SAVE_BUFFER_SIZE));
      fatalError(lineBuffer);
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

void processLocalFile() {
  std::FILE* input = std::fopen(urlRecord.path, "rb");
  if (input == nullptr) fatalError("Error: Could not open file");
  if (!watchMode) progressFirst();
  std::uint32_t size = readWholeFile(input);
  std::fclose(input);
  if (!quietMode) consolePrint("\n\r\n\r%s is %u bytes long\r\n", urlRecord.path, size);

  if (stripHtml) {
    if (!quietMode) consolePrint("\r\nRemoving html code\r\n");
    std::uint32_t kept = stripSaveBuffer(size);
    if (!quietMode) consolePrint("%u bytes removed from file\r\n", size - kept);
    size = kept;
  }

  // Without a local name the file that was read is the one written.
  if (std::strcmp(localFileName, NO_FILE_NAME) == 0) copyText(localFileName, LOCAL_NAME_SIZE, urlRecord.path);
  prepareOutputFile();
  if (!quietMode) consolePrint("\r\nSaving %u bytes to %s\r\n", size, localFileName);
  std::FILE* output = std::fopen(localFileName, "ab");
  if (output == nullptr) fatalError("Error: Could not write to file");
  if (std::fwrite(saveBuffer, 1, size, output) != size) {
    std::fclose(output);
    fatalError("Error: Could not write to file");
  }
  if (std::fclose(output) != 0) fatalError("Error: Could not write to file");
  finishRun();
}
