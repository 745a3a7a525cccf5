// Routines of the family "miscellaneous" (group 207).
//
// Counts and sizes that come from arguments (NTimes, FillStr, Exchange,
// HexStr, Str, Redim) are bounded: a result beyond kMaxResultLength
// characters, or an array bound beyond kMaxArrayBound, is error 43.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "lang/EasyObjects.h"
#include "lang/ZrvAutomation.h"
#include "lang/ZrvLangErrors.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvRoutines.h"
#include "lang/ZrvTextFiles.h"
#include "lang/ZrvVariables.h"
#include "util/qvCodePage.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace zarvo {

namespace {

using namespace routine;

// Highest bound Redim accepts for any one dimension, 16,777,216; a larger or a negative bound
// makes Redim return the out-of-range code before the array is touched.
constexpr int64_t kMaxArrayBound = 1 << 24;

// The code for a result that would be too long. Routines return it directly as their result,
// without going through Error, so it carries no message text.
int TooLong() {
  return kZrvErrOutOfRange;
}

// Takes the first n characters. An n of 0 or less gives an empty text, and an n beyond the length
// gives the whole text; min keeps substr inside the string, so "abcdef" with 3 is "abc" and with
// 99 is "abcdef".
int LeftStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const int64_t n = Integer(a[1]);
  r.SetText(n <= 0 ? std::u16string() : s.substr(0, size_t(std::min<int64_t>(n, s.size()))));
  return 0;
}

// Takes the last n characters by starting at size minus min(n, size). For "abcdef" with 2 the
// start is 4, giving "ef"; with 10 the start is 0, giving the whole text.
int RightStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const int64_t n = Integer(a[1]);
  r.SetText(n <= 0 ? std::u16string()
                   : s.substr(s.size() - size_t(std::min<int64_t>(n, s.size()))));
  return 0;
}

int NTimes(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const int64_t n = Integer(a[1]);
  // An empty text repeated any number of times is empty, and so is a count of 0 or less. Handling
  // this first also keeps the division below from dividing by zero.
  if (n <= 0 || s.empty()) {
    r.TextBuffer().clear();
    return 0;
  }
  // The limit is compared through a division rather than by multiplying n by the size, so a huge
  // count such as 2^62 cannot overflow before it is rejected.
  if (n > kMaxResultLength / int64_t(s.size())) return TooLong();
  std::u16string out;
  out.reserve(s.size() * size_t(n));
  for (int64_t i = 0; i < n; ++i)
    out += s;
  r.SetText(std::move(out));
  return 0;
}

// Every occurrence of Old, left to right without overlap; an empty Old
// changes nothing.
int Exchange(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const std::u16string& from = Text(a[1]);
  const std::u16string& to = Text(a[2]);
  if (from.empty()) {
    r.SetText(s);
    return 0;
  }
  std::u16string out;
  size_t last = 0;
  // Each search resumes just past the previous match, so matches never overlap. Replacing "aa"
  // with "b" in "aaa" finds 0, sets last to 2, finds nothing more and appends the tail: "ba".
  for (size_t at = s.find(from); at != std::u16string::npos; at = s.find(from, last)) {
    out.append(s, last, at - last).append(to);
    last = at + from.size();
    // The length is checked after each replacement, so the output can exceed the limit by at most
    // one chunk before the routine stops with the too-long code.
    if (out.size() > size_t(kMaxResultLength)) return TooLong();
  }
  out.append(s, last);
  r.SetText(std::move(out));
  return 0;
}

int FillStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& s = Text(a[0]);
  const std::u16string& fill = Text(a[1]);
  const int64_t length = Integer(a[2]);
  // An empty Fill returns Text unchanged whatever Length is, because there is nothing to pad with.
  if (fill.empty()) {
    r.SetText(s);
    return 0;
  }
  if (length > kMaxResultLength) return TooLong();
  if (length <= 0) {
    r.TextBuffer().clear();
    return 0;
  }
  // The text is cut to Length first, then padded by cycling through Fill from its first character.
  // "ab", "xy", 5 gives "ab", then "abx", "abxy" and "abxyx".
  std::u16string out = s.substr(0, size_t(std::min<int64_t>(length, s.size())));
  for (size_t i = 0; out.size() < size_t(length); ++i)
    out += fill[i % fill.size()];
  r.SetText(std::move(out));
  return 0;
}

