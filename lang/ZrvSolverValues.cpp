// Values of the evaluation machine: arithmetic, the comparison of values,
// text patterns, sound codes, rounding and index ranges of conditions.
//
// Arithmetic never reaches undefined behaviour: Integer "+", "-", "*" wrap
// around in 64 bits; the minimum Div −1 wraps to the minimum and Mod −1 is 0;
// a Real that has to become an integer is checked against the range first
// (error 43 for NaN or a value outside it); a Real result that is not finite
// is error 43.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "lang/ZrvSolver.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zarvo {

namespace {

// Milliseconds in one day; timestamp arithmetic turns day counts into milliseconds with it and
// differences back into days.
constexpr double kMsPerDay = 86'400'000.0;
// The unit count of one minute as a Real, so that dividing time units by it keeps fractions of a
// minute.
constexpr double kUnitsPerMinute = double(kZrvUnitsPerMinute);

// Booleans count as integers in arithmetic and comparison; IntOf reads them as 1 or 0.
bool IsInt(uint16_t k) {
  return k == vkInteger || k == vkBoolean;
}
bool IsNum(uint16_t k) {
  return IsInt(k) || k == vkFloat;
}

int64_t IntOf(const TZrvVariant& v) {
  return v.Kind() == vkBoolean ? (v.BooleanValue() ? 1 : 0) : v.IntegerValue();
}
double RealOf(const TZrvVariant& v) {
  return v.Kind() == vkFloat ? v.FloatValue() : double(IntOf(v));
}

// The "+", "-" and "*" on integers are done in uint64_t, where overflow wraps modulo 2^64; this
// carries the wrapped bits back to a signed value.
int64_t Wrap(uint64_t value) {
  return int64_t(value);
}

// A Real as a whole number within `limit`, rounded to nearest; false when it
// is NaN or outside.
bool RealToWhole(double d, double limit, int64_t& out) {
  // std::nearbyint follows the current rounding mode, by default ties to even, so 2.5 gives 2. The
  // negated range test is also false for NaN, which is refused with the out-of-range values.
  const double r = std::nearbyint(d);
  if (!(r >= -limit && r <= limit)) return false;
  out = int64_t(r);
  return true;
}

// Infinite or NaN results give error 43 and leave `a` as it was.
int SetReal(TZrvVariant& a, double value) {
  if (!std::isfinite(value)) return kZrvErrOutOfRange;
  a.SetFloat(value);
  return 0;
}

// The remainder always lies in [0, m) for positive m: -30 and 1440 give 1410 where `%` alone gives
// -30.
int64_t PositiveMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

double StampReal(const TZrvTimeStamp& t) {
  return TimeStampToReal(t);
}

// Day count in a Real as milliseconds (at most about 27 000 years).
bool DaysToMs(double days, int64_t& ms) {
  // A day count becomes rounded milliseconds within 1e15; 1.5 days gives 129,600,000.
  return RealToWhole(days * kMsPerDay, 1e15, ms);
}

// Codes 128 to 255 pass through NationalFold first. Unless the comparison is case sensitive, a–z
// and 0xE0 to 0xFE except 0xF7 then move down by 32.
char16_t FoldChar(char16_t c, int flags) {
  if (c < 256 && c >= 128) c = NationalFold(uint8_t(c));
  if (!(flags & kZrvCompareCaseSensitive) && c >= u'a' && c <= u'z') c = char16_t(c - 32);
  if (!(flags & kZrvCompareCaseSensitive) && c >= 0xE0 && c <= 0xFE && c != 0xF7)
    c = char16_t(c - 32);
  return c;
}

// Order codes used by every comparison here: 1 less, 2 equal, 3 greater. A NaN operand is neither
// less nor greater and so reads as equal.
int Order(double a, double b) {
  return a < b ? 1 : a > b ? 3 : 2;
}
int Order(int64_t a, int64_t b) {
  return a < b ? 1 : a > b ? 3 : 2;
}

} // namespace

// --- arithmetic -------------------------------------------------------------------------

