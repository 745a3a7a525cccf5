// Field objects over record images: NULL per kind, conversions, range and
// length checks, level 1 storage, large values; over tables of a real
// database.
#include "client/ZrvFieldKinds.h"
#include "client/ZrvRecordSet.h"
#include "tests/client/TestDatabase.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace zarvo::test {
namespace {

using client::EZrvDataSetError;
using client::TZrvRecordSet;

// One column of the "Kinds" table. Spec becomes the column's Details: for Enum its
// newline-separated values, for Link the table "Other". Input goes in through SetAsString.
struct TKindCase {
  const char* Name;
  TZrvDataType Kind;
  int32_t Size; // length of strings, decimals of floats, precision of times
  const char* Spec;
  const char* Input;
  const char* Expected; // AsString after the round trip
};

// One nullable column of every kind in a level 4 table.
const TKindCase kKinds[] = {
    {"Str", dtString, 10, "", "abc", "abc"},
    {"LongStr", dtString, 300, "", "long text", "long text"},
    {"Wide", dtWideString, 10, "", "Grüße ☃", "Grüße ☃"},
    {"Small", dtSmallInt, 0, "", "-12", "-12"},
    {"Int", dtInteger, 0, "", "123456", "123456"},
    {"Large", dtLargeInt, 0, "", "9000000000", "9000000000"},
    {"Byte", dtByte, 0, "", "200", "200"},
    {"Float", dtFloat, 2, "", "1234.57", "1234.57"},
    {"Bool", dtBoolean, 0, "", "true", "True"},
    {"Date", dtDate, 0, "", "31.12.2004", "31.12.2004"},
    {"Time", dtTime, 3, "", "12:30:15", "12:30:15"},
    {"Stamp", dtDateTime, 0, "", "01.03.2021 08:05", "01.03.2021_08:05:00.000"},
    {"Enum", dtEnum, 0, "red\ngreen", "GREEN", "green"},
    {"Link", dtLink, 0, "Other", "5", "5"},
    {"Guid", dtGuid, 0, "", "{01234567-89ab-CDEF-0123-456789ABCDEF}",
     "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
    {"Memo", dtMemo, 0, "", "memo text", "memo text"},
    {"WMemo", dtWideMemo, 0, "", "wide ☃ memo", "wide ☃ memo"},
    {"Blob", dtBlob, 0, "", "bytes", "bytes"},
};

class FieldTest : public ::testing::Test {
protected:
  // "Other" gets its five rows before "Kinds" exists, so the Link value 5 names a stored row.
  // FData is opened here, so each test starts in browse mode on the empty table.
  void SetUp() override {
    FDb.CreateTable("Other", {FieldDef("Id", dtAutoInc)});
    for (int i = 0; i < 5; ++i) // the Link column's value 5 names a row
      FDb.AddRow("Other", {});
    std::vector<client::TZrvFieldDef> fields;
    for (const TKindCase& c : kKinds) {
      // Size is passed both as FieldDef's size and as Precision, so one number serves as length,
      // decimals or precision, whichever the kind reads.
      client::TZrvFieldDef def = FieldDef(c.Name, c.Kind, c.Size);
      def.Precision = c.Size;
      def.Details = c.Spec;
      fields.push_back(def);
    }
    FDb.CreateTable("Kinds", fields);
    FData.SetTableName("Kinds");
    FData.Open();
  }

  // Looks the field up by name on each call; an unknown name throws EZrvDataSetError.
  client::TZrvField& F(const char* name) { return FData.FieldByName(name); }

  TTestDatabase FDb;
  // Declared after FDb, so it is built after the database it points at and destroyed before it.
  client::TZrvTable FData{&FDb.Database()};
};

TEST_F(FieldTest, EveryKindStartsNullStoresAValueAndClearsBackToNull) {
  FData.Append();
  for (const TKindCase& c : kKinds) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(F(c.Name).IsNull());
    // Every column is nullable here, so each one starts as NULL in the appended row: empty text
    // and an empty variant.
    EXPECT_TRUE(F(c.Name).CanBeNull());
    EXPECT_EQ(F(c.Name).AsString(), "");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(F(c.Name).AsVariant()));
    F(c.Name).SetAsString(c.Input);
    EXPECT_FALSE(F(c.Name).IsNull());
  }
  FData.Post();
  // The table holds one row, so First rereads it from storage rather than from the edit buffer.
  FData.First(); // read back from the stored row
  for (const TKindCase& c : kKinds) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(F(c.Name).IsNull());
    // Some kinds normalise their text. "true" reads as "True", "GREEN" as the declared "green",
    // and the Guid's hex digits come back upper case. The DateTime "01.03.2021 08:05" reads as
    // "01.03.2021_08:05:00.000".
    EXPECT_EQ(F(c.Name).AsString(), c.Expected);
  }
  // A Blob shows the placeholder "(Blob)", while a Memo shows its text.
  EXPECT_EQ(F("Blob").DisplayText(), "(Blob)");
  EXPECT_EQ(F("Memo").DisplayText(), "memo text");

  FData.Edit();
  for (const TKindCase& c : kKinds)
    F(c.Name).Clear();
  FData.Post();
  for (const TKindCase& c : kKinds) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(F(c.Name).IsNull());
    EXPECT_EQ(F(c.Name).DisplayText(), "");
  }
}

