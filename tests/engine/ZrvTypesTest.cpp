#include "engine/ZrvTypes.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvVariant.h"

#include <cstring>
#include <gtest/gtest.h>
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

TEST(Kinds, DatasetKindsAndNames) {
  struct Case {
    int Kind;
    TZrvDataType DataType;
    const char* Name;
  } cases[] = {
      {ckChar, dtDate, "Date"},
      {ckString, dtString, "String"},
      {ckSmallInt, dtSmallInt, "SmallInt"},
      {ckFloat, dtFloat, "Float"},
      {ckByte, dtByte, "Byte"},
      {ckBoolean, dtBoolean, "Boolean"},
      {ckDate, dtDate, "Date"},
      {ckMemo, dtMemo, "Memo"},
      {ckEnum, dtEnum, "Enumeration"},
      {ckAutoInc, dtAutoInc, "AutoInc"},
      {ckLink, dtLink, "Link"},
      {ckBlob, dtBlob, "Blob"},
      {ckRelation, dtRelation, "Relation"},
      {ckTime, dtTime, "Time"},
      {ckObsolete14, dtDate, "Date"},
      {ckObsolete15, dtDate, "Date"},
      {ckInteger, dtInteger, "Integer"},
      {ckDateTime, dtDateTime, "DateTime"},
      {ckWideString, dtWideString, "WideString"},
      {ckWideMemo, dtWideMemo, "WideMemo"},
      {ckLargeInt, dtLargeInt, "LargeInt"},
      {ckGuid, dtGuid, "GUID"},
      {22, dtDate, "Date"},
      {0x80 | ckGuid, dtGuid, "GUID"}, // bit 7 ignored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindToDataType(c.Kind), c.DataType) << c.Kind;
    EXPECT_STREQ(KindName(c.Kind), c.Name) << c.Kind;
  }
  EXPECT_STREQ(DataTypeName(dtUnknown), "Unknown");
  EXPECT_STREQ(DataTypeName(20), "Unknown");
  EXPECT_STREQ(DataTypeName(0x80 | dtMemo), "Memo");
  // Every dataset kind maps back to the engine kind that presents it.
  for (int t = dtString; t <= dtGuid; ++t)
    EXPECT_EQ(KindToDataType(DataTypeToKind(t)), t) << t;
  EXPECT_EQ(DataTypeToKind(dtDate), ckDate);
  EXPECT_EQ(DataTypeToKind(dtUnknown), -1);
}

TEST(Kinds, UnknownCodesAreRejected) {
  std::string arg;
  EXPECT_EQ(RaisedCode([] { CheckKind(22, "price"); }, &arg), kZrvErrUnknownFieldType);
  EXPECT_EQ(arg, "price");
  EXPECT_EQ(RaisedCode([] { CheckKind(127, "x"); }), kZrvErrUnknownFieldType);
  EXPECT_EQ(RaisedCode([] { CheckKind(21, "x"); }), 0);
  EXPECT_EQ(RaisedCode([] { CheckKind(0x80 | 21, "x"); }), 0);
}

TEST(Kinds, StorageWidths) {
  struct Case {
    int Kind, Length, Level, Precision, Width;
  } cases[] = {
      {ckString, 255, 4, 0, 256},   {ckString, 256, 4, 0, 258},
      {ckString, 0, 2, 0, 1},       {ckString, 32767, 4, 0, 32769},
      {ckWideString, 10, 4, 0, 22}, {ckFloat, 0, 1, 0, 6},
      {ckFloat, 0, 2, 0, 8},        {ckTime, 0, 4, 1, 2},
      {ckTime, 0, 4, 2, 2},         {ckTime, 0, 4, 3, 4},
      {ckTime, 0, 4, 4, 4},         {ckTime, 0, 4, 0, 4},
      {ckTime, 0, 3, 0, 2},         {ckChar, 0, 1, 0, 1},
      {ckSmallInt, 0, 1, 0, 2},     {ckDate, 0, 1, 0, 4},
      {ckRelation, 0, 4, 0, 0},     {ckDateTime, 0, 3, 0, 8},
      {ckLargeInt, 0, 3, 0, 8},     {ckGuid, 0, 3, 0, 16},
      {ckObsolete14, 0, 3, 0, 0},   {40, 0, 3, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindStorageWidth(c.Kind, c.Length, c.Level, c.Precision), c.Width)
        << "kind " << c.Kind << " length " << c.Length << " level " << c.Level;
}

TEST(Kinds, LevelRestrictions) {
  struct Case {
    int Kind, Length, Level;
    bool Allowed;
  } cases[] = {
      {ckInteger, 0, 2, false},    {ckInteger, 0, 3, true},       {ckGuid, 0, 2, false},
      {ckLargeInt, 0, 3, true},    {ckString, 255, 1, true},      {ckString, 256, 3, false},
      {ckString, 256, 4, true},    {ckWideString, 256, 3, false}, {ckString, 32767, 4, true},
      {ckString, 32768, 5, false}, {ckMemo, 0, 1, true},
  };
  for (const Case& c : cases) {
    std::string arg;
    EXPECT_EQ(RaisedCode([&] { CheckKindForLevel(c.Kind, c.Length, c.Level, "col"); }, &arg),
              c.Allowed ? 0 : kZrvErrLevelNotSupported)
        << "kind " << c.Kind << " length " << c.Length << " level " << c.Level;
    if (!c.Allowed) {
      EXPECT_EQ(arg, "col");
    }
  }
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(ckMemo, 4, true, "m"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(ckWideMemo, 5, false, "m"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(ckInteger, 3, false, "d"); }),
            kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(ckInteger, 3, true, "c"); }), 0);
  EXPECT_EQ(RaisedCode([] { CheckColumnExpression(ckInteger, 4, false, "d"); }), 0);
}

