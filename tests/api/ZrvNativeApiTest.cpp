// The native language behind the C interface on a real table: defaults,
// calculated columns, check constraints (error 167), filters with their
// options, ranges from conditions, deleting a filtered view and an
// expression index.
#include "api/ZrvApiRegistry.h"
#include "engine/ZrvCursor.h"
#include "engine/session/ZrvLocalSession.h"
#include "lang/ZrvZplExpressions.h"
#include "tests/api/ApiColumn.h"
#include "tests/support/TestPaths.h"
#include "zarvo/zarvo.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace zarvo::test {
namespace {

// "orders" (level 4): Id AutoInc, Name String(20), Amount Float, Qty Integer
// defaulting to 5, Total = Amount * Qty, and the check "Amount >= 0".
class NativeApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    Session = ZrvCreateSession(nullptr);
    ASSERT_GT(Session, 0);
    const std::string database = Directory.File("db");
    ASSERT_EQ(ZrvCreateDatabase(Session, ZRV_DATABASE_DIRECTORY, database.c_str(), 0, 0, nullptr),
              0);
    ASSERT_EQ(ZrvOpenDatabase(Session, database.c_str(), nullptr, nullptr, 0), 0);
    const ZrvColumnDescriptor columns[] = {
        ApiColumn("Id", ZRV_KIND_AUTOINC, 1), ApiColumn("Name", ZRV_KIND_STRING, 20),
        ApiColumn("Amount", ZRV_KIND_FLOAT, 2), ApiColumn("Qty", ZRV_KIND_INTEGER, 0, 0, "2 + 3"),
        ApiColumn("Total", ZRV_KIND_FLOAT, 2, ZRV_COLUMN_CALCULATED, "Amount * Qty")};
    ZrvCheckSpec check{};
    std::strcpy(check.Name, "Positive");
    const std::u16string condition = u"Amount >= 0";
    std::memcpy(check.Text, condition.data(), condition.size() * 2);
    ZrvTableDescription table{};
    std::strcpy(table.FileName, "orders");
    table.Level = 4;
    ZrvTableSpecLists lists{};
    lists.Columns = columns;
    lists.ColumnCount = 5;
    lists.Checks = &check;
    lists.CheckCount = 1;
    ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
    Relation = ZrvOpenTable(Session, u"orders", nullptr, ZRV_RIGHTS_ALL, 0, 0);
    ASSERT_GT(Relation, 0);
    Cursor = ZrvOpenCursor(Relation, "orders");
    ASSERT_GT(Cursor, 0);
  }
  void TearDown() override {
    if (Session > 0) {
      EXPECT_EQ(ZrvCloseSession(Session), 0);
    }
  }

  int32_t Add(const char* name, const char* amount, const char* qty = nullptr) {
    if (int32_t s = ZrvInsert(Cursor); s < 0) return s;
    ZrvSetFieldData(Cursor, 2, name);
    ZrvSetFieldData(Cursor, 3, amount);
    if (qty) ZrvSetFieldData(Cursor, 4, qty);
    const int32_t status = ZrvAppend(Cursor);
    if (status < 0) ZrvCancelInsert(Cursor);
    return status;
  }
  std::string Field(int column) {
    char16_t buffer[64] = {};
    const int32_t n = ZrvGetFieldData(Cursor, column, 0, buffer, 63);
    if (n < 0) return "error " + std::to_string(n);
    return std::string(buffer, buffer + n);
  }
  // The Names of the view, in its order.
  std::string Names() {
    std::string out;
    for (int32_t s = ZrvFirst(Cursor); s > 0; s = ZrvGetRecord(Cursor, ZRV_RECORD_NEXT))
      out += (out.empty() ? "" : ",") + Field(2);
    return out;
  }
  std::string LastError() {
    char buffer[256] = {};
    const int32_t number = ZrvGetLastError(Session, buffer, sizeof buffer);
    return std::to_string(number) + " " + buffer;
  }

  TempDir Directory;
  ZrvSession Session = 0;
  ZrvRelation Relation = 0;
  ZrvCursor Cursor = 0;
};

