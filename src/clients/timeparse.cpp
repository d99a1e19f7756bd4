// Reading a daytime reply as a moment in time. The daytime protocol fixes
// no format, so the reply is matched against the forms servers are known to
// send, each read whole; anything else is no time at all, and the clock is
// never set from a guess.
#include "clients/clients.h"

#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

// A calendar date and clock time as read, before any zone is applied.
struct ReadTime {
  long year;
  int month;  // 1..12
  int day;
  int hour;
  int minute;
  int second;
  bool hasZone;
  int zoneMinutes;  // east of UTC
  double advance;   // seconds the server already added for the path delay
};

struct ZoneName {
  const char* name;
  int minutes;
};

// UTC and the zones of the United States, as used by daytime servers and
// the examples of the daytime protocol ("PST").
constexpr ZoneName ZONE_NAMES[] = {
    {"UT", 0},       {"UTC", 0},      {"GMT", 0},      {"Z", 0},        {"EST", -300},
    {"EDT", -240},   {"CST", -360},   {"CDT", -300},   {"MST", -420},   {"MDT", -360},
    {"PST", -480},   {"PDT", -420},   {"AKST", -540},  {"AKDT", -480},  {"HST", -600},
};

constexpr const char* MONTH_NAMES[12] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
constexpr const char* DAY_NAMES[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

constexpr std::size_t WORD_SIZE = 16;
constexpr long FIRST_YEAR = 1970;
constexpr long LAST_YEAR = 9999;
constexpr long MJD_OF_EPOCH = 40587;  // the Modified Julian Day of 1970-01-01

}  // namespace

static bool isBlank(char c) { return c == ' ' || c == '\t'; }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }
static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static char lowerLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

static void skipBlanks(const char** at) {
  while (isBlank(**at)) (*at)++;
}

// At least one blank; true when there was one.
static bool needBlanks(const char** at) {
  if (!isBlank(**at)) return false;
  skipBlanks(at);
  return true;
}

// The text ends here, but for white space and the line end.
static bool atEnd(const char* at) {
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') at++;
  return *at == '\0';
}

// A run of minDigits to maxDigits decimal digits (no sign), not followed by
// another digit. The digit count bounds the value, so it cannot overflow.
static bool readNumber(const char** at, int minDigits, int maxDigits, long* value) {
  const char* p = *at;
  long result = 0;
  int digits = 0;
  while (isDigit(*p) && digits < maxDigits) {
    result = result * 10 + (*p - '0');
    p++;
    digits++;
  }
  if (digits < minDigits || isDigit(*p)) return false;
  *value = result;
  *at = p;
  return true;
}

// Exactly count digits, whatever follows them ("0800" as "08" and "00").
static bool readFixedDigits(const char** at, int count, long* value) {
  long result = 0;
  for (int i = 0; i < count; i++) {
    if (!isDigit((*at)[i])) return false;
    result = result * 10 + ((*at)[i] - '0');
  }
  *value = result;
  *at += count;
  return true;
}

static bool expectChar(const char** at, char c) {
  if (**at != c) return false;
  (*at)++;
  return true;
}

// A run of letters, lowered, into word; false when there is none or it is
// too long to be a day, month or zone name.
static bool readWord(const char** at, char word[WORD_SIZE]) {
  const char* p = *at;
  std::size_t length = 0;
  while (isLetter(*p)) {
    if (length + 1 >= WORD_SIZE) return false;
    word[length++] = lowerLetter(*p);
    p++;
  }
  if (length == 0) return false;
  word[length] = '\0';
  *at = p;
  return true;
}

// A name given in full or by its first three letters: its index, or -1.
static int findName(const char* word, const char* const* names, int count) {
  std::size_t length = std::strlen(word);
  for (int i = 0; i < count; i++) {
    if (std::strcmp(word, names[i]) == 0) return i;
    if (length == 3 && std::strncmp(word, names[i], 3) == 0) return i;
  }
  return -1;
}

static bool readMonth(const char** at, int* month) {
  char word[WORD_SIZE];
  if (!readWord(at, word)) return false;
  int index = findName(word, MONTH_NAMES, 12);
  if (index < 0) return false;
  *month = index + 1;
  return true;
}

// A weekday name; only its being one is checked, not that it matches the
// date (the daytime protocol's own example names the wrong day).
static bool readWeekday(const char** at) {
  char word[WORD_SIZE];
  return readWord(at, word) && findName(word, DAY_NAMES, 7) >= 0;
}

