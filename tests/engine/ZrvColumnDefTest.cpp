/*
 * Tests column definitions: how a kind, length, null byte and file level give a width and flags,
 * how stored column records become typed definitions with record offsets, and how a definition
 * list is written to and read from a binary stream and a text form. StreamBytes and ReadBytes pass
 * a list through a memory stream, so encodings can be compared byte for byte and cut at any
 * length. CodeOf turns an engine exception into its error code, so each failure is checked by
 * number. SampleDefs builds one list with a member of each definition class, and both the
 * round-trip test and the damaged-stream test use it.
 */
#include "engine/ZrvColumnDef.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvTypes.h"
#include "util/qvExceptions.h"
#include "util/qvMemoryStream.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Def = TZrvColumnDef;

// The error code an engine operation raises, 0 when it raises nothing.
template <class F> int CodeOf(F&& f) {
  // Only EZrvEngine is caught. Any other exception passes through and fails the test, so a
  // precondition failure is never mistaken for code 0.
  try {
    f();
  } catch (const EZrvEngine& e) {
    return e.Code();
  }
  return 0;
}

// Copies GetSize bytes from Memory into a string, which holds the whole written encoding for
// comparing and cutting.
std::string StreamBytes(const TZrvColumnDefs& defs) {
  TqvMemoryStream stream;
  defs.WriteTo(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

TZrvColumnDefs ReadBytes(const std::string& bytes) {
  TqvMemoryStream stream;
  stream.Write(bytes.data(), int64_t(bytes.size()));
  // Write leaves the position at the end, so ReadFrom would find nothing to read without this
  // rewind.
  stream.SetPosition(0);
  return TZrvColumnDefs::ReadFrom(stream);
}

// Width and declared length convert both ways. The table shows no length byte for Char, one length
// byte up to 255 characters and two above (String 40 → 41, 256 → 258), and two bytes per
// WideString character plus two (10 → 22). A null byte adds one more.
TEST(ColumnDef, StringWidthsAndDeclaredLengths) {
  struct Case {
    TZrvColumnKind Kind;
    int Length;
    bool NullByte;
    int Width;
  } cases[] = {
      {TZrvColumnKind::Char, 1, false, 1},         {TZrvColumnKind::Char, 1, true, 2},
      {TZrvColumnKind::String, 40, false, 41},     {TZrvColumnKind::String, 255, false, 256},
      {TZrvColumnKind::String, 255, true, 257},    {TZrvColumnKind::String, 256, false, 258},
      {TZrvColumnKind::String, 256, true, 259},    {TZrvColumnKind::String, 32767, false, 32769},
      {TZrvColumnKind::WideString, 10, false, 22}, {TZrvColumnKind::WideString, 10, true, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << KindCode(c.Kind) << "/" << c.Length << "/" << c.NullByte);
    ASSERT_EQ(TZrvStringColumnDef::WidthForLength(c.Kind, c.Length, c.NullByte), c.Width);
    // The definition gets only the width, so DeclaredLength must recover the length that
    // WidthForLength started from. The null-byte case sets kNullByte together with kNullable.
    const TZrvStringColumnDef def("S", c.Kind, c.Width,
                                  c.NullByte ? Def::kNullByte | Def::kNullable : 0);
    EXPECT_EQ(def.DeclaredLength(), c.Length);
    // Capacity is only required to reach the length, not to equal it.
    EXPECT_GE(def.Capacity(), c.Length);
  }
  // A width no length produces (257 without null byte takes a 16-bit length
  // and holds 255 characters): the declared length never exceeds the room.
  const TZrvStringColumnDef odd("S", TZrvColumnKind::String, 257, 0);
  EXPECT_TRUE(odd.HasWordLength());
  EXPECT_EQ(odd.Capacity(), 255);
  EXPECT_EQ(odd.DeclaredLength(), 255);
}

// MakeColumnDef chooses width and NULL flags from kind, size and level. A nullable Integer takes a
// null byte and width 5, while Date at width 4 gets kNullable alone.
TEST(ColumnDef, NewDefinitionsFollowKindAndLevel) {
  struct Case {
    TZrvColumnKind Kind;
    int Size, Level;
    bool NotNull;
    int Width;
    uint32_t NullFlags;
  } cases[] = {
      {TZrvColumnKind::String, 20, 3, false, 21, 0}, // strings take no NULL below level 4
      {TZrvColumnKind::String, 20, 4, false, 22, Def::kNullable | Def::kNullByte},
      {TZrvColumnKind::String, 20, 4, true, 21, 0},
      {TZrvColumnKind::Integer, 0, 3, false, 5, Def::kNullable | Def::kNullByte},
      {TZrvColumnKind::Float, 2, 1, false, 7, Def::kNullable | Def::kNullByte}, // 48-bit real
      {TZrvColumnKind::Float, 2, 4, true, 8, 0},
      {TZrvColumnKind::Time, 0, 3, false, 3, Def::kNullable | Def::kNullByte}, // minutes
      {TZrvColumnKind::Time, 0, 4, false, 5, Def::kNullable | Def::kNullByte}, // milliseconds
      {TZrvColumnKind::Date, 0, 4, false, 4, Def::kNullable},                  // zero is NULL
      {TZrvColumnKind::AutoInc, 0, 5, false, 4, 0},
      {TZrvColumnKind::Relation, 0, 4, false, 0, Def::kNullable},
      {TZrvColumnKind::Guid, 0, 4, false, 17, Def::kNullable | Def::kNullByte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << KindName(c.Kind) << " level " << c.Level);
    const auto def = MakeColumnDef("C", c.Kind, c.Size, c.Level, c.NotNull);
    EXPECT_EQ(def->Width(), c.Width);
    EXPECT_EQ(def->Flags(), c.NullFlags);
  }
  // Refusals: Integer at level 2, a 300-character String at level 3, a zero-size String, and the
  // kinds Obsolete14 and LinkedRecordNumber, which cannot be created new.
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::Integer, 0, 2); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::String, 300, 3); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::String, 0, 4); }), kZrvErrFieldSizeZero);
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::Float, 16, 4); }), 74);
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::Obsolete14, 0, 4); }),
            kZrvErrUnknownFieldType);
  EXPECT_EQ(CodeOf([] { MakeColumnDef("C", TZrvColumnKind::LinkedRecordNumber, 0, 4); }),
            kZrvErrUnknownFieldType);
}