// Half away from zero in decimal: 2.345 to 2 places is 2.35, 1.005 is 1.01.
int Round(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const double x = Real(a[0]);
  const int64_t precision = Integer(a[1]);
  // A NaN or an infinite input has no rounded form, so it gives the out-of-range code.
  if (!std::isfinite(x)) return kZrvErrOutOfRange;
  // A positive precision gives a float result with at most 10 places; a precision of 0 or less
  // falls through to an integer result.
  if (precision > 0) {
    r.SetFloat(TZrvCoreSolver::RoundTo(x, int(std::min<int64_t>(precision, 10))));
    return 0;
  }
  // An integer argument is returned as it is, with no trip through double that could lose digits
  // above 2^53.
  if (a[0].Kind() == vkInteger) {
    r.SetInteger(a[0].IntegerValue());
    return 0;
  }
  const double rounded = TZrvCoreSolver::RoundTo(x, 0);
  // The valid range is [-2^63, 2^63): the lower end is exactly representable as int64, the upper
  // is not, so the cast that follows cannot overflow.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    return kZrvErrOutOfRange;
  r.SetInteger(int64_t(rounded));
  return 0;
}

int HexStr(TZrvCoreSolver&, TZrvVariant* a, int n, TZrvVariant& r) {
  // Only the low 32 bits are shown, so -1 becomes FFFFFFFF.
  const uint32_t value = uint32_t(uint64_t(Integer(a[0])));
  // Digits is a minimum width filled with leading zeros; it never cuts digits off. 255 with 4
  // gives "00FF", and with 1 gives "FF".
  const int64_t digits = Given(a, n, 1) ? Integer(a[1]) : 1;
  if (digits > kMaxResultLength) return TooLong();
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  std::u16string out;
  for (int64_t i = end.ptr - buffer; i < digits; ++i)
    out += u'0';
  // to_chars writes lower-case hex, and subtracting 32 turns 'a' to 'f' into 'A' to 'F'.
  for (const char* p = buffer; p < end.ptr; ++p)
    out += char16_t(*p >= 'a' ? *p - 32 : *p);
  r.SetText(std::move(out));
  return 0;
}

int TestBit(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const uint32_t value = uint32_t(uint64_t(Integer(a[0])));
  // C++ % keeps the sign of the dividend, so -1 % 32 is -1; adding 32 makes it 31. The bit number
  // therefore wraps into 0 to 31 either way.
  int64_t bit = Integer(a[1]) % 32;
  if (bit < 0) bit += 32;
  r.SetInteger((value >> bit) & 1u);
  return 0;
}

// The signed argument is reinterpreted as its 64-bit two's-complement pattern, so BitNot(0) gives
// -1 and the bit operations act on every bit.
uint64_t U(const TZrvVariant& v) {
  return uint64_t(Integer(v));
}

int BitAnd(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(U(a[0]) & U(a[1])));
  return 0;
}
int BitAndNot(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(U(a[0]) & ~U(a[1])));
  return 0;
}
int BitOr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(U(a[0]) | U(a[1])));
  return 0;
}
int BitXor(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(U(a[0]) ^ U(a[1])));
  return 0;
}
int BitNot(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetInteger(int64_t(~U(a[0])));
  return 0;
}
// Shifts by 64 or more, or by a negative count, give 0.
int BitShl(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t n = Integer(a[1]);
  r.SetInteger(n < 0 || n >= 64 ? 0 : int64_t(U(a[0]) << n));
  return 0;
}
int BitShr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const int64_t n = Integer(a[1]);
  // The value is shifted as unsigned, so zeros come in from the left: BitShr(-1, 60) gives 15, not
  // -1.
  r.SetInteger(n < 0 || n >= 64 ? 0 : int64_t(U(a[0]) >> n));
  return 0;
}

