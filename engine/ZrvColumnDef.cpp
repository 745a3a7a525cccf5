/*
 * Describes table columns and converts them between three forms: a little-endian binary stream,
 * rows of stored columns, and a one-line text form. TZrvColumnDef holds the name, kind, width,
 * flags, offset and expression, and its constructor rejects widths the kind cannot use. Subclasses
 * per kind add their own fields and append them through WriteExtra after the base fields, so
 * ReadFrom must read in exactly the order WriteTo writes. TZrvColumnDefs owns the definitions in
 * order and gives each the next offset in the record as it is added. MakeColumnDef builds a
 * definition from kind, size and level, and ParseColumnDefText and ColumnDefText go between that
 * and the text form.
 */
#include "engine/ZrvColumnDef.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvTypes.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvStream.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace zarvo {
namespace {

// Upper bound on a Float column's decimals; both the number constructor and MakeColumnDef check
// it.
constexpr int kMaxDecimals = 15;
// "Up to 15 digits allowed".
constexpr int kTooManyDigits = 74;

// The two obsolete kinds are known codes but are refused by the constructor, ReadFrom and
// MakeColumnDef, skipped by CreateColumnDef and never matched by KindOfName.
bool IsObsolete(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::Obsolete14 || kind == TZrvColumnKind::Obsolete15;
}

// Whether `width` (with the null byte when `nullByte`) can hold a value of `kind`.
bool WidthFitsKind(TZrvColumnKind kind, int width, bool nullByte) {
  // Relation columns take no bytes in the record, so only width 0 with no null byte is accepted
  // for them.
  if (kind == TZrvColumnKind::Relation) return width == 0 && !nullByte;
  if (width < 0 || width > TZrvColumnDef::kMaxWidth) return false;
  // Bytes left for the value itself, e.g. a String of width 1 with a null byte has 0 and is
  // refused.
  const int valueWidth = width - (nullByte ? 1 : 0);
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
    return valueWidth >= 1;
  case TZrvColumnKind::WideString:
    return valueWidth >= 2;
  case TZrvColumnKind::Float:
    return valueWidth >= 6;
  case TZrvColumnKind::Time:
    return valueWidth >= 2;
  default:
    // Other kinds need at least the storage width KindStorageWidth gives at the highest level, and
    // never zero bytes.
    return valueWidth >= KindStorageWidth(kind, 0, kZrvMaxLevel) && valueWidth > 0;
  }
}

// --- stream helpers ------------------------------------------------------------

[[noreturn]] void RaiseDamagedStream() {
  ZrvRaise(kZrvErrCorruptHeader, "column definition");
}

// Every reader goes through here, so a truncated stream raises the corrupt-header error instead of
// yielding partial values.
void ReadExact(TqvStream& stream, void* buffer, int64_t count) {
  if (stream.Read(buffer, count) != count) RaiseDamagedStream();
}

uint8_t ReadU8(TqvStream& stream) {
  uint8_t v;
  ReadExact(stream, &v, 1);
  return v;
}

uint16_t ReadU16(TqvStream& stream) {
  uint8_t b[2];
  ReadExact(stream, b, 2);
  // Low byte first: bytes 0x34, 0x12 give 0x1234.
  return uint16_t(b[0] | b[1] << 8);
}

uint32_t ReadU32(TqvStream& stream) {
  uint8_t b[4];
  ReadExact(stream, b, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A length byte and at most 255 characters.
std::string ReadShort(TqvStream& stream) {
  const uint8_t length = ReadU8(stream);
  std::string text(length, '\0');
  ReadExact(stream, text.data(), length);
  return text;
}

void WriteU8(TqvStream& stream, uint8_t v) {
  stream.WriteBuffer(&v, 1);
}

void WriteU16(TqvStream& stream, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  stream.WriteBuffer(b, 2);
}

void WriteU32(TqvStream& stream, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  stream.WriteBuffer(b, 4);
}

void WriteShort(TqvStream& stream, std::string_view text) {
  // Longer text is cut to 255 bytes so its length fits the single length byte.
  const size_t length = std::min<size_t>(text.size(), 255);
  WriteU8(stream, uint8_t(length));
  stream.WriteBuffer(text.data(), int64_t(length));
}

} // namespace

// --- TZrvColumnDef -----------------------------------------------------------------

TZrvColumnDef::TZrvColumnDef(std::string_view name, TZrvColumnKind kind, int width, uint32_t flags)
    : FName(name.substr(0, kMaxNameLength)), FKind(kind), FWidth(width), FFlags(flags) {
  // The error names the caller's untruncated name; the later width error names the stored,
  // truncated one.
  if (!IsKnownKind(kind)) ZrvRaise(kZrvErrUnknownFieldType, name);
  // Obsolete kinds count as a damaged header here even though IsKnownKind accepts them.
  if (IsObsolete(kind) || !WidthFitsKind(kind, width, (flags & kNullByte) != 0))
    ZrvRaise(kZrvErrCorruptHeader, FName);
}

// FCalculation is left out because a unique_ptr cannot be copied, so every Clone starts with no
// calculation object while keeping the expression text and offset.
TZrvColumnDef::TZrvColumnDef(const TZrvColumnDef& other)
    : FName(other.FName), FKind(other.FKind), FWidth(other.FWidth), FFlags(other.FFlags),
      FOffset(other.FOffset), FExpression(other.FExpression) {}

TZrvColumnDef::~TZrvColumnDef() = default;

void TZrvColumnDef::SetName(std::string_view name) {
  // Truncated to kMaxNameLength, the same limit the constructor applies.
  FName.assign(name.substr(0, kMaxNameLength));
}

void TZrvColumnDef::SetCalculationFlags(uint32_t flags) noexcept {
  // Only the two calculation bits are replaced; null and other flags are kept.
  constexpr uint32_t kMask = kCalculated | kAccessorOnly;
  FFlags = (FFlags & ~kMask) | (flags & kMask);
}

// No expression gives 0; an expression without kCalculated is a default value; kCalculated alone
// is calculated; kCalculated with kAccessorOnly is computed on access.
int TZrvColumnDef::CalculationClass() const noexcept {
  if (FExpression.empty()) return 0;
  if (!HasFlag(kCalculated)) return kClassDefault;
  return HasFlag(kAccessorOnly) ? kClassOnAccess : kClassCalculated;
}

void TZrvColumnDef::SetCalculation(std::unique_ptr<TZrvCalculation> calculation) {
  FCalculation = std::move(calculation);
}

std::unique_ptr<TZrvColumnDef> TZrvColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvColumnDef(*this));
}

