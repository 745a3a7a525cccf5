/*
 * Converts between the bytes of one column in a record image and the value variant, with one field
 * class per family of column kinds. Each class reads through ReadValue and writes through
 * WriteValue, checking range and format first and reporting bad input through EZrvDataSetError or
 * ConversionError. The helpers in the unnamed namespace handle the little-endian integers and the
 * 48-bit real that these layouts use. Memo, WideMemo, Blob and Relation contents are not kept in
 * the record image: they are read through the row source, and a new content waits in FPending
 * until WritePending passes it to the row source.
 */
#include "client/ZrvFieldKinds.h"

#include "client/ZrvDataSetError.h"
#include "client/ZrvRecordSet.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace zarvo::client {
namespace {

// Float columns copy their 8 bytes straight into a double, so the stored little-endian layout must
// match the machine's layout.
static_assert(std::endian::native == std::endian::little, "record images are read in place");

// Builds the value least significant byte first, so width must be at most 8; for example, bytes 34
// 12 with width 2 give 0x1234.
uint64_t ReadUnsigned(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= uint64_t(bytes[offset + i]) << (8 * i);
  return value;
}

void WriteUnsigned(std::span<uint8_t> bytes, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i)
    bytes[offset + i] = uint8_t(value >> (8 * i));
}

int64_t ReadSigned(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  const uint64_t raw = ReadUnsigned(bytes, offset, width);
  // Shifting the top stored byte's high bit up to bit 63 and back with an arithmetic shift
  // sign-extends it; for example, width 2 with raw 0xFFFE shifts by 48 and gives -2.
  const unsigned shift = unsigned(64 - 8 * width);
  return int64_t(raw << shift) >> shift;
}

// The 48-bit real of level 1 tables: byte 0 the exponent (bias 129, 0 means
// zero), bytes 1..5 the 39-bit fraction (least significant first) with the
// sign in the top bit of byte 5.
double Real48ToDouble(std::span<const uint8_t> b) {
  if (b[0] == 0) return 0.0;
  // The mask drops the sign bit, which shares byte 5 with the top of the fraction.
  const uint64_t fraction = ReadUnsigned(b, 1, 5) & ((uint64_t(1) << 39) - 1);
  // The hidden leading 1 is restored; for example, byte 0 = 129 with fraction 0 gives 1.0.
  const double value = std::ldexp(1.0 + std::ldexp(double(fraction), -39), int(b[0]) - 129);
  return (b[5] & 0x80) ? -value : value;
}

bool DoubleToReal48(double value, std::span<uint8_t> b) {
  // The zero fill serves both as the zero encoding and as the base for the later bitwise OR of the
  // sign.
  std::fill(b.begin(), b.end(), 0);
  if (value == 0) return true;
  int exponent;
  const double mantissa = std::frexp(std::fabs(value), &exponent); // [0.5, 1)
  // frexp yields a mantissa in [0.5, 1), so mantissa*2-1 is the fraction below the hidden bit; for
  // example, 3.0 gives 0.75 and exponent 2, so fraction = 2^38 and stored = 130.
  uint64_t fraction = uint64_t(std::llround(std::ldexp(mantissa * 2 - 1, 39)));
  int stored = exponent + 128;
  // Rounding can carry into bit 39 when the mantissa is just below 1; that value is exactly the
  // next power of two, so it becomes fraction 0 with the exponent raised by one.
  if (fraction >> 39) {
    fraction = 0;
    ++stored;
  }
  if (stored < 1) return true; // below the smallest real: zero
  // A false result leaves the bytes all zero; TZrvFloatField turns it into a range error.
  if (stored > 255) return false;
  b[0] = uint8_t(stored);
  WriteUnsigned(b, 1, 5, fraction);
  // The fraction never sets bit 39, so the top bit of byte 5 is free for the sign.
  if (value < 0) b[5] |= 0x80;
  return true;
}

// Returns -1 for any character that is not a hexadecimal digit, and the GUID parser rejects that.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// String: a length byte (value width up to 256) or a 16-bit length, then the
// characters; a value width of 1 is a single character (0 = empty).
// ---------------------------------------------------------------------------

