// Clocks: a monotonic one for measuring inactivity, the wall clock for what
// is shown and for the clock adjustment.
#include "platform/platform.h"

#include <cerrno>
#include <cmath>

std::int32_t monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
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
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  formatText(out, CTIME_TEXT_SIZE, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[local.tm_wday % 7],
             months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, year);
}

int setWallClock(double seconds) {
  timespec target{};
  double whole = std::floor(seconds);
  target.tv_sec = static_cast<std::time_t>(whole);
  target.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  if (target.tv_nsec < 0) target.tv_nsec = 0;
  if (target.tv_nsec > 999999999L) target.tv_nsec = 999999999L;
  if (clock_settime(CLOCK_REALTIME, &target) != 0) return errno != 0 ? errno : -1;
  return 0;
}
