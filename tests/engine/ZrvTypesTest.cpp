/*
 * Checks the engine's column-kind tables and value rules against fixed expectations. It covers how
 * kinds map to dataset types and names, how numeric codes are accepted or refused, and storage
 * widths and nullability per file level. It also covers the per-level feature table, checking a
 * variant against a column shape, GUID text parsing, and identifier and index-name rules. Failures
 * are observed through `RaisedCode`, which turns a thrown EZrvEngine into its code plus the
 * description, which these tests expect to be the offending argument.
 */
#include "engine/ZrvTypes.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {
namespace {

// Runs `call` and returns the code of the EZrvEngine it raises (0 if none);
// the description goes to `description`.
template <class Fn> int RaisedCode(Fn&& call, std::string* description = nullptr) {
  try {
    call();
  } catch (const EZrvEngine& e) {
    if (description) *description = e.DescriptionAnsi();
    return e.Code();
  }
  return 0;
}

// Each kind must give both its dataset type and its display name; Char, Obsolete14, Obsolete15 and
// LinkedRecordNumber all present as dtDate and are named "Date".
TEST(Kinds, DatasetKindsAndNames) {
  struct Case {
    TZrvColumnKind Kind;
    TZrvDataType DataType;
    const char* Name;
  } cases[] = {
      {TZrvColumnKind::Char, dtDate, "Date"},
      {TZrvColumnKind::String, dtString, "String"},
      {TZrvColumnKind::SmallInt, dtSmallInt, "SmallInt"},
      {TZrvColumnKind::Float, dtFloat, "Float"},
      {TZrvColumnKind::Byte, dtByte, "Byte"},
      {TZrvColumnKind::Boolean, dtBoolean, "Boolean"},
      {TZrvColumnKind::Date, dtDate, "Date"},
      {TZrvColumnKind::Memo, dtMemo, "Memo"},
      {TZrvColumnKind::Enumeration, dtEnum, "Enumeration"},
      {TZrvColumnKind::AutoInc, dtAutoInc, "AutoInc"},
      {TZrvColumnKind::Link, dtLink, "Link"},
      {TZrvColumnKind::Blob, dtBlob, "Blob"},
      {TZrvColumnKind::Relation, dtRelation, "Relation"},
      {TZrvColumnKind::Time, dtTime, "Time"},
      {TZrvColumnKind::Obsolete14, dtDate, "Date"},
      {TZrvColumnKind::Obsolete15, dtDate, "Date"},
      {TZrvColumnKind::Integer, dtInteger, "Integer"},
      {TZrvColumnKind::DateTime, dtDateTime, "DateTime"},
      {TZrvColumnKind::WideString, dtWideString, "WideString"},
      {TZrvColumnKind::WideMemo, dtWideMemo, "WideMemo"},
      {TZrvColumnKind::LargeInt, dtLargeInt, "LargeInt"},
      {TZrvColumnKind::Guid, dtGuid, "GUID"},
      {TZrvColumnKind::LinkedRecordNumber, dtDate, "Date"},
  };
  // The kind's numeric code is streamed on failure so a broken row can be found without a row
  // index.
  for (const Case& c : cases) {
    EXPECT_EQ(KindToDataType(c.Kind), c.DataType) << KindCode(c.Kind);
    EXPECT_STREQ(KindName(c.Kind), c.Name) << KindCode(c.Kind);
  }
  // Codes without a type, such as 20, give "Unknown", while the 0x80 bit is ignored, so 0x80 |
  // dtMemo still names "Memo".
  EXPECT_STREQ(DataTypeName(dtUnknown), "Unknown");
  EXPECT_STREQ(DataTypeName(20), "Unknown");
  EXPECT_STREQ(DataTypeName(0x80 | dtMemo), "Memo");
  // Every dataset kind maps back to the engine kind that presents it.
  for (int t = dtString; t <= dtGuid; ++t) {
    // Asserting has_value first keeps the dereference on the next line from touching an empty
    // optional.
    ASSERT_TRUE(DataTypeToKind(t).has_value()) << t;
    EXPECT_EQ(KindToDataType(*DataTypeToKind(t)), t) << t;
  }
  // Several kinds share dtDate, and the reverse mapping must pick Date itself rather than Char or
  // an obsolete kind.
  EXPECT_EQ(DataTypeToKind(dtDate), TZrvColumnKind::Date);
  EXPECT_EQ(DataTypeToKind(dtUnknown), std::nullopt);
  EXPECT_EQ(DataTypeToKind(kZrvDataTypeCount), std::nullopt);
}

// CheckKind is lenient about the 0x80 bit, but ColumnKindOf is strict; both refuse codes above 21.
TEST(Kinds, UnknownCodesAreRejected) {
  std::string arg;
  // The description of the raised error is the column name passed in, here "price".
  EXPECT_EQ(RaisedCode([] { CheckKind(22, "price"); }, &arg), kZrvErrUnknownFieldType);
  EXPECT_EQ(arg, "price");
  EXPECT_EQ(RaisedCode([] { CheckKind(127, "x"); }), kZrvErrUnknownFieldType);
  EXPECT_EQ(RaisedCode([] { CheckKind(21, "x"); }), 0);
  // The 0x80 bit is masked off before the range check, so 0x80 | 21 passes and yields Guid.
  EXPECT_EQ(RaisedCode([] { CheckKind(0x80 | 21, "x"); }), 0);
  EXPECT_EQ(CheckKind(0x80 | 21, "x"), TZrvColumnKind::Guid);
  // The one way from a number to a kind: codes 0..21, nothing else.
  for (int code = 0; code <= kZrvMaxColumnKind; ++code)
    EXPECT_EQ(ColumnKindOf(code), static_cast<TZrvColumnKind>(code)) << code;
  // Unlike CheckKind, ColumnKindOf refuses the flagged code 0x80 | 21, as well as negative codes
  // and codes that do not fit a byte.
  for (int code : {-1, 22, 25, 127, 0x80 | 21, 255, 256})
    EXPECT_EQ(ColumnKindOf(code), std::nullopt) << code;
}

// Widths in bytes by kind, declared length, file level and precision. A String adds one byte up to
// length 255 (255 gives 256) and two above it (256 gives 258, 32767 gives 32769). WideString uses
// two bytes per unit plus two (10 gives 22). Float takes 6 bytes at level 1 and 8 from level 2.
// Time takes 2 bytes at level 3, and at level 4 takes 2 for precision 1 or 2 and 4 otherwise.
// Relation and the obsolete and linked-record kinds take no bytes.
TEST(Kinds, StorageWidths) {
  struct Case {
    TZrvColumnKind Kind;
    int Length, Level, Precision, Width;
  } cases[] = {
      {TZrvColumnKind::String, 255, 4, 0, 256},   {TZrvColumnKind::String, 256, 4, 0, 258},
      {TZrvColumnKind::String, 0, 2, 0, 1},       {TZrvColumnKind::String, 32767, 4, 0, 32769},
      {TZrvColumnKind::WideString, 10, 4, 0, 22}, {TZrvColumnKind::Float, 0, 1, 0, 6},
      {TZrvColumnKind::Float, 0, 2, 0, 8},        {TZrvColumnKind::Time, 0, 4, 1, 2},
      {TZrvColumnKind::Time, 0, 4, 2, 2},         {TZrvColumnKind::Time, 0, 4, 3, 4},
      {TZrvColumnKind::Time, 0, 4, 4, 4},         {TZrvColumnKind::Time, 0, 4, 0, 4},
      {TZrvColumnKind::Time, 0, 3, 0, 2},         {TZrvColumnKind::Char, 0, 1, 0, 1},
      {TZrvColumnKind::SmallInt, 0, 1, 0, 2},     {TZrvColumnKind::Date, 0, 1, 0, 4},
      {TZrvColumnKind::Relation, 0, 4, 0, 0},     {TZrvColumnKind::DateTime, 0, 3, 0, 8},
      {TZrvColumnKind::LargeInt, 0, 3, 0, 8},     {TZrvColumnKind::Guid, 0, 3, 0, 16},
      {TZrvColumnKind::Obsolete14, 0, 3, 0, 0},   {TZrvColumnKind::LinkedRecordNumber, 0, 3, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindStorageWidth(c.Kind, c.Length, c.Level, c.Precision), c.Width)
        << "kind " << KindCode(c.Kind) << " length " << c.Length << " level " << c.Level;
}

// Integer and Guid are refused at level 2, and strings longer than 255 need level 4; 32768 is
// refused even at level 5, so 32767 is the longest string.
TEST(Kinds, LevelRestrictions) {
  struct Case {
    TZrvColumnKind Kind;
    int Length, Level;
    bool Allowed;
  } cases[] = {
      {TZrvColumnKind::Integer, 0, 2, false},   {TZrvColumnKind::Integer, 0, 3, true},
      {TZrvColumnKind::Guid, 0, 2, false},      {TZrvColumnKind::LargeInt, 0, 3, true},
      {TZrvColumnKind::String, 255, 1, true},   {TZrvColumnKind::String, 256, 3, false},
      {TZrvColumnKind::String, 256, 4, true},   {TZrvColumnKind::WideString, 256, 3, false},
      {TZrvColumnKind::String, 32767, 4, true}, {TZrvColumnKind::String, 32768, 5, false},
      {TZrvColumnKind::Memo, 0, 1, true},
  };
  for (const Case& c : cases) {
    std::string arg;
    // `[&]` captures the loop's case by reference, which is fine because the lambda runs before
    // the iteration ends.
    EXPECT_EQ(RaisedCode([&] { CheckKindForLevel(c.Kind, c.Length, c.Level, "col"); }, &arg),
              c.Allowed ? 0 : kZrvErrLevelNotSupported)
        << "kind " << KindCode(c.Kind) << " length " << c.Length << " level " << c.Level;
    // The argument is only compared on refusal, since `arg` stays empty when nothing is raised.
    if (!c.Allowed) {
      EXPECT_EQ(arg, "col");
    }
  }
  // CheckColumnExpression refuses memo kinds at levels 4 and 5, and refuses Integer at level 3
  // only when its third argument is false; at level 4 Integer passes with false.
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(TZrvColumnKind::Memo, 4, true, "m"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(TZrvColumnKind::WideMemo, 5, false, "m"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(TZrvColumnKind::Integer, 3, false, "d"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(TZrvColumnKind::Integer, 3, true, "c"); }), 0);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(TZrvColumnKind::Integer, 4, false, "d"); }), 0);
}

