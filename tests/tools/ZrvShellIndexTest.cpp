// The shell's .index commands and .show in index order, on a copy of the
// demo database.
#include "tests/tools/ShellDemoFixture.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zarvo::test {
namespace {

using shell::TZrvShellResult;

// ShellIndexTest adds three helpers. One parses what the shell prints in csv mode. One reads index
// definitions through a separate table connection rather than through the shell. One appends
// products straight into the table, so the unique index is tested on writes that do not pass
// through the shell.
class ShellIndexTest : public ShellDemoTest {
protected:
  // The records of CSV text: fields split at commas, "…" quoted fields with
  // doubled quotes, line breaks inside quotes kept.
  static std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
    // Starts with one record holding one empty field, so the first character always has a field to
    // append to; a newline opens a fresh record in the same shape. Example: "a,b\nc" gives
    // {{"a","b"},{"c"}}.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      std::vector<std::string>& record = records.back();
      if (quoted) {
        // Inside quotes a doubled quote stands for one literal quote, and the index moves past the
        // second one so it is not taken as the closing quote: "a""b" gives a"b.
        if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
          record.back() += text[++i];
        else if (c == '"')
          quoted = false;
        else
          record.back() += c;
      } else if (c == '"') {
        // The opening quote only switches state and is not stored; text already in the field
        // before it is kept.
        quoted = true;
      } else if (c == ',') {
        record.emplace_back();
      } else if (c == '\n') {
        // Outside quotes a newline ends the record; inside quotes it stays in the field through
        // the branch above.
        records.emplace_back(1);
      } else {
        record.back() += c;
      }
    }
    // Output that ends in "\n" leaves a last record with one empty field; dropping it keeps one
    // record per printed line. Empty input gives no records at all.
    if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
    return records;
  }

  // Column `column` (from 0) of what `show` prints in csv mode, one entry per
  // row.
  std::vector<std::string> ShownColumn(const std::string& show, size_t column) {
    // The helper always switches back to table mode afterwards, not to whatever mode was set
    // before, so callers must not rely on an earlier .mode surviving this call.
    Ok(".mode csv");
    const auto records = CsvRecords(Ok(show));
    Ok(".mode table");
    std::vector<std::string> values;
    // Starts at 1 to skip the header record, which relies on headers being on.
    for (size_t i = 1; i < records.size(); ++i) {
      // A short record fails the test but still adds an empty entry, so the result keeps one entry
      // per row and later comparisons show the mismatch in full.
      EXPECT_GT(records[i].size(), column);
      values.push_back(records[i].size() > column ? records[i][column] : "");
    }
    return values;
  }

  // The index rows of `.schema TABLE`: "name|fields|options".
  std::vector<std::string> SchemaIndexes(const std::string& table) {
    std::vector<std::string> indexes;
    // Opened on Reader() in read-only mode, this shows the indexes as another connection sees
    // them, independent of the shell session.
    client::TZrvTable reader(&Reader());
    reader.SetTableName(table);
    reader.SetReadOnly(true);
    reader.Open();
    for (const client::TZrvIndexDef& index : reader.IndexDefs())
      indexes.push_back(index.Name + "|" + index.Fields + "|" + std::to_string(index.Options));
    return indexes;
  }

  // Appends a product named `name` costing `price`.
  void AddProduct(const std::string& name, double price) {
    // Posting through its own connection means a refused key surfaces as an EZarvoDBError thrown
    // from Post, which the unique-index check below expects.
    client::TZrvTable table(&Reader());
    table.SetTableName("Products");
    table.Open();
    table.Append();
    table.FieldByName("Name").SetAsString(name);
    table.FieldByName("Price").SetAsFloat(price);
    table.Post();
  }
};

