/*
 * Tests two scanners. NextListElement reads the element at a one-based position of a separated
 * list and moves the position past it. LineColumnToIndex turns a one-based line and column into a
 * zero-based index, for UTF-16 and 8-bit text alike, with LF, CR LF and CR as line ends.
 */
#include "util/qvTextScan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

std::vector<std::u16string> AllElements(std::u16string_view text, char16_t sep, char16_t bracket) {
  std::vector<std::u16string> out;
  // Starts at 1 because positions are one-based; position 0 fails.
  size_t position = 1;
  std::u16string element;
  while (NextListElement(text, sep, bracket, position, element))
    out.push_back(element);
  return out;
}

TEST(TextScan, ListElementsWithAndWithoutBrackets) {
  using V = std::vector<std::u16string>;
  struct Case {
    const char16_t* text;
    char16_t sep;
    char16_t bracket;
    V elements;
  };
  // White space around an element is trimmed, and an element between two separators is empty, but
  // a trailing separator adds none. A bracketed element loses its outer brackets and keeps
  // separators inside. A quote closes itself, and an unclosed bracket takes the rest.
  const Case cases[] = {
      {u"a,b,c", u',', 0, V{u"a", u"b", u"c"}},
      {u"  a ,\tb\r\n, c  ", u',', 0, V{u"a", u"b", u"c"}},
      {u"a,,b", u',', 0, V{u"a", u"", u"b"}},
      {u"a,", u',', 0, V{u"a"}}, // nothing after the last separator
      {u"", u',', 0, V{}},
      {u"(x,y) , z", u',', u'(', V{u"x,y", u"z"}},
      {u"[p;q];{r}", u';', u'[', V{u"p;q", u"{r}"}},
      {u"{a,b}", u',', u'{', V{u"a,b"}},
      {u"'it''s, ok',next", u',', u'\'', V{u"it''s, ok", u"next"}}, // a quote is its own partner
      {u"(unclosed, rest", u',', u'(', V{u"unclosed, rest"}},
      {u"plain,(x,y)", u',', u'(', V{u"plain", u"x,y"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AllElements(c.text, c.sep, c.bracket), c.elements)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(TextScan, ListPositionIsOneBasedAndPastTheEndFails) {
  std::u16string element = u"kept";
  size_t position = 3; // starts at "b"
  EXPECT_TRUE(NextListElement(u"a,bb,c", u',', 0, position, element));
  EXPECT_EQ(element, u"bb");
  // The position lands just after the closing separator; after the last element it is length + 1,
  // here 7.
  EXPECT_EQ(position, 6u); // after the second separator
  EXPECT_TRUE(NextListElement(u"a,bb,c", u',', 0, position, element));
  EXPECT_EQ(element, u"c");
  EXPECT_EQ(position, 7u);
  element = u"kept";
  // Past the end, and at position 0, the call fails and leaves the element unchanged.
  EXPECT_FALSE(NextListElement(u"a,bb,c", u',', 0, position, element));
  position = 0;
  EXPECT_FALSE(NextListElement(u"a", u',', 0, position, element));
  EXPECT_EQ(element, u"kept");
}

TEST(TextScan, LineAndColumnToIndex) {
  // Lines: "ab" (LF), "" (CR LF), "cde" (CR), "f"
  const std::u16string text = u"ab\n\r\ncde\rf";
  struct Case {
    int64_t line, column, index;
  };
  const Case cases[] = {
      {1, 1, 0},  {1, 2, 1},  {1, 3, 2}, // column 3 is the end of line 1
      {1, 4, -1}, {2, 1, 3},  {2, 2, -1}, {3, 1, 5},  {3, 3, 7},    {4, 1, 9},
      {4, 2, 10}, {5, 1, -1}, {0, 1, -1}, {1, 0, -1}, {-3, -3, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineColumnToIndex(text, c.line, c.column), c.index) << c.line << ":" << c.column;
    EXPECT_EQ(LineColumnToIndex(std::string("ab\n\r\ncde\rf"), c.line, c.column), c.index);
  }
  EXPECT_EQ(LineColumnToIndex(u"", 1, 1), 0);
  EXPECT_EQ(LineColumnToIndex(u"x\n", 2, 1), 2);
}

} // namespace
} // namespace zarvo
