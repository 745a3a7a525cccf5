/*
 * Checks TqvIniFile across parsing, rejection of bad lines, integer reads, writes it refuses, and
 * saving and loading files. Each test builds its own TqvIniFile objects, so no state is shared
 * between tests. The cases show several rules of the class. Section and key lookups ignore case,
 * while Sections and Keys report the spelling first seen. A bad line is skipped without losing the
 * lines around it. Text written by the object parses back to the same text.
 */
#include "viewer/model/qvIniFile.h"

#include "tests/support/TestPaths.h"
#include "viewer/model/qvSmallFile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zarvo {
namespace {

using Keys = std::vector<std::string>;

TEST(IniFile, ReadsSectionsKeysAndValues) {
  TqvIniFile ini;
  // The input mixes CRLF and LF endings, comment lines starting with ';' and '#', and padding
  // around headers, keys and values. The expectations show that padding is trimmed and that the
  // first '=' splits key from value, so Path keeps "/a=b/c".
  ini.Parse("\xEF\xBB\xBF; comment\r\n"
            "# another\n"
            "  [ First ]  \r\n"
            "  Alpha = one two  \r\n"
            "Empty=\n"
            "Path=/a=b/c\n"
            "\n"
            "[Second]\n"
            "n=-12\n");
  EXPECT_EQ(ini.Sections(), Keys({"First", "Second"}));
  EXPECT_EQ(ini.Keys("first"), Keys({"Alpha", "Empty", "Path"}));
  EXPECT_EQ(ini.ReadString("FIRST", "alpha", "?"), "one two");
  EXPECT_EQ(ini.ReadString("First", "Empty", "?"), "");
  EXPECT_EQ(ini.ReadString("First", "Path", "?"), "/a=b/c");
  EXPECT_EQ(ini.ReadString("First", "Missing", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadInteger("Second", "n", 7), -12);
}

// A rejected header such as "[B" also drops the lines under it up to the next valid header. So
// "b=2" is lost, while "[C]" starts a section again.
TEST(IniFile, HostileLinesAreSkippedAndTheRestKept) {
  struct Case {
    const char* what;
    std::string text;
    Keys expectKeysOfA; // keys of section "A" afterwards
    Keys expectSections;
  };
  // The "k=" prefix makes this line two characters longer than kMaxLineLength.
  const std::string longLine = "k=" + std::string(TqvIniFile::kMaxLineLength, 'x');
  // The explicit length keeps the embedded zero bytes, at which a C string would end.
  const std::string garbage("\x00\x01\xFF\xFE[=]\x80\x80\x00zz\x1B", 14);
  const Case cases[] = {
      {"missing bracket ends the section", "[A]\na=1\n[B\nb=2\n[C]\nc=3\n", {"a"}, {"A", "C"}},
      {"empty section name", "[A]\na=1\n[  ]\nb=2\n", {"a"}, {"A"}},
      {"keys before any section", "x=1\n[A]\na=1\n", {"a"}, {"A"}},
      {"line without equals or key", "[A]\njunk\n=v\na=1\n", {"a"}, {"A"}},
      {"duplicate key keeps the first", "[A]\na=1\nA=2\n", {"a"}, {"A"}},
      {"duplicate section merges", "[A]\na=1\n[B]\n[a]\nb=2\n", {"a", "b"}, {"A", "B"}},
      {"over-long line", "[A]\n" + longLine + "\na=1\n", {"a"}, {"A"}},
      {"binary garbage", "[A]\na=1\n" + garbage + "\nb=2\n" + garbage, {"a", "b"}, {"A"}},
      {"invalid UTF-8 value", "[A]\nbad=\xC0\xAF\na=1\n", {"a"}, {"A"}},
      {"over-long header", "[A]\na=1\n[" + std::string(9000, 'S') + "]\nb=2\n", {"a"}, {"A"}},
      {"no final line break", "[A]\na=1", {"a"}, {"A"}},
  };
  for (const Case& c : cases) {
    TqvIniFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(ini.Keys("A"), c.expectKeysOfA) << c.what;
    EXPECT_EQ(ini.Sections(), c.expectSections) << c.what;
  }
  // After the duplicate "A=2", the value kept is the first one.
  TqvIniFile ini;
  ini.Parse("[A]\na=1\nA=2\n");
  EXPECT_EQ(ini.ReadString("A", "a", ""), "1");
}

TEST(IniFile, IntegersOutsideTheirFormTakeTheFallback) {
  TqvIniFile ini;
  // Only an optional sign followed by digits is accepted. A trailing letter, an empty value, a
  // number too large to hold, or a space after the sign gives the fallback, as does a missing key.
  ini.Parse("[N]\na=+42\nb=4x\nc=\nd=99999999999999999999\ne=- 1\n");
  EXPECT_EQ(ini.ReadInteger("N", "a", 0), 42);
  for (const char* key : {"b", "c", "d", "e", "missing"})
    EXPECT_EQ(ini.ReadInteger("N", key, -7), -7) << key;
}

TEST(IniFile, WritesWhatItCanReadBackAndRefusesTheRest) {
  TqvIniFile ini;
  EXPECT_TRUE(ini.WriteString("Recent Tables", "Item1", "/data/x=y/Customer.dat"));
  EXPECT_TRUE(ini.WriteInteger("Position", "Left", -20));
  // Section and key match ignoring case, so this replaces Item1 while keeping the spellings first
  // written.
  EXPECT_TRUE(ini.WriteString("recent tables", "ITEM1", "/data/Orders.dat")); // replaces
  EXPECT_TRUE(ini.WriteString("Recent Tables", "Item2", ""));
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } refused[] = {
      {"S]", "k", "v"},
      {"", "k", "v"},
      {"S", "", "v"},
      {"S", "a=b", "v"},
      {"S", "[k", "v"},
      {"S", ";k", "v"},
      {"S", "k", "a\nb"},
      {"S", "k", " padded "},
      {"S", "k", std::string("a\0b", 3)},
      {"S", "k", "\xFF"},
      {"S", "k", std::string(TqvIniFile::kMaxLineLength, 'v')},
  };
  // The refused forms are: a section containing ']' or empty; a key that is empty, contains '=',
  // or starts with '[' or ';'; a value with a line break, outer spaces, a zero byte or invalid
  // UTF-8; and a line too long. None of these creates section "S".
  for (const auto& r : refused)
    EXPECT_FALSE(ini.WriteString(r.section, r.key, r.value)) << r.key;
  EXPECT_FALSE(ini.SectionExists("S"));

  // Sections come out in the order they were created, each a header followed by key=value lines,
  // with a blank line between sections.
  EXPECT_EQ(ini.Text(),
            "[Recent Tables]\nItem1=/data/Orders.dat\nItem2=\n\n[Position]\nLeft=-20\n");
  TqvIniFile again;
  again.Parse(ini.Text());
  EXPECT_EQ(again.Text(), ini.Text());
}

// Returns every name apart from "." and "..", or nothing if the folder can't be opened. The order
// is readdir's, so callers compare only single-entry lists or counts.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (dirent* entry = readdir(directory))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  closedir(directory);
  return names;
}

