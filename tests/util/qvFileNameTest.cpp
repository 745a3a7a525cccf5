// Lexical file-name routines and trimming, shared by the engine, the dataset
// components and the workbench.
#include "util/qvFileName.h"

#include "util/qvTextScan.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(FileName, PartsOfAName) {
  const struct {
    const char* Path;
    const char* Name;
    const char* Dir;
    const char* Ext;
    const char* Base;
  } cases[] = {
      {"/db/Orders.dat", "Orders.dat", "/db", ".dat", "Orders"},
      {"Orders", "Orders", "", "", "Orders"},
      {"/Orders.dat", "Orders.dat", "/", ".dat", "Orders"},
      {"/db/.hidden", ".hidden", "/db", "", ".hidden"}, // a leading dot is no extension
      {"/db.d/plain", "plain", "/db.d", "", "plain"},   // a dot in a folder neither
      {"/db/a.b.dat", "a.b.dat", "/db", ".dat", "a.b"},
      {"/db/", "", "/db", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(ExtractFileName(c.Path), c.Name);
    EXPECT_EQ(ExtractFileDir(c.Path), c.Dir);
    EXPECT_EQ(ExtractFileExt(c.Path), c.Ext);
    EXPECT_EQ(FileBaseName(c.Path), c.Base);
  }
  EXPECT_EQ(ExcludeTrailingDelimiter("/db//"), "/db");
  EXPECT_EQ(ExcludeTrailingDelimiter("/"), "/");
  EXPECT_EQ(ExpandFileName("../x/./y/", "/a/b"), "/a/x/y/");
  EXPECT_EQ(ExpandFileName("/../../z", "/a"), "/z");
}

TEST(TextTrim, SpacesOrBlanksAtBothEnds) {
  EXPECT_EQ(TrimSpaces(std::string_view("  a b  ")), "a b");
  EXPECT_EQ(TrimSpaces(std::string_view("\ta\t")), "\ta\t"); // tabs stay
  EXPECT_EQ(TrimSpaces(std::u16string_view(u" x ")), u"x");
  EXPECT_EQ(TrimBlanks(" \ta b\t "), "a b");
  EXPECT_EQ(TrimBlanks(" \t "), "");
}

} // namespace
} // namespace zarvo
