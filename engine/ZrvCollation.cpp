/*
 * Implements the national text ordering and the typed ordering of stored column values.
 * NationalCore is one comparison loop shared by 8-bit, char16_t and unaligned UTF-16 sources,
 * which are supplied as load and common-prefix lambdas. The loop normalises only where characters
 * differ and remembers the first folded position of each text to break ties. CompareStoredValues
 * splits off the null byte and applies the level rules, and CompareValues decodes each column kind
 * from its little-endian bytes. String values go through the national core when the collation is
 * the built-in one, and through the driver's function pointers otherwise.
 */
#include "engine/ZrvCollation.h"

#include "util/qvCodePage.h"
#include "util/qvMemory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace zarvo {
namespace {

static_assert(std::endian::native == std::endian::little,
              "stored values are read as little-endian numbers in place");

// Starts as the identity, so every code without an override folds to itself.
constexpr std::array<uint8_t, 256> MakeFoldTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = uint8_t(c);
  auto range = [&](int from, int to, char base) {
    for (int c = from; c <= to; ++c)
      t[c] = uint8_t(base);
  };
  t[138] = 'S';
  t[140] = 'O';
  t[154] = 's';
  t[156] = 'o';
  t[159] = 'Y';
  range(192, 198, 'A');
  t[199] = 'C';
  range(200, 203, 'E');
  range(204, 207, 'I');
  t[208] = 'D';
  t[209] = 'N';
  range(210, 214, 'O');
  t[216] = 'O';
  range(217, 220, 'U');
  t[221] = 'Y';
  t[223] = 's';
  range(224, 230, 'a');
  t[231] = 'c';
  range(232, 235, 'e');
  range(236, 239, 'i');
  t[240] = 'd';
  t[241] = 'n';
  range(242, 246, 'o');
  t[248] = 'o';
  range(249, 252, 'u');
  t[253] = 'y';
  t[255] = 'y';
  return t;
}

constexpr std::array<uint8_t, 256> kFold = MakeFoldTable();

// Compares greater than any real position, which makes "unset" sort as beyond the end in the final
// tie-break.
constexpr size_t kUnset = SIZE_MAX;

// Normalisation of the characters below 128: "^" reads as a blank, and
// without case sensitivity a..z become upper case.
constexpr std::array<uint8_t, 128> MakeAsciiTable(bool upper) {
  std::array<uint8_t, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[c] = uint8_t(upper && c >= 'a' && c <= 'z' ? c - 32 : c);
  t['^'] = ' ';
  return t;
}
constexpr std::array<uint8_t, 128> kAsciiUpper = MakeAsciiTable(true);
constexpr std::array<uint8_t, 128> kAsciiSame = MakeAsciiTable(false);

// Normalises a character that differs from its counterpart (see the header).
// `advance` is cleared while the first half of a "ß" is read.
inline uint32_t Normalise(uint32_t c, size_t position, bool& sharpS, bool& advance, size_t& folded,
                          bool caseSensitive) {
  if (c == '^') {
    c = ' ';
  } else if (c == 0xDF) {
    c = 's';
    // The first "ß" sets sharpS and clears advance, so the position stays. The second call clears
    // sharpS and sets advance, so "ß" yields "s" twice.
    sharpS = !sharpS;
    advance = !sharpS;
  } else if (c >= 128 && c <= 255) {
    const uint32_t f = kFold[c];
    if (f != c) {
      // Only the first folded position of each text is kept.
      if (folded == kUnset) folded = position;
      c = f;
    }
  }
  // Upper-casing runs after folding, so a folded "ü" ends as "U" like a plain "u".
  if (!caseSensitive && c >= 'a' && c <= 'z') c -= 32;
  return c;
}

// Declared ahead so that CommonPrefix can use it before the definition below.
inline uint64_t Load64(const uint8_t* p);

// The number of equal leading bytes of a and b within n bytes.
inline size_t CommonPrefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8)
    if (const uint64_t x = Load64(a + k) ^ Load64(b + k))
      return k + size_t(std::countr_zero(x)) / 8;
  while (k < n && a[k] == b[k])
    ++k;
  return k;
}

