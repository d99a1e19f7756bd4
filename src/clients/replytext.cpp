// The shared ends of the finger and gopher replies: the console, which shows
// the server's text only in visible form and a line at a time, and the local
// file, which receives the bytes as they came (in text mode) and stays open
// for the run.
#include "clients/clients.h"

#include <cstring>

#include "session/session.h"

void replyShowBytes(ReplyConsole* console, const char* bytes, std::size_t length) {
  while (length > 0) {
    std::size_t room = sizeof console->held - console->count;
    std::size_t take = length < room ? length : room;
    std::memcpy(console->held + console->count, bytes, take);
    console->count += take;
    bytes += take;
    length -= take;

    // Whole lines go out; the start of a line waits for its end, so that a
    // CR is judged beside what follows it.
    std::size_t shown = console->count;
    while (shown > 0 && console->held[shown - 1] != '\n') shown--;
    if (shown == 0 && console->count == sizeof console->held) {
      // A line longer than the hold goes out in pieces; a CR at the end of
      // a piece waits for the byte after it.
      shown = console->count;
      if (console->held[shown - 1] == '\r') shown--;
    }
    if (shown == 0) continue;
    if (!quietMode) consoleWritePeerText(console->held, shown);
    console->count -= shown;
    std::memmove(console->held, console->held + shown, console->count);
  }
}

void replyShowRest(ReplyConsole* console) {
  if (console->count > 0 && !quietMode) consoleWritePeerText(console->held, console->count);
  console->count = 0;
}

[[noreturn]] static void failReplyWrite(ReplyFile* file) {
  if (file->stream != nullptr) std::fclose(file->stream);
  file->stream = nullptr;
  fatalError(Outcome::WriteError, "Error: Could not write to file");
}

void replyFileWrite(ReplyFile* file, const char* bytes, std::size_t length) {
  if (file->stream == nullptr) {
    Failure failure{};
    file->stream = openOutputFile(&failure);
    if (file->stream == nullptr) fatalError(failure.outcome, failure.message);
  }
  stampActivity();
  std::int64_t written = static_cast<std::int64_t>(textModeSize(bytes, length, file->text.afterCr));
  if (!writeTextModeAfter(file->stream, bytes, length, &file->text)) failReplyWrite(file);
  stampActivity();
  noteBytesSaved(written);
}

void replyFileClose(ReplyFile* file) {
  if (file->stream == nullptr) return;
  std::FILE* stream = file->stream;
  file->stream = nullptr;
  if (std::fclose(stream) != 0) fatalError(Outcome::WriteError, "Error: Could not write to file");
}

void replyBrokenOff(long long received) {
  char message[128];
  formatText(message, sizeof message, "Error: Connection lost after %lld bytes of the reply", received);
  fatalError(Outcome::Cut, message);
}