void TZrvColumnDef::WriteTo(TqvStream& stream) const {
  // Layout: one kind byte, the length-prefixed name, 32-bit flags, 16-bit width, then the
  // subclass's extra fields. Neither offset nor expression is written.
  WriteU8(stream, uint8_t(KindCode(FKind)));
  WriteShort(stream, FName);
  WriteU32(stream, FFlags);
  WriteU16(stream, uint16_t(FWidth));
  WriteExtra(stream);
}

// Reads the base fields in WriteTo's order and then the extra fields of the class the kind
// selects; the resulting offset is assigned later by TZrvColumnDefs::Add.
std::unique_ptr<TZrvColumnDef> TZrvColumnDef::ReadFrom(TqvStream& stream) {
  const uint8_t code = ReadU8(stream);
  const std::optional<TZrvColumnKind> known = ColumnKindOf(code);
  if (!known) ZrvRaise(kZrvErrUnknownFieldType, std::to_string(code));
  const TZrvColumnKind kind = *known;
  if (IsObsolete(kind)) RaiseDamagedStream();
  const std::string name = ReadShort(stream);
  const uint32_t flags = ReadU32(stream);
  // Read as unsigned 0..65535; the constructor then refuses widths the kind cannot use.
  const int width = ReadU16(stream);
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    return std::make_unique<TZrvStringColumnDef>(name, kind, width, flags);
  case TZrvColumnKind::Float: {
    // Display width comes before decimals, the order TZrvNumberColumnDef::WriteExtra writes them;
    // both are read as signed, so 0xFFFF becomes -1.
    const int displayWidth = int16_t(ReadU16(stream));
    const int decimals = int16_t(ReadU16(stream));
    return std::make_unique<TZrvNumberColumnDef>(name, width, flags, decimals, displayWidth);
  }
  case TZrvColumnKind::Time: {
    const int precision = int16_t(ReadU16(stream));
    return std::make_unique<TZrvTimeColumnDef>(name, width, flags, precision);
  }
  case TZrvColumnKind::Enumeration: {
    const uint8_t count = ReadU8(stream);
    // Checked before any value is read so the vector never grows past kMaxValues.
    if (count > TZrvEnumColumnDef::kMaxValues) RaiseDamagedStream();
    std::vector<std::string> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
      values.push_back(ReadShort(stream));
    return std::make_unique<TZrvEnumColumnDef>(name, width, flags, std::move(values));
  }
  case TZrvColumnKind::AutoInc: {
    auto def = std::make_unique<TZrvRecordIdColumnDef>(name, kind, width, flags);
    def->SetIndication(ReadShort(stream));
    return def;
  }
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation: {
    const std::string target = ReadShort(stream);
    // Both session numbers are signed 16-bit values, written in this order by
    // TZrvAdlColumnDef::WriteExtra.
    const int16_t relationTable = int16_t(ReadU16(stream));
    const int16_t linkedTable = int16_t(ReadU16(stream));
    auto def = std::make_unique<TZrvAdlColumnDef>(name, kind, width, flags, target);
    def->SetSessionNumbers(relationTable, linkedTable);
    return def;
  }
  default:
    // Remaining kinds carry no extra bytes.
    return std::make_unique<TZrvColumnDef>(name, kind, width, flags);
  }
}

