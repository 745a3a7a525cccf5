/*
 * Checks the binary string forms of the stream helpers. ANSI or UTF-16 text follows a
 * little-endian length of 32 or 16 bits, and the fixed form puts a 16-bit length before exactly
 * the given number of UTF-16 units, zero-padded. Each test writes into or loads a memory stream,
 * rewinds it and reads the same forms back in order. Lengths the data cannot satisfy must raise
 * the input/output exception.
 */
#include "util/qvStreamStrings.h"

#include "util/qvExceptions.h"
#include "util/qvMemoryStream.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace zarvo {
namespace {

std::vector<uint8_t> Bytes(TqvMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// Emptying first keeps no bytes of a longer earlier content, and rewinding makes the reader start
// at the first length field.
void Load(TqvMemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.SetSize(0);
  s.Write(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
}

TEST(StreamStrings, LayoutsOfEachForm) {
  TqvMemoryStream s;
  WriteAnsiString32(s, "ab");
  WriteWideString32(s, u"\u20AC");
  WriteWideString16(s, u"xy");
  WriteFixedWideString(s, u"q", 3);
  // Lengths count units, not bytes: the euro sign is the one unit 0x20AC, stored low byte first,
  // and the fixed form of width 3 always takes 2 + 3 * 2 = 8 bytes.
  const std::vector<uint8_t> expected = {
      2, 0, 0,   0, 'a',  'b',        // ANSI, 32-bit length
      1, 0, 0,   0, 0xAC, 0x20,       // wide, 32-bit length
      2, 0, 'x', 0, 'y',  0,          // wide, 16-bit length
      1, 0, 'q', 0, 0,    0,    0, 0, // fixed of 3: one unit, two zero units
  };
  EXPECT_EQ(Bytes(s), expected);

  s.SetPosition(0);
  EXPECT_EQ(ReadAnsiString32(s), "ab");
  EXPECT_EQ(ReadWideString32(s), u"\u20AC");
  EXPECT_EQ(ReadWideString16(s), u"xy");
  EXPECT_EQ(ReadFixedWideString(s, 3), u"q");
  EXPECT_EQ(s.Position(), s.GetSize()); // the padding was skipped
}

TEST(StreamStrings, FixedFormCutsLongTextAndEmptyTextsRoundTrip) {
  TqvMemoryStream s;
  // Width 4 keeps only the first four of six characters, so this entry has no padding.
  WriteFixedWideString(s, u"abcdef", 4);
  WriteFixedWideString(s, u"", 0);
  WriteAnsiString32(s, "");
  WriteWideString16(s, u"");
  EXPECT_EQ(s.GetSize(), 2 + 8 + 2 + 4 + 2);
  s.SetPosition(0);
  EXPECT_EQ(ReadFixedWideString(s, 4), u"abcd");
  EXPECT_EQ(ReadFixedWideString(s, 0), u"");
  EXPECT_EQ(ReadAnsiString32(s), "");
  EXPECT_EQ(ReadWideString16(s), u"");
  // 65536 units do not fit a 16-bit length, whose largest value is 65535, so the write is refused
  // with a precondition exception.
  EXPECT_THROW(WriteWideString16(s, std::u16string(65536, u'x')), EqvPreconditionFailed);
}

TEST(StreamStrings, DamagedLengthsAreErrorsNotAllocations) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(TqvStream&)> read;
  };
  // Traces: 0x7FFFFFFF is announced with no text behind it, FE FF FF FF is the signed length -2, a
  // wide length of 2 needs four bytes but has three, and a fixed length of 4 exceeds width 3.
  const Case cases[] = {
      {"ANSI length beyond the stream",
       {5, 0, 0, 0, 'a', 'b'},
       [](TqvStream& s) { ReadAnsiString32(s); }},
      {"ANSI absurd length", {0xFF, 0xFF, 0xFF, 0x7F}, [](TqvStream& s) { ReadAnsiString32(s); }},
      {"ANSI negative length",
       {0xFE, 0xFF, 0xFF, 0xFF, 'a'},
       [](TqvStream& s) { ReadAnsiString32(s); }},
      {"length field cut short", {1, 0}, [](TqvStream& s) { ReadAnsiString32(s); }},
      {"wide32 half a unit short",
       {2, 0, 0, 0, 'a', 0, 'b'},
       [](TqvStream& s) { ReadWideString32(s); }},
      {"wide32 absurd length", {0xFF, 0xFF, 0xFF, 0x3F}, [](TqvStream& s) { ReadWideString32(s); }},
      {"wide32 negative", {0, 0, 0, 0x80}, [](TqvStream& s) { ReadWideString32(s); }},
      {"wide16 beyond the stream", {0xFF, 0xFF, 'a', 0}, [](TqvStream& s) { ReadWideString16(s); }},
      {"wide16 empty stream", {}, [](TqvStream& s) { ReadWideString16(s); }},
      {"fixed length above the width",
       {4, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0},
       [](TqvStream& s) { ReadFixedWideString(s, 3); }},
      {"fixed padding missing",
       {1, 0, 'a', 0, 0, 0},
       [](TqvStream& s) { ReadFixedWideString(s, 3); }},
  };
  for (const Case& c : cases) {
    TqvMemoryStream s;
    Load(s, c.bytes);
    // Any other exception type, or none, fails; the name marks which case.
    EXPECT_THROW(c.read(s), EqvInOutError) << c.name;
  }
}

} // namespace
} // namespace zarvo
