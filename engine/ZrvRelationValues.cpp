// TZrvRelation: typed reads and writes of column values inside record
// images, the value-writing algorithm and display texts.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvRelationServices.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFloatText.h"
#include "util/qvMemory.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zarvo {
namespace {

// The day number of a stored packed date. A packed date that no calendar day
// has (29 February of a common year, day 0, month 13, a year outside
// 1..9999) raises 137 like the same date given as text: it is never moved to
// a neighbouring day. 0 (no date) stays 0.
int32_t CheckedDayNumber(int32_t packed) {
  // Zero means no date and is returned as day 0 without any check, so an empty Date column reads
  // as day 0 and not as an error.
  if (packed == 0) return 0;
  const TZrvDateParts parts = UnpackDate(packed);
  // Round-trip check: the packed value is split into year, month and day and encoded again. Any
  // value that does not come back identical is rejected with its parts in the message, so a stored
  // impossible date is never silently normalised.
  if (packed < 0 || EncodeDateChecked(parts.Year, parts.Month, parts.Day) != packed)
    ZrvRaise(kZrvErrInvalidDate, std::to_string(parts.Day) + "." + std::to_string(parts.Month) +
                                     "." + std::to_string(parts.Year));
  // Converted only after the check, so DateToDayNumber only ever sees a packed value that encodes
  // to itself.
  return DateToDayNumber(packed);
}

} // namespace

namespace {

// Load and Store copy bytes in host order; this assertion makes a big-endian build fail outright
// instead of reading every stored number byte-swapped.
static_assert(std::endian::native == std::endian::little,
              "record images are read as little-endian numbers in place");

// memcpy instead of a pointer cast, because column offsets inside a record image need not be
// aligned for T and a cast would also break aliasing rules.
template <class T> T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Counterpart of Load with the same alignment reasoning; writes exactly sizeof(T) bytes at p.
template <class T> void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// "Table has no record id column".
constexpr int kNoRecordIdColumn = 64;

// Error 44 with "<value kind>-><column kind>".
[[noreturn]] void RaiseMismatch(uint16_t valueKind, TZrvColumnKind columnKind) {
  // The message joins the two kind names with "->", so a text written into a Date column reads as
  // the text kind name, then "->", then the Date kind name.
  ZrvRaise(kZrvErrTypeMismatch,
           std::string(ValueKindName(valueKind)) + "->" + KindName(columnKind));
}

// Whether a zero value stands for NULL in a column of `kind` without null byte.
bool ZeroIsNull(TZrvColumnKind kind) {
  // A column either carries a presence byte as its last byte or has none; for every kind without
  // one, a zero value is the NULL encoding, so this is just the negation.
  return !KindNeedsNullByte(kind);
}

[[noreturn]] void RaiseKind(const char* what) {
  // Thrown as a precondition failure and not as an engine error code: calling a typed accessor on
  // a column of the wrong kind is a caller mistake, not bad data.
  throw EqvPreconditionFailed(std::string(what) + ": the column kind is not served");
}

// The characters of a Char or String value as stored (clamped to the column).
std::string_view StoredChars(const uint8_t* p, const TZrvColumnDef& def) {
  // Three layouts chosen by value width: a Char column or a one-byte value is a single character,
  // where a zero byte means empty; up to 256 bytes, a length byte precedes the characters; above
  // that, a 16-bit length precedes them.
  const int valueWidth = def.ValueWidth();
  const char* chars = reinterpret_cast<const char*>(p);
  if (def.Kind() == TZrvColumnKind::Char || valueWidth == 1) return {chars, p[0] != 0 ? 1u : 0u};
  if (valueWidth <= 256) {
    // The length byte is clamped so a damaged prefix cannot read past the column: with value width
    // 21 and a stored length of 200, only 20 characters are returned.
    const size_t length = std::min<size_t>(p[0], size_t(valueWidth - 1));
    return {chars + 1, length};
  }
  // Wide layout: the 16-bit prefix is clamped to width minus 2, e.g. value width 300 allows at
  // most 298 characters.
  const size_t length = std::min<size_t>(Load<uint16_t>(p), size_t(valueWidth - 2));
  return {chars + 2, length};
}

// The UTF-16 units of a WideString value (clamped), unaligned.
size_t StoredUnits(const uint8_t* p, const TZrvColumnDef& def) {
  // Units follow a 2-byte count; with value width 42 at most (42 - 2) / 2 = 20 units are returned
  // whatever the count says.
  return std::min<size_t>(Load<uint16_t>(p), size_t((def.ValueWidth() - 2) / 2));
}

char16_t UnitAt(const uint8_t* p, size_t i) {
  // Unit i sits at byte 2 + 2*i; read through Load because the column offset may be odd.
  return char16_t(Load<uint16_t>(p + 2 + 2 * i));
}

// The declared length of a string column (see TZrvStringColumnDef).
int DeclaredLength(const TZrvColumnDef& def) {
  // The cast is only valid for Char, String and WideString definitions; every caller here reaches
  // it only for those kinds.
  return static_cast<const TZrvStringColumnDef&>(def).DeclaredLength();
}

// Bounded output of a display text.
struct TTextSink {
  char16_t* Out;
  size_t Capacity;
  size_t Length = 0;

