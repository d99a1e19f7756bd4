// The watchdog ends a run that has seen no transfer activity for longer than
// the limit; the break handler turns a break signal into an orderly end.
#include "app/app.h"

// The watchdog looks at least once a second, and just after the moment the
// limit would pass when that comes sooner, measuring the idle time in
// milliseconds: a time-out comes within a second after its limit (in
// practice a few milliseconds after it). A change of the limit or a fresh
// activity stamp is seen at the next look.
static constexpr std::int64_t WATCHDOG_PERIOD_MS = 1000;

void* watchdogThread(void*) {
  for (;;) {
    std::int64_t idle = monotonicMillisecondsNow() - lastActivity.load(std::memory_order_relaxed);
    std::int64_t limit = static_cast<std::int64_t>(timeoutSeconds.load(std::memory_order_relaxed)) * 1000;
    if (limit > 0 && idle > limit) {
      // A time-out is no fatal error: no log line, no beep.
      endAfterTimeout();
    }
    std::int64_t wait = WATCHDOG_PERIOD_MS;
    if (limit > 0 && limit - idle + 1 < wait) wait = limit - idle + 1;
    if (wait < 1) wait = 1;
    sleepMilliseconds(static_cast<int>(wait));
  }
}

void breakHandler(int signalNumber) {
  awaitSettings();
  fatalErrorWithStatus("Break sensed.", EXIT_BREAK_BASE + signalNumber);
}
