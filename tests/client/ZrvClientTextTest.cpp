// Text, number and date conversions of the dataset layer. The code page
// tables are checked against the engine side's conversions (util), which
// the dataset layer may not link.
#include "client/ZrvClientText.h"

#include "client/ZrvClientDateTime.h"
#include "util/qvCodePage.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

using namespace zarvo::client;

// Checks all 256 byte values against the engine's conversions; the streamed b names the failing
// byte.
TEST(ClientTextTest, CodePagesAgreeWithTheEngineForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, char(b));
    EXPECT_EQ(StoredToWide(byte, TZrvCodePage::Windows1252), zarvo::AnsiToWide(byte)) << b;
    EXPECT_EQ(OemToAnsiByte(uint8_t(b)), zarvo::OemToAnsiChar(uint8_t(b))) << b;
    EXPECT_EQ(AnsiToOemByte(uint8_t(b)), zarvo::AnsiToOemChar(uint8_t(b))) << b;
    // Every stored byte survives a round trip through UTF-8.
    for (const TZrvCodePage page : {TZrvCodePage::Windows1252, TZrvCodePage::Oem850}) {
      std::string back;
      // ASSERT stops this test on the first byte that cannot come back from UTF-8.
      ASSERT_TRUE(Utf8ToStored(StoredToUtf8(byte, page), page, back)) << b;
      EXPECT_EQ(back, byte) << b;
    }
  }
}

