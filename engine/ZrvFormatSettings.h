// Format settings of a session: what other systems take from the user's
// locale (decimal separator, date order, weekday and month names).
//
// ZarvoDB never reads the C library's locale: Qt changes it at start-up and
// stored or exchanged text must not depend on it. A session owns one
// `TZrvFormatSettings`; the defaults are fixed ("." as decimal separator,
// day.month.year with "." between the parts, English names), and a host such
// as the viewer may replace them with the desktop's values.
//
// A settings object is a plain value; concurrent reads are safe, a writer
// needs the owner's exclusion.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zarvo {

// The order of day, month and year in the session's locale date form.
enum class TZrvDateOrder : uint8_t { doDMY, doMDY, doYMD };

struct TZrvFormatSettings {
  char DecimalSeparator = '.';
  TZrvDateOrder DateOrder = TZrvDateOrder::doDMY;
  char DateSeparator = '.';
  // Index 0 is Monday, 6 Sunday (ISO weekday − 1). Windows-1252 text.
  std::array<std::string, 7> LongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                             "Friday", "Saturday", "Sunday"};
  std::array<std::string, 7> ShortDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // Index 0 is January.
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  // The weekday name for an ISO weekday (1 Monday .. 7 Sunday); "" outside.
  const std::string& DayName(int isoWeekday, bool longName = true) const;
  // The month name for month 1..12; "" outside.
  const std::string& MonthName(int month, bool longName = true) const;
};

// The fixed defaults, shared by sessions that change nothing.
const TZrvFormatSettings& DefaultFormatSettings();

} // namespace zarvo