// --- TZrvStringColumnDef -------------------------------------------------------------

int TZrvStringColumnDef::WidthForLength(TZrvColumnKind kind, int length, bool nullByte) {
  // Negative lengths count as 0. Char is always one byte; WideString uses two bytes per character
  // plus two; other strings take a one-byte length prefix up to 255 characters and two bytes
  // beyond. Examples: String 10 gives 11 (12 with a null byte), String 300 gives 302, WideString
  // 10 gives 22.
  length = std::max(length, 0);
  int width;
  switch (kind) {
  case TZrvColumnKind::Char:
    width = 1;
    break;
  case TZrvColumnKind::WideString:
    width = 2 * length + 2;
    break;
  default:
    width = length <= 255 ? length + 1 : length + 2;
    break;
  }
  return width + (nullByte ? 1 : 0);
}

// Inverse of WidthForLength over the value bytes: value width 256 holds 255 characters, 302 holds
// 300, and 257 still holds only 255 because it needs the two-byte prefix.
int TZrvStringColumnDef::Capacity() const noexcept {
  const int valueWidth = ValueWidth();
  switch (Kind()) {
  case TZrvColumnKind::Char:
    return 1;
  case TZrvColumnKind::WideString:
    return (valueWidth - 2) / 2;
  default:
    if (valueWidth == 1) return 1; // the one-character form
    return valueWidth <= 256 ? valueWidth - 1 : valueWidth - 2;
  }
}

// Uses the full width, null byte included, to decide on a two-byte prefix, then caps at Capacity:
// a String of width 302 yields 300, a WideString of value width 22 yields 10.
int TZrvStringColumnDef::DeclaredLength() const noexcept {
  const int valueWidth = ValueWidth();
  int length;
  switch (Kind()) {
  case TZrvColumnKind::Char:
    return 1;
  case TZrvColumnKind::WideString:
    length = valueWidth / 2 - 1;
    break;
  default:
    length = valueWidth - 1 - (Width() > 257 ? 1 : 0);
    break;
  }
  return std::min(length, Capacity());
}

std::unique_ptr<TZrvColumnDef> TZrvStringColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvStringColumnDef(*this));
}

// --- TZrvNumberColumnDef -------------------------------------------------------------

TZrvNumberColumnDef::TZrvNumberColumnDef(std::string_view name, int width, uint32_t flags,
                                         int decimals, int displayWidth)
    : TZrvColumnDef(name, TZrvColumnKind::Float, width, flags),
      FDisplayWidth(int16_t(std::clamp(displayWidth, -32768, 32767))),
      FDecimals(int16_t(std::max(decimals, -32768))) {
  // More than kMaxDecimals is refused, so ReadFrom rejects such a header.
  if (decimals > kMaxDecimals) ZrvRaise(kZrvErrCorruptHeader, Name());
}

std::unique_ptr<TZrvColumnDef> TZrvNumberColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvNumberColumnDef(*this));
}

void TZrvNumberColumnDef::WriteExtra(TqvStream& stream) const {
  // Same order ReadFrom reads back: display width, then decimals.
  WriteU16(stream, uint16_t(FDisplayWidth));
  WriteU16(stream, uint16_t(FDecimals));
}

// --- TZrvTimeColumnDef -----------------------------------------------------------------

TZrvTimeColumnDef::TZrvTimeColumnDef(std::string_view name, int width, uint32_t flags,
                                     int precision)
    : TZrvColumnDef(name, TZrvColumnKind::Time, width, flags), FPrecision(int16_t(precision)) {
  // Only precisions 1 to 4 are accepted; CreateColumnDef and MakeColumnDef choose one in that
  // range first.
  if (precision < 1 || precision > 4) ZrvRaise(kZrvErrCorruptHeader, Name());
}

std::unique_ptr<TZrvColumnDef> TZrvTimeColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvTimeColumnDef(*this));
}

void TZrvTimeColumnDef::WriteExtra(TqvStream& stream) const {
  WriteU16(stream, uint16_t(FPrecision));
}

// --- TZrvEnumColumnDef -----------------------------------------------------------------

TZrvEnumColumnDef::TZrvEnumColumnDef(std::string_view name, int width, uint32_t flags,
                                     std::vector<std::string> values)
    : TZrvColumnDef(name, TZrvColumnKind::Enumeration, width, flags) {
  SetValues(std::move(values));
}

void TZrvEnumColumnDef::SetValues(std::vector<std::string> values) {
  // Checked so that WriteExtra's one-byte count and WriteShort's 255-byte limit never cut
  // anything; the old values stay if either check fails.
  if (values.size() > kMaxValues) ZrvRaise(kZrvErrCorruptHeader, Name());
  for (const std::string& value : values)
    if (value.size() > 255) ZrvRaise(kZrvErrCorruptHeader, Name());
  FValues = std::move(values);
}

