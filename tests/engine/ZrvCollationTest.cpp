/*
 * Checks the national string comparison and the typed comparison of stored column values. National
 * cases run both ways in 8-bit, wide and unaligned stored UTF-16 form, and an all-pairs check
 * confirms the order is consistent. Helpers build stored forms (length-prefixed strings, 48-bit
 * reals, GUIDs, an appended null byte) that CompareStoredValues compares by kind and level in both
 * argument orders. The last test routes strings through a session collation backed by a counting
 * driver and shows when it is bypassed.
 */
#include "engine/ZrvCollation.h"

#include "engine/ZrvDateTime.h"
#include "engine/ZrvTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Each byte becomes the code unit of the same number, so 8-bit and wide cases share one
// expectation.
std::u16string Widen(std::string_view ansi) {
  std::u16string wide;
  for (char c : ansi)
    wide += char16_t(uint8_t(c)); // Latin-1 part of 1252
  return wide;
}

TEST(NationalCompare, OrdersNamesTheWayPeopleExpect) {
  struct Case {
    const char* A;
    const char* B;
    int Flags;
    int Expected;
  } cases[] = {
      {"Muller", "M\xFCller", 0, -1},   // Muller before Müller
      {"M\xFCller", "M\xDCLLER", 0, 0}, // Müller equals MÜLLER
      {"Stra\xDF"
       "e",
       "STRASSE", 0, 0}, // Straße equals STRASSE
      {"Stra\xDF"
       "e",
       "Strasse", 0, 0},
      {"Stra\xDF"
       "e",
       "Strase", 0, 1}, // ß is two letters
      {"\xDF", "s", 0, 1},
      {"abc", "ABC", 0, 0},
      {"abc", "ABC", kZrvCompareCaseSensitive, 1},
      {"M\xFCller", "M\xDCLLER", kZrvCompareCaseSensitive, 1},
      {"abc", "abcd", 0, -1},
      {"", "", 0, 0},
      {"", "a", 0, -1},
      {"a^b", "a b", 0, 0},
      {"\xE9"
       "a",
       "ea", 0, 1}, // the folded text sorts after
      {"\xFC"
       "e",
       "\xDC\xE9", 0, -1}, // equal first foldings are forgotten
      {"Ma", "M\xE1", 0, -1},
      {"M\xE9z", "Mez", 0, 1},
      {"Mez", "Mfz", 0, -1},
      {"\x8A"
       "a",
       "Sa", 0, 1},            // Š folds to S
      {"\xD7", "\xF7", 0, -1}, // × and ÷ have no folding
      {"M\xFCller", "M\xFCl*", kZrvComparePrefix, 0},
      {"Mueller", "Mu*", kZrvComparePrefix, 0},
      {"Mu", "Mu*", kZrvComparePrefix, 0},
      {"M", "Mu*", kZrvComparePrefix, -1},
      {"Ma", "Mu*", kZrvComparePrefix, -1},
      {"Mueller", "Mu*", 0, 1}, // without the flag "*" is a character
      {"anything", "*", kZrvComparePrefix, 0},
      // Longer texts: equal leading words are skipped in bulk.
      {"Schmidt, Johannes 42", "Schmidt, Johannes 43", 0, -1},
      {"Schmidt-M\xFCller", "Schmidt-Muller", 0, 1},
      {"Lange Strasse 12a",
       "LANGE STRA\xDF"
       "E 12A",
       0, 0},
      {"Lange Strasse 12a, Hinterhaus", "Lange Strasse 12a, Hinterhaus*", kZrvComparePrefix, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareNational(c.A, c.B, c.Flags), c.Expected) << c.A << " vs " << c.B;
    // Prefix cases are not symmetric, since only B holds the "*" pattern, so the swapped check is
    // skipped for them.
    if (!(c.Flags & kZrvComparePrefix)) {
      EXPECT_EQ(CompareNational(c.B, c.A, c.Flags), -c.Expected) << c.B << " vs " << c.A;
    }
    const std::u16string a = Widen(c.A), b = Widen(c.B);
    EXPECT_EQ(CompareNational(a, b, c.Flags), c.Expected) << c.A << " vs " << c.B << " (wide)";
    // The same units, stored one byte off any alignment.
    std::vector<uint8_t> bytes(1 + 2 * (a.size() + b.size()));
    std::memcpy(bytes.data() + 1, a.data(), 2 * a.size());
    std::memcpy(bytes.data() + 1 + 2 * a.size(), b.data(), 2 * b.size());
    EXPECT_EQ(CompareNationalUtf16Bytes(bytes.data() + 1, a.size(), bytes.data() + 1 + 2 * a.size(),
                                        b.size(), c.Flags),
              c.Expected)
        << c.A << " vs " << c.B << " (stored)";
  }
  // Beyond 255 wide units are compared as they are.
  EXPECT_EQ(CompareNational(std::u16string_view(u"\u0416"), std::u16string_view(u"\u0436")), -1);
  EXPECT_EQ(CompareNational(std::u16string_view(u"\u00FC\u0416"), std::u16string_view(u"U\u0416")),
            1);
}