TEST_F(NativeApiTest, DefaultsCalculatedColumnsAndChecksOnInsert) {
  ASSERT_EQ(Add("Anna", "2.5"), 0);
  EXPECT_EQ(Field(4), "5");     // the default expression
  EXPECT_EQ(Field(5), "12.50"); // Amount * Qty
  ASSERT_EQ(Add("Bert", "1.5", "4"), 0);
  EXPECT_EQ(Field(5), "6.00");
  // The check refuses a negative amount with error 167 and its text.
  EXPECT_LT(Add("Cleo", "-1"), 0);
  EXPECT_EQ(LastError(), "167 The record violates a constraint: \"Amount >= 0\"");
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
  // Also when an edit would break it; the stored row stays as it was.
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  ASSERT_EQ(ZrvEdit(Cursor), 0);
  ASSERT_EQ(ZrvSetFieldData(Cursor, 3, "-7"), 0);
  EXPECT_LT(ZrvPost(Cursor), 0);
  EXPECT_EQ(ZrvCancel(Cursor), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  EXPECT_EQ(Field(3), "2.50");
}

TEST_F(NativeApiTest, ExpressionsOverTheCurrentRecord) {
  char16_t buffer[64];
  auto eval = [&](const char16_t* text) {
    const int32_t n = ZrvEvaluate(Cursor, text, buffer, 63);
    return n < 0 ? "error " + LastError() : std::string(buffer, buffer + n);
  };
  EXPECT_EQ(eval(u"Amount"), "<null>"); // no row: fields are NULL
  ASSERT_EQ(Add("Anna", "2.5"), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  EXPECT_EQ(eval(u"Amount * 2 + Qty"), "10");
  EXPECT_EQ(eval(u"Name + '!'"), "Anna!");
  EXPECT_EQ(eval(u"7 / 2"), "3.5");
  EXPECT_EQ(eval(u"1.5.2024 + 1"), "02.05.2024");
  EXPECT_EQ(eval(u"Amount Div 2"), "error 44 Type mismatch: Real -> Integer"); // strict
  EXPECT_EQ(eval(u"Qty / 0"), "error 178 Division by zero");
  EXPECT_EQ(ZrvEvaluate(Cursor, u"Qty / 0", buffer, 63), ZRV_ERR_INVALID_EXPRESSION);
  EXPECT_EQ(ZrvGetExpressionErrorPosition(Session), 7); // a runtime error: behind "Qty / 0"
  EXPECT_EQ(eval(u"Amount + Nothing"), "error 50 Unknown identifier \"Nothing\"");
  EXPECT_EQ(ZrvGetExpressionErrorPosition(Session), 9);
}

// On a table stored in files: aggregates over a loop, SetAuto (never at or
// below an id in use), FSum and a record copied through an array.
TEST_F(NativeApiTest, AggregatesAndTableRoutinesOnAStoredTable) {
  for (auto [name, amount] : {std::pair{"A", "1"}, {"B", "2"}, {"C", "4"}})
    ASSERT_EQ(Add(name, amount), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  char16_t buffer[64];
  auto eval = [&](const char16_t* text) {
    const int32_t n = ZrvEvaluate(Cursor, text, buffer, 63);
    return n < 0 ? "error " + LastError() : std::string(buffer, buffer + n);
  };
  EXPECT_EQ(eval(u"LoopRecs(Amount > 1); Sum(Amount) + Count(Name) * 100"), "206");
  EXPECT_EQ(eval(u"LoopRecs(Amount > 0); Avg(Amount)"), "2.33333333333333");
  EXPECT_EQ(eval(u"FSum(0, 3)"), "7");
  EXPECT_EQ(eval(u"SetAuto(0, 2)"), "4");
  EXPECT_EQ(eval(u"SetAuto(0, 100)"), "100");
  ASSERT_EQ(Add("D", "8"), 0);
  EXPECT_EQ(Field(1), "100");
  EXPECT_EQ(eval(u"SetAuto(0, 7)"), "101");
  // NewTable: an empty table with the columns, inside the database only.
  EXPECT_EQ(eval(u"NewTable(0, 'copy', 50)"), "0");
  EXPECT_EQ(eval(u"NewTable(0, 'copy')"), "-72");
  EXPECT_EQ(eval(u"NewTable(0, '../evil') * 10 + NewTable(0, '/tmp/evil')"), "-1903");
  EXPECT_FALSE(std::filesystem::exists(Directory.File("evil.dat")));
  EXPECT_EQ(eval(u"NewTable(0, 'copy2', 0)"), "error 43 The value is outside the allowed range");
  const ZrvRelation copy = ZrvOpenTable(Session, u"copy", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(copy, 0);
  const ZrvCursor rows = ZrvOpenCursor(copy, "copy");
  ASSERT_GT(rows, 0);
  EXPECT_EQ(ZrvGetRecordCount(rows), 0);
  ASSERT_EQ(ZrvInsert(rows), 0);
  ASSERT_EQ(ZrvSetFieldData(rows, 2, "E"), 0);
  ASSERT_EQ(ZrvAppend(rows), 0);
  char16_t id[16] = {};
  const int32_t n = ZrvGetFieldData(rows, 1, 0, id, 15);
  EXPECT_EQ(std::string(id, id + std::max(n, 0)), "50");
  EXPECT_EQ(ZrvCloseCursor(rows), 0);
}

// Procedures and external functions declared for the session serve its
// evaluations; bad declarations and calls give the language's errors.
TEST_F(NativeApiTest, DeclaredProceduresAndExternalFunctions) {
  ASSERT_EQ(Add("Anna", "2.5"), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  char16_t buffer[64];
  auto eval = [&](const char16_t* text) {
    const int32_t n = ZrvEvaluate(Cursor, text, buffer, 63);
    return n < 0 ? "error " + LastError() : std::string(buffer, buffer + n);
  };
  EXPECT_EQ(ZrvDeclareProcedure(Session, u"Twice(x: Real): Real", u"x * 2"), 1);
  EXPECT_EQ(eval(u"Twice(Amount) + Qty"), "10");
  EXPECT_EQ(ZrvDeclareProcedure(Session, u"Fact(k: Integer): Integer",
                                u"Choice(Sel(k > 1) + 1, 1, k * Fact(k - 1))"),
            2);
  EXPECT_EQ(eval(u"Fact(10)"), "3628800");
  EXPECT_EQ(eval(u"Fact(1000)"), // nesting is bounded: an error, not a stack overflow
            "error 60 The expression too long or contains too many nested levels");
  EXPECT_EQ(ZrvDeclareProcedure(Session, u"Bad(x: Foo)", u"1"), ZRV_ERR_INVALID_EXPRESSION);
  EXPECT_EQ(LastError(), "50 Unknown identifier \"Foo\"");
  const std::string library = std::string(ZARVO_TEST_EXTLIB_DIR) + "/libzrvtestext.so";
  EXPECT_EQ(ZrvDeclareExternal(Session, "ext_add32", library.c_str(), "a, b: Integer", "Integer"),
            1);
  EXPECT_EQ(eval(u"ext_add32(Qty, 37)"), "42");
  EXPECT_EQ(eval(u"ext_add32(1)"), "error 56 \",\" expected");
  EXPECT_EQ(ZrvDeclareExternal(Session, "ext_none", library.c_str(), "", "Integer"), 2);
  EXPECT_EQ(eval(u"ext_none()"), "error 119 External procedure not found: ext_none");
  EXPECT_EQ(ZrvDeclareExternal(Session, "ext_bad", library.c_str(), "a: Date", "Integer"),
            ZRV_ERR_INVALID_EXPRESSION);
  EXPECT_EQ(LastError().substr(0, 4), "164 ");
  // Aggregates keep their variables in the session's store as well.
  EXPECT_EQ(eval(u"LoopRecs(Amount > 0); Sum(Amount) + Twice(1)"), "4.5");
}

// Filters of a session compile against its declarations; another session's
// filters and the expressions stored in tables do not see them.
TEST_F(NativeApiTest, FiltersCallDeclaredProceduresAndExternalFunctions) {
  for (auto [name, amount] : {std::pair{"Anna", "2"}, {"Bert", "7"}, {"Cleo", "12"}})
    ASSERT_EQ(Add(name, amount), 0);
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Twice(Amount) > 10", 0), ZRV_ERR_INVALID_SEARCH_CONDITION);
  EXPECT_EQ(LastError(), "50 Unknown identifier \"Twice\"");
  ASSERT_EQ(ZrvDeclareProcedure(Session, u"Twice(x: Real): Real", u"x * 2"), 1);
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Twice(Amount) > 10", 0), 0);
  ASSERT_EQ(ZrvActivateFilter(Cursor, 1), 0);
  EXPECT_EQ(Names(), "Bert,Cleo");
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
  const std::string library = std::string(ZARVO_TEST_EXTLIB_DIR) + "/libzrvtestext.so";
  ASSERT_EQ(ZrvDeclareExternal(Session, "ext_add32", library.c_str(), "a, b: Integer", "Integer"),
            1);
  ASSERT_EQ(ZrvSetFilter(Cursor, u"ext_add32(Amount, Qty) < 15 and Twice(Amount) > 5", 0), 0);
  EXPECT_EQ(Names(), "Bert");
  // Locating by a condition compiles the same way.
  TZrvCursor& cursor = *ZrvApi().CursorObject(Cursor);
  ASSERT_EQ(ZrvActivateFilter(Cursor, 0), 0);
  EXPECT_EQ(cursor.Locate(u"Twice(Amount) = 24", 0), 1);
  EXPECT_EQ(Field(2), "Cleo");

  // Another session on the same table knows none of them.
  const ZrvSession other = ZrvCreateSession(nullptr);
  ASSERT_GT(other, 0);
  const std::string database = Directory.File("db");
  ASSERT_EQ(ZrvOpenDatabase(other, database.c_str(), nullptr, nullptr, 0), 0);
  const ZrvRelation relation = ZrvOpenTable(other, u"orders", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(relation, 0);
  const ZrvCursor otherCursor = ZrvOpenCursor(relation, "orders");
  ASSERT_GT(otherCursor, 0);
  EXPECT_EQ(ZrvSetFilter(otherCursor, u"Twice(Amount) > 10", 0), ZRV_ERR_INVALID_SEARCH_CONDITION);
  EXPECT_EQ(ZrvCloseSession(other), 0);

  // A stored expression never names a session's procedure.
  const ZrvColumnDescriptor columns[] = {
      ApiColumn("Amount", ZRV_KIND_FLOAT, 2),
      ApiColumn("Double", ZRV_KIND_FLOAT, 2, ZRV_COLUMN_CALCULATED, "Twice(Amount)")};
  ZrvTableDescription table{};
  std::strcpy(table.FileName, "doubled");
  table.Level = 4;
  ZrvTableSpecLists lists{};
  lists.Columns = columns;
  lists.ColumnCount = 2;
  // The table keeps the text; compiling it for a record is refused.
  ASSERT_EQ(ZrvCreateTable(Session, &table, nullptr, &lists), 0);
  const ZrvRelation doubled = ZrvOpenTable(Session, u"doubled", nullptr, ZRV_RIGHTS_ALL, 0, 0);
  ASSERT_GT(doubled, 0);
  const ZrvCursor rows = ZrvOpenCursor(doubled, "doubled");
  ASSERT_GT(rows, 0);
  EXPECT_EQ(ZrvInsert(rows), ZRV_ERR_INVALID_EXPRESSION);
  EXPECT_EQ(ZrvGetRecordCount(rows), 0);
  EXPECT_EQ(LastError(), "50 Unknown identifier \"Twice\"");
}

TEST_F(NativeApiTest, RecordLoopsLocateAndTheBreakFlag) {
  for (auto [name, amount] : {std::pair{"A", "1"}, {"B", "2"}, {"C", "3"}})
    ASSERT_EQ(Add(name, amount), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  char16_t buffer[32];
  auto eval = [&](const char16_t* text) {
    const int32_t n = ZrvEvaluate(Cursor, text, buffer, 31);
    return n < 0 ? "error " + LastError() : std::string(buffer, buffer + n);
  };
  EXPECT_EQ(eval(u"CountRecs(Amount > 1)"), "2");
  EXPECT_EQ(eval(u"SumRecs(Amount * Qty)"), "30");
  EXPECT_EQ(eval(u"Exists(Name = 'C')"), "1");
  EXPECT_EQ(eval(u"Name"), "A"); // the loop gave the current row back
  TZrvServices& services = ZrvApi().Session(Session)->Services();
  services.SetBreak(true);
  EXPECT_EQ(eval(u"CountRecs(Amount > 1)"), "error 114 Operation canceled");
  services.SetBreak(false);
  // Locating by condition stands on the first matching row.
  TZrvCursor& cursor = *ZrvApi().CursorObject(Cursor);
  EXPECT_EQ(cursor.Locate(u"Amount >= 2 and Name <> 'B'", 0), 1);
  EXPECT_EQ(Field(2), "C");
  EXPECT_EQ(cursor.Locate(u"Amount > 5", 0), 0);
  EXPECT_EQ(Field(2), "C");
}

TEST_F(NativeApiTest, FiltersWithTheirOptions) {
  for (auto [name, amount] : {std::pair{"Miller", "10"},
                              {"miller", "20"},
                              {"Meyer", "30"},
                              {"Adams", "40"},
                              {"Milton", "50"}})
    ASSERT_EQ(Add(name, amount), 0);
  // Option 1: texts compare case-sensitively and whole.
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Name = 'Miller'", 1), 0);
  ASSERT_EQ(ZrvActivateFilter(Cursor, 1), 0);
  EXPECT_EQ(Names(), "Miller");
  // +16 without regard to case.
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Name = 'Miller'", 1 + 16), 0);
  EXPECT_EQ(Names(), "Miller,miller");
  // +32 partial: a value ending in "*" matches every continuation.
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Name = 'Mil*'", 1 + 16 + 32), 0);
  EXPECT_EQ(Names(), "Miller,miller,Milton");
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Name = 'Mil*'", 1 + 16), 0);
  EXPECT_EQ(Names(), "");
  // Case counts for "like" too under option 1.
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Amount > 15 and (Name like 'M*' or Total > 190)", 1), 0);
  EXPECT_EQ(Names(), "Meyer,Adams,Milton");
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 3);
  // A condition that does not compile is refused and the old filter stays.
  EXPECT_EQ(ZrvSetFilter(Cursor, u"Amount >", 1), ZRV_ERR_INVALID_SEARCH_CONDITION);
  EXPECT_EQ(LastError(), "41 Expression not complete");
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 3);
  // A filtered view is deleted as a whole.
  ASSERT_EQ(ZrvSetFilter(Cursor, u"Name has 'ill'", 1), 0);
  EXPECT_EQ(ZrvDeleteView(Cursor, nullptr, nullptr), 2); // Miller and miller
  ASSERT_EQ(ZrvActivateFilter(Cursor, 0), 0);
  EXPECT_EQ(Names(), "Milton,Adams,Meyer"); // the last row fills each gap
}

TEST_F(NativeApiTest, RangesFromConditionsAndExpressionIndexes) {
  for (int i = 1; i <= 30; ++i)
    ASSERT_EQ(Add(("N" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 0);
  ASSERT_EQ(ZrvCreateIndex(Relation, "ByAmount", "Amount", nullptr, 0, nullptr, nullptr), 0);
  // In record order a condition gives no range.
  EXPECT_EQ(ZrvSetRange(Cursor, "Amount from 5 upto 8"), ZRV_ERR_INVALID_EXPRESSION);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByAmount"), 0);
  ASSERT_EQ(ZrvSetRange(Cursor, "Amount from 5 upto 8"), 0);
  EXPECT_EQ(Names(), "N5,N6,N7,N8");
  ASSERT_EQ(ZrvSetRange(Cursor, "Amount >= 28 and Name <> 'x'"), 0);
  EXPECT_EQ(Names(), "N28,N29,N30");
  EXPECT_EQ(ZrvSetRange(Cursor, "Name = 'N1'"), ZRV_ERR_INVALID_EXPRESSION);
  ASSERT_EQ(ZrvSetRange(Cursor, nullptr), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 30);
  // An index over an expression orders by its value.
  ASSERT_EQ(
      ZrvCreateIndex(Relation, "ByRest", "(Qty * 100 - Amount)", nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(ZrvSetIndex(Cursor, "ByRest"), 0);
  ASSERT_EQ(ZrvFirst(Cursor), 1);
  EXPECT_EQ(Field(2), "N30");
}

} // namespace
} // namespace zarvo::test

namespace zarvo::test {
namespace {

// The language's transaction routines act on the session's transaction:
// TransOn starts it (-183 a second time), RollBack gives the rows back,
// TransOff keeps them.
TEST_F(NativeApiTest, TransactionRoutinesOfTheLanguage) {
  char16_t buffer[64];
  auto eval = [&](const char16_t* text) {
    const int32_t n = ZrvEvaluate(Cursor, text, buffer, 63);
    return n < 0 ? "error " + LastError() : std::string(buffer, buffer + n);
  };
  ASSERT_EQ(Add("Anna", "2.5"), 0);
  EXPECT_EQ(eval(u"TransOn(1)"), "0");
  EXPECT_EQ(eval(u"TransOn(1)"), "-183");
  ASSERT_EQ(Add("Bert", "1"), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
  EXPECT_EQ(eval(u"RollBack(1)"), "0");
  ASSERT_EQ(ZrvRefreshCursor(Cursor), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 1);
  EXPECT_EQ(eval(u"TransOn(1)"), "0");
  ASSERT_EQ(Add("Cleo", "3"), 0);
  EXPECT_EQ(eval(u"TransOff(1)"), "0");
  EXPECT_EQ(eval(u"TransOff(1)"), "0"); // nothing to end
  ASSERT_EQ(ZrvRefreshCursor(Cursor), 0);
  EXPECT_EQ(ZrvGetRecordCount(Cursor), 2);
}

} // namespace
} // namespace zarvo::test
