// Routines of the family "date and time" (group 200).
//
// Arguments of type DateTime accept a Date (its midnight), a Time (on no
// date), a DateTime, or a number read as a point in time (day number and
// fraction of the day). Texts are written in the fixed forms of the routine
// library: dates "yyyy-mm-dd", times "h:nn:ss" by precision (the hour
// without a leading zero), a timestamp as the date, a blank and the time.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvFormatSettings.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "util/qvCodePage.h"

#include <cmath>
#include <string>

namespace zarvo {

namespace {

using namespace routine;

// The default precision of TimeStr and DateTimeStr: hours, minutes, seconds.
constexpr int kDefaultPrecision = 3;

// A point in time from a DateTime argument; `hasDate`/`hasTime` tell which
// parts the value carries.
TZrvTimeStamp Stamp(const TZrvVariant& v, bool* hasDate = nullptr, bool* hasTime = nullptr) {
  // Both flags start true, and each case clears the part its kind lacks. A number is treated as
  // carrying both a date and a time.
  bool date = true, time = true;
  TZrvTimeStamp stamp{0, 0};
  switch (v.Kind()) {
  case vkTimeStamp:
    stamp = v.TimeStampValue();
    break;
  case vkDate:
    // A Date variant holds a day number, while a timestamp holds a packed date, hence the
    // conversion. Day number 0 stays 0, which the routines below treat as no date.
    stamp = {v.DateValue() ? DayNumberToDate(v.DateValue()) : 0, 0};
    time = false;
    break;
  case vkTime: {
    // Wraps negative times into the day; for example, one unit before midnight becomes
    // kZrvUnitsPerDay minus one. Dividing by kZrvUnitsPerMs then drops any sub-millisecond
    // remainder.
    int64_t units = v.TimeValue() % kZrvUnitsPerDay;
    if (units < 0) units += kZrvUnitsPerDay;
    stamp = {0, int32_t(units / kZrvUnitsPerMs)};
    date = false;
    break;
  }
  default: {
    const double d = Real(v);
    // Accepts only day numbers from 0 up to below 3.7e6. The negated form also rejects NaN.
    if (!(d >= 0 && d < 3.7e6)) throw EZrvEngine(kZrvErrOutOfRange, std::u16string());
    stamp = RealToTimeStamp(d);
    break;
  }
  }
  if (hasDate) *hasDate = date;
  if (hasTime) *hasTime = time;
  return stamp;
}

// Selects by part: 0 gives the day, 1 the month and anything else the year.
int DatePart(const TZrvVariant* args, TZrvVariant& result, int part) {
  const TZrvDateParts d = UnpackDate(Stamp(args[0]).Date);
  result.SetInteger(part == 0 ? d.Day : part == 1 ? d.Month : d.Year);
  return 0;
}

int TimePart(const TZrvVariant* args, TZrvVariant& result, int part) {
  // Selects by part: 0 gives the hour, 1 the minute, 2 the second and anything else the
  // millisecond.
  const TZrvTimeParts t = SplitMilliseconds(Stamp(args[0]).Time);
  result.SetInteger(part == 0   ? t.Hour
                    : part == 1 ? t.Minute
                    : part == 2 ? t.Second
                                : t.Millisecond);
  return 0;
}

int Day(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return DatePart(a, r, 0);
}
int Month(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return DatePart(a, r, 1);
}
int Year(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return DatePart(a, r, 2);
}
int Hour(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return TimePart(a, r, 0);
}
int Minute(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return TimePart(a, r, 1);
}
int Second(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return TimePart(a, r, 2);
}
int Millisecond(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return TimePart(a, r, 3);
}

// A missing or NULL second argument gives 3. Other values are clamped, so 7 gives 4 and -2 gives
// 0.
int Precision(const TZrvVariant* args, int count) {
  if (!Given(args, count, 1)) return kDefaultPrecision;
  const int64_t p = Integer(args[1]);
  return int(std::clamp<int64_t>(p, 0, 4));
}

int TimeStr(TZrvCoreSolver&, TZrvVariant* a, int n, TZrvVariant& r) {
  const TZrvTimeStamp s = Stamp(a[0]);
  // The stamp's time is in milliseconds and is scaled back to time units for the text function.
  r.SetAnsiText(SessionTimeText(int64_t(s.Time) * kZrvUnitsPerMs, Precision(a, n)));
  return 0;
}

int DateStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetAnsiText(SessionDateText(Stamp(a[0]).Date));
  return 0;
}

int DateTimeStr(TZrvCoreSolver&, TZrvVariant* a, int n, TZrvVariant& r) {
  r.SetAnsiText(SessionTimeStampText(Stamp(a[0]), Precision(a, n)));
  return 0;
}

// A value without a date, such as a Time, has packed date 0 and yields empty text instead of a day
// name. The name comes from the session's format settings.
int DayOfWeek(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int32_t packed = Stamp(a[0]).Date;
  const TZrvFormatSettings& settings = *solver.Host().Settings;
  r.SetAnsiText(packed ? settings.DayName(IsoWeekday(DateToDayNumber(packed))) : std::string());
  return 0;
}

// Yields 0 for a value without a date.
int WeekDayNo(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const int32_t packed = Stamp(a[0]).Date;
  r.SetInteger(packed ? IsoWeekday(DateToDayNumber(packed)) : 0);
  return 0;
}

int Week(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(IsoWeekOfYear(Stamp(a[0]).Date));
  return 0;
}

int DateTimeVal(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvTimeStamp stamp{0, 0};
  // Text that does not parse is error 158, with the text itself as the error argument.
  if (!TryParseTimeStamp(Text(a[0]), stamp)) return Error(solver, 158, Text(a[0]));
  r.SetTimeStamp(stamp);
  return 0;
}

// Builds the error text from the raw arguments, so a month of 13 shows up as written, with the
// given separator between values.
std::u16string Joined(const TZrvVariant* args, int count, char16_t separator) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += separator;
    text += Ascii(std::to_string(Integer(args[i])));
  }
  return text;
}