TEST(ColumnDef, FactoryChoosesTheClassAndAssignsOffsets) {
  std::vector<TZrvStoredColumn> stored(7);
  stored[0] = {TZrvColumnKind::String, "Name", 41, 0, 40, "", {}, u""};
  stored[1] = {TZrvColumnKind::Float, "Price", 9, Def::kNullable | Def::kNullByte, 2, "", {}, u""};
  stored[2] = {TZrvColumnKind::Obsolete14, "Old", 0, 0, 0, "", {}, u""};
  stored[3] = {TZrvColumnKind::Time, "At", 4, Def::kNullable, 4, "", {}, u""};
  stored[4] = {
      TZrvColumnKind::Enumeration, "Color", 1, Def::kNullable, 2, "", {"Red", "Green"}, u""};
  stored[5] = {TZrvColumnKind::Link, "Customer", 4, Def::kNullable, 1, "Customers", {}, u""};
  stored[6] = {TZrvColumnKind::Integer,
               "Total",
               5,
               Def::kNullable | Def::kNullByte | Def::kCalculated,
               2,
               "",
               {},
               u"Price * 2"};
  // BuildColumnDefs drops the Obsolete14 entry, so column numbers are 1-based positions among the
  // remaining six.
  const TZrvColumnDefs defs = BuildColumnDefs(stored);
  ASSERT_EQ(defs.Count(), 6); // the obsolete column is dropped
  // Offsets are running sums of the widths in list order: 0, 41, 41+9=50, 50+4=54, 54+1=55,
  // 55+4=59. The record size adds the last width of 5, giving 64.
  EXPECT_EQ(defs.RecordSize(), 41 + 9 + 4 + 1 + 4 + 5);
  const int offsets[] = {0, 41, 50, 54, 55, 59};
  for (int c = 1; c <= 6; ++c)
    EXPECT_EQ(defs[c].Offset(), offsets[c - 1]) << c;

  EXPECT_EQ(dynamic_cast<const TZrvStringColumnDef&>(defs[1]).DeclaredLength(), 40);
  const auto& price = dynamic_cast<const TZrvNumberColumnDef&>(defs[2]);
  EXPECT_EQ(price.Decimals(), 2);
  EXPECT_EQ(price.DisplayWidth(), 12);
  EXPECT_EQ(dynamic_cast<const TZrvTimeColumnDef&>(defs[3]).Precision(), 4);
  // Older levels store 5 as the precision of every Time column.
  EXPECT_EQ(dynamic_cast<const TZrvTimeColumnDef&>(
                *CreateColumnDef({TZrvColumnKind::Time, "T", 2, 0, 5, "", {}, u""}))
                .Precision(),
            2);
  // With a stored precision of 5, the precision follows from width and null byte instead: width 2
  // gave 2 above, and width 5 with a null byte gives 3 here.
  EXPECT_EQ(dynamic_cast<const TZrvTimeColumnDef&>(
                *CreateColumnDef({TZrvColumnKind::Time, "T", 5, Def::kNullByte, 5, "", {}, u""}))
                .Precision(),
            3);
  EXPECT_EQ(dynamic_cast<const TZrvEnumColumnDef&>(defs[4]).Values().size(), 2u);
  EXPECT_EQ(dynamic_cast<const TZrvAdlColumnDef&>(defs[5]).LinkedTable(), "Customers");
  EXPECT_EQ(defs[6].Expression(), u"Price * 2");
  // The kCalculated flag puts the column in kClassCalculated, and the expression text is kept
  // unchanged.
  EXPECT_EQ(defs[6].CalculationClass(), Def::kClassCalculated);

  // Widths read from a file are checked against the kind.
  TZrvStoredColumn bad{TZrvColumnKind::Integer, "N", 3, 0, 0, "", {}, u""};
  // A width that does not match the kind, such as an Integer of width 3, is treated as a corrupt
  // header rather than adjusted.
  EXPECT_EQ(CodeOf([&] { CreateColumnDef(bad); }), kZrvErrCorruptHeader);
  bad = {
      TZrvColumnKind::Integer, "N", 4, Def::kNullByte, 0, "", {}, u""}; // no room for the null byte
  EXPECT_EQ(CodeOf([&] { CreateColumnDef(bad); }), kZrvErrCorruptHeader);
  // A Relation must have width 0, as in the level table above, so width 4 is refused.
  bad = {TZrvColumnKind::Relation, "R", 4, 0, 0, "", {}, u""};
  EXPECT_EQ(CodeOf([&] { CreateColumnDef(bad); }), kZrvErrCorruptHeader);
  // Sixteen values are refused for a width-1 Enumeration, and the damaged-stream table refuses the
  // same count.
  bad = {TZrvColumnKind::Enumeration, "E", 1, 0, 0, "", std::vector<std::string>(16, "x"), u""};
  EXPECT_EQ(CodeOf([&] { CreateColumnDef(bad); }), kZrvErrCorruptHeader);

  // Values split at newlines. The character \xE4 comes back as the single byte \xE4, and empty
  // text gives no values, not one empty value.
  EXPECT_EQ(SplitEnumValues(u"Red\nGreen\n\xE4rger"),
            (std::vector<std::string>{"Red", "Green", "\xE4rger"}));
  EXPECT_TRUE(SplitEnumValues(u"").empty());
}