  // Characters beyond the capacity are counted but not stored.
  void Put(char16_t c) {
    if (Length < Capacity) Out[Length] = c;
    ++Length;
  }
  void PutAscii(const char* text, size_t n) {
    // Each byte is widened as is, so only plain ASCII text should come through here.
    for (size_t i = 0; i < n; ++i)
      Put(char16_t(uint8_t(text[i])));
  }
  void PutAnsi(std::string_view text) {
    // Unlike PutAscii, each byte goes through the ANSI code page mapping.
    for (char c : text)
      Put(AnsiCharToWide(uint8_t(c)));
  }
};

// Fixed-point text of `value` with `decimals` places; a result that shows
// only zeros loses its minus sign.
size_t FixedText(double value, int decimals, char* out, size_t size) {
  // Infinity and NaN have no fixed-point form, so they take the general float text.
  if (!std::isfinite(value)) return FloatToText(value, out);
  const auto [end, ec] = std::to_chars(out, out + size, value, std::chars_format::fixed, decimals);
  // A buffer too small for the fixed form also falls back to the general text instead of failing.
  if (ec != std::errc()) return FloatToText(value, out);
  size_t n = size_t(end - out);
  // Example: -0.004 with 2 decimals formats as "-0.00"; everything after the sign is zeros or a
  // point, so the sign is shifted out and "0.00" with length 4 is returned.
  if (out[0] == '-' && std::all_of(out + 1, out + n, [](char c) { return c == '0' || c == '.'; })) {
    std::memmove(out, out + 1, n - 1);
    --n;
  }
  return n;
}

} // namespace

// --- presence -----------------------------------------------------------------

bool TZrvRelation::IsNull(const uint8_t* record, int column) const {
  const TZrvColumnDef& def = FColumns[column];
  const uint8_t* p = record + def.Offset();
  // Relation columns keep no value in the record image (their pairs go to the relation table
  // through the link resolver), so they always count as NULL.
  if (def.Kind() == TZrvColumnKind::Relation) return true;
  // With a presence byte, the last byte of the column's full width is 0 when absent and 1 once a
  // value was written.
  if (def.HasNullByte()) return p[def.Width() - 1] == 0;
  if (ZeroIsNull(def.Kind()))
    return def.Kind() == TZrvColumnKind::Enumeration ? p[0] == 0 : Load<int32_t>(p) == 0;
  return false;
}

// --- typed reads ----------------------------------------------------------------

bool TZrvRelation::GetString(const uint8_t* record, int column, std::string& text) const {
  const TZrvColumnDef& def = FColumns[column];
  // Cleared first so a NULL result leaves an empty string behind, not the previous contents.
  text.clear();
  const uint8_t* p = record + def.Offset();
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    if (IsNull(record, column)) return false;
    text.assign(StoredChars(p, def));
    // At cached level 1 the characters are stored in the OEM code page and are converted to ANSI
    // in place on every read.
    if (CachedLevel() == 1) OemToAnsi(text.data(), text.size());
    return true;
  }
  case TZrvColumnKind::WideString: {
    if (IsNull(record, column)) return false;
    // Each UTF-16 unit becomes exactly one 8-bit character, so the result length equals the stored
    // unit count.
    const size_t units = StoredUnits(p, def);
    text.resize(units);
    for (size_t i = 0; i < units; ++i) {
      uint8_t c;
      WideCharToAnsi(UnitAt(p, i), c);
      text[i] = char(c);
    }
    return true;
  }
  default:
    // RaiseKind never returns, so no value has to be returned after the switch.
    RaiseKind("GetString");
  }
}

bool TZrvRelation::GetWideString(const uint8_t* record, int column, std::u16string& text) const {
  const TZrvColumnDef& def = FColumns[column];
  text.clear();
  const uint8_t* p = record + def.Offset();
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    if (IsNull(record, column)) return false;
    const std::string_view chars = StoredChars(p, def);
    text.resize(chars.size());
    // Level 1 text takes two steps, OEM to ANSI and then ANSI to UTF-16; other levels skip the
    // first step.
    const bool oem = CachedLevel() == 1;
    for (size_t i = 0; i < chars.size(); ++i) {
      const uint8_t c = uint8_t(chars[i]);
      text[i] = AnsiCharToWide(oem ? OemToAnsiChar(c) : c);
    }
    return true;
  }
  case TZrvColumnKind::WideString: {
    if (IsNull(record, column)) return false;
    const size_t units = StoredUnits(p, def);
    text.resize(units);
    for (size_t i = 0; i < units; ++i)
      text[i] = UnitAt(p, i);
    return true;
  }
  default:
    RaiseKind("GetWideString");
  }
}

bool TZrvRelation::GetInteger(const uint8_t* record, int column, int64_t& value) const {
  const TZrvColumnDef& def = FColumns[column];
  const uint8_t* p = record + def.Offset();
  // The number of bytes read depends on the kind: 2 for SmallInt, 1 for Byte, Boolean and
  // Enumeration, 8 for LargeInt, and 4 for the id and reference kinds including Memo, Blob and
  // WideMemo.
  switch (def.Kind()) {
  case TZrvColumnKind::SmallInt:
    value = Load<int16_t>(p);
    break;
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Enumeration:
    value = p[0];
    break;
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    value = Load<int32_t>(p);
    break;
  case TZrvColumnKind::LargeInt:
    value = Load<int64_t>(p);
    break;
  default:
    RaiseKind("GetInteger");
  }
  // The value is read before the NULL test; for a NULL column it is forced back to 0 so the caller
  // never sees the raw bytes, and false is returned.
  if (!IsNull(record, column)) return true;
  value = 0;
  return false;
}

bool TZrvRelation::GetFloat(const uint8_t* record, int column, double& value) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Float) RaiseKind("GetFloat");
  // Zeroed before the NULL test so a NULL result is always 0.0.
  value = 0;
  if (IsNull(record, column)) return false;
  const uint8_t* p = record + def.Offset();
  // A value narrower than 8 bytes is a 48-bit real converted by TqvMemory; an 8-byte value is an
  // IEEE double read directly.
  value = def.ValueWidth() < 8 ? TqvMemory::Real48ToDouble(p) : Load<double>(p);
  return true;
}

