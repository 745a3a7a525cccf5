// Column values in record images: every kind from value to image and back,
// to display text and back, NULL handling, conversions and level-1 rules.
#include "engine/ZrvDateTime.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvRelation.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "tests/support/MemoryRelation.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace zarvo {
namespace {

using test::TMemoryRelation;
using test::TRecordingServices;
using Def = TZrvColumnDef;

// Columns of the level-4 sample relation.
enum Col {
  // Column numbers start at 1 and follow the order in which SampleColumns adds the definitions, so
  // this enum and that list must change together.
  cString255 = 1,
  cString256,
  cWide,
  cChar,
  cSmallInt,
  cInteger,
  cLargeInt,
  cByte,
  cBoolean,
  cAutoInc,
  cFloat2,
  cFloatGeneral,
  cDate,
  cTime,
  cTimeMinutes,
  cDateTime,
  cGuid,
  cEnum,
  cMemo,
  cBlob,
  cWideMemo,
  cLink,
  cRelation,
  cNotNullInt,
};

// Each column is built at level 4, the fourth argument. The third argument depends on the kind:
// characters for texts, decimals for Price (Ratio passes -1 and is shown in a general form), and
// for times 4 keeps milliseconds while 2 keeps only minutes, as the round-trip cases show.
TZrvColumnDefs SampleColumns() {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("S255", TZrvColumnKind::String, 255, 4));
  defs.Add(MakeColumnDef("S256", TZrvColumnKind::String, 256, 4));
  defs.Add(MakeColumnDef("Wide", TZrvColumnKind::WideString, 5, 4));
  defs.Add(MakeColumnDef("Initial", TZrvColumnKind::Char, 1, 4));
  defs.Add(MakeColumnDef("Small", TZrvColumnKind::SmallInt, 0, 4));
  defs.Add(MakeColumnDef("Int", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Large", TZrvColumnKind::LargeInt, 0, 4));
  defs.Add(MakeColumnDef("Byte", TZrvColumnKind::Byte, 0, 4));
  defs.Add(MakeColumnDef("Flag", TZrvColumnKind::Boolean, 0, 4));
  defs.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  defs.Add(MakeColumnDef("Price", TZrvColumnKind::Float, 2, 4));
  defs.Add(MakeColumnDef("Ratio", TZrvColumnKind::Float, -1, 4));
  defs.Add(MakeColumnDef("Day", TZrvColumnKind::Date, 0, 4));
  defs.Add(MakeColumnDef("At", TZrvColumnKind::Time, 4, 4));
  defs.Add(MakeColumnDef("AtMinute", TZrvColumnKind::Time, 2, 4));
  defs.Add(MakeColumnDef("Stamp", TZrvColumnKind::DateTime, 0, 4));
  defs.Add(MakeColumnDef("Key", TZrvColumnKind::Guid, 0, 4));
  // Enum ordinals count from 1 in value order, so "Red" is 1 and "Green" is 2. Ordinal 0 reads as
  // NULL or as no value, as the tests below show.
  defs.Add(std::make_unique<TZrvEnumColumnDef>("Color", 1, Def::kNullable,
                                               std::vector<std::string>{"Red", "Green"}));
  defs.Add(MakeColumnDef("Note", TZrvColumnKind::Memo, 0, 4));
  defs.Add(MakeColumnDef("Picture", TZrvColumnKind::Blob, 0, 4));
  defs.Add(MakeColumnDef("Text", TZrvColumnKind::WideMemo, 0, 4));
  defs.Add(MakeColumnDef("Customer", TZrvColumnKind::Link, 0, 4));
  defs.Add(MakeColumnDef("Tags", TZrvColumnKind::Relation, 0, 4));
  // The trailing true makes Count required, which is why writing NULL or an empty variant to it is
  // refused with kZrvErrNotNull.
  defs.Add(MakeColumnDef("Count", TZrvColumnKind::Integer, 0, 4, true));
  return defs;
}

// Runs f and returns the code of any EZrvEngine it raises, or 0 if it returns normally. Exceptions
// of other types pass through, so a test still fails on them.
template <class F> int CodeOf(F&& f) {
  try {
    f();
  } catch (const EZrvEngine& e) {
    return e.Code();
  }
  return 0;
}

TZrvVariant Int(int64_t v) {
  return TZrvVariant::Integer(v);
}
TZrvVariant Flt(double v) {
  return TZrvVariant::Float(v);
}
TZrvVariant Txt(std::u16string v) {
  return TZrvVariant::Text(std::move(v));
}
TZrvVariant Bool(bool v) {
  TZrvVariant r;
  r.SetBoolean(v);
  return r;
}
// The packed year/month/day is turned into a day number before it is stored, so a date variant
// carries the day number, not the packed form.
TZrvVariant Day(int y, int m, int d) {
  TZrvVariant r;
  r.SetDate(DateToDayNumber(PackDate(y, m, d)));
  return r;
}
// Hours, minutes, seconds and milliseconds are joined into milliseconds of the day and then turned
// into the engine's time units.
TZrvVariant TimeOf(int h, int n, int s, int ms) {
  TZrvVariant r;
  r.SetTime(MillisecondsToTimeUnits(JoinMilliseconds(h, n, s, ms)));
  return r;
}
// A timestamp pairs a packed date with milliseconds since midnight; 86'399'999 is the last
// millisecond of a day.
TZrvVariant Stamp(int32_t packed, int32_t ms) {
  TZrvVariant r;
  r.SetTimeStamp({packed, ms});
  return r;
}

// Same kind and payload; floats by bit pattern (negative zero counts).
bool SameValue(const TZrvVariant& a, const TZrvVariant& b) {
  if (a.Kind() != b.Kind()) return false;
  // Floats are compared byte for byte rather than with ==, so -0.0 and 0.0 differ and 5e-324 must
  // come back exactly.
  if (a.Kind() == vkFloat) {
    const double x = a.FloatValue(), y = b.FloatValue();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  // Every other kind is compared through its text form, which covers integers, dates, times and
  // NULL alike.
  return a.AsText() == b.AsText();
}

// The kind number and UTF-8 text, used only in trace and failure messages.
std::string Show(const TZrvVariant& v) {
  return std::to_string(v.Kind()) + ":" + WideToUtf8(v.AsText());
}

class RelationValues : public testing::Test {
protected:
  // The services are installed before any write, so failing status-form calls have somewhere to
  // record their error. The record starts zero-filled at exactly the relation's record size.
  RelationValues() : Table("Sample", 4, SampleColumns()) {
    Table.SetServices(&Services);
    Record.assign(size_t(Table.GetRecordSize()), 0);
  }

  // PutValue; 0 or the raised code.
  int Put(int column, const TZrvVariant& value) {
    // Throwing form: PutValue either succeeds, giving 0 here, or raises, and the code it raises is
    // returned.
    return CodeOf([&] { Table.PutValue(Record.data(), column, value); });
  }
  TZrvVariant Read(int column) {
    TZrvVariant v;
    Table.ReadValue(Record.data(), column, v);
    return v;
  }
  std::u16string Text(int column) { return Table.DisplayText(Record.data(), column); }

  TRecordingServices Services;
  TMemoryRelation Table;
  std::vector<uint8_t> Record;
};

TEST_F(RelationValues, EveryKindRoundTripsThroughTheRecordImage) {
  const std::u16string s255(255, u'x'), s256(256, u'y');
  const TZrvVariant null = TZrvVariant::Null();
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i)
    guid[i] = uint8_t(i * 17);
  const std::u16string guidText = AnsiToWide(GuidText(guid));
  // In is what gets written and Out is what must be read back, which differs where the column
  // converts, rounds, cuts or maps to NULL.
  struct Case {
    int Column;
    TZrvVariant In, Out;
  } cases[] = {
      {cString255, Txt(s255), Txt(s255)},
      {cString256, Txt(s256), Txt(s256)},
      {cString255, Txt(u"Gr\u00FC\u00DFe \u20AC"), Txt(u"Gr\u00FC\u00DFe \u20AC")},
      {cString255, Txt(u""), Txt(u"")},
      {cWide, Txt(u"\u03A9mega"), Txt(u"\u03A9mega")},
      {cChar, Txt(u"A"), Txt(u"A")},
      {cSmallInt, Int(-32768), Int(-32768)},
      {cSmallInt, Int(32767), Int(32767)},
      {cInteger, Int(INT32_MIN), Int(INT32_MIN)},
      {cInteger, Int(INT32_MAX), Int(INT32_MAX)},
      {cLargeInt, Int(INT64_MIN), Int(INT64_MIN)},
      {cLargeInt, Int(INT64_MAX), Int(INT64_MAX)},
      {cByte, Int(255), Int(255)},
      {cBoolean, Bool(true), Bool(true)},
      {cBoolean, Int(0), Bool(false)},
      {cAutoInc, Int(INT32_MAX), Int(INT32_MAX)},
      {cFloat2, Flt(-0.0), Flt(-0.0)},
      {cFloat2, Flt(1e308), Flt(1e308)},
      {cFloat2, Flt(5e-324), Flt(5e-324)},
      {cDate, Day(1, 1, 1), Day(1, 1, 1)},
      {cDate, Day(9999, 12, 31), Day(9999, 12, 31)},
      {cTime, TimeOf(23, 59, 59, 999), TimeOf(23, 59, 59, 999)},
      {cTime, TimeOf(0, 0, 0, 0), TimeOf(0, 0, 0, 0)},
      {cTimeMinutes, TimeOf(23, 59, 59, 999), TimeOf(23, 59, 0, 0)}, // minutes only
      {cDateTime, Stamp(PackDate(9999, 12, 31), 86'399'999),
       Stamp(PackDate(9999, 12, 31), 86'399'999)},
      {cDateTime, Stamp(PackDate(1, 1, 1), 0), Stamp(PackDate(1, 1, 1), 0)},
      {cGuid, Txt(guidText), Txt(guidText)},
      {cEnum, Int(2), Int(2)},
      {cEnum, Txt(u"Red"), Int(1)},
      {cEnum, Txt(u"\x02"), Int(2)},
      {cEnum, Txt(u""), null},
      {cLink, Int(12), Int(12)},
      {cLink, Flt(7.6), Int(8)},
      {cGuid, Txt(u""), null},
      {cInteger, null, null},
      {cDate, null, null},
      {cFloat2, null, null},
      {cNotNullInt, Int(0), Int(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Table.ColumnName(c.Column) + " " + Show(c.In));
    // Filling with 0xAB before each write shows that PutValue sets every byte it relies on, null
    // marker included, rather than relying on a zeroed record.
    Record.assign(Record.size(), 0xAB); // whatever was there before
    ASSERT_EQ(Put(c.Column, c.In), 0);
    const TZrvVariant out = Read(c.Column);
    EXPECT_TRUE(SameValue(out, c.Out)) << Show(out);
    // NULL-ness seen through IsNull must agree with the value read back, e.g. the empty enum text
    // reads NULL and IsNull is true.
    EXPECT_EQ(Table.IsNull(Record.data(), c.Column), c.Out.IsNull());
  }
}

TEST_F(RelationValues, RangesLengthsAndNullAreRefused) {
  struct Case {
    int Column;
    TZrvVariant In;
    int Code;
  } cases[] = {
      {cString255, Txt(std::u16string(256, u'x')), kZrvErrValueExceedsRange},
      {cString255, Txt(u"\u03A9"), kZrvErrTypeMismatch}, // no 8-bit form
      {cWide, Txt(u"sixsix"), kZrvErrValueExceedsRange},
      {cChar, Txt(u"AB"), kZrvErrValueExceedsRange},
      {cSmallInt, Int(32768), kZrvErrOutOfRange},
      {cSmallInt, Int(-32769), kZrvErrOutOfRange},
      {cInteger, Int(int64_t(INT32_MAX) + 1), kZrvErrOutOfRange},
      {cByte, Int(256), kZrvErrOutOfRange},
      {cByte, Int(-1), kZrvErrOutOfRange},
      {cBoolean, Int(2), kZrvErrOutOfRange},
      {cAutoInc, Int(-1), kZrvErrOutOfRange},
      {cLink, Int(-1), kZrvErrOutOfRange},
      {cEnum, Int(3), kZrvErrOutOfRange},
      {cEnum, Txt(u"\x05"), kZrvErrOutOfRange},
      {cEnum, Txt(u"Blue"), kZrvErrUnknownIdentifier},
      {cEnum, Txt(u"red"), kZrvErrUnknownIdentifier}, // values match exactly
      {cDate, Day(10000, 1, 1), kZrvErrOutOfRange},
      {cDateTime, Stamp(PackDate(2024, 2, 30), 0), kZrvErrOutOfRange},
      {cDateTime, Stamp(PackDate(2024, 2, 1), 86'400'000), kZrvErrOutOfRange},
      {cGuid, Txt(u"{not a guid}"), kZrvErrTypeMismatch},
      {cAutoInc, TZrvVariant::Null(), kZrvErrNotNull},
      {cNotNullInt, TZrvVariant::Null(), kZrvErrNotNull},
      {cNotNullInt, TZrvVariant(), kZrvErrNotNull}, // empty counts as NULL
  };
  // Each case is a value that must be refused with the listed code. Among them, a 256-character
  // text is too long for S255, and Ω has no 8-bit form for it.
  for (const Case& c : cases) {
    SCOPED_TRACE(Table.ColumnName(c.Column) + " " + Show(c.In));
    Record.assign(Record.size(), 0x5A);
    // A snapshot of the pre-filled record proves that a refused write leaves every byte unchanged,
    // not just the target column.
    const std::vector<uint8_t> before = Record;
    EXPECT_EQ(Put(c.Column, c.In), c.Code);
    EXPECT_EQ(Record, before); // nothing written
  }
  // A negative time and one beyond the day.
  EXPECT_EQ(CodeOf([&] { Table.PutTime(Record.data(), cTime, -1); }), kZrvErrOutOfRange);
  EXPECT_EQ(CodeOf([&] { Table.PutTime(Record.data(), cTime, kZrvUnitsPerDay + 1); }),
            kZrvErrOutOfRange);

  // The status form records the error with its argument.
  EXPECT_EQ(Table.WriteValue(Record.data(), cNotNullInt, TZrvVariant::Null()), -kZrvErrNotNull);
  ASSERT_FALSE(Services.Errors.empty());
  EXPECT_EQ(Services.Errors.back().Code, kZrvErrNotNull);
  EXPECT_EQ(Services.Errors.back().Argument, u"Count");
}

TEST_F(RelationValues, LargeObjectColumnsAreNotWrittenAsValues) {
  // The large-object column's slot is set directly, the way WriteMemo would. Writing a value
  // through PutValue must then be accepted yet leave 77 in place.
  Table.PutInteger(Record.data(), cMemo, 77); // what WriteMemo does with the address
  EXPECT_EQ(Put(cMemo, Int(5)), 0);
  EXPECT_EQ(Put(cBlob, Txt(u"bytes")), 0);
  EXPECT_TRUE(SameValue(Read(cMemo), Int(77)));
  // In a zero-filled record, Blob and Relation columns read NULL.
  EXPECT_TRUE(Read(cBlob).IsNull());
  EXPECT_TRUE(Read(cRelation).IsNull());
}

TEST_F(RelationValues, ConversionsOfTheBasicConverter) {
  struct Case {
    int Column;
    TZrvVariant In, Out;
  } cases[] = {
      {cInteger, Txt(u" 42 "), Int(42)},
      {cInteger, Txt(u"+7"), Int(7)},
      {cInteger, Txt(u"4.0"), Int(4)},
      {cInteger, Flt(2.5), Int(3)},
      {cInteger, Flt(-2.5), Int(-3)},
      {cInteger, Bool(true), Int(1)},
      {cFloat2, Int(3), Flt(3.0)},
      {cFloat2, Txt(u"1.5e3"), Flt(1500.0)},
      {cBoolean, Txt(u"true"), Bool(true)},
      {cDate, Txt(u"31.12.1999"), Day(1999, 12, 31)},
      {cDate, Txt(u"1999-12-31"), Day(1999, 12, 31)},
      {cDate, Stamp(PackDate(2000, 2, 29), 0), Day(2000, 2, 29)},
      {cTime, Txt(u"12:30:15.5"), TimeOf(12, 30, 15, 5)},
      {cDateTime, Txt(u"2024-01-31 12:00"), Stamp(PackDate(2024, 1, 31), 12 * 3'600'000)},
      {cDateTime, Day(2024, 1, 31), Stamp(PackDate(2024, 1, 31), 0)},
      {cString255, Int(-5), Txt(u"-5")},
      {cString255, Flt(1234.57), Txt(u"1234.57")},
      {cString255, Bool(false), Txt(u"False")},
      {cString255, Day(2024, 1, 31), Txt(u"31.01.2024")},
  };
  // Conversions seen in the cases: texts are trimmed and may carry a sign or ".0", and floats
  // round half away from zero (2.5 gives 3, -2.5 gives -3). Dates are written out as
  // day.month.year and false as "False".
  for (const Case& c : cases) {
    SCOPED_TRACE(Table.ColumnName(c.Column) + " " + Show(c.In));
    ASSERT_EQ(Put(c.Column, c.In), 0);
    EXPECT_TRUE(SameValue(Read(c.Column), c.Out)) << Show(Read(c.Column));
  }
  // Argument is what the recorded error carries. It is "From->To" for a kind mismatch and the
  // offending text for a parse failure. For a value that converts but then fails its range check,
  // it is the column name, as with 70000 into Small. It is empty for the float too large for an
  // integer.
  struct Bad {
    int Column;
    TZrvVariant In;
    int Code;
    std::u16string Argument;
  } bad[] = {
      {cInteger, Day(2024, 1, 1), kZrvErrTypeMismatch, u"Date->Integer"},
      {cDate, Int(5), kZrvErrTypeMismatch, u"Integer->Date"},
      {cSmallInt, Txt(u"4.5"), 46, u"4.5"},
      {cFloat2, Txt(u"abc"), 46, u"abc"},
      {cBoolean, Txt(u"yes"), kZrvErrTypeMismatch, u"String->Boolean"},
      {cDate, Txt(u"31.02.2024"), kZrvErrInvalidDate, u"31.02.2024"},
      {cTime, Txt(u"25:00"), kZrvErrInvalidTime, u"25:00"},
      {cDate, Stamp(PackDate(2024, 1, 1), 5), kZrvErrTypeMismatch, u"DateTime->Date"},
      {cTime, Flt(0.5), kZrvErrTypeMismatch, u"Float->Time"},
      {cInteger, Flt(1e19), kZrvErrOutOfRange, u""},
      {cSmallInt, Txt(u"70000"), kZrvErrOutOfRange, u"Small"}, // converted, then range-checked
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(Table.ColumnName(b.Column) + " " + Show(b.In));
    // Errors are cleared before each write so that exactly one recorded error can be asserted.
    Services.Errors.clear();
    EXPECT_EQ(Table.WriteValue(Record.data(), b.Column, b.In), -b.Code);
    ASSERT_EQ(Services.Errors.size(), 1u);
    EXPECT_EQ(Services.Errors[0].Argument, b.Argument);
  }
}

TEST_F(RelationValues, ValuesSurviveTheirDisplayText) {
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i)
    guid[i] = uint8_t(250 - i);
  struct Case {
    int Column;
    TZrvVariant Value;
    std::u16string Text;
  } cases[] = {
      {cString255, Txt(u"Stra\u00DFe"), u"Stra\u00DFe"},
      {cWide, Txt(u"\u03A9"), u"\u03A9"},
      {cSmallInt, Int(-32768), u"-32768"},
      {cLargeInt, Int(INT64_MIN), u"-9223372036854775808"},
      {cByte, Int(255), u"255"},
      {cBoolean, Bool(true), u"True"},
      {cFloat2, Flt(3.14), u"3.14"},
      {cFloat2, Flt(-2.5), u"-2.50"},
      {cFloatGeneral, Flt(1234.57), u"1234.57"},
      {cFloatGeneral, Flt(1e20), u"1E20"},
      {cDate, Day(9999, 12, 31), u"31.12.9999"},
      {cDate, Day(1, 1, 1), u"01.01.0001"},
      {cTime, TimeOf(23, 59, 59, 999), u"23:59:59.999"},
      {cTimeMinutes, TimeOf(13, 45, 0, 0), u"13:45:00.000"},
      {cDateTime, Stamp(PackDate(9999, 12, 31), 86'399'999), u"31.12.9999_23:59:59.999"},
      {cGuid, Txt(AnsiToWide(GuidText(guid))), AnsiToWide(GuidText(guid))},
      {cEnum, Int(2), u"Green"},
      {cAutoInc, Int(17), u"17"},
  };
  // Formatting as seen in the cases: Price uses two fixed decimals ("-2.50"), and Ratio switches
  // to exponent form for 1e20 ("1E20"). The minute-precision time still shows ".000", and date and
  // time are joined by an underscore.
  for (const Case& c : cases) {
    SCOPED_TRACE(Table.ColumnName(c.Column) + " " + Show(c.Value));
    ASSERT_EQ(Put(c.Column, c.Value), 0);
    const std::u16string text = Text(c.Column);
    EXPECT_EQ(text, c.Text);
    // Back from the text to the same stored value.
    const std::vector<uint8_t> image = Record;
    // The record is zeroed before the text is written back, so a match cannot come from bytes left
    // over from the first write.
    Record.assign(Record.size(), 0);
    ASSERT_EQ(Put(c.Column, Txt(text)), 0);
    const TZrvColumnDef& def = Table.Column(c.Column);
    // Only the column's own bytes, Offset up to Offset + Width, are compared, because the rest of
    // the record is not part of the round trip.
    EXPECT_EQ(
        std::memcmp(Record.data() + def.Offset(), image.data() + def.Offset(), size_t(def.Width())),
        0);
  }
}

TEST_F(RelationValues, DisplayTextsOfTheOtherKinds) {
  // Boolean display words come from the services, so replacing them changes what DisplayText
  // shows.
  Services.TrueWord = "Ja";
  Services.FalseWord = "Nein";
  Table.PutBoolean(Record.data(), cBoolean, false);
  EXPECT_EQ(Text(cBoolean), u"Nein");
  // A large-object column shows nothing while its address slot is zero. Once the slot is nonzero
  // it shows a kind word, and WideMemo shows "Memo" as well.
  EXPECT_EQ(Text(cMemo), u""); // no address
  Table.PutInteger(Record.data(), cMemo, 9);
  Table.PutInteger(Record.data(), cBlob, 9);
  Table.PutInteger(Record.data(), cWideMemo, 9);
  EXPECT_EQ(Text(cMemo), u"Memo");
  EXPECT_EQ(Text(cBlob), u"Blob");
  EXPECT_EQ(Text(cWideMemo), u"Memo");
  EXPECT_EQ(Text(cEnum), u"");
  EXPECT_EQ(Text(cRelation), u"");
  EXPECT_EQ(Text(cInteger), u""); // NULL
  Table.PutFloat(Record.data(), cFloat2, -0.001);
  // -0.001 rounds to zero at two decimals and is shown without a minus sign.
  EXPECT_EQ(Text(cFloat2), u"0.00"); // no "-0.00"
  Table.PutFloat(Record.data(), cFloat2, std::numeric_limits<double>::infinity());
  EXPECT_EQ(Text(cFloat2), u"INF");
  Table.PutFloat(Record.data(), cFloat2, 1e300);
  // 1e300 has 301 integer digits; with the point and two decimals that gives 301 + 1 + 2 = 304
  // characters.
  EXPECT_EQ(Text(cFloat2).size(), 304u); // every digit of the fixed form

  // The caller-buffer form cuts the text and reports its whole length.
  Table.PutInteger(Record.data(), cInteger, 12345);
  // The buffer holds three units with no room for a terminator. The call fills it with "123" and
  // returns 5, the full length of "12345".
  char16_t out[3];
  EXPECT_EQ(Table.DisplayText(Record.data(), cInteger, out, 3), 5u);
  EXPECT_EQ(std::u16string(out, 3), u"123");
}

TEST_F(RelationValues, TypedReadersReportPresence) {
  int64_t i = -1;
  double f = -1;
  int32_t packed = -1;
  std::string s = "stale";
  // On a NULL column the typed readers return false and reset their output, e.g. i becomes 0 and s
  // becomes empty.
  EXPECT_FALSE(Table.GetInteger(Record.data(), cInteger, i));
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(Table.GetFloat(Record.data(), cFloat2, f));
  EXPECT_FALSE(Table.GetDate(Record.data(), cDate, packed));
  EXPECT_FALSE(Table.GetString(Record.data(), cString255, s));
  EXPECT_EQ(s, "");
  Table.PutString(Record.data(), cString255, "");
  // A written empty string is present, so the reader returns true even though the text is empty.
  EXPECT_TRUE(Table.GetString(Record.data(), cString255, s)); // empty but present
  Table.PutDate(Record.data(), cDate, PackDate(2024, 5, 6));
  EXPECT_TRUE(Table.GetDate(Record.data(), cDate, packed));
  EXPECT_EQ(packed, PackDate(2024, 5, 6));
  Table.PutWideString(Record.data(), cWide, u"\u03A9x");
  EXPECT_TRUE(Table.GetString(Record.data(), cWide, s));
  // A wide value read through the narrow GetString turns Ω, which has no 8-bit form, into "?".
  EXPECT_EQ(s, "?x");
  int ordinal = -1;
  EXPECT_FALSE(Table.GetEnumOrdinal(Record.data(), cEnum, ordinal));
  // Asking a column for a kind it does not store throws EqvPreconditionFailed rather than
  // converting.
  EXPECT_THROW(Table.GetFloat(Record.data(), cInteger, f), EqvPreconditionFailed);
  EXPECT_THROW(Table.GetInteger(Record.data(), cString255, i), EqvPreconditionFailed);

  EXPECT_EQ(Table.EnumValueText(cEnum, 2), "Green");
  // An ordinal beyond the values gives empty text. In the other direction, a one-character text is
  // taken as an ordinal even when beyond the values (15), and an unknown name gives 0.
  EXPECT_EQ(Table.EnumValueText(cEnum, 3), "");
  EXPECT_EQ(Table.EnumOrdinal(cEnum, u"Green"), 2);
  EXPECT_EQ(Table.EnumOrdinal(cEnum, u"\x0F"), 15);
  EXPECT_EQ(Table.EnumOrdinal(cEnum, u"Blue"), 0);
  EXPECT_EQ(Table.EnumValues(cEnum, ", "), "Red, Green");
}

TEST_F(RelationValues, DamagedImagesAreReadWithinTheColumn) {
  const TZrvColumnDef& def = Table.Column(cString256);
  // The two bytes at the column's offset are its length, here set to 65535. The last byte of the
  // column is set to 1, its presence marker, so the column reads as present.
  Record[size_t(def.Offset())] = 0xFF; // 65535 characters in a 256-character column
  Record[size_t(def.Offset() + 1)] = 0xFF;
  Record[size_t(def.Offset() + def.Width() - 1)] = 1;
  std::string s;
  EXPECT_TRUE(Table.GetString(Record.data(), cString256, s));
  // The oversized length is capped at the column's 256 characters instead of reading past the
  // column.
  EXPECT_EQ(s.size(), 256u);
  const TZrvColumnDef& wide = Table.Column(cWide);
  Record[size_t(wide.Offset())] = 0xFF; // 65535 units in a 5-character column
  Record[size_t(wide.Offset() + 1)] = 0xFF;
  Record[size_t(wide.Offset() + wide.Width() - 1)] = 1;
  std::u16string w;
  EXPECT_TRUE(Table.GetWideString(Record.data(), cWide, w));
  // The wide column is capped the same way, at 5 units, both by the reader and by DisplayText.
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(Text(cWide).size(), 5u);
  // An ordinal with no value behind it displays as empty text.
  Record[size_t(Table.Column(cEnum).Offset())] = 200; // ordinal beyond the values
  EXPECT_EQ(Text(cEnum), u"");
}

// Writing a column from a row image must store exactly what reading the value
// from that image and writing it would store, and refuse what that refuses:
// random images, and images with lengths and values beyond the column.
void ExpectImageWritesEqualValueWrites(TMemoryRelation& table) {
  // Three images of one size: random source bytes, one target written by value and one written
  // from the image.
  const size_t size = size_t(table.GetRecordSize());
  std::vector<uint8_t> source(size), byValue(size), byImage(size);
  // A fixed seed makes every run produce the same sequence of images.
  uint64_t seed = 0x9E3779B97F4A7C15u;
  // Three shift-and-xor steps update the 64-bit seed, and its low byte is the next random byte.
  const auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return uint8_t(seed);
  };
  // Rounds cycle four ways by round % 4. Round 0 is random bytes. Round 1 is all zero or all 0xFF,
  // zero when round % 3 is 0. Round 2 brings short texts and calendar-like dates. Round 3 brings
  // present empty texts.
  for (int round = 0; round < 400; ++round) {
    for (uint8_t& b : source)
      b = next();
    if (round % 4 == 1) std::fill(source.begin(), source.end(), uint8_t(round % 3 == 0 ? 0 : 0xFF));
    if (round % 4 == 2) // short texts with every byte value, a present null byte
      for (int c = 1; c <= table.ColumnCount(); ++c) {
        const TZrvColumnDef& def = table.Column(c);
        if (def.Kind() == TZrvColumnKind::String && def.Width() > 2)
          source[size_t(def.Offset())] = next() % 8;
        if (def.Kind() == TZrvColumnKind::Date) { // a calendar day, at times one that is not
          // The years include 0 and 10000, outside the range, plus 1 + next() * 39, which lies
          // between 1 and 9946. Months 0 to 13 and days 0 to 31 let some dates be impossible.
          const int years[] = {0, 1, 1900, 2000, 2023, 2024, 9999, 10000, 1 + next() * 39};
          const int32_t packed = PackDate(years[next() % 9], next() % 14, next() % 32);
          std::memcpy(source.data() + def.Offset(), &packed, sizeof packed);
        }
        // The presence byte is set to 1 so the column is not read as NULL.
        if (def.HasNullByte()) source[size_t(def.Offset() + def.Width() - 1)] = 1;
      }
    if (round % 4 == 3) // present empty texts
      for (int c = 1; c <= table.ColumnCount(); ++c)
        if (table.Column(c).Kind() == TZrvColumnKind::String) table.PutString(source.data(), c, "");
    for (int c = 1; c <= table.ColumnCount(); ++c) {
      const TZrvColumnKind kind = table.Column(c).Kind();
      // Link, relation and large-object columns are skipped, since their values are not written
      // through PutValue.
      if (kind == TZrvColumnKind::Link || kind == TZrvColumnKind::Relation ||
          kind == TZrvColumnKind::Memo || kind == TZrvColumnKind::Blob ||
          kind == TZrvColumnKind::WideMemo)
        continue;
      SCOPED_TRACE(table.ColumnName(c) + " round " + std::to_string(round));
      // Both targets start with the same filler, so bytes neither path writes still compare equal.
      std::fill(byValue.begin(), byValue.end(), 0x5A);
      std::fill(byImage.begin(), byImage.end(), 0x5A);
      const int code = CodeOf([&] {
        TZrvVariant value;
        table.ReadValue(source.data(), c, value);
        table.PutValue(byValue.data(), c, value);
      });
      // WriteFromImage must fail with the negated code exactly when reading and writing the value
      // throws, and succeed exactly when it does not.
      EXPECT_EQ(table.WriteFromImage(byImage.data(), c, source.data()), -code);
      if (code == 0) {
        // Images are compared only on success, since a refused write leaves its target untouched.
        EXPECT_EQ(byImage, byValue);
      }
    }
  }
}

TEST_F(RelationValues, WritingFromAnImageEqualsWritingTheValueItHolds) {
  ExpectImageWritesEqualValueWrites(Table);
}

TEST(RelationValuesLevels, WritingFromAnImageEqualsWritingTheValueAtEveryLevel) {
  // Levels 1, 3 and 5 are checked, each with its own relation and services.
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TZrvColumnDefs defs;
    const struct {
      const char* Name;
      TZrvColumnKind Kind;
      int Size;
      bool Required;
    } columns[] = {
        {"Name", TZrvColumnKind::String, 10, false}, {"Code", TZrvColumnKind::String, 6, true},
        {"Initial", TZrvColumnKind::Char, 1, false}, {"Small", TZrvColumnKind::SmallInt, 0, false},
        {"Count", TZrvColumnKind::Integer, 0, true}, {"Price", TZrvColumnKind::Float, 2, false},
        {"Day", TZrvColumnKind::Date, 0, false}};
    for (const auto& c : columns) {
      // The probe call throws for a kind or constraint the level lacks; only definitions that
      // build are added, by a second call.
      if (CodeOf([&] { MakeColumnDef(c.Name, c.Kind, c.Size, level, c.Required); }) != 0)
        continue; // a kind or constraint the level does not have
      defs.Add(MakeColumnDef(c.Name, c.Kind, c.Size, level, c.Required));
    }
    TMemoryRelation table("Levels", level, std::move(defs));
    TRecordingServices services;
    table.SetServices(&services);
    ExpectImageWritesEqualValueWrites(table);
  }
}

