/*
 * Decodes and encodes typed column values inside a record image. CheckInside guards every access.
 * IsFieldNull decides NULL from the trailing null byte or, for some kinds, from a zero value.
 * GetFieldValue reads little-endian bytes into a TZrvVariant per column kind, clamping stored
 * lengths and rejecting invalid dates and times. SetFieldValue first zeroes the column, then
 * checks the value's kind and range, writes the bytes, and sets the null byte last. The table
 * level changes text conversion and the float format.
 */
#include "engine/ZrvRecordFields.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zarvo {
namespace {

int16_t Word16(const uint8_t* p) {
  // Little-endian; going through uint16_t makes bytes FF FF read as -1.
  return int16_t(uint16_t(p[0] | (p[1] << 8)));
}
int32_t Int32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                 (uint32_t(p[3]) << 24));
}
void PutWord16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutInt32(uint8_t* p, int32_t value) {
  const uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// Offset and Width must be non-negative, and their sum is compared in size_t. A column that ends
// exactly at the record end passes.
void CheckInside(const TColumnDefinition& column, size_t size) {
  CheckPrecondition(column.Offset >= 0 && column.Width >= 0 &&
                        size_t(column.Offset) + size_t(column.Width) <= size,
                    "Column lies outside the record");
}

// Zero is the NULL date and is accepted. Any other value must be positive, and its unpacked parts
// must re-encode to the same number, so impossible parts are rejected.
bool ValidDate(int32_t packed) {
  if (packed == 0) return true;
  const TZrvDateParts d = UnpackDate(packed);
  return packed > 0 && EncodeDateChecked(d.Year, d.Month, d.Day) == packed;
}

[[noreturn]] void Mismatch(const TZrvVariant& value, const TColumnDefinition& column) {
  ZrvRaise(kZrvErrTypeMismatch,
           std::string(ValueKindName(value.Kind())) + "->" + KindName(column.Kind));
}

std::string ColumnName(const TColumnDefinition& column) {
  return WideToAnsiLossy(column.Name);
}

} // namespace

int32_t FieldCapacity(const TColumnDefinition& column) {
  // String: with up to 1 byte, that byte count is the capacity (0 or 1). Up to 256 bytes, one byte
  // holds the length, so 21 bytes hold 20 characters. Above that, a 16-bit length takes two, so
  // 1002 bytes hold 1000. WideString: a 42-byte value holds (42 - 2) / 2 = 20 characters.
  const int32_t bytes = column.ValueBytes();
  if (column.Kind == TZrvColumnKind::String)
    return bytes <= 1 ? std::max(bytes, 0) : bytes <= 256 ? bytes - 1 : bytes - 2;
  if (column.Kind == TZrvColumnKind::WideString) return std::max(bytes - 2, 0) / 2;
  return 0;
}

bool IsFieldNull(const TColumnDefinition& column, std::span<const uint8_t> record) {
  CheckInside(column, record.size());
  // A zero-width column holds nothing and always reads NULL.
  if (column.Width == 0) return true;
  const uint8_t* p = record.data() + column.Offset;
  // With a null byte, only the last byte decides, whatever the value bytes hold.
  if (column.HasNullByte()) return p[column.Width - 1] == 0;
  switch (column.Kind) {
  case TZrvColumnKind::Date:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    return Int32(p) == 0;
  case TZrvColumnKind::Enumeration:
    return p[0] == 0;
  default:
    // These kinds have no NULL form without a null byte; all zero bytes read as a zero value.
    return false;
  }
}

