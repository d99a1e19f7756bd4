// Threads with a stack of a chosen size, joined by their id.
#include "platform/platform.h"

#include <limits.h>
#include <time.h>

#include <cerrno>

// Sanitizer runtimes need far more stack than the programs' own frames, so
// the sizes asked for are taken as minimums.
static constexpr std::size_t MINIMUM_STACK_SIZE = 256 * 1024;

bool startThread(pthread_t* thread, void* (*routine)(void*), void* argument, std::size_t stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (stackSize < MINIMUM_STACK_SIZE) stackSize = MINIMUM_STACK_SIZE;
  if (stackSize < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
  bool started = pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
                 pthread_create(thread, &attributes, routine, argument) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void joinThread(pthread_t thread) { pthread_join(thread, nullptr); }

void sleepMilliseconds(int milliseconds) {
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