TEST(Kinds, NullabilityAndNullBytes) {
  for (int kind = 0; kind <= kZrvMaxColumnKind; ++kind) {
    EXPECT_EQ(KindAcceptsNull(kind, 4), kind != ckAutoInc) << kind;
    EXPECT_EQ(KindAcceptsNull(kind, 5), kind != ckAutoInc) << kind;
    const bool never =
        kind == ckChar || kind == ckString || kind == ckAutoInc || kind == ckWideString;
    EXPECT_EQ(KindAcceptsNull(kind, 3), !never) << kind;
    EXPECT_EQ(KindAcceptsNull(kind, 1), !never) << kind;
  }
  for (int kind : {ckDate, ckMemo, ckEnum, ckLink, ckBlob, ckRelation, ckWideMemo})
    EXPECT_FALSE(KindNeedsNullByte(kind)) << kind;
  for (int kind : {ckString, ckSmallInt, ckFloat, ckByte, ckBoolean, ckTime, ckInteger, ckDateTime,
                   ckWideString, ckLargeInt, ckGuid})
    EXPECT_TRUE(KindNeedsNullByte(kind)) << kind;
  EXPECT_FALSE(KindAcceptsNull(30, 4));
}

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
  EXPECT_EQ(RaisedCode([] { LevelInfo(6); }), kZrvErrLevelNotSupported);
  EXPECT_EQ(RaisedCode([] { LevelInfo(0); }), kZrvErrLevelNotSupported);
}

