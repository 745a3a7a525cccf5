/*
 * Converts index definitions between their in-memory entries, column descriptions, the 1280-byte
 * form and the two per-level header layouts. It also checks definitions against a relation's
 * columns and a level's limits, maps index names to their numbers, and parses the user's
 * field-list or parenthesised expression text. Text goes through ParseIndexDefinition, which hands
 * field lists to ParseIndexFields and then FromDescription. CheckIndexDefinition and
 * CheckIndexLimits validate the result before EncodeIndexHeader writes it, and below level 4 that
 * header takes the first 50 bytes of ToBytes. DecodeIndexHeader reverses the encoding and ends
 * with DefinitionFits and an item-length check; no state is shared between calls.
 */
#include "engine/index/ZrvIndexDefinition.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "util/qvCodePage.h"
#include "util/qvTextScan.h"

#include <charconv>
#include <cstring>

namespace zarvo {
namespace {

// Kind byte of the (0, 0, 255) entry that EncodeIndexHeader writes at byte 45 of a level 1-3
// header for a unique index, and that DecodeIndexHeader compares against.
constexpr int kUniqueMarkKind = 255;

uint16_t Load16(const uint8_t* p) {
  // Little-endian: the bytes 0x34, 0x12 give 0x1234.
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Writes the low byte first, so 0x01020304 becomes 04 03 02 01.
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}

// Entry layout is column at 0, length at 2, kind at 4; LoadEntry reads the same offsets, so the
// two round-trip.
void StoreEntry(uint8_t* p, const TZrvIndexEntry& e) {
  Store16(p, e.Column);
  Store16(p + 2, e.Length);
  p[4] = e.Kind;
}
TZrvIndexEntry LoadEntry(const uint8_t* p) {
  return {Load16(p), Load16(p + 2), p[4]};
}

// Kinds whose parts may be a prefix of the column; every other part is
// exactly the column's stored width (the single character with its null
// byte at levels 4 and 5).
bool IsStringKind(TZrvColumnKind kind) {
  return kind == TZrvColumnKind::String || kind == TZrvColumnKind::WideString;
}

// A byte that ColumnKindOf does not recognise counts as not indexable.
bool IsIndexableCode(uint8_t code) {
  const std::optional<TZrvColumnKind> kind = ColumnKindOf(code);
  return kind && IsIndexableKind(*kind);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // Text shorter than the prefix never matches.
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The dot must come after the last "/": "a.b/c" has none, "dir/x.ind" has one.
  return dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos;
}

// An entry is plausible on its own: a known kind and a length that a key of
// the largest level can hold.
bool PlausibleEntry(const TZrvIndexEntry& e, bool first) {
  // The expression marker is only legal as the first entry, with the fixed 256-byte part and an
  // indexable result kind.
  if (e.Column == kZrvIndexExpressionColumn)
    return first && e.Length == kZrvIndexExpressionLength && IsIndexableCode(e.Kind);
  // The column number is taken with the flag bits masked off; going through IndexEntryKind also
  // admits the linked-record-number kind.
  if (e.ColumnNumber() == 0 || e.Length == 0) return false;
  return IndexEntryKind(e.Kind).has_value();
}

// Checks what a header can be judged on without a relation: part count, each entry on its own, a
// lone expression entry, and the limit length.
bool DefinitionFits(const TZrvIndexDefinition& d, int level) {
  const TZrvIndexLimits limits = IndexLimitsOf(level);
  if (d.Entries.empty() || int(d.Entries.size()) > limits.MaxParts) return false;
  for (size_t i = 0; i < d.Entries.size(); ++i)
    if (!PlausibleEntry(d.Entries[i], i == 0)) return false;
  if (d.IsExpression() && d.Entries.size() != 1) return false;
  return d.LimitLength() <= limits.MaxKeySize;
}

} // namespace

TZrvIndexLimits IndexLimitsOf(int level) noexcept {
  // Levels 4 and 5 share one set of limits; levels 1-3 share the other.
  if (level >= 4) return {256, 32767, TZrvRelation::kIndexSlots};
  return {10, 512, TZrvRelation::kIndexSlotsBelowLevel4};
}

std::optional<TZrvColumnKind> IndexEntryKind(uint8_t code) noexcept {
  // LinkedRecordNumber is not in IsIndexableKind's list, so it is admitted here explicitly as a
  // stored entry kind.
  if (code == KindCode(TZrvColumnKind::LinkedRecordNumber))
    return TZrvColumnKind::LinkedRecordNumber;
  if (!IsIndexableCode(code)) return std::nullopt;
  return ColumnKindOf(code);
}

bool IsIndexableKind(TZrvColumnKind kind) noexcept {
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::String:
  case TZrvColumnKind::SmallInt:
  case TZrvColumnKind::Float:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Date:
  case TZrvColumnKind::Enumeration:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Time:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::DateTime:
  case TZrvColumnKind::WideString:
  case TZrvColumnKind::LargeInt:
  case TZrvColumnKind::Guid:
    return true;
  default:
    return false;
  }
}