// "hh:mm:ss" (the hour may have one digit).
static bool readClock(const char** at, ReadTime* time) {
  long hour = 0;
  long minute = 0;
  long second = 0;
  if (!readNumber(at, 1, 2, &hour) || !expectChar(at, ':') || !readNumber(at, 2, 2, &minute) ||
      !expectChar(at, ':') || !readNumber(at, 2, 2, &second)) {
    return false;
  }
  time->hour = static_cast<int>(hour);
  time->minute = static_cast<int>(minute);
  time->second = static_cast<int>(second);
  return true;
}

// A year of four digits, or of two: 70-99 are 1970-1999, 00-69 2000-2069.
static bool readYear(const char** at, bool twoDigitsAllowed, long* year) {
  const char* start = *at;
  if (readNumber(at, 4, 4, year)) return true;
  *at = start;
  if (!twoDigitsAllowed || !readNumber(at, 2, 2, year)) return false;
  *year += *year >= 70 ? 1900 : 2000;
  return true;
}

// A zone: a name from ZONE_NAMES, or a numeric offset "+hhmm", "-hhmm",
// "+hh:mm".
static bool readZone(const char** at, ReadTime* time) {
  if (**at == '+' || **at == '-') {
    int sign = **at == '-' ? -1 : 1;
    (*at)++;
    long hours = 0;
    long minutes = 0;
    if (!readFixedDigits(at, 2, &hours)) return false;
    if (**at == ':') (*at)++;
    if (!readNumber(at, 2, 2, &minutes) || hours > 23 || minutes > 59) return false;
    time->hasZone = true;
    time->zoneMinutes = sign * static_cast<int>(hours * 60 + minutes);
    return true;
  }
  char word[WORD_SIZE];
  if (!readWord(at, word)) return false;
  for (const ZoneName& zone : ZONE_NAMES) {
    char lowered[WORD_SIZE];
    std::size_t i = 0;
    for (; zone.name[i] != '\0' && i + 1 < WORD_SIZE; i++) lowered[i] = lowerLetter(zone.name[i]);
    lowered[i] = '\0';
    if (std::strcmp(word, lowered) == 0) {
      time->hasZone = true;
      time->zoneMinutes = zone.minutes;
      return true;
    }
  }
  return false;
}

// What may follow the clock time: nothing (local time), a zone after
// blanks ("15:20:30 UTC"), or a zone joined by a dash ("17:37:43-PST"), or
// a numeric offset ("15:04:05 -0800", "15:04:05-0800").
static bool readTrailingZone(const char** at, ReadTime* time) {
  skipBlanks(at);
  if (atEnd(*at)) return true;
  if (**at == '-' && isLetter((*at)[1])) (*at)++;
  return readZone(at, time) && atEnd(*at);
}

// "Tue Dec 22 15:04:05 2026", and "Tue Dec 22 15:04:05 UTC 2026".
static bool readCtimeForm(const char* at, ReadTime* time) {
  long day = 0;
  if (!readWeekday(&at) || !needBlanks(&at) || !readMonth(&at, &time->month) || !needBlanks(&at) ||
      !readNumber(&at, 1, 2, &day) || !needBlanks(&at) || !readClock(&at, time) || !needBlanks(&at)) {
    return false;
  }
  if (isLetter(*at) || *at == '+' || *at == '-') {
    if (!readZone(&at, time) || !needBlanks(&at)) return false;
  }
  time->day = static_cast<int>(day);
  return readYear(&at, false, &time->year) && atEnd(at);
}

// "22 DEC 2026 15:20:30 UTC", "02 FEB 82 07:59:01 PST", and with a weekday
// in front, "Tue, 22 Dec 2026 15:04:05 +0000".
static bool readDayFirstForm(const char* at, ReadTime* time) {
  if (isLetter(*at)) {
    if (!readWeekday(&at)) return false;
    expectChar(&at, ',');
    if (!needBlanks(&at)) return false;
  }
  long day = 0;
  if (!readNumber(&at, 1, 2, &day) || !needBlanks(&at) || !readMonth(&at, &time->month) || !needBlanks(&at) ||
      !readYear(&at, true, &time->year) || !needBlanks(&at) || !readClock(&at, time)) {
    return false;
  }
  time->day = static_cast<int>(day);
  return readTrailingZone(&at, time);
}

