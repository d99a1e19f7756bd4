// The local output file: text appended in text mode, opened and closed around
// every write, and the background writer of the news client.
#include "session/session.h"

#include <sys/stat.h>

#include <cstring>

// Appends text to the file named by localFileName; on failure the stream is
// closed and the result is false.
static bool appendText(const char* text, std::FILE** stream) {
  *stream = std::fopen(localFileName, "ab");
  stampActivity();
  if (*stream == nullptr) return false;
  bool written = writeTextMode(*stream, text, std::strlen(text));
  if (!written) {
    std::fclose(*stream);
    *stream = nullptr;
    return false;
  }
  stampActivity();
  std::fclose(*stream);
  *stream = nullptr;
  return true;
}

void appendToOutputFile(const char* text) {
  if (!appendText(text, &outputStream)) fatalError("Error: Could not write to file");
}

void prepareOutputFile() {
  if (appendMode) return;
  struct stat existing;
  if (lstat(localFileName, &existing) != 0) return;
  if (std::remove(localFileName) != 0 && !quietMode) consolePrint("Could not remove file %s.", localFileName);
}

void* writerThread(void*) {
  // The writer keeps its own stream: the main thread goes on fetching the
  // next article meanwhile.
  std::FILE* stream = nullptr;
  if (!appendText(writeBuffer, &stream)) fatalError("Error: Could not write to file");
  return nullptr;
}