// --- TZrvIndexDefinition ------------------------------------------------------------

bool TZrvIndexDefinition::NeedsLanguage() const {
  // Returns true as soon as one entry is the expression marker or carries the variable bit.
  for (const TZrvIndexEntry& e : Entries)
    if (e.Column == kZrvIndexExpressionColumn || e.IsVariable()) return true;
  return false;
}

int TZrvIndexDefinition::PartsLength() const {
  int length = 0;
  for (const TZrvIndexEntry& e : Entries)
    length += e.Length;
  return length;
}

// Unlike PartsLength, an expression entry counts 256 whatever its stored length, so an expression
// with part length 8 gives 8 there and 256 here.
int TZrvIndexDefinition::LimitLength() const {
  int length = 0;
  for (const TZrvIndexEntry& e : Entries)
    length += e.Column == kZrvIndexExpressionColumn ? kZrvIndexExpressionLength : e.Length;
  return length;
}

TZrvIndexDefinition TZrvIndexDefinition::FromDescription(const TZrvIndexDescription& description) {
  TZrvIndexDefinition definition;
  for (const TZrvIndexPart& part : description.Parts) {
    TZrvIndexEntry entry;
    // The column is masked to 14 bits so it cannot touch the flag bits; column 3 descending
    // becomes 0x8003. The variable bit is never set here.
    entry.Column = uint16_t(part.Column & 0x3FFF) | (part.Descending ? kZrvIndexDescending : 0);
    entry.Length = uint16_t(part.Width);
    entry.Kind = uint8_t(KindCode(part.Kind));
    definition.Entries.push_back(entry);
  }
  return definition;
}

bool TZrvIndexDefinition::ToDescription(const TZrvRelation& relation,
                                        TZrvIndexDescription& description) const {
  description.Parts.clear();
  for (const TZrvIndexEntry& e : Entries) {
    const std::optional<TZrvColumnKind> kind = IndexEntryKind(e.Kind);
    if (!kind) return false;
    TZrvIndexPart part;
    part.Width = e.Length;
    part.Kind = *kind;
    part.Descending = e.Descending();
    // Expression and variable parts have no column in the relation, so they get column 0 and skip
    // the kind and width checks.
    if (e.Column == kZrvIndexExpressionColumn || e.IsVariable()) {
      part.Column = 0;
    } else {
      const int column = e.ColumnNumber();
      if (column < 1 || column > relation.ColumnCount()) return false;
      const TZrvColumnDef& def = relation.Column(column);
      if (def.Kind() != *kind || !IsIndexableKind(def.Kind())) return false;
      part.Column = column;
      // A string part may be a prefix of its column, so only a minimum is checked here: 2 bytes
      // for WideString, 1 for String.
      if (IsStringKind(def.Kind())) {
        if (e.Length < (def.Kind() == TZrvColumnKind::WideString ? 2 : 1)) return false;
      } else {
        if (e.Length != def.Width()) return false;
        // Only non-string parts take the column's null byte.
        part.NullByte = def.HasNullByte();
      }
    }
    description.Parts.push_back(part);
  }
  return !description.Parts.empty();
}