bool TZrvRelation::GetDate(const uint8_t* record, int column, int32_t& packed) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Date) RaiseKind("GetDate");
  packed = 0;
  if (IsNull(record, column)) return false;
  // Returned as stored without the calendar check; ReadValue and WriteFromImage validate through
  // CheckedDayNumber instead.
  packed = Load<int32_t>(record + def.Offset());
  return true;
}

bool TZrvRelation::GetTime(const uint8_t* record, int column, int64_t& units) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Time) RaiseKind("GetTime");
  units = 0;
  if (IsNull(record, column)) return false;
  const uint8_t* p = record + def.Offset();
  // The stored unit depends on width: 4 or more bytes hold milliseconds, narrower columns hold
  // minutes; PutTime writes the same two forms.
  units = def.ValueWidth() >= 4 ? MillisecondsToTimeUnits(Load<int32_t>(p))
                                : MinutesToTimeUnits(Load<int16_t>(p));
  return true;
}

bool TZrvRelation::GetTimeStamp(const uint8_t* record, int column, TZrvTimeStamp& value) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::DateTime) RaiseKind("GetTimeStamp");
  value = {};
  if (IsNull(record, column)) return false;
  const uint8_t* p = record + def.Offset();
  // The date is stored first and the milliseconds of the day at offset 4, the same layout
  // PutTimeStamp writes.
  value = {Load<int32_t>(p), Load<int32_t>(p + 4)};
  return true;
}

bool TZrvRelation::GetGuid(const uint8_t* record, int column, uint8_t (&bytes)[16]) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Guid) RaiseKind("GetGuid");
  if (IsNull(record, column)) {
    // A NULL Guid is returned as 16 zero bytes.
    std::memset(bytes, 0, sizeof bytes);
    return false;
  }
  std::memcpy(bytes, record + def.Offset(), sizeof bytes);
  return true;
}

bool TZrvRelation::GetBoolean(const uint8_t* record, int column, bool& value) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Boolean) RaiseKind("GetBoolean");
  value = false;
  if (IsNull(record, column)) return false;
  // Any nonzero byte reads as true.
  value = record[def.Offset()] != 0;
  return true;
}

bool TZrvRelation::GetEnumOrdinal(const uint8_t* record, int column, int& ordinal) const {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Enumeration) RaiseKind("GetEnumOrdinal");
  ordinal = 0;
  if (IsNull(record, column)) return false;
  // The stored byte is the ordinal; since 0 means NULL, present ordinals start at 1.
  ordinal = record[def.Offset()];
  return true;
}

bool TZrvRelation::ReadValue(const uint8_t* record, int column, TZrvVariant& value) const {
  const TZrvColumnDef& def = FColumns[column];
  // The NULL test comes first, so every typed getter called below finds a present value and its
  // result can be ignored.
  if (IsNull(record, column)) {
    value.SetNull();
    return false;
  }
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString: {
    std::u16string text;
    // All three string kinds reach the variant as UTF-16 text, converting level 1 OEM text on the
    // way.
    GetWideString(record, column, text);
    value.SetText(std::move(text));
    break;
  }
  case TZrvColumnKind::Boolean:
    value.SetBoolean(record[def.Offset()] != 0);
    break;
  case TZrvColumnKind::Float: {
    double number;
    GetFloat(record, column, number);
    value.SetFloat(number);
    break;
  }
  case TZrvColumnKind::Date:
    // Converted to a day number through the calendar check, so a damaged stored date raises here
    // instead of yielding a wrong day.
    value.SetDate(CheckedDayNumber(Load<int32_t>(record + def.Offset())));
    break;
  case TZrvColumnKind::Time: {
    int64_t units;
    GetTime(record, column, units);
    value.SetTime(units);
    break;
  }
  case TZrvColumnKind::DateTime: {
    TZrvTimeStamp stamp;
    GetTimeStamp(record, column, stamp);
    value.SetTimeStamp(stamp);
    break;
  }
  case TZrvColumnKind::Guid: {
    char text[kZrvGuidTextLength];
    // A Guid is handed out as its text form, not as bytes.
    const size_t n = GuidText(record + def.Offset(), text);
    value.SetAnsiText(std::string_view(text, n));
    break;
  }
  // Integer-like kinds, including Link, AutoInc and the memo and blob kinds, land here; any other
  // kind makes GetInteger raise.
  default: {
    int64_t number;
    GetInteger(record, column, number);
    value.SetInteger(number);
    break;
  }
  }
  return true;
}

// --- typed writes -----------------------------------------------------------------

namespace {

// Marks the value present after its bytes were written.
void SetPresent(uint8_t* record, const TZrvColumnDef& def) {
  // Must run after the value bytes are written; kinds without a presence byte show presence
  // through a nonzero value alone.
  if (def.HasNullByte()) record[def.Offset() + def.Width() - 1] = 1;
}

void CheckNotNullZero(const TZrvColumnDef& def, bool zero) {
  // Where zero is the NULL encoding, storing 0 would silently make the value NULL, so it is
  // refused when the column rejects NULL. Example: 0 into a not-null Integer column without
  // presence byte raises the not-null error.
  if (zero && !def.HasNullByte() && ZeroIsNull(def.Kind()) && !def.AcceptsNull())
    ZrvRaise(kZrvErrNotNull, def.Name());
}

} // namespace

void TZrvRelation::PutNull(uint8_t* record, int column) {
  const TZrvColumnDef& def = FColumns[column];
  // The not-null rule is checked before anything is cleared, so a refused call leaves the record
  // unchanged.
  if (!def.AcceptsNull()) ZrvRaise(kZrvErrNotNull, def.Name());
  // Clearing the whole width zeroes both the value and the presence byte, so both NULL encodings
  // read as NULL afterwards.
  std::memset(record + def.Offset(), 0, size_t(def.Width()));
}