TEST(ColumnDef, ListLimits) {
  TZrvColumnDefs defs;
  // 32000 characters take two length bytes, so this one column makes the record 32002 bytes.
  defs.Add(MakeColumnDef("Big", TZrvColumnKind::String, 32000, 4, true));
  // A second column of 1002 bytes would take the record past 32767 bytes. The refusal uses
  // kZrvErrTooManyColumns and leaves the list unchanged.
  EXPECT_EQ(CodeOf([&] { defs.Add(MakeColumnDef("More", TZrvColumnKind::String, 1000, 4, true)); }),
            kZrvErrTooManyColumns);
  EXPECT_EQ(defs.Count(), 1);
  EXPECT_EQ(defs.RecordSize(), 32002);
  // A definition whose class does not fit its kind cannot enter a list.
  EXPECT_THROW(defs.Add(std::make_unique<TZrvColumnDef>("S", TZrvColumnKind::String, 10, 0)),
               EqvPreconditionFailed);
}

// Besides one member per class, the list holds values the stream must keep: Decimals -1, an empty
// enumeration value, a non-ASCII byte, a record-id indication and a negative session number.
TZrvColumnDefs SampleDefs() {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 40, 4));
  defs.Add(
      std::make_unique<TZrvNumberColumnDef>("Price", 9, Def::kNullable | Def::kNullByte, -1, 15));
  defs.Add(MakeColumnDef("At", TZrvColumnKind::Time, 1, 3));
  defs.Add(std::make_unique<TZrvEnumColumnDef>("Color", 1, Def::kNullable,
                                               std::vector<std::string>{"Red", "", "Bl\xFC"}));
  auto id = MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4);
  static_cast<TZrvRecordIdColumnDef&>(*id).SetIndication("Name,Price");
  defs.Add(std::move(id));
  auto link = std::make_unique<TZrvAdlColumnDef>("Tags", TZrvColumnKind::Relation, 0,
                                                 Def::kNullable, "Tags");
  // Relation table 7 and linked table -2, read back below through RelationTableNumber and
  // LinkedTableNumber.
  link->SetSessionNumbers(7, -2);
  defs.Add(std::move(link));
  defs.Add(MakeColumnDef("Stamp", TZrvColumnKind::DateTime, 0, 5, true));
  return defs;
}