std::array<uint8_t, kZrvIndexDefinitionSize> TZrvIndexDefinition::ToBytes() const {
  std::array<uint8_t, kZrvIndexDefinitionSize> bytes{};
  // The array starts zeroed, so unused entry slots read back as column 0, the end mark; entries
  // beyond 256 are dropped.
  const size_t count = std::min<size_t>(Entries.size(), kZrvIndexMaxEntries);
  for (size_t i = 0; i < count; ++i)
    StoreEntry(bytes.data() + 5 * i, Entries[i]);
  // The text's length byte sits at 10 and its characters from 11, so the text covers every entry
  // slot after the first.
  if (IsExpression()) {
    const std::string text = WideToAnsiLossy(Expression);
    const size_t n = std::min<size_t>(text.size(), kZrvIndexMaxExpressionText);
    bytes[10] = uint8_t(n);
    std::memcpy(bytes.data() + 11, text.data(), n);
  }
  return bytes;
}

// --- checks -------------------------------------------------------------------------

void CheckIndexLimits(const TZrvIndexDefinition& definition, int level, bool unique) {
  const TZrvIndexLimits limits = IndexLimitsOf(level);
  // Below level 4 the unique mark takes the tenth entry of the header.
  const int maxParts = level < 4 && unique ? limits.MaxParts - 1 : limits.MaxParts;
  if (int(definition.Entries.size()) > maxParts)
    ZrvRaise(kZrvErrTooManyIndexLevels, std::to_string(definition.Entries.size()));
  const int length = definition.LimitLength();
  // A length of 0 or less also catches a definition with no entries.
  if (length <= 0 || length > limits.MaxKeySize)
    ZrvRaise(kZrvErrIndexDataTooLarge, std::to_string(length));
  if (definition.IsExpression() && level < 4) {
    // Below level 4 the text runs from byte 11 to the end of the 50-byte block, which leaves 39
    // characters; the unique mark at 45 leaves 34.
    const size_t room = unique ? 34 : 39;
    if (definition.Expression.size() > room)
      ZrvRaise(kZrvErrTooComplex, WideToAnsiLossy(definition.Expression));
  }
}

void CheckIndexDefinition(const TZrvIndexDefinition& definition, const TZrvRelation& relation,
                          std::string_view name) {
  // An empty definition, or one whose parts add up to 0, is invalid from the start.
  bool valid = !definition.Entries.empty() && definition.LimitLength() > 0;
  if (valid && definition.IsExpression()) {
    valid = definition.Entries.size() == 1 && IsIndexableCode(definition.Entries[0].Kind);
  } else if (valid) {
    for (const TZrvIndexEntry& e : definition.Entries) {
      const int column = e.ColumnNumber();
      // Unlike ToDescription, this rejects variable parts and an expression marker after the first
      // entry.
      if (e.Column == kZrvIndexExpressionColumn || e.IsVariable() || column < 1 ||
          column > relation.ColumnCount()) {
        valid = false;
        break;
      }
      const TZrvColumnDef& def = relation.Column(column);
      // ColumnKindOf is dereferenced only once IsIndexableCode has accepted the byte. String parts
      // may be shorter than the column's value width, while all other kinds must match the width
      // exactly.
      if (!IsIndexableCode(e.Kind) || def.Kind() != *ColumnKindOf(e.Kind) || e.Length == 0 ||
          (!IsStringKind(def.Kind()) && e.Length != def.Width()) ||
          (IsStringKind(def.Kind()) && e.Length > def.ValueWidth())) {
        valid = false;
        break;
      }
    }
  }
  if (!valid) ZrvRaise(kZrvErrInvalidIndexSpec, name);
}

// --- header -------------------------------------------------------------------------