// Every kind except AutoInc accepts null at levels 4 and 5. At levels 1 and 3, Char, String and
// WideString refuse it as well.
TEST(Kinds, NullabilityAndNullBytes) {
  for (int code = 0; code <= kZrvMaxColumnKind; ++code) {
    const auto kind = static_cast<TZrvColumnKind>(code);
    EXPECT_EQ(KindAcceptsNull(kind, 4), kind != TZrvColumnKind::AutoInc) << code;
    EXPECT_EQ(KindAcceptsNull(kind, 5), kind != TZrvColumnKind::AutoInc) << code;
    const bool never = kind == TZrvColumnKind::Char || kind == TZrvColumnKind::String ||
                       kind == TZrvColumnKind::AutoInc || kind == TZrvColumnKind::WideString;
    EXPECT_EQ(KindAcceptsNull(kind, 3), !never) << code;
    EXPECT_EQ(KindAcceptsNull(kind, 1), !never) << code;
  }
  // The kinds listed here go without a separate null byte, while those in the next loop need one.
  for (TZrvColumnKind kind :
       {TZrvColumnKind::Date, TZrvColumnKind::Memo, TZrvColumnKind::Enumeration,
        TZrvColumnKind::Link, TZrvColumnKind::Blob, TZrvColumnKind::Relation,
        TZrvColumnKind::WideMemo})
    EXPECT_FALSE(KindNeedsNullByte(kind)) << KindCode(kind);
  for (TZrvColumnKind kind :
       {TZrvColumnKind::String, TZrvColumnKind::SmallInt, TZrvColumnKind::Float,
        TZrvColumnKind::Byte, TZrvColumnKind::Boolean, TZrvColumnKind::Time,
        TZrvColumnKind::Integer, TZrvColumnKind::DateTime, TZrvColumnKind::WideString,
        TZrvColumnKind::LargeInt, TZrvColumnKind::Guid})
    EXPECT_TRUE(KindNeedsNullByte(kind)) << KindCode(kind);
  // LinkedRecordNumber is checked on its own because it lies beyond the codes 0..kZrvMaxColumnKind
  // that the loop above covers, and it refuses null even at level 4.
  EXPECT_FALSE(KindAcceptsNull(TZrvColumnKind::LinkedRecordNumber, 4));
}

