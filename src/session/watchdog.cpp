// The watchdog ends a run that has seen no transfer activity for longer than
// the limit; the break handler turns a break signal into an orderly end.
#include "session/session.h"

static constexpr int WATCHDOG_PERIOD_MS = 10000;

void* watchdogThread(void*) {
  for (;;) {
    std::int32_t idle = monotonicSeconds() - lastActivity.load(std::memory_order_relaxed);
    std::int32_t limit = timeoutSeconds.load(std::memory_order_relaxed);
    if (limit > 0 && idle > limit) {
      // A time-out is no fatal error: no log line, no beep.
      endAfterTimeout();
    }
    sleepMilliseconds(WATCHDOG_PERIOD_MS);
  }
}

void breakHandler(int signalNumber) {
  awaitSettings();
  fatalErrorWithStatus("Break sensed.", EXIT_BREAK_BASE + signalNumber);
}