int IsUndef(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // The result is 1 only for a NULL argument; 0, an empty text and every other value give 0.
  r.SetInteger(a[0].IsNull() ? 1 : 0);
  return 0;
}

int NewGuid(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  uint8_t bytes[16] = {};
  // Random bytes are drawn only in full mode. In any other mode the bytes stay zero and the solver
  // is told that the result depends on the record.
  if (solver.Mode() == kModeFull) {
    // One generator per thread, seeded once from random_device on that thread's first call, so
    // threads never share its state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    for (int i = 0; i < 16; i += 8) {
      const uint64_t v = generator();
      for (int j = 0; j < 8; ++j)
        bytes[i + j] = uint8_t(v >> (8 * j));
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // variant 1
  } else {
    solver.MarkRecordDependent();
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out = u"{";
  for (int i = 0; i < 16; ++i) {
    // The hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 upper-case hex digits, 38
    // characters with the braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
    out += char16_t(kHex[bytes[i] >> 4]);
    out += char16_t(kHex[bytes[i] & 15]);
  }
  out += u'}';
  r.SetText(std::move(out));
  return 0;
}

int Today(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetDate(DateToDayNumber(TodayPacked()));
  return 0;
}

int Now(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetTime(CurrentTimeUnits());
  return 0;
}

// Str (Value [, Width [, Precision [, ThousandSeparator [, FillChar [,
// DecimalChar]]]]]).
int Str(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  if (a[0].IsNull()) {
    r.TextBuffer().clear();
    return 0;
  }
  int table = 0, column = 0;
  // An integer read from an enumeration column is shown as the text of that enumeration value
  // instead of as a number. Only a field argument with a table in the context qualifies.
  if (solver.FieldArgument(0, table, column) && solver.Context() &&
      solver.Context()->Table(table) && a[0].Kind() == vkInteger) {
    const TZrvRelation& relation = *solver.Context()->Table(table)->Relation;
    if (column >= 1 && column <= relation.ColumnCount() &&
        relation.ColumnKind(column) == TZrvColumnKind::Enumeration) {
      r.SetAnsiText(relation.EnumValueText(column, int(a[0].IntegerValue())));
      return 0;
    }
  }
  // Booleans and dates are formatted as their numeric value; any other kind, such as text, is a
  // type mismatch.
  if (a[0].Kind() != vkInteger && a[0].Kind() != vkFloat && a[0].Kind() != vkBoolean &&
      a[0].Kind() != vkDate)
    return Error(solver, kZrvErrTypeMismatch, ValueTypeName(a[0]) + u" -> Real");
  // Width is clamped to 0 through 80 and precision to 0 through 11. Only the first character of
  // the separator, fill and decimal texts is used.
  const int64_t width = std::clamp<int64_t>(Given(a, n, 1) ? Integer(a[1]) : 1, 0, 80);
  const int64_t precision = std::clamp<int64_t>(Given(a, n, 2) ? Integer(a[2]) : 0, 0, 11);
  const std::u16string thousands = Given(a, n, 3) ? Text(a[3]) : std::u16string();
  const std::u16string fill = Given(a, n, 4) ? Text(a[4]) : std::u16string(u" ");
  char16_t decimal = char16_t(uint8_t(solver.Host().Settings->DecimalSeparator));
  if (Given(a, n, 5) && !Text(a[5]).empty()) decimal = Text(a[5])[0];
  std::string digits;
  // An integer with no decimals goes through to_string, which keeps every digit of a large int64
  // that a double would round.
  if (a[0].Kind() == vkInteger && precision == 0) {
    digits = std::to_string(a[0].IntegerValue());
  } else {
    const double x = Real(a[0]);
    if (!std::isfinite(x)) return kZrvErrOutOfRange;
    // 400 characters hold the longest fixed form, about 309 integer digits plus sign, point and 11
    // decimals.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, int(precision));
    digits.assign(buffer, end.ptr);
    // A value that rounds to zero, such as -0.001 with 2 places, prints as "-0.00"; the sign is
    // dropped, giving "0.00".
    if (digits.find_first_not_of("-0.") == std::string::npos && digits[0] == '-')
      digits.erase(0, 1); // no "-0"
  }
  std::u16string out;
  const size_t point = digits.find('.');
  const size_t intEnd = point == std::string::npos ? digits.size() : point;
  // For 1234567 with "," the separator follows digits with 6 and 3 digits left of the point,
  // giving "1,234,567". For "-123" the '-' is not a digit, so no separator follows it.
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (i == point) {
      out += decimal;
      continue;
    }
    out += char16_t(c);
    // A separator before every group of three digits left of the point,
    // where a digit precedes.
    const size_t left = intEnd - i - 1;
    if (!thousands.empty() && i < intEnd && left > 0 && left % 3 == 0 && c >= '0' && c <= '9')
      out += thousands[0];
  }
  const char16_t pad = fill.empty() ? u' ' : fill[0];
  // Padding goes on the left up to Width; a longer text is never cut.
  if (int64_t(out.size()) < width) out.insert(0, size_t(width) - out.size(), pad);
  r.SetText(std::move(out));
  return 0;
}

