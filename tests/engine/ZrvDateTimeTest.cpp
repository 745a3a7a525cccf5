/*
 * Exercises the calendar and clock layer: packed dates against a day count that starts at 1 on
 * 0-01-01, checked construction, weekdays and ISO weeks, time parts in milliseconds and finer
 * units, timestamps as real numbers and under millisecond arithmetic, text output, and parsing.
 * Most tests loop over a table of cases and print the failing input with each expectation. Every
 * parsing case runs through the narrow string_view overload and through a std::u16string widened
 * from the same ASCII text, so both must accept and reject alike. The raising Parse variants are
 * checked for the error code and text they carry, and the clock test only checks that current
 * readings are valid and agree.
 */
#include "engine/ZrvDateTime.h"

#include "engine/ZrvErrors.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(Calendar, EveryDayOfYears0To9999RoundTrips) {
  // Walks the calendar day by day with its own counter, so a wrong month
  // length, leap rule or year base shows up as a mismatch at that day.
  int32_t n = 0;
  // Year 0 is included and counted as a leap year, so day 1 is 0-01-01 and the loop covers every
  // day the packed calendar claims.
  for (int year = 0; year <= 9999; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        ++n;
        const int32_t packed = PackDate(year, month, day);
        // Both directions are checked at each day; FAIL returns at the first mismatch, so one
        // broken rule reports a single date instead of millions.
        if (DateToDayNumber(packed) != n || DayNumberToDate(n) != packed) {
          FAIL() << year << "-" << month << "-" << day << " day " << n << " gives "
                 << DateToDayNumber(packed) << " and back " << DayNumberToDate(n);
        }
      }
  // Years 0 to 9999 hold 2425 leap years, so the count ends at 10000 × 365 + 2425 = 3,652,425,
  // which must be the number of the last day.
  EXPECT_EQ(n, DateToDayNumber(PackDate(9999, 12, 31)));
}

TEST(Calendar, FixedPoints) {
  EXPECT_EQ(DateToDayNumber(PackDate(0, 1, 1)), 1);
  EXPECT_EQ(DateToDayNumber(PackDate(0, 12, 31)), 366); // year 0 is a leap year
  // 0001-01-01 follows the 366 days of year 0.
  EXPECT_EQ(DateToDayNumber(PackDate(1, 1, 1)), 367);
  // 30 December 1899 is day 693594 of the operating system's count.
  EXPECT_EQ(DayNumberToOsDays(DateToDayNumber(kZrvDate18991230)), 693594);
  // RealConversions gives 693960 as the day number of the same date, so the two counts differ by
  // 366 there, the length of year 0.
  EXPECT_EQ(OsDaysToDayNumber(693594), DateToDayNumber(kZrvDate18991230));
  EXPECT_EQ(DayNumberToOsDays(5), 1); // never below 1

  // Packed value 0 is the empty date: it maps to day 0 and back, and it unpacks to year 0, month
  // 1, day 0, which is no calendar date.
  EXPECT_EQ(DateToDayNumber(0), 0);
  EXPECT_EQ(DayNumberToDate(0), 0);
  EXPECT_EQ(UnpackDate(0), (TZrvDateParts{0, 1, 0}));
  EXPECT_EQ(UnpackDate(PackDate(2021, 3, 1)), (TZrvDateParts{2021, 3, 1}));
  // Negative values count by their absolute value.
  EXPECT_EQ(DateToDayNumber(-PackDate(2000, 2, 29)), DateToDayNumber(PackDate(2000, 2, 29)));
  // -367 is read as 367, the first day of year 1.
  EXPECT_EQ(DayNumberToDate(-367), PackDate(1, 1, 1));

  // Values that no date has: no overflow, no failure.
  EXPECT_EQ(DayNumberToDate(INT32_MAX), 0);
  EXPECT_EQ(DayNumberToDate(INT32_MIN), 0);
  // A negative packed value is still counted by size, so even INT32_MIN yields a positive day
  // number.
  EXPECT_GT(DateToDayNumber(INT32_MIN), 0);
  // DateToDayNumber does not validate fields: month 13 with day 0 gives the same number as
  // 2004-12-31, so out-of-range fields roll over instead of being rejected.
  EXPECT_EQ(DateToDayNumber(PackDate(2004, 13, 0)), DateToDayNumber(PackDate(2004, 12, 31)));
  // The last day of the largest packed year must round-trip, so the conversions hold at the upper
  // edge of the packed range.
  const int32_t last = PackDate(kZrvMaxPackedYear, 12, 31);
  EXPECT_EQ(DayNumberToDate(DateToDayNumber(last)), last);
}

