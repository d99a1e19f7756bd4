// Temporary files in the current directory, created atomically with mkstemp.
#include "platform/platform.h"

#include <stdlib.h>
#include <unistd.h>

int createTemporaryFile(char* name, std::size_t nameSize) {
  char pattern[] = "corvaneXXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0 || !copyText(name, nameSize, pattern)) {
    if (fd >= 0) {
      unlink(pattern);
      close(fd);
    }
    if (nameSize > 0) name[0] = '\0';
    return -1;
  }
  return fd;
}
