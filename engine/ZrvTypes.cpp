/*
 * Checks column kinds, values, GUID text, table levels and identifiers for the engine, either
 * raising an engine error through ZrvRaise or returning a code. CheckValueCode does the value
 * checking: it returns 0 or an error code and fills in the argument text, and CheckValue raises
 * that code. GUID parsing and formatting share one byte-order table, so formatted text parses back
 * to the same bytes. Identifier rules depend on the level: level 4 and up allows any character
 * above 31, lower levels allow a small alphabet, and index names also reject reserved prefixes.
 */
#include "engine/ZrvTypes.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace zarvo {
namespace {

// LevelInfo indexes this table by level - 1, so row n must describe level n.
constexpr TZrvLevelInfo kLevels[kZrvMaxLevel] = {
    // level, oem, real48, signature, driver, kinds16+, constraints, printable names,
    // null for all, strong encryption, wide names, indexes, index name length, string length
    {1, true, true, false, false, false, false, false, false, false, false, 15, 12, 255},
    {2, false, false, true, false, false, false, false, false, false, false, 15, 44, 255},
    {3, false, false, true, true, true, false, false, false, false, false, 15, 44, 255},
    {4, false, false, true, true, true, true, true, true, true, false, 50, 44, 32767},
    {5, false, false, true, true, true, true, true, true, true, true, 50, 44, 32767},
};

} // namespace

// --- kinds -----------------------------------------------------------------

TZrvColumnKind CheckKind(int code, std::string_view argument) {
  // Bits outside kZrvKindMask are dropped before the lookup, so extra flag bits in code never make
  // a known kind unknown.
  const std::optional<TZrvColumnKind> kind = ColumnKindOf(code & kZrvKindMask);
  if (!kind) ZrvRaise(kZrvErrUnknownFieldType, argument);
  return *kind;
}

void CheckKindForLevel(TZrvColumnKind kind, int length, int level, std::string_view argument) {
  const TZrvColumnKind k = kind;
  // This depends on the enum's declaration order: every kind declared from Integer through Guid
  // needs level 3 or higher.
  if (k >= TZrvColumnKind::Integer && k <= TZrvColumnKind::Guid && level < 3)
    ZrvRaise(kZrvErrLevelNotSupported, argument);
  if (k == TZrvColumnKind::String || k == TZrvColumnKind::WideString) {
    // For example, length 300 raises at level 3 but passes at level 4, and 40000 raises at every
    // level.
    if (length > 32767 || (length > 255 && level < 4)) ZrvRaise(kZrvErrLevelNotSupported, argument);
  }
}

void CheckColumnExpression(TZrvColumnKind kind, int level, bool calculated,
                           std::string_view argument) {
  const TZrvColumnKind k = kind;
  // Memo, Blob, Relation and WideMemo columns never take an expression, and at level 3 or below
  // only calculated columns may.
  if (k == TZrvColumnKind::Memo || k == TZrvColumnKind::Blob || k == TZrvColumnKind::Relation ||
      k == TZrvColumnKind::WideMemo || (level <= 3 && !calculated))
    ZrvRaise(kZrvErrLevelNotSupported, argument);
}

// --- value check -------------------------------------------------------------

const char* ValueKindName(int valueKind) {
  switch (valueKind) {
  case vkInteger:
    return "Integer";
  case vkFloat:
    return "Float";
  case vkText:
    return "String";
  case vkTime:
    return "Time";
  case vkDate:
    return "Date";
  case vkTimeStamp:
    return "DateTime";
  case vkBoolean:
    return "Boolean";
  case vkBinary:
    return "Blob";
  default:
    return "Unknown";
  }
}