// Write, read, then write again: equal bytes show the reader restores every field the writer
// emits. Offsets recomputed on reading must match the originals.
TEST(ColumnDef, StreamFormRoundTripsEveryClass) {
  const TZrvColumnDefs defs = SampleDefs();
  const std::string bytes = StreamBytes(defs);
  const TZrvColumnDefs back = ReadBytes(bytes);
  ASSERT_EQ(back.Count(), defs.Count());
  EXPECT_EQ(StreamBytes(back), bytes);
  EXPECT_EQ(back.RecordSize(), defs.RecordSize());
  for (int c = 1; c <= defs.Count(); ++c)
    EXPECT_EQ(back[c].Offset(), defs[c].Offset());
  const auto& tags = dynamic_cast<const TZrvAdlColumnDef&>(back[6]);
  EXPECT_EQ(tags.RelationTableNumber(), 7);
  EXPECT_EQ(tags.LinkedTableNumber(), -2);
  EXPECT_EQ(dynamic_cast<const TZrvNumberColumnDef&>(back[2]).Decimals(), -1);
  // ValueText is 1-based, so value 3 is the non-ASCII one that follows the empty second value.
  EXPECT_EQ(dynamic_cast<const TZrvEnumColumnDef&>(back[4]).ValueText(3), "Bl\xFC");

  // Golden bytes of one small definition: kind, name, flags, width, precision.
  TZrvColumnDefs one;
  one.Add(MakeColumnDef("T", TZrvColumnKind::Time, 4, 4, true));
  EXPECT_EQ(StreamBytes(one), std::string("\x01\x00"         // count
                                          "\x0D\x01T"        // kind 13, name
                                          "\x00\x00\x00\x00" // flags
                                          "\x04\x00"         // width
                                          "\x04\x00",        // precision
                                          13));

  // A clone is deep: changing it leaves the original alone.
  TZrvColumnDefs copy = defs.Clone();
  // Both edits go to the copy. If the clone shared any member with defs, the stream of defs would
  // differ afterwards.
  static_cast<TZrvEnumColumnDef&>(copy[4]).SetValues({"Other"});
  copy[1].SetName("Renamed");
  EXPECT_EQ(StreamBytes(defs), bytes);
}

// The hand-built cases each carry the one code their fault must raise. An over-limit column count
// and a record over 32767 bytes share kZrvErrTooManyColumns, and an obsolete kind read from a
// stream counts as corrupt, not unknown.
TEST(ColumnDef, DamagedStreamIsRefused) {
  const std::string bytes = StreamBytes(SampleDefs());
  // Every cut is refused with an engine error, never read beyond.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const int code = CodeOf([&] { ReadBytes(bytes.substr(0, cut)); });
    EXPECT_EQ(code, kZrvErrCorruptHeader) << "cut at " << cut;
  }
  struct Case {
    const char* What;
    std::string Bytes;
    int Code;
  } cases[] = {
      {"unknown kind", std::string("\x01\x00\x16\x01X\0\0\0\0\x04\x00", 11),
       kZrvErrUnknownFieldType},
      {"obsolete kind", std::string("\x01\x00\x0E\x01X\0\0\0\0\x00\x00", 11), kZrvErrCorruptHeader},
      {"too many columns", std::string("\xE9\x03", 2), kZrvErrTooManyColumns},
      {"integer too narrow", std::string("\x01\x00\x10\x01X\0\0\0\0\x02\x00", 11),
       kZrvErrCorruptHeader},
      {"null byte without room", std::string("\x01\x00\x10\x01X\x08\0\0\0\x04\x00", 11),
       kZrvErrCorruptHeader},
      {"16 enumeration values", std::string("\x01\x00\x08\x01X\0\0\0\0\x01\x00\x10", 12),
       kZrvErrCorruptHeader},
      {"16 decimals", std::string("\x01\x00\x03\x01X\0\0\0\0\x08\x00\x0C\x00\x10\x00", 15),
       kZrvErrCorruptHeader},
      {"time precision 0", std::string("\x01\x00\x0D\x01X\0\0\0\0\x04\x00\x00\x00", 13),
       kZrvErrCorruptHeader},
      {"record over 32767 bytes",
       std::string("\x02\x00\x01\x01X\0\0\0\0\xFF\xFF\x01\x01Y\0\0\0\0\xFF\xFF", 20),
       kZrvErrTooManyColumns},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodeOf([&] { ReadBytes(c.Bytes); }), c.Code) << c.What;
}