std::vector<uint8_t> EncodeIndexHeader(const TZrvIndexHeader& header, int level) {
  const TZrvIndexDefinition& d = header.Definition;
  std::vector<uint8_t> area;
  // Below level 4 the header is always 57 bytes, copied from the first 50 bytes of the 1280-byte
  // form: ten entries, or the expression text.
  if (level < 4) {
    area.assign(kZrvIndexHeaderSizeV3, 0);
    const auto bytes = d.ToBytes();
    std::memcpy(area.data(), bytes.data(), 50);
    // The mark overwrites bytes 45-49, replacing a tenth entry or text beyond 34 characters;
    // CheckIndexLimits keeps definitions within that room.
    if (header.Unique) StoreEntry(area.data() + 45, {0, 0, kUniqueMarkKind});
    area[zrv_index_v3::kDistinct] = header.Distinct ? 1 : 0;
    Store32(area.data() + zrv_index_v3::kEntryCount, uint32_t(header.EntryCount));
    Store16(area.data() + zrv_index_v3::kItemLength, header.ItemLength);
    return area;
  }
  using namespace zrv_index_v5;
  if (d.IsExpression()) {
    const size_t length = std::min<size_t>(d.Expression.size(), kZrvIndexMaxExpressionText);
    // Each character takes two bytes, so a 10-character expression gives a 36-byte area.
    area.assign(size_t(ExpressionHeaderSize(int(length))), 0);
    area[kExpressionFlag] = 1;
    Store16(area.data() + kCount, 1);
    area[kResultKind] = d.Entries[0].Kind;
    Store16(area.data() + kPartLength, d.Entries[0].Length);
    Store16(area.data() + kTextLength, uint16_t(length));
    for (size_t i = 0; i < length; ++i)
      Store16(area.data() + kText + 2 * i, d.Expression[i]);
  } else {
    const int n = int(d.Entries.size());
    // Three entries give 5 × 3 + 11 = 26 bytes.
    area.assign(size_t(ColumnHeaderSize(n)), 0);
    Store16(area.data() + kCount, uint16_t(n));
    for (int i = 0; i < n; ++i)
      StoreEntry(area.data() + kEntries + 5 * i, d.Entries[size_t(i)]);
  }
  Store32(area.data() + kEntryCount, uint32_t(header.EntryCount));
  area[kDistinct] = header.Distinct ? 1 : 0;
  area[kUnique] = header.Unique ? 1 : 0;
  // In both level 4-5 layouts the item length is the area's last two bytes, so its offset follows
  // from the size.
  Store16(area.data() + area.size() - 2, header.ItemLength);
  return area;
}

bool DecodeIndexHeader(std::span<const uint8_t> area, int level, TZrvIndexHeader& header) {
  // The header is reset first, so a false return leaves defaults and whatever was read up to the
  // failure.
  header = TZrvIndexHeader();
  TZrvIndexDefinition& d = header.Definition;
  const uint8_t* p = area.data();
  if (level < 4) {
    using namespace zrv_index_v3;
    if (area.size() != size_t(kZrvIndexHeaderSizeV3)) return false;
    const TZrvIndexEntry mark = LoadEntry(p + 45);
    // Only this exact 5-byte pattern at byte 45 makes the index unique.
    header.Unique = mark == TZrvIndexEntry{0, 0, kUniqueMarkKind};
    const TZrvIndexEntry first = LoadEntry(p);
    if (first.Column == kZrvIndexExpressionColumn) {
      d.Entries.push_back(first);
      const size_t length = p[kExpressionText];
      // The text must end before byte 45 for a unique index and before 50 otherwise: 39 characters
      // end exactly at 50.
      if (kExpressionText + 1 + length > size_t(header.Unique ? 45 : 50)) return false;
      d.Expression = AnsiToWide(
          std::string_view(reinterpret_cast<const char*>(p + kExpressionText + 1), length));
    } else {
      // A unique header scans 9 entries, so the mark at 45 is never read as a definition entry.
      const int count = header.Unique ? 9 : 10;
      for (int i = 0; i < count; ++i) {
        const TZrvIndexEntry e = LoadEntry(p + 5 * i);
        // Everything from the end entry up to the last scanned slot must be zero; a header with
        // all 10 entries used has no end mark.
        if (e.Column == 0) {
          // Everything after the end mark is zero (or the unique mark).
          for (int j = 5 * i; j < 5 * count; ++j)
            if (p[j] != 0) return false;
          break;
        }
        d.Entries.push_back(e);
      }
    }
    if (p[kDistinct] > 1) return false;
    header.Distinct = p[kDistinct] == 1;
    header.EntryCount = int32_t(Load32(p + kEntryCount));
    header.ItemLength = Load16(p + kItemLength);
  } else {
    using namespace zrv_index_v5;
    // 11 bytes is the smallest area whose fixed fields up to the entry count n can be read.
    if (area.size() < size_t(kEntries + 2)) return false;
    if (p[kDistinct] > 1 || p[kExpressionFlag] > 1 || p[kUnique] > 1) return false;
    header.Distinct = p[kDistinct] == 1;
    header.Unique = p[kUnique] == 1;
    header.EntryCount = int32_t(Load32(p + kEntryCount));
    const int n = Load16(p + kCount);
    if (p[kExpressionFlag] == 1) {
      // The text length at bytes 12-13 is read only after the area is known to hold it.
      if (area.size() < size_t(ExpressionHeaderSize(0)) || n != 1) return false;
      const int length = Load16(p + kTextLength);
      // The area must match the text length exactly, so no bytes are read past it and no trailing
      // bytes are left over.
      if (length > kZrvIndexMaxExpressionText ||
          area.size() != size_t(ExpressionHeaderSize(length)))
        return false;
      d.Entries.push_back({kZrvIndexExpressionColumn, Load16(p + kPartLength), p[kResultKind]});
      d.Expression.resize(size_t(length));
      for (int i = 0; i < length; ++i)
        d.Expression[size_t(i)] = char16_t(Load16(p + kText + 2 * i));
    } else {
      if (n < 1 || n > kZrvIndexMaxEntries || area.size() != size_t(ColumnHeaderSize(n)))
        return false;
      for (int i = 0; i < n; ++i)
        d.Entries.push_back(LoadEntry(p + kEntries + 5 * i));
    }
    header.ItemLength = Load16(p + area.size() - 2);
  }
  // Counts of 2^31 and above become negative through the cast and are refused.
  if (header.EntryCount < 0) return false;
  if (!DefinitionFits(d, level)) return false;
  // The stored item length must equal 4 plus the sum of the part lengths.
  return header.ItemLength == d.ItemLength();
}