int TZrvCoreSolver::Arithmetic(TZrvVariant& a, const TZrvVariant& b, uint8_t op) {
  // Returns 0 or an error number; the result replaces `a`, and `b` is only read.
  const uint16_t ka = a.Kind(), kb = b.Kind();
  // Both type names go to FErrorArg, so the error names the pair that failed.
  auto mismatch = [&]() {
    FErrorArg = ValueTypeName(a) + u" -> " + ValueTypeName(b);
    return kZrvErrTypeMismatch;
  };
  // Div and Mod with NULL: strict mode refuses it, a NULL divisor counts as division by zero, and
  // a NULL dividend with a numeric divisor gives 0.
  if (op == zcIntDiv || op == zcMod) {
    if (a.IsNull() || b.IsNull()) {
      if (FStrict) return mismatch();
      if (b.IsNull()) return kZrvErrDivisionByZero;
      if (!IsNum(kb)) return mismatch();
      a.SetInteger(0); // a NULL dividend counts as 0
      return 0;
    }
    if (!IsNum(ka) || !IsNum(kb)) return mismatch();
    int64_t x = 0, y = 0;
    if (ka == vkFloat || kb == vkFloat) {
      // Strict mode refuses Real operands of Div and Mod.
      if (FStrict) return mismatch();
      // Real operands are rounded to the nearest 32-bit integer first.
      if (ka == vkFloat ? !RealToWhole(a.FloatValue(), 2147483647.0, x) : false)
        return kZrvErrOutOfRange;
      if (kb == vkFloat ? !RealToWhole(b.FloatValue(), 2147483647.0, y) : false)
        return kZrvErrOutOfRange;
      if (ka != vkFloat) x = IntOf(a);
      if (kb != vkFloat) y = IntOf(b);
    } else {
      x = IntOf(a);
      y = IntOf(b);
    }
    if (y == 0) return kZrvErrDivisionByZero;
    // x / -1 overflows for the minimum integer, so the negation is done unsigned.
    if (y == -1) // the minimum divided by −1 wraps; its remainder is 0
      a.SetInteger(op == zcIntDiv ? Wrap(0 - uint64_t(x)) : 0);
    else
      a.SetInteger(op == zcIntDiv ? x / y : x % y);
    return 0;
  }
  // Otherwise NULL spreads: NULL + 5 is NULL, but only while the other operand is a number, text,
  // date, time or timestamp.
  if (a.IsNull() || b.IsNull()) {
    if ((!a.IsNull() && !IsNum(ka) && ka != vkText && ka != vkDate && ka != vkTime &&
         ka != vkTimeStamp) ||
        (!b.IsNull() && !IsNum(kb) && kb != vkText && kb != vkDate && kb != vkTime &&
         kb != vkTimeStamp))
      return mismatch();
    a.SetNull();
    return 0;
  }
  switch (op) {
  case zcMul:
    if (IsInt(ka) && IsInt(kb)) {
      a.SetInteger(Wrap(uint64_t(IntOf(a)) * uint64_t(IntOf(b))));
      return 0;
    }
    // A Real on either side gives a Real product.
    if (IsNum(ka) && IsNum(kb)) return SetReal(a, RealOf(a) * RealOf(b));
    return mismatch();
  case zcDiv:
    // "/" always gives a Real: 7 / 2 is 3.5.
    if (!IsNum(ka) || !IsNum(kb)) return mismatch();
    if (RealOf(b) == 0) return kZrvErrDivisionByZero;
    return SetReal(a, RealOf(a) / RealOf(b));
  case zcPlus:
  case zcMinus:
    break;
  default:
    return mismatch();
  }
  const bool plus = op == zcPlus;
  const int sign = plus ? 1 : -1;
  if (IsInt(ka) && IsInt(kb)) {
    const uint64_t x = uint64_t(IntOf(a)), y = uint64_t(IntOf(b));
    a.SetInteger(Wrap(plus ? x + y : x - y));
    return 0;
  }
  if (IsNum(ka) && IsNum(kb))
    return SetReal(a, plus ? RealOf(a) + RealOf(b) : RealOf(a) - RealOf(b));
  // Texts only join; "-" between texts is a mismatch.
  if (ka == vkText && kb == vkText) {
    if (!plus) return mismatch();
    a.AppendText(b.TextValue());
    return 0;
  }
  // Dates: whole days.
  if (ka == vkDate && IsNum(kb)) {
    // A Real day count is rounded first; the day must stay within 0 to INT32_MAX, so day 100 minus
    // 150 is error 43.
    int64_t days;
    if (kb == vkFloat) {
      if (!RealToWhole(b.FloatValue(), 1e9, days)) return kZrvErrOutOfRange;
    } else {
      days = IntOf(b);
    }
    const int64_t day = int64_t(a.DateValue()) + sign * days;
    if (day < 0 || day > INT32_MAX) return kZrvErrOutOfRange;
    a.SetDate(int32_t(day));
    return 0;
  }
  // A number plus or minus a date gives a number, not a date.
  if (IsNum(ka) && kb == vkDate) {
    if (IsInt(ka))
      a.SetInteger(Wrap(uint64_t(IntOf(a)) + uint64_t(sign) * uint64_t(int64_t(b.DateValue()))));
    else
      return SetReal(a, a.FloatValue() + sign * double(b.DateValue()));
    return 0;
  }
  // Date minus date is the integer count of days; date plus date falls through to the mismatch.
  if (ka == vkDate && kb == vkDate && !plus) {
    a.SetInteger(int64_t(a.DateValue()) - b.DateValue());
    return 0;
  }
  // Times: the number counts minutes; a time stays within one day.
  if (ka == vkTime && IsNum(kb)) {
    int64_t delta;
    if (kb == vkFloat) {
      if (!RealToWhole(b.FloatValue() * kUnitsPerMinute, 9e18, delta)) return kZrvErrOutOfRange;
    } else {
      const int64_t minutes = PositiveMod(IntOf(b), 1440);
      delta = minutes * kZrvUnitsPerMinute;
    }
    const int64_t units = PositiveMod(PositiveMod(a.TimeValue(), kZrvUnitsPerDay) +
                                          sign * PositiveMod(delta, kZrvUnitsPerDay),
                                      kZrvUnitsPerDay);
    a.SetTime(units);
    return 0;
  }
  if (IsNum(ka) && kb == vkTime) {
    if (IsInt(ka)) {
      // An integer takes only the whole minutes of the time; a Real takes fractions as well.
      const int64_t minutes = b.TimeValue() / kZrvUnitsPerMinute;
      a.SetInteger(Wrap(uint64_t(IntOf(a)) + uint64_t(sign) * uint64_t(minutes)));
      return 0;
    }
    return SetReal(a, a.FloatValue() + sign * (double(b.TimeValue()) / kUnitsPerMinute));
  }
  // Time minus time is a Real count of minutes and may be negative.
  if (ka == vkTime && kb == vkTime && !plus)
    return SetReal(a, double(a.TimeValue() - b.TimeValue()) / kUnitsPerMinute);
  // Timestamps: the number counts days, fractions to the millisecond.
  if (ka == vkTimeStamp && IsNum(kb)) {
    int64_t ms;
    if (!DaysToMs(RealOf(b), ms)) return kZrvErrOutOfRange;
    a.SetTimeStamp(AddMilliseconds(a.TimeStampValue(), sign * ms));
    return 0;
  }
  if (IsNum(ka) && kb == vkTimeStamp) {
    if (plus) {
      int64_t ms;
      if (!DaysToMs(RealOf(a), ms)) return kZrvErrOutOfRange;
      a.SetTimeStamp(AddMilliseconds(b.TimeStampValue(), ms));
      return 0;
    }
    // The day number is clamped to 0..INT32_MAX before conversion, and the result stays an integer
    // count of milliseconds from DiffMilliseconds.
    if (IsInt(ka)) { // a day number less a point in time, in milliseconds
      const int32_t packed = DayNumberToDate(int32_t(std::clamp<int64_t>(IntOf(a), 0, INT32_MAX)));
      a.SetInteger(DiffMilliseconds(TZrvTimeStamp{packed, 0}, b.TimeStampValue()));
      return 0;
    }
    // The difference in days must lie in [0, 3.6e6) before it is turned into a timestamp.
    const double days = a.FloatValue() - StampReal(b.TimeStampValue());
    if (!(days >= 0 && days < 3.6e6)) return kZrvErrOutOfRange;
    a.SetTimeStamp(RealToTimeStamp(days));
    return 0;
  }
  // Timestamp minus timestamp or date is a Real count of days; a date counts as its midnight.
  if (ka == vkTimeStamp && !plus && (kb == vkTimeStamp || kb == vkDate)) {
    const TZrvTimeStamp other =
        kb == vkDate ? TZrvTimeStamp{DayNumberToDate(b.DateValue()), 0} : b.TimeStampValue();
    return SetReal(a, double(DiffMilliseconds(a.TimeStampValue(), other)) / kMsPerDay);
  }
  return mismatch();
}

