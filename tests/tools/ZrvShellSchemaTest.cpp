// How .schema describes columns: kind, size, flags and details per kind.
#include "tools/zarvo/ZrvShell.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

using client::TZrvFieldDef;

// Def sets every member of the definition, so the defaults mean no size, no precision, no
// expression and no details, and each row below names only what sets it apart.
TZrvFieldDef Def(int32_t number, const char* name, TZrvDataType type, uint8_t flags,
                 int32_t size = 0, int32_t precision = 0, const char* expression = "",
                 const char* details = "") {
  TZrvFieldDef def;
  def.FieldNo = number;
  def.Name = name;
  def.DataTypeZrv = type;
  def.Flags = flags;
  def.Size = size;
  def.Precision = precision;
  def.CalcExpression = expression;
  def.Details = details;
  return def;
}

TEST(ShellSchemaTest, ColumnsShowKindSizeFlagsAndDetails) {
  const uint8_t null = ZRV_COLUMN_NULLABLE;
  const std::vector<TZrvFieldDef> defs = {
      Def(1, "Id", dtAutoInc, 0),
      Def(2, "Name", dtString, 0, 30),
      Def(3, "Price", dtFloat, null, 0, 2, "0"),
      Def(4, "Gross", dtFloat, null | ZRV_COLUMN_CALCULATED, 0, 2, "Price * 1.2"),
      Def(5, "Qty", dtInteger, null | ZRV_COLUMN_RANGE, 0, 0, "1;99"),
      Def(6, "Status", dtEnum, null, 20, 0, "", "open\nshipped\r\n\npaid"),
      Def(7, "Customer", dtLink, null, 255, 0, "", "Customers"),
  };
  // The expected grid shows how each column is read. Flags 0 print as "required". An expression
  // shows as "default 0" on a plain nullable column, as "= ..." on a calculated one and as "range
  // ..." on a range one. Float shows its precision 2 under Size, while the sizes of Enum and Link
  // are left blank. The enum text "open\nshipped\r\n\npaid" splits on both line-break forms, drops
  // the empty line and joins three values with " | ".
  EXPECT_EQ(shell::FormatGrid(shell::SchemaGrid(defs), shell::TZrvOutputMode::Table),
            "#  Column    Kind         Size  Flags             Details\n"
            "-  --------  -----------  ----  ----------------  ---------------------\n"
            "1  Id        AutoInc            required\n"
            "2  Name      String         30  required\n"
            "3  Price     Float           2  null, default     default 0\n"
            "4  Gross     Float           2  null, calculated  = Price * 1.2\n"
            "5  Qty       Integer            null, range       range 1;99\n"
            "6  Status    Enumeration        null              open | shipped | paid\n"
            "7  Customer  Link               null              -> Customers\n");
}

} // namespace
} // namespace zarvo::test
