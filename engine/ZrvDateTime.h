// Dates, times of day and timestamps: their stored forms, the conversions
// between them, the calendar, and the text the engine writes and reads.
//
// Forms
//   packed date      int32  year × 512 + month × 32 + day (year in bits 9 and
//                           up, month in bits 5..8, day in bits 0..4); 0 is
//                           "no date". Date columns, the first half of
//                           DateTime columns, the date of a timestamp.
//   day number       int32  days of the proleptic Gregorian calendar, 1 January
//                           of year 0 being day 1 (year 0 is a leap year, so
//                           1 January of year 1 is day 367); 0 is "no date".
//                           The payload of date values and the integer part
//                           of a point in time held as a real number.
//   OS day count     int32  days since 1 January of year 1 (that day is 1):
//                           day number − 366, at least 1.
//   Time column      2 bytes of minutes since midnight (precision 1 and 2) or
//                    4 bytes of milliseconds (precision 3 and 4).
//   time units       int64  100-nanosecond units since midnight (one minute is
//                           600 000 000 units, one day 864 000 000 000): the
//                           payload of time values.
//   timestamp        two int32: the packed date and the milliseconds since
//                           midnight (0 .. 86 399 999); DateTime columns.
//   real             day number + milliseconds ÷ 86 400 000.
//
// Calendar: a year is a leap year when divisible by 4 and not by 100, or by
// 400. Valid dates have year 1..9999; the conversions accept any packed value
// and never fail (a negative value is taken by its absolute value).
//
// Text: the fixed display forms ("dd.mm.yyyy", "hh:nn:ss.zzz",
// "dd.mm.yyyy_hh:nn:ss.zzz") are what columns and values show; the session
// forms ("yyyy-mm-dd", "h:nn:ss") serve the function library. Every form has a
// variant that writes into a caller buffer and allocates nothing.
//
// Everything here is pure and thread-safe, except the clock readers, which
// read the system clock and the machine's time zone (never the C locale).
#pragma once

#include "engine/ZrvFormatSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

constexpr int32_t kZrvMsPerDay = 86'400'000;
constexpr int64_t kZrvUnitsPerMs = 10'000;
constexpr int64_t kZrvUnitsPerSecond = 10'000'000;
constexpr int64_t kZrvUnitsPerMinute = 600'000'000;
constexpr int64_t kZrvUnitsPerHour = 36'000'000'000;
constexpr int64_t kZrvUnitsPerDay = 864'000'000'000;
static_assert(kZrvUnitsPerDay == int64_t(kZrvMsPerDay) * kZrvUnitsPerMs);
static_assert(kZrvUnitsPerMinute * 60 == kZrvUnitsPerHour);

// The largest year a packed date can hold in 31 bits.
constexpr int kZrvMaxPackedYear = 4'194'303;

// Caller buffer sizes for the text forms. They hold every input, including
// packed values with years beyond 9999 and time values beyond one day.
constexpr size_t kZrvDateTextSize = 16;
constexpr size_t kZrvTimeTextSize = 24;
constexpr size_t kZrvTimeStampTextSize = 40;

// A DateTime value: packed date and milliseconds since midnight.
struct TZrvTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TZrvTimeStamp&, const TZrvTimeStamp&) = default;
};

struct TZrvDateParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  friend bool operator==(const TZrvDateParts&, const TZrvDateParts&) = default;
};

struct TZrvTimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  int Rest = 0; // 100-ns units below the millisecond (time units only)
  friend bool operator==(const TZrvTimeParts&, const TZrvTimeParts&) = default;
};

// ---------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------

constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days of `month` (1..12) in `year`; 0 for a month outside 1..12.
constexpr int DaysInMonth(int64_t year, int month) {
  constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

// Unchecked packing; the caller keeps the parts in range.
constexpr int32_t PackDate(int year, int month, int day) {
  return int32_t(year * 512 + month * 32 + day);
}

// The parts of a packed date, by bit fields of its absolute value. 0 gives
// year 0, month 1, day 0.
TZrvDateParts UnpackDate(int32_t packed);

// The packed date of (year, month, day), or −1 unless year is 1..9999, month
// 1..12 and day 1..the month's length.
int32_t EncodeDateChecked(int year, int month, int day);

// Packed date → day number. 0 stays 0. Months 13..15 of a damaged value count
// as the end of the year.
int32_t DateToDayNumber(int32_t packed);

// Day number → packed date. 0 stays 0. A day number whose year has no packed
// form (beyond kZrvMaxPackedYear) gives 0.
int32_t DayNumberToDate(int32_t dayNumber);

// Day number ↔ operating-system day count.
constexpr int32_t DayNumberToOsDays(int32_t dayNumber) {
  return dayNumber - 366 < 1 ? 1 : dayNumber - 366;
}
constexpr int32_t OsDaysToDayNumber(int32_t osDays) {
  return osDays > INT32_MAX - 366 ? INT32_MAX : osDays + 366;
}

// 1 Monday .. 7 Sunday for a day number (day 1, 1 January of year 0, is a
// Saturday).
int IsoWeekday(int32_t dayNumber);

// ISO 8601 week of the year of a packed date: weeks begin on Monday and week 1
// holds 4 January. 0 for the empty date.
int IsoWeekOfYear(int32_t packed);

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

// Milliseconds → parts; negative values are taken by their absolute value.
TZrvTimeParts SplitMilliseconds(int32_t ms);
// Time units → parts with the units below the millisecond in Rest; negative
// values are taken by their absolute value.
TZrvTimeParts SplitTimeUnits(int64_t units);

// Unchecked milliseconds of (hours, minutes, seconds, milliseconds).
constexpr int64_t JoinMilliseconds(int hours, int minutes, int seconds, int ms) {
  return int64_t(hours) * 3'600'000 + int64_t(minutes) * 60'000 + int64_t(seconds) * 1000 + ms;
}
// The milliseconds of a time, or −1 unless 0..23, 0..59, 0..59, 0..999.
int32_t EncodeTimeChecked(int hours, int minutes, int seconds, int ms);

constexpr int64_t MinutesToTimeUnits(int64_t minutes) {
  return minutes * kZrvUnitsPerMinute;
}
constexpr int64_t MillisecondsToTimeUnits(int64_t ms) {
  return ms * kZrvUnitsPerMs;
}

// The time units of a stored Time column value: minutes for precision 1 and 2,
// milliseconds for 3 and above.
constexpr int64_t TimeColumnToTimeUnits(int32_t stored, int precision) {
  return precision <= 2 ? MinutesToTimeUnits(stored) : MillisecondsToTimeUnits(stored);
}

// ---------------------------------------------------------------------------
// Timestamps
// ---------------------------------------------------------------------------

// Orders by date, then by milliseconds. Raises EZrvEngine kZrvErrException ("Invalid time
// stamp in CompareTimeStamps") when a millisecond count lies outside
// 0..86 399 999.
int CompareTimeStamps(const TZrvTimeStamp& a, const TZrvTimeStamp& b);

// Day number of the date + milliseconds ÷ 86 400 000.
double TimeStampToReal(const TZrvTimeStamp& value);

// The packed date of the integer part and the fraction × 86 400 000 rounded
// (a fraction that rounds to a whole day moves to the next day). A negative
// number is taken by its absolute value; NaN gives {0, 0}; numbers beyond the
// packed range give the last packable day.
TZrvTimeStamp RealToTimeStamp(double value);

// Adds `ms` (of either sign) and carries whole days into the date through the
// day number.
TZrvTimeStamp AddMilliseconds(const TZrvTimeStamp& value, int64_t ms);

// a − b in milliseconds: day difference × 86 400 000 + millisecond difference.
int64_t DiffMilliseconds(const TZrvTimeStamp& a, const TZrvTimeStamp& b);

// ---------------------------------------------------------------------------
// Clock (system clock in the machine's time zone)
// ---------------------------------------------------------------------------

int32_t TodayPacked();
// The current time of day in time units.
int64_t CurrentTimeUnits();
TZrvTimeStamp CurrentTimeStamp();

// ---------------------------------------------------------------------------
// Fixed display forms. The char* forms write no terminator, return the length
// and need a buffer of the size named beside them.
// ---------------------------------------------------------------------------

// "dd.mm.yyyy" with leading zeros; "" when the year is 0. kZrvDateTextSize.
size_t DateDisplayText(int32_t packed, char* out);
std::string DateDisplayText(int32_t packed);

// By precision: 1 "hh", 2 "hh:nn", 3 "hh:nn:ss", 4 and above "hh:nn:ss.zzz";
// 0 and below "". A negative value gets a leading "-". kZrvTimeTextSize.
size_t TimeDisplayText(int64_t units, int precision, char* out);
std::string TimeDisplayText(int64_t units, int precision);

// The date text, "_" when it is not empty, the time text of the milliseconds.
// kZrvTimeStampTextSize.
size_t TimeStampDisplayText(const TZrvTimeStamp& value, int precision, char* out);
std::string TimeStampDisplayText(const TZrvTimeStamp& value, int precision = 4);

// ---------------------------------------------------------------------------
// Session forms (the date and time routines of the function library)
// ---------------------------------------------------------------------------

// "yyyy-mm-dd"; "" for year 0 and for a date that is not a valid calendar date.
size_t SessionDateText(int32_t packed, char* out);
std::string SessionDateText(int32_t packed);

// By precision: 1 "h", 2 "h:nn", 3 "h:nn:ss", 4 and above "h:nn:ss.zzz" (the
// hour without leading zero); 0 and below "".
size_t SessionTimeText(int64_t units, int precision, char* out);
std::string SessionTimeText(int64_t units, int precision);

// The date text, a blank when it is not empty, the time text.
size_t SessionTimeStampText(const TZrvTimeStamp& value, int precision, char* out);
std::string SessionTimeStampText(const TZrvTimeStamp& value, int precision = 4);

// The locale date form of `settings`: two-digit day and month and four-digit
// year in the settings' order, joined by its date separator; "" for year 0.
size_t LocaleDateText(const TZrvFormatSettings& settings, int32_t packed, char* out);
std::string LocaleDateText(const TZrvFormatSettings& settings, int32_t packed);

// ---------------------------------------------------------------------------
// Parsers. They return false for invalid text and leave the result undefined.
// ---------------------------------------------------------------------------

// Date text → packed date.
//   The empty text is "no date" (0).
//   With a "." the order is day.month.year, else with a "/" month/day/year,
//   else year-month-day. Each part is a run of digits that stops once its
//   value has reached 10000; a missing separator leaves the following parts 0;
//   every character must be used.
//   A year of at most two digits is 2000 + year below 30, else 1900 + year.
//   Valid: year 1..9999, month 1..12, day 1..the month's length.
bool TryParseDate(std::string_view text, int32_t& packed);
bool TryParseDate(std::u16string_view text, int32_t& packed);

// Time text → milliseconds.
//   hours [":" minutes [":" seconds]] ["." fraction] [" AM" | " PM"]
//   Every part read is at least one digit. The fraction is a whole count of
//   milliseconds ("12:30:15.5" is 5 ms past the second).
//   Without AM/PM: hours ≤ 23, minutes ≤ 59, seconds ≤ 59, fraction ≤ 999,
//   or exactly 24:00:00.000 (the end of the day, 86 400 000).
//   With " AM" / " PM" (either case): hours 1..12; 12 becomes 0; PM adds 12.
bool TryParseTime(std::string_view text, int32_t& ms);
bool TryParseTime(std::u16string_view text, int32_t& ms);
// The same, giving time units.
bool TryParseTimeUnits(std::string_view text, int64_t& units);

// Timestamp text → packed date and milliseconds.
//   The date part ends before the first "_", without one before the first
//   blank; a separator in the first position is invalid.
//   Without either separator a text with ":" is a time on 30 December 1899,
//   any other text a date at time 0.
//   A date part that fails, or that nothing follows, gives that date's result
//   with time 0; otherwise the rest is read as a time.
bool TryParseTimeStamp(std::string_view text, TZrvTimeStamp& value);

// Wide timestamp text (from the dataset layer). The empty text is {0, 0}.
// Before the rules above, the fixed form
//   yyyy-mm-dd[("T" | " ")hh:nn[:ss[.zzz]]]
// is tried (four-digit year, two digits elsewhere, exactly three digits of
// milliseconds, hours 0..23). It stands in for a conversion by the desktop's
// locale, which the engine never consults. A text it accepts with a blank
// reads the same under both rules.
bool TryParseTimeStamp(std::u16string_view text, TZrvTimeStamp& value);

// Raising variants: EZrvEngine 137, 140 or 158 with the text as argument.
int32_t ParseDate(std::string_view text);
int32_t ParseTime(std::string_view text);
int64_t ParseTimeUnits(std::string_view text);
TZrvTimeStamp ParseTimeStamp(std::string_view text);
TZrvTimeStamp ParseTimeStamp(std::u16string_view text);

// 30 December 1899 packed: the date of a timestamp written as a time only.
constexpr int32_t kZrvDate18991230 = PackDate(1899, 12, 30);

} // namespace zarvo