// "Tuesday, February 22, 1982 17:37:43-PST".
static bool readMonthFirstForm(const char* at, ReadTime* time) {
  long day = 0;
  if (!readWeekday(&at) || !expectChar(&at, ',') || !needBlanks(&at) || !readMonth(&at, &time->month) ||
      !needBlanks(&at) || !readNumber(&at, 1, 2, &day) || !expectChar(&at, ',') || !needBlanks(&at) ||
      !readYear(&at, false, &time->year) || !needBlanks(&at) || !readClock(&at, time)) {
    return false;
  }
  time->day = static_cast<int>(day);
  return readTrailingZone(&at, time);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
static std::int64_t daysFromCivil(long year, int month, int day) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// "JJJJJ YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) OTM", for example
// "61396 26-12-22 15:04:05 00 0 0 745.4 UTC(NIST) *". Always UTC; the
// Modified Julian Day names the century of the two-digit year and must
// agree with the date. msADV is how far the server advanced its time to
// make up for the path delay.
static bool readNistForm(const char* at, ReadTime* time) {
  long julianDay = 0;
  long shortYear = 0;
  long month = 0;
  long day = 0;
  long skipped = 0;
  long advanceWhole = 0;
  long advanceTenths = 0;
  if (!readNumber(&at, 5, 5, &julianDay) || !needBlanks(&at) || !readNumber(&at, 2, 2, &shortYear) ||
      !expectChar(&at, '-') || !readNumber(&at, 2, 2, &month) || !expectChar(&at, '-') ||
      !readNumber(&at, 2, 2, &day) || !needBlanks(&at) || !readClock(&at, time) || !needBlanks(&at) ||
      !readNumber(&at, 2, 2, &skipped) || !needBlanks(&at) || !readNumber(&at, 1, 1, &skipped) ||
      !needBlanks(&at) || !readNumber(&at, 1, 1, &skipped) || !needBlanks(&at) ||
      !readNumber(&at, 1, 6, &advanceWhole)) {
    return false;
  }
  if (expectChar(&at, '.') && !readNumber(&at, 1, 1, &advanceTenths)) return false;
  if (!needBlanks(&at) || std::strncmp(at, "UTC(NIST)", 9) != 0) return false;
  at += 9;
  if (!needBlanks(&at) || (*at != '*' && *at != '#') || !atEnd(at + 1)) return false;
  if (month < 1 || month > 12) return false;
  time->month = static_cast<int>(month);
  time->day = static_cast<int>(day);
  time->year = 0;
  for (long century = 1900; century <= 2000; century += 100) {
    if (daysFromCivil(century + shortYear, time->month, time->day) + MJD_OF_EPOCH == julianDay) {
      time->year = century + shortYear;
    }
  }
  if (time->year == 0) return false;
  time->hasZone = true;
  time->zoneMinutes = 0;
  time->advance = (static_cast<double>(advanceWhole) + static_cast<double>(advanceTenths) / 10.0) / 1000.0;
  return true;
}

static bool isLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

static bool isValidTime(const ReadTime& time) {
  static constexpr int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (time.year < FIRST_YEAR || time.year > LAST_YEAR || time.month < 1 || time.month > 12) return false;
  int lastDay = monthDays[time.month - 1] + (time.month == 2 && isLeapYear(time.year) ? 1 : 0);
  // A second of 60 is a leap second; it is read as the first second of the
  // next minute.
  return time.day >= 1 && time.day <= lastDay && time.hour <= 23 && time.minute <= 59 && time.second <= 60;
}

bool readDaytimeText(const char* text, double* moment) {
  if (text == nullptr || moment == nullptr) return false;
  const char* at = text;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') at++;
  ReadTime time{};
  bool read = readCtimeForm(at, &time);
  if (!read) {
    time = ReadTime{};
    read = readDayFirstForm(at, &time);
  }
  if (!read) {
    time = ReadTime{};
    read = readMonthFirstForm(at, &time);
  }
  if (!read) {
    time = ReadTime{};
    read = readNistForm(at, &time);
  }
  if (!read || !isValidTime(time)) return false;
  std::int64_t seconds = 0;
  if (time.hasZone) {
    seconds = daysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 +
              time.second - static_cast<std::int64_t>(time.zoneMinutes) * 60;
  } else {
    // Without a zone the server's time is taken as local time here.
    std::tm local{};
    local.tm_year = static_cast<int>(time.year - 1900);
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;
    std::time_t converted = std::mktime(&local);
    if (converted == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<std::int64_t>(converted);
  }
  if (seconds < 0) return false;
  *moment = static_cast<double>(seconds) - time.advance;
  return true;
}