// Empty text sets numbers and dates to NULL. A level 4 string instead stores the empty text as a
// value.
TEST_F(FieldTest, EmptyTextClearsAllButTextKinds) {
  FData.Append();
  F("Int").SetAsInteger(5);
  F("Int").SetAsString("");
  EXPECT_TRUE(F("Int").IsNull());
  F("Str").SetAsString("");
  EXPECT_FALSE(F("Str").IsNull()); // a level 4 string can hold the empty text
  EXPECT_EQ(F("Str").AsString(), "");
  F("Date").SetAsString("");
  EXPECT_TRUE(F("Date").IsNull());
}

TEST_F(FieldTest, BadValuesAreRefusedAndLeaveTheFieldAsItWas) {
  const struct {
    const char* Field;
    client::TZrvValue Value;
  } cases[] = {
      {"Small", int64_t(40000)},
      {"Byte", int64_t(-1)},
      {"Int", std::string("abc")},
      {"Int", int64_t(3000000000)},
      {"Link", int64_t(-3)},
      {"Str", std::string("eleven char")}, // declared length 10
      {"Str", std::string("snow ☃")},      // no 8-bit form
      {"Wide", std::string("eleven char")},
      {"Wide", std::string("bad \xC3")}, // malformed UTF-8
      {"Float", std::string("1e400")},
      {"Float", std::string("12,5")},
      {"Bool", std::string("maybe")},
      {"Date", std::string("31.04.2004")},
      {"Date", int64_t(5)},
      {"Time", std::string("24:00:01")},
      {"Stamp", std::string("31.12.2004_25:00")},
      {"Enum", std::string("purple")},
      {"Enum", int64_t(3)},
      {"Guid", std::string("{0123}")},
      {"Guid", std::string("{0123456789ab-CDEF-0123-456789ABCDEF-}")},
  };
  // Memo, WideMemo and Blob are left out here. Every other column gets a real value, so each
  // refused write must keep that value, not merely stay NULL.
  FData.Append();
  for (const TKindCase& c : kKinds)
    if (c.Kind != dtMemo && c.Kind != dtWideMemo && c.Kind != dtBlob)
      F(c.Name).SetAsString(c.Input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Field);
    const std::string before = F(c.Field).AsString();
    // Each case lies just outside what the column takes. Examples: 40000 for Small, -1 for Byte,
    // 3000000000 for Int, 31 April, a comma as decimal mark, and 3 for an Enum whose two values
    // are numbered from 1.
    EXPECT_THROW(F(c.Field).SetAsVariant(c.Value), EZrvDataSetError);
    EXPECT_EQ(F(c.Field).AsString(), before);
  }
}

