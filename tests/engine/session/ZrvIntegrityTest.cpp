// Foreign keys enforced by the session: a child row needs its parent (179),
// and deleting or changing a parent row rejects (180), cascades, sets NULL or
// sets the default in the open child tables. The first tests run on stored
// tables through a session (rows are searched in record order, as no index
// layer serves the tables yet); the last runs the same rules on in-memory
// tables that have indexes, to show that the searches go through them.
#include "engine/session/ZrvIntegrity.h"

#include "engine/ZrvVariant.h"
#include "tests/engine/CursorTestTable.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Field positions are 1-based: No and OrderNo are the first column of their tables, Name and
// CustNo the second.
constexpr int kNo = 1, kCustomerName = 2;
constexpr int kOrderNo = 1, kCustNo = 2;

// One order as read back; the defaulted == lets whole sorted lists of orders be compared with a
// single EXPECT_EQ.
struct TOrder {
  int64_t OrderNo;
  int64_t CustNo; // -1: NULL
  friend bool operator==(const TOrder&, const TOrder&) = default;
};

// Builds the customer and order tables through the session, then reads and writes their rows
// straight on the relations, so the key rules are reached by plain insert, update and delete
// calls; Customers and Orders hold the relation numbers OpenTable gave.
class IntegrityTest : public SessionTest {
protected:
  // Customers(No, Name) and Orders(OrderNo, CustNo) with the key "fk_cust"
  // from Orders.CustNo to Customers.No; customers 1 Ann, 2 Ben, 3 Cid and
  // orders 10 and 11 of customer 1, 12 of customer 2 and 13 of nobody.
  // A database made earlier by the test is thrown away first.
  void SetUpTables(TZrvForeignKeyAction onDelete, TZrvForeignKeyAction onUpdate) {
    // SetUpTables runs several times within one test, so the database from the previous call is
    // closed before its directory is removed and created anew.
    Session.CloseDatabase();
    std::filesystem::remove_all(DatabasePath());
    CreateAndOpen();
    TZrvTableSpec customers;
    customers.Columns = {{u"No", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                         {u"Name", TZrvColumnKind::String, u"", u"", 20, kDfNullable}};
    ASSERT_EQ(Session.CreateTable("Customers", {}, customers), 0);
    TZrvTableSpec orders;
    // The fourth string of CustNo is its default; under the set default rule an order that loses
    // its customer gets 2, which is Ben, a customer still present in that case.
    orders.Columns = {{u"OrderNo", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                      {u"CustNo", TZrvColumnKind::Integer, u"", u"2", 0, kDfNullable}}; // default 2
    // After Add the spec's ForeignKeys owns the key; only the child table declares it, and the
    // Customers spec carries no mention of it.
    auto key = std::make_unique<TZrvForeignKeyDef>("fk_cust");
    key->ChildColumns = {"CustNo"};
    key->ParentTable = "Customers";
    key->ParentColumns = {"No"};
    key->DeleteAction = onDelete;
    key->UpdateAction = onUpdate;
    orders.ForeignKeys.Add(std::move(key));
    ASSERT_EQ(Session.CreateTable("Orders", {}, orders), 0);

    // Customers is opened before Orders here; the first test reverses that order to show the
    // parent being opened internally for the child.
    Customers = Session.OpenTable("Customers", {});
    ASSERT_GT(Customers, 0);
    Orders = Session.OpenTable("Orders", {});
    ASSERT_GT(Orders, 0) << Session.Services().LastErrorMessage();
    for (auto [no, name] : {std::pair{1, "Ann"}, {2, "Ben"}, {3, "Cid"}})
      ASSERT_GT(AddCustomer(no, name), 0);
    // Order 13 gets -1, which AddOrder stores as NULL; a NULL key needs no parent, so this insert
    // passes although no customer matches it.
    for (auto [order, customer] : {std::pair{10, 1}, {11, 1}, {12, 2}, {13, -1}})
      ASSERT_GT(AddOrder(order, customer), 0) << Session.Services().LastErrorMessage();
  }

  // InitRecord prepares a blank buffer of the table's record size. InsertRecord returns the new
  // record number on success and a negative status on failure, e.g. 5 for the fifth order and -179
  // for an order whose customer is missing.
  int32_t AddCustomer(int no, const char* name) {
    TZrvRelation& table = *Session.Relation(Customers);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    table.InitRecord(row.data());
    table.PutInteger(row.data(), kNo, no);
    table.PutString(row.data(), kCustomerName, name);
    return table.InsertRecord(row.data(), nullptr);
  }

  // A negative customer stands for NULL: PutNull leaves CustNo without a value instead of writing
  // the number.
  int32_t AddOrder(int order, int customer) {
    TZrvRelation& table = *Session.Relation(Orders);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    table.InitRecord(row.data());
    table.PutInteger(row.data(), kOrderNo, order);
    if (customer < 0)
      table.PutNull(row.data(), kCustNo);
    else
      table.PutInteger(row.data(), kCustNo, customer);
    return table.InsertRecord(row.data(), nullptr);
  }

  // The orders sorted by number.
  std::vector<TOrder> OrderRows() {
    // Reads every record from 1 to the record count; records stay numbered without gaps after
    // deletes, as the Staff test shows when only record 1 is left.
    TZrvRelation& table = *Session.Relation(Orders);
    std::vector<TOrder> rows;
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      EXPECT_EQ(table.ReadRecord(r, row.data()), 0);
      int64_t order = 0, customer = -1;
      table.GetInteger(row.data(), kOrderNo, order);
      // GetInteger reports false for a field without a value, and customer is set to -1 again, so
      // the NULL marker does not depend on what the call leaves in it.
      if (!table.GetInteger(row.data(), kCustNo, customer)) customer = -1;
      rows.push_back({order, customer});
    }
    // Sorted by order number because deletes and cascades leave the records in an order that the
    // expected lists should not depend on.
    std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.OrderNo < b.OrderNo; });
    return rows;
  }

  // The customer numbers still stored, sorted for comparison with the expected lists of the delete
  // cases.
  std::vector<int64_t> CustomerNumbers() {
    TZrvRelation& table = *Session.Relation(Customers);
    std::vector<int64_t> numbers;
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      table.ReadRecord(r, row.data());
      int64_t no = 0;
      table.GetInteger(row.data(), kNo, no);
      numbers.push_back(no);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // Scans in record order for customer `no` and returns its record number, or 0 when no record
  // holds it; after a delete, customer 3 need not be record 3 any more.
  int32_t RecordOfCustomer(int no) {
    TZrvRelation& table = *Session.Relation(Customers);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      table.ReadRecord(r, row.data());
      int64_t value = 0;
      table.GetInteger(row.data(), kNo, value);
      if (value == no) return r;
    }
    return 0;
  }

  // Sets customer `no`'s number to `newNo` (and its name to `name`).
  int16_t ChangeCustomer(int no, int newNo, const char* name) {
    // Rewrites the number and name of the first record holding `no` and returns UpdateRecord's
    // status, which carries the key rule's verdict; -19 comes back when no record holds `no`.
    TZrvRelation& table = *Session.Relation(Customers);
    std::vector<uint8_t> row(size_t(table.GetRecordSize()));
    for (int32_t r = 1; r <= table.GetRecordCount(); ++r) {
      table.ReadRecord(r, row.data());
      int64_t value = 0;
      table.GetInteger(row.data(), kNo, value);
      if (value != no) continue;
      table.PutInteger(row.data(), kNo, newNo);
      table.PutString(row.data(), kCustomerName, name);
      return table.UpdateRecord(row.data(), nullptr, r, nullptr);
    }
    return -19;
  }

  // Relation numbers from OpenTable; they stay 0 until SetUpTables has run.
  int Customers = 0;
  int Orders = 0;
};

