/*
 * Calendar, clock and text routines for packed dates (year in the bits from 9 up, month in bits 5
 * to 8, day in bits 0 to 4, sign ignored), for times in milliseconds or finer units, and for
 * timestamps that pair a packed date with milliseconds. Dates convert through day numbers, where
 * day 1 is 1 January of year 0 and the calendar runs back to that year. YearBase and
 * SplitDayNumber go one way, DateToDayNumber64 and DayNumberToDate the other. Output writes digits
 * with PutNumber and PutTime into caller buffers, and the std::string overloads size a string and
 * trim it. Parsers are templates over char and char16_t, and the raising parsers wrap the Try
 * forms.
 */
#include "engine/ZrvDateTime.h"

#include "engine/ZrvErrors.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

namespace zarvo {
namespace {

// Days of the months before `month` (months beyond 12 count the whole year).
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

int64_t DaysBeforeMonth(int64_t year, int month) {
  if (month <= 1) return 0;
  if (month > 12) month = 13;
  // Example: month 3 of a leap year gives 59 + 1 = 60 days before it; a month above 12 gives the
  // whole year, 365 or 366.
  return kDaysBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

// Leap days in the years 0 .. year − 1 (year 0 is a leap year).
constexpr int64_t LeapDaysBefore(int64_t year) {
  if (year <= 0) return 0;
  const int64_t y = year - 1;
  // The count covers years 0 to y: y/4, plus 1 for year 0, minus the century years, plus every
  // fourth century. For year 101 this gives 25 + 1 - 1 + 0 = 25.
  return y / 4 + 1 - y / 100 + y / 400;
}

constexpr int64_t YearLength(int64_t year) {
  return IsLeapYear(year) ? 366 : 365;
}

// Day number of the day before 1 January of `year` (year ≥ 0).
constexpr int64_t YearBase(int64_t year) {
  // YearBase(0) is 0, so 1 January of year 0 is day 1. For year 1 the base is 365 + 1 = 366, which
  // puts 1 January of year 1 at day 367.
  return year * 365 + LeapDaysBefore(year);
}

// Splits a day number ≥ 1 into the year and the day of that year (1-based).
void SplitDayNumber(int64_t n, int64_t& year, int64_t& dayOfYear) {
  // 146097 is the number of days in 400 calendar years, so the guess is at most a year off and the
  // loops fix it. For n = 367 the guess is 1 and d = 367 - 366 = 1, giving year 1, day 1. The
  // product fits in int64 for every day number used here.
  int64_t y = n * 400 / 146097; // close to the year, corrected below
  int64_t d = n - YearBase(y);
  while (d <= 0) {
    --y;
    d += YearLength(y);
  }
  while (d > YearLength(y)) {
    d -= YearLength(y);
    ++y;
  }
  year = y;
  dayOfYear = d;
}

constexpr uint32_t AbsValue(int32_t v) {
  // Subtracting from zero in unsigned arithmetic gives the magnitude even for the most negative
  // value, which plain negation would overflow.
  return v < 0 ? 0u - uint32_t(v) : uint32_t(v);
}
constexpr uint64_t AbsValue64(int64_t v) {
  return v < 0 ? 0u - uint64_t(v) : uint64_t(v);
}

int64_t DateToDayNumber64(int32_t packed) {
  // A packed value of 0 means no date and maps to day 0. A negative value counts like its
  // magnitude.
  if (packed == 0) return 0;
  const uint32_t v = AbsValue(packed);
  const int64_t year = v >> 9;
  const int month = int((v >> 5) & 15);
  const int day = int(v & 31);
  return YearBase(year) + DaysBeforeMonth(year, month) + day;
}

// The largest day number that DayNumberToDate converts back; larger inputs there give 0.
const int64_t kMaxDayNumber = DateToDayNumber64(PackDate(kZrvMaxPackedYear, 12, 31));

// --- text output -----------------------------------------------------------

// Writes `value` with at least `width` digits.
size_t PutNumber(char* out, uint64_t value, int width) {
  // The digits are built in reverse order, then copied with leading zeros up to width. Width is a
  // minimum, so 7 with width 2 gives "07" and 12345 with width 4 gives all five digits. No
  // terminator is written; the return value is the character count.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = 0;
  for (int i = n; i < width; ++i)
    out[at++] = '0';
  while (n > 0)
    out[at++] = digits[--n];
  return at;
}

// The time text from time units; `hourWidth` is 2 for the display form and 1
// for the session form.
size_t PutTime(char* out, int64_t units, int precision, int hourWidth) {
  // Precision 1 gives hours only, 2 adds minutes, 3 adds seconds and 4 adds milliseconds; units
  // below a millisecond are dropped. Hours are not wrapped at 24. For 1 h 2 min 3.004 s at
  // precision 4 with hourWidth 1, the text is "1:02:03.004".
  if (precision <= 0) return 0;
  size_t at = 0;
  const uint64_t u = AbsValue64(units);
  if (units < 0) out[at++] = '-';
  const uint64_t ms = u / uint64_t(kZrvUnitsPerMs);
  at += PutNumber(out + at, ms / 3'600'000, hourWidth);
  if (precision >= 2) {
    out[at++] = ':';
    at += PutNumber(out + at, ms / 60'000 % 60, 2);
  }
  if (precision >= 3) {
    out[at++] = ':';
    at += PutNumber(out + at, ms / 1000 % 60, 2);
  }
  if (precision >= 4) {
    out[at++] = '.';
    at += PutNumber(out + at, ms % 1000, 3);
  }
  return at;
}

template <class Fn> std::string ToString(size_t capacity, Fn&& write) {
  // capacity must cover the longest text the writer can produce; the string is then cut to the
  // length the writer returns.
  std::string text(capacity, '\0');
  text.resize(write(text.data()));
  return text;
}

// --- text input --------------------------------------------------------------

template <class C> bool IsDigit(C c) {
  return c >= C('0') && c <= C('9');
}

// Reads a run of digits at `pos`, stopping once the value has reached
// `stopAt`. Returns the number of digits read.
template <class C>
int ReadDigits(std::basic_string_view<C> text, size_t& pos, int64_t& value, int64_t stopAt) {
  value = 0;
  int digits = 0;
  // With stopAt 10000, "123456" reads five digits, giving 12345, and leaves the "6" unread.
  // ParseDateT then fails because the text was not used up.
  while (pos < text.size() && IsDigit(text[pos]) && value < stopAt) {
    value = value * 10 + (text[pos] - C('0'));
    ++pos;
    ++digits;
  }
  return digits;
}

// Time parts are read saturated so that long runs cannot overflow; any value
// this large is out of range anyway.
template <class C> int ReadTimePart(std::basic_string_view<C> text, size_t& pos, int64_t& value) {
  value = 0;
  int digits = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    // Saturating at one billion keeps value * 10 within int64 however many digits follow.
    value = std::min<int64_t>(value * 10 + (text[pos] - C('0')), 1'000'000'000);
    ++pos;
    ++digits;
  }
  return digits;
}

template <class C> bool ParseDateT(std::basic_string_view<C> text, int32_t& packed) {
  // Empty text is accepted as no date (packed 0).
  if (text.empty()) {
    packed = 0;
    return true;
  }
  C separator = C('-');
  TZrvDateOrder order = TZrvDateOrder::doYMD;
  // The separator picks the order: a dot means day.month.year, a slash means month/day/year, and
  // anything else is read as year-month-day. Parts that are missing stay 0 and fail the range
  // checks below.
  if (text.find(C('.')) != text.npos) {
    separator = C('.');
    order = TZrvDateOrder::doDMY;
  } else if (text.find(C('/')) != text.npos) {
    separator = C('/');
    order = TZrvDateOrder::doMDY;
  }
  int64_t part[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != separator) break;
      ++pos;
    }
    digits[i] = ReadDigits(text, pos, part[i], 10000);
  }
  if (pos != text.size()) return false;
  const int yearAt = order == TZrvDateOrder::doYMD ? 0 : 2;
  const int monthAt = order == TZrvDateOrder::doMDY ? 0 : 1;
  const int dayAt = order == TZrvDateOrder::doDMY ? 0 : order == TZrvDateOrder::doMDY ? 1 : 2;
  int64_t year = part[yearAt];
  // A missing year is no year; a two-digit one lies in 1930 .. 2029.
  if (digits[yearAt] == 0) return false;
  // One or two year digits are moved into 1930..2029: 29 becomes 2029, 30 becomes 1930 and 5
  // becomes 2005; three or more digits are taken as written.
  if (digits[yearAt] <= 2) year += year < 30 ? 2000 : 1900;
  const int64_t month = part[monthAt];
  const int64_t day = part[dayAt];
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, int(month))) return false;
  packed = PackDate(int(year), int(month), int(day));
  return true;
}

