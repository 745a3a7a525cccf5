// The evaluation context of a session (accessors by relation number, column
// names, nested evaluations) and the link model between its relations.
#include "engine/session/ZrvDbContext.h"

#include "engine/ZrvAccessor.h"
#include "engine/ZrvCursor.h"
#include "engine/session/ZrvAdlModel.h"
#include "tests/engine/session/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

// Age > limit, reading the record it is given; `Fail` makes it raise.
class TOlderThan final : public TZrvCondition {
public:
  // The limit is fixed at construction. Every row the condition is asked about is compared against
  // it.
  explicit TOlderThan(int64_t limit) : FLimit(limit) {}
  // Reads Age, column 3 of PeopleSpec, straight from the record bytes it is handed. A NULL age
  // makes GetInteger fail and gives tvUnknown rather than tvFalse. With limit 30, age 40 gives
  // tvTrue and age 20 gives tvFalse.
  TZrvTruth Evaluate(TZrvRelation& relation, const uint8_t* record) override {
    // The raise comes before any read, so the test can throw from inside an evaluation and then
    // check what the context looks like afterwards.
    if (Fail) ZrvRaise(kZrvErrDivisionByZero);
    int64_t age = 0;
    if (!relation.GetInteger(record, 3, age)) return TZrvTruth::tvUnknown;
    return age > FLimit ? TZrvTruth::tvTrue : TZrvTruth::tvFalse;
  }
  // Public so the test can switch it through a reference after ownership has moved into
  // TZrvContextCondition.
  bool Fail = false;

private:
  int64_t FLimit;
};

using DbContextTest = SessionTest;