// The national comparison over any character source: `loadA(i)` and
// `loadB(j)` give the code of the i-th / j-th character; `samePrefix(n)` the
// number of leading characters (at most n) whose stored units are identical,
// which the walk skips (equal characters change no state).
template <class LoadA, class LoadB, class SamePrefix>
inline int NationalCore(LoadA loadA, size_t na, LoadB loadB, size_t nb, int flags,
                        SamePrefix samePrefix) {
  if ((flags & kZrvComparePrefix) && nb > 0 && loadB(nb - 1) == '*') {
    --nb;
    // For example, comparing "Müller" with the pattern "Mü*" reduces both to two characters, so
    // they compare equal.
    if (na > nb) na = nb;
  }
  const bool caseSensitive = (flags & kZrvCompareCaseSensitive) != 0;
  const uint8_t* ascii = caseSensitive ? kAsciiSame.data() : kAsciiUpper.data();
  // Both indices start past the identical prefix, so i and j are equal here.
  size_t i = samePrefix(std::min(na, nb)), j = i;
  size_t foldedA = kUnset, foldedB = kUnset;
  bool sharpA = false, sharpB = false;
  while (i < na && j < nb) {
    uint32_t ca = loadA(i), cb = loadB(j);
    // A pending "ß" keeps its code 0xDF, which is at least 128, so the fast path never hides a
    // half-read "ß".
    if ((ca | cb) < 128) {
      // Neither needs folding nor is a pending "ß": no state changes.
      ca = ascii[ca];
      cb = ascii[cb];
      if (ca != cb) return ca < cb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    // Identical codes in the same "ß" state advance together. Resetting the state keeps two "ß" in
    // step.
    if (ca == cb && sharpA == sharpB) {
      ++i;
      ++j;
      sharpA = sharpB = false;
      continue;
    }
    bool advanceA = true, advanceB = true;
    ca = Normalise(ca, i, sharpA, advanceA, foldedA, caseSensitive);
    cb = Normalise(cb, j, sharpB, advanceB, foldedB, caseSensitive);
    // Folds at the same position in both texts cancel out and do not decide the order.
    if (foldedA == foldedB) foldedA = foldedB = kUnset;
    if (ca != cb) return ca < cb ? -1 : 1;
    i += advanceA;
    j += advanceB;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  if (foldedA == foldedB) return 0;
  // For Muller against Müller the values match after folding, and only B has a folded position, 1.
  // A's unset position is larger, so the function returns -1. "ß" is never recorded as folded,
  // which is why Straße equals STRASSE.
  return foldedA < foldedB ? 1 : -1;
}

// Copying through memcpy reads values at any alignment inside record bytes.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

template <class T> inline int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

inline int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// NaN sorts after every number; two NaNs are equal.
inline int OrderDoubles(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  // NaN against a number gives 1 - 0 = 1, and two NaNs give 0.
  if (nanA || nanB) return int(nanA) - int(nanB);
  return Order(a, b);
}

struct TextSpan {
  const uint8_t* Data;
  size_t Length;
};

TextSpan StoredString(const uint8_t* p, size_t bytes) {
  if (bytes == 0) return {p, 0};
  if (bytes == 1) return {p, p[0] != 0 ? 1u : 0u};
  // For example, with bytes 10 and a length byte of 20, the length is cut to 9.
  if (bytes <= 256) return {p + 1, std::min<size_t>(p[0], bytes - 1)};
  return {p + 2, std::min<size_t>(Load16(p), bytes - 2)};
}

// Units of a stored WideString.
TextSpan StoredWideString(const uint8_t* p, size_t bytes) {
  if (bytes < 2) return {p, 0};
  // The unit count is cut to the whole units present, (bytes - 2) / 2.
  return {p + 2, std::min<size_t>(Load16(p), (bytes - 2) / 2)};
}

const std::array<uint8_t, 256>& OemToAnsiTable() {
  // Built on first use, and the static-local initialisation happens once even with several
  // threads.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[c] = OemToAnsiChar(uint8_t(c));
    return t;
  }();
  return table;
}

int CompareWideThroughDriver(const TZrvCollation& collation, TextSpan a, TextSpan b) {
  // A driver takes aligned units: copy them into buffers that grow once.
  thread_local std::u16string bufferA, bufferB;
  try {
    bufferA.resize(a.Length);
    bufferB.resize(b.Length);
  } catch (...) {
    // When the buffers cannot grow, the built-in national comparison on the raw bytes is used
    // instead of the driver.
    return CompareNationalUtf16Bytes(a.Data, a.Length, b.Data, b.Length, 0);
  }
  std::memcpy(bufferA.data(), a.Data, a.Length * 2);
  std::memcpy(bufferB.data(), b.Data, b.Length * 2);
  return Sign(collation.CompareWide(collation.Context, bufferA.data(), a.Length, bufferB.data(),
                                    b.Length, 0));
}

int CompareGuids(const uint8_t* a, const uint8_t* b) {
  // Compares the first three fields as numbers and then bytes 15 down to 10 one by one.
  if (int r = Order(Load32(a), Load32(b))) return r;
  if (int r = Order(Load16(a + 4), Load16(b + 4))) return r;
  if (int r = Order(Load16(a + 6), Load16(b + 6))) return r;
  if (int r = Order(Load16(a + 8), Load16(b + 8))) return r;
  for (int i = 15; i >= 10; --i)
    if (int r = Order(a[i], b[i])) return r;
  return 0;
}

int CompareValues(TZrvColumnKind kind, const uint8_t* a, const uint8_t* b, size_t n, int level,
                  const TZrvCollation& collation) {
  switch (kind) {
  case TZrvColumnKind::Char:
  case TZrvColumnKind::Byte:
  case TZrvColumnKind::Boolean:
  case TZrvColumnKind::Enumeration:
    // These kinds compare only their first byte, as an unsigned value.
    return n >= 1 ? Order(a[0], b[0]) : 0;
  case TZrvColumnKind::String: {
    const TextSpan x = StoredString(a, n), y = StoredString(b, n);
    // Old levels map each byte through the OEM-to-ANSI table and always compare
    // case-insensitively, whatever collation is passed in.
    if (level <= 1) {
      const auto& oem = OemToAnsiTable();
      return NationalCore([&](size_t i) -> uint32_t { return oem[x.Data[i]]; }, x.Length,
                          [&](size_t j) -> uint32_t { return oem[y.Data[j]]; }, y.Length, 0,
                          [&](size_t n) { return CommonPrefix(x.Data, y.Data, n); });
    }
    // The built-in collation is run inline on the stored bytes rather than through its function
    // pointer.
    if (collation.IsNational())
      return NationalCore([&](size_t i) -> uint32_t { return x.Data[i]; }, x.Length,
                          [&](size_t j) -> uint32_t { return y.Data[j]; }, y.Length, 0,
                          [&](size_t n) { return CommonPrefix(x.Data, y.Data, n); });
    return Sign(collation.Compare8(collation.Context, reinterpret_cast<const char*>(x.Data),
                                   x.Length, reinterpret_cast<const char*>(y.Data), y.Length, 0));
  }
  case TZrvColumnKind::SmallInt:
    return n >= 2 ? Order(int16_t(Load16(a)), int16_t(Load16(b))) : 0;
  case TZrvColumnKind::Float:
    if (level <= 1)
      return n >= 6 ? OrderDoubles(TqvMemory::Real48ToDouble(a), TqvMemory::Real48ToDouble(b)) : 0;
    return n >= 8 ? OrderDoubles(std::bit_cast<double>(Load64(a)), std::bit_cast<double>(Load64(b)))
                  : 0;
  case TZrvColumnKind::Date:
  case TZrvColumnKind::AutoInc:
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Integer:
  case TZrvColumnKind::LinkedRecordNumber:
    return n >= 4 ? Order(int32_t(Load32(a)), int32_t(Load32(b))) : 0;
  case TZrvColumnKind::Time:
    if (n >= 4) return Order(int32_t(Load32(a)), int32_t(Load32(b)));
    // The stored width selects the type: 4 or more bytes read as int32, 2 or 3 bytes as int16.
    return n >= 2 ? Order(int16_t(Load16(a)), int16_t(Load16(b))) : 0;
  case TZrvColumnKind::DateTime:
    if (n < 8) return 0;
    if (int r = Order(int32_t(Load32(a)), int32_t(Load32(b)))) return r;
    // The first int32 decides the order, and only a tie reaches the second.
    return Order(int32_t(Load32(a + 4)), int32_t(Load32(b + 4)));
  case TZrvColumnKind::WideString: {
    const TextSpan x = StoredWideString(a, n), y = StoredWideString(b, n);
    if (collation.IsNational())
      return CompareNationalUtf16Bytes(x.Data, x.Length, y.Data, y.Length);
    return CompareWideThroughDriver(collation, x, y);
  }
  case TZrvColumnKind::LargeInt:
    return n >= 8 ? Order(int64_t(Load64(a)), int64_t(Load64(b))) : 0;
  case TZrvColumnKind::Guid:
    return n >= 16 ? CompareGuids(a, b) : 0;
  // Kinds listed here and any unknown kind compare equal, so they never affect an order.
  default: // Memo, Blob, Relation, WideMemo and the obsolete kinds
    return 0;
  }
}

// The context is ignored because the built-in collation has none.
int National8(void*, const char* a, size_t aLength, const char* b, size_t bLength, int flags) {
  return CompareNational(a, aLength, b, bLength, flags);
}

int NationalWide(void*, const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                 int flags) {
  return CompareNational(a, aLength, b, bLength, flags);
}

constexpr TZrvCollation kNational{&National8, &NationalWide, nullptr};

} // namespace