bool Fits(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// The range checks run first so that huge int64 values never reach the int casts.
// EncodeDateChecked then rejects combinations that pass them, such as day 31 in a 30-day month,
// with a negative result.
int MakeDate(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t y = Integer(a[0]), m = Integer(a[1]), d = Integer(a[2]);
  const int32_t packed = Fits(y, 1, 9999) && Fits(m, 1, 12) && Fits(d, 1, 31)
                             ? EncodeDateChecked(int(y), int(m), int(d))
                             : -1;
  if (packed < 0) return Error(solver, kLangErrInvalidDate, Joined(a, 3, u'-'));
  // The result is stored as a day number, the form Date variants hold; MakeDateTime keeps the
  // packed date instead.
  r.SetDate(DateToDayNumber(packed));
  return 0;
}

// Returns the millisecond of the day, or -1 when any part is out of range, so callers only need to
// test for a negative value.
int32_t TimeOf(const TZrvVariant* a) {
  const int64_t h = Integer(a[0]), m = Integer(a[1]), s = Integer(a[2]), ms = Integer(a[3]);
  if (!Fits(h, 0, 23) || !Fits(m, 0, 59) || !Fits(s, 0, 59) || !Fits(ms, 0, 999)) return -1;
  return EncodeTimeChecked(int(h), int(m), int(s), int(ms));
}

int MakeTime(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int32_t ms = TimeOf(a);
  if (ms < 0) return Error(solver, 140, Joined(a, 4, u':'));
  r.SetTime(MillisecondsToTimeUnits(ms));
  return 0;
}

int MakeDateTime(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t y = Integer(a[0]), m = Integer(a[1]), d = Integer(a[2]);
  const int32_t packed = Fits(y, 1, 9999) && Fits(m, 1, 12) && Fits(d, 1, 31)
                             ? EncodeDateChecked(int(y), int(m), int(d))
                             : -1;
  const int32_t ms = TimeOf(a + 3);
  // Either an invalid date or an invalid time yields one error 158, with all seven arguments
  // joined by blanks.
  if (packed < 0 || ms < 0) return Error(solver, 158, Joined(a, 7, u' '));
  r.SetTimeStamp({packed, ms});
  return 0;
}

// Takes only the date of the first argument and only the time of the second. A Date as the second
// argument therefore contributes midnight, and a Time as the first argument contributes no date.
int CombineDateTime(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetTimeStamp({Stamp(a[0]).Date, Stamp(a[1]).Time});
  return 0;
}

// IntervalBound (Value, Interval [, Bound [, Offset]]): the start (Bound 0,
// the default) or the end (Bound 1: the last millisecond) of the interval
// that holds Value. Interval: 1 year, 2 quarter, 3 month, 4 week (from
// Monday), 5 day, 6 hour, 7 minute, 8 second. Offset (a DateTime or a number
// of days) moves the interval grid: the bounds of Value − Offset, plus
// Offset.
int IntervalBound(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  // The bound defaults to 0 when missing or NULL. Both values are checked before any date work,
  // each naming the argument in error 49.
  const int64_t interval = Integer(a[1]);
  const int64_t bound = Given(a, n, 2) ? Integer(a[2]) : 0;
  if (interval < 1 || interval > 8) return Error(solver, 49, u"Interval");
  if (bound != 0 && bound != 1) return Error(solver, 49, u"Bound");
  const double offset =
      Given(a, n, 3) ? (a[3].Kind() == vkTime || a[3].Kind() == vkTimeStamp || a[3].Kind() == vkDate
                            ? TimeStampToReal(Stamp(a[3]))
                            : Real(a[3]))
                     : 0.0;
  // Offsets are kept in whole milliseconds; for example, 0.25 days gives 21600000. The value is
  // shifted back by this amount, its interval is found, and the bounds are shifted forward again.
  const int64_t offsetMs = int64_t(std::llround(offset * kZrvMsPerDay));
  TZrvTimeStamp s = AddMilliseconds(Stamp(a[0]), -offsetMs);
  // A shifted value whose date part is 0 has no calendar position and fails as out of range.
  if (s.Date == 0) return Error(solver, kZrvErrOutOfRange, u"");
  TZrvDateParts d = UnpackDate(s.Date);
  TZrvTimeStamp start{0, 0}, next{0, 0};
  auto date = [](int y, int m, int day) { return PackDate(y, m, day); };
  switch (interval) {
  case 1:
    start = {date(d.Year, 1, 1), 0};
    // There is no year after 9999, so next is left with date 0 and the end bound is handled
    // further down.
    next = {d.Year < 9999 ? date(d.Year + 1, 1, 1) : 0, 0};
    break;
  case 2: {
    // Finds the first month of the quarter: month 5 gives 4/3*3+1 = 4, and month 12 gives 10.
    const int q = (d.Month - 1) / 3 * 3 + 1;
    start = {date(d.Year, q, 1), 0};
    next = {q + 3 > 12 ? (d.Year < 9999 ? date(d.Year + 1, 1, 1) : 0) : date(d.Year, q + 3, 1), 0};
    break;
  }
  case 3:
    start = {date(d.Year, d.Month, 1), 0};
    next = {d.Month == 12 ? (d.Year < 9999 ? date(d.Year + 1, 1, 1) : 0)
                          : date(d.Year, d.Month + 1, 1),
            0};
    break;
  case 4: {
    // Steps back to the Monday of the ISO week; a Wednesday (weekday 3) goes back 2 days.
    const int32_t day = DateToDayNumber(s.Date) - (IsoWeekday(DateToDayNumber(s.Date)) - 1);
    start = {DayNumberToDate(day), 0};
    next = {DayNumberToDate(day + 7), 0};
    break;
  }
  default: {
    // Holds the step in milliseconds for intervals 5 to 8, indexed by interval minus 5, so an hour
    // (6) uses 3600000.
    static constexpr int32_t kStep[] = {kZrvMsPerDay, 3600000, 60000, 1000};
    const int32_t step = kStep[interval - 5];
    // Integer division truncates the time to a multiple of the step, so 10:47:13.500 with the hour
    // step becomes 10:00. For a day the time becomes 0.
    start = {s.Date, s.Time / step * step};
    next = AddMilliseconds(start, step);
    break;
  }
  }
  TZrvTimeStamp out = bound == 0 ? start : AddMilliseconds(next, -1);
  // When no following interval exists (next date 0), the end is the last millisecond of year 9999.
  if (bound == 1 && next.Date == 0) out = {PackDate(9999, 12, 31), kZrvMsPerDay - 1};
  r.SetTimeStamp(AddMilliseconds(out, offsetMs));
  return 0;
}

// Each name must be a primary name in the reserved-word table, because registration resolves it
// through RoutineIdentity; second names such as Tag or Monat need no row. The argument limits
// match the optional parameters: TimeStr and DateTimeStr take 1 or 2, IntervalBound 2 to 4, and
// MakeDateTime exactly 7.
constexpr TZrvRoutineDef kRoutines[] = {
    {"Day", Day, 1, 1, rfNullIn},
    {"Month", Month, 1, 1, rfNullIn},
    {"Year", Year, 1, 1, rfNullIn},
    {"TimeStr", TimeStr, 1, 2, rfNullIn},
    {"DateStr", DateStr, 1, 1, rfNullIn},
    {"DayOfWeek", DayOfWeek, 1, 1, rfNullIn},
    {"Week", Week, 1, 1, rfNullIn},
    {"DateTimeStr", DateTimeStr, 1, 2, rfNullIn},
    {"DateTimeVal", DateTimeVal, 1, 1, rfNullIn},
    {"Hour", Hour, 1, 1, rfNullIn},
    {"Minute", Minute, 1, 1, rfNullIn},
    {"Second", Second, 1, 1, rfNullIn},
    {"Millisecond", Millisecond, 1, 1, rfNullIn},
    {"IntervalBound", IntervalBound, 2, 4, rfNullIn},
    {"CombineDateTime", CombineDateTime, 2, 2, rfNullIn},
    {"WeekDayNo", WeekDayNo, 1, 1, rfNullIn},
    {"MakeDate", MakeDate, 3, 3, rfNullIn},
    {"MakeTime", MakeTime, 4, 4, rfNullIn},
    {"MakeDateTime", MakeDateTime, 7, 7, rfNullIn},
};

} // namespace

// Returns a span over the constant static table, valid for the program's life.
std::span<const TZrvRoutineDef> DateRoutines() {
  return kRoutines;
}

} // namespace zarvo