TEST_F(FieldTest, AccessorsConvertBetweenValueKinds) {
  FData.Append();
  F("Int").SetAsFloat(41.6);
  // 41.6 is rounded, not truncated: it reads 42, not 41.
  EXPECT_EQ(F("Int").AsInteger(), 42);
  EXPECT_DOUBLE_EQ(F("Int").AsFloat(), 42.0);
  // A nonzero integer reads as true.
  EXPECT_TRUE(F("Int").AsBoolean());
  F("Float").SetAsInteger(3);
  // Although declared with 2 decimals, the whole number 3 prints without a fraction.
  EXPECT_EQ(F("Float").AsString(), "3");
  F("Bool").SetAsInteger(1);
  EXPECT_EQ(F("Bool").AsInteger(), 1);
  // Enum values are numbered from 1: value 1 is "red", the first in the Details list.
  F("Enum").SetAsInteger(1);
  EXPECT_EQ(F("Enum").AsString(), "red");
  EXPECT_EQ(F("Enum").AsInteger(), 1);
  F("Wide").SetAsWideString(u"ÄÖÜ");
  EXPECT_EQ(F("Wide").AsWideString(), u"ÄÖÜ");

  // 1 January of year 1 is day 367; a DateTime survives the real form.
  F("Date").SetAsString("1.1.0001");
  EXPECT_DOUBLE_EQ(F("Date").AsDateTime(), 367.0);
  F("Stamp").SetAsString("02.01.2000 12:00");
  const double noon = F("Stamp").AsDateTime();
  // The fraction of a DateTime is the time of day: 0.5 is 12:00.
  EXPECT_DOUBLE_EQ(noon - std::floor(noon), 0.5);
  F("Stamp").Clear();
  F("Stamp").SetAsDateTime(noon);
  EXPECT_EQ(F("Stamp").AsString(), "02.01.2000_12:00:00.000");
  // 0.75 of a day is 18 hours.
  F("Time").SetAsDateTime(0.75);
  EXPECT_EQ(F("Time").AsString(), "18:00:00");
  // A Date has no integer form and throws instead of converting.
  EXPECT_THROW(F("Date").AsInteger(), EZrvDataSetError);
}

TEST_F(FieldTest, LargeValuesAreKeptUntilPostAndDroppedByCancel) {
  FData.Append();
  F("Memo").SetAsString("first");
  F("Blob").SetAsVariant(client::TZrvBytes{0, 1, 2, 255});
  FData.Post();
  EXPECT_EQ(F("Memo").AsString(), "first");
  EXPECT_EQ(std::get<client::TZrvBytes>(F("Blob").AsVariant()), (client::TZrvBytes{0, 1, 2, 255}));

  FData.Edit();
  F("Memo").SetAsString("second");
  EXPECT_EQ(F("Memo").AsString(), "second");
  // Cancel drops the unposted large value; the Memo reads back the stored "first".
  FData.Cancel();
  EXPECT_EQ(F("Memo").AsString(), "first");

  FData.Edit();
  F("Memo").Clear();
  EXPECT_TRUE(F("Memo").IsNull());
  FData.Post();
  EXPECT_TRUE(F("Memo").IsNull());
  // Clearing and posting the Memo leaves the row's Blob untouched.
  EXPECT_FALSE(F("Blob").IsNull());
}

// Level 3 table where Name and Quantity are required (fourth FieldDef argument) and Total is
// calculated from Quantity.
TEST(FieldRulesTest, ColumnsWithoutNullAndReadOnlyColumns) {
  TTestDatabase db;
  client::TZrvFieldDef total = FieldDef("Total", dtInteger);
  total.CalcExpression = "Quantity * 2";
  total.Flags = ZRV_COLUMN_CALCULATED;
  const auto table = db.Table("Rules");
  table->SetTableLevel(3);
  table->CreateTable({FieldDef("Id", dtAutoInc), FieldDef("Name", dtString, 8, true),
                      FieldDef("Quantity", dtInteger, 0, true), total});
  TZrvRecordSet& data = *table;
  data.Open();
  data.Append();
  client::TZrvField& id = data.FieldByName("Id");
  EXPECT_TRUE(id.ReadOnly());
  EXPECT_FALSE(id.Required() && !id.Def().AutoGenerated);
  // Writes to the AutoInc column and to the calculated column are both refused.
  EXPECT_THROW(id.SetAsInteger(5), EZrvDataSetError);
  EXPECT_THROW(data.FieldByName("Total").SetAsInteger(5), EZrvDataSetError);

  // No NULL: the string's "no value" is the empty text; an integer has none.
  client::TZrvField& name = data.FieldByName("Name");
  name.SetAsString("x");
  EXPECT_FALSE(name.CanBeNull());
  // Without NULL, Clear on a string stores the empty text.
  name.Clear();
  EXPECT_FALSE(name.IsNull());
  EXPECT_EQ(name.AsString(), "");
  client::TZrvField& count = data.FieldByName("Quantity");
  EXPECT_FALSE(count.CanBeNull());
  EXPECT_FALSE(count.IsNull());
  // Without NULL, Clear on an integer has nothing to store, so it throws; the column still holds a
  // non-NULL value.
  EXPECT_THROW(count.Clear(), EZrvDataSetError);
  EXPECT_TRUE(count.Required());
  data.Post(); // AutoInc and calculated columns are not checked as required
}

