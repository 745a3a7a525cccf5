#include "util/qvOutString.h"

#include <cstring>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(OutString, GivesBackWhicheverFormTheCalleeFilled) {
  struct Case {
    const char* Ansi;     // null: not set
    const char16_t* Wide; // null: not set
    std::string AsString;
    std::u16string AsWide;
  };
  const Case cases[] = {
      {nullptr, nullptr, "", u""},
      {"Gr\xFC\xDF"
       "e",
       nullptr,
       "Gr\xFC\xDF"
       "e",
       u"Gr\u00FC\u00DFe"},
      {nullptr, u"Gr\u00FC\u00DFe",
       "Gr\xFC\xDF"
       "e",
       u"Gr\u00FC\u00DFe"},
      {nullptr, u"\u0416x", "?x", u"\u0416x"}, // no 8-bit form
      {"ansi", u"wide", "ansi", u"wide"},      // each reader keeps its own form
  };
  for (const Case& c : cases) {
    TqvOutString out;
    // Buffers larger than the text: the callee stops at a NUL.
    if (c.Ansi) std::memcpy(out.AnsiBuffer(16), c.Ansi, std::strlen(c.Ansi));
    if (c.Wide) {
      const std::u16string wide(c.Wide);
      std::copy(wide.begin(), wide.end(), out.WideBuffer(16));
    }
    EXPECT_EQ(out.AsString(), c.AsString);
    EXPECT_EQ(out.AsWideString(), c.AsWide);
  }
}

} // namespace
} // namespace zarvo