int Calc(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // The argument is already evaluated when the routine runs, so its value, of whatever kind, is
  // the result.
  r = a[0];
  return 0;
}

int Note(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // NULL gives an empty text; any other value gives its text form.
  r.SetText(a[0].IsNull() ? std::u16string() : a[0].AsText());
  return 0;
}

// The console of a terminal program: the machine keeps no cursor.
int Console(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetInteger(0);
  return 0;
}

int WhereXY(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  // Serves both WhereX and WhereY, which always report position 1.
  r.SetInteger(1);
  return 0;
}

int FileNo(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  // The context's default table number, or 0 when there is no context.
  r.SetInteger(solver.Context() ? solver.Context()->DefaultTable : 0);
  return 0;
}

int MaxFile(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  int highest = 0;
  // Scans every number up to Highest and keeps the last one that holds a table, so gaps are
  // skipped; 0 when no table is open.
  for (int t = 1; solver.Context() && t <= solver.Context()->Highest(); ++t)
    if (solver.Context()->Table(t)) highest = t;
  r.SetInteger(highest);
  return 0;
}

int FindTable(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& name = Text(a[0]);
  r.SetInteger(0);
  // The scan stops at the first match, so with duplicate names the lowest table number wins; 0
  // means no table has that name.
  for (int t = 1; solver.Context() && t <= solver.Context()->Highest(); ++t)
    if (const auto* table = solver.Context()->Table(t))
      if (SameText(Utf8ToWide(AnsiToUtf8(BareTableName(*table->Relation))), name)) {
        r.SetInteger(t);
        break;
      }
  return 0;
}

int UserNo(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  r.SetInteger(solver.Host().UserNumber);
  return 0;
}

int NetId(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  r.SetText(Utf8ToWide(solver.Host().NetId));
  return 0;
}

int PrivDir(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when it is set and non-empty; otherwise "/tmp".
  r.SetText(Utf8ToWide(tmp && *tmp ? tmp : "/tmp"));
  return 0;
}

int NHandles(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetInteger(OpenTextFileCount());
  return 0;
}

// Subst (OldString, NewString): from now on the session's file names that
// begin with OldString (a drive such as "X:" or any other beginning,
// compared without regard to case) begin with NewString instead; an empty
// NewString removes the substitution. The number of substitutions in
// force; an empty OldString, a text of more than 1024 bytes or a 65th
// substitution is error 43. The names still go through the same routines,
// so a substitution reaches no file the program could not name itself.
int Subst(TZrvCoreSolver& s, TZrvVariant* a, int, TZrvVariant& r) {
  const int count = s.Host().Substitute(FileName(a[0]), FileName(a[1]));
  // A negative count from the host marks one of the rejections listed above.
  if (count < 0) return Error(s, kZrvErrOutOfRange, u"");
  r.SetInteger(count);
  return 0;
}