template <class C> bool ParseTimeT(std::basic_string_view<C> text, int64_t& ms) {
  size_t pos = 0;
  int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
  // Form h[:m[:s]][.f], optionally followed by " AM" or " PM". Each part present needs at least
  // one digit. The fraction's digits are taken as a whole number of milliseconds, so ".5" counts
  // as 5.
  if (ReadTimePart(text, pos, hours) == 0) return false;
  if (pos < text.size() && text[pos] == C(':')) {
    ++pos;
    if (ReadTimePart(text, pos, minutes) == 0) return false;
    if (pos < text.size() && text[pos] == C(':')) {
      ++pos;
      if (ReadTimePart(text, pos, seconds) == 0) return false;
    }
  }
  if (pos < text.size() && text[pos] == C('.')) {
    ++pos;
    if (ReadTimePart(text, pos, fraction) == 0) return false;
  }
  if (pos == text.size()) {
    // In the 24-hour form, exactly 24:00:00.000 is allowed as the end of the day. Otherwise hours
    // go up to 23.
    const bool endOfDay = hours == 24 && minutes == 0 && seconds == 0 && fraction == 0;
    if (!endOfDay && (hours > 23 || minutes > 59 || seconds > 59 || fraction > 999)) return false;
  } else {
    // The only accepted tail is a space plus A or P plus M, in either case. The 12-hour form needs
    // hours 1..12: 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13.
    if (text.size() - pos != 3 || text[pos] != C(' ')) return false;
    const C a = text[pos + 1], m = text[pos + 2];
    const bool am = a == C('A') || a == C('a');
    const bool pm = a == C('P') || a == C('p');
    if (!(am || pm) || !(m == C('M') || m == C('m'))) return false;
    if (hours < 1 || hours > 12 || minutes > 59 || seconds > 59 || fraction > 999) return false;
    if (hours == 12) hours = 0;
    if (pm) hours += 12;
  }
  ms = JoinMilliseconds(int(hours), int(minutes), int(seconds), int(fraction));
  return true;
}