TEST(Calendar, CheckedConstruction) {
  // The cases cover the century rule (1900 and 2100 are not leap years, 2000 is), month lengths,
  // and each field one past either end of its range.
  struct Case {
    int Year, Month, Day;
    bool Valid;
  } cases[] = {
      {2000, 2, 29, true},  {1900, 2, 29, false}, {2004, 2, 29, true}, {2100, 2, 29, false},
      {2004, 4, 31, false}, {2004, 4, 30, true},  {1, 1, 1, true},     {9999, 12, 31, true},
      {0, 1, 1, false},     {10000, 1, 1, false}, {2004, 0, 1, false}, {2004, 13, 1, false},
      {2004, 1, 0, false},  {2004, 1, 32, false},
  };
  for (const Case& c : cases) {
    // EncodeDateChecked returns the packed date or -1, and it accepts years 1 to 9999 only, so
    // 0-01-01 is rejected although the calendar functions count year 0.
    const int32_t packed = EncodeDateChecked(c.Year, c.Month, c.Day);
    EXPECT_EQ(packed, c.Valid ? PackDate(c.Year, c.Month, c.Day) : -1)
        << c.Year << "-" << c.Month << "-" << c.Day;
  }
  // 23 × 3,600,000 + 59 × 60,000 + 59 × 1000 + 999 = 86,399,999 ms, the last millisecond of a day.
  EXPECT_EQ(EncodeTimeChecked(23, 59, 59, 999), 86'399'999);
  EXPECT_EQ(EncodeTimeChecked(0, 0, 0, 0), 0);
  // Each array puts one field one past its upper bound, or the hour below 0, and each must give
  // -1.
  for (auto [h, m, s, ms] :
       {std::array{24, 0, 0, 0}, std::array{0, 60, 0, 0}, std::array{0, 0, 60, 0},
        std::array{0, 0, 0, 1000}, std::array{-1, 0, 0, 0}})
    EXPECT_EQ(EncodeTimeChecked(h, m, s, ms), -1) << h << ":" << m << ":" << s << "." << ms;
}