// --- names --------------------------------------------------------------------------

int IndexNumberOfName(std::string_view name, int level) noexcept {
  // The legacy names are checked first, so they map the same way at every level.
  if (SameText(name, "Nummer")) return kZrvIndexNumberRecordId;
  if (SameText(name, "Markierung")) return kZrvIndexNumberIndication;
  std::string_view rest;
  if (level >= 4) {
    if (!StartsWithNoCase(name, "sys_")) return kZrvIndexNumberNone;
    rest = name.substr(4);
    if (SameText(rest, "Primary")) return kZrvIndexNumberPrimaryKey;
  } else {
    const size_t dot = name.rfind('.');
    // Below level 4 the number comes from the extension: "cust.In3" gives 3.
    if (dot == std::string_view::npos || !HasExtension(name)) return kZrvIndexNumberNone;
    rest = name.substr(dot + 1);
  }
  if (SameText(rest, "Inr")) return kZrvIndexNumberRecordId;
  if (SameText(rest, "Id")) return kZrvIndexNumberIndication;
  // Only the digits 1-9 are accepted, so "In0" gives kZrvIndexNumberNone.
  if (rest.size() == 3 && StartsWithNoCase(rest, "In") && rest[2] >= '1' && rest[2] <= '9')
    return rest[2] - '0';
  return kZrvIndexNumberNone;
}

std::string CheckNewIndexName(std::string_view name, int level, bool temporary) {
  std::string result(name);
  const auto refuse = [&] { ZrvRaise(kZrvErrInvalidIndexName, name); };
  if (name.empty() || name.find('/') != std::string_view::npos) refuse();
  if (level < 4) {
    std::string base(name), extension;
    if (HasExtension(name)) {
      const size_t dot = name.rfind('.');
      base = std::string(name.substr(0, dot));
      extension = std::string(name.substr(dot));
    }
    // At level 1 only the base is cut: "customers.ind" becomes "customer.ind".
    if (level == 1 && base.size() > 8) base.resize(8);
    if (extension.empty()) extension = ".ind";
    if (!IsValidIdentifier(base, level) || StartsWithNoCase(base, "sys") ||
        StartsWithNoCase(base, "tmpIdx"))
      refuse();
    result = base + extension;
    const int kind = TZrvRelation::IndexKindOfName(result, level);
    // IndexKindOfName must report 2 for a temporary name and 1 for a user name; any other kind is
    // refused.
    if (kind != (temporary ? 2 : 1)) refuse();
    return result;
  }
  if (!IsValidIdentifier(name, level) || StartsWithNoCase(name, "sys") ||
      StartsWithNoCase(name, "tmpIdx"))
    refuse();
  if (TZrvRelation::IndexKindOfName(name, level) != (temporary ? 2 : 1)) refuse();
  return result;
}