// Level 1 uses Real48 floats and OEM names with 12-character index names, level 3 adds the
// extended kinds and 15 indexes, and level 4 raises the limits to 50 indexes and 32767-character
// strings; only level 5 allows wide names.
TEST(Kinds, LevelTable) {
  EXPECT_TRUE(LevelInfo(1).Real48);
  EXPECT_TRUE(LevelInfo(1).Oem);
  EXPECT_EQ(LevelInfo(1).MaxIndexNameLength, 12);
  EXPECT_FALSE(LevelInfo(2).Real48);
  EXPECT_TRUE(LevelInfo(2).Signature);
  EXPECT_FALSE(LevelInfo(2).ExtendedKinds);
  EXPECT_TRUE(LevelInfo(3).ExtendedKinds);
  EXPECT_EQ(LevelInfo(3).MaxIndexes, 15);
  EXPECT_EQ(LevelInfo(4).MaxIndexes, 50);
  EXPECT_EQ(LevelInfo(4).MaxStringLength, 32767);
  EXPECT_FALSE(LevelInfo(4).WideNames);
  EXPECT_TRUE(LevelInfo(5).WideNames);
  for (int level = 1; level <= 5; ++level)
    EXPECT_EQ(LevelInfo(level).Level, level);
  // Levels outside 1..5 raise kZrvErrLevelNotSupported instead of returning an entry.
  EXPECT_EQ(RaisedCode([] { LevelInfo(6); }), kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { LevelInfo(0); }), kZrvErrLevelNotSupported);
}

