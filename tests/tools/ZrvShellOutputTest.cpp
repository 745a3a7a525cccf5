// The shell's output forms (table, box, markdown, csv, list, line, json)
// with their options, and the helpers
// that shorten memos and describe blobs.
#include "tools/zarvo/ZrvShellOutput.h"

#include <gtest/gtest.h>
#include <sstream>

namespace zarvo::test {
namespace {

using shell::TZrvCell;
using shell::TZrvGrid;
using shell::TZrvOutputMode;

// Numbers, NULL, text with a comma, a quote, a line break and a non-ASCII
// letter: every rule of every form has something to act on.
TZrvGrid SampleGrid() {
  // Four columns covering number, text, number and boolean cells, so alignment, quoting and null
  // handling all appear in each mode.
  TZrvGrid grid;
  grid.Columns = {"Id", "Name", "Price", "Ok"};
  grid.Rows.push_back({TZrvCell::Number("1"), TZrvCell::Text("Café, \"Central\""),
                       TZrvCell::Number("12.5"), TZrvCell::Boolean(true)});
  grid.Rows.push_back({TZrvCell::Number("10"), TZrvCell::Text("two\nlines"), TZrvCell::Null(),
                       TZrvCell::Boolean(false)});
  return grid;
}

// Table, markdown and box replace the line break with a space, csv keeps it inside quotes, json
// escapes it, and list and line print it raw. Widths count characters, not bytes, so "Café" counts
// as four even though é takes two bytes in UTF-8.
TEST(ShellOutputTest, EachModeRendersTheSameGrid) {
  const struct {
    TZrvOutputMode Mode;
    const char* Expected;
  } cases[] = {
      {TZrvOutputMode::Table, "Id  Name             Price  Ok\n"
                              "--  ---------------  -----  -----\n"
                              " 1  Café, \"Central\"   12.5  true\n"
                              "10  two lines               false\n"},
      {TZrvOutputMode::Csv, "Id,Name,Price,Ok\n"
                            "1,\"Café, \"\"Central\"\"\",12.5,true\n"
                            "10,\"two\nlines\",,false\n"},
      {TZrvOutputMode::Json,
       "[\n"
       "  {\"Id\": 1, \"Name\": \"Café, \\\"Central\\\"\", \"Price\": 12.5, \"Ok\": true},\n"
       "  {\"Id\": 10, \"Name\": \"two\\nlines\", \"Price\": null, \"Ok\": false}\n"
       "]\n"},
      {TZrvOutputMode::List, "Id|Name|Price|Ok\n"
                             "1|Café, \"Central\"|12.5|true\n"
                             "10|two\nlines||false\n"},
      {TZrvOutputMode::Line, "   Id = 1\n"
                             " Name = Café, \"Central\"\n"
                             "Price = 12.5\n"
                             "   Ok = true\n"
                             "\n"
                             "   Id = 10\n"
                             " Name = two\nlines\n"
                             "Price = \n"
                             "   Ok = false\n"},
      {TZrvOutputMode::Markdown, "| Id  | Name            | Price | Ok    |\n"
                                 "| --: | --------------- | ----: | ----- |\n"
                                 "|   1 | Café, \"Central\" |  12.5 | true  |\n"
                                 "|  10 | two lines       |       | false |\n"},
      {TZrvOutputMode::Box, "┌────┬─────────────────┬───────┬───────┐\n"
                            "│ Id │ Name            │ Price │ Ok    │\n"
                            "├────┼─────────────────┼───────┼───────┤\n"
                            "│  1 │ Café, \"Central\" │  12.5 │ true  │\n"
                            "│ 10 │ two lines       │       │ false │\n"
                            "└────┴─────────────────┴───────┴───────┘\n"},
  };
  // Formatting with a bare mode uses that mode's default options.
  for (const auto& c : cases)
    EXPECT_EQ(shell::FormatGrid(SampleGrid(), c.Mode), c.Expected) << shell::OutputModeName(c.Mode);
}

TEST(ShellOutputTest, HeadersNullTextAndSeparatorsApplyWhereTheyMean) {
  shell::TZrvOutputOptions options = shell::TZrvOutputOptions::ForMode(TZrvOutputMode::Csv);
  options.Headers = false;
  options.NullText = "NULL";
  options.Separator = ";";
  // A field holding the separator is quoted, a comma alone would not be.
  EXPECT_EQ(shell::FormatGrid(SampleGrid(), options), "1;\"Café, \"\"Central\"\"\";12.5;true\n"
                                                      "10;\"two\nlines\";NULL;false\n");
  // The same options in table mode drop both the header and the dash lines and print NullText in
  // the empty cell. Widths then come from the data alone: the Price column is 4 wide, from "12.5"
  // and "NULL".
  options.Mode = TZrvOutputMode::Table;
  EXPECT_EQ(shell::FormatGrid(SampleGrid(), options), " 1  Café, \"Central\"  12.5  true\n"
                                                      "10  two lines        NULL  false\n");
  // JSON keeps null and its names whatever the options say.
  options.Mode = TZrvOutputMode::Json;
  // Json output stays byte for byte the default, even with headers off, a null text and a
  // separator set.
  EXPECT_EQ(shell::FormatGrid(SampleGrid(), options),
            shell::FormatGrid(SampleGrid(), TZrvOutputMode::Json));
  // Changing the mode brings its own separator and keeps the rest.
  const shell::TZrvOutputOptions list =
      shell::TZrvOutputOptions::ForMode(TZrvOutputMode::List, options);
  EXPECT_EQ(list.Separator, "|");
  EXPECT_EQ(list.NullText, "NULL");
  EXPECT_FALSE(list.Headers);
}

// Each streaming mode must write a row as soon as it is given and, after Finish, end up with the
// same text that FormatGrid produces for the whole grid.
TEST(ShellOutputTest, StreamedFormsWriteEachRowAtOnce) {
  for (const TZrvOutputMode mode :
       {TZrvOutputMode::Csv, TZrvOutputMode::List, TZrvOutputMode::Line, TZrvOutputMode::Json}) {
    std::ostringstream out;
    shell::TZrvRowWriter writer(out, shell::TZrvOutputOptions::ForMode(mode), {"v"});
    // Taken after construction, so any header written by the constructor does not count as output
    // of the row.
    const size_t before = out.str().size();
    writer.Row({TZrvCell::Number("7")});
    EXPECT_GT(out.str().size(), before) << shell::OutputModeName(mode);
    EXPECT_NE(out.str().find('7'), std::string::npos);
    writer.Finish();
    // This also covers the closing bracket that json writes in Finish.
    EXPECT_EQ(out.str(), shell::FormatGrid(TZrvGrid{{"v"}, {{TZrvCell::Number("7")}}}, mode));
  }
  std::ostringstream out;
  // Box mode cannot stream: column widths are known only after the last row.
  shell::TZrvRowWriter writer(out, shell::TZrvOutputOptions::ForMode(TZrvOutputMode::Box), {"v"});
  writer.Row({TZrvCell::Number("7")});
  EXPECT_EQ(out.str(), ""); // widths are known only at the end
}

TEST(ShellOutputTest, EmptyResultsStillShowTheirColumns) {
  TZrvGrid grid;
  grid.Columns = {"A", "Longer"};
  // With no rows, the column widths come from the header names alone.
  EXPECT_EQ(shell::FormatGrid(grid, TZrvOutputMode::Table), "A  Longer\n-  ------\n");
  EXPECT_EQ(shell::FormatGrid(grid, TZrvOutputMode::Csv), "A,Longer\n");
  // Json prints an empty array and no column names.
  EXPECT_EQ(shell::FormatGrid(grid, TZrvOutputMode::Json), "[]\n");
}

TEST(ShellOutputTest, CsvQuotesOnlyWhatNeedsIt) {
  TZrvGrid grid;
  grid.Columns = {"v"};
  // A leading or trailing space, a quote or a carriage return forces quoting; plain text and the
  // empty string do not, so the empty string becomes a bare empty line.
  for (const char* text : {"plain", " lead", "trail ", "a\"b", "a\rb", ""})
    grid.Rows.push_back({TZrvCell::Text(text)});
  EXPECT_EQ(shell::FormatGrid(grid, TZrvOutputMode::Csv),
            "v\nplain\n\" lead\"\n\"trail \"\n\"a\"\"b\"\n\"a\rb\"\n\n");
}

TEST(ShellOutputTest, JsonEscapesControlCharacters) {
  EXPECT_EQ(shell::JsonString(std::string("a\tb\\c\x01\x7F")), "\"a\\tb\\\\c\\u0001\\u007f\"");
}

// Max counts characters, not bytes, and "..." is added beyond it. A line break cuts the text at
// the first line, with "..." only if text follows the break, so a lone trailing newline is simply
// dropped.
TEST(ShellOutputTest, AbbreviateKeepsTheFirstLineAndWholeCharacters) {
  const struct {
    const char* Text;
    size_t Max;
    const char* Expected;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"longer than ten", 10, "longer tha..."},
      {"first\nsecond", 10, "first..."},
      {"first\n", 10, "first"},
      {"ääääää", 3, "äää..."}, // two bytes each: never cut inside one
      {"", 5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::Abbreviate(c.Text, c.Max), c.Expected) << c.Text;
  // Four characters in nine bytes: ä, ö and ü take two bytes each and € takes three.
  EXPECT_EQ(shell::TextWidth("äöü€"), 4u);
}

// The format is recognised from the leading bytes, and the size is the full byte count, with the
// singular "byte" for one.
TEST(ShellOutputTest, BlobsAreDescribedByTheirFormat) {
  const struct {
    std::string Bytes;
    const char* Expected;
  } cases[] = {
      {std::string("\xFF\xD8\xFF\xE0rest", 8), "<JPEG image, 8 bytes>"},
      {"GIF89a......", "<GIF image, 12 bytes>"},
      {"\x89PNG\r\n\x1A\n", "<PNG image, 8 bytes>"},
      {"BM" + std::string(60, '\0'), "<BMP image, 62 bytes>"},
      {"BM", "<blob, 2 bytes>"}, // too short for a bitmap header
      {"x", "<blob, 1 byte>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::DescribeBlob(c.Bytes), c.Expected);
}

// Names round-trip only in lower case, and parsing is case-sensitive, so "CSV" is refused.
TEST(ShellOutputTest, ModeNamesRoundTrip) {
  for (const char* name : {"table", "csv", "json", "list", "line", "markdown", "box"}) {
    TZrvOutputMode mode;
    ASSERT_TRUE(shell::ParseOutputMode(name, mode));
    EXPECT_STREQ(shell::OutputModeName(mode), name);
  }
  TZrvOutputMode mode;
  EXPECT_FALSE(shell::ParseOutputMode("html", mode));
  EXPECT_FALSE(shell::ParseOutputMode("CSV", mode));
}

} // namespace
} // namespace zarvo::test