int NotAvailable(TZrvCoreSolver& solver, const char* name) {
  // Error 123, with a message naming the routine; Halt and ExecProg both end here.
  return Error(solver, 123, Ascii(name) + u" is not available yet");
}

int Halt(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, "Halt");
}
int ExecProg(TZrvCoreSolver& s, TZrvVariant*, int, TZrvVariant&) {
  return NotAvailable(s, "ExecProg");
}

int CreateObject(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string& name = Text(a[0]);
  // The name is converted to ANSI lossily before the class lookup; an id of 0 means no class has
  // that name.
  const int id = EasyObjectClasses().FindClassByName(WideToAnsiLossy(name));
  if (id == 0) return Error(solver, 132, name);
  // The exception class gets its own value type rather than the generic instance created below.
  if (id == ExceptionClassId()) {
    r.SetObject(std::make_shared<TZrvExceptionValue>());
    return 0;
  }
  std::shared_ptr<TZrvObjectValue> object = CreateInstanceValue(id, 0);
  if (!object) return Error(solver, 132, name);
  r.SetObject(std::move(object));
  return 0;
}

// Automation objects exist only as the application registers their classes
// (lang/ZrvAutomation.h); the system has none of its own.
int CreateOleObject(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  // A NULL result means no registered class answers to the name, and that gives error 132.
  std::shared_ptr<IZrvAutomationObject> object = CreateAutomationObject(Text(a[0]));
  if (!object) return Error(solver, 132, Text(a[0]));
  r.SetObject(std::move(object));
  return 0;
}

std::u16string Entity(char16_t c) {
  // The names for U+00C0 through U+00FF, indexed by c minus 0xC0. The two null entries, for 0xD7
  // and 0xF7, fall back to the numeric form, so 0xE9 is "&eacute;" and 0xD7 is "&#215;".
  static constexpr const char* kLetters[64] = {
      "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig", "Ccedil",
      "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc", "Iuml",
      "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",  nullptr,
      "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN", "szlig",
      "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig", "ccedil",
      "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc", "iuml",
      "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",  nullptr,
      "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn", "yuml"};
  const char* name = c == u'"'                ? "quot"
                     : c == u'&'              ? "amp"
                     : c == u'<'              ? "lt"
                     : c == u'>'              ? "gt"
                     : c == 0xA2              ? "cslash"
                     : c == 0xA9              ? "copy"
                     : c >= 0xC0 && c <= 0xFF ? kLetters[c - 0xC0]
                                              : nullptr;
  if (name) return u"&" + Ascii(name) + u";";
  // Any other character from 128 to 255 becomes a decimal reference. Characters below 128 that are
  // not markup, and everything above 255, pass through unchanged.
  if (c >= 128 && c <= 255) return u"&#" + Ascii(std::to_string(int(c))) + u";";
  return std::u16string(1, c);
}

int ToHtml(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  r.SetText(HtmlEscaped(Text(a[0])));
  return 0;
}

// Arrays passed by name.
TZrvArrayValue* ArrayArg(TZrvCoreSolver& solver, int index) {
  // A routine reaching this throws when its argument is not an array variable passed by name, so
  // none of them needs its own null check.
  TZrvArrayValue* array = solver.ArrayArgument(index);
  if (!array) throw EZrvEngine(kZrvErrArrayExpected, std::u16string());
  return array;
}

int High(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  // The dimension comes first and the array second.
  TZrvArrayValue* array = ArrayArg(solver, 1);
  const int64_t dimension = Integer(a[0]);
  // Dimensions are counted from 1, and any other number gives the value-exceeds-range code.
  if (dimension < 1 || dimension > array->Dimensions()) return kLangErrValueExceedsRange;
  r.SetInteger(array->Bound(int(dimension)));
  return 0;
}

