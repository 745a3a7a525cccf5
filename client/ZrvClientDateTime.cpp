/*
 * Converts between packed dates, day numbers, real-number timestamps and text. Packed dates are
 * split with DateYear, DateMonth and DateDay and turned into day numbers by counting whole years,
 * leap days and earlier months; DayNumberToDate inverts that by estimating the year from 365-day
 * years and stepping back over leap days. A real value is the day number plus the fraction of
 * kMsPerDay. The parsers read digit runs with ReadNumber and check ranges with IsValidDate or the
 * time limits. TryParseDateTime splits a timestamp and hands each half to the date or the time
 * parser.
 */
#include "client/ZrvClientDateTime.h"

#include <cmath>

namespace zarvo::client {
namespace {

bool IsLeapYear(int year) {
  // Gregorian rule; 0 % 400 == 0 makes year 0 leap, which LeapDaysBefore and DayNumberToDate rely
  // on.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12 because it indexes kDays directly; February of a leap year gives 29.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Leap days in the years before `year` (year 0 counts as leap).
int64_t LeapDaysBefore(int64_t year) {
  if (year <= 0) return 0;
  const int64_t y = year - 1;
  // y / 4 counts leap years among 1..y and the + 1 adds year 0. Example: year 2000 gives y = 1999,
  // so 499 + 1 - 19 + 4 = 485.
  return y / 4 + 1 - y / 100 + y / 400;
}

void AppendDigits(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value);
  // Pads with zeros up to width but never truncates, so 24 hours prints as "24" and a wider value
  // keeps all its digits.
  if (int(digits.size()) < width) out.append(size_t(width) - digits.size(), '0');
  out += digits;
}

// Reads a run of digits, stopping once the value reaches 10000.
bool ReadNumber(std::string_view text, size_t& i, int& value, int& digits) {
  value = 0;
  digits = 0;
  // The value < 10000 bound keeps int from overflowing: at most five digits are taken ("123456"
  // reads 12345 and leaves i on the 6), so the callers' end-of-text and year > 9999 checks reject
  // longer runs.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 10000) {
    value = value * 10 + (text[i] - '0');
    ++digits;
    ++i;
  }
  return digits > 0;
}

} // namespace