// Ordinals are 1-based; 0 or any out-of-range ordinal returns a shared empty string, so the
// reference stays valid.
const std::string& TZrvEnumColumnDef::ValueText(int ordinal) const noexcept {
  static const std::string kEmpty;
  return ordinal >= 1 && size_t(ordinal) <= FValues.size() ? FValues[size_t(ordinal - 1)] : kEmpty;
}

int TZrvEnumColumnDef::Ordinal(std::string_view text) const noexcept {
  // A single character with code 1 to 15 is taken as the ordinal itself, e.g. "\x03" gives 3,
  // without checking how many values exist.
  if (text.size() == 1 && uint8_t(text[0]) >= 1 && uint8_t(text[0]) <= 15) return uint8_t(text[0]);
  // Case-sensitive match; the result is the 1-based position, 0 when nothing matches.
  for (size_t i = 0; i < FValues.size(); ++i)
    if (FValues[i] == text) return int(i + 1);
  return 0;
}

int TZrvEnumColumnDef::Ordinal(std::u16string_view text) const noexcept {
  if (text.size() == 1 && text[0] >= 1 && text[0] <= 15) return text[0];
  for (size_t i = 0; i < FValues.size(); ++i) {
    const std::string& value = FValues[i];
    // Each stored byte is widened through AnsiCharToWide and compared to one UTF-16 unit, so
    // lengths must agree first.
    if (value.size() != text.size()) continue;
    size_t at = 0;
    while (at < text.size() && AnsiCharToWide(uint8_t(value[at])) == text[at])
      ++at;
    if (at == text.size()) return int(i + 1);
  }
  return 0;
}

std::string TZrvEnumColumnDef::JoinedValues(std::string_view separator) const {
  std::string joined;
  // Separator goes only between values; an empty list gives an empty string.
  for (size_t i = 0; i < FValues.size(); ++i) {
    if (i > 0) joined.append(separator);
    joined.append(FValues[i]);
  }
  return joined;
}

std::unique_ptr<TZrvColumnDef> TZrvEnumColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvEnumColumnDef(*this));
}

void TZrvEnumColumnDef::WriteExtra(TqvStream& stream) const {
  // Count in one byte, then each value length-prefixed, matching ReadFrom's Enumeration case.
  WriteU8(stream, uint8_t(FValues.size()));
  for (const std::string& value : FValues)
    WriteShort(stream, value);
}

// --- TZrvRecordIdColumnDef ---------------------------------------------------------------

void TZrvRecordIdColumnDef::SetIndication(std::string_view text) {
  // Limited to 255 bytes so WriteExtra stores it whole.
  FIndication.assign(text.substr(0, 255));
}

std::unique_ptr<TZrvColumnDef> TZrvRecordIdColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvRecordIdColumnDef(*this));
}

void TZrvRecordIdColumnDef::WriteExtra(TqvStream& stream) const {
  WriteShort(stream, FIndication);
}

// --- TZrvAdlColumnDef ----------------------------------------------------------------------

TZrvAdlColumnDef::TZrvAdlColumnDef(std::string_view name, TZrvColumnKind kind, int width,
                                   uint32_t flags, std::string_view linkedTable)
    : TZrvColumnDef(name, kind, width, flags) {
  // Base checks run first; this refuses every kind except Link and Relation.
  if (Kind() != TZrvColumnKind::Link && Kind() != TZrvColumnKind::Relation)
    ZrvRaise(kZrvErrCorruptHeader, Name());
  SetLinkedTable(linkedTable);
}

void TZrvAdlColumnDef::SetLinkedTable(std::string_view name) {
  // Limited to 255 bytes so WriteExtra stores it whole.
  FLinkedTable.assign(name.substr(0, 255));
}

std::unique_ptr<TZrvColumnDef> TZrvAdlColumnDef::Clone() const {
  return std::unique_ptr<TZrvColumnDef>(new TZrvAdlColumnDef(*this));
}

void TZrvAdlColumnDef::WriteExtra(TqvStream& stream) const {
  // Order matches ReadFrom: target name, relation table number, linked table number.
  WriteShort(stream, FLinkedTable);
  WriteU16(stream, uint16_t(FRelationTable));
  WriteU16(stream, uint16_t(FLinkedTableNumber));
}

// --- TZrvColumnDefs --------------------------------------------------------------------------

void TZrvColumnDefs::RaiseColumnNumber() {
  throw EqvPreconditionFailed("Column number out of range");
}

namespace {

// Whether the dynamic type of `def` is the class its kind selects, so that the
// relation may read the kind's fields through it.
bool HasClassOfKind(const TZrvColumnDef& def) {
  // Add relies on this so code reading a definition of, say, kind Float may cast it to
  // TZrvNumberColumnDef.
  switch (def.Kind()) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    return dynamic_cast<const TZrvStringColumnDef*>(&def) != nullptr;
  case TZrvColumnKind::Float:
    return dynamic_cast<const TZrvNumberColumnDef*>(&def) != nullptr;
  case TZrvColumnKind::Time:
    return dynamic_cast<const TZrvTimeColumnDef*>(&def) != nullptr;
  case TZrvColumnKind::Enumeration:
    return dynamic_cast<const TZrvEnumColumnDef*>(&def) != nullptr;
  case TZrvColumnKind::AutoInc:
    return dynamic_cast<const TZrvRecordIdColumnDef*>(&def) != nullptr;
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
    return dynamic_cast<const TZrvAdlColumnDef*>(&def) != nullptr;
  default:
    return true;
  }
}

} // namespace

