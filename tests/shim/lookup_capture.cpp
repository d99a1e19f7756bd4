// Preloaded into corvane by the tests that watch the name resolver: every
// name the program asks to resolve is appended, one per line, to the file
// named by CORVANE_LOOKUP_LOG, and no lookup is answered, so nothing leaves
// the machine.
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

static void recordName(const char* name) {
  const char* path = std::getenv("CORVANE_LOOKUP_LOG");
  if (path == nullptr || name == nullptr) return;
  int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file < 0) return;
  // One write per name, so two threads cannot interleave their lines.
  char line[4096];
  std::size_t length = strnlen(name, sizeof line - 2);
  std::memcpy(line, name, length);
  line[length] = '\n';
  if (write(file, line, length + 1) < 0) {
    // Nothing to do: the test then sees no lookup.
  }
  close(file);
}

extern "C" int getaddrinfo(const char* node, const char*, const addrinfo*, addrinfo** result) {
  recordName(node);
  if (result != nullptr) *result = nullptr;
  return EAI_NONAME;
}

extern "C" hostent* gethostbyname(const char* name) {
  recordName(name);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

extern "C" hostent* gethostbyname2(const char* name, int) {
  recordName(name);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}