template <class C> bool ParseTimeStampT(std::basic_string_view<C> text, TZrvTimeStamp& value) {
  // Date and time are split at the first underscore, or else at the first space; a separator at
  // the very start fails.
  size_t split = text.find(C('_'));
  if (split == text.npos) split = text.find(C(' '));
  if (split == 0) return false;
  int64_t ms = 0;
  if (split == text.npos) {
    // Without a separator, text with a colon is a time alone and gets the date kZrvDate18991230;
    // any other text is a date with time 0.
    if (text.find(C(':')) != text.npos) {
      if (!ParseTimeT(text, ms)) return false;
      value = {kZrvDate18991230, int32_t(ms)};
      return true;
    }
    value.Time = 0;
    return ParseDateT(text, value.Date);
  }
  value.Time = 0;
  if (!ParseDateT(text.substr(0, split), value.Date)) return false;
  const auto rest = text.substr(split + 1);
  // A separator with nothing after it leaves the time at 0.
  if (rest.empty()) return true;
  if (!ParseTimeT(rest, ms)) return false;
  value.Time = int32_t(ms);
  return true;
}

// yyyy-mm-dd[("T" | " ")hh:nn[:ss[.zzz]]] with fixed digit counts.
bool ParseIsoTimeStamp(std::u16string_view text, TZrvTimeStamp& value) {
  size_t pos = 0;
  // Reads exactly count digits and advances pos past them; it fails on a short or non-digit run.
  auto fixed = [&](int count, int64_t& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      if (pos >= text.size() || !IsDigit(text[pos])) return false;
      out = out * 10 + (text[pos] - u'0');
    }
    return true;
  };
  auto literal = [&](char16_t c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  int64_t year, month, day, hours = 0, minutes = 0, seconds = 0, ms = 0;
  if (!fixed(4, year) || !literal(u'-') || !fixed(2, month) || !literal(u'-') || !fixed(2, day))
    return false;
  // The date is checked against real month lengths before the time is looked at.
  const int32_t date = EncodeDateChecked(int(year), int(month), int(day));
  if (date < 0) return false;
  if (pos < text.size()) {
    if (!literal(u'T') && !literal(u' ')) return false;
    if (!fixed(2, hours) || !literal(u':') || !fixed(2, minutes)) return false;
    if (pos < text.size()) {
      if (!literal(u':') || !fixed(2, seconds)) return false;
      // Seconds are optional, and milliseconds, if present, need exactly three digits after a dot.
      if (pos < text.size() && (!literal(u'.') || !fixed(3, ms))) return false;
    }
    if (pos != text.size()) return false;
  }
  // Unlike ParseTimeT, this path does not allow 24:00.
  const int32_t time = EncodeTimeChecked(int(hours), int(minutes), int(seconds), int(ms));
  if (time < 0) return false;
  value = {date, time};
  return true;
}

} // namespace