int Redim(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  TZrvArrayValue* array = ArrayArg(solver, 0);
  std::vector<int32_t> bounds;
  // Each argument after the array sets the upper bound of one dimension, so the table's maximum of
  // 11 arguments allows up to 10 dimensions.
  for (int i = 1; i < n; ++i) {
    const int64_t bound = Integer(a[i]);
    if (bound < 0 || bound > kMaxArrayBound) return kZrvErrOutOfRange;
    bounds.push_back(int32_t(bound));
  }
  array->Resize(bounds); // raises 127 beyond 16 MB
  r.SetInteger(0);
  return 0;
}

int ClrArray(TZrvCoreSolver& solver, TZrvVariant*, int, TZrvVariant& r) {
  ArrayArg(solver, 0)->ClearValues();
  r.SetInteger(0);
  return 0;
}

// The element number (from 0, in storage order) of the first element equal
// to Value, -1 when there is none.
int InArray(TZrvCoreSolver& solver, TZrvVariant* a, int, TZrvVariant& r) {
  TZrvArrayValue* array = ArrayArg(solver, 1);
  r.SetInteger(-1);
  // A NULL value is never looked for, so the result stays -1.
  if (a[0].IsNull()) return 0;
  std::vector<int32_t> index(size_t(array->Dimensions()), 0);
  for (int64_t element = 0; element < array->ElementCount(); ++element) {
    const int c = solver.CompareVariants(a[0], array->Get(index));
    // The comparison gives 2 for equal values.
    if (c == 2) {
      r.SetInteger(element);
      return 0;
    }
    // The index counts like an odometer, with the last dimension fastest. With bounds 1 and 2,
    // element 3 is index (1,0), after (0,0), (0,1) and (0,2).
    for (int d = array->Dimensions() - 1; d >= 0; --d) {
      if (++index[size_t(d)] <= array->Bound(d + 1)) break;
      index[size_t(d)] = 0;
    }
  }
  return 0;
}

// Large values of the current record, passed as fields.
int MemoLen(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  // The length is counted in UTF-16 code units of the memo's text; NULL counts as 0.
  r.SetInteger(a[0].IsNull() ? 0 : int64_t(a[0].AsText().size()));
  return 0;
}

int MemoStr(TZrvCoreSolver&, TZrvVariant* a, int, TZrvVariant& r) {
  const std::u16string text = a[0].IsNull() ? std::u16string() : a[0].AsText();
  const int64_t n = Integer(a[1]);
  // Unlike LeftStr, a count of 0 or less returns the whole text, not an empty one.
  r.SetText(n <= 0 ? text : text.substr(0, size_t(std::min<int64_t>(n, text.size()))));
  return 0;
}

// Writes a Memo's text (CharSet 1: code page 850, else Windows-1252; line
// breaks CR LF) to a file. 0 for success, else the engine's write error.
int CopyMemo(TZrvCoreSolver& solver, TZrvVariant* a, int n, TZrvVariant& r) {
  const std::string path = solver.Host().ResolvePath(FileName(a[1]));
  // A name that cannot be resolved is error 26, raised rather than returned as a result.
  if (path.empty()) return Error(solver, 26, u"");
  std::string bytes = a[0].IsNull() ? std::string() : WideToAnsiLossy(a[0].AsText());
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A lone CR becomes CR LF, an existing CR LF is copied as it is, and a bare LF stays bare.
    // "a\rb\r\nc" is written as "a\r\nb\r\nc".
    if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) {
      out += "\r\n";
      continue;
    }
    out += bytes[i];
  }
  // The code-page conversion runs after the line breaks are fixed, on the ANSI bytes.
  if (Given(a, n, 2) && Integer(a[2]) == 1) out = AnsiToOem(out);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), std::streamsize(out.size()));
  // The result is 3 when the file could not be opened or written; the stream closes when the
  // routine returns.
  r.SetInteger(file.good() ? 0 : 3);
  return 0;
}