// --- comparison -----------------------------------------------------------------------------

int TZrvCoreSolver::CompareVariants(const TZrvVariant& a, const TZrvVariant& b) {
  // Returns an order code of 1, 2 or 3, 0 when either side is NULL, or a negative error number;
  // callers treat values up to 0 as "no order".
  const uint16_t ka = a.Kind(), kb = b.Kind();
  if (ka == vkNull || kb == vkNull) return 0;
  auto mismatch = [&]() {
    FErrorArg = ValueTypeName(a) + u"<->" + ValueTypeName(b);
    return -kZrvErrTypeMismatch;
  };
  // Times compare with numbers in minutes, with dates and timestamps as a
  // fraction of a day.
  auto timeMinutes = [](const TZrvVariant& v) { return double(v.TimeValue()) / kUnitsPerMinute; };
  auto asDays = [&](const TZrvVariant& v) -> double {
    switch (v.Kind()) {
    case vkDate:
      return double(v.DateValue());
    case vkTimeStamp:
      return StampReal(v.TimeStampValue());
    case vkTime:
      return double(v.TimeValue()) / double(kZrvUnitsPerDay);
    default:
      return RealOf(v);
    }
  };
  if (IsNum(ka) && IsNum(kb)) {
    // Two integers compare exactly; any Real makes both sides doubles.
    if (IsInt(ka) && IsInt(kb)) return Order(IntOf(a), IntOf(b));
    return Order(RealOf(a), RealOf(b));
  }
  // Text compares only with text, through the context's collation or else the national one, using
  // ComparisonFlags().
  if (ka == vkText || kb == vkText) {
    if (ka != kb) return mismatch();
    const std::u16string& x = a.TextValue();
    const std::u16string& y = b.TextValue();
    const TZrvCollation& collation =
        FContext && FContext->Collation ? *FContext->Collation : NationalCollation();
    const int c = collation.CompareWide(collation.Context, x.data(), x.size(), y.data(), y.size(),
                                        ComparisonFlags());
    return c < 0 ? 1 : c > 0 ? 3 : 2;
  }
  const bool dateLike = [](uint16_t k) {
    return k == vkDate || k == vkTime || k == vkTimeStamp;
  }(ka) && [](uint16_t k) { return k == vkDate || k == vkTime || k == vkTimeStamp; }(kb);
  if (ka == vkTime && kb == vkTime) return Order(a.TimeValue(), b.TimeValue());
  if (ka == vkDate && kb == vkDate) return Order(int64_t(a.DateValue()), int64_t(b.DateValue()));
  // Timestamps compare by day number first and then by time within the day.
  if (ka == vkTimeStamp && kb == vkTimeStamp) {
    const TZrvTimeStamp x = a.TimeStampValue(), y = b.TimeStampValue();
    const int64_t dx = DateToDayNumber(x.Date), dy = DateToDayNumber(y.Date);
    return dx != dy ? Order(dx, dy) : Order(int64_t(x.Time), int64_t(y.Time));
  }
  // A time never compares with a date. Against a timestamp, a time is a fraction of a day: noon
  // reads as 0.5.
  if (dateLike) {
    if ((ka == vkTime && kb == vkDate) || (ka == vkDate && kb == vkTime)) return mismatch();
    return Order(asDays(a), asDays(b));
  }
  if (IsNum(ka) && kb == vkTime) {
    // An integer compares with the whole minutes of the time, truncated.
    if (IsInt(ka)) return Order(IntOf(a), b.TimeValue() / kZrvUnitsPerMinute);
    return Order(RealOf(a), timeMinutes(b));
  }
  if (ka == vkTime && IsNum(kb)) {
    if (IsInt(kb)) return Order(a.TimeValue() / kZrvUnitsPerMinute, IntOf(b));
    return Order(timeMinutes(a), RealOf(b));
  }
  if (IsNum(ka) && kb == vkDate) {
    if (IsInt(ka)) return Order(IntOf(a), int64_t(b.DateValue()));
    return Order(RealOf(a), double(b.DateValue()));
  }
  if (ka == vkDate && IsNum(kb)) {
    if (IsInt(kb)) return Order(int64_t(a.DateValue()), IntOf(b));
    return Order(double(a.DateValue()), RealOf(b));
  }
  if ((IsNum(ka) && kb == vkTimeStamp) || (ka == vkTimeStamp && IsNum(kb)))
    return Order(asDays(a), asDays(b));
  return mismatch();
}

