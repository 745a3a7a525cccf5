/*
 * Walks key images part by part, at offsets the part widths give, starting after the 4-byte record
 * number. CompareKeyParts and KeyPartsEqual read only the parts, and CompareKeys adds the record
 * number as the final tie-break.
 */
#include "engine/ZrvIndexDescription.h"

#include "engine/ZrvTypes.h"

#include <cstring>

namespace zarvo {

size_t TZrvIndexDescription::PartsLength() const noexcept {
  size_t length = 0;
  for (const TZrvIndexPart& part : Parts)
    length += size_t(part.Width);
  return length;
}

int CompareKeyParts(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                    int level, const TZrvCollation& collation) noexcept {
  size_t at = TZrvIndexDescription::kRecordNumberSize;
  for (const TZrvIndexPart& part : description.Parts) {
    const int result = CompareStoredValues(part.Kind, a + at, b + at, size_t(part.Width),
                                           part.NullByte, level, collation);
    // Negating flips the order of this part only; later parts keep their own direction.
    if (result != 0) return part.Descending ? -result : result;
    at += size_t(part.Width);
  }
  return 0;
}

int32_t KeyRecordNumber(const uint8_t* key) noexcept {
  return int32_t(uint32_t(key[0]) | uint32_t(key[1]) << 8 | uint32_t(key[2]) << 16 |
                 uint32_t(key[3]) << 24);
}

int CompareKeys(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                int level, bool& distinct, const TZrvCollation& collation) noexcept {
  if (const int result = CompareKeyParts(description, a, b, level, collation)) return result;
  // distinct is only ever cleared here and never set, so the caller presets it; it stays false
  // once any comparison found equal parts.
  distinct = false;
  const int32_t ra = KeyRecordNumber(a), rb = KeyRecordNumber(b);
  // The record-number tie-break is never reversed by descending parts and compares the numbers as
  // signed.
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

bool KeyPartsEqual(const TZrvIndexDescription& description, const uint8_t* a, const uint8_t* b,
                   int level, const TZrvCollation& collation) noexcept {
  size_t at = TZrvIndexDescription::kRecordNumberSize;
  for (const TZrvIndexPart& part : description.Parts) {
    const size_t width = size_t(part.Width);
    const TZrvColumnKind kind = part.Kind;
    if (kind == TZrvColumnKind::String || kind == TZrvColumnKind::WideString) {
      if (CompareStoredValues(kind, a + at, b + at, width, part.NullByte, level, collation) != 0)
        return false;
    } else if (std::memcmp(a + at, b + at, width) != 0) {
      return false;
    }
    at += width;
  }
  return true;
}

} // namespace zarvo
