// The watchdog ends a run that has seen no transfer activity for longer than
// the limit; the break handler turns a break signal into an orderly end.
#include "app/app.h"

// The length of the watchdog's second when the setting does not say.
static constexpr int WATCHDOG_SECOND_MS = 1000;
static constexpr int SHORTEST_WATCHDOG_SECOND_MS = 10;

int watchdogSecondMilliseconds() {
  return environmentNumber("CORVANE_WATCHDOG_SECOND_MS", WATCHDOG_SECOND_MS, SHORTEST_WATCHDOG_SECOND_MS,
                           WATCHDOG_SECOND_MS);
}

// The watchdog looks at least once a second (its own, of
// watchdogSecondMilliseconds, read once before the first look), and just
// after the moment the limit would pass when that comes sooner, measuring
// the idle time in milliseconds: a time-out comes within a second after its
// limit (in practice a few milliseconds after it). A change of the limit or
// a fresh activity stamp is seen at the next look.
void* watchdogThread(void*) {
  const std::int64_t second = watchdogSecondMilliseconds();
  for (;;) {
    std::int64_t idle = monotonicMillisecondsNow() - lastActivity.load(std::memory_order_relaxed);
    std::int64_t limit = static_cast<std::int64_t>(timeoutSeconds.load(std::memory_order_relaxed)) * second;
    if (limit > 0 && idle > limit) {
      // A time-out is no fatal error: no log line, no beep.
      endAfterTimeout();
    }
    std::int64_t wait = second;
    if (limit > 0 && limit - idle + 1 < wait) wait = limit - idle + 1;
    if (wait < 1) wait = 1;
    sleepMilliseconds(static_cast<int>(wait));
  }
}

void breakHandler(int signalNumber) {
  awaitSettings();
  fatalErrorWithStatus(Outcome::Break, "Break sensed.", EXIT_BREAK_BASE + signalNumber);
}