void TZrvStringField::SetNull() {
  // Only a column with a NULL byte can hold a real NULL.
  if (Def().HasNullByte()) {
    TZrvField::SetNull();
    return;
  }
  // No NULL in this column: the empty text is its "no value".
  std::span<uint8_t> bytes = WritableColumnBytes();
  // All zero bytes read back as length 0 in every layout, including the single-character one.
  std::fill(bytes.begin(), bytes.end(), 0);
}

int32_t TZrvStringField::MaxLength() const {
  const int32_t w = Def().ValueWidth();
  // One length byte for widths up to 256 and two above that; for example, width 21 holds 20
  // characters and width 1 holds one.
  const int32_t capacity = w == 1 ? 1 : w <= 256 ? w - 1 : w - 2;
  // A positive declared Size can only lower the capacity; for example, width 21 with Size 10
  // allows 10.
  return Def().Size > 0 ? std::min(Def().Size, capacity) : capacity;
}

TZrvValue TZrvStringField::ReadValue(std::span<const uint8_t> bytes) const {
  size_t start, length;
  if (bytes.size() == 1) {
    start = 0;
    // In the single-character layout, any nonzero byte is one character.
    length = bytes[0] == 0 ? 0 : 1;
  } else if (bytes.size() <= 256) {
    start = 1;
    // The length is clamped to the bytes present, so a damaged length byte cannot read past the
    // column.
    length = std::min<size_t>(bytes[0], bytes.size() - 1);
  } else {
    start = 2;
    length = std::min<size_t>(ReadUnsigned(bytes, 0, 2), bytes.size() - 2);
  }
  const std::string_view stored(reinterpret_cast<const char*>(bytes.data()) + start, length);
  return StoredToUtf8(stored, CodePage());
}

void TZrvStringField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  std::string stored;
  if (!Utf8ToStored(ToText(value), CodePage(), stored)) ConversionError(value, "String");
  // The limit counts bytes in the column's code page, not UTF-8 characters.
  if (int64_t(stored.size()) > MaxLength())
    throw EZrvDataSetError("The text is too long for field '" + FieldName() + "' (at most " +
                           std::to_string(MaxLength()) + " characters)");
  // Clearing first leaves every byte after the text zero.
  std::fill(bytes.begin(), bytes.end(), 0);
  size_t start = 0;
  // A width of 1 has no length byte: the character itself is stored, and an empty text leaves 0.
  if (bytes.size() == 1)
    start = 0;
  else if (bytes.size() <= 256)
    bytes[0] = uint8_t(stored.size()), start = 1;
  else
    WriteUnsigned(bytes, 0, 2, stored.size()), start = 2;
  std::memcpy(bytes.data() + start, stored.data(), stored.size());
}

// ---------------------------------------------------------------------------
// WideString: a 16-bit count, then UTF-16 units.
// ---------------------------------------------------------------------------

void TZrvWideStringField::SetNull() {
  // A wide string column has no NULL marker here; a zero count reads back as empty text.
  std::span<uint8_t> bytes = WritableColumnBytes();
  std::fill(bytes.begin(), bytes.end(), 0);
}

int32_t TZrvWideStringField::MaxLength() const {
  // Two bytes of count, then two bytes per unit; for example, width 42 holds 20 units.
  const int32_t capacity = (Def().ValueWidth() - 2) / 2;
  return Def().Size > 0 ? std::min(Def().Size, capacity) : capacity;
}

TZrvValue TZrvWideStringField::ReadValue(std::span<const uint8_t> bytes) const {
  // The count is clamped to the units that fit, so a damaged count cannot read past the column.
  const size_t length = std::min<size_t>(ReadUnsigned(bytes, 0, 2), (bytes.size() - 2) / 2);
  std::u16string text(length, u'\0');
  for (size_t i = 0; i < length; ++i)
    text[i] = char16_t(ReadUnsigned(bytes, 2 + 2 * i, 2));
  return WideToUtf8(text);
}