// --- text
// ------------------------------------------------------------------------------------------

bool TZrvCoreSolver::Like(std::u16string_view text, std::u16string_view pattern, int flags) {
  // Iterative match with one back-tracking point: the last "*" seen.
  size_t t = 0, p = 0, starP = std::u16string_view::npos, starT = 0;
  // "*" matches any run and "?" any one character; other characters match after FoldChar. After a
  // miss, the last "*" takes one more text character and matching resumes after it: "abXc" against
  // "a*c" succeeds once the star has taken "bX".
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || FoldChar(pattern[p], flags) == FoldChar(text[t], flags))) {
      ++p;
      ++t;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  // Trailing stars match nothing, so an empty text matches "*".
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

bool TZrvCoreSolver::Has(std::u16string_view text, std::u16string_view part, int flags) {
  // An empty part is found in any text; otherwise every start position is tried in turn.
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < part.size() && FoldChar(text[i + j], flags) == FoldChar(part[j], flags))
      ++j;
    if (j == part.size()) return true;
  }
  return false;
}

// The code is a first letter and up to three digits, padded with '0' and not terminated.
// Characters that do not fold to A–Z are skipped. "Robert" gives R163.
void TZrvCoreSolver::Soundex(std::u16string_view text, char16_t (&code)[4]) {
  // Letters B F P V 1, C G J K Q S X Z 2, D T 3, L 4, M N 5, R 6; vowels
  // separate equal codes, H and W do not.
  static constexpr char kCodes[27] = "01230120022455012623010202";
  code[0] = code[1] = code[2] = code[3] = u'0';
  int n = 0;
  char last = 0;
  for (char16_t raw : text) {
    const char16_t c = FoldChar(raw, 0);
    if (c < u'A' || c > u'Z') continue;
    const char digit = kCodes[c - u'A'];
    if (n == 0) {
      code[n++] = c;
      last = digit;
      continue;
    }
    if (digit == '0') {
      if (c != u'H' && c != u'W') last = 0;
      continue;
    }
    if (digit != last) {
      code[n++] = char16_t(digit);
      if (n == 4) return;
    }
    last = digit;
  }
}