TZrvColumnShape Col(int kind, int length = 0, bool nullable = false, std::string_view name = {},
                    std::span<const std::string> enumValues = {}) {
  TZrvColumnShape shape;
  shape.Kind = kind;
  shape.Length = length;
  shape.Nullable = nullable;
  shape.Name = name;
  shape.EnumValues = enumValues;
  return shape;
}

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
  const std::vector<std::string> colors = {"red", "green"};

  struct Case {
    TZrvVariant Value;
    TZrvColumnShape Column;
    int Code;
    const char* Argument;
  } cases[] = {
      {integer(32767), Col(ckSmallInt), 0, ""},
      {integer(-32768), Col(ckSmallInt), 0, ""},
      {integer(32768), Col(ckSmallInt, 0, false, "qty"), kZrvErrOutOfRange, "qty"},
      {integer(256), Col(ckByte, 0, false, "b"), kZrvErrOutOfRange, "b"},
      {integer(-1), Col(ckAutoInc, 0, false, "id"), kZrvErrOutOfRange, "id"},
      {integer(INT32_MAX), Col(ckLink), 0, ""},
      {integer(INT32_MIN), Col(ckInteger), 0, ""},
      {integer(int64_t(INT32_MAX) + 1), Col(ckInteger, 0, false, "i"), kZrvErrOutOfRange, "i"},
      {integer(INT64_MIN), Col(ckLargeInt), 0, ""},
      {integer(2), Col(ckBoolean, 0, false, "f"), kZrvErrOutOfRange, "f"},
      {boolean, Col(ckBoolean), 0, ""},
      {TZrvVariant::Float(1.5), Col(ckFloat), 0, ""},
      {integer(1), Col(ckFloat), kZrvErrTypeMismatch, "Integer->Float"},
      {TZrvVariant::Float(1.5), Col(ckInteger), kZrvErrTypeMismatch, "Float->Integer"},
      {TZrvVariant::Text(u"abc"), Col(ckString, 3), 0, ""},
      {TZrvVariant::Text(u"abcd"), Col(ckString, 3, false, "name"), kZrvErrValueExceedsRange,
       "name"},
      {TZrvVariant::Text(u"\u0416"), Col(ckString, 3), kZrvErrTypeMismatch, "WideString->String"},
      {TZrvVariant::Text(u"\u0416\u0416"), Col(ckWideString, 2), 0, ""},
      {TZrvVariant::Text(u"abc"), Col(ckWideString, 2, false, "w"), kZrvErrValueExceedsRange, "w"},
      {TZrvVariant::Text(u"x"), Col(ckChar), 0, ""},
      {TZrvVariant::Text(u"xy"), Col(ckChar, 0, false, "c"), kZrvErrValueExceedsRange, "c"},
      {integer(2), Col(ckEnum, 0, false, "e", colors), 0, ""},
      {integer(3), Col(ckEnum, 0, false, "e", colors), kZrvErrOutOfRange, "e"},
      {TZrvVariant::Text(u"green"), Col(ckEnum, 0, false, "e", colors), 0, ""},
      {TZrvVariant::Text(u"\x02"), Col(ckEnum, 0, false, "e", colors), 0, ""},
      {TZrvVariant::Text(u"blue"), Col(ckEnum, 0, false, "e", colors), kZrvErrUnknownIdentifier,
       "blue"},
      {date, Col(ckDate), 0, ""},
      {badDate, Col(ckDate, 0, false, "d"), kZrvErrOutOfRange, "d"},
      {time, Col(ckTime), 0, ""},
      {lateTime, Col(ckTime, 0, false, "t"), kZrvErrOutOfRange, "t"},
      {date, Col(ckTime), kZrvErrTypeMismatch, "Date->Time"},
      {stamp, Col(ckDateTime), 0, ""},
      {badStamp, Col(ckDateTime, 0, false, "ts"), kZrvErrOutOfRange, "ts"},
      {TZrvVariant::Text(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), Col(ckGuid), 0, ""},
      {TZrvVariant::Text(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"), Col(ckGuid), kZrvErrTypeMismatch,
       "String->GUID"},
      {TZrvVariant::Text(u""), Col(ckGuid, 0, true), 0, ""},
      {TZrvVariant::Text(u""), Col(ckGuid, 0, false, "g"), kZrvErrNotNull, "g"},
      {TZrvVariant::Text(u"a"), Col(ckWideMemo), kZrvErrTypeMismatch, "String->WideMemo"},
      {TZrvVariant::Null(), Col(ckInteger, 0, true), 0, ""},
      {TZrvVariant::Null(), Col(ckInteger, 0, false, "n"), kZrvErrNotNull, "n"},
      {TZrvVariant(), Col(ckInteger), kZrvErrTypeMismatch, "Unknown->Integer"},
  };
  for (const Case& c : cases) {
    std::string argument;
    EXPECT_EQ(CheckValueCode(c.Value, c.Column, argument), c.Code)
        << KindName(c.Column.Kind) << " <- "
        << std::string(c.Value.AsText().begin(), c.Value.AsText().end());
    EXPECT_EQ(argument, c.Code ? c.Argument : "") << KindName(c.Column.Kind);
  }
  std::string description;
  EXPECT_EQ(RaisedCode([&] { CheckValue(integer(70000), Col(ckSmallInt, 0, false, "qty")); },
                       &description),
            kZrvErrOutOfRange);
  EXPECT_EQ(description, "qty");
}

TEST(Guids, TextRoundTripsInTheUsualLayout) {
  uint8_t bytes[16];
  ASSERT_TRUE(TryParseGuid(std::string_view("{00112233-4455-6677-8899-aAbBcCdDeEfF}"), bytes));
  const uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  EXPECT_EQ(GuidText(bytes), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  for (const char16_t* bad :
       {u"{00112233-4455-6677-8899-AABBCCDDEEF}", u"{00112233-4455-6677-8899+AABBCCDDEEFF}",
        u"{00112233-4455-6677-8899-AABBCCDDEEFG}", u"(00112233-4455-6677-8899-AABBCCDDEEFF)", u""})
    EXPECT_FALSE(TryParseGuid(std::u16string_view(bad), bytes)) << std::u16string(bad).size();
}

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
    std::u16string widened;
    for (char ch : c.Name)
      widened += char16_t(uint8_t(ch));
    EXPECT_EQ(IsValidIdentifier(widened, c.Level), c.Valid) << '"' << c.Name << '"';
  }
  EXPECT_TRUE(IsValidIdentifier(u"\u0416\u0416", 5));
  EXPECT_FALSE(IsValidIdentifier(u"\u0416\u0416", 3));

  std::string arg;
  EXPECT_EQ(RaisedCode([] { CheckIdentifier("a b", 3); }, &arg), kZrvErrInvalidIdentifier);
  EXPECT_EQ(arg, "a b");
  EXPECT_EQ(RaisedCode([] { CheckIdentifier("a b", 4); }), 0);
}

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
    EXPECT_EQ(IsValidIndexName(std::u16string(name.begin(), name.end()), 5), c.Valid) << c.Name;
  }
  EXPECT_FALSE(IsValidIndexName("my sys", 3)); // identifier rule first
  std::string arg;
  EXPECT_EQ(RaisedCode([] { CheckIndexName("sys_Primary", 4); }, &arg), kZrvErrInvalidIndexName);
  EXPECT_EQ(arg, "sys_Primary");
  EXPECT_EQ(RaisedCode([] { CheckIndexName(u"tmpIdxA", 5); }), kZrvErrInvalidIndexName);
}

} // namespace
} // namespace zarvo
