// Preloaded into corvane by the tests that end a run while it rewrites a
// file in place: the first write to a ".corvane-" temporary file leaves a
// file "rewriting" in the working directory and then waits (at most five
// seconds) before it is made, so a test can end the run in that moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

using WriteFunction = ssize_t (*)(int, const void*, size_t);

static bool isTemporary(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strstr(target, "/.corvane-") != nullptr;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static WriteFunction realWrite = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static bool waited = false;
  if (!waited && isTemporary(fd)) {
    waited = true;
    int marker = open("rewriting", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) close(marker);
    timespec pause{5, 0};
    nanosleep(&pause, nullptr);
  }
  return realWrite(fd, bytes, count);
}