// Builds the full result table once over 35 names, then checks r[i][i] is 0, r[i][j] equals
// -r[j][i], and that ≤ is transitive over all 42,875 triples.
TEST(NationalCompare, IsAConsistentOrder) {
  const std::vector<std::string> names = {"",
                                          "a",
                                          "A",
                                          "ab",
                                          "Ab",
                                          "\xE4",
                                          "\xC4",
                                          "ae",
                                          "\xE4"
                                          "b",
                                          "Muller",
                                          "M\xFCller",
                                          "MULLER",
                                          "M\xDCLLER",
                                          "Mueller",
                                          "Stra\xDF"
                                          "e",
                                          "Strasse",
                                          "STRASSE",
                                          "Stras",
                                          "Strat",
                                          "\xE9t\xE9",
                                          "ete",
                                          "\xE9te",
                                          "et\xE9",
                                          "s",
                                          "\xDF",
                                          "ss",
                                          "sss",
                                          "\xDF"
                                          "s",
                                          "s\xDF",
                                          "a b",
                                          "a^b",
                                          "\xD8",
                                          "O",
                                          "\xF8",
                                          "o"};
  const size_t n = names.size();
  std::vector<std::vector<int>> r(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      r[i][j] = CompareNational(names[i], names[j]);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(r[i][i], 0) << names[i];
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(r[i][j], -r[j][i]) << names[i] << " / " << names[j];
      for (size_t k = 0; k < n; ++k)
        if (r[i][j] <= 0 && r[j][k] <= 0) {
          EXPECT_LE(r[i][k], 0) << names[i] << " <= " << names[j] << " <= " << names[k];
        }
    }
  }
}

TEST(NationalCompare, FoldingTable) {
  // Units without a folding come back unchanged, as 0xD7 and 0xFE show.
  EXPECT_EQ(NationalFold(0xC5), 'A');
  EXPECT_EQ(NationalFold(0xC6), 'A');
  EXPECT_EQ(NationalFold(0xD7), 0xD7);
  EXPECT_EQ(NationalFold(0xD8), 'O');
  EXPECT_EQ(NationalFold(0xFE), 0xFE);
  EXPECT_EQ(NationalFold(0xFF), 'y');
  EXPECT_EQ(NationalFold('z'), 'z');
  EXPECT_EQ(NationalFold(0x9C), 'o');
}

// --- typed comparison ------------------------------------------------------