// Returns 0 when the value fits. Otherwise it returns the error code and sets argument to the
// column name, a "kind->kind" pair or the offending text.
int CheckValueCode(const TZrvVariant& value, const TZrvColumnShape& column, std::string& argument) {
  const TZrvColumnKind kind = column.Kind;
  const auto fail = [&](int code, std::string_view text) {
    argument.assign(text);
    return code;
  };
  // For example, a Float value in a SmallInt column gives "Float->" followed by KindName of the
  // column kind.
  const auto mismatch = [&]() {
    return fail(kZrvErrTypeMismatch,
                std::string(ValueKindName(value.Kind())) + "->" + KindName(column.Kind));
  };
  // The comparison uses the 64-bit value, so 70000 offered to a SmallInt fails with out-of-range
  // naming the column instead of wrapping.
  const auto inRange = [&](int64_t low, int64_t high) {
    const int64_t v = value.IntegerValue();
    return v >= low && v <= high ? 0 : fail(kZrvErrOutOfRange, column.Name);
  };
  // The text must convert character by character; the first character WideCharToAnsi refuses makes
  // the value count as wide text.
  const auto ansiOnly = [&]() {
    uint8_t out;
    for (char16_t c : value.TextValue())
      if (!WideCharToAnsi(c, out)) return false;
    return true;
  };

  // Null is tested before the kind, so a null value is never a type mismatch, whatever the column.
  if (value.IsNull()) return column.Nullable ? 0 : fail(kZrvErrNotNull, column.Name);
  const uint16_t vk = value.Kind();
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
    if (vk != vkText) return mismatch();
    if (!ansiOnly()) return fail(kZrvErrTypeMismatch, std::string("WideString->") + KindName(kind));
    // Char allows at most one character. For String the limit is column.Length, and a negative
    // length counts as 0, so then any non-empty text fails.
    if (value.TextValue().size() >
        (kind == TZrvColumnKind::Char ? 1u : size_t(std::max(column.Length, 0))))
      return fail(kZrvErrValueExceedsRange, column.Name);
    return 0;
  case TZrvColumnKind::WideString:
    if (vk != vkText) return mismatch();
    if (value.TextValue().size() > size_t(std::max(column.Length, 0)))
      return fail(kZrvErrValueExceedsRange, column.Name);
    return 0;
  case TZrvColumnKind::Relation:
    return vk == vkText ? 0 : mismatch();
  case TZrvColumnKind::SmallInt:
    return vk == vkInteger ? inRange(INT16_MIN, INT16_MAX) : mismatch();
  case TZrvColumnKind::Byte:
    return vk == vkInteger ? inRange(0, 255) : mismatch();
  case TZrvColumnKind::Boolean:
    if (vk == vkBoolean) return 0;
    return vk == vkInteger ? inRange(0, 1) : mismatch();
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
    return vk == vkInteger ? inRange(0, INT32_MAX) : mismatch();
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
    return vk == vkInteger ? inRange(INT32_MIN, INT32_MAX) : mismatch();
  case TZrvColumnKind::LargeInt:
    return vk == vkInteger ? 0 : mismatch();
  case TZrvColumnKind::Enumeration: {
    const int64_t count = int64_t(column.EnumValues.size());
    // Integers from 0 through count inclusive pass, e.g. 0 to 3 for three names.
    if (vk == vkInteger) return inRange(0, count);
    if (vk != vkText) return mismatch();
    const std::u16string& text = value.TextValue();
    // A single character from 1 to 15 is taken as an ordinal and checked against count. Other text
    // must equal a name exactly after conversion; text that fails conversion or matches no name
    // raises unknown identifier with a lossy copy.
    if (text.size() == 1 && text[0] >= 1 && text[0] <= 15)
      return text[0] <= count ? 0 : fail(kZrvErrOutOfRange, column.Name);
    std::string ansi;
    if (WideToAnsi(text, ansi))
      for (const std::string& name : column.EnumValues)
        if (name == ansi) return 0;
    return fail(kZrvErrUnknownIdentifier, WideToAnsiLossy(text));
  }
  case TZrvColumnKind::Float:
    return vk == vkFloat ? 0 : mismatch();
  case TZrvColumnKind::Date: {
    if (vk != vkDate) return mismatch();
    static const int32_t kFirst = DateToDayNumber(PackDate(1, 1, 1));
    static const int32_t kLast = DateToDayNumber(PackDate(9999, 12, 31));
    const int32_t day = value.DateValue();
    // Day 0 passes, as does any day from 1 January of year 1 through 31 December 9999.
    return day == 0 || (day >= kFirst && day <= kLast) ? 0 : fail(kZrvErrOutOfRange, column.Name);
  }
  case TZrvColumnKind::Time: {
    if (vk != vkTime) return mismatch();
    const int64_t units = value.TimeValue();
    // The upper bound kZrvUnitsPerDay is itself accepted, while the DateTime check below requires
    // Time strictly under kZrvMsPerDay.
    return units >= 0 && units <= kZrvUnitsPerDay ? 0 : fail(kZrvErrOutOfRange, column.Name);
  }
  case TZrvColumnKind::DateTime: {
    if (vk != vkTimeStamp) return mismatch();
    const TZrvTimeStamp stamp = value.TimeStampValue();
    const TZrvDateParts d = UnpackDate(stamp.Date);
    // A date counts as valid when its unpacked parts encode back to the same packed value; 0 is
    // accepted as well.
    const bool dateOk = stamp.Date == 0 || EncodeDateChecked(d.Year, d.Month, d.Day) == stamp.Date;
    return dateOk && stamp.Time >= 0 && stamp.Time < kZrvMsPerDay
               ? 0
               : fail(kZrvErrOutOfRange, column.Name);
  }
  case TZrvColumnKind::Guid: {
    if (vk != vkText) return mismatch();
    // Empty text is treated like null.
    if (value.TextValue().empty()) return column.Nullable ? 0 : fail(kZrvErrNotNull, column.Name);
    uint8_t bytes[16];
    // Text that does not parse as a GUID is reported as a type mismatch, not out of range.
    return TryParseGuid(value.TextValue(), bytes) ? 0 : mismatch();
  }
  default:
    return mismatch();
  }
}