// Each case states whether Utf8ToWide must accept the text; accepted texts must also encode back
// to the same bytes.
TEST(ClientTextTest, Utf8IsCheckedStrictly) {
  const struct {
    const char* Text;
    bool Valid;
  } cases[] = {
      {"plain", true},
      {"Grüße", true},
      {"\xF0\x9F\x98\x80", true}, // U+1F600
      {"\xC3", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, // surrogate
      {"\xF4\x90\x80\x80", false},
      {"\x80", false},
      {"a\xE2\x82", false},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    EXPECT_EQ(client::Utf8ToWide(c.Text, wide), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(client::WideToUtf8(wide), c.Text);
    }
  }
  // A lone surrogate unit does not fail: WideToUtf8 writes the fixed replacement bytes shown.
  EXPECT_EQ(client::WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  std::string stored;
  EXPECT_TRUE(Utf8ToStored("€ ok", TZrvCodePage::Windows1252, stored));
  EXPECT_EQ(stored, "\x80 ok");
  // A character with no byte in the code page makes Utf8ToStored return false.
  EXPECT_FALSE(Utf8ToStored("☃", TZrvCodePage::Windows1252, stored));
}

// The cases fix where FloatText switches to exponent form: 999999999999999 stays plain but 1e15
// does not, and 0.0001 stays plain while -3e-5 does not.
TEST(ClientTextTest, GeneralNumberForm) {
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {1234.57, "1234.57"}, {0.1, "0.1"},
      {100, "100"},         {-0.5, "-0.5"},
      {1e20, "1E20"},       {1.5e-7, "1.5E-7"},
      {1e15, "1E15"},       {999999999999999, "999999999999999"},
      {0.0001, "0.0001"},   {0, "0"},
      {-3e-5, "-3E-5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatText(c.Value), c.Text) << c.Text;
  double value;
  // Surrounding spaces are accepted, while a comma decimal separator is not.
  EXPECT_TRUE(TryParseFloat(" 1E-3 ", value));
  EXPECT_DOUBLE_EQ(value, 0.001);
  EXPECT_FALSE(TryParseFloat("1,5", value));
  EXPECT_FALSE(TryParseFloat("", value));
  EXPECT_FALSE(TryParseFloat("+-5", value)); // one sign at most
  int64_t integer;
  EXPECT_TRUE(TryParseInteger("+42", integer));
  EXPECT_EQ(integer, 42);
  EXPECT_FALSE(TryParseInteger("4 2", integer));
  EXPECT_FALSE(TryParseInteger("+-5", integer));
}

// The separator picks the field order. Two-digit years expand by a cutoff (04 to 2004, 30 to
// 1930), 29 February holds only in leap years, and year 10000 is out of range.
TEST(ClientDateTimeTest, DatesParseByTheirSeparators) {
  const struct {
    const char* Text;
    int32_t Packed; // 0: invalid
  } cases[] = {
      {"31.12.2004", PackDate(2004, 12, 31)},
      {"4/30/04", PackDate(2004, 4, 30)},
      {"2004-04-30", PackDate(2004, 4, 30)},
      {"1.2.30", PackDate(1930, 2, 1)},
      {"29.2.2000", PackDate(2000, 2, 29)},
      {"29.2.1900", 0},
      {"31.04.2004", 0},
      {"2004-04-31", 0},
      {"1.1.10000", 0},
      {"1.1", 0},
      {"1.1.2000x", 0},
      {"1..2000", 0},
  };
  for (const auto& c : cases) {
    // Seeded with -1 so that a parser that reports success without writing is caught.
    int32_t packed = -1;
    EXPECT_EQ(TryParseDate(c.Text, packed), c.Packed != 0) << c.Text;
    if (c.Packed != 0) {
      EXPECT_EQ(packed, c.Packed) << c.Text;
    }
  }
}

// 24:00 is accepted as the day's end, 86,400,000 ms, but nothing after it. For "12.5", 12 hours is
// 43,200,000 ms, so the expected value puts the 5 in milliseconds.
TEST(ClientDateTimeTest, TimesAndTimestamps) {
  const struct {
    const char* Text;
    int32_t Ms; // -1: invalid
  } times[] = {
      {"24:00", 86'400'000}, {"24:00:01", -1},
      {"12:00 AM", 0},       {"12:30 pm", 45'000'000},
      {"12.5", 43'200'005},  {"12:30:15.500", 45'015'500},
      {"13:00 PM", -1},      {"", -1},
      {"7:60", -1},
  };
  for (const auto& c : times) {
    int32_t ms = -2;
    EXPECT_EQ(TryParseTime(c.Text, ms), c.Ms >= 0) << c.Text;
    if (c.Ms >= 0) {
      EXPECT_EQ(ms, c.Ms) << c.Text;
    }
  }
  TZrvDateTime a, b, timeOnly;
  ASSERT_TRUE(TryParseDateTime("31.12.2004_12:30", a));
  ASSERT_TRUE(TryParseDateTime("31.12.2004 12:30", b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(TryParseDateTime("12:30", timeOnly));
  // A time given alone takes this fixed date.
  EXPECT_EQ(timeOnly.Date, PackDate(1899, 12, 30));
  EXPECT_FALSE(TryParseDateTime("_12:30", a));
  EXPECT_EQ(DateTimeText({PackDate(2021, 3, 1), 8 * 3'600'000 + 5 * 60'000}),
            "01.03.2021_08:05:00.000");
  EXPECT_EQ(DateText(0), "");
  // The second argument counts the parts kept: 1 gives hours, 2 gives hours and minutes.
  EXPECT_EQ(TimeText(45'015'500, 1), "12");
  EXPECT_EQ(TimeText(45'015'500, 2), "12:30");
}

TEST(ClientDateTimeTest, DayNumbersRoundTrip) {
  EXPECT_EQ(DateToDayNumber(PackDate(1, 1, 1)), 367);
  EXPECT_EQ(DayNumberToDate(367), PackDate(1, 1, 1));
  EXPECT_EQ(DayNumberToDate(1), PackDate(0, 1, 1));
  // Steps of 997 sample the range without visiting every day.
  for (int32_t day = 1; day < 3'700'000; day += 997) {
    const int32_t packed = DayNumberToDate(day);
    ASSERT_EQ(DateToDayNumber(packed), day) << day;
  }
  TZrvDateTime point;
  ASSERT_TRUE(RealToDateTime(DateTimeToReal({PackDate(2020, 2, 29), 12'345'678}), point));
  EXPECT_EQ(point, (TZrvDateTime{PackDate(2020, 2, 29), 12'345'678}));
  // Negative and very large reals have no date and are rejected.
  EXPECT_FALSE(RealToDateTime(-1, point));
  EXPECT_FALSE(RealToDateTime(1e12, point));
}

} // namespace
} // namespace zarvo::test