// Parsing at level 4 and formatting again must give the same text, so each entry is already
// canonical: names with spaces are quoted, keywords are in capitals, and quotes inside an
// expression are doubled.
TEST(ColumnDef, TextFormRoundTrips) {
  const char* texts[] = {
      "Name String(40)",
      "\"Order No\" String(40) NOT NULL",
      "Price Float(2)",
      "Ratio Float(-1)",
      "At Time(4)",
      "Color Enumeration(Red,\"Light Blue\",Green)",
      "Customer Link(Customers)",
      "Tags Relation(\"All Tags\")",
      "Id AutoInc(Name,Price) NOT NULL",
      "Total Float(2) NOT NULL CALCULATED \"Price * \"\"Qty\"\"\"",
      "Seen DateTime ON READ \"Now()\"",
      "Flag Boolean DEFAULT \"True\"",
      "Key GUID",
      "Initial Char",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto def = ParseColumnDefText(text, 4);
    EXPECT_EQ(ColumnDefText(*def), text);
    TZrvColumnDefs defs;
    // Add rejects a class that does not fit its kind, so this catches a parser that builds the
    // wrong class.
    defs.Add(def->Clone()); // the parsed definition is a valid list member
  }
  // Output normalizes spaces and keyword case. Float(2) NOT NULL has width 8, as in the level-4
  // row of the level table.
  const auto total = ParseColumnDefText("  Total   float( 2 )  not   null  calculated \"a\"", 4);
  EXPECT_EQ(ColumnDefText(*total), "Total Float(2) NOT NULL CALCULATED \"a\"");
  EXPECT_EQ(total->CalculationClass(), Def::kClassCalculated);
  EXPECT_EQ(total->Width(), 8);
  // At level 3 a String never takes NULL, which the text says.
  EXPECT_EQ(ColumnDefText(*ParseColumnDefText("Name String(10)", 3)), "Name String(10) NOT NULL");

  struct Bad {
    const char* Text;
    int Code;
  } bad[] = {
      {"", kZrvErrSyntax},
      {"Name", kZrvErrSyntax},
      {"Name String", kZrvErrSyntax},
      {"Name String(x)", kZrvErrSyntax},
      {"Name String(10", kZrvErrSyntax},
      {"Name Integer(4)", kZrvErrSyntax},
      {"Name String(10) NOT", kZrvErrSyntax},
      {"Name String(10) DEFAULT", kZrvErrSyntax},
      {"Name String(10) DEFAULT \"a", kZrvErrSyntax},
      {"Name String(10) DEFAULT \"a\" CALCULATED \"b\"", kZrvErrSyntax},
      {"Name String(10) extra", kZrvErrSyntax},
      {"Link Link(a,b)", kZrvErrSyntax},
      {"Name Bogus", kZrvErrUnknownFieldType},
      {"Name String(0)", kZrvErrFieldSizeZero},
      {"Name Float(16)", 74},
  };
  // Malformed text, including DEFAULT and CALCULATED together, gives kZrvErrSyntax. A well-formed
  // line with an unknown kind or zero size gets its own code, and Float(16) gives the same code as
  // MakeColumnDef with size 16.
  for (const Bad& b : bad)
    EXPECT_EQ(CodeOf([&] { ParseColumnDefText(b.Text, 4); }), b.Code) << b.Text;
}

// Lookup order shown by the table: an exact match wins (name → 2), then the first case-insensitive
// one (NAME → 1). A leading $ resolves as the name without it. With Abbreviate, the first name
// beginning with the text wins (N → 1, Num → 3). 0 means not found, also for a lone $, empty text,
// or text longer than every name.
TEST(ColumnDefs, FindsNamesExactlyThenWithoutCaseThenByAbbreviation) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 10, 4));
  defs.Add(MakeColumnDef("name", TZrvColumnKind::String, 10, 4));
  defs.Add(MakeColumnDef("Number", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Order No", TZrvColumnKind::Integer, 0, 4));
  struct Case {
    const char* Name;
    bool Abbreviate;
    int Column;
  } cases[] = {
      {"Name", false, 1},    {"name", false, 2},     {"NAME", false, 1}, {"$name", false, 2},
      {"$NUMBER", false, 3}, {"order no", false, 4}, {"Num", false, 0},  {"Num", true, 3},
      {"N", true, 1},        {"$", false, 0},        {"", true, 0},      {"Numbers", true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(defs.Find(c.Name, c.Abbreviate), c.Column) << c.Name;
}

} // namespace
} // namespace zarvo
