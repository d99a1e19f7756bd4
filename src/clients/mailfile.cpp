// The POP3 mail file. It may hold the only copy of mail that an earlier run
// deleted from the server, so it is never removed: messages are appended.
// A message reaches it only once its end line came: until then it waits in
// saveBuffer, and a message larger than that in an unnamed scratch file, so
// a drop, a stall or a break never leaves part of a message in the file.
// Before "quit" the file is synced and closed, so the server deletes only
// mail that is on the disk.
#include "clients/clients.h"

#include <cerrno>
#include <cstring>

#include "session/session.h"

namespace {

struct MailFile {
  std::FILE* stream;   // the mail file once the first message is saved
  bool regular;        // a regular file (synced and cut back); else a device or pipe
  std::FILE* scratch;  // the scratch file of the current message, or nullptr
  std::size_t used;    // bytes of the current message in saveBuffer
  bool chosenName;     // the program chose the name ("popmail.txt")
  TextModeState scratchText;  // the line ends of the pieces in the scratch file
};

MailFile mailFile = {nullptr, false, nullptr, 0, false, {}};

}  // namespace

[[noreturn]] static void failMailWrite() {
  // No "quit" follows, so whatever "dele" was sent is never applied.
  fatalError(Outcome::WriteError, deleteMail ? "Error: Could not write to file; every message stays on the server"
                        : "Error: Could not write to file");
}

static void openMailFile() {
  // A name the program chose is never written through a symbolic link; a
  // name from the command line is, as with every other tool.
  int error = 0;
  mailFile.stream = openAppendStream(localFileName, !mailFile.chosenName, &mailFile.regular, &error);
  if (mailFile.stream != nullptr) return;
  if (error == ELOOP) {
    char message[LOCAL_NAME_SIZE + 64];
    formatText(message, sizeof message, "Error: %s is a symbolic link; mail is not appended through it",
               localFileName);
    fatalError(Outcome::Refused, message);
  }
  failMailWrite();
}

void mailFileChooseName() {
  mailFile.chosenName = std::strcmp(localFileName, NO_FILE_NAME) == 0;
  if (mailFile.chosenName) setLocalFileName("popmail.txt");
}

void mailMessageBegin() {
  mailFile.used = 0;
  if (mailFile.scratch != nullptr) std::fclose(mailFile.scratch);
  mailFile.scratch = nullptr;
  mailFile.scratchText = TextModeState{};
}

// Moves what saveBuffer holds of the message into the scratch file.
static void spillMessage() {
  if (mailFile.scratch == nullptr) {
    mailFile.scratch = openScratchStream(localFileName);
    if (mailFile.scratch == nullptr) failMailWrite();
  }
  if (!writeTextModeAfter(mailFile.scratch, saveBuffer, mailFile.used, &mailFile.scratchText)) failMailWrite();
  mailFile.used = 0;
}

void mailMessageAdd(const char* bytes, std::size_t length) {
  while (length > 0) {
    if (mailFile.used == SAVE_BUFFER_SIZE) spillMessage();
    std::size_t room = SAVE_BUFFER_SIZE - mailFile.used;
    std::size_t take = length < room ? length : room;
    std::memcpy(saveBuffer + mailFile.used, bytes, take);
    mailFile.used += take;
    bytes += take;
    length -= take;
  }
}

// Copies the scratch file, already in text mode, behind the mail file's end;
// *copied counts the bytes.
static bool copyScratchToMailFile(std::int64_t* copied) {
  OutputWrite gate;
  if (std::fflush(mailFile.scratch) != 0 || std::fseek(mailFile.scratch, 0, SEEK_SET) != 0) return false;
  for (;;) {
    std::size_t count = std::fread(writeBuffer, 1, SAVE_BUFFER_SIZE, mailFile.scratch);
    if (count > 0 && std::fwrite(writeBuffer, 1, count, mailFile.stream) != count) return false;
    *copied += static_cast<std::int64_t>(count);
    if (count < SAVE_BUFFER_SIZE) break;
  }
  return std::ferror(mailFile.scratch) == 0 && std::fflush(mailFile.stream) == 0;
}

// The bytes the message in saveBuffer takes in the file in text mode.
static std::int64_t textModeLength() { return static_cast<std::int64_t>(textModeSize(saveBuffer, mailFile.used)); }

void mailMessageSave() {
  if (mailFile.stream == nullptr) openMailFile();
  if (mailFile.scratch != nullptr) spillMessage();
  long long sizeBefore = 0;
  bool sized = mailFile.regular && streamFileSize(mailFile.stream, &sizeBefore);
  stampActivity();
  std::int64_t length = 0;
  bool written = false;
  if (mailFile.scratch != nullptr) {
    written = copyScratchToMailFile(&length);
  } else {
    length = textModeLength();
    // writeTextMode delivers the text at once: a failure shows here, while
    // the message can still be taken back.
    written = writeTextMode(mailFile.stream, saveBuffer, mailFile.used);
  }
  stampActivity();
  mailMessageBegin();
  if (written) {
    noteBytesSaved(length);
    return;
  }
  // A write that stopped part way (a full disk, a file size limit) leaves the
  // start of the message behind; the file is cut back to its last whole one.
  if (sized) cutStreamFile(mailFile.stream, sizeBefore);
  failMailWrite();
}

void mailFileSecure() {
  if (mailFile.stream == nullptr) return;
  std::FILE* stream = mailFile.stream;
  mailFile.stream = nullptr;
  if (!syncAndCloseStream(stream, mailFile.regular)) failMailWrite();
}