// Builds a column shape for the value cases. `EnumValues` is a std::span and owns nothing, so the
// caller's vector must outlive the shape.
TZrvColumnShape Col(TZrvColumnKind kind, int length = 0, bool nullable = false,
                    std::string_view name = {}, std::span<const std::string> enumValues = {}) {
  TZrvColumnShape shape;
  shape.Kind = kind;
  shape.Length = length;
  shape.Nullable = nullable;
  shape.Name = name;
  shape.EnumValues = enumValues;
  return shape;
}

// Each case states the error code CheckValueCode must return and the argument it fills. Examples:
// SmallInt takes -32768..32767, Byte refuses 256, AutoInc refuses -1, and Integer refuses
// INT32_MAX + 1. An Enumeration with two values takes integer 2 but not 3, and unknown text gives
// kZrvErrUnknownIdentifier with the text itself as the argument. A type mismatch names both sides,
// as in "Integer->Float".
TEST(ValueCheck, KindsAndRanges) {
  auto integer = TZrvVariant::Integer;
  TZrvVariant date, badDate, time, lateTime, stamp, badStamp, boolean;
  date.SetDate(DateToDayNumber(PackDate(2021, 3, 1)));
  badDate.SetDate(DateToDayNumber(PackDate(0, 5, 1)));
  time.SetTime(kZrvUnitsPerDay);
  lateTime.SetTime(kZrvUnitsPerDay + 1);
  stamp.SetTimeStamp({PackDate(2021, 3, 1), kZrvMsPerDay - 1});
  badStamp.SetTimeStamp({PackDate(2021, 2, 30), 0});
  boolean.SetBoolean(true);
  // `colors` must stay alive for as long as `cases`, since each enumeration shape only views it
  // through a span.
  const std::vector<std::string> colors = {"red", "green"};

  struct Case {
    TZrvVariant Value;
    TZrvColumnShape Column;
    int Code;
    const char* Argument;
  } cases[] = {
      {integer(32767), Col(TZrvColumnKind::SmallInt), 0, ""},
      {integer(-32768), Col(TZrvColumnKind::SmallInt), 0, ""},
      {integer(32768), Col(TZrvColumnKind::SmallInt, 0, false, "qty"), kZrvErrOutOfRange, "qty"},
      {integer(256), Col(TZrvColumnKind::Byte, 0, false, "b"), kZrvErrOutOfRange, "b"},
      {integer(-1), Col(TZrvColumnKind::AutoInc, 0, false, "id"), kZrvErrOutOfRange, "id"},
      {integer(INT32_MAX), Col(TZrvColumnKind::Link), 0, ""},
      {integer(INT32_MIN), Col(TZrvColumnKind::Integer), 0, ""},
      {integer(int64_t(INT32_MAX) + 1), Col(TZrvColumnKind::Integer, 0, false, "i"),
       kZrvErrOutOfRange, "i"},
      {integer(INT64_MIN), Col(TZrvColumnKind::LargeInt), 0, ""},
      {integer(2), Col(TZrvColumnKind::Boolean, 0, false, "f"), kZrvErrOutOfRange, "f"},
      {boolean, Col(TZrvColumnKind::Boolean), 0, ""},
      {TZrvVariant::Float(1.5), Col(TZrvColumnKind::Float), 0, ""},
      {integer(1), Col(TZrvColumnKind::Float), kZrvErrTypeMismatch, "Integer->Float"},
      {TZrvVariant::Float(1.5), Col(TZrvColumnKind::Integer), kZrvErrTypeMismatch,
       "Float->Integer"},
      {TZrvVariant::Text(u"abc"), Col(TZrvColumnKind::String, 3), 0, ""},
      {TZrvVariant::Text(u"abcd"), Col(TZrvColumnKind::String, 3, false, "name"),
       kZrvErrValueExceedsRange, "name"},
      {TZrvVariant::Text(u"\u0416"), Col(TZrvColumnKind::String, 3), kZrvErrTypeMismatch,
       "WideString->String"},
      {TZrvVariant::Text(u"\u0416\u0416"), Col(TZrvColumnKind::WideString, 2), 0, ""},
      {TZrvVariant::Text(u"abc"), Col(TZrvColumnKind::WideString, 2, false, "w"),
       kZrvErrValueExceedsRange, "w"},
      {TZrvVariant::Text(u"x"), Col(TZrvColumnKind::Char), 0, ""},
      {TZrvVariant::Text(u"xy"), Col(TZrvColumnKind::Char, 0, false, "c"), kZrvErrValueExceedsRange,
       "c"},
      {integer(2), Col(TZrvColumnKind::Enumeration, 0, false, "e", colors), 0, ""},
      {integer(3), Col(TZrvColumnKind::Enumeration, 0, false, "e", colors), kZrvErrOutOfRange, "e"},
      {TZrvVariant::Text(u"green"), Col(TZrvColumnKind::Enumeration, 0, false, "e", colors), 0, ""},
      {TZrvVariant::Text(u"\x02"), Col(TZrvColumnKind::Enumeration, 0, false, "e", colors), 0, ""},
      {TZrvVariant::Text(u"blue"), Col(TZrvColumnKind::Enumeration, 0, false, "e", colors),
       kZrvErrUnknownIdentifier, "blue"},
      {date, Col(TZrvColumnKind::Date), 0, ""},
      {badDate, Col(TZrvColumnKind::Date, 0, false, "d"), kZrvErrOutOfRange, "d"},
      {time, Col(TZrvColumnKind::Time), 0, ""},
      {lateTime, Col(TZrvColumnKind::Time, 0, false, "t"), kZrvErrOutOfRange, "t"},
      {date, Col(TZrvColumnKind::Time), kZrvErrTypeMismatch, "Date->Time"},
      {stamp, Col(TZrvColumnKind::DateTime), 0, ""},
      {badStamp, Col(TZrvColumnKind::DateTime, 0, false, "ts"), kZrvErrOutOfRange, "ts"},
      {TZrvVariant::Text(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), Col(TZrvColumnKind::Guid), 0,
       ""},
      {TZrvVariant::Text(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"), Col(TZrvColumnKind::Guid),
       kZrvErrTypeMismatch, "String->GUID"},
      {TZrvVariant::Text(u""), Col(TZrvColumnKind::Guid, 0, true), 0, ""},
      {TZrvVariant::Text(u""), Col(TZrvColumnKind::Guid, 0, false, "g"), kZrvErrNotNull, "g"},
      {TZrvVariant::Text(u"a"), Col(TZrvColumnKind::WideMemo), kZrvErrTypeMismatch,
       "String->WideMemo"},
      {TZrvVariant::Null(), Col(TZrvColumnKind::Integer, 0, true), 0, ""},
      {TZrvVariant::Null(), Col(TZrvColumnKind::Integer, 0, false, "n"), kZrvErrNotNull, "n"},
      {TZrvVariant(), Col(TZrvColumnKind::Integer), kZrvErrTypeMismatch, "Unknown->Integer"},
  };
  // `argument` is fresh per case, so an empty result proves that a passing check writes nothing
  // into it.
  for (const Case& c : cases) {
    std::string argument;
    EXPECT_EQ(CheckValueCode(c.Value, c.Column, argument), c.Code)
        << KindName(c.Column.Kind) << " <- "
        << std::string(c.Value.AsText().begin(), c.Value.AsText().end());
    // On success the argument must stay empty; on failure it must equal the expected column name
    // or mismatch text.
    EXPECT_EQ(argument, c.Code ? c.Argument : "") << KindName(c.Column.Kind);
  }
  std::string description;
  // CheckValue raises the same code that CheckValueCode returns, with the column name as the
  // description: 70000 does not fit SmallInt.
  EXPECT_EQ(RaisedCode(
                [&] { CheckValue(integer(70000), Col(TZrvColumnKind::SmallInt, 0, false, "qty")); },
                &description),
            kZrvErrOutOfRange);
  EXPECT_EQ(description, "qty");
}

// Parsing accepts either case of hex digits, and GuidText writes uppercase inside braces.
TEST(Guids, TextRoundTripsInTheUsualLayout) {
  uint8_t bytes[16];
  ASSERT_TRUE(TryParseGuid(std::string_view("{00112233-4455-6677-8899-aAbBcCdDeEfF}"), bytes));
  // The first group of four bytes and the next two groups of two are stored byte-reversed, while
  // the last eight bytes keep text order: 00112233 becomes 33 22 11 00 and 4455 becomes 55 44.
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(GuidText(bytes), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // Each text is refused: a last group one digit short, "+" as a separator, the non-hex "G",
  // parentheses instead of braces, and an empty string.
  for (const char16_t* bad :
       {u"{00112233-4455-6677-8899-AABBCCDDEEF}", u"{00112233-4455-6677-8899+AABBCCDDEEFF}",
        u"{00112233-4455-6677-8899-AABBCCDDEEFG}", u"(00112233-4455-6677-8899-AABBCCDDEEFF)", u""})
    EXPECT_FALSE(TryParseGuid(std::u16string_view(bad), bytes)) << std::u16string(bad).size();
}

// At level 3, names may have at most 40 characters, must start with a letter (Ä counts, a digit or
// "_" does not) and may contain only letters from a fixed set, digits, "-", "_", "@" and ß. At
// level 4, spaces, punctuation and é are allowed, but a name must not be empty, must not exceed 40
// characters and must not contain a tab.
TEST(Identifiers, RulesByLevel) {
  const std::string forty(40, 'a'), fortyOne(41, 'a');
  struct Case {
    std::string Name;
    int Level;
    bool Valid;
  } cases[] = {
      {forty, 3, true},
      {fortyOne, 3, false},
      {fortyOne, 4, false},
      {"", 4, false},
      {"Order Lines", 4, true},
      {"Order Lines", 3, false},
      {"Stra\xDF"
       "e_1-a@b",
       3, true},               // ß, digits, "-", "_", "@"
      {"\xC4rger", 3, true},   // Ä first
      {"\xE9t\xE9", 3, false}, // é is not in the set
      {"1abc", 3, false},
      {"_abc", 3, false},
      {"a.b", 3, false},
      {"a.b!?", 4, true},
      {"\xE9t\xE9", 4, true},
      {"a\tb", 4, false},
      {" ", 4, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidIdentifier(c.Name, c.Level), c.Valid)
        << '"' << c.Name << "\" level " << c.Level;
    // Zero-extends each byte into a UTF-16 unit, so the same Latin-1 name goes through the wide
    // overload and must give the same verdict.
    std::u16string widened;
    for (char ch : c.Name)
      widened += char16_t(uint8_t(ch));
    EXPECT_EQ(IsValidIdentifier(widened, c.Level), c.Valid) << '"' << c.Name << '"';
  }
  // Characters outside one byte are allowed in names only from level 5.
  EXPECT_TRUE(IsValidIdentifier(u"\u0416\u0416", 5));
  EXPECT_FALSE(IsValidIdentifier(u"\u0416\u0416", 3));

  std::string arg;
  // CheckIdentifier raises with the refused name as the description.
  EXPECT_EQ(RaisedCode([] { CheckIdentifier("a b", 3); }, &arg), kZrvErrInvalidIdentifier);
  EXPECT_EQ(arg, "a b");
  EXPECT_EQ(RaisedCode([] { CheckIdentifier("a b", 4); }), 0);
}

// Names beginning with "sys" or "tmpIdx" in any letter case are refused, while "tmpIndex", "sy"
// and "my sys" pass; only the start of the name is checked.
TEST(Identifiers, IndexNames) {
  struct Case {
    const char* Name;
    bool Valid;
  } cases[] = {
      {"ByName", true},  {"sysIdx", false},  {"SYSTEM", false}, {"tmpIdx1", false},
      {"TMPIDX", false}, {"tmpIndex", true}, {"sy", true},      {"my sys", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidIndexName(c.Name, 4), c.Valid) << c.Name;
    const std::string name = c.Name;
    // This builds the UTF-16 name unit by unit from plain ASCII bytes, to test the wide overload
    // at level 5.
    EXPECT_EQ(IsValidIndexName(std::u16string(name.begin(), name.end()), 5), c.Valid) << c.Name;
  }
  // The space fails the level-3 identifier rule before the prefix rule is checked.
  EXPECT_FALSE(IsValidIndexName("my sys", 3)); // identifier rule first
  std::string arg;
  EXPECT_EQ(RaisedCode([] { CheckIndexName("sys_Primary", 4); }, &arg), kZrvErrInvalidIndexName);
  EXPECT_EQ(arg, "sys_Primary");
  EXPECT_EQ(RaisedCode([] { CheckIndexName(u"tmpIdxA", 5); }), kZrvErrInvalidIndexName);
}

} // namespace
} // namespace zarvo
