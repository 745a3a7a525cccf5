// The order of index keys of one ascending 4-byte integer part (record ids,
// Integer, Date and Link columns): the record number (4 bytes, little-endian)
// and then the part, its value little-endian and signed, followed by a null
// byte (1 value present, 0 NULL) when the column has one. One definition for
// the index file's comparison and the B-tree's page search, which compares
// such keys inline.
#pragma once

#include <cstdint>

namespace zarvo {

inline int32_t ZrvLoadKeyInt32(const uint8_t* p) noexcept {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}

// The order of one 4-byte integer part, exactly as the typed comparison of
// stored values gives it: with a null byte, from level 4 on a NULL sorts by
// the null byte alone; below level 4 the null byte breaks ties of the values.
inline int ZrvCompareIntegerPart(const uint8_t* x, const uint8_t* y, bool nullByte,
                                 int level) noexcept {
  const int32_t u = ZrvLoadKeyInt32(x), v = ZrvLoadKeyInt32(y);
  const int byValue = u < v ? -1 : u > v ? 1 : 0;
  if (!nullByte) return byValue;
  const int byNull = x[4] < y[4] ? -1 : x[4] > y[4] ? 1 : 0;
  if (level >= 4 && (x[4] == 0 || y[4] == 0)) return byNull;
  return byValue == 0 && level <= 3 ? byNull : byValue;
}

// Whole keys (record number, part): the part decides, then the record
// number. `distinct` is cleared when the parts are equal.
inline bool ZrvIntegerKeyLess(const uint8_t* a, const uint8_t* b, bool nullByte, int level,
                              uint8_t& distinct) noexcept {
  constexpr int kRecordNumberSize = 4;
  if (const int c =
          ZrvCompareIntegerPart(a + kRecordNumberSize, b + kRecordNumberSize, nullByte, level))
    return c < 0;
  distinct = 0;
  return ZrvLoadKeyInt32(a) < ZrvLoadKeyInt32(b);
}

} // namespace zarvo