template <class T> Bytes Le(T value) {
  // Copies the value's bytes exactly as the host lays them out in memory.
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A one-byte length followed by the text, zero-padded to width bytes. Width counts the length
// byte, so the text must fit in width - 1.
Bytes Short(std::string_view text, size_t width) {
  Bytes b(width, 0);
  b[0] = uint8_t(text.size());
  std::memcpy(b.data() + 1, text.data(), text.size());
  return b;
}

// A 16-bit unit count followed by UTF-16 units, zero-padded to width bytes.
Bytes Wide(std::u16string_view text, size_t width) {
  Bytes b(width, 0);
  const uint16_t n = uint16_t(text.size());
  std::memcpy(b.data(), &n, 2);
  std::memcpy(b.data() + 2, text.data(), 2 * text.size());
  return b;
}

// A 48-bit real: exponent byte biased by 129, 39-bit mantissa, sign bit.
Bytes Real48(double v) {
  Bytes b(6, 0);
  // Zero is stored as six zero bytes.
  if (v == 0) return b;
  int e;
  // For example, -2.5 gives f = 0.625 and e = 2, so 2f - 1 = 0.25 and the mantissa is 2^37. That
  // sets byte 5 to 0x20, the exponent byte is 130 (0x82) and the sign bit makes byte 5 0xA0.
  const double f = std::frexp(std::fabs(v), &e); // |v| = f · 2^e, f in [0.5, 1)
  const uint64_t mantissa = uint64_t(std::llround((2 * f - 1) * double(uint64_t(1) << 39)));
  b[0] = uint8_t(e + 128);
  for (int i = 0; i < 5; ++i)
    b[1 + i] = uint8_t(mantissa >> (8 * i));
  if (v < 0) b[5] |= 0x80;
  return b;
}

Bytes Guid(std::string_view text) {
  uint8_t bytes[16];
  // A text that does not parse fails the test through EXPECT_TRUE.
  EXPECT_TRUE(TryParseGuid(text, bytes)) << text;
  return Bytes(bytes, bytes + 16);
}

TEST(TypedCompare, EveryKindInItsStoredForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Bytes kPresent{1}, kNull{0};
  // A and B must be equal in size. With NullByte the last byte flags presence (1) or NULL (0), and
  // Level decides where that flag ranks. Level 1 also selects the 48-bit real and the
  // code-page-850 string reading.
  struct Case {
    TZrvColumnKind Kind;
    int Level;
    bool NullByte;
    Bytes A, B;
    int Expected;
    const char* What;
  } cases[] = {
      {TZrvColumnKind::Byte, 4, false, {200}, {100}, 1, "bytes are unsigned"},
      {TZrvColumnKind::Char, 2, false, {'a'}, {'B'}, 1, "characters by code"},
      {TZrvColumnKind::Boolean, 4, false, {0}, {1}, -1, "false before true"},
      {TZrvColumnKind::Enumeration, 4, false, {3}, {3}, 0, "same ordinal"},
      {TZrvColumnKind::SmallInt, 4, false, Le<int16_t>(-1), Le<int16_t>(1), -1,
       "negative SmallInt"},
      {TZrvColumnKind::Integer, 4, false, Le<int32_t>(INT32_MIN), Le<int32_t>(INT32_MAX), -1,
       "Integer extremes"},
      {TZrvColumnKind::Integer, 4, false, Le<int32_t>(-5), Le<int32_t>(-7), 1, "negative Integers"},
      {TZrvColumnKind::AutoInc, 4, false, Le<int32_t>(10), Le<int32_t>(9), 1, "AutoInc"},
      {TZrvColumnKind::Link, 4, false, Le<int32_t>(9), Le<int32_t>(10), -1, "Link"},
      {TZrvColumnKind::LinkedRecordNumber, 4, false, Le<int32_t>(-1), Le<int32_t>(1), -1,
       "linked record number"},
      {TZrvColumnKind::Date, 4, false, Le<int32_t>(PackDate(2004, 12, 31)),
       Le<int32_t>(PackDate(2005, 1, 1)), -1, "packed dates"},
      {TZrvColumnKind::Time, 2, false, Le<int16_t>(600), Le<int16_t>(30), 1, "2-byte time"},
      {TZrvColumnKind::Time, 4, false, Le<int32_t>(86'399'999), Le<int32_t>(70'000), 1,
       "4-byte time"},
      {TZrvColumnKind::Time, 4, true, Cat(Le<int16_t>(-2), kPresent), Cat(Le<int16_t>(1), kPresent),
       -1, "2-byte time with null byte"},
      {TZrvColumnKind::DateTime, 4, false, Cat(Le<int32_t>(PackDate(2021, 3, 1)), Le<int32_t>(5)),
       Cat(Le<int32_t>(PackDate(2021, 3, 1)), Le<int32_t>(6)), -1, "same date, earlier time"},
      {TZrvColumnKind::DateTime, 4, false, Cat(Le<int32_t>(PackDate(2021, 3, 2)), Le<int32_t>(0)),
       Cat(Le<int32_t>(PackDate(2021, 3, 1)), Le<int32_t>(86'399'999)), 1, "date before time"},
      {TZrvColumnKind::LargeInt, 4, false, Le<int64_t>(-1), Le<int64_t>(1), -1,
       "negative LargeInt"},
      {TZrvColumnKind::LargeInt, 4, false, Le<int64_t>(INT64_MAX), Le<int64_t>(INT64_MIN), 1,
       "LargeInt extremes"},
      {TZrvColumnKind::Float, 4, false, Le(-2.5), Le(1.0), -1, "negative double"},
      {TZrvColumnKind::Float, 4, false, Le(-0.0), Le(0.0), 0, "signed zeros"},
      {TZrvColumnKind::Float, 4, false, Le(nan), Le(1e308), 1, "NaN after every number"},
      {TZrvColumnKind::Float, 4, false, Le(nan), Le(nan), 0, "NaNs equal"},
      {TZrvColumnKind::Float, 1, false, Real48(-2.5), Real48(1.0), -1, "negative real48"},
      {TZrvColumnKind::Float, 1, false, Real48(1e10), Real48(3.75), 1, "real48 exponents"},
      {TZrvColumnKind::Float, 1, false, Real48(0.5), Real48(0.25), 1, "real48 fractions"},
      {TZrvColumnKind::Float, 1, false, Real48(0), Real48(-1e-5), 1, "real48 zero"},
      {TZrvColumnKind::String, 4, false, Short("Muller", 21), Short("M\xFCller", 21), -1,
       "Muller before Muller"},
      {TZrvColumnKind::String, 4, false, Short("abc", 21), Short("ABC", 21), 0, "case-insensitive"},
      {TZrvColumnKind::String, 2, true, Cat(Short("b", 5), kPresent), Cat(Short("a", 5), kPresent),
       1, "string with null byte"},
      {TZrvColumnKind::String, 4, false, Short(std::string(3, 'x'), 1 + 3), Short("xxy", 1 + 3), -1,
       "full string"},
      {TZrvColumnKind::String, 1, false, Short("M\x81ller", 11), Short("M\x9ALLER", 11), 0,
       "level 1 reads code page 850"},
      {TZrvColumnKind::String, 1, false, Short("Muller", 11), Short("M\x81ller", 11), -1,
       "level 1 national order"},
      {TZrvColumnKind::String, 4, false, {'b'}, {'a'}, 1, "one-character string"},
      {TZrvColumnKind::String, 4, false, {0}, {'a'}, -1, "empty one-character string"},
      {TZrvColumnKind::String,
       4,
       false,
       {200, 'a'},
       {1, 'a'},
       0,
       "length cut to the bytes present"},
      {TZrvColumnKind::WideString, 4, false, Wide(u"M\u00FCller", 22), Wide(u"M\u00DCLLER", 22), 0,
       "wide strings"},
      {TZrvColumnKind::WideString, 5, false, Wide(u"\u0416", 6), Wide(u"\u0436", 6), -1,
       "wide beyond Latin-1"},
      {TZrvColumnKind::WideString, 4, false, Bytes{0xFF, 0x7F, 'a', 0}, Bytes{1, 0, 'a', 0}, 0,
       "wide count cut to the bytes present"},
      {TZrvColumnKind::Guid, 4, false, Guid("{00000000-0000-0000-0000-000000000001}"),
       Guid("{00000001-0000-0000-0000-000000000000}"), -1, "first 32 bits decide first"},
      {TZrvColumnKind::Guid, 4, false, Guid("{80000000-0000-0000-0000-000000000000}"),
       Guid("{7FFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"), 1, "first 32 bits unsigned"},
      {TZrvColumnKind::Guid, 4, false, Guid("{00000000-0001-0000-0000-000000000000}"),
       Guid("{00000000-0000-FFFF-0000-000000000000}"), 1, "then the first 16 bits"},
      {TZrvColumnKind::Guid, 4, false, Guid("{00000000-0000-0000-0100-000000000000}"),
       Guid("{00000000-0000-0000-0001-000000000000}"), -1, "bytes 8 and 9 little-endian"},
      {TZrvColumnKind::Guid, 4, false, Guid("{00000000-0000-0000-0000-FF0000000000}"),
       Guid("{00000000-0000-0000-0000-000000000001}"), -1, "byte 15 before byte 10"},
      {TZrvColumnKind::Memo, 4, false, Le<int32_t>(1), Le<int32_t>(2), 0,
       "memo addresses do not order"},
      {TZrvColumnKind::Blob, 4, false, Le<int32_t>(1), Le<int32_t>(2), 0,
       "blob addresses do not order"},
      {TZrvColumnKind::WideMemo, 4, false, Le<int32_t>(1), Le<int32_t>(2), 0,
       "wide memo addresses do not order"},
      {TZrvColumnKind::Relation, 4, false, {}, {}, 0, "relation has no bytes"},
      {TZrvColumnKind::Integer, 4, false, {1, 2, 3}, {3, 2, 1}, 0, "too short for its kind"},
      {TZrvColumnKind::Guid, 4, false, Bytes(15, 1), Bytes(15, 0), 0, "GUID too short"},
      // NULLs at level 4 and above sort first, whatever their value bytes hold.
      {TZrvColumnKind::Integer, 4, true, Cat(Le<int32_t>(99), kNull),
       Cat(Le<int32_t>(INT32_MIN), kPresent), -1, "NULL before the smallest Integer"},
      {TZrvColumnKind::String, 5, true, Cat(Short("", 5), kNull), Cat(Short("", 5), kPresent), -1,
       "NULL before the empty string"},
      {TZrvColumnKind::Integer, 4, true, Cat(Le<int32_t>(1), kNull), Cat(Le<int32_t>(2), kNull), 0,
       "two NULLs"},
      {TZrvColumnKind::Integer, 4, true, Cat(Le<int32_t>(3), kPresent), Cat(Le<int32_t>(2), kNull),
       1, "value after NULL"},
      // Levels 1 to 3: values first, the null byte only between equal values.
      {TZrvColumnKind::Integer, 3, true, Cat(Le<int32_t>(0), kNull), Cat(Le<int32_t>(0), kPresent),
       -1, "level 3: equal values, NULL first"},
      {TZrvColumnKind::Integer, 3, true, Cat(Le<int32_t>(5), kNull), Cat(Le<int32_t>(2), kPresent),
       1, "level 3: values decide"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.A.size(), c.B.size()) << c.What;
    // Exact-size heap copies: any read beyond the part shows under the sanitizer.
    const std::unique_ptr<uint8_t[]> a(new uint8_t[c.A.size() + (c.A.empty() ? 1 : 0)]);
    const std::unique_ptr<uint8_t[]> b(new uint8_t[c.B.size() + (c.B.empty() ? 1 : 0)]);
    std::copy(c.A.begin(), c.A.end(), a.get());
    std::copy(c.B.begin(), c.B.end(), b.get());
    EXPECT_EQ(CompareStoredValues(c.Kind, a.get(), b.get(), c.A.size(), c.NullByte, c.Level),
              c.Expected)
        << c.What;
    EXPECT_EQ(CompareStoredValues(c.Kind, b.get(), a.get(), c.A.size(), c.NullByte, c.Level),
              -c.Expected)
        << c.What << " (swapped)";
  }
}

// 1.0 is f = 0.5 and e = 1: a mantissa of 0 and an exponent byte of 129 (0x81).
TEST(TypedCompare, Real48GoldenBytes) {
  EXPECT_EQ(Real48(1.0), (Bytes{0x81, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Real48(-2.5), (Bytes{0x82, 0, 0, 0, 0, 0xA0}));
}

// 300 does not fit one byte, so the length is stored low byte first in two bytes and the text
// starts at offset 2. Only the last character differs, so a sorts first.
TEST(TypedCompare, LongStringsUseASixteenBitLength) {
  const std::string longA(300, 'a');
  std::string longB = longA;
  longB[299] = 'b';
  Bytes a(302, 0), b(302, 0);
  a[0] = b[0] = 300 & 0xFF;
  a[1] = b[1] = 300 >> 8;
  std::memcpy(a.data() + 2, longA.data(), 300);
  std::memcpy(b.data() + 2, longB.data(), 300);
  EXPECT_EQ(CompareStoredValues(TZrvColumnKind::String, a.data(), b.data(), a.size(), false, 4),
            -1);
}

// A language driver stand-in: counts its calls and orders by code units.
struct FakeDriver {
  int Calls8 = 0, CallsWide = 0;
  static int Compare8(void* context, const char* a, size_t na, const char* b, size_t nb, int) {
    ++static_cast<FakeDriver*>(context)->Calls8;
    const int r = std::string_view(a, na).compare(std::string_view(b, nb));
    return r < 0 ? -5 : (r > 0 ? 7 : 0); // any sign counts
  }
  static int CompareWide(void* context, const char16_t* a, size_t na, const char16_t* b, size_t nb,
                         int) {
    ++static_cast<FakeDriver*>(context)->CallsWide;
    const int r = std::u16string_view(a, na).compare(std::u16string_view(b, nb));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
};

// The driver orders by code unit, where 'a' follows 'A', so level 4 gives 1 (the driver's 7
// reduced to its sign) after one 8-bit call. At level 1 the driver count stays 1, and the
// national, case-insensitive comparison gives 0.
TEST(TypedCompare, StringsGoThroughTheSessionCollation) {
  FakeDriver driver;
  const TZrvCollation collation{&FakeDriver::Compare8, &FakeDriver::CompareWide, &driver};
  EXPECT_FALSE(collation.IsNational());
  EXPECT_TRUE(NationalCollation().IsNational());

  const Bytes a = Short("abc", 11), b = Short("ABC", 11);
  EXPECT_EQ(CompareStoredValues(TZrvColumnKind::String, a.data(), b.data(), a.size(), false, 4,
                                collation),
            1);
  EXPECT_EQ(driver.Calls8, 1);
  // Level 1 always uses the national comparison.
  EXPECT_EQ(CompareStoredValues(TZrvColumnKind::String, a.data(), b.data(), a.size(), false, 1,
                                collation),
            0);
  EXPECT_EQ(driver.Calls8, 1);

  // Wide values at an odd address reach the driver as aligned copies.
  Bytes wa(1 + 22), wb(1 + 22);
  const Bytes x = Wide(u"abc", 22), y = Wide(u"abd", 22);
  std::copy(x.begin(), x.end(), wa.begin() + 1);
  std::copy(y.begin(), y.end(), wb.begin() + 1);
  // The wide values start at an odd address. The driver sees "abc" before "abd", gives -1, and is
  // called once.
  EXPECT_EQ(CompareStoredValues(TZrvColumnKind::WideString, wa.data() + 1, wb.data() + 1, 22, false,
                                5, collation),
            -1);
  EXPECT_EQ(driver.CallsWide, 1);
}

} // namespace
} // namespace zarvo
