// Routines of the family "numbers" (group 202).
//
// Domain errors: Sqrt of a negative number and Log of a number that is not
// positive give 0 outside full evaluation and error 43 in it; Int of a value
// outside the 64-bit range or NaN is error 43; Exp that overflows is 43.
#include "engine/ZrvErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "util/qvCodePage.h"

#include <charconv>
#include <cmath>
#include <random>
#include <string>

namespace zarvo {

namespace {

using namespace routine;

// Stores a finite value as the Real result; infinity or NaN leaves r untouched and returns
// kZrvErrOutOfRange. This helper hides routine::Real for unqualified calls, so the one-argument
// conversion is written qualified below.
int Real(TZrvVariant& r, double value) {
  if (!std::isfinite(value)) return kZrvErrOutOfRange;
  r.SetFloat(value);
  return 0;
}

int Abs(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::fabs(routine::Real(a[0])));
}

// The fraction keeps the sign of x: -2.75 gives -0.75. An infinite x gives inf - inf, a NaN, which
// Real reports as out of range.
int Frac(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const double x = routine::Real(a[0]);
  return Real(r, x - std::trunc(x));
}

int Int(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // Integers are copied straight through, so values beyond 2^53 lose no digits to a double.
  if (a[0].Kind() == vkInteger) {
    r.SetInteger(a[0].IntegerValue());
    return 0;
  }
  const double x = std::trunc(routine::Real(a[0]));
  // -2^63 is exact in a double and accepted; 2^63 is just outside int64_t and refused. NaN fails
  // both comparisons, so the negated test rejects it too.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return kZrvErrOutOfRange;
  r.SetInteger(int64_t(x));
  return 0;
}

// 0 to High - 1; High of 0 or below gives 0.
int Random(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // One generator per thread, seeded from std::random_device the first time that thread calls
  // Random.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const int64_t high = Integer(a[0]);
  // High 6 draws evenly from 0..5; working in uint64_t lets High go up to INT64_MAX.
  r.SetInteger(high <= 0 ? 0
                         : int64_t(std::uniform_int_distribution<uint64_t>(0, uint64_t(high) -
                                                                                  1)(generator)));
  return 0;
}

int Sin(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::sin(routine::Real(a[0])));
}
int Cos(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::cos(routine::Real(a[0])));
}
int Arctan(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::atan(routine::Real(a[0])));
}
int Exp(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::exp(routine::Real(a[0])));
}
int Ceil(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::ceil(routine::Real(a[0])));
}
int Floor(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  return Real(r, std::floor(routine::Real(a[0])));
}

int Log(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const double x = routine::Real(a[0]);
  // Set before the check so that the quiet path outside full evaluation leaves 0 as the value.
  r.SetFloat(0);
  // The negated test also catches NaN, and 0 is refused here rather than reaching log as
  // -infinity.
  if (!(x > 0)) return solver.Mode() == kModeFull ? kZrvErrOutOfRange : 0;
  return Real(r, std::log(x));
}

int Sqrt(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const double x = routine::Real(a[0]);
  r.SetFloat(0);
  // -0.0 passes x >= 0 and std::sqrt gives -0.0; NaN fails and takes the domain-error path.
  if (!(x >= 0)) return solver.Mode() == kModeFull ? kZrvErrOutOfRange : 0;
  return Real(r, std::sqrt(x));
}

// The character of Code modulo 65535 (a negative Code counts from the top).
int Chr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // % keeps the sign of the dividend: -1 % 65535 is -1, lifted to 65534; 65535 itself becomes 0,
  // so the code unit 0xFFFF is never produced.
  int64_t code = Integer(a[0]) % 65535;
  if (code < 0) code += 65535;
  r.SetText(std::u16string(1, char16_t(code)));
  return 0;
}

int DigitStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // Each decimal digit of the absolute integer part is spelled out and joined with '*': -120 gives
  // one*two*zero.
  static constexpr const char16_t* kDigits[] = {u"zero", u"one", u"two",   u"three", u"four",
                                                u"five", u"six", u"seven", u"eight", u"nine"};
  std::string digits;
  if (a[0].Kind() == vkInteger) {
    const int64_t v = a[0].IntegerValue();
    // The magnitude is built in uint64_t because INT64_MIN cannot be negated: -(v + 1) is
    // INT64_MAX, and adding 1 gives 9223372036854775808.
    digits = std::to_string(v < 0 ? -(v + 1) + uint64_t(1) : uint64_t(v));
  } else {
    const double x = std::fabs(std::trunc(routine::Real(a[0])));
    if (!std::isfinite(x)) return kZrvErrOutOfRange;
    // Fixed notation with no decimals writes only digits; the largest finite double has 309
    // integer digits, which fits.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 0);
    digits.assign(buffer, end.ptr);
  }
  std::u16string out;
  for (char d : digits) {
    if (!out.empty()) out += u'*';
    // digits holds only '0'..'9', so d - '0' always indexes kDigits.
    out += kDigits[d - '0'];
  }
  r.SetText(std::move(out));
  return 0;
}

// The session's current directory (there are no drive letters).
int GetDir(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  r.SetText(Utf8ToWide(solver.Host().CurrentDirectory()));
  return 0;
}

// Index 0 is the first entry of the host's ProgramArguments; a negative or too large index gives
// empty text rather than an error.
int ParamStr(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t n = Integer(a[0]);
  const auto& list = solver.Host().ProgramArguments;
  r.SetText(n >= 0 && uint64_t(n) < list.size() ? Utf8ToWide(list[size_t(n)]) : std::u16string());
  return 0;
}

constexpr TZrvRoutineDef kRoutines[] = {
    {"Abs", Abs, 1, 1, rfNullIn},
    {"Frac", Frac, 1, 1, rfNullIn},
    {"Int", Int, 1, 1, rfNullIn},
    {"Random", Random, 1, 1, rfNullIn},
    {"Sin", Sin, 1, 1, rfNullIn},
    {"Cos", Cos, 1, 1, rfNullIn},
    {"Log", Log, 1, 1, rfNullIn},
    {"Exp", Exp, 1, 1, rfNullIn},
    {"Sqrt", Sqrt, 1, 1, rfNullIn},
    {"Chr", Chr, 1, 1, rfNullIn},
    {"DigitStr", DigitStr, 1, 1, rfNullIn},
    {"GetDir", GetDir, 0, 1, rfFullOnly},
    {"ParamStr", ParamStr, 1, 1, rfFullOnly | rfNullIn},
    {"Arctan", Arctan, 1, 1, rfNullIn},
    {"Ceil", Ceil, 1, 1, rfNullIn},
    {"Floor", Floor, 1, 1, rfNullIn},
};

} // namespace

std::span<const TZrvRoutineDef> NumberRoutines() {
  return kRoutines;
}

} // namespace zarvo
