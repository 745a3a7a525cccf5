// Reserved words of the family "date and time" (group 200).
#include "lang/ZrvResWords.h"

namespace zarvo {

namespace {
// Name, code, group, language (2 primary, 1 second name), kind, parameters,
// MinArgs, result type.
constexpr TZrvResWord kWords[] = {
    {"Day", 1, 200, 2, 1, "TimeStamp: DateTime", 0, "Integer"},
    {"Tag", 1, 200, 1, 1, "TimeStamp: DateTime", 0, "Integer"},
    {"Month", 2, 200, 2, 1, "TimeStamp: DateTime", 0, "Integer"},
    {"Monat", 2, 200, 1, 1, "TimeStamp: DateTime", 0, "Integer"},
    {"Year", 3, 200, 2, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"Jahr", 3, 200, 1, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"TimeStr", 4, 200, 2, 1, "Value: DateTime; Precision: Integer", 1, "String"},
    {"DateStr", 5, 200, 2, 1, "Value: Date", 0, "String"},
    {"DayOfWeek", 6, 200, 2, 1, "TimeStamp: DateTime", 0, "string"},
    {"Week", 7, 200, 2, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"DateTimeStr", 8, 200, 2, 1, "Value: DateTime; Precision: Integer", 1, "string"},
    {"DateTimeVal", 9, 200, 2, 1, "DateTimeStr: String", 0, "DateTime"},
    {"Hour", 10, 200, 2, 1, "Value: DateTime", 0, "Integer"},
    {"Stunde", 10, 200, 1, 1, "Value: DateTime", 0, "Integer"},
    {"Minute", 11, 200, 2, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"Second", 12, 200, 2, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"Sekunde", 12, 200, 1, 1, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"Millisecond", 13, 200, 2, 0, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"Millisekunde", 13, 200, 1, 0, "TimeStamGroupId: DateTime", 0, "Integer"},
    {"IntervalBound", 14, 200, 2, 1,
     "TimeStamGroupId: DateTime; Interval, Bound: Integer; Offset: DateTime", 2, "DateTime"},
    {"CombineDateTime", 15, 200, 2, 1, "ADate: Date; ATime: Time", 0, "DateTime"},
    {"WeekDayNo", 16, 200, 2, 1, "TimeStamp: DateTime", 0, "Integer"},
    {"MakeDate", 17, 200, 2, 1, "Year, Month, Day: Integer", 0, "Date"},
    {"MakeTime", 18, 200, 2, 1, "Hour, Minute, Second, Millisecond: Integer", 0, "Time"},
    {"MakeDateTime", 19, 200, 2, 1, "Year, Month, Day, Hour, Minute, Second, Millisecond: Integer",
     0, "DateTime"},
};
} // namespace

// Hands out the date-and-time reserved words, one row per name. A second name shares the code of
// its primary: Tag shares code 1 with Day, and Stunde shares code 10 with Hour. A lookup by either
// name therefore yields the same (group, code) identity, and only primary names need a row in the
// family's routine table. MinArgs is 1 for TimeStr and DateTimeStr, whose precision may be left
// out, and 2 for IntervalBound; every other row has 0.
std::span<const TZrvResWord> ResWordsDate() {
  // The span covers the whole constant array, which has static storage, so callers may keep it for
  // the life of the program; its length follows the row count.
  return kWords;
}

} // namespace zarvo