namespace {

// Writes `count` 8-bit characters, the i-th being `charAt(i)`, into a Char or
// String column (length checked by the caller), converting to code page 850
// when `oem`; the unused bytes become zero.
template <class CharAt>
void WriteChars(uint8_t* record, const TZrvColumnDef& def, size_t count, bool oem, CharAt charAt) {
  uint8_t* p = record + def.Offset();
  const int valueWidth = def.ValueWidth();
  // The whole value area is zeroed first, so bytes beyond the new text never keep characters of an
  // older, longer value.
  std::memset(p, 0, size_t(valueWidth));
  uint8_t* chars;
  // The same three layouts that StoredChars reads.
  if (def.Kind() == TZrvColumnKind::Char || valueWidth == 1) {
    chars = p;
  } else if (valueWidth <= 256) {
    // The count is cut to 8 bits here; callers keep it in range through CheckLength before
    // calling.
    p[0] = uint8_t(count);
    chars = p + 1;
  } else {
    Store<uint16_t>(p, uint16_t(count));
    chars = p + 2;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = charAt(i);
    // The conversion to the OEM page is applied per character while copying.
    chars[i] = oem ? AnsiToOemChar(c) : c;
  }
  SetPresent(record, def);
}

// Writes UTF-16 units into a WideString column (length checked by the caller).
template <class UnitAt>
void WriteUnits(uint8_t* record, const TZrvColumnDef& def, size_t count, UnitAt unitAt) {
  uint8_t* p = record + def.Offset();
  std::memset(p, 0, size_t(def.ValueWidth()));
  // The unit count goes into the 16-bit prefix; the units follow from byte 2 on.
  Store<uint16_t>(p, uint16_t(count));
  for (size_t i = 0; i < count; ++i)
    Store<uint16_t>(p + 2 + 2 * i, uint16_t(unitAt(i)));
  SetPresent(record, def);
}

void CheckLength(const TZrvColumnDef& def, size_t length) {
  // Compared against the declared length, not the byte width: a column declared as 20 characters
  // refuses a 21-character text.
  if (length > size_t(DeclaredLength(def))) ZrvRaise(kZrvErrValueExceedsRange, def.Name());
}

} // namespace

void TZrvRelation::PutString(uint8_t* record, int column, std::string_view text) {
  const TZrvColumnDef& def = FColumns[column];
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
    // The length is counted in 8-bit characters, one per byte of input.
    CheckLength(def, text.size());
    WriteChars(record, def, text.size(), CachedLevel() == 1,
               [&](size_t i) { return uint8_t(text[i]); });
    return;
  case TZrvColumnKind::WideString:
    CheckLength(def, text.size());
    // Each ANSI byte becomes one UTF-16 unit, so the checked length is also the unit count.
    WriteUnits(record, def, text.size(),
               [&](size_t i) { return AnsiCharToWide(uint8_t(text[i])); });
    return;
  default:
    RaiseKind("PutString");
  }
}

void TZrvRelation::PutWideString(uint8_t* record, int column, std::u16string_view text) {
  const TZrvColumnDef& def = FColumns[column];
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    CheckLength(def, text.size());
    uint8_t c;
    // A first pass checks every unit before anything is written, so text with a unit that has no
    // 8-bit form raises a mismatch and leaves the record untouched.
    for (char16_t unit : text)
      if (!WideCharToAnsi(unit, c))
        ZrvRaise(kZrvErrTypeMismatch, std::string("WideString->") + KindName(def.Kind()));
    // The second pass converts again while writing; every unit is already known to convert.
    WriteChars(record, def, text.size(), CachedLevel() == 1, [&](size_t i) {
      uint8_t ansi;
      WideCharToAnsi(text[i], ansi);
      return ansi;
    });
    return;
  }
  case TZrvColumnKind::WideString:
    CheckLength(def, text.size());
    WriteUnits(record, def, text.size(), [&](size_t i) { return text[i]; });
    return;
  default:
    RaiseKind("PutWideString");
  }
}

void TZrvRelation::PutInteger(uint8_t* record, int column, int64_t value) {
  const TZrvColumnDef& def = FColumns[column];
  // The default bounds are those of a signed 32-bit number, which the Integer kind keeps
  // unchanged.
  int64_t low = INT32_MIN, high = INT32_MAX;
  switch (def.Kind()) {
  case TZrvColumnKind::SmallInt:
    low = INT16_MIN;
    high = INT16_MAX;
    break;
  case TZrvColumnKind::Byte:
    low = 0;
    high = 255;
    break;
  case TZrvColumnKind::Boolean:
    low = 0;
    high = 1;
    break;
  case TZrvColumnKind::Enumeration:
    low = 0;
    // The upper bound is the number of values: with 3 values, 0 to 3 are accepted, 0 being NULL.
    high = int64_t(static_cast<const TZrvEnumColumnDef&>(def).Values().size());
    break;
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    // Ids and references must be nonnegative; the upper bound stays at the 32-bit maximum.
    low = 0;
    break;
  case TZrvColumnKind::Integer:
    break;
  case TZrvColumnKind::LargeInt:
    low = INT64_MIN;
    high = INT64_MAX;
    break;
  default:
    RaiseKind("PutInteger");
  }
  // The range check runs before the not-null check and before any byte is written, so a failing
  // call changes nothing.
  if (value < low || value > high) ZrvRaise(kZrvErrOutOfRange, def.Name());
  CheckNotNullZero(def, value == 0);
  uint8_t* p = record + def.Offset();
  switch (def.Kind()) {
  case TZrvColumnKind::SmallInt:
    Store<int16_t>(p, int16_t(value));
    break;
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Enumeration:
    p[0] = uint8_t(value);
    break;
  case TZrvColumnKind::LargeInt:
    Store<int64_t>(p, value);
    break;
  default:
    // The 4-byte kinds: Integer, AutoInc, Link and the memo and blob references.
    Store<int32_t>(p, int32_t(value));
    break;
  }
  SetPresent(record, def);
}