int PlaySound(TZrvCoreSolver&, TZrvVariant*, int, TZrvVariant& r) {
  r.SetInteger(0); // sound is not played on this system
  return 0;
}

// Each entry gives a routine's name, its function, the least and the most arguments it takes, and
// its flags. GotoXY is served by Console, and WhereX and WhereY both by WhereXY.
constexpr TZrvRoutineDef kRoutines[] = {
    {"High", High, 2, 2, rfReferences},
    {"Note", Note, 1, 1, 0},
    {"CopyMemo", CopyMemo, 2, 3, rfOutside | rfReferences},
    {"FileNo", FileNo, 0, 0, 0},
    {"TestBit", TestBit, 2, 2, rfNullIn},
    {"MaxFile", MaxFile, 0, 0, 0},
    {"FindTable", FindTable, 1, 1, rfNullIn},
    {"Round", Round, 2, 2, rfNullIn},
    {"UserNo", UserNo, 0, 0, 0},
    {"Calc", Calc, 1, 1, 0},
    {"NTimes", NTimes, 2, 2, rfNullIn},
    {"Exchange", Exchange, 3, 3, rfNullIn},
    {"GotoXY", Console, 2, 2, rfOutside},
    {"Str", Str, 1, 6, rfReferences},
    {"Halt", Halt, 0, 1, rfOutside},
    {"Subst", Subst, 2, 2, rfOutside},
    {"Today", Today, 0, 0, 0},
    {"Now", Now, 0, 0, 0},
    {"LeftStr", LeftStr, 2, 2, rfNullIn},
    {"RightStr", RightStr, 2, 2, rfNullIn},
    {"PlaySound", PlaySound, 1, 1, rfOutside | rfReferences},
    {"WhereX", WhereXY, 0, 0, 0},
    {"WhereY", WhereXY, 0, 0, 0},
    {"Redim", Redim, 2, 11, rfReferences | rfNullIn},
    {"InArray", InArray, 2, 2, rfReferences},
    {"ClrArray", ClrArray, 1, 1, rfReferences},
    {"NetId", NetId, 0, 0, rfFullOnly},
    {"ExecProg", ExecProg, 1, 1, rfOutside},
    {"PrivDir", PrivDir, 0, 0, rfFullOnly},
    {"NHandles", NHandles, 0, 0, rfFullOnly},
    {"MemoStr", MemoStr, 2, 2, rfReferences},
    {"MemoLen", MemoLen, 1, 1, rfReferences},
    {"BitAnd", BitAnd, 2, 2, rfNullIn},
    {"BitAndNot", BitAndNot, 2, 2, rfNullIn},
    {"BitOr", BitOr, 2, 2, rfNullIn},
    {"FillStr", FillStr, 3, 3, rfNullIn},
    {"ToHtml", ToHtml, 1, 1, rfNullIn},
    {"CreateObject", CreateObject, 1, 1, rfOutside | rfNullIn},
    {"CreateOleObject", CreateOleObject, 1, 1, rfOutside | rfNullIn},
    {"BitNot", BitNot, 1, 1, rfNullIn},
    {"BitXor", BitXor, 2, 2, rfNullIn},
    {"BitShl", BitShl, 2, 2, rfNullIn},
    {"BitShr", BitShr, 2, 2, rfNullIn},
    {"HexStr", HexStr, 1, 2, rfNullIn},
    {"IsUndef", IsUndef, 1, 1, 0},
    {"NewGuid", NewGuid, 0, 0, 0},
};

} // namespace

// Each character goes through Entity, so "<a>" becomes "&lt;a&gt;". ToHtml uses it directly, and
// Memo2Html calls it per character.
std::u16string routine::HtmlEscaped(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text)
    out += Entity(c);
  return out;
}

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const TZrvRoutineDef> MiscRoutines() {
  return kRoutines;
}

} // namespace zarvo
