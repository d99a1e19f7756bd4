// The setting of the watchdog's second.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/app.h"

namespace {

// Runs watchdogSecondMilliseconds over a table of environment values, setting or removing the
// variable before each call: whole numbers are held within 10 to 1000, so 1 gives 10 and 60000
// gives 1000, while unset, empty, zero, negative or non-numeric text gives the default of 1000.
TEST(WatchdogSecond, ReadsTheSettingWithinItsBounds) {
  struct Case {
    const char* text;  // nullptr: not set
    int milliseconds;
  };
  for (const Case& c : {Case{nullptr, 1000}, Case{"", 1000}, Case{"10", 10}, Case{"250", 250}, Case{"1000", 1000},
                        Case{"1", 10}, Case{"9", 10}, Case{"1001", 1000}, Case{"60000", 1000},
                        Case{"99999999999999999999", 1000}, Case{"0", 1000}, Case{"-20", 1000}, Case{"10ms", 1000},
                        Case{"ten", 1000}}) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    if (c.text == nullptr) {
      unsetenv("CORVANE_WATCHDOG_SECOND_MS");
    } else {
      setenv("CORVANE_WATCHDOG_SECOND_MS", c.text, 1);
    }
    EXPECT_EQ(watchdogSecondMilliseconds(), c.milliseconds);
  }
  unsetenv("CORVANE_WATCHDOG_SECOND_MS");
}

}  // namespace
