// Files whose contents must survive: a stream appended to across a run,
// synced to the disk before anything relies on it, cut back when a write
// failed part way, and unnamed scratch files that vanish with the process.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

std::FILE* openAppendStream(const char* path, bool followLinks, bool* regular, int* error) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  if (!followLinks) flags |= O_NOFOLLOW;
  int fd = open(path, flags, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "ab");
  if (stream == nullptr) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  *regular = S_ISREG(status.st_mode);
  return stream;
}

bool streamFileSize(std::FILE* stream, long long* size) {
  if (std::fflush(stream) != 0) return false;
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) return false;
  *size = static_cast<long long>(status.st_size);
  return true;
}

bool cutStreamFile(std::FILE* stream, long long size) {
  // What is still buffered belongs to the part being taken back.
  std::fflush(stream);
  std::clearerr(stream);
  return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

bool syncAndCloseStream(std::FILE* stream, bool regular) {
  bool delivered = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  // A device or a pipe has no disk to sync to; its write and close results decide.
  if (delivered && regular && fsync(fileno(stream)) != 0) delivered = false;
  bool closed = std::fclose(stream) == 0;
  return delivered && closed;
}

std::FILE* openScratchStream(const char* besidePath) {
  char directory[PATH_PART_SIZE];
  const char* slash = std::strrchr(besidePath, '/');
  if (slash == nullptr) {
    copyText(directory, sizeof directory, ".");
  } else if (slash == besidePath) {
    copyText(directory, sizeof directory, "/");
  } else {
    copyTextPart(directory, sizeof directory, besidePath, static_cast<std::size_t>(slash - besidePath));
  }
  // Beside the file first, so the space it takes is on the same disk.
  int fd = open(directory, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::FILE* stream = fdopen(fd, "w+b");
    if (stream != nullptr) return stream;
    close(fd);
  }
  return std::tmpfile();
}

bool writeWhole(int fd, const char* bytes, std::size_t count) {
  OutputWrite gate;
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}


namespace {

std::mutex unfinishedLock;
char unfinishedPath[PATH_MAX + 32];
bool unfinishedNoted = false;

}  // namespace

void noteUnfinishedFile(const char* path) {
  std::lock_guard<std::mutex> hold(unfinishedLock);
  unfinishedNoted = copyText(unfinishedPath, sizeof unfinishedPath, path);
}

void clearUnfinishedFile() {
  std::lock_guard<std::mutex> hold(unfinishedLock);
  unfinishedNoted = false;
}

void removeUnfinishedFile() {
  std::lock_guard<std::mutex> hold(unfinishedLock);
  if (unfinishedNoted) unlink(unfinishedPath);
  unfinishedNoted = false;
}