void CheckValue(const TZrvVariant& value, const TZrvColumnShape& column) {
  std::string argument;
  if (const int code = CheckValueCode(value, column, argument)) ZrvRaise(code, argument);
}

// --- GUIDs -------------------------------------------------------------------

namespace {

template <class C> int HexValue(C c) {
  if (c >= C('0') && c <= C('9')) return c - C('0');
  if (c >= C('A') && c <= C('F')) return c - C('A') + 10;
  if (c >= C('a') && c <= C('f')) return c - C('a') + 10;
  return -1;
}

// Byte order of the text: the first three groups are little-endian numbers.
constexpr int kGuidTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

template <class C> bool ParseGuidT(std::basic_string_view<C> text, uint8_t (&bytes)[16]) {
  // After the length and brace checks, the loop reads 16 hex pairs, expecting a dash before pairs
  // 4, 6, 8 and 10.
  if (text.size() != kZrvGuidTextLength || text.front() != C('{') || text.back() != C('}'))
    return false;
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != C('-')) return false;
      ++pos;
    }
    const int high = HexValue(text[pos]), low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    // kGuidTextOrder sends text pair i to its byte slot, e.g. the first pair lands in bytes[3].
    bytes[kGuidTextOrder[i]] = uint8_t(high * 16 + low);
    pos += 2;
  }
  // After 16 pairs and four dashes pos is 37, so this holds only when the closing brace follows
  // the last pair directly.
  return pos == kZrvGuidTextLength - 1;
}

} // namespace

bool TryParseGuid(std::u16string_view text, uint8_t (&bytes)[16]) {
  return ParseGuidT(text, bytes);
}
bool TryParseGuid(std::string_view text, uint8_t (&bytes)[16]) {
  return ParseGuidT(text, bytes);
}

// Writes 38 characters (braces, 32 uppercase hex digits and four dashes) with no terminator and
// returns that count; out must have room for them. It uses the same order table as parsing, so the
// text parses back to the input bytes.
size_t GuidText(const uint8_t* bytes, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t at = 0;
  out[at++] = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    const uint8_t b = bytes[kGuidTextOrder[i]];
    out[at++] = kHex[b >> 4];
    out[at++] = kHex[b & 15];
  }
  out[at++] = '}';
  return at;
}