int TZrvColumnDefs::Add(std::unique_ptr<TZrvColumnDef> def) {
  CheckPrecondition(def != nullptr, "TZrvColumnDefs::Add: no definition");
  CheckPrecondition(HasClassOfKind(*def),
                    "TZrvColumnDefs::Add: definition class does not fit its kind");
  // Limits are checked before anything changes, so a refused definition leaves the collection as
  // it was.
  if (Count() >= kMaxColumns || FRecordSize + def->Width() > kMaxRecordSize)
    ZrvRaise(kZrvErrTooManyColumns, def->Name());
  // Columns are laid out back to back in the order added: widths 4, 11 and 0 get offsets 0, 4 and
  // 15, and the record size becomes 15. Returns the new 1-based column number.
  def->SetOffset(FRecordSize);
  FRecordSize += def->Width();
  FItems.push_back(std::move(def));
  return Count();
}

void TZrvColumnDefs::Clear() noexcept {
  FItems.clear();
  FRecordSize = 0;
}

// Deep copy through each item's virtual Clone, so subclass fields and offsets survive, but
// calculation objects do not.
TZrvColumnDefs TZrvColumnDefs::Clone() const {
  TZrvColumnDefs copy;
  copy.FItems.reserve(FItems.size());
  for (const auto& item : FItems)
    copy.FItems.push_back(item->Clone());
  copy.FRecordSize = FRecordSize;
  return copy;
}

int TZrvColumnDefs::Find(std::string_view name, bool abbreviate) const noexcept {
  // A leading '$' is ignored; a bare "$" or empty name finds nothing and returns 0.
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  if (name.empty()) return 0;
  // Three passes: exact, then case-insensitive, then prefix when abbreviate is set. An earlier
  // pass wins, so with columns "Name" and "name", searching "name" returns 2.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Name() == name) return int(i + 1);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name(), name)) return int(i + 1);
  // The first column whose start matches case-insensitively wins, e.g. "pr" can match "Price".
  if (abbreviate)
    for (size_t i = 0; i < FItems.size(); ++i) {
      const std::string& column = FItems[i]->Name();
      if (column.size() >= name.size() &&
          SameText(std::string_view(column).substr(0, name.size()), name))
        return int(i + 1);
    }
  return 0;
}

void TZrvColumnDefs::WriteTo(TqvStream& stream) const {
  // A 16-bit count, then each definition in column order.
  WriteU16(stream, uint16_t(FItems.size()));
  for (const auto& item : FItems)
    item->WriteTo(stream);
}

TZrvColumnDefs TZrvColumnDefs::ReadFrom(TqvStream& stream) {
  const int count = ReadU16(stream);
  // Checked before reserving, so a damaged count cannot force a large allocation.
  if (count > kMaxColumns) ZrvRaise(kZrvErrTooManyColumns);
  TZrvColumnDefs defs;
  defs.FItems.reserve(size_t(count));
  for (int i = 0; i < count; ++i)
    defs.Add(TZrvColumnDef::ReadFrom(stream));
  return defs;
}

// --- building definitions ---------------------------------------------------------------------

std::unique_ptr<TZrvColumnDef> CreateColumnDef(const TZrvStoredColumn& column) {
  const TZrvColumnKind kind = column.Kind;
  if (!IsKnownKind(kind)) ZrvRaise(kZrvErrUnknownFieldType, column.Name);
  std::unique_ptr<TZrvColumnDef> def;
  switch (kind) {
  case TZrvColumnKind::Obsolete14:
  case TZrvColumnKind::Obsolete15:
    // Obsolete columns produce no definition; BuildColumnDefs skips the null result.
    return nullptr;
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    def = std::make_unique<TZrvStringColumnDef>(column.Name, kind, column.Width, column.Flags);
    break;
  case TZrvColumnKind::Float:
    def = std::make_unique<TZrvNumberColumnDef>(column.Name, column.Width, column.Flags,
                                                column.Precision);
    break;
  case TZrvColumnKind::Time: {
    // Tables of level 1 to 3 keep no usable precision (they write 5): it
    // follows from the width, as it does for any precision outside 1..4.
    int precision = column.Precision;
    if (precision < 1 || precision > 4)
      precision = column.Width - ((column.Flags & TZrvColumnDef::kNullByte) ? 1 : 0) > 2 ? 3 : 2;
    def = std::make_unique<TZrvTimeColumnDef>(column.Name, column.Width, column.Flags, precision);
    break;
  }
  case TZrvColumnKind::Enumeration:
    def = std::make_unique<TZrvEnumColumnDef>(column.Name, column.Width, column.Flags,
                                              column.EnumValues);
    break;
  case TZrvColumnKind::AutoInc:
    def = std::make_unique<TZrvRecordIdColumnDef>(column.Name, kind, column.Width, column.Flags);
    break;
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
    def = std::make_unique<TZrvAdlColumnDef>(column.Name, kind, column.Width, column.Flags,
                                             column.LinkTarget);
    break;
  default:
    def = std::make_unique<TZrvColumnDef>(column.Name, kind, column.Width, column.Flags);
    break;
  }
  // The stored flags are kept as given, so any calculation bits already match this expression.
  def->SetExpression(column.Expression);
  return def;
}

