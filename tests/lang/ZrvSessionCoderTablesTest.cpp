// The compiler against the tables of a real directory database.
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvVariables.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Uses SessionTest's helpers (CreateAndOpen, CreatePeople, Session) unchanged.
class SessionCoderTest : public SessionTest {};

TEST_F(SessionCoderTest, FieldsAndLinksOfOpenTables) {
  CreateAndOpen();
  // Judging by the listing below, column 2 of People is Name.
  int people = CreatePeople("People");
  TZrvTableSpec orders;
  orders.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                    {u"Buyer", TZrvColumnKind::Link, u"People", u"", 0, kDfNullable},
                    {u"Amount", TZrvColumnKind::Float, u"", u"", 2, kDfNullable}};
  ASSERT_EQ(Session.CreateTable("Orders", {}, orders), 0) << Session.Services().LastErrorMessage();
  int number = Session.OpenTable("Orders", {});
  ASSERT_GT(number, 0);

  TZrvSessionCoderTables tables(Session);
  // Table lookup ignores case and also accepts the name with a ".dat" suffix.
  EXPECT_EQ(tables.FindTable("orders"), number);
  EXPECT_EQ(tables.FindTable("PEOPLE.dat"), people);
  EXPECT_EQ(tables.TableName(number), "Orders");
  TZrvVariables variables;
  TZrvCoreCoder coder(1, tables, variables);
  std::string code, text;
  size_t position = 0;
  TZrvTableSet used;
  // Buyer.Name follows the link into People as one CHAIN item, and Amount:8.2 compiles to WIDTH 8
  // DOT 2.
  ASSERT_EQ(
      coder.CompileCalculation(0, number, position, u"Buyer.Name + ':' + Amount:8.2", used, code),
      0)
      << coder.LastError().Number;
  ASSERT_TRUE(DisassembleCode(code, &tables, &variables, text));
  const std::string o = std::to_string(number), p = std::to_string(people);
  EXPECT_EQ(text, "254 CHAIN 1 " + o + ":2 Orders.Buyer > " + p +
                      ":2 People.Name\n43 PLUS\n65 STRING ':'\n"
                      "43 PLUS\n185 FIELD " +
                      o + ":3 Orders.Amount\n58 WIDTH\n68 INT 8\n46 DOT\n68 INT 2\n");
  // The chain marks both the table it starts in and the table it reaches.
  EXPECT_TRUE(used[size_t(number)] && used[size_t(people)]);
  // Closing the linked table makes the chain's target unknown.
  ASSERT_EQ(Session.CloseRelation(people), 0);
  position = 0;
  // With People closed, the link's target table is unknown: the compile fails with -88 and names
  // the table.
  EXPECT_EQ(coder.CompileCalculation(0, number, position, u"Buyer.Name", used, code), -88);
  EXPECT_EQ(coder.LastError().Argument, u"People");
}

} // namespace
} // namespace zarvo::test