void TZrvWideStringField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  std::u16string text;
  if (!Utf8ToWide(ToText(value), text)) ConversionError(value, "WideString");
  // The limit counts UTF-16 units, so a character outside the basic plane uses two.
  if (int64_t(text.size()) > MaxLength())
    throw EZrvDataSetError("The text is too long for field '" + FieldName() + "' (at most " +
                           std::to_string(MaxLength()) + " characters)");
  std::fill(bytes.begin(), bytes.end(), 0);
  WriteUnsigned(bytes, 0, 2, text.size());
  for (size_t i = 0; i < text.size(); ++i)
    WriteUnsigned(bytes, 2 + 2 * i, 2, text[i]);
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

TZrvIntegerField::TZrvIntegerField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
    : TZrvField(dataSet, std::move(def), codePage) {
  // Fixes the range that WriteValue checks; dtLargeInt and any other kind fall to the full 64-bit
  // range.
  switch (Def().DataTypeZrv) {
  case dtByte:
    FMin = 0, FMax = 255;
    break;
  case dtSmallInt:
    FMin = -32768, FMax = 32767;
    break;
  case dtInteger:
    FMin = std::numeric_limits<int32_t>::min(), FMax = std::numeric_limits<int32_t>::max();
    break;
  case dtAutoInc:
  case dtLink:
    // AutoInc and Link values are never negative.
    FMin = 0, FMax = std::numeric_limits<int32_t>::max();
    break;
  default:
    FMin = std::numeric_limits<int64_t>::min(), FMax = std::numeric_limits<int64_t>::max();
    break;
  }
}

TZrvValue TZrvIntegerField::ReadValue(std::span<const uint8_t> bytes) const {
  // Byte columns are zero-extended (0..255); every other width is sign-extended.
  if (Def().DataTypeZrv == dtByte) return int64_t(bytes[0]);
  return ReadSigned(bytes, 0, bytes.size());
}

void TZrvIntegerField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  const int64_t v = ToInteger(value);
  if (v < FMin || v > FMax)
    throw EZrvDataSetError(std::to_string(v) + " is outside the range of field '" + FieldName() +
                           "'");
  // Stores the low bytes.size() bytes in two's complement; for example, -2 in a 2-byte column
  // becomes FE FF.
  WriteUnsigned(bytes, 0, bytes.size(), uint64_t(v));
}

// ---------------------------------------------------------------------------
// Float
// ---------------------------------------------------------------------------