TEST(Calendar, WeekdaysAndIsoWeeks) {
  // IsoWeekday numbers Monday 1 through Sunday 7.
  EXPECT_EQ(IsoWeekday(DateToDayNumber(PackDate(1, 1, 1))), 1);    // Monday
  // 0-01-01 lies 366 days before the Monday 1-01-01, and 366 mod 7 = 2, so it is a Saturday.
  EXPECT_EQ(IsoWeekday(DateToDayNumber(PackDate(0, 1, 1))), 6);    // Saturday
  EXPECT_EQ(IsoWeekday(DateToDayNumber(PackDate(2021, 3, 1))), 1); // Monday
  EXPECT_EQ(IsoWeekday(DateToDayNumber(PackDate(2000, 1, 1))), 6);
  // Early January days can belong to the last week of the previous year, and late December days to
  // week 1 of the next: 2021-01-01, a Friday, is week 53, 2008-12-29, a Monday, is week 1, and
  // 0-01-03, a Monday, starts week 1.
  struct Case {
    int Year, Month, Day, Week;
  } cases[] = {
      {2021, 1, 1, 53},   {2021, 1, 4, 1},   {2020, 12, 31, 53}, {2008, 12, 29, 1},
      {2004, 12, 31, 53}, {2005, 1, 2, 53},  {2005, 1, 3, 1},    {2000, 1, 1, 52},
      {2021, 3, 1, 9},    {2018, 12, 31, 1}, {0, 1, 1, 52},      {0, 1, 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsoWeekOfYear(PackDate(c.Year, c.Month, c.Day)), c.Week)
        << c.Year << "-" << c.Month << "-" << c.Day;
  // The empty date 0 has week 0.
  EXPECT_EQ(IsoWeekOfYear(0), 0);

  const TZrvFormatSettings& s = DefaultFormatSettings();
  // Names are indexed from 1, false picks the short form, and indexes outside the range give an
  // empty string.
  EXPECT_EQ(s.DayName(1), "Monday");
  EXPECT_EQ(s.DayName(7, false), "Sun");
  EXPECT_EQ(s.MonthName(12), "December");
  EXPECT_EQ(s.DayName(0), "");
  EXPECT_EQ(s.MonthName(13), "");
}

TEST(Times, PartsAndUnits) {
  // SplitMilliseconds leaves the fifth field, the part below a millisecond, at 0.
  EXPECT_EQ(SplitMilliseconds(86'399'999), (TZrvTimeParts{23, 59, 59, 999, 0}));
  // SplitTimeUnits carries that remainder: 42 units after the 7 ms.
  EXPECT_EQ(SplitTimeUnits(12 * kZrvUnitsPerHour + 30 * kZrvUnitsPerMinute +
                           15 * kZrvUnitsPerSecond + 7 * kZrvUnitsPerMs + 42),
            (TZrvTimeParts{12, 30, 15, 7, 42}));
  // 12 × 3,600,000 + 30 × 60,000 + 15 × 1000 + 7 = 45,015,007.
  EXPECT_EQ(JoinMilliseconds(12, 30, 15, 7), 45'015'007);
  // One minute is 600,000,000 units, so a second is 10,000,000 units and a millisecond 10,000.
  EXPECT_EQ(MinutesToTimeUnits(1), 600'000'000);
  // The second argument chooses the stored unit: 2 reads 90 as minutes, 3 reads it as
  // milliseconds.
  EXPECT_EQ(TimeColumnToTimeUnits(90, 2), 90 * kZrvUnitsPerMinute);
  EXPECT_EQ(TimeColumnToTimeUnits(90, 3), 90 * kZrvUnitsPerMs);
}

TEST(TimeStamps, RealConversions) {
  const TZrvTimeStamp noon{kZrvDate18991230, 43'200'000};
  // The real form is the day number plus the fraction of the day: 1899-12-30 is day 693960, and
  // noon adds 0.5.
  EXPECT_DOUBLE_EQ(TimeStampToReal(noon), 693960.5);
  EXPECT_EQ(RealToTimeStamp(693960.5), noon);
  // A round trip through the real form keeps single milliseconds: 29,100,001 ms is 08:05:00.001.
  EXPECT_EQ(RealToTimeStamp(TimeStampToReal({PackDate(2021, 3, 1), 29'100'001})),
            (TZrvTimeStamp{PackDate(2021, 3, 1), 29'100'001}));
  // A fraction that rounds to a whole day lands on the next day.
  EXPECT_EQ(RealToTimeStamp(693960.9999999999), (TZrvTimeStamp{PackDate(1899, 12, 31), 0}));
  // NaN gives the empty timestamp instead of failing.
  EXPECT_EQ(RealToTimeStamp(std::nan("")), TZrvTimeStamp{});
  // A negative real is read by its absolute value, like negative dates.
  EXPECT_EQ(RealToTimeStamp(-693960.5), noon);
  // A value far beyond the calendar is clamped to the last day of the largest packed year.
  EXPECT_EQ(RealToTimeStamp(1e300).Date, PackDate(kZrvMaxPackedYear, 12, 31));
}

TEST(TimeStamps, ArithmeticCarriesDays) {
  // In the last case 500 − 1000 = −500 ms borrows a day, leaving 86,399,500 ms on 2021-02-25,
  // three days and one second before 2021-03-01 00:00:00.500. The 1900 case passes no 29 February,
  // since 1900 is not a leap year.
  struct Case {
    TZrvTimeStamp From;
    int64_t Add;
    TZrvTimeStamp To;
  } cases[] = {
      {{PackDate(2004, 12, 31), 86'399'000}, 1000, {PackDate(2005, 1, 1), 0}},
      {{PackDate(2005, 1, 1), 0}, -1, {PackDate(2004, 12, 31), 86'399'999}},
      {{PackDate(2000, 2, 28), 3'600'000},
       2 * int64_t(kZrvMsPerDay),
       {PackDate(2000, 3, 1), 3'600'000}},
      {{PackDate(1900, 2, 28), 0}, kZrvMsPerDay, {PackDate(1900, 3, 1), 0}},
      {{PackDate(2021, 3, 1), 500},
       -3 * int64_t(kZrvMsPerDay) - 1000,
       {PackDate(2021, 2, 25), 86'399'500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddMilliseconds(c.From, c.Add), c.To)
        << TimeStampDisplayText(c.From) << " + " << c.Add;
    // DiffMilliseconds(To, From) must give Add back exactly, across month ends and leap days.
    EXPECT_EQ(DiffMilliseconds(c.To, c.From), c.Add);
  }
  // Huge additions stay defined.
  EXPECT_EQ(AddMilliseconds({PackDate(2021, 3, 1), 0}, INT64_MAX).Date, 0);
}

TEST(TimeStamps, CompareOrdersByDateThenTimeAndRejectsBadTimes) {
  const TZrvTimeStamp a{PackDate(2021, 3, 1), 5}, b{PackDate(2021, 3, 1), 6},
      c{PackDate(2021, 3, 2), 0};
  EXPECT_EQ(CompareTimeStamps(a, b), -1);
  EXPECT_EQ(CompareTimeStamps(c, b), 1);
  EXPECT_EQ(CompareTimeStamps(a, a), 0);
  // -1 and kZrvMsPerDay lie just outside 0 to kZrvMsPerDay − 1, and either one throws before any
  // comparison is made.
  for (int32_t bad : {-1, kZrvMsPerDay}) {
    try {
      CompareTimeStamps(a, {PackDate(2021, 3, 1), bad});
      FAIL() << bad;
    } catch (const EZrvEngine& e) {
      // The description names the function, not the bad value.
      EXPECT_EQ(e.Code(), kZrvErrException);
      EXPECT_EQ(e.DescriptionAnsi(), "Invalid time stamp in CompareTimeStamps");
    }
  }
}

TEST(TextForms, FixedDisplayForms) {
  // The display form is day.month.year with two-digit day and month and a four-digit year.
  EXPECT_EQ(DateDisplayText(PackDate(2021, 3, 1)), "01.03.2021");
  EXPECT_EQ(DateDisplayText(PackDate(5, 12, 9)), "09.12.0005");
  // The empty date and any date in year 0 give an empty text.
  EXPECT_EQ(DateDisplayText(0), "");
  EXPECT_EQ(DateDisplayText(PackDate(0, 5, 5)), "");
  const TZrvTimeStamp morning{PackDate(2021, 3, 1), int32_t(JoinMilliseconds(8, 5, 0, 0))};
  // Date and time are joined by an underscore, and the time shows milliseconds by default.
  EXPECT_EQ(TimeStampDisplayText(morning), "01.03.2021_08:05:00.000");
  // With date 0 only the time is written.
  EXPECT_EQ(TimeStampDisplayText({0, 1234}), "00:00:01.234");
  // The second argument is a precision: 2 stops after the minutes.
  EXPECT_EQ(TimeStampDisplayText(morning, 2), "01.03.2021_08:05");

  const int64_t t = MillisecondsToTimeUnits(JoinMilliseconds(7, 4, 3, 21));
  // Precision 0 writes nothing, and each step adds hours, minutes, seconds and milliseconds; 5
  // adds nothing beyond 4.
  const char* byPrecision[] = {"", "07", "07:04", "07:04:03", "07:04:03.021", "07:04:03.021"};
  for (int p = 0; p <= 5; ++p)
    EXPECT_EQ(TimeDisplayText(t, p), byPrecision[p]) << p;
  // A negative span keeps its sign in front of the padded fields.
  EXPECT_EQ(TimeDisplayText(-kZrvUnitsPerMinute, 3), "-00:01:00");

  // The widest inputs fit the documented buffer sizes.
  char buffer[kZrvTimeStampTextSize];
  // The buffer overloads return the length written, and the extreme inputs show that
  // kZrvTimeTextSize, kZrvDateTextSize and kZrvTimeStampTextSize are large enough.
  EXPECT_LE(TimeDisplayText(INT64_MIN, 4, buffer), kZrvTimeTextSize);
  EXPECT_LE(DateDisplayText(INT32_MIN, buffer), kZrvDateTextSize);
  EXPECT_LE(TimeStampDisplayText({INT32_MAX, INT32_MIN}, 9, buffer), kZrvTimeStampTextSize);
}

TEST(TextForms, SessionAndLocaleForms) {
  // Session dates are year-month-day with hyphens, and the empty date gives an empty text.
  EXPECT_EQ(SessionDateText(PackDate(2021, 3, 1)), "2021-03-01");
  EXPECT_EQ(SessionDateText(0), "");
  EXPECT_EQ(SessionDateText(PackDate(2021, 2, 30)), ""); // not a calendar date
  const int64_t t = MillisecondsToTimeUnits(JoinMilliseconds(7, 4, 3, 21));
  // Unlike the display form, the hour has no leading zero, and precision 4 ends at milliseconds.
  const char* byPrecision[] = {"", "7", "7:04", "7:04:03", "7:04:03.021"};
  for (int p = 0; p <= 4; ++p)
    EXPECT_EQ(SessionTimeText(t, p), byPrecision[p]) << p;
  // Date and time are joined by a single space here.
  EXPECT_EQ(SessionTimeStampText({PackDate(2021, 3, 1), 45'000'000}, 3), "2021-03-01 12:30:00");
  // With date 0 only the time is written.
  EXPECT_EQ(SessionTimeStampText({0, 45'000'000}, 2), "12:30");

  TZrvFormatSettings s;
  // A default-constructed TZrvFormatSettings orders day, month and year and separates them with a
  // dot.
  EXPECT_EQ(LocaleDateText(s, PackDate(2021, 3, 12)), "12.03.2021");
  s.DateOrder = TZrvDateOrder::doMDY;
  s.DateSeparator = '/';
  // Order and separator are read from the settings on each call.
  EXPECT_EQ(LocaleDateText(s, PackDate(2021, 3, 12)), "03/12/2021");
  s.DateOrder = TZrvDateOrder::doYMD;
  s.DateSeparator = '-';
  // Year 12 is padded to 0012.
  EXPECT_EQ(LocaleDateText(s, PackDate(12, 3, 12)), "0012-03-12");
}

TEST(Parsing, Dates) {
  // Two-digit years 30 to 99 go to the 1900s and 00 to 29 to the 2000s, so 1.2.30 is 1930 and
  // 1.2.29 is 2029; four digits are taken as written, even 0099.
  struct Case {
    // Day.month.year with dots, year-month-day with hyphens and month/day/year with slashes are
    // all read; mixed separators, leftover characters, a missing year or any field out of range
    // reject the text.
    const char* Text;
    int32_t Packed; // −1: invalid
  } cases[] = {
      {"", 0},
      {"31.12.2004", PackDate(2004, 12, 31)},
      {"31.04.2004", -1},
      {"2004-04-31", -1},
      {"2004-04-30", PackDate(2004, 4, 30)},
      {"4/30/04", PackDate(2004, 4, 30)},
      {"1.2.30", PackDate(1930, 2, 1)},
      {"1.2.29", PackDate(2029, 2, 1)},
      {"1.2.05", PackDate(2005, 2, 1)},
      {"1.2.99", PackDate(1999, 2, 1)},
      {"1.2.0099", PackDate(99, 2, 1)}, // four digits: year 99
      {"29.2.2000", PackDate(2000, 2, 29)},
      {"29.2.1900", -1},
      {"28.2.1900", PackDate(1900, 2, 28)},
      {"1.1.10000", -1},
      {"1.1.0000", -1},
      {"1.1.9999", PackDate(9999, 1, 1)},
      {"1.2", -1},  // no year
      {"1.2.", -1}, // empty year
      {"0.1.2004", -1},
      {"1.13.2004", -1},
      {"32.1.2004", -1},
      {"1.1.2004 ", -1}, // every character must be used
      {"1.1/2004", -1},
      {"1.1.123456", -1}, // the run stops at five digits
      {"x", -1},
      {"-1-1", -1},
      {"2004-1-1-", -1},
      {"00000000000000000001.1.2004", PackDate(2004, 1, 1)},
  };
  for (const Case& c : cases) {
    // The preset value is never compared, because packed is checked only after a successful parse.
    int32_t packed = 12345;
    const bool ok = TryParseDate(std::string_view(c.Text), packed);
    EXPECT_EQ(ok, c.Packed >= 0) << '"' << c.Text << '"';
    if (ok) {
      EXPECT_EQ(packed, c.Packed) << c.Text;
    }
    // Every case text is ASCII, so widening it byte by byte gives the same characters, and the
    // wide parser must agree with the narrow one.
    std::u16string wide(c.Text, c.Text + std::strlen(c.Text));
    EXPECT_EQ(TryParseDate(wide, packed), ok) << c.Text;
  }
  int32_t packed;
  // U+0660 is a decimal digit outside ASCII and must not be read as a digit.
  EXPECT_FALSE(TryParseDate(u"1.1.2\u0660", packed)); // only ASCII digits count
}

TEST(Parsing, Times) {
  // Digits after the point are whole milliseconds, so .5 is 5 ms and 12.5 is 12 hours and 5 ms.
  // 24:00 is accepted as the end of the day, 86,400,000 ms, but nothing after it. With an AM or PM
  // suffix in any letter case, 12 AM is 0, 12 PM is noon and 1 PM is 13:00; hours 0 and 13 fail,
  // and the suffix needs exactly one space before it.
  struct Case {
    const char* Text;
    int64_t Ms; // −1: invalid
  } cases[] = {
      {"12:30", JoinMilliseconds(12, 30, 0, 0)},
      {"12:30:15", JoinMilliseconds(12, 30, 15, 0)},
      {"12:30:15.5", JoinMilliseconds(12, 30, 15, 5)}, // whole milliseconds
      {"12:30:15.500", JoinMilliseconds(12, 30, 15, 500)},
      {"12.5", JoinMilliseconds(12, 0, 0, 5)},
      {"7", JoinMilliseconds(7, 0, 0, 0)},
      {"23:59:59.999", 86'399'999},
      {"24:00", 86'400'000},
      {"24:00:00.000", 86'400'000},
      {"24:00:01", -1},
      {"24:01", -1},
      {"25", -1},
      {"12:60", -1},
      {"12:00:60", -1},
      {"12:00:00.1000", -1},
      {"12:00 AM", 0},
      {"12:30 PM", JoinMilliseconds(12, 30, 0, 0)},
      {"1:15 pm", JoinMilliseconds(13, 15, 0, 0)},
      {"11:59:59.999 Pm", 86'399'999},
      {"0:30 AM", -1},
      {"13:00 PM", -1},
      {"12:00  AM", -1},
      {"12:00 AMX", -1},
      {"12:00AM", -1},
      {"", -1},
      {":30", -1},
      {"12:", -1},
      {"12:30:", -1},
      {"12.", -1},
      {"99999999999999999999999:00", -1},
      {"12:30 ", -1},
  };
  for (const Case& c : cases) {
    // ms is preset and compared only when parsing succeeds.
    int32_t ms = -7;
    const bool ok = TryParseTime(std::string_view(c.Text), ms);
    EXPECT_EQ(ok, c.Ms >= 0) << '"' << c.Text << '"';
    if (ok) {
      EXPECT_EQ(ms, c.Ms) << c.Text;
    }
    int64_t units = -7;
    // The const char* units overload must accept and reject exactly the same texts.
    EXPECT_EQ(TryParseTimeUnits(c.Text, units), ok);
    if (ok) {
      EXPECT_EQ(units, c.Ms * kZrvUnitsPerMs) << c.Text;
    }
    std::u16string wide(c.Text, c.Text + std::strlen(c.Text));
    EXPECT_EQ(TryParseTime(wide, ms), ok) << c.Text;
  }
}

TEST(Parsing, TimeStamps) {
  const TZrvTimeStamp halfPastNoon{PackDate(2004, 12, 31), int32_t(JoinMilliseconds(12, 30, 0, 0))};
  // A date and a time may be joined by an underscore or one space. A lone date gets time 0, a lone
  // time gets kZrvDate18991230, and an empty text gives {0, 0}. A leading separator or blank, an
  // invalid part or a leftover part fails the whole text, and text before a space must be a date.
  struct Case {
    const char* Text;
    bool Ok;
    TZrvTimeStamp Value;
  } cases[] = {
      {"31.12.2004_12:30", true, halfPastNoon},
      {"31.12.2004 12:30", true, halfPastNoon},
      {"31.12.2004 12:30 PM", true, halfPastNoon},
      {"2004-12-31_12:30:00.000", true, halfPastNoon},
      {"31.12.2004", true, {PackDate(2004, 12, 31), 0}},
      {"31.12.2004_", true, {PackDate(2004, 12, 31), 0}},
      {"12:30", true, {kZrvDate18991230, int32_t(JoinMilliseconds(12, 30, 0, 0))}},
      {"", true, {0, 0}},
      {"_12:30", false, {}},
      {" 31.12.2004", false, {}},
      {"31.12.2004_25:00", false, {}},
      {"31.04.2004_12:30", false, {}},
      {"31.12.2004_12:30_1", false, {}},
      {"12:30 PM", false, {}}, // "12:30" is no date
  };
  for (const Case& c : cases) {
    TZrvTimeStamp value{-1, -1};
    const bool ok = TryParseTimeStamp(std::string_view(c.Text), value);
    EXPECT_EQ(ok, c.Ok) << '"' << c.Text << '"';
    // The value is compared only when both the parse and the case succeed, so a wrong success is
    // reported once, by the check above.
    if (ok && c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
    std::u16string wide(c.Text, c.Text + std::strlen(c.Text));
    TZrvTimeStamp wideValue{-1, -1};
    // The wide parse is checked against the expected outcome directly, and its value on every
    // expected success.
    EXPECT_EQ(TryParseTimeStamp(wide, wideValue), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(wideValue, c.Value) << c.Text;
    }
  }
}

TEST(Parsing, WideTimeStampsAcceptTheIsoForm) {
  struct Case {
    // In wide text the form year-month-day, then T or a space, then hh:mm with optional :ss and
    // .mmm is read strictly. A text of that shape with a bad field, a T with two fraction digits,
    // an hour without minutes, or 24:00 fails.
    const char16_t* Text;
    bool Ok;
    TZrvTimeStamp Value;
  } cases[] = {
      {u"2021-03-01T08:05", true, {PackDate(2021, 3, 1), 29'100'000}},
      {u"2021-03-01T08:05:07", true, {PackDate(2021, 3, 1), 29'107'000}},
      {u"2021-03-01T08:05:07.250", true, {PackDate(2021, 3, 1), 29'107'250}},
      {u"2021-03-01 08:05:07.250", true, {PackDate(2021, 3, 1), 29'107'250}},
      {u"2021-03-01", true, {PackDate(2021, 3, 1), 0}},
      {u"2021-03-01T08:05:07.25", false, {}}, // only whole milliseconds
      {u"2021-03-01T24:00", false, {}},
      {u"2021-02-29T08:05", false, {}},
      {u"2021-03-01T08", false, {}},
      // Not the fixed form: read by the general rules.
      {u"2021-03-01 08:05:07.25", true, {PackDate(2021, 3, 1), 29'107'025}},
      {u"01.03.2021 8:05", true, {PackDate(2021, 3, 1), 29'100'000}},
      {u"01.03.2021\u00A08:05", false, {}},
  };
  for (const Case& c : cases) {
    TZrvTimeStamp value{-1, -1};
    // With a space and two fraction digits the text no longer fits the fixed form, so the general
    // rules read .25 as 25 ms: 29,107,025. A no-break space is no separator.
    EXPECT_EQ(TryParseTimeStamp(std::u16string_view(c.Text), value), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(value, c.Value);
    }
  }
}

TEST(Parsing, RaisingVariantsReportTheText) {
  // Each raising variant throws EZrvEngine with its own error code and the rejected text as the
  // description.
  struct Case {
    std::function<void()> Call;
    int Code;
    const char* Text;
  } cases[] = {
      {[] { ParseDate("31.04.2004"); }, kZrvErrInvalidDate, "31.04.2004"},
      {[] { ParseTime("24:00:01"); }, kZrvErrInvalidTime, "24:00:01"},
      {[] { ParseTimeUnits("x"); }, kZrvErrInvalidTime, "x"},
      {[] { ParseTimeStamp("_1"); }, kZrvErrInvalidTimestamp, "_1"},
      {[] { ParseTimeStamp(u"\u00FC"); }, kZrvErrInvalidTimestamp, "\xFC"},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      FAIL() << c.Text;
    } catch (const EZrvEngine& e) {
      EXPECT_EQ(e.Code(), c.Code);
      // DescriptionAnsi gives the text as single bytes, so U+00FC passed to the wide parser comes
      // back as the byte 0xFC.
      EXPECT_EQ(e.DescriptionAnsi(), c.Text);
    }
  }
  // On success the raising variants return the value directly.
  EXPECT_EQ(ParseDate("1.3.2021"), PackDate(2021, 3, 1));
  EXPECT_EQ(ParseTime("12:00 AM"), 0);
  // The empty wide text is a valid timestamp with date 0.
  EXPECT_EQ(ParseTimeStamp(u"").Date, 0);
}

TEST(Clock, ReadsAValidLocalDateAndTime) {
  const int32_t today = TodayPacked();
  const TZrvDateParts d = UnpackDate(today);
  // TodayPacked must be a date EncodeDateChecked accepts, and the year check needs a system clock
  // set to 2020 or later.
  EXPECT_EQ(EncodeDateChecked(d.Year, d.Month, d.Day), today);
  EXPECT_GE(d.Year, 2020);
  const int64_t units = CurrentTimeUnits();
  EXPECT_GE(units, 0);
  // CurrentTimeUnits lies within a single day.
  EXPECT_LT(units, kZrvUnitsPerDay);
  const TZrvTimeStamp now = CurrentTimeStamp();
  // The date and time are read apart from the timestamp, so a 60-second tolerance covers the time
  // between the reads.
  EXPECT_LE(std::abs(DiffMilliseconds(now, {today, int32_t(units / kZrvUnitsPerMs)})), 60'000);
}

} // namespace
} // namespace zarvo
