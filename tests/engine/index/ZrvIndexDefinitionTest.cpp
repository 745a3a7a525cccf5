// Index definitions: limits per level, the three header layouts and what a
// reader does with damaged ones, index numbers of names, field lists.
#include "engine/index/ZrvIndexDefinition.h"

#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "tests/support/MemoryRelation.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Builds a definition of `parts` column entries numbered 1, 2, 3 and so on, all of one length and
// kind; every second entry has `kZrvIndexDescending` OR-ed into its column number. For example,
// Columns(2) gives column 1 ascending and column 2 descending.
TZrvIndexDefinition Columns(int parts, uint16_t length = 4,
                            uint8_t kind = KindCode(TZrvColumnKind::Integer)) {
  TZrvIndexDefinition d;
  for (int i = 0; i < parts; ++i)
    d.Entries.push_back({uint16_t((i + 1) | (i % 2 ? kZrvIndexDescending : 0)), length, kind});
  return d;
}

// Builds a one-entry definition whose entry uses the expression marker column and length, with the
// text kept in `Expression`.
TZrvIndexDefinition Expression(std::u16string text,
                               uint8_t kind = KindCode(TZrvColumnKind::String)) {
  TZrvIndexDefinition d;
  d.Entries.push_back({kZrvIndexExpressionColumn, kZrvIndexExpressionLength, kind});
  d.Expression = std::move(text);
  return d;
}

// Returns the code of an `EZrvEngine` thrown by `call`, or 0 when nothing is thrown; other
// exception types pass through.
int RaisedCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const EZrvEngine& error) {
    return error.Code();
  }
  return 0;
}

// Level 3 accepts ten parts (nine when unique) and level 4 accepts 256. Key size matters as well:
// 2 × 256 string bytes pass at level 3 while 3 × 200 = 600 fail, and at level 4 one part of 32767
// passes while 2 × 16384 fails.
TEST(IndexLimits, PartsAndKeySizePerLevel) {
  struct TCase {
    TZrvIndexDefinition Definition;
    int Level;
    bool Unique;
    int Code;
  };
  const TCase cases[] = {
      {Columns(10), 3, false, 0},
      {Columns(11), 3, false, 61},
      {Columns(10), 3, true, 61}, // the tenth entry holds the unique mark
      {Columns(9), 3, true, 0},
      {Columns(256), 4, false, 0},
      {Columns(257), 5, false, 61},
      {Columns(2, 256, KindCode(TZrvColumnKind::String)), 3, false, 0},
      {Columns(3, 200, KindCode(TZrvColumnKind::String)), 3, false, 11},
      {Columns(1, 32767, KindCode(TZrvColumnKind::String)), 4, false, 0},
      {Columns(2, 16384, KindCode(TZrvColumnKind::String)), 4, false, 11},
      {Expression(u"Upper(Name)"), 4, false, 0},
      {Expression(std::u16string(40, u'x')), 3, false, 60},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RaisedCode([&] { CheckIndexLimits(c.Definition, c.Level, c.Unique); }), c.Code)
        << c.Definition.Entries.size() << " parts, level " << c.Level;
}

// Levels 1 and 3 always give a fixed 57-byte area. At level 4 and above the size grows with
// content: 16 bytes for one part, plus 5 per extra part (16 + 255 × 5 = 1291). At level 5 the
// expression text costs two bytes per character (12 characters give 2 × 12 + 16 = 40).
TEST(IndexHeader, EveryLayoutReadsBackWhatWasWritten) {
  struct TCase {
    int Level;
    TZrvIndexDefinition Definition;
    bool Unique;
    size_t Size;
  };
  const TCase cases[] = {
      {1, Columns(1), false, 57},
      {3, Columns(10), false, 57},
      {3, Columns(9), true, 57},
      {3, Expression(u"Name+First"), false, 57},
      {3, Expression(u"Name"), true, 57},
      {4, Columns(1), false, 16},
      {4, Columns(256), true, 1291},
      {5, Expression(u"@Upper(Name)", KindCode(TZrvColumnKind::String)), true, 2 * 12 + 16},
      {4, Expression(u"", KindCode(TZrvColumnKind::LargeInt)), false, 16},
  };
  for (const TCase& c : cases) {
    TZrvIndexHeader header;
    header.Definition = c.Definition;
    header.Unique = c.Unique;
    header.Distinct = false;
    // A nonzero count that fills more than two bytes, so a truncated field would not read back
    // equal.
    header.EntryCount = 123456;
    // Derived from the definition, so the stored length agrees with what the decoder can check
    // against the parts.
    header.ItemLength = uint16_t(c.Definition.ItemLength());
    const std::vector<uint8_t> area = EncodeIndexHeader(header, c.Level);
    EXPECT_EQ(area.size(), c.Size);
    TZrvIndexHeader read;
    ASSERT_TRUE(DecodeIndexHeader(area, c.Level, read)) << c.Level << " " << c.Size;
    EXPECT_EQ(read.Definition, c.Definition);
    EXPECT_EQ(read.Unique, c.Unique);
    EXPECT_FALSE(read.Distinct);
    EXPECT_EQ(read.EntryCount, 123456);
    EXPECT_EQ(read.ItemLength, header.ItemLength);
  }
}

