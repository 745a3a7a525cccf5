/*
 * Tests the TqvMemory helpers that read and write, inside byte vectors, little-endian fixed-width
 * values, length-prefixed and zero-terminated strings, and the 6-byte Real48 floating-point
 * format. Real48 conversion is checked against hand-worked encodings, random round trips,
 * round-to-nearest-even, and the range limits: out-of-range input is refused and tiny input
 * becomes zero. Puts and fixed-width gets throw EqvPreconditionFailed when the field would not
 * fit. String gets instead return false along with whatever text lies inside the buffer.
 */
#include "util/qvMemory.h"

#include "util/qvExceptions.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace zarvo {
namespace {

using TReal48 = std::array<uint8_t, 6>;

// Fails the current test if the encoder refuses the value, so callers pass only values in range.
TReal48 ToReal48(double v) {
  TReal48 r{};
  EXPECT_TRUE(TqvMemory::DoubleToReal48(v, r.data())) << v;
  return r;
}

TEST(Memory, Real48KnownEncodings) {
  // Worked out by hand from exponent bias 129 and the 39-bit fraction.
  struct Case {
    double value;
    TReal48 bytes;
  };
  const Case cases[] = {
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {3.0, {0x82, 0, 0, 0, 0, 0x40}},
      {100.0, {0x87, 0, 0, 0, 0, 0x48}},
      {-0.15625, {0x7E, 0, 0, 0, 0, 0xA0}},
      {0.1, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}}, // fraction rounded up
      {std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0}},
      {std::ldexp(2.0 - std::ldexp(1.0, -39), 126), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {0.0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToReal48(c.value), c.bytes) << c.value;
    // 0.1 has no exact Real48 form, so its decoded value is checked on its own against the rounded
    // result.
    if (c.value != 0.1) {
      EXPECT_EQ(TqvMemory::Real48ToDouble(c.bytes.data()), c.value) << c.value;
    }
  }
  EXPECT_EQ(TqvMemory::Real48ToDouble(ToReal48(0.1).data()), 0.10000000000002274);
}

TEST(Memory, Real48ZeroExponentIsZeroWhateverTheOtherBytes) {
  const TReal48 noise = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  // A zero exponent byte means zero, whatever the fraction and sign bytes hold.
  EXPECT_EQ(TqvMemory::Real48ToDouble(noise.data()), 0.0);
  // Negative zero encodes as six zero bytes, so its sign is lost.
  EXPECT_EQ(ToReal48(-0.0), (TReal48{0, 0, 0, 0, 0, 0}));
}

TEST(Memory, Real48EveryValueSurvivesADoubleRoundTrip) {
  std::mt19937_64 random(48);
  for (int i = 0; i < 20000; ++i) {
    TReal48 r;
    for (uint8_t& b : r)
      b = uint8_t(random());
    // A zero exponent would decode to zero and re-encode as all zeros, so it is avoided. Every
    // other pattern must survive the round trip.
    if (r[0] == 0) r[0] = 1;
    const double d = TqvMemory::Real48ToDouble(r.data());
    ASSERT_EQ(ToReal48(d), r);
  }
}

TEST(Memory, Real48RoundsToNearestEven) {
  const double ulp = std::ldexp(1.0, -39); // one unit of the fraction at 1.0
  EXPECT_EQ(TqvMemory::Real48ToDouble(ToReal48(1.0 + ulp / 2).data()), 1.0); // tie, even stays
  // 1 + 3/2 ulp lies halfway between 1 + ulp and 1 + 2 ulp, and the even fraction wins.
  EXPECT_EQ(TqvMemory::Real48ToDouble(ToReal48(1.0 + 3 * ulp / 2).data()), 1.0 + 2 * ulp);
  // Just over half an ulp is not a tie, so it rounds up to 1 + ulp.
  EXPECT_EQ(TqvMemory::Real48ToDouble(ToReal48(1.0 + ulp * 0.51).data()), 1.0 + ulp);
  // Rounding that carries into the exponent.
  EXPECT_EQ(ToReal48(2.0 - ulp / 4), ToReal48(2.0));
}