TEST(FieldRulesTest, LevelOneTextIsCodePage850AndFloatsAre48BitReals) {
  TTestDatabase db;
  client::TZrvFieldDef value = FieldDef("Value", dtFloat, 0, true);
  value.Precision = 2;
  const auto table = db.Table("Old");
  table->SetTableLevel(1);
  table->CreateTable({FieldDef("Name", dtString, 5, true), value});
  // The row stored through the database helper reads back through the field with its ü intact.
  db.AddRow("Old", {"Müh", "1"});
  TZrvRecordSet& data = *table;
  data.Open();
  EXPECT_EQ(data.FieldByName("Name").AsString(), "Müh");
  EXPECT_DOUBLE_EQ(data.FieldByName("Value").AsFloat(), 1.0);

  data.Edit();
  data.FieldByName("Name").SetAsString("Äb");
  for (const double value : {0.1, -2.5, 12345.678, 1e-30}) {
    data.FieldByName("Value").SetAsFloat(value);
    // The tolerance is relative, 1e-11 of the value, for each of the four values tried.
    EXPECT_NEAR(data.FieldByName("Value").AsFloat(), value, std::fabs(value) * 1e-11);
  }
  // 1e300 is too large for the level 1 real and is refused.
  EXPECT_THROW(data.FieldByName("Value").SetAsFloat(1e300), EZrvDataSetError);
  data.FieldByName("Value").SetAsFloat(-2.5);
  data.Post();
  // The stored image, as the engine hands it out.
  std::vector<uint8_t> row(size_t(ZrvGetRecordSize(table->CursorHandle())));
  // 12 bytes: Name takes a length byte plus 5 characters (6), and Value takes the remaining 6.
  ASSERT_EQ(row.size(), 12u);
  ASSERT_GE(ZrvGetRecordBuffer(table->CursorHandle(), row.data(), int32_t(row.size())), 0);
  // Length byte: "Äb" is two characters, one byte each in code page 850.
  EXPECT_EQ(row[0], 2);
  EXPECT_EQ(row[1], 0x8E); // Ä in code page 850
  // Value starts at byte 6, directly after the 6 bytes of Name.
  EXPECT_EQ(row[6], 0x82); // -2.5 = -1.25 × 2^1
  EXPECT_EQ(row[11], 0xA0);
}

// A stored row whose lengths exceed its columns never reaches a field: the
// engine refuses the damaged table when it is opened.
TEST(FieldRulesTest, StoredLengthsBeyondTheColumnAreRefused) {
  TTestDatabase db;
  db.CreateTable("Cut",
                 {FieldDef("Name", dtString, 3, true), FieldDef("Wide", dtWideString, 2, true)});
  db.AddRow("Cut", {"abc", "xy"});
  // Damage the stored row in the table file: length byte 200 in the 4-byte
  // string, count 0xFFFF in the 6-byte wide string.
  const std::string file = db.Database().Location() + "/Cut.dat";
  // The database is closed before the file is read and rewritten.
  db.Database().Close(); // the engine lets go of the file
  std::vector<char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The stored row: length 3 and "abc", then the wide string's 16-bit count 2 (low byte first) and
  // "x", "y" as 16-bit units.
  const std::vector<char> row{3, 'a', 'b', 'c', 2, 0, 'x', 0, 'y', 0};
  const auto at = std::search(bytes.begin(), bytes.end(), row.begin(), row.end());
  ASSERT_NE(at, bytes.end());
  // 200 exceeds the string's 3 characters; 0xFFFF in bytes 4 and 5 exceeds the wide string's 2.
  at[0] = char(200);
  at[4] = char(0xFF);
  at[5] = char(0xFF);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  db.Database().Open();
  const auto table = db.Table("Cut");
  // Damage is reported as an engine error, not a dataset error, and the table stays closed.
  EXPECT_THROW(table->Open(), client::EZarvoDBError);
  EXPECT_FALSE(table->Active());
}

} // namespace
} // namespace zarvo::test
