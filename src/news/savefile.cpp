// The news output file: readied and opened once, when the data of the list
// or of the first article begin, and written in text mode through a staging
// buffer of its own, so that each write to the file is a large one. Each
// line end is stored once: the server's CR LF as it came, a lone LF as
// CR LF.
#include "news/news.h"

#include <cstring>

#include "session/session.h"

std::FILE* openNewsFile() {
  // An old regular file is replaced; with -a or -o it is appended to.
  Failure failure = readyOutputFileFor(appendMode != 0 || !overwriteFiles);
  if (failure.message != nullptr) fatalError(failure.outcome, failure.message);
  std::FILE* file = openOutputFile(&failure);
  if (file == nullptr) fatalError(failure.outcome, failure.message);
  // The stage is the buffer: every fwrite goes to the file as it is.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool writeNewsStage(NewsStage* stage) {
  if (stage->used == 0) return true;
  std::size_t written;
  {
    OutputWrite gate;
    written = std::fwrite(stage->bytes, 1, stage->used, stage->file);
  }
  if (written > 0) noteBytesSaved(static_cast<std::int64_t>(written));
  bool whole = written == stage->used;
  stage->used = 0;
  return whole;
}

void beginNewsStage(NewsStage* stage, std::FILE* file) {
  stage->file = file;
  stage->used = 0;
  stage->afterCr = false;
}

bool stageNewsText(NewsStage* stage, const char* text, std::size_t length) {
  while (length > 0) {
    // Room for a run of bytes and the CR LF a lone LF becomes.
    if (sizeof stage->bytes - stage->used < 3 && !writeNewsStage(stage)) return false;
    std::size_t room = sizeof stage->bytes - stage->used - 2;
    std::size_t take = length < room ? length : room;
    const void* found = std::memchr(text, '\n', take);
    std::size_t run = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : take;
    std::memcpy(stage->bytes + stage->used, text, run);
    stage->used += run;
    if (run > 0) stage->afterCr = text[run - 1] == '\r';
    text += run;
    length -= run;
    if (found != nullptr) {
      // A line that came with CR LF keeps it; a lone LF gets its CR.
      if (!stage->afterCr) stage->bytes[stage->used++] = '\r';
      stage->bytes[stage->used++] = '\n';
      stage->afterCr = false;
      ++text;
      --length;
    }
  }
  return true;
}

bool closeNewsFile(NewsStage* stage) {
  bool written = writeNewsStage(stage);
  if (std::ferror(stage->file) != 0) written = false;
  if (std::fclose(stage->file) != 0) written = false;
  stage->file = nullptr;
  return written;
}