std::string GuidText(const uint8_t* bytes) {
  // The string of kZrvGuidTextLength characters is filled in place by the overload above.
  std::string text(kZrvGuidTextLength, '\0');
  GuidText(bytes, text.data());
  return text;
}

// --- levels and identifiers ----------------------------------------------------

const TZrvLevelInfo& LevelInfo(int level) {
  // An invalid level raises before kLevels is indexed.
  if (!IsValidLevel(level)) ZrvRaise(kZrvErrLevelNotSupported);
  return kLevels[level - 1];
}

namespace {

template <class C> bool IsNameLetter(C c) {
  // The unsigned conversion makes char values above 127 compare as 128 to 255 instead of
  // negatives, so the listed codes can match.
  const auto u = std::make_unsigned_t<C>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == 196 || u == 214 || u == 220 ||
         u == 223 || u == 228 || u == 246 || u == 252;
}

template <class C> bool IsValidIdentifierT(std::basic_string_view<C> name, int level) {
  if (name.empty() || name.size() > kZrvMaxIdentifierLength) return false;
  // At level 4 and above, any character above 31 passes, spaces and punctuation included; the
  // length limit applies at every level.
  if (level >= 4) {
    for (C c : name)
      if (std::make_unsigned_t<C>(c) <= 31) return false;
    return true;
  }
  // Below level 4, the first character must be a letter and the rest letters, digits, '-', '_' or
  // '@'.
  if (!IsNameLetter(name[0])) return false;
  for (C c : name.substr(1))
    if (!IsNameLetter(c) && !(c >= C('0') && c <= C('9')) && c != C('-') && c != C('_') &&
        c != C('@'))
      return false;
  return true;
}

template <class C> bool StartsWithNoCase(std::basic_string_view<C> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const C c = text[i];
    // Only ASCII letters of text are uppercased, and the prefix goes through AnsiUpper, so "sys",
    // "SYS" and "Sys" all match.
    const C upper = (c >= C('a') && c <= C('z')) ? C(c - 32) : c;
    if (upper != C(AnsiUpper(prefix[i]))) return false;
  }
  return true;
}

template <class C> bool IsValidIndexNameT(std::basic_string_view<C> name, int level) {
  // For example, "Sys1" and "TMPIDXa" are rejected even though both are valid identifiers.
  return IsValidIdentifierT(name, level) && !StartsWithNoCase(name, "sys") &&
         !StartsWithNoCase(name, "tmpIdx");
}

} // namespace

bool IsValidIdentifier(std::string_view name, int level) {
  return IsValidIdentifierT(name, level);
}
bool IsValidIdentifier(std::u16string_view name, int level) {
  return IsValidIdentifierT(name, level);
}
bool IsValidIndexName(std::string_view name, int level) {
  return IsValidIndexNameT(name, level);
}
bool IsValidIndexName(std::u16string_view name, int level) {
  return IsValidIndexNameT(name, level);
}

void CheckIdentifier(std::string_view name, int level) {
  if (!IsValidIdentifier(name, level)) ZrvRaise(kZrvErrInvalidIdentifier, name);
}

void CheckIdentifier(std::u16string_view name, int level) {
  // The wide overload raises through ZrvRaiseW, so the error keeps the name's wide text.
  if (!IsValidIdentifier(name, level)) ZrvRaiseW(kZrvErrInvalidIdentifier, std::u16string(name));
}

void CheckIndexName(std::string_view name, int level) {
  if (!IsValidIndexName(name, level)) ZrvRaise(kZrvErrInvalidIndexName, name);
}

void CheckIndexName(std::u16string_view name, int level) {
  if (!IsValidIndexName(name, level)) ZrvRaiseW(kZrvErrInvalidIndexName, std::u16string(name));
}

} // namespace zarvo