TZrvColumnDefs BuildColumnDefs(std::span<const TZrvStoredColumn> columns) {
  TZrvColumnDefs defs;
  for (const TZrvStoredColumn& column : columns)
    if (auto def = CreateColumnDef(column)) defs.Add(std::move(def));
  return defs;
}

std::vector<std::string> SplitEnumValues(std::u16string_view text) {
  std::vector<std::string> values;
  // Splits on '\n'; "a\n\nb" gives "a", "", "b", a trailing newline adds no empty value, and empty
  // text gives none.
  while (!text.empty()) {
    const size_t end = text.find(u'\n');
    values.push_back(WideToAnsiLossy(text.substr(0, end)));
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

std::unique_ptr<TZrvColumnDef> MakeColumnDef(std::string_view name, TZrvColumnKind kind, int size,
                                             int level, bool notNull) {
  if (!IsKnownKind(kind)) ZrvRaise(kZrvErrUnknownFieldType, name);
  // Obsolete kinds are reported by their numeric code.
  if (IsObsolete(kind)) ZrvRaise(kZrvErrUnknownFieldType, std::to_string(KindCode(kind)));
  const bool isString = kind == TZrvColumnKind::String || kind == TZrvColumnKind::WideString;
  // Only string kinds pass their length for the level check; other kinds pass 0.
  CheckKindForLevel(kind, isString ? size : 0, level, name);
  if (isString && size <= 0) ZrvRaise(kZrvErrFieldSizeZero, name);
  // A column can hold null only when the caller allows it and the kind does at this level, and it
  // gets a null byte only if the kind needs one; the byte adds one to every width below.
  const bool nullable = !notNull && KindAcceptsNull(kind, level);
  const bool nullByte = nullable && KindNeedsNullByte(kind);
  const uint32_t flags =
      (nullable ? TZrvColumnDef::kNullable : 0) | (nullByte ? TZrvColumnDef::kNullByte : 0);
  const int extra = nullByte ? 1 : 0;
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
    return std::make_unique<TZrvStringColumnDef>(
        name, kind, TZrvStringColumnDef::WidthForLength(kind, size, nullByte), flags);
  case TZrvColumnKind::Float:
    // For Float the size is the number of decimals.
    if (size > kMaxDecimals) ZrvRaise(kTooManyDigits, name);
    return std::make_unique<TZrvNumberColumnDef>(name, KindStorageWidth(kind, 0, level) + extra,
                                                 flags, size);
  case TZrvColumnKind::Time: {
    if (size < 0 || size > 4) ZrvRaise(kZrvErrInvalidParameter, name);
    // Size 0 picks precision 3 at level 4 or higher and 2 below, e.g. level 3 gives 2.
    const int precision = size != 0 ? size : (level >= 4 ? 3 : 2);
    return std::make_unique<TZrvTimeColumnDef>(
        name, KindStorageWidth(kind, 0, level, precision) + extra, flags, precision);
  }
  case TZrvColumnKind::Enumeration:
    // Starts with no values; ParseColumnDefText fills them after construction.
    return std::make_unique<TZrvEnumColumnDef>(name, 1 + extra, flags, std::vector<std::string>{});
  case TZrvColumnKind::AutoInc:
    // Four value bytes, plus the null byte when there is one.
    return std::make_unique<TZrvRecordIdColumnDef>(name, kind, 4 + extra, flags);
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
    return std::make_unique<TZrvAdlColumnDef>(name, kind, KindStorageWidth(kind, 0, level) + extra,
                                              flags, std::string_view());
  default:
    return std::make_unique<TZrvColumnDef>(name, kind, KindStorageWidth(kind, 0, level) + extra,
                                           flags);
  }
}

// --- text form ----------------------------------------------------------------------------------

namespace {

const char* KindTextName(TZrvColumnKind kind) {
  // Char is written as "Char" in place of KindName, and KindOfName matches through this same
  // function, so text round-trips.
  return kind == TZrvColumnKind::Char ? "Char" : KindName(kind);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // Quotes are doubled: ab"c becomes "ab""c".
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool NeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  // Quotes exactly the names Name() could not read unquoted: empty ones and those with a byte up
  // to space, a quote or '('.
  for (char c : name)
    if (uint8_t(c) <= ' ' || c == '"' || c == '(') return true;
  return false;
}

// A cursor over the text form; every failure is a syntax error.
class TColumnTextParser {
public:
  explicit TColumnTextParser(std::string_view text) : FText(text) {}

  // Every parse error raises the same syntax error, with no position.
  [[noreturn]] static void Fail() { ZrvRaise(kZrvErrSyntax); }

  bool AtEnd() const { return FAt >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }

  // Skips blanks; returns whether there were any.
  bool SkipBlanks() {
    const size_t start = FAt;
    while (!AtEnd() && (FText[FAt] == ' ' || FText[FAt] == '\t'))
      ++FAt;
    return FAt > start;
  }

  // quoted = '"' { char | '""' } '"'
  std::string Quoted() {
    if (Peek() != '"') Fail();
    ++FAt;
    std::string text;
    for (;;) {
      if (AtEnd()) Fail();
      const char c = FText[FAt++];
      // A doubled quote stands for one quote character; any other quote ends the text. Reaching
      // the end first is a syntax error.
      if (c == '"') {
        if (Peek() != '"') return text;
        ++FAt;
      }
      text += c;
    }
  }

  // name = quoted | run of characters other than blank, '"' and '('
  std::string Name() {
    if (Peek() == '"') return Quoted();
    const size_t start = FAt;
    while (!AtEnd() && uint8_t(FText[FAt]) > ' ' && FText[FAt] != '"' && FText[FAt] != '(')
      ++FAt;
    // An empty unquoted name, e.g. text starting with '(', is a syntax error.
    if (FAt == start) Fail();
    return std::string(FText.substr(start, FAt - start));
  }

  // A run of letters.
  std::string_view Word() {
    const size_t start = FAt;
    // Only ASCII letters count, so a kind or keyword cannot contain digits.
    while (!AtEnd() &&
           ((FText[FAt] >= 'A' && FText[FAt] <= 'Z') || (FText[FAt] >= 'a' && FText[FAt] <= 'z')))
      ++FAt;
    if (FAt == start) Fail();
    return FText.substr(start, FAt - start);
  }

  // "(" text with balanced quotes ")" → the text between the parentheses.
  std::string_view Arguments() {
    // Called only when Peek() is '('. Quotes are tracked so a ')' inside them does not close:
    // (“a)b”, c) yields "a)b", c. Parentheses do not nest.
    ++FAt; // "("
    const size_t start = FAt;
    bool quoted = false;
    for (; !AtEnd(); ++FAt) {
      const char c = FText[FAt];
      if (c == '"')
        quoted = !quoted;
      else if (c == ')' && !quoted) {
        const std::string_view inner = FText.substr(start, FAt - start);
        ++FAt;
        return inner;
      }
    }
    // No closing parenthesis is a syntax error.
    Fail();
  }

private:
  std::string_view FText;
  size_t FAt = 0;
};

int ParseInteger(std::string_view text) {
  // Only spaces are trimmed; the rest must be a whole base-10 integer, so " 12 " gives 12 while
  // "12a", "+3" and "" fail.
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    TColumnTextParser::Fail();
  return value;
}

TZrvColumnKind KindOfName(std::string_view word) {
  // Case-insensitive search over every kind code up to kZrvMaxColumnKind, obsolete ones excluded;
  // no match raises the unknown-type error.
  for (int code = 0; code <= kZrvMaxColumnKind; ++code) {
    const auto kind = static_cast<TZrvColumnKind>(code);
    if (!IsObsolete(kind) && SameText(word, KindTextName(kind))) return kind;
  }
  ZrvRaise(kZrvErrUnknownFieldType, word);
}

} // namespace

std::string ColumnDefText(const TZrvColumnDef& def) {
  std::string text;
  if (NeedsQuotes(def.Name()))
    AppendQuoted(text, def.Name());
  else
    text = def.Name();
  text += ' ';
  text += KindTextName(def.Kind());
  std::string arguments;
  // Char has no argument; strings show their declared length, Float its decimals and Time its
  // precision.
  if (auto* s = dynamic_cast<const TZrvStringColumnDef*>(&def)) {
    if (def.Kind() != TZrvColumnKind::Char) arguments = std::to_string(s->DeclaredLength());
  } else if (auto* n = dynamic_cast<const TZrvNumberColumnDef*>(&def)) {
    arguments = std::to_string(n->Decimals());
  } else if (auto* t = dynamic_cast<const TZrvTimeColumnDef*>(&def)) {
    arguments = std::to_string(t->Precision());
  } else if (auto* e = dynamic_cast<const TZrvEnumColumnDef*>(&def)) {
    arguments = ToCommaText(e->Values());
  } else if (auto* a = dynamic_cast<const TZrvAdlColumnDef*>(&def)) {
    // The linked table appears as a one-item comma list, and is left out when empty.
    if (!a->LinkedTable().empty()) arguments = ToCommaText({a->LinkedTable()});
  } else if (auto* r = dynamic_cast<const TZrvRecordIdColumnDef*>(&def)) {
    arguments = r->Indication();
  }
  // With no arguments the parentheses are left out entirely.
  if (!arguments.empty()) text += "(" + arguments + ")";
  if (!def.AcceptsNull()) text += " NOT NULL";
  switch (def.CalculationClass()) {
  case TZrvColumnDef::kClassDefault:
    text += " DEFAULT ";
    break;
  case TZrvColumnDef::kClassCalculated:
    text += " CALCULATED ";
    break;
  case TZrvColumnDef::kClassOnAccess:
    text += " ON READ ";
    break;
  default:
    // No expression means no clause after the nullability.
    return text;
  }
  // The expression is narrowed lossily to ANSI and quoted with doubled quotes.
  AppendQuoted(text, WideToAnsiLossy(def.Expression()));
  return text;
}

// Reads: name, blank, kind word, optional arguments right after the kind, then blank-separated
// clauses: NOT NULL, and at most one of DEFAULT, CALCULATED or ON READ followed by a quoted
// expression.
std::unique_ptr<TZrvColumnDef> ParseColumnDefText(std::string_view text, int level) {
  TColumnTextParser parser(text);
  parser.SkipBlanks();
  const std::string name = parser.Name();
  // A blank is required between name and kind.
  if (!parser.SkipBlanks()) TColumnTextParser::Fail();
  const TZrvColumnKind kind = KindOfName(parser.Word());
  std::string_view arguments;
  // Arguments must follow the kind with no blank in between.
  const bool hasArguments = parser.Peek() == '(';
  if (hasArguments) arguments = parser.Arguments();

  bool notNull = false;
  uint32_t expressionFlags = 0;
  std::string expression;
  bool hasExpression = false;
  for (;;) {
    const bool blank = parser.SkipBlanks();
    if (parser.AtEnd()) break;
    // Each clause must be preceded by a blank.
    if (!blank) TColumnTextParser::Fail();
    const std::string_view word = parser.Word();
    if (SameText(word, "NOT")) {
      // NOT must be followed by NULL, and the pair may appear only once.
      if (!parser.SkipBlanks() || !SameText(parser.Word(), "NULL") || notNull)
        TColumnTextParser::Fail();
      notNull = true;
      continue;
    }
    if (SameText(word, "DEFAULT"))
      expressionFlags = 0;
    else if (SameText(word, "CALCULATED"))
      expressionFlags = TZrvColumnDef::kCalculated;
    else if (SameText(word, "ON") && parser.SkipBlanks() && SameText(parser.Word(), "READ"))
      expressionFlags = TZrvColumnDef::kCalculated | TZrvColumnDef::kAccessorOnly;
    else
      TColumnTextParser::Fail();
    // A second expression clause, or none after a blank, is refused.
    if (hasExpression || !parser.SkipBlanks()) TColumnTextParser::Fail();
    expression = parser.Quoted();
    hasExpression = true;
  }

  int size = 0;
  switch (kind) {
  case TZrvColumnKind::String:
  case TZrvColumnKind::WideString:
  case TZrvColumnKind::Float:
  case TZrvColumnKind::Time:
    // Strings must give a length; Float and Time may omit theirs and keep 0, letting MakeColumnDef
    // pick the default.
    if (!hasArguments) {
      if (kind != TZrvColumnKind::Float && kind != TZrvColumnKind::Time) TColumnTextParser::Fail();
    } else {
      size = ParseInteger(arguments);
    }
    break;
  case TZrvColumnKind::Enumeration:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
  case TZrvColumnKind::AutoInc:
    break;
  default:
    // Char and other plain kinds take no arguments.
    if (hasArguments) TColumnTextParser::Fail();
    break;
  }
  std::unique_ptr<TZrvColumnDef> def = MakeColumnDef(name, kind, size, level, notNull);
  if (auto* e = dynamic_cast<TZrvEnumColumnDef*>(def.get())) {
    // Enumeration values come from the comma text and are checked by SetValues.
    e->SetValues(FromCommaText(arguments));
  } else if (auto* a = dynamic_cast<TZrvAdlColumnDef*>(def.get())) {
    const std::vector<std::string> items = FromCommaText(arguments);
    // At most one linked table may be named; none leaves it empty.
    if (items.size() > 1) TColumnTextParser::Fail();
    if (!items.empty()) a->SetLinkedTable(items[0]);
  } else if (auto* r = dynamic_cast<TZrvRecordIdColumnDef*>(def.get())) {
    // The raw argument text becomes the indication, truncated to 255 bytes.
    r->SetIndication(arguments);
  }
  if (hasExpression) {
    // DEFAULT gives flags 0, which clears both calculation bits MakeColumnDef left unset.
    def->SetCalculationFlags(expressionFlags);
    def->SetExpression(AnsiToWide(expression));
  }
  return def;
}

} // namespace zarvo