TEST(IniFile, SavingReplacesTheFileWholeAndCreatesFolders) {
  test::TempDir temp;
  const std::string path = temp.File("a/b/settings.ini");
  TqvIniFile ini;
  ini.WriteString("S", "k", "first");
  // The first save has to create the missing folders a and b.
  ASSERT_TRUE(ini.SaveToFile(path));
  ini.WriteString("S", "k", "second");
  ASSERT_TRUE(ini.SaveToFile(path));
  TqvIniFile loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.ReadString("S", "k", ""), "second");
  // Only settings.ini remains after two saves, so replacing the file left no temporary file.
  EXPECT_EQ(FolderEntries(temp.File("a/b")), std::vector<std::string>{"settings.ini"});

  // A target that cannot be replaced (a folder) fails and leaves no
  // temporary file behind.
  ASSERT_EQ(mkdir(temp.File("a/b/taken.ini").c_str(), 0755), 0);
  EXPECT_FALSE(ini.SaveToFile(temp.File("a/b/taken.ini")));
  // The two entries are settings.ini and the taken.ini folder.
  EXPECT_EQ(FolderEntries(temp.File("a/b")).size(), 2u);
  // A folder on the way that is a file.
  EXPECT_FALSE(ini.SaveToFile(temp.File("a/b/settings.ini/x.ini")));
}

TEST(IniFile, LoadingRefusesMissingFoldersAndOversizedFiles) {
  test::TempDir temp;
  TqvIniFile ini;
  ini.Parse("[Kept]\nk=v\n");
  // A failed load also discards the sections held before, so "Kept" is gone.
  EXPECT_FALSE(ini.LoadFromFile(temp.File("missing.ini")));
  EXPECT_TRUE(ini.Sections().empty());
  EXPECT_FALSE(ini.LoadFromFile(temp.Path())); // a folder
  const std::string big = temp.File("big.ini");
  // The "[A]\n" header puts this file four bytes over kMaxFileSize.
  ASSERT_TRUE(ReplaceSmallFile(big, "[A]\n" + std::string(TqvIniFile::kMaxFileSize, ';')));
  EXPECT_FALSE(ini.LoadFromFile(big));
}

} // namespace
} // namespace zarvo
