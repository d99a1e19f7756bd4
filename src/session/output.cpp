// The local output file: its name as typed or as the program chose it,
// readied for a run (an old regular file removed, a typed link's target
// emptied), opened for appending by the clients that write it themselves,
// and text appended in text mode (a regular file opened and closed around
// each text, a device or FIFO held open); the names an FTP wildcard run
// fetches side by side; and a failure a transfer holds until its end.
//
// What may happen to the path: only a regular file is ever removed or
// replaced. A device, a FIFO or a socket is opened for writing as it is (so
// /dev/null, /dev/stdout and a pipe work), and a directory is never touched.
// A symbolic link at the name typed on the command line is written through;
// a link at a name the program chose is never followed: it is replaced by a
// regular file, or, where the output would be appended to it, refused.
#include "session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

char typedLocalName[LOCAL_NAME_SIZE] = "";
int localNameFromCommandLine = 0;
int dataToStandardOutput = 0;

// The message of the last refusal, for the callers that show it.
static char outputFailure[LOCAL_NAME_SIZE + 128];

static const char* const COULD_NOT_WRITE = "Error: Could not write to file";

const char* couldNotWriteMessage(int error) {
  char shown[LOCAL_NAME_SIZE];
  visiblePeerText(shown, sizeof shown, localFileName, std::strlen(localFileName), consoleIsUtf8(), nullptr);
  if (error == 0) {
    formatText(outputFailure, sizeof outputFailure, "%s %s", COULD_NOT_WRITE, shown);
  } else {
    formatText(outputFailure, sizeof outputFailure, "%s %s: %s", COULD_NOT_WRITE, shown, std::strerror(error));
  }
  return outputFailure;
}

// A failure that lets the transfer go on but must end the run as failed.
static char endFailure[LOCAL_NAME_SIZE * 2 + 160];
static Outcome endFailureOutcome = Outcome::Refused;

void holdEndFailure(Outcome outcome, const char* message) {
  if (endFailure[0] != '\0') return;
  endFailureOutcome = outcome;
  copyText(endFailure, sizeof endFailure, message);
}

Failure heldEndFailure() { return {endFailureOutcome, endFailure[0] != '\0' ? endFailure : nullptr}; }

bool outputNameTyped() {
  return localNameFromCommandLine != 0 && std::strcmp(localFileName, typedLocalName) == 0;
}

static constexpr Failure NO_FAILURE = {Outcome::Ok, nullptr};

static Failure refuseLink() {
  formatText(outputFailure, sizeof outputFailure, "Error: Will not append to %s: it is a symbolic link", localFileName);
  return {Outcome::Refused, outputFailure};
}

static Failure writeFailure(int error) { return {Outcome::WriteError, couldNotWriteMessage(error)}; }