TZrvValue TZrvFloatField::ReadValue(std::span<const uint8_t> bytes) const {
  // A 6-byte column holds the 48-bit real; any other width is taken as an 8-byte IEEE double.
  if (bytes.size() == 6) return Real48ToDouble(bytes);
  double value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

void TZrvFloatField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  const double v = ToFloat(value);
  // NaN and infinity are rejected before either format is chosen, because the 48-bit real cannot
  // encode them.
  if (!std::isfinite(v)) ConversionError(value, "Float");
  if (bytes.size() == 6) {
    if (!DoubleToReal48(v, bytes))
      throw EZrvDataSetError(FloatText(v) + " is outside the range of field '" + FieldName() + "'");
    return;
  }
  std::memcpy(bytes.data(), &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Boolean
// ---------------------------------------------------------------------------

TZrvValue TZrvBooleanField::ReadValue(std::span<const uint8_t> bytes) const {
  // Any nonzero byte reads as true; writes store only 1 or 0.
  return bytes[0] != 0;
}

void TZrvBooleanField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  bytes[0] = ToBoolean(value) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Date, Time, DateTime
// ---------------------------------------------------------------------------

TZrvValue TZrvDateField::ReadValue(std::span<const uint8_t> bytes) const {
  // The 4-byte signed day number becomes a TZrvDateTime with time 0.
  return TZrvDateTime{int32_t(ReadSigned(bytes, 0, 4)), 0};
}

void TZrvDateField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  // Accepts a TZrvDateTime, text parsed as a date, or a real; any time part is dropped.
  TZrvDateTime point;
  if (const auto* v = std::get_if<TZrvDateTime>(&value))
    point = *v;
  else if (const auto* v = std::get_if<std::string>(&value)) {
    if (!TryParseDate(*v, point.Date)) ConversionError(value, "Date");
  } else if (const auto* v = std::get_if<double>(&value)) {
    if (!RealToDateTime(*v, point)) ConversionError(value, "Date");
  } else {
    ConversionError(value, "Date");
  }
  // Unlike DateTime, no exception is made for day 0: every value must pass IsValidDate.
  if (!IsValidDate(DateYear(point.Date), DateMonth(point.Date), DateDay(point.Date)))
    ConversionError(value, "Date");
  WriteUnsigned(bytes, 0, 4, uint32_t(point.Date));
}

std::string TZrvDateField::FormatValue(const TZrvValue& value) const {
  if (const auto* v = std::get_if<TZrvDateTime>(&value)) return DateText(v->Date);
  return ToText(value);
}

int TZrvTimeField::Precision() const {
  const int32_t p = Def().Precision;
  if (p >= 1 && p <= 4) return p;
  // Without a declared precision 1..4, minute-based 2-byte columns show hh:nn and 4-byte columns
  // show hh:nn:ss.
  return Def().ValueWidth() == 2 ? 2 : 3;
}

TZrvValue TZrvTimeField::ReadValue(std::span<const uint8_t> bytes) const {
  const int64_t stored = ReadSigned(bytes, 0, bytes.size());
  // A 2-byte column holds minutes since midnight; for example, 90 reads as 5,400,000 ms (01:30).
  const int64_t ms = bytes.size() == 2 ? stored * 60'000 : stored;
  return TZrvDateTime{0, int32_t(ms)};
}

void TZrvTimeField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  int32_t ms = 0;
  if (const auto* v = std::get_if<TZrvDateTime>(&value))
    ms = v->Milliseconds;
  else if (const auto* v = std::get_if<std::string>(&value)) {
    if (!TryParseTime(*v, ms)) ConversionError(value, "Time");
  } else if (const auto* v = std::get_if<double>(&value)) {
    TZrvDateTime point;
    if (!RealToDateTime(*v, point)) ConversionError(value, "Time");
    ms = point.Milliseconds;
  } else {
    ConversionError(value, "Time");
  }
  // kMsPerDay itself is accepted here, although DateTime rejects it.
  if (ms < 0 || ms > kMsPerDay) ConversionError(value, "Time");
  // Dividing cuts off any seconds; for example, 5,459,999 ms is stored as 90 minutes.
  if (bytes.size() == 2)
    WriteUnsigned(bytes, 0, 2, uint32_t(ms / 60'000));
  else
    WriteUnsigned(bytes, 0, 4, uint32_t(ms));
}

std::string TZrvTimeField::FormatValue(const TZrvValue& value) const {
  if (const auto* v = std::get_if<TZrvDateTime>(&value))
    return TimeText(v->Milliseconds, Precision());
  return ToText(value);
}

TZrvValue TZrvDateTimeField::ReadValue(std::span<const uint8_t> bytes) const {
  // Eight bytes: the day number, then milliseconds since midnight.
  return TZrvDateTime{int32_t(ReadSigned(bytes, 0, 4)), int32_t(ReadSigned(bytes, 4, 4))};
}

void TZrvDateTimeField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  TZrvDateTime point;
  if (const auto* v = std::get_if<TZrvDateTime>(&value))
    point = *v;
  else if (const auto* v = std::get_if<std::string>(&value)) {
    if (!TryParseDateTime(*v, point)) ConversionError(value, "DateTime");
  } else if (const auto* v = std::get_if<double>(&value)) {
    if (!RealToDateTime(*v, point)) ConversionError(value, "DateTime");
  } else {
    ConversionError(value, "DateTime");
  }
  // Day 0 (no date) is allowed, while a nonzero day must be a real calendar date.
  const bool dateOk = point.Date == 0 ||
                      IsValidDate(DateYear(point.Date), DateMonth(point.Date), DateDay(point.Date));
  if (!dateOk || point.Milliseconds < 0 || point.Milliseconds >= kMsPerDay)
    ConversionError(value, "DateTime");
  WriteUnsigned(bytes, 0, 4, uint32_t(point.Date));
  WriteUnsigned(bytes, 4, 4, uint32_t(point.Milliseconds));
}

std::string TZrvDateTimeField::FormatValue(const TZrvValue& value) const {
  if (const auto* v = std::get_if<TZrvDateTime>(&value)) return DateTimeText(*v);
  return ToText(value);
}

// ---------------------------------------------------------------------------
// Enumeration
// ---------------------------------------------------------------------------

TZrvEnumField::TZrvEnumField(TZrvRecordSet& dataSet, TZrvFieldDef def, TZrvCodePage codePage)
    : TZrvField(dataSet, std::move(def), codePage) {
  // Details holds one name per line, with an optional trailing '\r'. "a\nb\n" gives two entries,
  // since the loop ends once rest is empty, but "a\n\nb" keeps an empty middle entry.
  std::string_view rest = Def().Details;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view item = rest.substr(0, end);
    if (!item.empty() && item.back() == '\r') item.remove_suffix(1);
    FValues.emplace_back(item);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

TZrvValue TZrvEnumField::ReadValue(std::span<const uint8_t> bytes) const {
  return int64_t(bytes[0]);
}

void TZrvEnumField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  int64_t ordinal = -1;
  if (const auto* v = std::get_if<std::string>(&value)) {
    // The loop does not stop at a match, so with duplicate names the last one wins; text that
    // names no entry may still be a number.
    for (size_t i = 0; i < FValues.size(); ++i)
      if (SameName(FValues[i], *v)) ordinal = int64_t(i) + 1;
    if (ordinal < 0 && !TryParseInteger(*v, ordinal)) ConversionError(value, "Enumeration");
  } else {
    ordinal = ToInteger(value);
  }
  // Ordinal 0 is allowed and means no value; anything above the entry count is rejected.
  if (ordinal < 0 || ordinal > int64_t(FValues.size())) ConversionError(value, "Enumeration");
  bytes[0] = uint8_t(ordinal);
}

std::string TZrvEnumField::FormatValue(const TZrvValue& value) const {
  if (const auto* v = std::get_if<int64_t>(&value)) {
    if (*v >= 1 && *v <= int64_t(FValues.size())) return FValues[size_t(*v - 1)];
    // Ordinal 0 shows as empty text, and ordinals without an entry show as their number.
    return *v == 0 ? std::string() : std::to_string(*v);
  }
  return ToText(value);
}

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------

TZrvValue TZrvGuidField::ReadValue(std::span<const uint8_t> bytes) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Byte order of the text: the first three groups are little-endian numbers.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    // A dash comes before text bytes 4, 6, 8 and 10.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    const uint8_t b = bytes[size_t(kOrder[i])];
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text + "}";
}

