/*
 * Maps each column kind to the value kind it stores and converts values of other kinds into it.
 * Convert picks the target with NaturalValueKind, then tries the conversions allowed from the
 * source kind. Each successful branch returns at once, and every unmatched pair falls out of the
 * switch into RaiseMismatch. Text is narrowed to 8-bit text before the number parsers see it, and
 * floats reach integers only through RoundToInteger. The single converter instance is built on
 * first use and shared.
 */
#include "engine/ZrvValueConverter.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvFloatText.h"
#include "util/qvTextScan.h"

#include <charconv>
#include <cmath>
#include <string>

namespace zarvo {
namespace {

// ""%s" is not a valid number".
constexpr int kNotANumber = 46;

// The argument joins the source's value-kind name and the column-kind name with "->", giving for
// example "Date->Integer".
[[noreturn]] void RaiseMismatch(const TZrvVariant& source, TZrvColumnKind kind) {
  ZrvRaise(kZrvErrTypeMismatch, std::string(ValueKindName(source.Kind())) + "->" + KindName(kind));
}

// Rounds a finite double inside the 64-bit range, halves away from zero.
bool RoundToInteger(double value, int64_t& result) {
  // NaN and infinities have no integer value, so callers report them as out of range.
  if (!std::isfinite(value)) return false;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it converts.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  // The conversion is exact because the value is already whole and inside the range; for example,
  // -2.5 rounds to -3.
  result = int64_t(rounded);
  return true;
}

// Tries an exact decimal integer first, then a whole-valued number in any float form. " +42" trims
// and drops its sign to give 42. "12.0" and "1e3" fail from_chars but pass as floats, giving 12
// and 1000. "12.5" raises 46. A 20-digit integer overflows from_chars and then fails
// RoundToInteger, raising out of range.
int64_t TextToInteger(const std::u16string& wide) {
  const std::string ansi = WideToAnsiLossy(wide);
  std::string_view text = TrimBlanks(ansi);
  std::string_view digits = text;
  // std::from_chars accepts no leading plus, so it is stripped for the exact parse; the float
  // fallback still receives the text with its sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole remainder must be consumed; trailing characters or an overflowing value fall through
  // to the float parse.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return value;
  double number;
  if (TryTextToFloat(text, number) && std::floor(number) == number) {
    if (!RoundToInteger(number, value)) ZrvRaise(kZrvErrOutOfRange);
    return value;
  }
  ZrvRaise(kNotANumber, ansi);
}

// Any text the float parser accepts is kept, whether or not it has a fraction; the error argument
// is the narrowed text.
double TextToNumber(const std::u16string& wide) {
  const std::string ansi = WideToAnsiLossy(wide);
  double value;
  if (!TryTextToFloat(ansi, value)) ZrvRaise(kNotANumber, ansi);
  return value;
}

class TBasicValueConverter final : public IZrvValueConverter {
public:
  void Convert(const TZrvVariant& source, TZrvColumnKind kind, TZrvVariant& result) const override {
    const uint16_t from = source.Kind();
    // Each case returns from inside a matching branch. Source kinds a case does not handle break
    // out to the mismatch error below, and so do column kinds whose natural kind is vkEmpty.
    switch (NaturalValueKind(kind)) {
    case vkInteger:
      if (from == vkFloat) {
        int64_t value;
        if (!RoundToInteger(source.FloatValue(), value)) ZrvRaise(kZrvErrOutOfRange);
        return result.SetInteger(value);
      }
      if (from == vkBoolean) return result.SetInteger(source.BooleanValue() ? 1 : 0);
      if (from == vkText) return result.SetInteger(TextToInteger(source.TextValue()));
      break;
    case vkFloat:
      if (from == vkInteger) return result.SetFloat(double(source.IntegerValue()));
      if (from == vkText) return result.SetFloat(TextToNumber(source.TextValue()));
      break;
    case vkBoolean:
      if (from == vkInteger) {
        // Only 0 and 1 are booleans: 2 raises out of range rather than counting as true.
        if (source.IntegerValue() != 0 && source.IntegerValue() != 1) ZrvRaise(kZrvErrOutOfRange);
        return result.SetBoolean(source.IntegerValue() == 1);
      }
      if (from == vkText) {
        // Any other text, such as "yes", breaks out to the mismatch error.
        if (SameText(source.TextValue(), u"True")) return result.SetBoolean(true);
        if (SameText(source.TextValue(), u"False")) return result.SetBoolean(false);
      }
      break;
    case vkText:
      if (from == vkInteger || from == vkFloat || from == vkDate || from == vkTime ||
          from == vkTimeStamp || from == vkBoolean)
        return result.SetText(source.AsText());
      break;
    case vkDate:
      // The parser yields a packed date, which is turned into the day number that a date variant
      // holds.
      if (from == vkText) {
        int32_t packed;
        if (!TryParseDate(std::u16string_view(source.TextValue()), packed))
          ZrvRaiseW(kZrvErrInvalidDate, source.TextValue());
        return result.SetDate(DateToDayNumber(packed));
      }
      // A timestamp becomes a date only when its time part is 0; a timestamp with a time of day
      // would lose information, so it raises the mismatch error.
      if (from == vkTimeStamp && source.TimeStampValue().Time == 0)
        return result.SetDate(DateToDayNumber(source.TimeStampValue().Date));
      break;
    case vkTime:
      if (from == vkText) {
        int32_t ms;
        if (!TryParseTime(std::u16string_view(source.TextValue()), ms))
          ZrvRaiseW(kZrvErrInvalidTime, source.TextValue());
        // The parser yields milliseconds, while time variants hold finer units, so the value is
        // scaled.
        return result.SetTime(MillisecondsToTimeUnits(ms));
      }
      break;
    case vkTimeStamp:
      if (from == vkText) {
        TZrvTimeStamp stamp;
        if (!TryParseTimeStamp(std::u16string_view(source.TextValue()), stamp))
          ZrvRaiseW(kZrvErrInvalidTimestamp, source.TextValue());
        return result.SetTimeStamp(stamp);
      }
      // A date variant holds a day number, so it is turned back into a packed date with time 0.
      if (from == vkDate) return result.SetTimeStamp({DayNumberToDate(source.DateValue()), 0});
      break;
    default:
      break;
    }
    RaiseMismatch(source, kind);
  }
};

} // namespace

// Kinds not listed map to vkEmpty, which Convert treats as a mismatch.
uint16_t NaturalValueKind(TZrvColumnKind kind) noexcept {
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
  case TZrvColumnKind::Guid:
  case TZrvColumnKind::Relation:
    return vkText;
  case TZrvColumnKind::SmallInt:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::LargeInt:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Enumeration:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    return vkInteger;
  case TZrvColumnKind::Boolean:
    return vkBoolean;
  case TZrvColumnKind::Float:
    return vkFloat;
  case TZrvColumnKind::Date:
    return vkDate;
  case TZrvColumnKind::Time:
    return vkTime;
  case TZrvColumnKind::DateTime:
    return vkTimeStamp;
  default:
    return vkEmpty;
  }
}

// A function-local static is built once on the first call, with thread-safe initialization, and
// the returned reference stays valid for the rest of the program.
const IZrvValueConverter& BasicValueConverter() noexcept {
  static const TBasicValueConverter converter;
  return converter;
}

} // namespace zarvo
