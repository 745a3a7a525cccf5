/*
 * Checks how TZrvVariant renders each value kind as text, copies and moves its contents, negates
 * numbers and converts date/time values to a timestamp. Arrays are cloned on copy through
 * IZrvArrayValue::Clone, counted by FakeArray, while objects are shared through std::shared_ptr,
 * which use_count exposes. Failures surface as EZrvEngine with a fixed message.
 */
#include "engine/ZrvVariant.h"

#include "engine/ZrvErrors.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace zarvo {
namespace {

struct FakeObject : IZrvObject {};

// An array value that counts how often it was cloned.
struct FakeArray : IZrvArrayValue {
  explicit FakeArray(std::vector<int> items, int* clones)
      : Items(std::move(items)), Clones(clones) {}
  // Bumps the shared counter on each clone so the test can tell how many deep copies a copy or an
  // assignment made.
  std::unique_ptr<IZrvArrayValue> Clone() const override {
    ++*Clones;
    return std::make_unique<FakeArray>(Items, Clones);
  }
  std::vector<int> Items;
  int* Clones;
};

// Floats use the shortest form with an uppercase exponent (1e20 gives "1E20"). Dates render as
// dd.mm.yyyy, times as hh:mm:ss.zzz, and timestamps join the two with "_". An empty variant,
// binary data and instances render as nothing.
TEST(Variant, RendersEveryKind) {
  TZrvVariant date, time, stamp, boolean, object, noObject, binary, instance;
  date.SetDate(DateToDayNumber(PackDate(2021, 3, 1)));
  time.SetTime(MillisecondsToTimeUnits(JoinMilliseconds(8, 5, 0, 7)));
  stamp.SetTimeStamp({PackDate(2021, 3, 1), int32_t(JoinMilliseconds(8, 5, 0, 0))});
  boolean.SetBoolean(true);
  object.SetObject(std::make_shared<FakeObject>());
  noObject.SetObject(nullptr);
  binary.SetBinary("abc", 3);
  instance.SetInstance(3, 17);

  struct Case {
    TZrvVariant Value;
    std::u16string Text;
  } cases[] = {
      {TZrvVariant(), u""},
      {TZrvVariant::Null(), u"<null>"},
      {TZrvVariant::Integer(-9223372036854775807 - 1), u"-9223372036854775808"},
      {TZrvVariant::Integer(42), u"42"},
      {TZrvVariant::Float(1234.57), u"1234.57"},
      {TZrvVariant::Float(0.1), u"0.1"},
      {TZrvVariant::Float(-100), u"-100"},
      {TZrvVariant::Float(1e20), u"1E20"},
      {TZrvVariant::Text(u"M\u00FCller"), u"M\u00FCller"},
      {date, u"01.03.2021"},
      {time, u"08:05:00.007"},
      {stamp, u"01.03.2021_08:05:00.000"},
      {boolean, u"True"},
      {object, u"<OleObject>"},
      {noObject, u"<Null>"},
      {binary, u""},
      {instance, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Value.AsText(), c.Text) << "kind " << c.Value.Kind();
  }
  // Day number 0 counts as no date and renders as an empty string.
  TZrvVariant noDate;
  noDate.SetDate(0);
  EXPECT_EQ(noDate.AsText(), u"");
}

// Copy construction and copy assignment each clone an array exactly once; text and binary copies
// are independent, while objects are shared.
TEST(Variant, CopiesAreDeepExceptForObjects) {
  int clones = 0;
  TZrvVariant array;
  array.SetArray(std::make_unique<FakeArray>(std::vector<int>{1, 2}, &clones));
  TZrvVariant copy = array;
  EXPECT_EQ(clones, 1);
  ASSERT_NE(copy.ArrayValue(), nullptr);
  EXPECT_NE(copy.ArrayValue(), array.ArrayValue());
  EXPECT_EQ(static_cast<const FakeArray*>(copy.ArrayValue())->Items, (std::vector<int>{1, 2}));
  copy = array; // assignment clones once more, never twice
  EXPECT_EQ(clones, 2);

  TZrvVariant text = TZrvVariant::Text(u"abc");
  TZrvVariant other = text;
  text.SetText(u"xyz");
  EXPECT_EQ(other.TextValue(), u"abc");

  auto shared = std::make_shared<FakeObject>();
  TZrvVariant object;
  object.SetObject(shared);
  TZrvVariant objectCopy = object;
  EXPECT_EQ(objectCopy.ObjectValue().get(), shared.get());
  // Three owners hold the object: `shared`, `object` and `objectCopy`.
  EXPECT_EQ(shared.use_count(), 3);
  object.Clear();
  objectCopy = TZrvVariant::Integer(1);
  EXPECT_EQ(shared.use_count(), 1); // clearing and overwriting drop references

  TZrvVariant moved = std::move(text);
  EXPECT_EQ(moved.TextValue(), u"xyz");
  EXPECT_TRUE(text.IsEmpty()); // NOLINT(bugprone-use-after-move): a moved-from value is empty

  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  TZrvVariant binary;
  binary.SetBinary(bytes, sizeof bytes);
  TZrvVariant binaryCopy = binary;
  binary.Clear();
  EXPECT_EQ(binaryCopy.Kind(), vkBinary);
  ASSERT_EQ(binaryCopy.BinarySize(), 5u);
  EXPECT_EQ(std::memcmp(binaryCopy.BinaryData(), bytes, 5), 0);
}

// AsFloat gives 0 for text and null instead of raising. Negate returns false and leaves the value
// unchanged for kinds it cannot negate.
TEST(Variant, NumericOperations) {
  EXPECT_EQ(TZrvVariant::Integer(7).AsFloat(), 7.0);
  EXPECT_EQ(TZrvVariant::Float(2.5).AsFloat(), 2.5);
  EXPECT_EQ(TZrvVariant::Text(u"7").AsFloat(), 0.0);
  EXPECT_EQ(TZrvVariant::Null().AsFloat(), 0.0);

  TZrvVariant v = TZrvVariant::Integer(5);
  EXPECT_TRUE(v.Negate());
  EXPECT_EQ(v.IntegerValue(), -5);
  // INT64_MIN has no positive counterpart, so negating it yields INT64_MIN again.
  v.SetInteger(INT64_MIN);
  EXPECT_TRUE(v.Negate());
  EXPECT_EQ(v.IntegerValue(), INT64_MIN); // wraps
  v.SetFloat(1.5);
  EXPECT_TRUE(v.Negate());
  EXPECT_EQ(v.FloatValue(), -1.5);
  v.SetNull();
  EXPECT_TRUE(v.Negate());
  EXPECT_TRUE(v.IsNull());
  v.SetText(u"x");
  EXPECT_FALSE(v.Negate());
  EXPECT_EQ(v.TextValue(), u"x");
  v.SetBoolean(true);
  EXPECT_FALSE(v.Negate());
  EXPECT_TRUE(v.BooleanValue());
}

TEST(Variant, AsTimeStamp) {
  TZrvVariant v;
  // The 9999 extra time units fall below one millisecond, so the timestamp keeps 45000123 ms.
  v.SetTime(MillisecondsToTimeUnits(45'000'123) + 9999);
  EXPECT_EQ(v.AsTimeStamp(), (TZrvTimeStamp{0, 45'000'123}));
  v.SetDate(DateToDayNumber(PackDate(2004, 2, 29)));
  EXPECT_EQ(v.AsTimeStamp(), (TZrvTimeStamp{PackDate(2004, 2, 29), 0}));
  v.SetTimeStamp({PackDate(2021, 3, 1), 5});
  EXPECT_EQ(v.AsTimeStamp(), (TZrvTimeStamp{PackDate(2021, 3, 1), 5}));
  // Integers, null and empty variants all raise with the same message.
  for (TZrvVariant bad : {TZrvVariant::Integer(1), TZrvVariant::Null(), TZrvVariant()}) {
    try {
      bad.AsTimeStamp();
      FAIL() << bad.Kind();
    } catch (const EZrvEngine& e) {
      EXPECT_EQ(e.EngineMessage(), "Variant is not a date/time value");
    }
  }
}

// Switching to a scalar must release the text buffer rather than keep its capacity.
TEST(Variant, SettingAScalarFreesTheText) {
  TZrvVariant v = TZrvVariant::Text(std::u16string(100, u'x'));
  v.SetInteger(1);
  EXPECT_EQ(v.TextValue().capacity(), std::u16string().capacity());
}

} // namespace
} // namespace zarvo