void TZrvRelation::PutFloat(uint8_t* record, int column, double value) {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Float) RaiseKind("PutFloat");
  uint8_t* p = record + def.Offset();
  if (def.ValueWidth() < 8) {
    // A 48-bit column refuses values the conversion cannot represent; the bytes written by a
    // failed conversion are left without the presence mark.
    if (!TqvMemory::DoubleToReal48(value, p)) ZrvRaise(kZrvErrOutOfRange, def.Name());
  } else {
    Store<double>(p, value);
  }
  SetPresent(record, def);
}

void TZrvRelation::PutDate(uint8_t* record, int column, int32_t packed) {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Date) RaiseKind("PutDate");
  // The same round-trip calendar check as CheckedDayNumber, but reported as out of range for this
  // column; 0 skips it.
  if (packed != 0) {
    const TZrvDateParts d = UnpackDate(packed);
    if (packed < 0 || EncodeDateChecked(d.Year, d.Month, d.Day) != packed)
      ZrvRaise(kZrvErrOutOfRange, def.Name());
  }
  // 0 means no date, so it is refused only under the not-null rule.
  CheckNotNullZero(def, packed == 0);
  Store<int32_t>(record + def.Offset(), packed);
  SetPresent(record, def);
}

void TZrvRelation::PutTime(uint8_t* record, int column, int64_t units) {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Time) RaiseKind("PutTime");
  // The upper bound is inclusive, so kZrvUnitsPerDay itself is accepted.
  if (units < 0 || units > kZrvUnitsPerDay) ZrvRaise(kZrvErrOutOfRange, def.Name());
  uint8_t* p = record + def.Offset();
  // Integer division truncates below the stored resolution: a minute-wide column drops any seconds
  // and milliseconds.
  if (def.ValueWidth() >= 4)
    Store<int32_t>(p, int32_t(units / kZrvUnitsPerMs));
  else
    Store<int16_t>(p, int16_t(units / kZrvUnitsPerMinute));
  SetPresent(record, def);
}

void TZrvRelation::PutTimeStamp(uint8_t* record, int column, const TZrvTimeStamp& value) {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::DateTime) RaiseKind("PutTimeStamp");
  // Date 0 is accepted unchecked, as no date.
  if (value.Date != 0) {
    const TZrvDateParts d = UnpackDate(value.Date);
    if (value.Date < 0 || EncodeDateChecked(d.Year, d.Month, d.Day) != value.Date)
      ZrvRaise(kZrvErrOutOfRange, def.Name());
  }
  // The time of day is in milliseconds and, unlike PutTime, must stay strictly below a full day.
  if (value.Time < 0 || value.Time >= kZrvMsPerDay) ZrvRaise(kZrvErrOutOfRange, def.Name());
  uint8_t* p = record + def.Offset();
  Store<int32_t>(p, value.Date);
  Store<int32_t>(p + 4, value.Time);
  SetPresent(record, def);
}

void TZrvRelation::PutGuid(uint8_t* record, int column, const uint8_t (&bytes)[16]) {
  const TZrvColumnDef& def = FColumns[column];
  if (def.Kind() != TZrvColumnKind::Guid) RaiseKind("PutGuid");
  std::memcpy(record + def.Offset(), bytes, sizeof bytes);
  SetPresent(record, def);
}

void TZrvRelation::PutBoolean(uint8_t* record, int column, bool value) {
  // Goes through PutInteger, so Boolean's range 0..1 and the zero-value not-null rule apply to
  // false as well.
  PutInteger(record, column, value ? 1 : 0);
}

// --- writing values ------------------------------------------------------------------

void TZrvRelation::StoreDay(uint8_t* record, int column, int32_t day) {
  // Day 0 maps to packed 0 (no date); any other day must produce a positive packed date with a
  // year of at most 9999, and PutDate then runs its own calendar check.
  const int32_t packed = DayNumberToDate(day);
  if (day != 0 && (packed <= 0 || UnpackDate(packed).Year > 9999))
    ZrvRaise(kZrvErrOutOfRange, FColumns[column].Name());
  PutDate(record, column, packed);
}

void TZrvRelation::StoreNatural(uint8_t* record, int column, const TZrvVariant& value) {
  const TZrvColumnDef& def = FColumns[column];
  // Raises the mismatch between the given value kind and the column kind; never returns.
  const auto mismatch = [&]() { RaiseMismatch(value.Kind(), def.Kind()); };
  const uint16_t vk = value.Kind();
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    if (vk != vkText) mismatch();
    // StoreNatural expects a value already in the column's natural kind; each case only checks the
    // kind and hands over to a typed Put.
    return PutWideString(record, column, value.TextValue());
  case TZrvColumnKind::Guid: {
    if (vk != vkText) mismatch();
    // An empty text in a Guid column means NULL.
    if (value.TextValue().empty()) return PutNull(record, column);
    uint8_t bytes[16];
    // A text that does not parse as a Guid counts as a kind mismatch.
    if (!TryParseGuid(std::u16string_view(value.TextValue()), bytes)) mismatch();
    return PutGuid(record, column, bytes);
  }
  case TZrvColumnKind::Boolean:
    // Boolean columns take a boolean or an integer; PutInteger limits the integer to 0 or 1.
    if (vk == vkBoolean) return PutBoolean(record, column, value.BooleanValue());
    if (vk != vkInteger) mismatch();
    return PutInteger(record, column, value.IntegerValue());
  case TZrvColumnKind::Float:
    if (vk != vkFloat) mismatch();
    return PutFloat(record, column, value.FloatValue());
  case TZrvColumnKind::Date:
    if (vk != vkDate) mismatch();
    return StoreDay(record, column, value.DateValue());
  case TZrvColumnKind::Time:
    if (vk != vkTime) mismatch();
    return PutTime(record, column, value.TimeValue());
  case TZrvColumnKind::DateTime:
    if (vk != vkTimeStamp) mismatch();
    return PutTimeStamp(record, column, value.TimeStampValue());
  default:
    // All remaining kinds, such as Byte, Integer, Enumeration and Link, take only integers.
    if (vk != vkInteger) mismatch();
    return PutInteger(record, column, value.IntegerValue());
  }
}