// Both tables are opened into the session's own context. The first one opened becomes the current
// relation. AccessorAt(1) and Accessor(pets) return the same accessor, so Pets, the second one
// opened, sits at position 1.
TEST_F(DbContextTest, NamesResolveInTheContextThenAmongAllOpenRelations) {
  CreateAndOpen();
  const int people = CreatePeople("People");
  const int pets = CreatePeople("Pets");
  TZrvDbContext& context = Session.Context();
  EXPECT_EQ(context.Count(), 2);
  EXPECT_EQ(context.CurrentRelation(), people);
  EXPECT_EQ(&context.Accessor(pets)->Relation(), Session.Relation(pets));
  EXPECT_EQ(context.AccessorAt(1), context.Accessor(pets));

  // A bare column name resolves in the current relation, which is People. A qualified name matches
  // regardless of letter case ("pets.age" finds Pets' Age, column 3). A leading "$" before the
  // column is accepted. An unknown column or an unknown relation makes the lookup fail.
  struct TCase {
    const char* Text;
    bool Found;
    int Relation, Column;
  } cases[] = {{"Name", true, people, 2},
               {"pets.age", true, pets, 3},
               {"People.$Note", true, people, 4},
               {"Nope", false, 0, 0},
               {"Ghosts.Name", false, 0, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    int relation = 0, column = 0;
    // Relation and column are checked only when the lookup succeeds. After a failure their values
    // are not asserted.
    EXPECT_EQ(context.ResolveColumn(c.Text, relation, column), c.Found);
    if (c.Found) {
      EXPECT_EQ(relation, c.Relation);
      EXPECT_EQ(column, c.Column);
    }
  }

  // A context of its own sees only what it holds, then every open relation.
  TZrvDbContext own(nullptr, false);
  // The accessor carries the relation number `pets`, and this is the number ResolveColumn reports
  // back for names found through it.
  TZrvAccessor accessor(*Session.Relation(pets), "own", 1, pets);
  ASSERT_TRUE(own.AddAccessor(accessor));
  int relation = 0, column = 0;
  // A bare name resolves through the only accessor this context holds, so it lands in Pets.
  EXPECT_TRUE(own.ResolveColumn("Name", relation, column));
  EXPECT_EQ(relation, pets);
  // The separate context refuses "People.Name", while the session's context resolves the same
  // text.
  EXPECT_FALSE(own.ResolveColumn("People.Name", relation, column));
  EXPECT_TRUE(context.ResolveColumn("People.Name", relation, column));

  // Closing a relation takes it out of the context.
  ASSERT_EQ(Session.CloseRelation(people), 0);
  // After People is closed, only Pets is left, and it becomes the current relation.
  EXPECT_EQ(context.Count(), 1);
  EXPECT_EQ(context.CurrentRelation(), pets);
}

TEST_F(DbContextTest, NestedEvaluationsLeaveAccessorsWhereTheyWere) {
  CreateAndOpen();
  const int people = CreatePeople("People");
  const int pets = CreatePeople("Pets");
  // People gets ages 20, 40 and 60 as records 1, 2 and 3.
  for (int age : {20, 40, 60})
    ASSERT_GT(AddPerson(Session, people, "p", age), 0);
  ASSERT_GT(AddPerson(Session, pets, "cat", 3), 0);
  TZrvDbContext& context = Session.Context();
  // Both accessors start on record 1 and Pets is made current. Together these are the state every
  // evaluation below must leave untouched.
  ASSERT_EQ(context.Accessor(people)->GoTo(1), 0);
  ASSERT_EQ(context.Accessor(pets)->GoTo(1), 0);
  context.SetCurrentRelation(pets);

  auto inner = std::make_unique<TOlderThan>(30);
  TOlderThan& older = *inner;
  // The condition takes ownership of the inner test, so `older` is the only handle left on it.
  // EvaluateRow(n) evaluates record n of People: row 2 (age 40) is over 30, row 1 (age 20) is not.
  TZrvContextCondition condition(context, people, std::move(inner));
  EXPECT_EQ(condition.EvaluateRow(2), TZrvTruth::tvTrue);
  EXPECT_EQ(condition.EvaluateRow(1), TZrvTruth::tvFalse);
  older.Fail = true;
  // Row 3 would be true on its own, but the forced raise comes out as EZrvEngine.
  EXPECT_THROW(condition.EvaluateRow(3), EZrvEngine);
  older.Fail = false;
  // People has only 3 rows, so row 9 also fails with EZrvEngine.
  EXPECT_THROW(condition.EvaluateRow(9), EZrvEngine) << "no such row";
  // Even after the two throws, the People accessor is back on record 1 and Pets is still current.
  EXPECT_EQ(context.Accessor(people)->RecordNumber(), 1);
  EXPECT_EQ(context.CurrentRelation(), pets);

  // Save captures the accessor positions and the current relation. Restore puts them back and
  // returns true. A second Restore with no matching Save returns false.
  context.Save();
  ASSERT_EQ(context.Accessor(people)->GoTo(3), 0);
  context.SetCurrentRelation(people);
  ASSERT_TRUE(context.Restore());
  EXPECT_EQ(context.Accessor(people)->RecordNumber(), 1);
  EXPECT_EQ(context.CurrentRelation(), pets);
  EXPECT_FALSE(context.Restore());
}

// Customers, Orders, Items and Notes are opened in that order, so their relation numbers are 1 to
// 4, matching the constants below. The Cust column of Orders links to Customers.
class LinkModelTest : public SessionTest {
protected:
  void SetUp() override {
    CreateAndOpen();
    TZrvTableSpec customers;
    customers.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                         {u"Name", TZrvColumnKind::String, u"", u"", 20, kDfNullable}};
    TZrvTableSpec orders;
    orders.Columns = {{u"Id", TZrvColumnKind::AutoInc, u"", u"", 1, 0},
                      {u"Cust", TZrvColumnKind::Link, u"Customers", u"", 0, kDfNullable},
                      {u"Item", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable}};
    TZrvTableSpec items;
    items.Columns = {{u"No", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                     {u"Text", TZrvColumnKind::String, u"", u"", 20, kDfNullable}};
    // Notes reuses the Items spec. No link column or join reaches it, so it serves as the relation
    // that stays unreached.
    for (auto& [name, spec] : {std::pair{"Customers", &customers},
                               {"Orders", &orders},
                               {"Items", &items},
                               {"Notes", &items}}) {
      ASSERT_EQ(Session.CreateTable(name, {}, *spec), 0) << Session.Services().LastErrorMessage();
      ASSERT_GT(Session.OpenTable(name, {}), 0);
    }
  }
  static constexpr int kCustomers = 1, kOrders = 2, kItems = 3, kNotes = 4;
};

// Driven from Customers, Orders is reached through its link column 2 (Cust) as lkColumn. Items is
// then reached from Orders through the added join as lkJoin. Notes is never reached.
TEST_F(LinkModelTest, RelationsAreReachedThroughLinkColumnsAndJoins) {
  TZrvAdlModel& model = Session.LinkModel();
  model.AddJoin("Orders.Item = Items.No");
  model.SetDrivingRelation(kCustomers);
  EXPECT_TRUE(model.IsReached(kOrders));
  EXPECT_TRUE(model.IsReached(kItems));
  EXPECT_FALSE(model.IsReached(kNotes));
  EXPECT_EQ(model.Entry(kOrders).LinkedRelation, kCustomers);
  EXPECT_EQ(model.Entry(kOrders).Kind, lkColumn);
  EXPECT_EQ(model.Entry(kOrders).ItemOrColumn, 2);
  EXPECT_EQ(model.Entry(kItems).LinkedRelation, kOrders);
  EXPECT_EQ(model.Entry(kItems).Kind, lkJoin);
  TZrvIndexDescription own, linked;
  // The link keys pair Orders' Cust column with column 1 of Customers.
  ASSERT_TRUE(model.LinkKeys(kOrders, own, linked));
  EXPECT_EQ(own.Parts.at(0).Column, 2);
  EXPECT_EQ(linked.Parts.at(0).Column, 1) << "the customer's record id";

  // Driven from the orders, the customer is reached through its record id.
  model.SetDrivingRelation(kOrders);
  // Changing the driving relation recomputes every entry. From Orders, Customers is reached by
  // record id, and the driver itself has kind lkNone.
  EXPECT_EQ(model.Entry(kCustomers).Kind, lkRecordId);
  EXPECT_EQ(model.Entry(kCustomers).LinkedRelation, kOrders);
  EXPECT_EQ(model.Entry(kOrders).Kind, lkNone);
  int relation = 0, slot = 0;
  // LinkTarget maps Orders column 2 to Customers, with or without a driving relation.
  EXPECT_TRUE(Session.LinkTarget(kOrders, 2, relation, slot));
  EXPECT_EQ(relation, kCustomers);

  // A detail cursor follows its master through the link column.
  TZrvCursor master(*Session.Relation(kCustomers), 1, "m", 1, kCustomers, &Session);
  TZrvCursor detail(*Session.Relation(kOrders), 2, "d", 1, kOrders, &Session);
  TZrvCursor items(*Session.Relation(kItems), 3, "i", 1, kItems, &Session);
  // Connecting the cursors makes master the detail's master and records the link column, 2.
  EXPECT_EQ(TZrvAdlModel::ConnectCursors(master, detail), 0);
  EXPECT_EQ(detail.Master(), &master);
  EXPECT_EQ(detail.LinkColumn(), 2);
  // None of Orders' link columns points at Items, so this connection fails with a negative code
  // even though a join relates the two tables.
  EXPECT_EQ(TZrvAdlModel::ConnectCursors(items, detail), -19);
}

// Each refused join throws EZrvEngine with its own code. An Integer column against a String column
// shares a code with a mismatched column count. A missing right side, an unqualified first column
// and a join of a relation with itself share another code.
TEST_F(LinkModelTest, BadJoinsAreRefused) {
  struct TCase {
    const char* Text;
    int Code;
  } cases[] = {
      {"Orders.Item = Items.Text", 146},
      {"Orders.Item, Orders.Id = Items.No", 146},
      {"Orders.Item = Ghosts.No", 58},
      {"Orders.Nope = Items.No", 83},
      {"Orders.Item = Customers.Id, Items.No", 151},
      {"Orders.Item", 151},
      {"Item = Items.No", 151},
      {"Orders.Item = Orders.Id", 151},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      Session.LinkModel().AddJoin(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const EZrvEngine& error) {
      EXPECT_EQ(error.Code(), c.Code);
    }
  }
  // A refused join leaves nothing behind in the model.
  EXPECT_EQ(Session.LinkModel().JoinCount(), 0);
  // "Id" has no relation prefix, so it takes Orders from the column before it. The Orders side
  // therefore becomes columns 3 (Item) and 1 (Id).
  Session.LinkModel().AddJoin("Orders.Item, Id = Items.No, Items.No");
  EXPECT_EQ(Session.LinkModel().Join(0).Columns[0], (std::vector<int>{3, 1}));
}

} // namespace
} // namespace zarvo::test
