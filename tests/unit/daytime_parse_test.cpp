// Tests of reading daytime replies as times: every form that is read, with
// its zone rule, and texts that must not be taken for a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "clients/clients.h"
#include "environment.h"

namespace {

// Runs each test under a known local zone and puts the old one back.
class DaytimeParse : public ::testing::Test {
 protected:
  void SetUp() override { useZone("EST5"); }
  void TearDown() override {
    zone_.restore();
    tzset();
  }
  void useZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  SavedVariable zone_{"TZ"};
};

struct ReadCase {
  const char* text;
  double moment;
};

// 2026-12-22 15:04:05 UTC.
constexpr double DEC22 = 1797951845;
constexpr double HOUR = 3600;

TEST_F(DaytimeParse, ReadsEveryKnownForm) {
  const ReadCase cases[] = {
      // The ctime form, as inetd daytime services send it: local time (EST5 here).
      {"Tue Dec 22 15:04:05 2026\r\n", DEC22 + 5 * HOUR},
      {"Tue Dec 22 15:04:05 2026\n", DEC22 + 5 * HOUR},
      {"Wed Dec  2 15:04:05 2026\r\n", DEC22 - 20 * 86400 + 5 * HOUR},
      {"tue dec 22 15:04:05 2026", DEC22 + 5 * HOUR},
      {"Tue Dec 22 15:04:05 UTC 2026\r\n", DEC22},
      {"Tue Dec 22 15:04:05 PST 2026", DEC22 + 8 * HOUR},
      // xinetd's form.
      {"22 DEC 2026 15:20:30 UTC\r\n", DEC22 + 16 * 60 + 25},
      {"22 dec 2026 15:04:05 GMT", DEC22},
      {"22 DEC 2026 15:04:05 Z", DEC22},
      {"22 DEC 2026 15:04:05 UT", DEC22},
      {"22 DEC 2026 15:04:05", DEC22 + 5 * HOUR},
      {"22 December 2026 15:04:05 UTC", DEC22},
      // The examples of the daytime protocol.
      {"Tuesday, February 22, 1982 17:37:43-PST\r\n", 383247463 + 8 * HOUR},
      {"02 FEB 82 07:59:01 PST\r\n", 381484741 + 8 * HOUR},
      // The US zones and numeric offsets.
      {"22 DEC 2026 15:04:05 EST", DEC22 + 5 * HOUR},
      {"22 DEC 2026 15:04:05 EDT", DEC22 + 4 * HOUR},
      {"22 DEC 2026 15:04:05 CST", DEC22 + 6 * HOUR},
      {"22 DEC 2026 15:04:05 CDT", DEC22 + 5 * HOUR},
      {"22 DEC 2026 15:04:05 MST", DEC22 + 7 * HOUR},
      {"22 DEC 2026 15:04:05 MDT", DEC22 + 6 * HOUR},
      {"22 DEC 2026 15:04:05 PDT", DEC22 + 7 * HOUR},
      {"22 DEC 2026 15:04:05 AKST", DEC22 + 9 * HOUR},
      {"22 DEC 2026 15:04:05 AKDT", DEC22 + 8 * HOUR},
      {"22 DEC 2026 15:04:05 HST", DEC22 + 10 * HOUR},
      {"22 DEC 2026 15:04:05 +0000", DEC22},
      {"22 DEC 2026 15:04:05 -0800", DEC22 + 8 * HOUR},
      {"22 DEC 2026 15:04:05 +05:30", DEC22 - 5.5 * HOUR},
      {"22 DEC 2026 15:04:05-0100", DEC22 + HOUR},
      {"Tue, 22 Dec 2026 15:04:05 +0000\r\n", DEC22},
      // The NIST form: UTC, less the advance the server added (745.4 ms).
      {"61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *\r\n", DEC22 - 0.7454},
      {"61396 26-12-22 15:04:05 11 0 0 50.0 UTC(NIST) #", DEC22 - 0.05},
      {"45022 82-02-22 17:37:43 00 0 0 0 UTC(NIST) *", 383247463},
      // Edges of the calendar.
      {"01 JAN 1970 00:00:00 UTC", 0},
      {"01 JAN 70 00:00:00 UTC", 0},
      {"01 JAN 69 00:00:00 UTC", 3124224000},
      {"29 FEB 2024 12:00:00 UTC", 1709208000},
      {"22 DEC 2026 15:04:60 UTC", DEC22 + 55},  // a leap second
      {"  22 DEC 2026 15:04:05 UTC  \r\n", DEC22},
  };
  for (const ReadCase& c : cases) {
    double moment = -1;
    EXPECT_TRUE(readDaytimeText(c.text, &moment)) << c.text;
    EXPECT_NEAR(moment, c.moment, 1e-6) << c.text;
  }
}

TEST_F(DaytimeParse, LocalFormsFollowSummerTime) {
  useZone("EST5EDT,M3.2.0,M11.1.0");
  double moment = 0;
  ASSERT_TRUE(readDaytimeText("Wed Jul  1 12:00:00 2026\r\n", &moment));
  EXPECT_EQ(moment, 1782907200 + 4 * HOUR);  // 12:00 EDT is 16:00 UTC
  ASSERT_TRUE(readDaytimeText("Tue Dec 22 15:04:05 2026\r\n", &moment));
  EXPECT_EQ(moment, DEC22 + 5 * HOUR);
}

TEST_F(DaytimeParse, RefusesTextsThatAreNoTime) {
  const char* texts[] = {
      "",
      "\r\n",
      "hello there, this is no time at all\r\n",
      "22 DEC 2026 15:20:30 XYZ",           // a zone whose offset is unknown
      "22 DEC 2026 15:20:30 CET",
      "22 DEC 2026 15:20:30 UTC extra",     // something after the time
      "22 DEC 2026 15:20:30 UTC\x01",
      "22 DEC 2026 15:20 UTC",              // no seconds
      "22 DEC 2026 24:00:00 UTC",
      "22 DEC 2026 15:60:00 UTC",
      "22 DEC 2026 15:04:61 UTC",
      "31 FEB 2026 10:00:00 UTC",
      "29 FEB 2025 10:00:00 UTC",
      "29 FEB 1900 10:00:00 UTC",
      "00 DEC 2026 15:20:30 UTC",
      "22 FOO 2026 15:20:30 UTC",
      "22 DECEMBERISH 2026 15:20:30 UTC",
      "22 DEC 12026 15:20:30 UTC",
      "22 DEC 926 15:20:30 UTC",
      "31 DEC 1969 23:59:59 UTC",           // before the epoch: no clock takes it
      "99999999999999999999 DEC 2026 15:20:30 UTC",
      "22 DEC 2026 15:20:30 +2400",
      "22 DEC 2026 15:20:30 +1",
      "Tue Dec 22 15:04:05",                // no year
      "Tue Dec 22 15:04:05 26",
      "Xyz Dec 22 15:04:05 2026",
      "Tue Dec 22 2026",
      "Tuesday, February 22, 82 17:37:43-PST",
      "Tuesday February 22, 1982 17:37:43-PST",
      "61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST)",    // no mark at the end
      "61395 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *",  // the day disagrees
      "61396 26-13-22 15:04:05 00 0 0 745.4 UTC(NIST) *",
      "61396 26-12-22 15:04:05 00 0 0 745.4 UTC *",
      "-22 DEC 2026 15:20:30 UTC",
      "22-DEC-2026 15:20:30 UTC",
  };
  for (const char* text : texts) {
    double moment = 12345;
    EXPECT_FALSE(readDaytimeText(text, &moment)) << text;
    EXPECT_EQ(moment, 12345) << text;
  }
  EXPECT_FALSE(readDaytimeText(nullptr, nullptr));
}

}  // namespace