void TZrvRelation::PutLink(uint8_t* record, const TZrvAdlColumnDef& def, int column,
                           const TZrvVariant& value) {
  // A text is looked up as the indication text of a row in the linked table and stored as that
  // row's record id; empty text means NULL.
  if (value.Kind() == vkText) {
    const std::u16string& text = value.TextValue();
    if (text.empty()) return PutNull(record, column);
    int32_t recordId = 0;
    // Having no resolver is treated like a text that was not found: both raise the
    // unknown-identifier error with the text.
    if (FLinkResolver == nullptr || !FLinkResolver->FindLinkedRecordId(*this, def, text, recordId))
      ZrvRaiseW(kZrvErrUnknownIdentifier, text);
    return PutInteger(record, column, recordId);
  }
  if (value.Kind() == vkInteger) return PutInteger(record, column, value.IntegerValue());
  // Any other kind is converted to the Link column's natural kind and then stored as an integer by
  // StoreNatural.
  TZrvVariant converted;
  const IZrvValueConverter& converter =
      FServices ? FServices->ValueConverter() : BasicValueConverter();
  converter.Convert(value, TZrvColumnKind::Link, converted);
  StoreNatural(record, column, converted);
}

void TZrvRelation::PutRelation(uint8_t* record, const TZrvAdlColumnDef& def,
                               const TZrvVariant& value) {
  // Only text is accepted; it lists linked rows separated by '/'.
  if (value.Kind() != vkText) RaiseMismatch(value.Kind(), TZrvColumnKind::Relation);
  // Without a resolver, or when either table is not open, the value is dropped silently, as the
  // resolver interface describes.
  if (FLinkResolver == nullptr || !FLinkResolver->RelationTablesOpen(*this, def)) return;
  // FAutoIncColumn 0 is read as no record id column, so the error names the table.
  if (FAutoIncColumn == 0) ZrvRaise(kNoRecordIdColumn, DisplayName());
  int64_t ownId = 0;
  // The own id is whatever this record image currently holds in its AutoInc column.
  GetInteger(record, FAutoIncColumn, ownId);
  // Each entry is found or created in the linked table, then paired with the own id; the resolver
  // skips pairs that already exist.
  for (const std::u16string& entry : SplitRelationText(value.TextValue())) {
    const int32_t linkedId = FLinkResolver->FindOrCreateLinkedRow(*this, def, entry);
    FLinkResolver->AddRelationPair(*this, def, int32_t(ownId), linkedId);
  }
}

void TZrvRelation::PutValue(uint8_t* record, int column, const TZrvVariant& value) {
  const TZrvColumnDef& def = FColumns[column];
  // A NULL variant and an empty one are treated alike.
  const bool isNull = value.IsNull() || value.IsEmpty();
  // The not-null rule is enforced before the kind dispatch, so it also covers Memo, Blob and
  // Relation columns, which store nothing here.
  if (isNull && !def.AcceptsNull()) ZrvRaise(kZrvErrNotNull, def.Name());
  switch (def.Kind()) {
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    // Memo, Blob and WideMemo values are not written here; the column keeps its current bytes.
    return;
  case TZrvColumnKind::Link:
    // A NULL Link clears the column; a NULL Relation writes nothing because it has no bytes in the
    // record.
    if (isNull) return PutNull(record, column);
    return PutLink(record, static_cast<const TZrvAdlColumnDef&>(def), column, value);
  case TZrvColumnKind::Relation:
    if (isNull) return;
    return PutRelation(record, static_cast<const TZrvAdlColumnDef&>(def), value);
  default:
    break;
  }
  if (isNull) return PutNull(record, column);
  // An enumeration can be set by value name: empty text is NULL, and an unknown name, for which
  // Ordinal gives 0, raises with the text.
  if (def.Kind() == TZrvColumnKind::Enumeration && value.Kind() == vkText) {
    const std::u16string& text = value.TextValue();
    if (text.empty()) return PutNull(record, column);
    const int ordinal =
        static_cast<const TZrvEnumColumnDef&>(def).Ordinal(std::u16string_view(text));
    if (ordinal == 0) ZrvRaiseW(kZrvErrUnknownIdentifier, text);
    return PutInteger(record, column, ordinal);
  }
  const uint16_t natural = NaturalValueKind(def.Kind());
  // Values already of the natural kind, and integers for Boolean columns, are stored without
  // conversion.
  if (value.Kind() == natural ||
      (def.Kind() == TZrvColumnKind::Boolean && value.Kind() == vkInteger))
    return StoreNatural(record, column, value);
  TZrvVariant converted;
  const IZrvValueConverter& converter =
      FServices ? FServices->ValueConverter() : BasicValueConverter();
  // Everything else goes through the session's converter, or the basic one without services; if
  // the result is still not natural, StoreNatural raises the mismatch.
  converter.Convert(value, def.Kind(), converted);
  StoreNatural(record, column, converted);
}

