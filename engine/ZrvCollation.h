// TZrvCollation and the ordering of texts and stored values: the national text comparison (the
// engine's built-in collation) and the typed comparison of stored column
// values that orders index keys and every sort of stored values.
//
// National text comparison of A and B (8-bit Windows-1252 or UTF-16 units):
//   * flag kZrvComparePrefix and B ending in "*": the "*" is dropped and only
//     the first |B| − 1 characters of A take part, so B matches every
//     continuation.
//   * Both texts are walked together. Equal characters simply advance. Where
//     they differ each is normalised: "^" reads as a blank; "ß" (223) reads as
//     "s" twice (its position does not advance the first time); 128..255
//     fold through the table below, and the position of the first character
//     of that text that needed folding is remembered; without
//     kZrvCompareCaseSensitive a..z become upper case. When the two remembered
//     positions are equal (or both unset) both are forgotten. Characters that
//     still differ decide by their code.
//   * A text used up first sorts first. When both are used up, the text with
//     the smaller remembered position sorts after the other (unset counts as
//     beyond the end): Muller < Müller, Müller = MÜLLER, Straße = STRASSE.
//   Folding: Š→S Œ→O š→s œ→o Ÿ→Y, À..Æ→A Ç→C È..Ë→E Ì..Ï→I Ð→D Ñ→N Ò..Ö,Ø→O
//   Ù..Ü→U Ý→Y ß→s, à..æ→a ç→c è..ë→e ì..ï→i ð→d ñ→n ò..ö,ø→o ù..ü→u ý,ÿ→y;
//   every other code stays. Wide texts fold only the units 128..255.
//
// Typed comparison of two stored values of one column kind (record layout,
// little-endian; `length` bytes each, the last being the null byte when the
// column has one):
//   level ≥ 4 with null byte: either null byte 0 → NULL sorts first, two NULLs
//     are equal;
//   by kind: 0, 4, 5, 8 unsigned byte; 1 String through the session's
//     collation, case-insensitive (level 1: code page 850 read as 1252 and the
//     national comparison); 2 int16; 3 double (level 1: 48-bit real) by value,
//     NaN after every number; 6, 9, 10, 16 and index part 25 int32; 13 int16
//     when the value is shorter than 4 bytes, else int32; 17 packed date, then
//     milliseconds, both int32; 18 WideString through the collation; 20 int64;
//     21 GUID: bytes 0..3 as uint32, 4..5 and 6..7 as uint16, 8..9 as one
//     little-endian uint16, then bytes 15, 14, 13, 12, 11, 10; every other
//     kind equal;
//   level ≤ 3 with null byte: equal values are ordered by their null bytes.
// String values: a value of 1 byte is one character (0 = empty); up to 256
// bytes a length byte and the characters; longer a 16-bit length and the
// characters. WideString: a 16-bit unit count and the units. Lengths beyond
// the bytes present are cut to them; a value too short for its kind compares
// equal. Nothing here reads outside the given bytes or allocates, except that
// a loaded driver's wide comparison gets copies in per-thread buffers.
//
// All functions are thread-safe; a collation's context is the caller's.
#pragma once

#include "util/ZrvColumnKind.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarvo {

constexpr int kZrvCompareCaseSensitive = 1;
constexpr int kZrvComparePrefix = 2;

// −1, 0 or 1.
int CompareNational(const char* a, size_t aLength, const char* b, size_t bLength,
                    int flags = 0) noexcept;
int CompareNational(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                    int flags = 0) noexcept;
inline int CompareNational(std::string_view a, std::string_view b, int flags = 0) noexcept {
  return CompareNational(a.data(), a.size(), b.data(), b.size(), flags);
}
inline int CompareNational(std::u16string_view a, std::u16string_view b, int flags = 0) noexcept {
  return CompareNational(a.data(), a.size(), b.data(), b.size(), flags);
}
// UTF-16 little-endian units stored at any alignment (record bytes).
int CompareNationalUtf16Bytes(const uint8_t* a, size_t aUnits, const uint8_t* b, size_t bUnits,
                              int flags = 0) noexcept;

// The folding of one 8-bit character (identity below 128 and where the
// table has no entry).
uint8_t NationalFold(uint8_t c) noexcept;

// The session's string comparison: the national comparison, or a loaded
// language driver's. Functions return −1, 0 or 1 (a driver's other negative
// and positive results are read by sign) and take the flag bits above.
struct TZrvCollation {
  using Compare8Fn = int (*)(void* context, const char* a, size_t aLength, const char* b,
                             size_t bLength, int flags);
  using CompareWideFn = int (*)(void* context, const char16_t* a, size_t aLength, const char16_t* b,
                                size_t bLength, int flags);
  Compare8Fn Compare8;
  CompareWideFn CompareWide;
  void* Context;

  bool IsNational() const noexcept;
};

// The built-in collation (no context).
const TZrvCollation& NationalCollation() noexcept;

// −1, 0 or 1 (see the file comment). `a` and `b` each point at `length`
// readable bytes.
int CompareStoredValues(TZrvColumnKind kind, const uint8_t* a, const uint8_t* b, size_t length,
                        bool hasNullByte, int level,
                        const TZrvCollation& collation = NationalCollation()) noexcept;

} // namespace zarvo