// --- calendar ------------------------------------------------------------------

TZrvDateParts UnpackDate(int32_t packed) {
  // Packed 0 unpacks with year 0 and day 0, which the text writers treat as no date.
  if (packed == 0) return {0, 1, 0};
  const uint32_t v = AbsValue(packed);
  return {int(v >> 9), int((v >> 5) & 15), int(v & 31)};
}

int32_t EncodeDateChecked(int year, int month, int day) {
  // Returns -1 for anything outside years 1..9999 or for a day beyond the month's length, so 0 and
  // positive results are always packed dates.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return -1;
  if (day < 1 || day > DaysInMonth(year, month)) return -1;
  return PackDate(year, month, day);
}

int32_t DateToDayNumber(int32_t packed) {
  return int32_t(DateToDayNumber64(packed));
}

int32_t DayNumberToDate(int32_t dayNumber) {
  // 0 stays 0. A negative number is converted like its magnitude, and anything past kMaxDayNumber
  // gives 0.
  if (dayNumber == 0) return 0;
  const int64_t n = int64_t(AbsValue(dayNumber));
  if (n > kMaxDayNumber) return 0;
  int64_t year, dayOfYear;
  SplitDayNumber(n, year, dayOfYear);
  int month = 1;
  // Whole months are subtracted while the remaining day count exceeds the month's length; the rest
  // is the day of the month.
  while (DaysInMonth(year, month) < dayOfYear) {
    dayOfYear -= DaysInMonth(year, month);
    ++month;
  }
  return PackDate(int(year), month, int(dayOfYear));
}

int IsoWeekday(int32_t dayNumber) {
  // Day 367, 1 January of year 1, is a Monday.
  return int(((int64_t(dayNumber) - 367) % 7 + 7) % 7) + 1;
}

int IsoWeekOfYear(int32_t packed) {
  if (packed == 0) return 0;
  const int64_t n = DateToDayNumber64(packed);
  // The week belongs to the year of its Thursday.
  const int64_t thursday = n - IsoWeekday(int32_t(n)) + 4;
  int64_t dayOfYear;
  if (thursday < 1) {
    // A Thursday before day 1 falls in year -1, which is not a leap year, so its day of that year
    // is the number plus 365.
    dayOfYear = thursday + 365; // in year −1, which has 365 days
  } else {
    int64_t year;
    SplitDayNumber(thursday, year, dayOfYear);
  }
  // Example: a Thursday on day 10 of its year gives (10 - 1) / 7 + 1 = 2.
  return int((dayOfYear - 1) / 7 + 1);
}