int16_t TZrvRelation::WriteValue(uint8_t* record, int column, const TZrvVariant& value) {
  // Runs PutValue and reports a raised engine error through StatusOf as a status code instead of
  // letting it escape.
  return StatusOf([&] { PutValue(record, column, value); });
}

namespace {

// Copies a present value of `def` from `source` into `record` when writing
// it as a value would store exactly its bytes (the common column kinds, with
// a value every check accepts); false leaves `record` untouched for the
// value path. A row image filled by the caller takes this path for every
// such column, so nothing is decoded, checked twice or allocated per row.
// `source` may be `record` itself.
bool CopyFromImage(uint8_t* record, const TZrvColumnDef& def, const uint8_t* source, int level) {
  const int offset = def.Offset();
  const uint8_t* from = source + offset;
  uint8_t* to = record + offset;
  // An absent source value takes the value path, which applies NULL handling and the not-null
  // rule.
  if (def.HasNullByte() && from[def.Width() - 1] == 0) return false;
  const int valueWidth = def.ValueWidth();
  switch (def.Kind()) {
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::SmallInt:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::LargeInt:
    // Every stored number of these kinds is in range, and a present one
    // passes the not-null check.
    std::memmove(to, from, size_t(valueWidth));
    break;
  case TZrvColumnKind::Float:
    // 48-bit reals are refused here because they need conversion.
    if (valueWidth < 8) return false; // 48-bit reals are converted
    std::memmove(to, from, 8);
    break;
  case TZrvColumnKind::Date: {
    // A calendar day is stored as it is; 0 and invalid dates take the
    // value path (its error, or its empty date).
    const int32_t packed = Load<int32_t>(from);
    if (packed <= 0) return false;
    // Unpacks with the same layout PutDate checks. Example: 15 March 2024 is 2024*512 + 3*32 + 15
    // = 1036399; shifting by 9 gives 2024, (>>5)&15 gives 3, &31 gives 15, all valid, so the value
    // is copied.
    const int year = packed >> 9, month = (packed >> 5) & 15, day = packed & 31;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
      return false;
    Store<int32_t>(to, packed);
    break;
  }
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    // Level 1 converts between code pages; empty text means NULL.
    if (level == 1) return false;
    // The stored length is clamped to what the column holds, which is its
    // declared length for these kinds: the length check cannot fail.
    const std::string_view chars = StoredChars(from, def);
    // Empty text means NULL there, so the value path decides.
    if (chars.empty()) return false;
    // The distance of the characters from the column start is the prefix size: 0 for Char or one
    // byte, 1 for the length byte, 2 for the 16-bit length.
    const size_t prefix = size_t(chars.data() - reinterpret_cast<const char*>(from));
    std::memmove(to + prefix, chars.data(), chars.size());
    // Bytes after the characters are zeroed, as WriteChars does.
    std::memset(to + prefix + chars.size(), 0, size_t(valueWidth) - prefix - chars.size());
    // The prefix is rewritten with the clamped length, so an overlong stored prefix becomes
    // consistent in the target.
    if (prefix == 1) to[0] = uint8_t(chars.size());
    if (prefix == 2) Store<uint16_t>(to, uint16_t(chars.size()));
    break;
  }
  default:
    return false;
  }
  SetPresent(record, def);
  return true;
}

} // namespace

int16_t TZrvRelation::WriteFromImage(uint8_t* record, int column, const uint8_t* source) {
  // The fast path needs no status handling, since it raises nothing and reports success as 0.
  if (CopyFromImage(record, FColumns[column], source, CachedLevel())) return 0;
  return StatusOf([&]() -> int16_t {
    // Present values of common kinds go through typed getters and setters, skipping the variant
    // and converter.
    if (!IsNull(source, column)) {
      switch (FColumns[column].Kind()) {
      case TZrvColumnKind::Char:
      case TZrvColumnKind::String: {
        // Every 8-bit character has its UTF-16 unit and back, so storing the
        // characters equals storing them as a text value. Empty text means
        // NULL and takes the value path.
        thread_local std::string text;
        GetString(source, column, text);
        // Empty text falls through to the value path, which turns it into NULL.
        if (text.empty()) break;
        PutString(record, column, text);
        return 0;
      }
      case TZrvColumnKind::Byte:
      case TZrvColumnKind::SmallInt:
      case TZrvColumnKind::Integer:
      case TZrvColumnKind::LargeInt: {
        int64_t number;
        GetInteger(source, column, number);
        PutInteger(record, column, number);
        return 0;
      }
      case TZrvColumnKind::Float: {
        double number;
        GetFloat(source, column, number);
        PutFloat(record, column, number);
        return 0;
      }
      case TZrvColumnKind::Date: {
        int32_t packed;
        GetDate(source, column, packed);
        // The stored date is checked by CheckedDayNumber, so a damaged date raises its
        // invalid-date error before StoreDay rewrites it.
        StoreDay(record, column, CheckedDayNumber(packed));
        return 0;
      }
      default:
        break;
      }
    }
    TZrvVariant value;
    // NULL values and all other kinds go through a variant and the full PutValue algorithm.
    ReadValue(source, column, value);
    PutValue(record, column, value);
    return 0;
  });
}

