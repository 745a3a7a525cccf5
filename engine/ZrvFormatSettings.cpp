/*
 * Gives range-checked access to the weekday and month names, and one shared default settings
 * object.
 */
#include "engine/ZrvFormatSettings.h"

namespace zarvo {
namespace {
const std::string kNoName;
}

const std::string& TZrvFormatSettings::DayName(int isoWeekday, bool longName) const {
  // Out of range gives a reference to a static empty string, so callers always get a valid
  // reference.
  if (isoWeekday < 1 || isoWeekday > 7) return kNoName;
  return longName ? LongDayNames[isoWeekday - 1] : ShortDayNames[isoWeekday - 1];
}

const std::string& TZrvFormatSettings::MonthName(int month, bool longName) const {
  if (month < 1 || month > 12) return kNoName;
  return longName ? LongMonthNames[month - 1] : ShortMonthNames[month - 1];
}

const TZrvFormatSettings& DefaultFormatSettings() {
  static const TZrvFormatSettings settings;
  return settings;
}

} // namespace zarvo