// --- times ---------------------------------------------------------------------

TZrvTimeParts SplitMilliseconds(int32_t ms) {
  const uint32_t v = AbsValue(ms);
  // Negative values count like their magnitude, and hours are not wrapped at 24. The last field,
  // units below a millisecond, is always 0 here.
  return {int(v / 3'600'000), int(v / 60'000 % 60), int(v / 1000 % 60), int(v % 1000), 0};
}

TZrvTimeParts SplitTimeUnits(int64_t units) {
  const uint64_t u = AbsValue64(units);
  const uint64_t ms = u / uint64_t(kZrvUnitsPerMs);
  // The last field is the remainder below one millisecond, in time units.
  return {int(ms / 3'600'000), int(ms / 60'000 % 60), int(ms / 1000 % 60), int(ms % 1000),
          int(u % uint64_t(kZrvUnitsPerMs))};
}

int32_t EncodeTimeChecked(int hours, int minutes, int seconds, int ms) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      ms < 0 || ms > 999)
    return -1;
  return int32_t(JoinMilliseconds(hours, minutes, seconds, ms));
}

// --- timestamps ------------------------------------------------------------------

int CompareTimeStamps(const TZrvTimeStamp& a, const TZrvTimeStamp& b) {
  // Times outside a single day raise an error. For positive packed dates, comparing the integers
  // matches calendar order because the year sits in the high bits.
  if (a.Time < 0 || a.Time >= kZrvMsPerDay || b.Time < 0 || b.Time >= kZrvMsPerDay)
    ZrvRaise(kZrvErrException, "Invalid time stamp in CompareTimeStamps");
  if (a.Date != b.Date) return a.Date < b.Date ? -1 : 1;
  if (a.Time != b.Time) return a.Time < b.Time ? -1 : 1;
  return 0;
}

double TimeStampToReal(const TZrvTimeStamp& value) {
  // Example: a Time of half of kZrvMsPerDay adds 0.5 to the day number.
  return double(DateToDayNumber64(value.Date)) + double(value.Time) / kZrvMsPerDay;
}

TZrvTimeStamp RealToTimeStamp(double value) {
  // NaN gives the zero timestamp, and a negative value counts like its magnitude. Values past the
  // last day give midnight of that day.
  if (std::isnan(value)) return {};
  value = std::fabs(value);
  const int32_t lastDay = DayNumberToDate(int32_t(kMaxDayNumber));
  if (value >= double(kMaxDayNumber + 1)) return {lastDay, 0};
  int64_t day = int64_t(value);
  int64_t ms = std::llround((value - double(day)) * kZrvMsPerDay);
  // Rounding can reach a full day, which carries into the next day; on the last day it stops at
  // the final millisecond instead.
  if (ms >= kZrvMsPerDay) {
    if (day == kMaxDayNumber) return {lastDay, kZrvMsPerDay - 1};
    ++day;
    ms -= kZrvMsPerDay;
  }
  return {DayNumberToDate(int32_t(day)), int32_t(ms)};
}

TZrvTimeStamp AddMilliseconds(const TZrvTimeStamp& value, int64_t ms) {
  // Beyond this every result leaves the calendar; the bound keeps the sum exact.
  constexpr int64_t kLimit = int64_t(1) << 60;
  ms = std::clamp(ms, -kLimit, kLimit);
  const int64_t total = value.Time + ms;
  int64_t days = total / kZrvMsPerDay;
  int64_t rest = total % kZrvMsPerDay;
  // Division in C++ truncates toward zero, so a negative remainder is moved up one day. A Time of
  // 1000 plus -2000 gives the previous day at kZrvMsPerDay - 1000.
  if (rest < 0) {
    rest += kZrvMsPerDay;
    --days;
  }
  const int64_t dayNumber =
      std::clamp<int64_t>(DateToDayNumber64(value.Date) + days, -INT32_MAX, INT32_MAX);
  return {DayNumberToDate(int32_t(dayNumber)), int32_t(rest)};
}

int64_t DiffMilliseconds(const TZrvTimeStamp& a, const TZrvTimeStamp& b) {
  // The result is positive when a is later than b.
  return (DateToDayNumber64(a.Date) - DateToDayNumber64(b.Date)) * kZrvMsPerDay +
         (int64_t(a.Time) - b.Time);
}

// --- clock ---------------------------------------------------------------------

namespace {

struct LocalNow {
  int32_t Date;
  int64_t Units;
};

LocalNow ReadClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const int64_t seconds = int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
  // Seconds come from the local broken-down time, and the sub-second part is the nanoseconds
  // divided by 100.
  int64_t units = seconds * kZrvUnitsPerSecond + now.tv_nsec / 100;
  if (units >= kZrvUnitsPerDay) units = kZrvUnitsPerDay - 1; // a leap second
  return {PackDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), units};
}

} // namespace