void GetFieldValue(const TColumnDefinition& column, int level, std::span<const uint8_t> record,
                   TZrvVariant& value) {
  if (IsFieldNull(column, record)) {
    value.SetNull();
    return;
  }
  const uint8_t* p = record.data() + column.Offset;
  const int32_t bytes = column.ValueBytes();
  const auto text8 = [&](const uint8_t* chars, size_t count) {
    std::string_view stored(reinterpret_cast<const char*>(chars), count);
    // Level 1 text is stored in the OEM code page and converted on reading.
    if (level == 1)
      value.SetAnsiText(OemToAnsi(stored));
    else
      value.SetAnsiText(stored);
  };
  switch (column.Kind) {
  case TZrvColumnKind::Char:
    // A zero byte is the empty text; anything else is one character.
    text8(p, p[0] ? 1 : 0);
    break;
  case TZrvColumnKind::String: {
    const int32_t capacity = FieldCapacity(column);
    // The stored length is clamped to the capacity. A length byte of 200 in a 21-byte value yields
    // only 20 characters.
    if (bytes == 1)
      text8(p, p[0] ? 1 : 0);
    else if (bytes <= 256)
      text8(p + 1, size_t(std::min<int32_t>(p[0], capacity)));
    else
      text8(p + 2, size_t(std::min<int32_t>(uint16_t(Word16(p)), capacity)));
    break;
  }
  case TZrvColumnKind::WideString: {
    // The 16-bit count is clamped to the capacity in the same way, so a damaged count never reads
    // past the column.
    const int32_t count = std::min<int32_t>(uint16_t(Word16(p)), FieldCapacity(column));
    std::u16string text(size_t(count), u'\0');
    for (int32_t i = 0; i < count; ++i)
      text[size_t(i)] = char16_t(uint16_t(Word16(p + 2 + 2 * i)));
    value.SetText(std::move(text));
    break;
  }
  case TZrvColumnKind::SmallInt:
    value.SetInteger(Word16(p));
    break;
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Enumeration:
    value.SetInteger(p[0]);
    break;
  case TZrvColumnKind::Boolean:
    value.SetBoolean(p[0] != 0);
    break;
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    value.SetInteger(Int32(p));
    break;
  case TZrvColumnKind::LargeInt:
    value.SetInteger(TqvMemory::GetLargeInt({p, 8}, 0));
    break;
  case TZrvColumnKind::Float:
    // Level 1 tables store floats as 48-bit reals; other levels store an 8-byte double.
    value.SetFloat(level == 1 ? TqvMemory::Real48ToDouble(p) : TqvMemory::GetDouble({p, 8}, 0));
    break;
  case TZrvColumnKind::Date: {
    const int32_t packed = Int32(p);
    // An invalid stored date raises with the column's name instead of producing a value.
    if (!ValidDate(packed)) ZrvRaise(kZrvErrInvalidDate, ColumnName(column));
    value.SetDate(DateToDayNumber(packed));
    break;
  }
  case TZrvColumnKind::Time: {
    // A 2-byte time holds minutes, valid from 0 to 1439. The 4-byte form holds milliseconds below
    // kZrvMsPerDay.
    if (bytes == 2) {
      const int32_t minutes = Word16(p);
      if (minutes < 0 || minutes >= 24 * 60) ZrvRaise(kZrvErrInvalidTime, ColumnName(column));
      value.SetTime(MinutesToTimeUnits(minutes));
    } else {
      const int32_t ms = Int32(p);
      if (ms < 0 || ms >= kZrvMsPerDay) ZrvRaise(kZrvErrInvalidTime, ColumnName(column));
      value.SetTime(MillisecondsToTimeUnits(ms));
    }
    break;
  }
  case TZrvColumnKind::DateTime: {
    // The packed date is followed by the milliseconds. The date may be zero, but the time must
    // still lie within one day.
    const TZrvTimeStamp stamp{Int32(p), Int32(p + 4)};
    if (!ValidDate(stamp.Date) || stamp.Time < 0 || stamp.Time >= kZrvMsPerDay)
      ZrvRaise(kZrvErrInvalidTimestamp, ColumnName(column));
    value.SetTimeStamp(stamp);
    break;
  }
  case TZrvColumnKind::Guid:
    value.SetAnsiText(GuidText(p));
    break;
  default:
    // Kinds without a case here read as NULL.
    value.SetNull();
    break;
  }
}