// The level-3 area is ten 5-byte entries (bytes 0 to 49), then the distinct byte at 50, the entry
// count little-endian at 51 to 54, the item length at 55, and a zero at 56.
TEST(IndexHeader, LevelThreeBytesAsLaidDown) {
  TZrvIndexHeader header;
  header.Definition = Columns(2); // (1, 4, 16), (2 | 0x8000, 4, 16)
  header.Unique = true;
  header.Distinct = true;
  header.EntryCount = 0x01020304;
  header.ItemLength = 12;
  const std::vector<uint8_t> area = EncodeIndexHeader(header, 3);
  std::vector<uint8_t> expected(57, 0);
  // Each entry is column number (low, high), length (low, high), then kind. The descending bit of
  // column 2 shows as 0x80 in its high byte.
  const uint8_t entries[] = {1, 0, 4, 0, 16, 2, 0x80, 4, 0, 16};
  std::copy(std::begin(entries), std::end(entries), expected.begin());
  expected[49] = 255; // the unique mark (0, 0, 255) in entry ten
  expected[50] = 1;
  expected[51] = 4, expected[52] = 3, expected[53] = 2, expected[54] = 1;
  expected[55] = 12;
  EXPECT_EQ(area, expected);
}

// Each damaged area is a good encoding with a few bytes overwritten, so only the named field is
// wrong.
TEST(IndexHeader, DamagedHeadersAreRefused) {
  TZrvIndexHeader header;
  header.Definition = Columns(2);
  header.ItemLength = 12;
  const std::vector<uint8_t> good4 = EncodeIndexHeader(header, 4);
  const std::vector<uint8_t> good3 = EncodeIndexHeader(header, 3);
  header.Definition = Expression(u"abc");
  header.ItemLength = 260;
  const std::vector<uint8_t> expression4 = EncodeIndexHeader(header, 4);
  struct TCase {
    const char* What;
    int Level;
    std::vector<uint8_t> Area;
  };
  // Takes the area by value, so every case starts from an untouched copy of the good encoding.
  auto with = [](std::vector<uint8_t> area, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
      area[at++] = b;
    return area;
  };
  // One byte short of a valid level-4 area.
  std::vector<uint8_t> shorter = good4;
  shorter.pop_back();
  const TCase cases[] = {
      {"no entries", 4, with(good4, 7, {0, 0})},
      {"more entries than the area", 4, with(good4, 7, {3, 0})},
      {"257 entries", 4, with(good4, 7, {1, 1})},
      {"area cut", 4, shorter},
      {"item length", 4, with(good4, 19, {13, 0})},
      {"distinct flag 2", 4, with(good4, 4, {2})},
      {"unique flag 7", 4, with(good4, 6, {7})},
      {"negative entry count", 4, with(good4, 0, {0, 0, 0, 0x80})},
      {"memo part", 4, with(good4, 13, {KindCode(TZrvColumnKind::Memo)})},
      {"part of length 0", 4, with(good4, 11, {0, 0})},
      {"column 0", 4, with(good4, 9, {0, 0})},
      {"expression of 300 characters", 4, with(expression4, 12, {0x2C, 0x01})},
      {"expression part of 10 bytes", 4, with(expression4, 10, {10, 0})},
      {"expression flag without expression", 4, with(good4, 5, {1})},
      {"bytes after the last entry", 3, with(good3, 12, {1})},
      {"item length, level 3", 3, with(good3, 55, {99})},
      {"area of 56 bytes", 3, std::vector<uint8_t>(good3.begin(), good3.end() - 1)},
      {"expression text beyond the entries", 3,
       with(with(with(good3, 0, {0xFF, 0xFF, 0, 1, 1}), 10, {45}), 55, {4, 1})},
      {"empty area", 4, {}},
  };
  // Every case must make the decoder answer false; `What` names the case that slipped through.
  for (const TCase& c : cases) {
    TZrvIndexHeader read;
    EXPECT_FALSE(DecodeIndexHeader(c.Area, c.Level, read)) << c.What;
  }
}