// Empties the regular file a typed link points to, in place.
static bool truncateThroughLink() {
  int fd = open(localFileName, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  return close(fd) == 0;
}

// Removes an old regular file, or a link the program will not follow. A
// removal that fails is shown and the run goes on: what is written next is
// appended to what stayed.
static void removeOld() {
  if (unlink(localFileName) != 0 && !quietMode) consolePrint("Could not remove file %s.", localFileName);
}

Failure readyOutputFileFor(bool append) {
  struct stat entry;
  // Nothing there (or a path that cannot be looked at): the first open
  // creates the file or reports why it cannot.
  if (lstat(localFileName, &entry) != 0) return NO_FAILURE;
  bool typed = outputNameTyped();
  // Standard output ("-") is never emptied: the shell made it what it is,
  // and ">>" asks for an append.
  if (typed && dataToStandardOutput) return NO_FAILURE;
  bool throughLink = false;
  if (S_ISLNK(entry.st_mode)) {
    if (!typed) {
      if (append) return refuseLink();
      removeOld();
      return NO_FAILURE;
    }
    // A typed link is written through; a dangling one gets its target
    // created by the first open.
    if (stat(localFileName, &entry) != 0) return NO_FAILURE;
    throughLink = true;
  }
  if (S_ISDIR(entry.st_mode)) return writeFailure(EISDIR);
  if (!S_ISREG(entry.st_mode) || append) return NO_FAILURE;
  if (throughLink) return truncateThroughLink() ? NO_FAILURE : writeFailure(errno);
  removeOld();
  return NO_FAILURE;
}

Failure readyChosenFile(const char* name, bool append) {
  // Each thread that fetches files side by side words its own refusal.
  thread_local char chosenFailure[LOCAL_NAME_SIZE + 128];
  struct stat entry;
  if (lstat(name, &entry) != 0) return NO_FAILURE;
  if (S_ISLNK(entry.st_mode)) {
    if (append) {
      formatText(chosenFailure, sizeof chosenFailure, "Error: Will not append to %s: it is a symbolic link", name);
      return {Outcome::Refused, chosenFailure};
    }
    if (unlink(name) != 0 && !quietMode) consolePrint("Could not remove file %s.", name);
    return NO_FAILURE;
  }
  if (S_ISDIR(entry.st_mode)) return {Outcome::WriteError, COULD_NOT_WRITE};
  if (!S_ISREG(entry.st_mode) || append) return NO_FAILURE;
  if (unlink(name) != 0 && !quietMode) consolePrint("Could not remove file %s.", name);
  return NO_FAILURE;
}

int openChosenFile(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
}

Failure readyOutputFile() { return readyOutputFileFor(appendMode != 0); }

void prepareOutputFile() {
  Failure failure = readyOutputFile();
  if (failure.message != nullptr) fatalError(failure.outcome, failure.message);
}

void refuseExistingOutput() {
  if (overwriteFiles != 1 && fileExists(localFileName)) fatalError(Outcome::Exists, "Error: file exists on drive");
}

std::FILE* openOutputFile(Failure* failure) {
  if (failure != nullptr) *failure = {Outcome::WriteError, COULD_NOT_WRITE};
  bool typed = outputNameTyped();
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (!typed) flags |= O_NOFOLLOW;
  int fd = open(localFileName, flags, 0666);
  if (fd < 0) {
    int error = errno;
    if (failure != nullptr) *failure = (error == ELOOP && !typed) ? refuseLink() : writeFailure(error);
    errno = error;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "ab");
  if (stream == nullptr) close(fd);
  return stream;
}

// A device or FIFO stays open once opened: closing a FIFO after every text
// would tell its reader that the output has ended. Only the thread that
// writes the output uses it (the FTP data thread and the main thread hand
// the file over by joining).
static std::FILE* heldStream = nullptr;
static char heldName[LOCAL_NAME_SIZE];

static bool isHeld() { return heldStream != nullptr && std::strcmp(heldName, localFileName) == 0; }

static void holdIfNotRegular(std::FILE* stream) {
  struct stat opened;
  if (fstat(fileno(stream), &opened) != 0 || S_ISREG(opened.st_mode)) return;
  heldStream = stream;
  copyText(heldName, sizeof heldName, localFileName);
}

// Appends text to the file named by localFileName; on failure the stream is
// closed and the message is in *failure.
static bool appendOutput(const char* text, std::FILE** stream, Failure* failure) {
  *stream = isHeld() ? heldStream : openOutputFile(failure);
  stampActivity();
  if (*stream == nullptr) return false;
  if (heldStream == nullptr) holdIfNotRegular(*stream);
  errno = 0;
  bool written = writeTextMode(*stream, text, std::strlen(text));
  int error = errno;
  stampActivity();
  bool closed = true;
  if (*stream != heldStream) {
    closed = std::fclose(*stream) == 0;
    if (!closed && written) error = errno;
  }
  *stream = nullptr;
  if (!written || !closed) *failure = writeFailure(error);
  return written && closed;
}

void appendToOutputFile(const char* text) {
  Failure failure = NO_FAILURE;
  if (!appendOutput(text, &outputStream, &failure)) fatalError(failure.outcome, failure.message);
}
