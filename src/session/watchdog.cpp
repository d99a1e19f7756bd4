// The watchdog ends a run that has seen no transfer activity for longer than
// the limit; the break handler turns a break signal into an orderly end.
#include "session/session.h"

// The watchdog looks once a second, and the idle time is measured in
// milliseconds, so a time-out comes within one second after its limit.
static constexpr int WATCHDOG_PERIOD_MS = 1000;

void* watchdogThread(void*) {
  for (;;) {
    std::int64_t idle = monotonicMillisecondsNow() - lastActivity.load(std::memory_order_relaxed);
    std::int64_t limit = timeoutSeconds.load(std::memory_order_relaxed);
    if (limit > 0 && idle > limit * 1000) {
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