// Matching is case-insensitive. One digit from 1 to 9 after the prefix gives that number, while 0,
// two digits, unknown suffixes or unknown names give -9999. The `t.` forms also resolve.
TEST(IndexNames, NumbersOfTheSystemNames) {
  struct TCase {
    const char* Name;
    int Level;
    int Number;
  };
  const TCase cases[] = {
      {"sys_In1", 4, 1},  {"SYS_IN9", 5, 9},     {"sys_In0", 4, -9999},  {"sys_In12", 4, -9999},
      {"sys_Inr", 4, -1}, {"sys_Id", 4, -2},     {"sys_Primary", 4, -3}, {"sys_Unique0", 4, -9999},
      {"Nummer", 4, -1},  {"markierung", 2, -2}, {"t.in3", 3, 3},        {"t.INR", 1, -1},
      {"t.id", 2, -2},    {"t.ind", 3, -9999},   {"t.in", 3, -9999},     {"ByName", 4, -9999},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IndexNumberOfName(c.Name, c.Level), c.Number) << c.Name;
}

TEST(IndexFields, FieldListsBecomeParts) {
  const uint32_t nullable = TZrvColumnDef::kNullable;
  // S stores 21 bytes for a string of length 20; N carries a null byte.
  const TZrvStoredColumn columns[] = {
      {TZrvColumnKind::Integer, "N", 5, nullable | TZrvColumnDef::kNullByte, 0, "", {}, u""},
      {TZrvColumnKind::String, "S", 21, nullable, 20, "", {}, u""},
      {TZrvColumnKind::Memo, "M", 4, nullable, 0, "", {}, u""},
  };
  TMemoryRelation relation("t", 4, BuildColumnDefs(columns));
  // Spaces around items are ignored. `S:5` gives a part of width 6, one more than the prefix, and
  // `-N` marks N descending.
  const TZrvIndexDescription parsed = ParseIndexFields(relation, " +S:5 , -N");
  ASSERT_EQ(parsed.Parts.size(), 2u);
  EXPECT_EQ(parsed.Parts[0], (TZrvIndexPart{2, 6, TZrvColumnKind::String, false, false}));
  EXPECT_EQ(parsed.Parts[1], (TZrvIndexPart{1, 5, TZrvColumnKind::Integer, true, true}));
  // The column lookup ignores case, and without a prefix the part takes the full stored width of
  // 21.
  EXPECT_EQ(ParseIndexFields(relation, "s").Parts[0].Width, 21);
  struct TCase {
    const char* Text;
    int Code;
  };
  // Malformed text (an empty item, a trailing comma, a non-numeric or zero prefix, a lone sign, or
  // a parenthesised expression) raises 98. An unknown column raises 83, the memo column raises
  // 162, and a prefix longer than S's 20 characters raises 81.
  const TCase cases[] = {{"", 98},   {"S,", 98},   {"S:x", 98},        {"S:0", 98}, {"Q", 83},
                         {"M", 162}, {"S:21", 81}, {"(Upper(S))", 98}, {"+", 98},   {"N, , S", 98}};
  for (const TCase& c : cases)
    EXPECT_EQ(RaisedCode([&] { ParseIndexFields(relation, c.Text); }), c.Code) << c.Text;
  // The definition parser accepts the parenthesised form the field parser refuses, and trims
  // spaces inside the parentheses.
  const TZrvIndexDefinition expression = ParseIndexDefinition(relation, " ( Upper(S) ) ");
  ASSERT_TRUE(expression.IsExpression());
  EXPECT_EQ(expression.Expression, u"Upper(S)");
}

} // namespace
} // namespace zarvo::test