TEST(RelationValuesLevels, Level3StringsTakeNoNull) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 10, 3));
  defs.Add(MakeColumnDef("Count", TZrvColumnKind::Integer, 0, 3));
  TMemoryRelation table("Old", 3, std::move(defs));
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  // At level 3 a string column refuses NULL, while an integer column takes it.
  EXPECT_EQ(CodeOf([&] { table.PutValue(record.data(), 1, TZrvVariant::Null()); }), kZrvErrNotNull);
  EXPECT_EQ(CodeOf([&] { table.PutValue(record.data(), 2, TZrvVariant::Null()); }), 0);
  EXPECT_TRUE(table.IsNull(record.data(), 2));
  // The string column still reads as not NULL, holding an empty string.
  EXPECT_FALSE(table.IsNull(record.data(), 1)); // an empty string, not NULL
}

TEST(RelationValuesLevels, Level1StoresCodePage850AndSixByteReals) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 10, 1));
  defs.Add(MakeColumnDef("Price", TZrvColumnKind::Float, 2, 1));
  TMemoryRelation table("Oldest", 1, std::move(defs));
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  table.PutValue(record.data(), 1, TZrvVariant::Text(u"\u00C4rger"));
  // At level 1 this column starts at offset 0 with a one-byte length, here 5, followed by its
  // characters.
  EXPECT_EQ(record[0], 5);
  EXPECT_EQ(record[1], 0x8E); // "Ä" in code page 850
  std::u16string text;
  table.GetWideString(record.data(), 1, text);
  // The reader and DisplayText both turn the stored 8-bit byte back into "Ä".
  EXPECT_EQ(text, u"\u00C4rger");
  EXPECT_EQ(table.DisplayText(record.data(), 1), u"\u00C4rger");

  // At level 1 the real column is 7 bytes wide.
  EXPECT_EQ(table.Column(2).Width(), 7);
  table.PutFloat(record.data(), 2, 1.5);
  double value = 0;
  ASSERT_TRUE(table.GetFloat(record.data(), 2, value));
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(table.DisplayText(record.data(), 2), u"1.50");
  // 1e39 does not fit the level-1 real and is refused with kZrvErrOutOfRange.
  EXPECT_EQ(CodeOf([&] { table.PutFloat(record.data(), 2, 1e39); }), kZrvErrOutOfRange);
  table.PutFloat(record.data(), 2, -0.0); // no negative zero in 48 bits
  ASSERT_TRUE(table.GetFloat(record.data(), 2, value));
  // -0.0 reads back as +0.0, with the sign bit clear.
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(std::signbit(value));
}

} // namespace
} // namespace zarvo