int32_t TodayPacked() {
  return ReadClock().Date;
}

int64_t CurrentTimeUnits() {
  return ReadClock().Units;
}

TZrvTimeStamp CurrentTimeStamp() {
  // Date and time come from a single clock read, so they cannot straddle midnight.
  const LocalNow now = ReadClock();
  return {now.Date, int32_t(now.Units / kZrvUnitsPerMs)};
}

// --- fixed display forms -------------------------------------------------------

size_t DateDisplayText(int32_t packed, char* out) {
  const TZrvDateParts d = UnpackDate(packed);
  // No date gives empty text. Otherwise the form is dd.mm.yyyy, with the year zero-padded to four
  // digits.
  if (d.Year == 0) return 0;
  size_t at = PutNumber(out, d.Day, 2);
  out[at++] = '.';
  at += PutNumber(out + at, d.Month, 2);
  out[at++] = '.';
  return at + PutNumber(out + at, d.Year, 4);
}

std::string DateDisplayText(int32_t packed) {
  return ToString(kZrvDateTextSize, [&](char* out) { return DateDisplayText(packed, out); });
}

size_t TimeDisplayText(int64_t units, int precision, char* out) {
  return PutTime(out, units, precision, 2);
}

std::string TimeDisplayText(int64_t units, int precision) {
  return ToString(kZrvTimeTextSize,
                  [&](char* out) { return TimeDisplayText(units, precision, out); });
}

size_t TimeStampDisplayText(const TZrvTimeStamp& value, int precision, char* out) {
  size_t at = DateDisplayText(value.Date, out);
  // The underscore is written only after a date, so a timestamp without a date shows the time
  // alone.
  if (at > 0) out[at++] = '_';
  return at + PutTime(out + at, MillisecondsToTimeUnits(value.Time), precision, 2);
}

std::string TimeStampDisplayText(const TZrvTimeStamp& value, int precision) {
  return ToString(kZrvTimeStampTextSize,
                  [&](char* out) { return TimeStampDisplayText(value, precision, out); });
}

// --- session forms -------------------------------------------------------------

size_t SessionDateText(int32_t packed, char* out) {
  const TZrvDateParts d = UnpackDate(packed);
  // Non-positive or invalid packed values give empty text; the form is yyyy-mm-dd.
  if (packed <= 0 || EncodeDateChecked(d.Year, d.Month, d.Day) < 0) return 0;
  size_t at = PutNumber(out, d.Year, 4);
  out[at++] = '-';
  at += PutNumber(out + at, d.Month, 2);
  out[at++] = '-';
  return at + PutNumber(out + at, d.Day, 2);
}

std::string SessionDateText(int32_t packed) {
  return ToString(kZrvDateTextSize, [&](char* out) { return SessionDateText(packed, out); });
}

size_t SessionTimeText(int64_t units, int precision, char* out) {
  // The session form writes hours with at least one digit, so 9 h shows as "9:…".
  return PutTime(out, units, precision, 1);
}

std::string SessionTimeText(int64_t units, int precision) {
  return ToString(kZrvTimeTextSize,
                  [&](char* out) { return SessionTimeText(units, precision, out); });
}