TEST_F(IntegrityTest, AChildRowNeedsItsParent) {
  SetUpTables(tiaReject, tiaReject);
  EXPECT_EQ(Session.Table(Orders)->GetForeignKeyCount(), 1);
  // Customer 99 does not exist, so the insert is refused with -179 and the message names the key.
  EXPECT_EQ(AddOrder(14, 99), -179);
  EXPECT_EQ(Session.Services().LastErrorMessage(),
            "No row could be found in the parent table for integrity rule \"fk_cust\"");
  // Accepted as record 5, after the four orders of SetUpTables.
  EXPECT_EQ(AddOrder(14, 3), 5);
  EXPECT_EQ(AddOrder(15, -1), 6) << "a NULL key refers to nothing";

  // A change of the child is checked as well and leaves the row as it was.
  TZrvRelation& orders = *Session.Relation(Orders);
  std::vector<uint8_t> row(size_t(orders.GetRecordSize()));
  ASSERT_EQ(orders.ReadRecord(1, row.data()), 0);
  orders.PutInteger(row.data(), kCustNo, 42);
  // Customer 42 does not exist; after the refusal, order 10, which sorts first, still belongs to
  // customer 1.
  EXPECT_EQ(orders.UpdateRecord(row.data(), nullptr, 1, nullptr), -179);
  EXPECT_EQ(OrderRows()[0], (TOrder{10, 1}));

  // A child opened first opens its parent for itself; the user's own open
  // of the parent takes its place, and the check goes on.
  ASSERT_EQ(Session.CloseRelation(Customers), 0);
  ASSERT_EQ(Session.CloseRelation(Orders), 0);
  Orders = Session.OpenTable("Orders", {});
  ASSERT_GT(Orders, 0);
  // Opening Orders alone has opened Customers under a relation number of its own, marked internal.
  const int internal = Session.RelationByName("Customers");
  ASSERT_GT(internal, 0);
  EXPECT_TRUE(Session.IsInternal(internal));
  Customers = Session.OpenTable("Customers", {});
  ASSERT_GT(Customers, 0) << Session.Services().LastErrorMessage();
  EXPECT_FALSE(Session.IsInternal(Customers));
  // The check now runs against the user's own open: 98 is missing at first, and once it has been
  // added through that relation the same order goes in.
  EXPECT_EQ(AddOrder(16, 98), -179);
  EXPECT_GT(AddCustomer(98, "Dora"), 0);
  EXPECT_GT(AddOrder(16, 98), 0);
}