// --- definition text ----------------------------------------------------------------

TZrvIndexDescription ParseIndexFields(const TZrvRelation& relation, std::string_view text) {
  const std::string whole(text);
  const std::string_view trimmed = TrimBlanks(text);
  // A leading "(" marks an expression, which only ParseIndexDefinition handles.
  if (!trimmed.empty() && trimmed.front() == '(') ZrvRaise(kZrvErrInvalidIndexSpec, whole);
  TZrvIndexDescription description;
  size_t start = 0;
  for (;;) {
    // Splitting on every comma means that an empty item, as after a trailing comma, raises below.
    const size_t comma = text.find(',', start);
    std::string_view item = TrimBlanks(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    bool descending = false;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
      descending = item.front() == '-';
      item = TrimBlanks(item.substr(1));
    }
    int length = -1;
    const size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view digits = TrimBlanks(item.substr(colon + 1));
      int value = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // All the digits must be used and the value must be at least 1, so "12x" and "0" are
      // refused.
      if (error != std::errc() || end != digits.data() + digits.size() || value < 1)
        ZrvRaise(kZrvErrInvalidIndexSpec, whole);
      length = value;
      item = TrimBlanks(item.substr(0, colon));
    }
    if (item.empty()) ZrvRaise(kZrvErrInvalidIndexSpec, whole);
    const int column = relation.FindColumnByName(item);
    if (column == 0) ZrvRaise(kZrvErrFieldNotFound, item);
    const TZrvColumnKind kind = relation.ColumnKind(column);
    if (!IsIndexableKind(kind)) ZrvRaise(kZrvErrWrongFieldType, item);
    TZrvIndexPart part = relation.IndexPartOf(column, descending);
    // A length given for a column that is neither String nor WideString is ignored.
    if (length > 0) {
      if (kind == TZrvColumnKind::String) {
        // One extra byte is added below 256 characters and two from 256 on: 20 gives 21, 300 gives
        // 302.
        const int width = length + (length >= 256 ? 2 : 1);
        if (width > part.Width) ZrvRaise(kZrvErrValueExceedsRange, item);
        part.Width = width;
      } else if (kind == TZrvColumnKind::WideString) {
        // Two bytes per character plus two: a length of 20 gives 42.
        const int width = 2 * length + 2;
        if (width > part.Width) ZrvRaise(kZrvErrValueExceedsRange, item);
        part.Width = width;
      }
    }
    description.Parts.push_back(part);
    // The count is checked after the push, so the 257th item raises.
    if (description.Parts.size() > size_t(kZrvIndexMaxEntries))
      ZrvRaise(kZrvErrTooManyIndexLevels, std::to_string(description.Parts.size()));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return description;
}

TZrvIndexDefinition ParseIndexDefinition(const TZrvRelation& relation, std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty() || trimmed.front() != '(')
    return TZrvIndexDefinition::FromDescription(ParseIndexFields(relation, text));
  // "()" is refused; at least one character must lie between the parentheses.
  if (trimmed.size() < 3 || trimmed.back() != ')') ZrvRaise(kZrvErrInvalidIndexSpec, text);
  const std::string_view expression = TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
  if (expression.empty()) ZrvRaise(kZrvErrInvalidIndexSpec, text);
  // The limit is applied to the narrow text before it is widened.
  if (expression.size() > size_t(kZrvIndexMaxExpressionText))
    ZrvRaise(kZrvErrTooComplex, expression);
  TZrvIndexDefinition definition;
  // The kind is left at 0 here; no result kind is filled in by this function.
  definition.Entries.push_back({kZrvIndexExpressionColumn, kZrvIndexExpressionLength, 0});
  definition.Expression = AnsiToWide(expression);
  return definition;
}

} // namespace zarvo