size_t SessionTimeStampText(const TZrvTimeStamp& value, int precision, char* out) {
  size_t at = SessionDateText(value.Date, out);
  if (at > 0) out[at++] = ' ';
  return at + PutTime(out + at, MillisecondsToTimeUnits(value.Time), precision, 1);
}

std::string SessionTimeStampText(const TZrvTimeStamp& value, int precision) {
  return ToString(kZrvTimeStampTextSize,
                  [&](char* out) { return SessionTimeStampText(value, precision, out); });
}

size_t LocaleDateText(const TZrvFormatSettings& settings, int32_t packed, char* out) {
  const TZrvDateParts d = UnpackDate(packed);
  if (d.Year == 0) return 0;
  // The default order is day, month, year. MDY swaps the first two parts. YMD swaps day and year
  // together with their widths, so the year keeps four digits.
  int parts[3] = {d.Day, d.Month, d.Year};
  int widths[3] = {2, 2, 4};
  if (settings.DateOrder == TZrvDateOrder::doMDY) {
    std::swap(parts[0], parts[1]);
  } else if (settings.DateOrder == TZrvDateOrder::doYMD) {
    std::swap(parts[0], parts[2]);
    std::swap(widths[0], widths[2]);
  }
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out[at++] = settings.DateSeparator;
    at += PutNumber(out + at, uint64_t(parts[i]), widths[i]);
  }
  return at;
}

std::string LocaleDateText(const TZrvFormatSettings& settings, int32_t packed) {
  return ToString(kZrvDateTextSize,
                  [&](char* out) { return LocaleDateText(settings, packed, out); });
}

// --- parsers -------------------------------------------------------------------

bool TryParseDate(std::string_view text, int32_t& packed) {
  return ParseDateT(text, packed);
}
bool TryParseDate(std::u16string_view text, int32_t& packed) {
  return ParseDateT(text, packed);
}

bool TryParseTime(std::string_view text, int32_t& ms) {
  int64_t value;
  if (!ParseTimeT(text, value)) return false;
  ms = int32_t(value);
  return true;
}

bool TryParseTime(std::u16string_view text, int32_t& ms) {
  int64_t value;
  if (!ParseTimeT(text, value)) return false;
  ms = int32_t(value);
  return true;
}

bool TryParseTimeUnits(std::string_view text, int64_t& units) {
  int64_t ms;
  if (!ParseTimeT(text, ms)) return false;
  units = MillisecondsToTimeUnits(ms);
  return true;
}

bool TryParseTimeStamp(std::string_view text, TZrvTimeStamp& value) {
  return ParseTimeStampT(text, value);
}

bool TryParseTimeStamp(std::u16string_view text, TZrvTimeStamp& value) {
  if (text.empty()) {
    value = {};
    return true;
  }
  // Empty text gives the zero timestamp. The fixed ISO form is tried first, then the looser form
  // with underscore or space.
  return ParseIsoTimeStamp(text, value) || ParseTimeStampT(text, value);
}

int32_t ParseDate(std::string_view text) {
  int32_t packed;
  // Each raising parser passes the rejected text along with its error code.
  if (!TryParseDate(text, packed)) ZrvRaise(kZrvErrInvalidDate, text);
  return packed;
}

int32_t ParseTime(std::string_view text) {
  int32_t ms;
  if (!TryParseTime(text, ms)) ZrvRaise(kZrvErrInvalidTime, text);
  return ms;
}

int64_t ParseTimeUnits(std::string_view text) {
  int64_t units;
  if (!TryParseTimeUnits(text, units)) ZrvRaise(kZrvErrInvalidTime, text);
  return units;
}

TZrvTimeStamp ParseTimeStamp(std::string_view text) {
  TZrvTimeStamp value;
  if (!TryParseTimeStamp(text, value)) ZrvRaise(kZrvErrInvalidTimestamp, text);
  return value;
}

TZrvTimeStamp ParseTimeStamp(std::u16string_view text) {
  TZrvTimeStamp value;
  if (!TryParseTimeStamp(text, value)) ZrvRaiseW(kZrvErrInvalidTimestamp, std::u16string(text));
  return value;
}

} // namespace zarvo