// Decimals are clamped to 0..10. Non-finite values, or values whose scaled form reaches 1e15, come
// back unchanged.
double TZrvCoreSolver::RoundTo(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  decimals = std::clamp(decimals, 0, 10);
  const double scale = std::pow(10.0, decimals);
  double scaled = value * scale;
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 1e15) return value;
  // 2.345 * 100 is 234.49999999999997 in binary: read the product back with
  // 15 significant digits so that the decimal half rounds up as written.
  char buffer[32];
  // With 15 significant digits, 234.49999999999997 prints as 234.5. std::round then rounds halves
  // away from zero, so -2.5 gives -3.
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, scaled, std::chars_format::general, 15);
  std::from_chars(buffer, written.ptr, scaled);
  return std::round(scaled) / scale;
}

// --- index ranges
// ---------------------------------------------------------------------------------

bool TZrvCoreSolver::DeriveRange(std::string_view code, int table, int column, TRange& range) {
  // Bounds for one column of one table are read from a condition's code. It returns false when the
  // condition has a top-level OR or NOT or a malformed item, or when no factor gave a bound.
  range = TRange{};
  bool found = false;
  // The factors joined by AND at the top level; any OR there ends it.
  size_t pos = 0, start = 0;
  // Accepts only one literal item that spans the whole stretch, optionally preceded by a minus,
  // though never a minus before a string. The literal is evaluated to give the value.
  auto constant = [&](size_t from, size_t to, TZrvVariant& value) {
    if (from >= to) return false;
    size_t p = from;
    if (uint8_t(code[p]) == zcMinus) ++p;
    const uint8_t b = p < to ? uint8_t(code[p]) : 0;
    const bool literal = b == zcInt8 || b == zcInt16 || b == zcInt64 || b == zcReal ||
                         b == zcString || b == zcDate || b == zcTime || b == zcStamp;
    if (!literal || p + CodeItemLength(code, p) != to) return false;
    if (b == zcString && p != from) return false;
    size_t position = 0;
    return EvaluateCode(code.substr(from, to - from), position, value, kModeFull) == 0;
  };
  // A bound is replaced only by a tighter one. On equal values an open bound replaces a closed
  // one: lower >= 5 then > 5 leaves an open 5, while a later > 3 changes nothing. Failed
  // comparisons leave the bound alone.
  auto tighten = [&](bool lower, const TZrvVariant& value, bool open) {
    TZrvVariant& bound = lower ? range.Lower : range.Upper;
    bool& has = lower ? range.HasLower : range.HasUpper;
    bool& isOpen = lower ? range.LowerOpen : range.UpperOpen;
    if (has) {
      const int c = CompareVariants(value, bound);
      if (c <= 0) return;
      if (lower ? c == 1 : c == 3) return; // the bound held is tighter
      if (c == 2 && !open) return;
    }
    bound = value;
    has = true;
    isOpen = open;
    found = true;
  };
  auto factor = [&](size_t from, size_t to) {
    // A usable factor starts with the field item: table byte, 16-bit column, and the operator at
    // the fifth byte.
    if (to - from < 5 || uint8_t(code[from]) != zcField) return;
    if (uint8_t(code[from + 1]) != table || ReadUInt16(code, from + 2) != column) return;
    const size_t opAt = from + 4;
    const uint8_t op = uint8_t(code[opAt]);
    TZrvVariant value;
    if (op == zcFrom) {
      // from a upto b
      size_t p = opAt + 1;
      // The "<=" item separates the two constants of "from a upto b".
      while (p < to && uint8_t(code[p]) != zcLessEqual) {
        const size_t n = CodeItemLength(code, p);
        if (n == 0) return;
        p += n;
      }
      TZrvVariant high;
      if (p >= to || !constant(opAt + 1, p, value) || !constant(p + 1, to, high)) return;
      tighten(true, value, false);
      tighten(false, high, false);
      return;
    }
    if (!constant(opAt + 1, to, value)) return;
    switch (op) {
    case zcEqual:
      tighten(true, value, false);
      tighten(false, value, false);
      return;
    case zcLess:
    case zcLessEqual:
      tighten(false, value, op == zcLess);
      return;
    case zcGreater:
    case zcGreaterEqual:
      tighten(true, value, op == zcGreater);
      return;
    case zcLike: {
      if (value.Kind() != vkText) return;
      const std::u16string& pattern = value.TextValue();
      // A pattern like "Sm*th" gives the prefix "Sm" as both bounds, marked Prefix. A pattern that
      // starts with a wildcard or has none gives nothing, and so does one that comes after other
      // bounds.
      const size_t wild = pattern.find_first_of(u"*?");
      if (wild == 0 || wild == std::u16string::npos) return;
      if (range.HasLower || range.HasUpper) return;
      range.Lower.SetText(pattern.substr(0, wild));
      range.Upper = range.Lower;
      range.HasLower = range.HasUpper = range.Prefix = true;
      found = true;
      return;
    }
    default:
      return;
    }
  };
  int depth = 0;
  while (pos < code.size()) {
    const uint8_t b = uint8_t(code[pos]);
    const size_t n = CodeItemLength(code, pos);
    if (n == 0) return false;
    // Depth counts brackets, so only top-level OR, NOT and factor separators count.
    if (b == zcOpen || b == zcOpenBracket) ++depth;
    if (b == zcClose || b == zcCloseBracket) --depth;
    if (depth == 0 && (b == zcOr || b == zcNot)) return false;
    // A top-level comma followed by a skip item separates AND factors; the comma item and the
    // three bytes after it are passed over.
    if (depth == 0 && b == zcComma && pos + 1 < code.size() && uint8_t(code[pos + 1]) == zcSkip) {
      factor(start, pos);
      pos += n + 3;
      start = pos;
      continue;
    }
    pos += n;
  }
  // The stretch after the last separator is the final factor.
  factor(start, code.size());
  return found;
}

} // namespace zarvo