bool IsValidDate(int year, int month, int day) {
  // Short-circuiting means DaysInMonth is only reached once month is known to be 1 to 12.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

int32_t DateToDayNumber(int32_t packed) {
  if (packed == 0) return 0;
  if (packed < 0) packed = -packed;
  const int year = DateYear(packed);
  const int month = DateMonth(packed);
  // Days of all earlier years, with year 0 counted as 366 days. Example: 1 January 2000 gives 2000
  // * 365 + 485 = 730485, plus day 1 = 730486.
  int64_t days = int64_t(year) * 365 + LeapDaysBefore(year);
  // The m <= 12 bound stops a month field above 12 (its 4 bits allow up to 15) from indexing past
  // kDays.
  for (int m = 1; m < month && m <= 12; ++m)
    days += DaysInMonth(year, m);
  return int32_t(days + DateDay(packed));
}

int32_t DayNumberToDate(int32_t dayNumber) {
  if (dayNumber == 0) return 0;
  int64_t n = dayNumber < 0 ? -int64_t(dayNumber) : dayNumber;
  // Estimate with 365-day years, then subtract the leap days: 730486 gives year 2001, remainder
  // 121, and 121 - 486 = -365.
  int64_t year = n / 365;
  int64_t day = n % 365 - LeapDaysBefore(year);
  // The estimate can overshoot, so whole years are stepped back until day is positive: -365 + 366
  // = 1 in year 2000, which is 1 January 2000.
  while (day <= 0) {
    --year;
    day += IsLeapYear(int(year)) ? 366 : 365;
  }
  int month = 1;
  // Subtracts whole months while day exceeds the month's length; December keeps whatever remains.
  while (month < 12 && DaysInMonth(int(year), month) < day)
    day -= DaysInMonth(int(year), month++);
  return PackDate(int(year), month, int(day));
}

double DateTimeToReal(const TZrvDateTime& value) {
  return double(DateToDayNumber(value.Date)) + double(value.Milliseconds) / kMsPerDay;
}

bool RealToDateTime(double value, TZrvDateTime& out) {
  // Day numbers of years 0 to 9999.
  if (!std::isfinite(value) || value < 0 ||
      value >= double(DateToDayNumber(PackDate(9999, 12, 31)) + 1))
    return false;
  int64_t days = int64_t(std::floor(value));
  // Rounding can reach a full day (a fraction of 0.99999999999 gives 86400000), so the carry below
  // moves it to the next day's midnight.
  int64_t ms = std::llround((value - double(days)) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ++days;
    ms -= kMsPerDay;
  }
  // A day count of 0 (values below 1) becomes Date 0, no date: 0.5 gives Date 0 with 43200000 ms.
  out.Date = DayNumberToDate(int32_t(days));
  out.Milliseconds = int32_t(ms);
  return true;
}

std::string DateText(int32_t packed) {
  // Year 0 gives empty text to match the no-date value 0; DateTimeText then prints only the time.
  if (DateYear(packed) == 0) return {};
  std::string out;
  AppendDigits(out, DateDay(packed), 2);
  out += '.';
  AppendDigits(out, DateMonth(packed), 2);
  out += '.';
  AppendDigits(out, DateYear(packed), 4);
  return out;
}

std::string TimeText(int32_t milliseconds, int precision) {
  if (precision <= 0) return {};
  std::string out;
  // Example: 45296789 ms is "12:34:56.789" at precision 4 and "12:34" at precision 2; hours are
  // not reduced modulo 24.
  AppendDigits(out, milliseconds / 3'600'000, 2);
  if (precision >= 2) {
    out += ':';
    AppendDigits(out, milliseconds / 60'000 % 60, 2);
  }
  if (precision >= 3) {
    out += ':';
    AppendDigits(out, milliseconds / 1000 % 60, 2);
  }
  if (precision >= 4) {
    out += '.';
    AppendDigits(out, milliseconds % 1000, 3);
  }
  return out;
}

std::string DateTimeText(const TZrvDateTime& value) {
  std::string date = DateText(value.Date);
  if (!date.empty()) date += '_';
  return date + TimeText(value.Milliseconds, 4);
}

bool TryParseDate(std::string_view text, int32_t& packed) {
  if (text.empty()) {
    packed = 0;
    return true;
  }
  // The first of '.' and '/' found decides d.m.y or m/d/y; otherwise the order is y-m-d with '-'.
  char separator = '-';
  if (text.find('.') != std::string_view::npos)
    separator = '.';
  else if (text.find('/') != std::string_view::npos)
    separator = '/';
  int parts[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  size_t i = 0;
  for (int p = 0; p < 3; ++p) {
    if (p > 0) {
      // Fewer than three parts leave the rest at 0, which IsValidDate rejects: "5.3" has year 0
      // and "2024-05" has day 0.
      if (i >= text.size() || text[i] != separator) break;
      ++i;
    }
    if (!ReadNumber(text, i, parts[p], digits[p])) return false;
  }
  if (i != text.size()) return false;
  int day, month, year, yearDigits;
  if (separator == '.')
    day = parts[0], month = parts[1], year = parts[2], yearDigits = digits[2];
  else if (separator == '/')
    month = parts[0], day = parts[1], year = parts[2], yearDigits = digits[2];
  else
    year = parts[0], month = parts[1], day = parts[2], yearDigits = digits[0];
  if (year > 9999) return false;
  // Only one- or two-digit years are widened: "1.2.24" is 2024 and "1.2.95" is 1995, while "0024"
  // stays year 24.
  if (yearDigits > 0 && yearDigits <= 2) year += year < 30 ? 2000 : 1900;
  if (!IsValidDate(year, month, day)) return false;
  packed = PackDate(year, month, day);
  return true;
}

bool TryParseTime(std::string_view text, int32_t& milliseconds) {
  int parts[4] = {0, 0, 0, 0};
  static constexpr char kSeparators[4] = {0, ':', ':', '.'};
  size_t i = 0;
  int digits = 0;
  if (!ReadNumber(text, i, parts[0], digits)) return false;
  for (int p = 1; p < 4; ++p) {
    // Each part is read only when its own separator follows: "12.5" is
    // 12 hours and 5 milliseconds.
    if (i >= text.size() || text[i] != kSeparators[p]) continue;
    ++i;
    if (!ReadNumber(text, i, parts[p], digits)) return false;
  }
  int hours = parts[0], minutes = parts[1], seconds = parts[2], fraction = parts[3];
  // Without a suffix, 24:00:00.000 is also accepted and gives kMsPerDay.
  if (i == text.size()) {
    const bool ordinary = hours <= 23 && minutes <= 59 && seconds <= 59 && fraction < 1000;
    const bool endOfDay = hours == 24 && minutes == 0 && seconds == 0 && fraction == 0;
    if (!ordinary && !endOfDay) return false;
  } else {
    const std::string_view rest = text.substr(i);
    if (rest.size() != 3 || rest[0] != ' ') return false;
    // Clearing bit 0x20 upper-cases ASCII letters, so "am", "Pm" and similar spellings pass.
    const char a = char(rest[1] & ~0x20), m = char(rest[2] & ~0x20);
    if ((a != 'A' && a != 'P') || m != 'M') return false;
    if (hours < 1 || hours > 12 || minutes >= 60 || seconds >= 60 || fraction >= 1000) return false;
    // 12 AM becomes hour 0 and 12 PM hour 12; 1 PM becomes 13.
    if (hours == 12) hours = 0;
    if (a == 'P') hours += 12;
  }
  milliseconds = hours * 3'600'000 + minutes * 60'000 + seconds * 1000 + fraction;
  return true;
}

bool TryParseDateTime(std::string_view text, TZrvDateTime& value) {
  if (text.empty()) {
    value = {};
    return true;
  }
  // '_' is looked for first, so after a '_' the blank inside an AM/PM time does not split the
  // text.
  size_t split = text.find('_');
  if (split == std::string_view::npos) split = text.find(' ');
  if (split == 0) return false;
  if (split == std::string_view::npos) {
    // Text with a ':' but no separator is a time alone and gets the fixed date 30 December 1899
    // rather than no date.
    if (text.find(':') != std::string_view::npos) {
      value.Date = PackDate(1899, 12, 30);
      return TryParseTime(text, value.Milliseconds);
    }
    value.Milliseconds = 0;
    return TryParseDate(text, value.Date);
  }
  if (!TryParseDate(text.substr(0, split), value.Date)) return false;
  value.Milliseconds = 0;
  const std::string_view rest = text.substr(split + 1);
  // A separator with nothing after it means midnight of that date.
  return rest.empty() || TryParseTime(rest, value.Milliseconds);
}

} // namespace zarvo::client