void TZrvGuidField::WriteValue(const TZrvValue& value, std::span<uint8_t> bytes) {
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  const auto* text = std::get_if<std::string>(&value);
  // 38 = two braces, 32 digits and four dashes, so once the length is checked, pos never runs past
  // the closing brace; hex digits of either case are accepted.
  if (!text || text->size() != 38 || text->front() != '{' || text->back() != '}')
    ConversionError(value, "GUID");
  uint8_t parsed[16];
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if ((*text)[pos] != '-') ConversionError(value, "GUID");
      ++pos;
    }
    const int high = HexDigit((*text)[pos]), low = HexDigit((*text)[pos + 1]);
    if (high < 0 || low < 0) ConversionError(value, "GUID");
    parsed[kOrder[i]] = uint8_t(high * 16 + low);
    pos += 2;
  }
  // The bytes are decoded into a local buffer and copied only after the whole text has been
  // checked.
  std::memcpy(bytes.data(), parsed, 16);
}

// ---------------------------------------------------------------------------
// Memo, WideMemo, Blob, Relation
// ---------------------------------------------------------------------------

TZrvBytes TZrvLargeValueField::Content() const {
  // An unposted new content takes precedence over what is stored.
  if (FPending) return *FPending;
  TZrvBytes content;
  // With no active record there is nothing to read, so the content is empty.
  if (DataSet().ActiveBuffer().empty()) return content;
  // A stored address of 0 means no content; Relation columns have no bytes.
  if (Def().DataTypeZrv != dtRelation) {
    const std::span<const uint8_t> bytes = ColumnBytes();
    if (ReadUnsigned(bytes, 0, 4) == 0) return content;
  }
  const char* operation = Def().DataTypeZrv == dtBlob ? "Reading blob" : "Reading memo";
  // For Relation, and for a nonzero address, the content comes from the row source, and a failed
  // read goes through CheckResult.
  CheckResult(RowSource().ReadLargeValue(FieldNo(), content), operation);
  return content;
}