void SetFieldValue(const TColumnDefinition& column, int level, std::span<uint8_t> record,
                   const TZrvVariant& value) {
  CheckInside(column, record.size());
  uint8_t* p = record.data() + column.Offset;
  // The whole column is zeroed first, null byte included. A NULL value or a later raise therefore
  // leaves the column zeroed, which reads as NULL for null-byte columns and for zero-valued kinds.
  std::memset(p, 0, size_t(column.Width));
  if (value.IsNull() || column.Width == 0) return;
  const int32_t bytes = column.ValueBytes();
  const uint16_t kind = value.Kind();
  const auto outOfRange = [&] { ZrvRaise(kZrvErrOutOfRange, ColumnName(column)); };
  // This rejects any value that is not an integer, then checks the inclusive range.
  const auto integer = [&](int64_t low, int64_t high) {
    if (kind != vkInteger) Mismatch(value, column);
    if (value.IntegerValue() < low || value.IntegerValue() > high) outOfRange();
    return value.IntegerValue();
  };
  const auto ansi = [&] {
    if (kind != vkText) Mismatch(value, column);
    std::string text;
    // Text with characters that have no 8-bit form raises a type mismatch.
    if (!WideToAnsi(value.TextValue(), text))
      ZrvRaise(kZrvErrTypeMismatch, std::string("WideString->") + KindName(column.Kind));
    // At level 1 the text is converted to OEM in place, after the 8-bit check.
    if (level == 1) AnsiToOem(text.data(), text.size());
    return text;
  };

  switch (column.Kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String: {
    const std::string text = ansi();
    const int32_t capacity = column.Kind == TZrvColumnKind::Char ? 1 : FieldCapacity(column);
    // Text longer than the capacity raises rather than being cut.
    if (text.size() > size_t(capacity)) ZrvRaise(kZrvErrValueExceedsRange, ColumnName(column));
    if (column.Kind == TZrvColumnKind::Char || bytes == 1) {
      // In single-byte storage, empty text leaves the zero byte.
      if (!text.empty()) p[0] = uint8_t(text[0]);
    } else if (bytes <= 256) {
      p[0] = uint8_t(text.size());
      std::memcpy(p + 1, text.data(), text.size());
    } else {
      PutWord16(p, uint16_t(text.size()));
      std::memcpy(p + 2, text.data(), text.size());
    }
    break;
  }
  case TZrvColumnKind::WideString: {
    if (kind != vkText) Mismatch(value, column);
    const std::u16string& text = value.TextValue();
    if (text.size() > size_t(FieldCapacity(column)))
      ZrvRaise(kZrvErrValueExceedsRange, ColumnName(column));
    PutWord16(p, uint16_t(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
      PutWord16(p + 2 + 2 * i, uint16_t(text[i]));
    break;
  }
  case TZrvColumnKind::SmallInt:
    PutWord16(p, uint16_t(integer(INT16_MIN, INT16_MAX)));
    break;
  case TZrvColumnKind::Byte:
    p[0] = uint8_t(integer(0, 255));
    break;
  case TZrvColumnKind::Enumeration:
    // The largest allowed ordinal is Precision clamped to 0..15: Precision 3 allows 0..3, and
    // Precision 40 allows 0..15.
    p[0] = uint8_t(integer(0, std::clamp<int>(column.Precision, 0, 15)));
    break;
  case TZrvColumnKind::Boolean:
    // Booleans are taken as they are; integers must be 0 or 1.
    p[0] = kind == vkBoolean ? uint8_t(value.BooleanValue()) : uint8_t(integer(0, 1));
    break;
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::Memo:
  case TZrvColumnKind::Blob:
  case TZrvColumnKind::WideMemo:
    PutInt32(p, int32_t(integer(INT32_MIN, INT32_MAX)));
    break;
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
    // AutoInc and Link accept only non-negative values.
    PutInt32(p, int32_t(integer(0, INT32_MAX)));
    break;
  case TZrvColumnKind::LargeInt:
    TqvMemory::PutLargeInt({p, 8}, 0, integer(INT64_MIN, INT64_MAX));
    break;
  case TZrvColumnKind::Float: {
    if (kind != vkFloat && kind != vkInteger) Mismatch(value, column);
    const double number = kind == vkFloat ? value.FloatValue() : double(value.IntegerValue());
    if (level == 1) {
      // A number the 48-bit real cannot hold is reported as out of range.
      if (!TqvMemory::DoubleToReal48(number, p)) outOfRange();
    } else {
      TqvMemory::PutDouble({p, 8}, 0, number);
    }
    break;
  }
  case TZrvColumnKind::Date: {
    if (kind != vkDate) Mismatch(value, column);
    // The day number is packed and then validated, so dates outside the packed range raise.
    const int32_t packed = DayNumberToDate(value.DateValue());
    if (!ValidDate(packed)) outOfRange();
    PutInt32(p, packed);
    break;
  }
  case TZrvColumnKind::Time: {
    if (kind != vkTime) Mismatch(value, column);
    const int64_t units = value.TimeValue();
    // Units must lie within one day. Division truncates, so a 2-byte column drops everything below
    // a minute.
    if (units < 0 || units >= kZrvUnitsPerDay) outOfRange();
    if (bytes == 2)
      PutWord16(p, uint16_t(units / kZrvUnitsPerMinute));
    else
      PutInt32(p, int32_t(units / kZrvUnitsPerMs));
    break;
  }
  case TZrvColumnKind::DateTime: {
    if (kind != vkTimeStamp) Mismatch(value, column);
    const TZrvTimeStamp stamp = value.TimeStampValue();
    if (!ValidDate(stamp.Date) || stamp.Time < 0 || stamp.Time >= kZrvMsPerDay) outOfRange();
    PutInt32(p, stamp.Date);
    PutInt32(p + 4, stamp.Time);
    break;
  }
  case TZrvColumnKind::Guid: {
    uint8_t guid[16];
    // Only text that parses as a GUID is accepted.
    if (kind != vkText || !TryParseGuid(value.TextValue(), guid)) Mismatch(value, column);
    std::memcpy(p, guid, 16);
    break;
  }
  default:
    // Kinds without a case here leave the column zeroed and the null byte unset.
    return;
  }
  // The present mark comes last, after every check has passed.
  if (column.HasNullByte()) p[column.Width - 1] = 1;
}

} // namespace zarvo