std::vector<std::u16string> TZrvRelation::SplitRelationText(std::u16string_view text) {
  // Each entry is cut to 60 units before it is trimmed.
  constexpr size_t kMaxEntry = 60;
  std::vector<std::u16string> entries;
  // Leading spaces of the whole text are skipped once; each entry is trimmed again below.
  while (!text.empty() && text.front() == u' ')
    text.remove_prefix(1);
  while (!text.empty()) {
    const size_t slash = text.find(u'/');
    // With no '/', substr(0, npos) takes the rest of the text as the last entry.
    std::u16string_view entry = text.substr(0, slash).substr(0, kMaxEntry);
    while (!entry.empty() && entry.front() == u' ')
      entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == u' ')
      entry.remove_suffix(1);
    // An empty entry ends the split: " a / b" gives "a" and "b", while "a//b" gives only "a".
    if (entry.empty()) break;
    entries.emplace_back(entry);
    if (slash == std::u16string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return entries;
}

// --- display texts ----------------------------------------------------------------------

size_t TZrvRelation::DisplayText(const uint8_t* record, int column, char16_t* out,
                                 size_t capacity) const {
  const TZrvColumnDef& def = FColumns[column];
  TTextSink sink{out, capacity};
  // NULL yields length 0 and writes nothing.
  if (IsNull(record, column)) return 0;
  const uint8_t* p = record + def.Offset();
  // Numeric and date kinds are formatted into this 8-bit buffer and widened into the sink at the
  // end.
  char buffer[kDisplayTextSize];
  size_t n = 0;
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    const std::string_view chars = StoredChars(p, def);
    const bool oem = CachedLevel() == 1;
    // The same OEM to ANSI to UTF-16 path as GetWideString.
    for (char c : chars)
      sink.Put(AnsiCharToWide(oem ? OemToAnsiChar(uint8_t(c)) : uint8_t(c)));
    return sink.Length;
  }
  case TZrvColumnKind::WideString: {
    const size_t units = StoredUnits(p, def);
    for (size_t i = 0; i < units; ++i)
      sink.Put(UnitAt(p, i));
    return sink.Length;
  }
  case TZrvColumnKind::Boolean: {
    // The session's boolean words when services exist, otherwise "True" and "False".
    const std::string_view word =
        FServices ? FServices->BooleanText(p[0] != 0) : (p[0] != 0 ? "True" : "False");
    sink.PutAnsi(word);
    return sink.Length;
  }
  // Memo and blob kinds show a fixed word, never their contents.
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::WideMemo:
    sink.PutAscii("Memo", 4);
    return sink.Length;
  case TZrvColumnKind::Blob:
    sink.PutAscii("Blob", 4);
    return sink.Length;
  case TZrvColumnKind::Enumeration:
    // The stored byte is passed to ValueText as the ordinal.
    sink.PutAnsi(static_cast<const TZrvEnumColumnDef&>(def).ValueText(p[0]));
    return sink.Length;
  case TZrvColumnKind::Float: {
    double value;
    GetFloat(record, column, value);
    // A negative decimals count selects the general float text; otherwise fixed-point with that
    // many places.
    const int decimals = static_cast<const TZrvNumberColumnDef&>(def).Decimals();
    n = decimals < 0 ? FloatToText(value, buffer)
                     : FixedText(value, decimals, buffer, sizeof buffer);
    break;
  }
  case TZrvColumnKind::Date:
    // Formatted from the raw packed value without the calendar check.
    n = DateDisplayText(Load<int32_t>(p), buffer);
    break;
  case TZrvColumnKind::Time: {
    int64_t units;
    GetTime(record, column, units);
    n = TimeDisplayText(units, 4, buffer);
    break;
  }
  case TZrvColumnKind::DateTime:
    n = TimeStampDisplayText({Load<int32_t>(p), Load<int32_t>(p + 4)}, 4, buffer);
    break;
  case TZrvColumnKind::Guid:
    n = GuidText(p, buffer);
    break;
  case TZrvColumnKind::Relation:
    return 0;
  default: {
    int64_t value;
    GetInteger(record, column, value);
    // Integer-like kinds are written in plain decimal form.
    n = size_t(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
    break;
  }
  }
  sink.PutAscii(buffer, n);
  return sink.Length;
}

std::u16string TZrvRelation::DisplayText(const uint8_t* record, int column) const {
  // The first attempt uses kDisplayTextSize units; since the sink reports the full length, a
  // longer text is formatted a second time into a buffer of exactly that size.
  std::u16string text(kDisplayTextSize, u'\0');
  size_t length = DisplayText(record, column, text.data(), text.size());
  if (length > text.size()) {
    text.resize(length);
    length = DisplayText(record, column, text.data(), text.size());
  }
  // Trimmed to the real length, dropping the unused zero units.
  text.resize(length);
  return text;
}

// --- enumerations --------------------------------------------------------------------------

namespace {

const TZrvEnumColumnDef& EnumDef(const TZrvColumnDef& def) {
  // Raises the precondition failure for any non-enumeration column, so the helpers below never use
  // a wrong cast.
  if (def.Kind() != TZrvColumnKind::Enumeration) RaiseKind("Enumeration helper");
  return static_cast<const TZrvEnumColumnDef&>(def);
}

} // namespace

const std::string& TZrvRelation::EnumValueText(int column, int ordinal) const {
  // Forwards to the column definition; the returned reference belongs to that definition.
  return EnumDef(FColumns[column]).ValueText(ordinal);
}

int TZrvRelation::EnumOrdinal(int column, std::u16string_view text) const {
  // Forwards to the definition; as in PutValue, 0 means the text names no value.
  return EnumDef(FColumns[column]).Ordinal(text);
}

std::string TZrvRelation::EnumValues(int column, std::string_view separator) const {
  // Joins all value names with the given separator, as the definition produces them.
  return EnumDef(FColumns[column]).JoinedValues(separator);
}

} // namespace zarvo