int CompareNational(const char* a, size_t aLength, const char* b, size_t bLength,
                    int flags) noexcept {
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  return NationalCore([ua](size_t i) -> uint32_t { return ua[i]; }, aLength,
                      [ub](size_t j) -> uint32_t { return ub[j]; }, bLength, flags,
                      [ua, ub](size_t n) { return CommonPrefix(ua, ub, n); });
}

int CompareNational(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                    int flags) noexcept {
  return NationalCore([a](size_t i) -> uint32_t { return a[i]; }, aLength,
                      [b](size_t j) -> uint32_t { return b[j]; }, bLength, flags,
                      [a, b](size_t n) {
                        return CommonPrefix(reinterpret_cast<const uint8_t*>(a),
                                            reinterpret_cast<const uint8_t*>(b), 2 * n) /
                               2;
                      });
}

int CompareNationalUtf16Bytes(const uint8_t* a, size_t aUnits, const uint8_t* b, size_t bUnits,
                              int flags) noexcept {
  return NationalCore([a](size_t i) -> uint32_t { return Load16(a + 2 * i); }, aUnits,
                      [b](size_t j) -> uint32_t { return Load16(b + 2 * j); }, bUnits, flags,
                      [a, b](size_t n) { return CommonPrefix(a, b, 2 * n) / 2; });
}

