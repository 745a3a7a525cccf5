/*
 * Tests converting doubles to and from text. FloatToText gives the short general form, with up to
 * 15 significant digits and an E exponent for large or small magnitudes. TryTextToFloat parses
 * with a chosen decimal separator and reports failure instead of throwing.
 */
#include "util/qvFloatText.h"

#include "util/qvExceptions.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(FloatText, GeneralNumberForm) {
  struct Case {
    double Value;
    const char* Text;
  } cases[] = {
      {1234.57, "1234.57"},
      {0.1, "0.1"},
      {100, "100"},
      {-0.0, "0"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {-2.5, "-2.5"},
      {1e15, "1E15"},
      {999999999999999, "999999999999999"},
      {0.0001, "0.0001"},
      {0.00001234, "1.234E-5"},
      {1.0 / 3, "0.333333333333333"},
      {123456789.123, "123456789.123"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FloatToText(c.Value), c.Text) << c.Value;
}

TEST(FloatText, ParsesDecimalTextIndependentOfLocale) {
  double v = 0;
  EXPECT_TRUE(TryTextToFloat(" -12.5e2 ", v));
  EXPECT_EQ(v, -1250);
  EXPECT_TRUE(TryTextToFloat("3,25", v, ','));
  EXPECT_EQ(v, 3.25);
  // An underflowing value becomes 0 and counts as success, while the overflowing 1e400 below is
  // refused.
  EXPECT_TRUE(TryTextToFloat("1e-400", v));
  EXPECT_EQ(v, 0);
  for (const char* bad : {"", "-", "1e", "1.2.3", "abc", "1e400", "3,25", "0x10", "1 2"})
    EXPECT_FALSE(TryTextToFloat(bad, v)) << bad;
  EXPECT_THROW(TextToFloat("x1"), EqvConvertError);
}

} // namespace
} // namespace zarvo
