// Clocks: a monotonic one for measuring inactivity and for timed waits, the
// wall clock for what is shown and for the clock adjustment. Every reading
// of a clock in the programs is made here.
#include "platform/platform.h"

#include <cerrno>
#include <cmath>

std::int32_t monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds only, the fraction dropped, so the difference of two readings can be off by
  // almost a second.
  return static_cast<std::int32_t>(now.tv_sec);
}

std::int64_t monotonicMillisecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

double monotonicPrecise() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::time_t wallClockSeconds() { return std::time(nullptr); }

double wallClockPrecise() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Condition variables time their waits on the wall clock by default; the attribute makes
// pthread_cond_timedwait read its deadline on the clock monotonicDeadline's values belong to.
void initialiseMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

// Takes a point in time on the scale of monotonicMillisecondsNow, not a duration: 12345 becomes 12
// s and 345000000 ns.
timespec monotonicDeadline(std::int64_t millisecond) {
  timespec at{};
  at.tv_sec = static_cast<std::time_t>(millisecond / 1000);
  at.tv_nsec = static_cast<long>(millisecond % 1000) * 1000000L;
  return at;
}

timespec wallClockDeadlineAfter(std::int64_t milliseconds) {
  timespec at{};
  clock_gettime(CLOCK_REALTIME, &at);
  at.tv_sec += static_cast<std::time_t>(milliseconds / 1000);
  at.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // Both parts are below one second, so a single carry is enough: 0.7 s plus 1500 ms gives 1 s and
  // 1200000000 ns, carried to 2 s and 200000000 ns.
  if (at.tv_nsec >= 1000000000L) {
    at.tv_nsec -= 1000000000L;
    at.tv_sec += 1;
  }
  return at;
}

void ctimeText(std::time_t t, char out[CTIME_TEXT_SIZE]) {
  static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    copyText(out, CTIME_TEXT_SIZE, "Thu Jan  1 00:00:00 1970");
    return;
  }
  int year = local.tm_year + 1900;
  // Holding the year to at most four digits keeps the text within 24 characters.
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  formatText(out, CTIME_TEXT_SIZE, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[local.tm_wday % 7],
             months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, year);
}

// Returns 0 once the clock is set, otherwise a nonzero error number.
int setWallClock(double seconds) {
  timespec target{};
  // Rounding down rather than towards zero keeps the fraction non-negative: -1.25 splits into -2 s
  // and 750000000 ns.
  double whole = std::floor(seconds);
  target.tv_sec = static_cast<std::time_t>(whole);
  target.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  // clock_settime refuses nanoseconds outside 0 to 999999999, so the fraction is held to that
  // range.
  if (target.tv_nsec < 0) target.tv_nsec = 0;
  if (target.tv_nsec > 999999999L) target.tv_nsec = 999999999L;
  if (clock_settime(CLOCK_REALTIME, &target) != 0) return errno != 0 ? errno : -1;
  return 0;
}
