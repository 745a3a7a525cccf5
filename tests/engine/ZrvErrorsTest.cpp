/*
 * Checks the engine's message table, the insertion of an argument into a message, and the
 * EZrvEngine exception that ZrvRaise throws.
 */
#include "engine/ZrvErrors.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(Messages, TableHoldsTheEngineTexts) {
  EXPECT_EQ(ZrvMessageText(1), "Cannot open file \"%s\"");
  EXPECT_EQ(ZrvMessageText(19), "Record not found");
  EXPECT_EQ(ZrvMessageText(186),
            "The password is invalid (too short, too long or misses the numeric code part for "
            "classic encryption)");
  // Typos are part of the texts.
  EXPECT_EQ(ZrvMessageText(181), "The record ist not in edit mode (call NewRec or ModfiyRec)");
  // Of codes 1 to kZrvMaxErrorCode, 172 have a text; the listed codes, along with 0 and -1, give
  // an empty string.
  int withText = 0;
  for (int code = 1; code <= kZrvMaxErrorCode; ++code)
    if (!ZrvMessageText(code).empty()) ++withText;
  EXPECT_EQ(withText, 172);
  for (int code : {0, 15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 131, 148, 163, 187, -1})
    EXPECT_EQ(ZrvMessageText(code), "") << code;
}

TEST(Messages, FormattingInsertsTheArgument) {
  // %s is replaced by the argument. Code 135's text is the argument alone, a text without %s
  // ignores the argument, and an unknown code gives an empty string.
  EXPECT_EQ(ZrvFormatMessage(88, "orders"), "Table \"orders\" not found");
  EXPECT_EQ(ZrvFormatMessage(135, "just this"), "just this");
  EXPECT_EQ(ZrvFormatMessage(19, "ignored"), "Record not found");
  EXPECT_EQ(ZrvFormatMessage(999, "x"), "");
}

TEST(EngineException, CarriesCodeAndDescription) {
  try {
    // The argument is single-byte text: Description widens 0xFC to U+00FC, what() carries it as
    // UTF-8, and EngineMessage inserts the original byte into code 88's text.
    ZrvRaise(88, "M\xFCller");
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 88);
    EXPECT_EQ(e.Description(), u"M\u00FCller");
    EXPECT_STREQ(e.what(), "Code = 88, Description = M\xC3\xBCller");
    EXPECT_EQ(e.EngineMessage(), "Table \"M\xFCller\" not found");
  }
}

} // namespace
} // namespace zarvo
