// Dates and times as the dataset layer reads and writes them.
//
// Stored forms (record images): a Date column holds the packed date
// year × 512 + month × 32 + day (0 = no date); a Time column minutes since
// midnight (2 bytes, precision 1 and 2) or milliseconds (4 bytes, precision
// 3 and 4); a DateTime column the packed date followed by the milliseconds.
// As a real number a point in time is its day number (1 January of year 0 is
// day 1, year 0 being a leap year) plus the fraction of the day.
//
// Text forms: dates "dd.mm.yyyy", times by precision "hh", "hh:nn",
// "hh:nn:ss", "hh:nn:ss.zzz", timestamps date "_" time. The parsers accept
// "d.m.y", "m/d/y" and "y-m-d" dates (two-digit years below 30 are 20xx,
// others 19xx), "h:m:s.f" times with an optional " AM"/" PM", and
// timestamps whose parts are separated by "_" or a blank.
//
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::client {

// A point in time: packed date (0 = none) and milliseconds since midnight.
struct TZrvDateTime {
  int32_t Date = 0;
  int32_t Milliseconds = 0;
  friend bool operator==(const TZrvDateTime&, const TZrvDateTime&) = default;
};

constexpr int32_t kMsPerDay = 86'400'000;

constexpr int32_t PackDate(int year, int month, int day) {
  return year * 512 + month * 32 + day;
}
constexpr int DateYear(int32_t packed) {
  return packed >> 9;
}
constexpr int DateMonth(int32_t packed) {
  return (packed >> 5) & 15;
}
constexpr int DateDay(int32_t packed) {
  return packed & 31;
}

// Whether (year, month, day) is a date of years 1 to 9999.
bool IsValidDate(int year, int month, int day);

// Packed date <-> day number (0 stays 0).
int32_t DateToDayNumber(int32_t packed);
int32_t DayNumberToDate(int32_t dayNumber);

// Point in time <-> real number. FromReal rounds to the millisecond; false
// for values outside years 0 to 9999 or not finite.
double DateTimeToReal(const TZrvDateTime& value);
bool RealToDateTime(double value, TZrvDateTime& out);

std::string DateText(int32_t packed);                      // "" when year 0
std::string TimeText(int32_t milliseconds, int precision); // "" for precision 0
std::string DateTimeText(const TZrvDateTime& value);       // precision 4

// Parsers: true on success. The empty text is no date (0) for dates and
// timestamps; for times it is invalid.
bool TryParseDate(std::string_view text, int32_t& packed);
bool TryParseTime(std::string_view text, int32_t& milliseconds);
bool TryParseDateTime(std::string_view text, TZrvDateTime& value);

} // namespace zarvo::client