uint8_t NationalFold(uint8_t c) noexcept {
  return kFold[c];
}

bool TZrvCollation::IsNational() const noexcept {
  // Identity is checked by function address, so a driver that wraps these adapters does not count
  // as national.
  return Compare8 == &National8 && CompareWide == &NationalWide;
}

const TZrvCollation& NationalCollation() noexcept {
  return kNational;
}

int CompareStoredValues(TZrvColumnKind kind, const uint8_t* a, const uint8_t* b, size_t length,
                        bool hasNullByte, int level, const TZrvCollation& collation) noexcept {
  size_t n = length;
  int byNull = 0;
  if (hasNullByte) {
    if (length == 0) return 0;
    n = length - 1;
    // The null byte is the last of length bytes, and its difference gives the sign. For example,
    // bytes 0 and 1 give -1.
    byNull = Sign(int(a[n]) - int(b[n]));
    // From level 4 on, a NULL on either side decides by the null byte alone, so two NULLs compare
    // equal however their value bytes differ.
    if (level >= 4 && (a[n] == 0 || b[n] == 0)) return byNull;
  }
  const int result = CompareValues(kind, a, b, n, level, collation);
  // Up to level 3 the value bytes decide first, and the null byte breaks ties only.
  return result == 0 && level <= 3 ? byNull : result;
}

} // namespace zarvo