TEST(Memory, Real48OutOfRangeIsRefusedAndTinyBecomesZero) {
  // The largest Real48 value: a fraction of all ones times 2^126.
  const double max = std::ldexp(2.0 - std::ldexp(1.0, -39), 126);
  // The third value lies halfway between max and the next step. Since max's fraction is odd, the
  // tie rounds up into an exponent beyond range, so the value is refused.
  const double refused[] = {1e39,
                            -1e39,
                            std::ldexp(2.0 - std::ldexp(1.0, -40), 126),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double v : refused) {
    // The output is filled beforehand so the test can see that a refused value leaves it
    // untouched.
    TReal48 r = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(TqvMemory::DoubleToReal48(v, r.data())) << v;
    EXPECT_EQ(r, (TReal48{1, 2, 3, 4, 5, 6})) << v;
  }
  EXPECT_EQ(TqvMemory::Real48ToDouble(ToReal48(-max).data()), -max);
  const TReal48 zero{};
  // Magnitudes below the smallest Real48 value, 2^-128, including exactly half of it, become zero
  // instead of being refused.
  for (double v : {1e-40, -1e-40, std::ldexp(1.0, -129), std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(ToReal48(v), zero) << v;
  // Just below 2^-128 but rounding up to it stays representable.
  EXPECT_EQ(ToReal48(std::ldexp(2.0 - std::ldexp(1.0, -45), -129)), (TReal48{1, 0, 0, 0, 0, 0}));
}

TEST(Memory, FixedWidthValuesAreLittleEndianAndBoundsChecked) {
  std::vector<uint8_t> buf(32, 0xEE);
  // Values go in at odd offsets to show that no alignment is needed. The surrounding 0xEE bytes
  // show that nothing outside each field changes.
  TqvMemory::PutWord(buf, 1, 0x1234);
  TqvMemory::PutInteger(buf, 3, -2);
  TqvMemory::PutLargeInt(buf, 7, 0x0102030405060708);
  TqvMemory::PutDouble(buf, 15, 1.0);
  TqvMemory::PutByte(buf, 23, 0x7F);
  const std::vector<uint8_t> expected = {0xEE, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x08,
                                         0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0,
                                         0,    0,    0,    0,    0,    0xF0, 0x3F, 0x7F,
                                         0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(buf, expected);
  EXPECT_EQ(TqvMemory::GetWord(buf, 1), 0x1234);
  EXPECT_EQ(TqvMemory::GetInteger(buf, 3), -2);
  EXPECT_EQ(TqvMemory::GetLargeInt(buf, 7), 0x0102030405060708);
  EXPECT_EQ(TqvMemory::GetDouble(buf, 15), 1.0);
  EXPECT_EQ(TqvMemory::GetByte(buf, 23), 0x7F);

  TqvMemory::TGuid guid;
  for (int i = 0; i < 16; ++i)
    guid[i] = uint8_t(i * 17);
  TqvMemory::PutGuid(buf, 16, guid);
  EXPECT_EQ(TqvMemory::GetGuid(buf, 16), guid);

  // A 2-byte word at offset 31 would need byte 32 of the 32-byte buffer, and an 8-byte value at 25
  // runs one byte past the end.
  EXPECT_THROW(TqvMemory::GetWord(buf, 31), EqvPreconditionFailed);
  EXPECT_THROW(TqvMemory::GetLargeInt(buf, 25), EqvPreconditionFailed);
  // An offset near SIZE_MAX is refused too, even though offset plus width would wrap around.
  EXPECT_THROW(TqvMemory::PutInteger(buf, SIZE_MAX - 1, 0), EqvPreconditionFailed);
  EXPECT_THROW(TqvMemory::GetGuid(buf, 17), EqvPreconditionFailed);
  // A Real48 needs 6 bytes, one more than the 5 left after offset 27.
  EXPECT_THROW(TqvMemory::GetReal48(buf, 27), EqvPreconditionFailed);
}

TEST(Memory, StoredLengthsNeverReadPastTheBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buf;
    size_t offset;
    bool whole;
    std::string text;
  };
  using std::string;
  // Short strings take a one-byte length. A length that runs past the end gives false along with
  // the bytes that are there, and the text passed in is replaced in every case.
  const Case shortCases[] = {
      {"fits", {0xAA, 3, 'a', 'b', 'c', 'z'}, 1, true, "abc"},
      {"empty", {0}, 0, true, ""},
      {"runs past the end", {200, 'a', 'b'}, 0, false, "ab"},
      {"offset at the end", {1, 'a'}, 2, false, ""},
      {"offset far outside", {1, 'a'}, SIZE_MAX, false, ""},
  };
  for (const Case& c : shortCases) {
    string text = "stale";
    EXPECT_EQ(TqvMemory::GetShortString(c.buf, c.offset, text), c.whole) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // Word strings take a two-byte little-endian length. When only one length byte is present,
  // nothing is read.
  const Case wordCases[] = {
      {"fits", {3, 0, 'a', 'b', 'c'}, 0, true, "abc"},
      {"runs past the end", {0xFF, 0xFF, 'a'}, 0, false, "a"},
      {"length cut short", {5}, 0, false, ""},
  };
  for (const Case& c : wordCases) {
    string text;
    EXPECT_EQ(TqvMemory::GetWordString(c.buf, c.offset, text), c.whole) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // Without a terminator the text runs to the end of the buffer and the call reports false.
  const Case zCases[] = {
      {"terminated", {'a', 'b', 0, 'c'}, 0, true, "ab"},
      {"no terminator", {'a', 'b', 'c'}, 1, false, "bc"},
      {"offset outside", {'a', 0}, 2, false, ""},
  };
  for (const Case& c : zCases) {
    string text;
    EXPECT_EQ(TqvMemory::GetZString(c.buf, c.offset, text), c.whole) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }

  std::u16string wide;
  // A word count of 2 UTF-16 units follows, and each unit is stored low byte first.
  const std::vector<uint8_t> w = {2, 0, 0x41, 0x00, 0xAC, 0x20};
  EXPECT_TRUE(TqvMemory::GetWordWideString(w, 0, wide));
  EXPECT_EQ(wide, u"A\u20AC");
  const std::vector<uint8_t> odd = {3, 0, 0x41, 0x00, 0x42, 0x00, 0x43}; // half a unit left
  EXPECT_FALSE(TqvMemory::GetWordWideString(odd, 0, wide));
  // The whole units before the cut are still returned.
  EXPECT_EQ(wide, u"AB");
}

TEST(Memory, StringPutsHonourTheirLimits) {
  std::vector<uint8_t> buf(300, 0xEE);
  const std::string longText(400, 'x');
  // With -1 the only limit is the format's own 255 bytes, so the 400-character text is cut to 255.
  EXPECT_EQ(TqvMemory::PutShortString(buf, 0, longText, -1), 255u);
  EXPECT_EQ(buf[0], 255);
  // A positive limit cuts the text, and the return value is the count actually stored.
  EXPECT_EQ(TqvMemory::PutShortString(buf, 0, "abcdef", 3), 3u);
  std::string text;
  EXPECT_TRUE(TqvMemory::GetShortString(buf, 0, text));
  EXPECT_EQ(text, "abc");

  EXPECT_EQ(TqvMemory::PutWordString(buf, 10, "hello", 4), 4u);
  EXPECT_TRUE(TqvMemory::GetWordString(buf, 10, text));
  EXPECT_EQ(text, "hell");

  EXPECT_EQ(TqvMemory::PutWordWideString(buf, 20, u"wide", 99), 4u); // whole when larger
  std::u16string wide;
  EXPECT_TRUE(TqvMemory::GetWordWideString(buf, 20, wide));
  EXPECT_EQ(wide, u"wide");
  const std::u16string tooLong(70000, u'w');
  std::vector<uint8_t> big(200000);
  // 70000 units exceed the 65535 that a two-byte length can hold, so the put throws even though
  // the buffer has room.
  EXPECT_THROW(TqvMemory::PutWordWideString(big, 0, tooLong), EqvPreconditionFailed);

  std::vector<uint8_t> z(8, 0xEE);
  // The terminator follows the 2 kept characters, so three bytes change.
  EXPECT_EQ(TqvMemory::PutZString(z, 1, "zero", 2), 2u);
  EXPECT_EQ(z, (std::vector<uint8_t>{0xEE, 'z', 'e', 0, 0xEE, 0xEE, 0xEE, 0xEE}));

  // A put that would not fit is refused before anything is written.
  std::vector<uint8_t> small(4, 0xEE);
  // A length byte plus 3 characters needs 4 bytes, but only 3 remain after offset 1.
  EXPECT_THROW(TqvMemory::PutShortString(small, 1, "abc"), EqvPreconditionFailed);
  // 4 characters plus the terminator need 5 bytes in a 4-byte buffer.
  EXPECT_THROW(TqvMemory::PutZString(small, 0, "abcd"), EqvPreconditionFailed);
  EXPECT_EQ(small, std::vector<uint8_t>(4, 0xEE));
}

TEST(Memory, AllocateZeroFillsOnRequest) {
  auto block = TqvMemory::Allocate(100, true);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(block[i], 0);
  // A zero-size request still returns a non-null block.
  EXPECT_NE(TqvMemory::Allocate(0, false), nullptr);
}

} // namespace
} // namespace zarvo