// The parent table Ghosts was never created, so opening Orphans fails with -184 and leaves no
// relation open at all, neither the child nor any parent.
TEST_F(IntegrityTest, AChildWhoseParentCannotBeOpenedStaysClosed) {
  CreateAndOpen();
  TZrvTableSpec orphans;
  orphans.Columns = {{u"Parent", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable}};
  auto key = std::make_unique<TZrvForeignKeyDef>("fk_ghost");
  key->ChildColumns = {"Parent"};
  key->ParentTable = "Ghosts";
  key->ParentColumns = {"No"};
  orphans.ForeignKeys.Add(std::move(key));
  ASSERT_EQ(Session.CreateTable("Orphans", {}, orphans), 0);
  EXPECT_EQ(Session.OpenTable("Orphans", {}), -184);
  EXPECT_EQ(Session.Services().LastErrorMessage(),
            "Parent table \"Ghosts\" could not be found or opened");
  EXPECT_EQ(Session.RelationCount(), 0);
}

// Each case rebuilds the tables with its delete action and deletes record 1, customer 1 Ann,
// parent of orders 10 and 11. Reject leaves everything in place, cascade removes both orders, set
// null clears their CustNo to -1 and set default moves them to customer 2.
TEST_F(IntegrityTest, DeletingAParentActsOnItsChildrenByTheKeysRule) {
  struct TCase {
    const char* Name;
    TZrvForeignKeyAction Action;
    int16_t Status;
    std::vector<int64_t> Customers;
    std::vector<TOrder> Orders;
  } cases[] = {
      {"reject", tiaReject, -180, {1, 2, 3}, {{10, 1}, {11, 1}, {12, 2}, {13, -1}}},
      {"cascade", tiaCascade, 0, {2, 3}, {{12, 2}, {13, -1}}},
      {"set null", tiaSetNull, 0, {2, 3}, {{10, -1}, {11, -1}, {12, 2}, {13, -1}}},
      {"set default", tiaSetDefault, 0, {2, 3}, {{10, 2}, {11, 2}, {12, 2}, {13, -1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the delete action varies; the update action stays at reject.
    SetUpTables(c.Action, tiaReject);
    EXPECT_EQ(Session.Relation(Customers)->DeleteRecord(nullptr, 1), c.Status)
        << Session.Services().LastErrorMessage();
    if (c.Status == -180) {
      EXPECT_EQ(Session.Services().LastErrorMessage(),
                "The operation violates integrity rule \"fk_cust\"");
    }
    EXPECT_EQ(CustomerNumbers(), c.Customers);
    EXPECT_EQ(OrderRows(), c.Orders);
    // A customer without orders goes under every rule.
    EXPECT_EQ(Session.Relation(Customers)->DeleteRecord(nullptr, RecordOfCustomer(3)), 0);
  }
}

// Update cascade first: a change that keeps key 1 touches no order, while 1 becoming 100 rewrites
// orders 10 and 11 to 100 and leaves 12 and 13 alone. Then under reject, customer 2, who has order
// 12, cannot change, and customer 3, who has none, can.
TEST_F(IntegrityTest, ChangingAParentKeyCascadesOrIsRejected) {
  SetUpTables(tiaReject, tiaCascade);
  const std::vector<TOrder> before = OrderRows();
  ASSERT_EQ(ChangeCustomer(1, 1, "Anne"), 0) << "not a key change";
  EXPECT_EQ(OrderRows(), before);
  ASSERT_EQ(ChangeCustomer(1, 100, "Anne"), 0) << Session.Services().LastErrorMessage();
  EXPECT_EQ(OrderRows(), (std::vector<TOrder>{{10, 100}, {11, 100}, {12, 2}, {13, -1}}));

  SetUpTables(tiaReject, tiaReject);
  EXPECT_EQ(ChangeCustomer(2, 200, "Benno"), -180);
  EXPECT_EQ(CustomerNumbers(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(ChangeCustomer(3, 300, "Cid"), 0) << "no order refers to customer 3";
}

// Staff is parent and child at once through fk_boss. Deleting No 1 cascades to 2 and 4, whose Boss
// is 1, and from 2 on to 3, so of five records only No 5 is left.
TEST_F(IntegrityTest, CascadesFollowKeysOfATableToItself) {
  CreateAndOpen();
  // Staff(No, Boss): deleting a boss deletes everyone below, level by level.
  TZrvTableSpec staff;
  staff.Columns = {{u"No", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                   {u"Boss", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable}};
  auto key = std::make_unique<TZrvForeignKeyDef>("fk_boss");
  key->ChildColumns = {"Boss"};
  key->ParentTable = "Staff";
  key->ParentColumns = {"No"};
  key->DeleteAction = tiaCascade;
  staff.ForeignKeys.Add(std::move(key));
  ASSERT_EQ(Session.CreateTable("Staff", {}, staff), 0);
  const int number = Session.OpenTable("Staff", {});
  ASSERT_GT(number, 0) << Session.Services().LastErrorMessage();
  TZrvRelation& table = *Session.Relation(number);
  std::vector<uint8_t> row(size_t(table.GetRecordSize()));
  // 1 <- 2 <- 3, 1 <- 4, and 5 on its own.
  for (auto [no, boss] : {std::pair{1, -1}, {2, 1}, {3, 2}, {4, 1}, {5, -1}}) {
    // Each boss is inserted before the staff below him, since every insert needs its parent row to
    // exist already; 1 and 5 get a NULL Boss.
    table.InitRecord(row.data());
    // Column 1 is No and column 2 is Boss.
    table.PutInteger(row.data(), 1, no);
    if (boss < 0) {
      table.PutNull(row.data(), 2);
    } else {
      table.PutInteger(row.data(), 2, boss);
    }
    ASSERT_GT(table.InsertRecord(row.data(), nullptr), 0) << Session.Services().LastErrorMessage();
  }
  ASSERT_EQ(table.DeleteRecord(nullptr, 1), 0) << Session.Services().LastErrorMessage();
  ASSERT_EQ(table.GetRecordCount(), 1);
  ASSERT_EQ(table.ReadRecord(1, row.data()), 0);
  int64_t left = 0;
  table.GetInteger(row.data(), 1, left);
  EXPECT_EQ(left, 5);
}

// --- the same rules on indexed in-memory tables ------------------------------------------------

class TKeyedTable final : public TMemoryTable {
public:
  using TMemoryTable::TMemoryTable;
  // The foreign keys of the in-memory table come from its own Keys list.
  int32_t GetForeignKeyCount() override { return int32_t(Keys.Count()); }
  const TZrvForeignKeyDef* GetForeignKey(int index) override { return &Keys[size_t(index)]; }
  TZrvNamedDefs<TZrvForeignKeyDef> Keys;
};

// Relations as TZrvIntegrity looks them up: number 1 is the parent, 2 the child and any other
// number nullptr, while only the name P resolves to a parent.
class TTwoTables final : public IZrvOpenRelations {
public:
  TZrvRelation* OpenRelation(int number) override {
    return number == 1   ? static_cast<TZrvRelation*>(&Parent)
           : number == 2 ? static_cast<TZrvRelation*>(&Child)
                         : nullptr;
  }
  TZrvRelation* ParentRelation(std::string_view name) override {
    return name == "P" ? &Parent : nullptr;
  }
  TKeyedTable Parent{"P", 4, CursorColumns()};
  TKeyedTable Child{"C", 4, CursorColumns()};
};

// Runs twice, first without indexes, so searches read in record order, then with them; the results
// must match, and only the indexed run checks the Searches counters of the indexes.
TEST(IntegrityRules, SearchesGoThroughIndexesWhereTheTablesHaveThem) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "read in record order");
    TTwoTables tables;
    TRecordingServices services;
    tables.Parent.SetServices(&services);
    tables.Child.SetServices(&services);
    auto key = std::make_unique<TZrvForeignKeyDef>("fk");
    key->ChildColumns = {"Value"};
    key->ParentTable = "P";
    key->ParentColumns = {"Key"};
    key->DeleteAction = tiaCascade;
    tables.Child.Keys.Add(std::move(key));
    TMemoryIndex* parentIndex = nullptr;
    TMemoryIndex* childIndex = nullptr;
    if (indexed) {
      parentIndex = static_cast<TMemoryIndex*>(
          tables.Parent.GetIndex(tables.Parent.AddColumnIndex("ByKey", {cKey})));
      childIndex = static_cast<TMemoryIndex*>(
          tables.Child.GetIndex(tables.Child.AddColumnIndex("ByValue", {cValue, cKey})));
    }
    // Parents carry keys 1 to 50; each child's Value is k % 7 + 1, which lies in 1 to 7, so every
    // child has a parent, e.g. k = 9 gives 3.
    for (int64_t k = 1; k <= 50; ++k)
      AddRow(tables.Parent, k, 0);
    for (int64_t k = 1; k <= 200; ++k)
      AddRow(tables.Child, k, k % 7 + 1);

    TZrvIntegrity integrity(tables);
    const TZrvForeignKeyDef& fk = tables.Child.Keys[0];
    std::vector<uint8_t> row(size_t(tables.Child.GetRecordSize()), 0);
    // Only Value is set in the zeroed row: 50 is the highest parent key and passes, while 51 has
    // no parent, gives -179 and is recorded by the services as code 179.
    tables.Child.PutInteger(row.data(), cValue, 50);
    EXPECT_EQ(integrity.ParentCheck(tables.Child, fk, row.data()), 0);
    tables.Child.PutInteger(row.data(), cValue, 51);
    EXPECT_EQ(integrity.ParentCheck(tables.Child, fk, row.data()), -179);
    EXPECT_EQ(services.LastCode(), 179);

    // Parent 3 goes: its 28 or 29 children with Value 3 go with it.
    const int32_t children = [&] {
      // Counts the children with Value 3, those with k % 7 == 2: k = 2, 9, up to 198, which makes
      // 29.
      int32_t n = 0;
      for (int32_t r = 1; r <= tables.Child.GetRecordCount(); ++r)
        n += Column(tables.Child.Row(r).data(), tables.Child, cValue) == 3;
      return n;
    }();
    // Record 3 of the parent holds key 3, since the parents were added in key order.
    const std::vector<uint8_t> parent = tables.Parent.Row(3);
    // Under the cascade action, deleting parent 3 removes every child with Value 3, so 200 minus
    // that count remain.
    EXPECT_EQ(integrity.DeleteRule(tables.Parent, 0, parent.data()), 0);
    EXPECT_EQ(tables.Child.GetRecordCount(), 200 - children);
    for (int32_t r = 1; r <= tables.Child.GetRecordCount(); ++r)
      EXPECT_NE(Column(tables.Child.Row(r).data(), tables.Child, cValue), 3);
    if (indexed) {
      EXPECT_GT(parentIndex->Searches, 0);
      EXPECT_GT(childIndex->Searches, children) << "one search per child found, and the last";
    }
  }
}

} // namespace
} // namespace zarvo::test
