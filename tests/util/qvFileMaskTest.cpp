#include "util/qvFileMask.h"

#include <gtest/gtest.h>
#include <string>

namespace zarvo {
namespace {

TEST(FileMask, MatchesStarsQuestionMarksAndCaseLikeFileNames) {
  struct Case {
    std::string Name, Mask;
    bool Matches;
  };
  const Case cases[] = {
      {"Orders.DAT", "*.dat", true},
      {"orders.dat", "ORDERS.DAT", true},
      {"a.b.c", "*.c", true},
      {"a.b.c", "*.b", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "a*", true},
      {"abc", "*c*", true},
      {"abc", "", false},
      {"", "*", true},
      {"", "?", false},
      // A mask ending in ".*" also takes names without an extension.
      {"noext", "*.*", true},
      {".hidden", "*.*", true},
      {"data", "data.*", true},
      {"data.x", "data.*", true},
      {"datax", "data.*", false},
      // "?" is one character, also when it takes several bytes in UTF-8.
      {"Gr\xC3\xBC\xC3\x9F"
       "e.dat",
       "Gr??e.dat", true},
      {"Gr\xC3\xBC\xC3\x9F"
       "e.dat",
       "Gr?e.dat", false},
      // Only a-z fold: accented letters must match exactly.
      {"\xC3\xA4.dat", "\xC3\x84.dat", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchFileMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

TEST(FileMask, ManyStarsAgainstAnAlmostMatchingNameFinishQuickly) {
  const std::string name(4000, 'a');
  EXPECT_FALSE(MatchFileMask(name, "*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchFileMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

} // namespace
} // namespace zarvo