bool TZrvLargeValueField::IsNull() const {
  // Content waiting to be posted is NULL exactly when it is empty, so SetNull and an empty
  // SetValue give the same result.
  if (FPending) return FPending->empty();
  if (DataSet().ActiveBuffer().empty()) return true;
  // Relation columns have no address to test, so this check reads the whole content.
  if (Def().DataTypeZrv == dtRelation) return Content().empty();
  return ReadUnsigned(ColumnBytes(), 0, 4) == 0;
}

TZrvValue TZrvLargeValueField::GetValue() const {
  const TZrvBytes content = Content();
  switch (Def().DataTypeZrv) {
  case dtBlob:
    return content;
  case dtWideMemo: {
    // The bytes are read as UTF-16LE pairs; an odd trailing byte is ignored.
    std::u16string text(content.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char16_t(content[2 * i] | (content[2 * i + 1] << 8));
    return WideToUtf8(text);
  }
  default:
    return StoredToUtf8(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()),
        CodePage());
  }
}

void TZrvLargeValueField::SetValue(const TZrvValue& value) {
  // The returned bytes are unused: the call is made only so that its state and read-only checks
  // run before anything changes.
  WritableColumnBytes(); // state and read-only checks
  TZrvBytes content;
  if (Def().DataTypeZrv == dtBlob) {
    if (const auto* v = std::get_if<TZrvBytes>(&value))
      content = *v;
    else if (const auto* v = std::get_if<std::string>(&value))
      content.assign(v->begin(), v->end());
    else
      ConversionError(value, "Blob");
  } else if (Def().DataTypeZrv == dtWideMemo) {
    std::u16string text;
    if (!Utf8ToWide(ToText(value), text)) ConversionError(value, "WideMemo");
    content.resize(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
      content[2 * i] = uint8_t(text[i]);
      content[2 * i + 1] = uint8_t(text[i] >> 8);
    }
  } else {
    std::string stored;
    if (!Utf8ToStored(ToText(value), CodePage(), stored)) ConversionError(value, "Memo");
    content.assign(stored.begin(), stored.end());
  }
  // Nothing reaches the record here; the content waits for WritePending or DropPending.
  FPending = std::move(content);
}

void TZrvLargeValueField::SetNull() {
  WritableColumnBytes();
  FPending = TZrvBytes();
}

// The content is not in the record image, so the column bytes are ignored and these overrides
// route through GetValue and SetValue.
TZrvValue TZrvLargeValueField::ReadValue(std::span<const uint8_t>) const {
  return GetValue();
}
void TZrvLargeValueField::WriteValue(const TZrvValue& value, std::span<uint8_t>) {
  SetValue(value);
}

// Returns 0 when nothing is pending, and otherwise the row source's result; FPending is kept until
// DropPending.
int32_t TZrvLargeValueField::WritePending() {
  if (!FPending) return 0;
  return RowSource().WriteLargeValue(FieldNo(), *FPending);
}

std::string TZrvLargeValueField::DisplayText() const {
  if (IsNull()) return {};
  // Blob bytes are not shown; a non-NULL blob displays a fixed placeholder.
  if (Def().DataTypeZrv == dtBlob) return "(Blob)";
  return AsString();
}

} // namespace zarvo::client
