/*
 * Checks text conversion between the Windows-1252 ANSI code page, UTF-16 wide strings, UTF-8 and
 * the OEM 850 code page, along with ASCII-only case folding and comparison. Each test calls the
 * free functions directly and shares no state. Most checks pair a conversion with its inverse, so
 * a round trip shows any byte that maps wrongly.
 */
#include "util/qvCodePage.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// All 256 bytes go to wide and back. WideToAnsi returns true only when every unit had an ANSI
// form, so any byte without a way back fails the equality.
TEST(CodePage, AnsiAndWideRoundTripEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += char(b);
  std::u16string wide = AnsiToWide(all);
  std::string back;
  EXPECT_TRUE(WideToAnsi(wide, back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(AnsiCharToWide(0x80), u'\u20AC'); // euro sign
  EXPECT_EQ(AnsiCharToWide(0xFC), u'\u00FC'); // u umlaut
}

TEST(CodePage, WideWithoutAnsiFormIsReported) {
  std::string out;
  EXPECT_FALSE(WideToAnsi(u"a\u0416b", out)); // Cyrillic Zhe has no 1252 form
  // The unmappable unit becomes a question mark and the rest is still converted, so the false
  // result marks the loss without stopping the conversion.
  EXPECT_EQ(out, "a?b");
}

TEST(CodePage, Utf8RoundTripsAndRejectsMalformed) {
  const std::u16string text = u"Stra\u00DFe \u20AC \U0001F600";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  std::u16string out;
  // Each input must fail both the converting and the purely validating function, so the two agree
  // on what counts as malformed.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"}) {
    // cut short, overlong, surrogate, above U+10FFFF, no lead byte
    EXPECT_FALSE(Utf8ToWideChecked(bad, out)) << bad;
    EXPECT_FALSE(IsWellFormedUtf8(bad)) << bad;
  }
  EXPECT_TRUE(IsWellFormedUtf8(WideToUtf8(text)));
  EXPECT_TRUE(IsWellFormedUtf8(""));
  std::string ansi;
  EXPECT_TRUE(Utf8ToAnsi("M\xC3\xBCller", ansi));
  EXPECT_EQ(ansi, "M\xFCller");
  EXPECT_EQ(AnsiToUtf8(ansi), "M\xC3\xBCller");
}

TEST(CodePage, Oem850PairIsABijectionFollowingTheCodePages) {
  // Applying both directions gives back every byte, so the two tables are one-to-one over all 256
  // values.
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(OemToAnsiChar(AnsiToOemChar(uint8_t(b))), b);
  EXPECT_EQ(OemToAnsiChar(0x81), 0xFC); // u umlaut
  EXPECT_EQ(OemToAnsiChar(0xE1), 0xDF); // sharp s
  EXPECT_EQ(AnsiToOemChar('A'), 'A');
}

TEST(CodePage, CaseRulesTouchOnlyAsciiLetters) {
  // The accented byte stays as it is while the ASCII letters around it are raised.
  EXPECT_EQ(AnsiUpperCase("m\xFCller"), "M\xFCLLER");
  EXPECT_TRUE(SameText("Orders", "ORDERS"));
  EXPECT_FALSE(SameText("\xFC", "\xDC"));
  EXPECT_TRUE(SameText(u"Orders", u"oRDERS"));
}

} // namespace
} // namespace zarvo
