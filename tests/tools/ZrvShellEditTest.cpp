// Changing rows from the shell: .insert, .update and .delete go through the
// dataset components, report the engine's errors, and leave the table as it
// was when they fail; .changes counts what they did.
#include "tests/tools/ShellDemoFixture.h"

namespace zarvo::test {
namespace {

using shell::TZrvShellResult;

class ShellEditTest : public ShellDemoTest {
protected:
  // The display texts of `column` in record order, read by another
  // connection.
  std::vector<std::string> Column(const char* table, const char* column) {
    client::TZrvTable data(&Reader());
    data.SetTableName(table);
    data.SetReadOnly(true);
    data.Open();
    std::vector<std::string> values;
    for (data.First(); !data.Eof(); data.Next()) {
      const client::TZrvField& field = *data.FindField(column);
      values.push_back(field.IsNull() ? "(null)" : field.DisplayText());
    }
    return values;
  }
};

TEST_F(ShellEditTest, InsertUpdateAndDeleteChangeWhatOthersRead) {
  EXPECT_EQ(Ok(".changes on"), "");
  EXPECT_EQ(Ok(".insert Products Name=\"Garden hose\" Price=19.5 Category=Garden "
               "Discontinued=true"),
            "changes: 1   total_changes: 1\n");
  std::vector<std::string> names = Column("Products", "Name");
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.back(), "Garden hose");
  EXPECT_EQ(Column("Products", "Price").back(), "19.5");
  EXPECT_EQ(Column("Products", "Category").back(), "Garden");
  EXPECT_EQ(Column("Products", "InStock").back(), "(null)");

  // By position and by value; NULL in any case stores NULL.
  Ok(".update Products 11 Price=21 InStock=5");
  Ok(".update Products \"Name=Garden hose\" Category=null");
  EXPECT_EQ(Column("Products", "Price").back(), "21");
  EXPECT_EQ(Column("Products", "InStock").back(), "5");
  EXPECT_EQ(Column("Products", "Category").back(), "(null)");

  // Dates are read in the display form and in ISO 8601.
  Ok(".update Orders 1 Shipped=2024-01-03");
  Ok(".update Orders 2 Shipped=04.02.2024");
  const std::vector<std::string> shipped = Column("Orders", "Shipped");
  EXPECT_EQ(shipped[0], "03.01.2024");
  EXPECT_EQ(shipped[1], "04.02.2024");

  EXPECT_EQ(Ok(".delete Products Name=\"Seed tray\""), "changes: 1   total_changes: 6\n");
  names = Column("Products", "Name");
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Seed tray"), 0);
}

TEST_F(ShellEditTest, FailedEditsSayWhyAndChangeNothing) {
  const std::vector<std::string> names = Column("Products", "Name");
  const std::vector<std::string> prices = Column("Products", "Price");
  const struct {
    const char* Line;
    const char* ErrStart;
  } cases[] = {
      {".insert Products Price=abc Name=x", "Error: 'abc' is not a valid Float value"},
      {".insert Products Nope=1", "Error: table Products has no column \"Nope\""},
      {".insert Products Price", "Error: \"Price\" is not COLUMN=VALUE"},
      {".insert Products Name=x Category=Hardware", "Error: "}, // not one of its values
      {".insert Products Picture=x", "Error: Products.Picture is a Blob column"},
      {".insert Nowhere Name=x", "Error: Opening dataset: "},
      {".update Products 99 Price=1", "Error: row 99 does not exist (Products has 10 rows)"},
      {".update Products 1 Price=1 Category=Hardware", "Error: "},
      {".update Products 1", "Error: Usage: .update TABLE ROW COLUMN=VALUE ..."},
      {".delete Products Name=Nothing", "Error: no row of Products has Name=Nothing"},
      {".delete Products", "Error: Usage: .delete TABLE ROW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const TResult result = Run(c.Line);
    EXPECT_EQ(result.Result, TZrvShellResult::Error);
    EXPECT_TRUE(result.Err.starts_with(c.ErrStart)) << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  EXPECT_EQ(Column("Products", "Name"), names);
  EXPECT_EQ(Column("Products", "Price"), prices);
  // The shell's own connection sees the same, and goes on working.
  EXPECT_EQ(Ok(".count Products"), "10\n");
}

} // namespace
} // namespace zarvo::test