TEST_F(ShellIndexTest, CreatedIndexesOrderShowAndAppearInSchemaUntilDropped) {
  // A lower-case name that sorts first only when case is ignored, and a price of 7.5 that ties
  // with Seed tray for the secondary key of ByPriceName.
  AddProduct("anvil", 7.5);
  AddProduct("zip ties", 3);
  // Column 1 is Name; this record-order list is the base that the sorted expectations are built
  // from.
  const std::vector<std::string> recordOrder = ShownColumn(".show Products all", 1);

  Ok(".index create Products ByPriceDown Price descending");
  Ok(".index create Products ByNameNoCase Name unique nocase");
  // The field list is quoted so that "Price;-Name" reaches the shell as one argument, with the
  // minus marking Name as a descending second key.
  Ok(".index create Products ByPriceName \"Price;-Name\"");
  const std::string schema = Ok(".schema Products");
  // These matches depend on the schema's column padding, so a change in the width of the name
  // column breaks them.
  EXPECT_NE(schema.find("ByPriceDown   -Price"), std::string::npos) << schema;
  EXPECT_NE(schema.find("ByNameNoCase  Name"), std::string::npos) << schema;
  EXPECT_NE(schema.find("ByPriceName   Price;-Name"), std::string::npos) << schema;

  // Text keys compare without regard to case: "anvil" before "Claw hammer".
  std::vector<std::string> names = recordOrder;
  // Takes its argument by value and lowers a copy; the cast to unsigned char keeps non-ASCII bytes
  // from reaching tolower as negative values.
  const auto lower = [](std::string text) {
    for (char& c : text)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The expected ByNameNoCase order, built by comparing lower-cased names byte by byte.
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  EXPECT_EQ(ShownColumn(".show Products all by ByNameNoCase", 1), names);

  // Descending prices; on equal prices (7.5 twice) Name descending.
  const std::vector<std::string> down = ShownColumn(".show Products all by ByPriceDown", 3);
  std::vector<double> prices;
  for (const std::string& price : down)
    prices.push_back(std::stod(price));
  // Checking the reversed sequence for ascending order means the prices never increase, while
  // equal prices are allowed.
  EXPECT_TRUE(std::is_sorted(prices.rbegin(), prices.rend())) << ::testing::PrintToString(down);
  // The count check makes sure that showing rows in index order dropped none of them.
  EXPECT_EQ(prices.size(), recordOrder.size());
  const std::vector<std::string> byPriceName = ShownColumn(".show Products all by ByPriceName", 1);
  const auto seed = std::find(byPriceName.begin(), byPriceName.end(), "Seed tray");
  ASSERT_NE(seed, byPriceName.end());
  // seed[1] is the row shown right after Seed tray; both cost 7.5, so this checks the descending
  // Name key on the tie.
  EXPECT_EQ(seed[1], "anvil") << ::testing::PrintToString(byPriceName);

  // The unique index refuses a second "Seed tray".
  EXPECT_THROW(AddProduct("seed TRAY", 1), client::EZarvoDBError);

  // A limit with an order shows the first rows of that order.
  EXPECT_EQ(ShownColumn(".show Products 2 by ByNameNoCase", 1),
            std::vector<std::string>(names.begin(), names.begin() + 2));

  // Rebuilding keeps what the indexes hold.
  Ok(".index rebuild Products ByNameNoCase");
  // Without an index name, every index of the table is rebuilt.
  Ok(".index rebuild Products");
  EXPECT_EQ(ShownColumn(".show Products all by ByNameNoCase", 1), names);

  Ok(".index drop Products ByPriceDown");
  // The name is given in lower case yet removes ByNameNoCase.
  Ok(".index drop Products bynamenocase"); // index names ignore case
  const std::string after = Ok(".schema Products");
  EXPECT_EQ(after.find("ByPriceDown"), std::string::npos) << after;
  EXPECT_EQ(after.find("ByNameNoCase"), std::string::npos) << after;
  EXPECT_NE(after.find("ByPriceName"), std::string::npos) << after;
  // Other connections see the same.
  const std::vector<std::string> indexes = SchemaIndexes("Products");
  // Exactly one index name starts with "ByPrice" on the second connection: ByPriceName remains and
  // ByPriceDown is gone there as well.
  EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(),
                          [](const std::string& index) { return index.starts_with("ByPrice"); }),
            1);
}

// Each command must fail with no output, leave the session usable and leave the table's index list
// exactly as it was.
TEST_F(ShellIndexTest, FailuresAreReportedAndChangeNothing) {
  const std::vector<std::string> before = SchemaIndexes("Products");
  const struct {
    std::string Line;
    std::string ErrStart;
  } cases[] = {
      // Category repeats: no unique index is left behind.
      {".index create Products ByCategory Category unique",
       "Error: Creating index \"ByCategory\": "},
      {".index create Products ByNothing Nope", "Error: Creating index \"ByNothing\": "},
      {".index create Products sys_Mine Name", "Error: Creating index \"sys_Mine\": "},
      {".index create Products BYNAME Name",
       "Error: table Products already has an index named \"ByName\" (.index drop Products ByName "
       "removes it)"},
      {".index create Products " + std::string(41, 'x') + " Name",
       "Error: the index name \"" + std::string(41, 'x') +
           "\" has 41 characters; names have at "
           "most 40"},
      {".index create Products Pictures Picture", "Error: Creating index \"Pictures\": "},
      {".index create Nowhere ByName Name", "Error: Opening dataset: "},
      {".index create Products ByName2 Name backwards",
       "Error: unknown index option \"backwards\""},
      {".index create Products ByName2", "Error: Usage: .index create TABLE NAME FIELDS"},
      {".index drop Products sys_Inr",
       "Error: \"sys_Inr\" is an index the table keeps itself (system); it cannot be dropped"},
      {".index drop Products Nope", "Error: table Products has no index \"Nope\""},
      {".index drop Products", "Error: Usage: .index drop TABLE NAME"},
      {".index rebuild Products Nope", "Error: Rebuilding index \"Nope\": "},
      {".index rebuild", "Error: Usage: .index rebuild TABLE [NAME]"},
      {".index rename Products ByName", "Error: Usage: .index create"},
      {".show Products by Nope", "Error: Setting index \"Nope\": "},
      {".show Products 3 by", "Error: Usage: .show TABLE [LIMIT] [by INDEX]"},
      {".show Products 3 sorted ByName", "Error: Usage: .show TABLE [LIMIT] [by INDEX]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const TResult result = Run(c.Line);
    EXPECT_EQ(result.Result, TZrvShellResult::Error);
    // Only the start of the message is fixed, because the part after the colon comes from the
    // engine.
    EXPECT_TRUE(result.Err.starts_with(c.ErrStart)) << result.Err;
    EXPECT_EQ(result.Out, "");
    // The shell goes on.
    EXPECT_EQ(Ok(".count Products"), "10\n");
  }
  // Comparing name, fields and options of every index shows that no failed create, for example the
  // unique index on repeating Category values, left a partial index behind.
  EXPECT_EQ(SchemaIndexes("Products"), before);
}

} // namespace
} // namespace zarvo::test
