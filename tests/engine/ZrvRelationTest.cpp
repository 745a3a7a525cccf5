// The relation base: listeners and suspension, calculated columns, index
// slots and descriptions, linked columns, and the defaults of the operations
// whose subsystems live elsewhere.
#include "engine/ZrvRelation.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvFulltextResult.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "tests/support/MemoryRelation.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace zarvo {
namespace {

using test::TMemoryRelation;
using test::TRecordingServices;
using Def = TZrvColumnDef;

// Builds integer columns in the given order, so the first name is column 1, and passes level to
// every definition.
TZrvColumnDefs IntegerColumns(std::initializer_list<const char*> names, int level = 4) {
  TZrvColumnDefs defs;
  for (const char* name : names)
    defs.Add(MakeColumnDef(name, TZrvColumnKind::Integer, 0, level));
  return defs;
}

// --- listeners -------------------------------------------------------------------------

class TLogListener : public IRelationListener {
public:
  explicit TLogListener(std::string name) : FName(std::move(name)) {}
  std::string GetListenerName() const override { return FName; }
  // Each notification appends a fixed token to Log, so a test can compare the whole order of
  // notices as one string.
  void RecordMoved(int32_t deleted, int32_t moved) override {
    Log += "moved(" + std::to_string(deleted) + "," + std::to_string(moved) + ")";
  }
  void RecordChanged(int32_t record) override { Log += "changed(" + std::to_string(record) + ")"; }
  void Refreshed() override { Log += "refreshed"; }
  void Emptied() override { Log += "emptied"; }
  // Claims only the slot in OrderedBy; the relation's IsIndexInUse turns true as soon as any
  // listener clears unused.
  void CheckIndexUse(int slot, bool& unused) override {
    if (slot == OrderedBy) unused = false;
  }
  void IndexRemoved(int slot) override { Log += "index(" + std::to_string(slot) + ")"; }
  // Reports a single record as being edited, and the default 0 matches no row these tests use.
  bool IsEditing(int32_t record) override { return record == Editing; }

  std::string Log;
  int OrderedBy = -1;
  int32_t Editing = 0;

private:
  std::string FName;
};

// Inserts count rows whose column 1 holds 1 to count. InitRecord resets the buffer before each
// row, so no value carries over into the next.
void AddRows(TMemoryRelation& table, int count) {
  std::vector<uint8_t> record(size_t(table.GetRecordSize()));
  for (int i = 1; i <= count; ++i) {
    table.InitRecord(record.data());
    table.PutInteger(record.data(), 1, i);
    table.InsertRecord(record.data(), nullptr);
  }
}

TEST(RelationListeners, EveryListenerHearsUnlessSuspended) {
  TMemoryRelation table("T", 4, IntegerColumns({"N"}));
  AddRows(table, 5);
  TLogListener a("a"), b("b");
  table.AddListener(&a);
  table.AddListener(&b);
  // A listener that is already registered is ignored, so a hears each notice once.
  table.AddListener(&a); // once only
  EXPECT_EQ(table.ListenerCount(), 2);

  table.DeleteRecord(nullptr, 2); // row 5 moves into 2
  // Deleting row 2 fills its place with the last row, and each listener hears moved(deleted,
  // moved).
  EXPECT_EQ(a.Log, "moved(2,5)");
  EXPECT_EQ(b.Log, "moved(2,5)");
  int64_t n = 0;
  std::vector<uint8_t> record(size_t(table.GetRecordSize()));
  // Row 2 now holds 5, the value of the row that was moved.
  table.ReadRecord(2, record.data());
  table.GetInteger(record.data(), 1, n);
  EXPECT_EQ(n, 5);

  a.Log.clear();
  b.Log.clear();
  // Suspension nests, so two suspends need two resumes. Notices raised in between are not
  // delivered one by one; the last resume sends a single Refreshed in their place.
  table.SuspendNotifications();
  table.SuspendNotifications();
  table.DeleteRecord(nullptr, 4);
  table.UpdateRecord(record.data(), nullptr, 1, nullptr);
  table.Empty();
  table.ResumeNotifications();
  EXPECT_EQ(a.Log, ""); // still suspended once
  table.ResumeNotifications();
  EXPECT_EQ(a.Log, "refreshed");
  EXPECT_EQ(b.Log, "refreshed");
  table.ResumeNotifications(); // unbalanced: nothing
  EXPECT_EQ(a.Log, "refreshed");

  // A removed listener hears nothing. b logs only the update of row 1, because the insert before
  // it adds no token.
  table.RemoveListener(&a);
  AddRows(table, 1);
  table.UpdateRecord(record.data(), nullptr, 1, nullptr);
  EXPECT_EQ(a.Log, "refreshed");
  EXPECT_EQ(b.Log, "refreshedchanged(1)");
  {
    // The guard suspends for its scope and resumes when destroyed, so Empty reaches b only as a
    // single Refreshed.
    TZrvNotificationSuspension guard(table);
    table.Empty();
  }
  EXPECT_EQ(b.Log, "refreshedchanged(1)refreshed");
}

TEST(RelationListeners, QueriesAndSelfRemoval) {
  TMemoryRelation table("T", 4, IntegerColumns({"N"}));
  TLogListener a("a"), b("b");
  struct TLeaving : TLogListener {
    // This listener removes itself while the relation is notifying it.
    TLeaving(TZrvRelation& relation) : TLogListener("leaving"), Relation(relation) {}
    void Refreshed() override {
      TLogListener::Refreshed();
      Relation.RemoveListener(this);
    }
    TZrvRelation& Relation;
  } leaving(table);
  table.AddListener(&leaving);
  table.AddListener(&a);
  table.AddListener(&b);
  table.NotifyRefreshed();
  EXPECT_EQ(leaving.Log, "refreshed");
  EXPECT_EQ(table.ListenerCount(), 2);
  EXPECT_EQ(a.Log, "refreshed"); // not skipped by the removal before it
  EXPECT_EQ(b.Log, "refreshed");
  // A second broadcast no longer reaches the removed listener.
  table.NotifyRefreshed();
  EXPECT_EQ(leaving.Log, "refreshed");

  // IsIndexInUse asks every listener, and it stays false until b claims slot 3.
  EXPECT_FALSE(table.IsIndexInUse(3));
  b.OrderedBy = 3;
  EXPECT_TRUE(table.IsIndexInUse(3));
  // IsRecordBeingEdited likewise asks the listeners.
  EXPECT_FALSE(table.IsRecordBeingEdited(7));
  a.Editing = 7;
  EXPECT_TRUE(table.IsRecordBeingEdited(7));
}

// --- calculated columns ---------------------------------------------------------------------

// Expressions are C++ functions looked up by their text.
class TFunctionCalculation : public TZrvCalculation {
public:
  using TFn = std::function<TZrvVariant(TZrvRelation&, const uint8_t*)>;
  // Holds a reference to the factory's counter, so every evaluation of every compiled column is
  // counted in one place.
  TFunctionCalculation(TFn fn, int& evaluations) : FFn(std::move(fn)), FEvaluations(evaluations) {}
  void Evaluate(TZrvRelation& relation, const uint8_t* record, TZrvVariant& result) override {
    ++FEvaluations;
    result = FFn(relation, record);
  }

private:
  TFn FFn;
  int& FEvaluations;
};

// Compiles an expression by looking up its text in Functions, counting each call and keeping each
// text.
class TFunctionFactory : public IZrvExpressionFactory {
public:
  std::unique_ptr<TZrvCalculation> CreateCalculation(TZrvRelation&,
                                                     std::u16string_view text) override {
    ++Compilations;
    Texts.emplace_back(text);
    const auto it = Functions.find(std::u16string(text));
    // An unknown text raises kZrvErrSyntax, which Calculate returns as a negative code.
    if (it == Functions.end()) ZrvRaise(kZrvErrSyntax);
    // The function is copied into the calculation here, so later changes to Functions do not reach
    // a column that is already compiled.
    return std::make_unique<TFunctionCalculation>(it->second, Evaluations);
  }
  // Conditions are never compiled in these tests, and any request raises kZrvErrSyntax.
  std::unique_ptr<TZrvCondition> CreateCondition(TZrvRelation&, std::u16string_view) override {
    ZrvRaise(kZrvErrSyntax);
  }

  std::map<std::u16string, TFunctionCalculation::TFn> Functions;
  std::vector<std::u16string> Texts;
  int Compilations = 0;
  int Evaluations = 0;
};

// value starts at 0 and is returned whatever GetInteger reports.
int64_t IntAt(TZrvRelation& relation, const uint8_t* record, int column) {
  int64_t value = 0;
  relation.GetInteger(record, column, value);
  return value;
}

// Sets the calculation flags and the expression text on a definition and hands it back for Add.
std::unique_ptr<TZrvColumnDef> WithExpression(std::unique_ptr<TZrvColumnDef> def, uint32_t flags,
                                              std::u16string expression) {
  def->SetCalculationFlags(flags);
  def->SetExpression(std::move(expression));
  return def;
}

// X plain; A = min(B + 1, Cap); B = A; D defaults to 42; P = X * 2 on read.
TZrvColumnDefs CalculatedColumns() {
  // Columns 1 to 5 are X, A, B, D and P. D gets the fifth MakeColumnDef argument true, and its
  // flags of 0 leave it out of the calculated class and put it in the default one.
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("X", TZrvColumnKind::Integer, 0, 4));
  defs.Add(
      WithExpression(MakeColumnDef("A", TZrvColumnKind::Integer, 0, 4), Def::kCalculated, u"A"));
  defs.Add(
      WithExpression(MakeColumnDef("B", TZrvColumnKind::Integer, 0, 4), Def::kCalculated, u"B"));
  defs.Add(WithExpression(MakeColumnDef("D", TZrvColumnKind::Integer, 0, 4, true), 0, u"D"));
  defs.Add(WithExpression(MakeColumnDef("P", TZrvColumnKind::Integer, 0, 4),
                          Def::kCalculated | Def::kAccessorOnly, u"P"));
  return defs;
}

class RelationCalculate : public testing::Test {
protected:
  // Registers Factory for the native language, so the relations built in these tests compile
  // through it.
  RelationCalculate() : Registration(kZrvLanguageNative, Factory) {
    // The lambda reads Cap through this when it is evaluated, so a test can change Cap between
    // calls.
    Factory.Functions[u"A"] = [this](TZrvRelation& r, const uint8_t* rec) {
      return TZrvVariant::Integer(std::min<int64_t>(IntAt(r, rec, 3) + 1, Cap));
    };
    Factory.Functions[u"B"] = [](TZrvRelation& r, const uint8_t* rec) {
      return TZrvVariant::Integer(IntAt(r, rec, 2));
    };
    Factory.Functions[u"D"] = [](TZrvRelation&, const uint8_t*) {
      return TZrvVariant::Integer(42);
    };
    Factory.Functions[u"P"] = [](TZrvRelation& r, const uint8_t* rec) {
      return TZrvVariant::Integer(IntAt(r, rec, 1) * 2);
    };
  }

  TFunctionFactory Factory;
  TZrvExpressionFactoryRegistration Registration;
  // Cap 3 gives A a fixpoint, while 100 puts it out of reach within the allowed rounds.
  int64_t Cap = 3;
};

TEST_F(RelationCalculate, MutuallyDependentColumnsReachAFixpoint) {
  TMemoryRelation table("T", 4, CalculatedColumns());
  // The columns carry calculated, default and on-access expressions, and the class mask reported
  // for them is 7.
  EXPECT_EQ(table.CalculationClasses(), 7);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  table.PutInteger(record.data(), 1, 21);

  // Each round evaluates A then B with the values just written: A = min(0 + 1, 3) = 1 and B = 1,
  // then 2 and 2, then 3 and 3. Round 4 gives A = min(4, 3) = 3 again, nothing changes, and the
  // rounds stop: 4 rounds × 2 columns = 8 evaluations.
  ASSERT_EQ(table.Calculate(record.data(), TZrvRelation::kClassCalculated), 0);
  EXPECT_EQ(IntAt(table, record.data(), 2), 3);
  EXPECT_EQ(IntAt(table, record.data(), 3), 3);
  EXPECT_EQ(Factory.Evaluations, 8);            // rounds 1..3 change, round 4 confirms
  EXPECT_EQ(IntAt(table, record.data(), 4), 0); // defaults are another class
  EXPECT_TRUE(table.IsNull(record.data(), 5));
  EXPECT_EQ(Factory.Compilations, 2); // only the columns asked for

  // Without a fixpoint in reach the rounds stop after as many as there are columns.
  Cap = 100;
  Factory.Evaluations = 0;
  std::fill(record.begin(), record.end(), 0);
  // With Cap 100 each round raises A and B by one, and the rounds stop after 5, the number of
  // columns, at A = B = 5 after 10 evaluations.
  ASSERT_EQ(table.Calculate(record.data(), TZrvRelation::kClassCalculated), 0);
  EXPECT_EQ(IntAt(table, record.data(), 2), 5);
  EXPECT_EQ(Factory.Evaluations, 10);

  // X = 4, so the on-access column P gives 4 × 2 = 8, and the default D gives 42.
  table.PutInteger(record.data(), 1, 4);
  ASSERT_EQ(
      table.Calculate(record.data(), TZrvRelation::kClassDefault | TZrvRelation::kClassOnAccess),
      0);
  EXPECT_EQ(IntAt(table, record.data(), 4), 42);
  EXPECT_EQ(IntAt(table, record.data(), 5), 8);
  EXPECT_EQ(Factory.Compilations, 4); // compiled once, kept in the definitions
}

TEST_F(RelationCalculate, RelationsWithoutCalculationsCompileNothing) {
  TMemoryRelation plain("Plain", 4, IntegerColumns({"X", "Y"}));
  std::vector<uint8_t> record(size_t(plain.GetRecordSize()), 0);
  EXPECT_EQ(plain.CalculationClasses(), 0);
  // With no expressions the mask is 0, and Calculate returns 0 for any requested classes.
  EXPECT_EQ(plain.Calculate(record.data(), 7), 0);

  TZrvColumnDefs defs;
  defs.Add(
      WithExpression(MakeColumnDef("D", TZrvColumnKind::Integer, 0, 4), 0, u"no such function"));
  TMemoryRelation defaults("Defaults", 4, std::move(defs));
  // Only a default expression exists, so asking for calculated columns compiles nothing, and the
  // unknown text never reaches the factory.
  EXPECT_EQ(defaults.Calculate(record.data(), TZrvRelation::kClassCalculated), 0);
  EXPECT_EQ(Factory.Compilations, 0);
}

TEST_F(RelationCalculate, ErrorsAreRecordedAndReturned) {
  TRecordingServices services;
  TZrvColumnDefs defs;
  // N is built with the fifth argument true, and a NULL result for it is reported as
  // kZrvErrNotNull.
  defs.Add(WithExpression(MakeColumnDef("N", TZrvColumnKind::Integer, 0, 4, true), Def::kCalculated,
                          u"null"));
  defs.Add(
      WithExpression(MakeColumnDef("When", TZrvColumnKind::Date, 0, 4), Def::kCalculated, u"text"));
  TMemoryRelation table("T", 4, std::move(defs));
  // Errors are reported to the recording services as well as returned.
  table.SetServices(&services);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);

  // The factory's own error.
  EXPECT_EQ(table.Calculate(record.data(), 7), -kZrvErrSyntax);

  Factory.Functions[u"null"] = [](TZrvRelation&, const uint8_t*) { return TZrvVariant::Null(); };
  Factory.Functions[u"text"] = [](TZrvRelation&, const uint8_t*) {
    return TZrvVariant::Integer(7);
  };
  // N's NULL result is rejected, and the services record the column name as the argument.
  EXPECT_EQ(table.Calculate(record.data(), 7), -kZrvErrNotNull);
  EXPECT_EQ(services.Errors.back().Argument, u"N");

  Factory.Functions[u"null"] = [](TZrvRelation&, const uint8_t*) {
    return TZrvVariant::Integer(1);
  };
  // A relation over cloned definitions compiles again and so picks up the changed function, where
  // table keeps the calculation it compiled before. N now passes, and When, a Date column, rejects
  // the Integer with the argument Integer->Date.
  TMemoryRelation again("T2", 4, table.Columns().Clone());
  again.SetServices(&services);
  EXPECT_EQ(again.Calculate(record.data(), 7), -kZrvErrTypeMismatch);
  EXPECT_EQ(services.Errors.back().Argument, u"Integer->Date");
}

TEST(RelationExpressions, LanguageByLevelAndAtSign) {
  std::u16string_view body;
  // At level 5 a leading @ marks a native expression and is cut from body, and without it the text
  // is SQL. At level 4 the text is always native, and body is the whole text.
  EXPECT_EQ(StoredExpressionLanguage(u"@Price * 2", 5, body), kZrvLanguageNative);
  EXPECT_EQ(body, u"Price * 2");
  EXPECT_EQ(StoredExpressionLanguage(u"Price * 2", 5, body), kZrvLanguageSql);
  EXPECT_EQ(StoredExpressionLanguage(u"Price * 2", 4, body), kZrvLanguageNative);
  EXPECT_EQ(body, u"Price * 2");

  // Without a registered compiler a calculation fails clearly and leaves the
  // record alone.
  ASSERT_EQ(ExpressionFactory(kZrvLanguageSql), nullptr);
  TRecordingServices services;
  TZrvColumnDefs defs;
  defs.Add(WithExpression(MakeColumnDef("N", TZrvColumnKind::Integer, 0, 5), Def::kCalculated,
                          u"1 + 1"));
  TMemoryRelation table("T", 5, std::move(defs));
  table.SetServices(&services);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  // The call returns -7 and records the language number with the text, and column N stays NULL.
  EXPECT_EQ(table.Calculate(record.data(), 7), -7);
  EXPECT_EQ(services.Errors.back().Argument, u"no compiler for language 1: 1 + 1");
  EXPECT_TRUE(table.IsNull(record.data(), 1));
}

// --- index slots ----------------------------------------------------------------------------

class TFakeIndex : public IZrvIndex {
public:
  // The one name serves as both the index name and the file name.
  explicit TFakeIndex(std::string name) : FName(std::move(name)) {}
  const std::string& IndexName() const override { return FName; }
  const std::string& FileName() const override { return FName; }

private:
  std::string FName;
};

class TIndexedRelation : public TMemoryRelation {
public:
  using TMemoryRelation::TMemoryRelation;
  // Attaching always succeeds and puts a fake index in the slot, so AddIndex can be tested without
  // index files.
  int16_t AttachIndex(int slot, const std::string& name) override {
    SetIndexSlot(slot, std::make_unique<TFakeIndex>(name));
    return 0;
  }
  // Records each slot the relation reports as removed, alongside the listeners' notices.
  void IndexRemoved(int slot) override { Removed.push_back(slot); }
  // Kind 2, which IndexKindOfName gives to names starting with tmp, resolves to its own directory,
  // and every other kind shares /db/.
  std::string GetDirectory(int kind) override { return kind == 2 ? "/tmp/" : "/db/"; }
  std::vector<int> Removed;
};

// Lists the index name in each slot up to LastUsedSlot, with - for an empty slot.
std::string SlotNames(TZrvRelation& relation) {
  std::string names;
  for (int slot = 0; slot <= relation.LastUsedSlot(); ++slot) {
    IZrvIndex* index = relation.IndexInSlot(slot);
    names += index ? index->IndexName() : "-";
    names += ' ';
  }
  return names;
}

TEST(RelationIndexSlots, AddTakesFreeSlotsUpToTheLevelsLimit) {
  TRecordingServices services;
  TIndexedRelation level3("T3", 3, IntegerColumns({"N"}, 3));
  level3.SetServices(&services);
  // Level 3 allows 16 slots, 0 to 15, and level 4 allows 51, 0 to 50. One more returns
  // -kZrvErrTooManyIndexes, and the same code reaches the services.
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ(level3.AddIndex("i" + std::to_string(i)), i);
  EXPECT_EQ(level3.AddIndex("one more"), -kZrvErrTooManyIndexes);
  EXPECT_EQ(services.LastCode(), kZrvErrTooManyIndexes);
  EXPECT_EQ(level3.LastIndexSlot(), 15);

  TIndexedRelation level4("T4", 4, IntegerColumns({"N"}));
  for (int i = 0; i < 51; ++i)
    ASSERT_EQ(level4.AddIndex("i"), i);
  EXPECT_EQ(level4.AddIndex("i"), -kZrvErrTooManyIndexes);
}

TEST(RelationIndexSlots, RemovingASlotMovesTheOthersDown) {
  TIndexedRelation table("T", 4, IntegerColumns({"N"}));
  TLogListener listener("l");
  table.AddListener(&listener);
  for (const char* name : {"sys_Inr", "sys_Id", "a", "b", "c", "d"})
    table.AddIndex(name);
  // Slots 0, 1 and 4 take the special roles of record id, indication and primary key.
  table.SetRecordIdSlot(0);
  table.SetIndicationSlot(1);
  table.SetPrimaryKeySlot(4);
  // Negative numbers name the special slots: -1 the record id and -3 the primary key. The highest
  // special slot is 4, so user number 1 is slot 5.
  EXPECT_EQ(table.SlotOfIndexNumber(-1), 0);
  EXPECT_EQ(table.SlotOfIndexNumber(-3), 4);
  EXPECT_EQ(table.SlotOfIndexNumber(1), 5); // user numbers count on from the highest special

  table.SuspendNotifications(); // removal is told even now
  // Removing slot 3 returns its index, moves c and d down one slot, and lowers the primary-key
  // slot from 4 to 3 so it follows its index.
  auto removed = table.RemoveIndexSlot(3);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->IndexName(), "b");
  EXPECT_EQ(SlotNames(table), "sys_Inr sys_Id a c d ");
  EXPECT_EQ(table.LastUsedSlot(), 4);
  EXPECT_EQ(table.PrimaryKeySlot(), 3);
  // The listener and the relation's own IndexRemoved hook both hear the removal, despite the
  // suspension.
  EXPECT_EQ(listener.Log, "index(3)");
  EXPECT_EQ(table.Removed, std::vector<int>{3});

  // Removing the indication's slot clears that role, while the record id in slot 0 lies below it
  // and keeps its number.
  table.RemoveIndexSlot(1);
  EXPECT_EQ(table.IndicationSlot(), TZrvRelation::kNoSlot);
  EXPECT_EQ(table.RecordIdSlot(), 0);
  // -2 names the indication, so with no such slot it gives -1.
  EXPECT_EQ(table.SlotOfIndexNumber(-2), -1);
  EXPECT_EQ(table.RemoveIndexSlot(9), nullptr); // empty slot: nothing changes
  EXPECT_EQ(table.RemoveIndexSlot(-1), nullptr);
  EXPECT_EQ(table.Removed, (std::vector<int>{3, 1}));
  // After both removals slots 0 to 3 are in use, so the next index goes to slot 4.
  EXPECT_EQ(table.AddIndex("e"), 4); // the gap at the end is free again
}

TEST(RelationIndexSlots, KindsAndFileNamesOfIndexNames) {
  // At level 4 and above, sys_Id, sys_Inr and sys_In1 give 3, while sys_In0, sys_In10 and
  // sys_Primary give 4; names starting with tmp in any case give 2, plain names 1, and a name with
  // a dot 0. At level 3 and below the extension decides: .inr, .ID, .in9 give 3, .ind and .$$i
  // give 1, .$03 gives 2, .in0 and .dat give 0.
  struct Case {
    const char* Name;
    int Level, Kind;
  } cases[] = {
      {"sys_Id", 4, 3},     {"SYS_INR", 5, 3},     {"sys_In1", 4, 3},    {"sys_In0", 4, 4},
      {"sys_In10", 4, 4},   {"sys_Primary", 4, 4}, {"tmp007", 4, 2},     {"TmpX", 5, 2},
      {"ByName", 4, 1},     {"by.ind", 4, 0},      {"Orders.inr", 3, 3}, {"Orders.ID", 2, 3},
      {"Orders.in9", 3, 3}, {"Orders.in0", 3, 0},  {"Orders.ind", 1, 1}, {"Orders.$$i", 3, 1},
      {"Orders.$03", 3, 2}, {"Orders.dat", 3, 0},  {"ByName", 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZrvRelation::IndexKindOfName(c.Name, c.Level), c.Kind) << c.Name << " " << c.Level;

  TIndexedRelation level4("Orders", 4, IntegerColumns({"N"}));
  // At level 4 the file name is the kind's directory, the table name, !, the index name and .ind,
  // and a tmp name takes the kind 2 directory.
  EXPECT_EQ(level4.GetIndexFileName("ByName"), "/db/Orders!ByName.ind");
  EXPECT_EQ(level4.GetIndexFileName("tmp001"), "/tmp/Orders!tmp001.ind");
  TIndexedRelation level3("Orders", 3, IntegerColumns({"N"}, 3));
  // At level 3 the table name is left out, and a name that already has an extension is used as it
  // stands.
  EXPECT_EQ(level3.GetIndexFileName("ByName"), "/db/ByName.ind");
  EXPECT_EQ(level3.GetIndexFileName("Orders.inr"), "/db/Orders.inr");
}

// --- index descriptions and keys ----------------------------------------------------------------

TEST(RelationKeys, DescriptionsAreCheckedAgainstTheColumns) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 20, 4));
  defs.Add(MakeColumnDef("Count", TZrvColumnKind::Integer, 0, 4));
  defs.Add(MakeColumnDef("Key", TZrvColumnKind::SmallInt, 0, 4, true));
  TMemoryRelation table("T", 4, std::move(defs));
  // A String(20) part is 21 bytes wide with no null byte, and an Integer part is 5 wide with one.
  const TZrvIndexPart name = table.IndexPartOf(1), count = table.IndexPartOf(2);
  EXPECT_EQ(name.Width, 21);
  EXPECT_FALSE(name.NullByte);
  EXPECT_EQ(count.Width, 5);
  EXPECT_TRUE(count.NullByte);

  // A description is valid when it has at least one part and each part names an existing column of
  // the same kind, with the width and null byte IndexPartOf gives. A string part may be shorter
  // than its column but must not carry a null byte.
  struct Case {
    const char* What;
    TZrvIndexDescription Description;
    bool Valid;
  } cases[] = {
      {"columns", {{name, count}}, true},
      {"shorter string part", {{{1, 8, TZrvColumnKind::String, false, false}}}, true},
      {"no parts", {}, false},
      {"no such column", {{{4, 2, TZrvColumnKind::SmallInt, false, false}}}, false},
      {"other kind", {{{2, 5, TZrvColumnKind::LargeInt, false, true}}}, false},
      {"other width", {{{2, 4, TZrvColumnKind::Integer, false, true}}}, false},
      {"null byte missing", {{{2, 5, TZrvColumnKind::Integer, false, false}}}, false},
      {"string with null byte", {{{1, 21, TZrvColumnKind::String, false, true}}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.IsValidIndexDescription(c.Description), c.Valid) << c.What;
    try {
      // CheckIndexDescription throws code 28 with the index name as the description whenever
      // IsValidIndexDescription says false.
      table.CheckIndexDescription(c.Description, "ByName");
      EXPECT_TRUE(c.Valid) << c.What;
    } catch (const EZrvEngine& e) {
      EXPECT_FALSE(c.Valid) << c.What;
      EXPECT_EQ(e.Code(), 28);
      EXPECT_EQ(e.Description(), u"ByName");
    }
  }
}

TEST(RelationKeys, KeysOrderByPartsThenRecordNumber) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("Name", TZrvColumnKind::String, 20, 4));
  defs.Add(MakeColumnDef("Count", TZrvColumnKind::Integer, 0, 4));
  TMemoryRelation table("T", 4, std::move(defs));
  // The second argument true makes the Count part descending.
  TZrvIndexDescription byNameCountDown{{table.IndexPartOf(1), table.IndexPartOf(2, true)}};
  ASSERT_TRUE(table.IsValidIndexDescription(byNameCountDown));

  struct Row {
    const char16_t* Name;
    int64_t Count; // -1: NULL
  };
  // Builds the key for one row and record number, and a Count of -1 leaves the column NULL.
  const auto key = [&](Row row, int32_t number) {
    std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
    table.PutWideString(record.data(), 1, row.Name);
    if (row.Count >= 0) table.PutInteger(record.data(), 2, row.Count);
    std::vector<uint8_t> k(byNameCountDown.KeyLength());
    table.BuildKey(byNameCountDown, record.data(), number, k.data());
    return k;
  };
  const auto muller = key({u"Muller", 1}, 1);
  const auto mueller = key({u"M\u00FCller", 1}, 2);
  const auto mullerUpper = key({u"MULLER", 1}, 3);
  const auto muller5 = key({u"Muller", 5}, 4);
  const auto mullerNull = key({u"Muller", -1}, 5);

  // The record number can be read back from the start of the key.
  EXPECT_EQ(KeyRecordNumber(muller.data()), 1);
  // Strings compare ignoring case, so Muller equals MULLER, while Muller sorts before Müller.
  EXPECT_LT(table.CompareKeys(byNameCountDown, muller.data(), mueller.data()), 0);
  EXPECT_EQ(table.CompareKeys(byNameCountDown, muller.data(), mullerUpper.data()), 0);
  EXPECT_TRUE(table.KeysEqual(byNameCountDown, muller.data(), mullerUpper.data()));
  EXPECT_FALSE(table.KeysEqual(byNameCountDown, muller.data(), muller5.data()));
  // The count part descends: 5 before 1, and NULL (first ascending) last.
  EXPECT_LT(table.CompareKeys(byNameCountDown, muller5.data(), muller.data()), 0);
  EXPECT_GT(table.CompareKeys(byNameCountDown, mullerNull.data(), muller.data()), 0);

  // Equal parts: the record number decides, ascending, and distinctness is lost.
  bool distinct = true;
  // The free CompareKeys also weighs the record number, 1 before 3. Its distinct flag is cleared
  // when the parts match and left set when they differ.
  EXPECT_LT(CompareKeys(byNameCountDown, muller.data(), mullerUpper.data(), 4, distinct), 0);
  EXPECT_FALSE(distinct);
  distinct = true;
  EXPECT_LT(CompareKeys(byNameCountDown, muller.data(), mueller.data(), 4, distinct), 0);
  EXPECT_TRUE(distinct);

  // String parts are cut to the part width.
  TZrvIndexDescription shortName{{{1, 4, TZrvColumnKind::String, false, false}}};
  const std::vector<uint8_t> record = [&] {
    std::vector<uint8_t> r(size_t(table.GetRecordSize()), 0);
    table.PutString(r.data(), 1, "Abcdef");
    return r;
  }();
  std::vector<uint8_t> k(shortName.KeyLength());
  table.BuildKey(shortName, record.data(), 9, k.data());
  // The first four bytes come before the part. The width-4 part holds a leading 3, then Abc, the
  // characters of Abcdef that fit.
  EXPECT_EQ(std::string(k.begin() + 4, k.end()), std::string("\x03"
                                                             "Abc"));
}

// --- linked columns ----------------------------------------------------------------------------

class TFakeResolver : public IZrvLinkResolver {
public:
  // Knows only Smith, with record id 5, and logs every lookup.
  bool FindLinkedRecordId(TZrvRelation&, const TZrvAdlColumnDef& column, std::u16string_view text,
                          int32_t& recordId) override {
    Log += "find " + WideToUtf8(text) + " in " + column.LinkedTable() + ";";
    if (text != u"Smith") return false;
    recordId = 5;
    return true;
  }
  // Open controls whether relation texts are resolved at all.
  bool RelationTablesOpen(TZrvRelation&, const TZrvAdlColumnDef&) override { return Open; }
  // Hands out ids 101, 102 and so on, one per entry.
  int32_t FindOrCreateLinkedRow(TZrvRelation&, const TZrvAdlColumnDef&,
                                std::u16string_view text) override {
    Log += "row " + WideToUtf8(text) + ";";
    return ++NextId;
  }
  void AddRelationPair(TZrvRelation&, const TZrvAdlColumnDef&, int32_t own,
                       int32_t linked) override {
    Log += "pair " + std::to_string(own) + "," + std::to_string(linked) + ";";
  }

  std::string Log;
  bool Open = true;
  int32_t NextId = 100;
};

// With the AutoInc Id, Customer is column 2 and Tags column 3; without it, they are 1 and 2.
TZrvColumnDefs LinkedColumns(bool withAutoInc) {
  TZrvColumnDefs defs;
  if (withAutoInc) defs.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  defs.Add(std::make_unique<TZrvAdlColumnDef>("Customer", TZrvColumnKind::Link, 4, Def::kNullable,
                                              "Customers"));
  defs.Add(std::make_unique<TZrvAdlColumnDef>("Tags", TZrvColumnKind::Relation, 0, Def::kNullable,
                                              "Tags"));
  return defs;
}

TEST(RelationLinks, LinkTextIsResolvedToTheLinkedRecordId) {
  TRecordingServices services;
  TFakeResolver resolver;
  TMemoryRelation table("Orders", 4, LinkedColumns(true));
  table.SetServices(&services);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  // Without a resolver, link text cannot be looked up and fails as an unknown identifier.
  EXPECT_EQ(table.WriteValue(record.data(), 2, TZrvVariant::Text(u"Smith")),
            -kZrvErrUnknownIdentifier);
  table.SetLinkResolver(&resolver);
  // Smith resolves to 5, which is stored as the column's integer.
  ASSERT_EQ(table.WriteValue(record.data(), 2, TZrvVariant::Text(u"Smith")), 0);
  int64_t id = 0;
  EXPECT_TRUE(table.GetInteger(record.data(), 2, id));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(resolver.Log, "find Smith in Customers;");
  // An unknown name fails too, and the services keep the name as the argument.
  EXPECT_EQ(table.WriteValue(record.data(), 2, TZrvVariant::Text(u"Jones")),
            -kZrvErrUnknownIdentifier);
  EXPECT_EQ(services.Errors.back().Argument, u"Jones");
  // Empty text sets the link column to NULL and succeeds.
  ASSERT_EQ(table.WriteValue(record.data(), 2, TZrvVariant::Text(u"")), 0);
  EXPECT_TRUE(table.IsNull(record.data(), 2));
}

TEST(RelationLinks, RelationTextAddsPairsForEveryEntry) {
  TFakeResolver resolver;
  TMemoryRelation table("Orders", 4, LinkedColumns(true));
  table.SetLinkResolver(&resolver);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  table.PutInteger(record.data(), 1, 42);
  // The text is split on /. red and blue become rows 101 and 102, each paired with the own id 42
  // from column 1, and the empty entry ends the list before green.
  ASSERT_EQ(table.WriteValue(record.data(), 3, TZrvVariant::Text(u"  red / blue /  / green")), 0);
  EXPECT_EQ(resolver.Log, "row red;pair 42,101;row blue;pair 42,102;");

  resolver.Log.clear();
  // Writing NULL, and writing text while the tables are closed, both succeed without calling the
  // resolver.
  ASSERT_EQ(table.WriteValue(record.data(), 3, TZrvVariant::Null()), 0);
  resolver.Open = false;
  ASSERT_EQ(table.WriteValue(record.data(), 3, TZrvVariant::Text(u"red")), 0);
  EXPECT_EQ(resolver.Log, "");
  // A relation column takes only text, so an integer is a type mismatch.
  EXPECT_EQ(table.WriteValue(record.data(), 3, TZrvVariant::Integer(1)), -kZrvErrTypeMismatch);

  TMemoryRelation noId("Loose", 4, LinkedColumns(false));
  noId.SetLinkResolver(&resolver);
  resolver.Open = true;
  std::vector<uint8_t> other(size_t(noId.GetRecordSize()), 0);
  // Without an AutoInc column there is no own id to pair, and the write returns -64, the code
  // AssignAutoInc gives in the defaults test.
  EXPECT_EQ(noId.WriteValue(other.data(), 2, TZrvVariant::Text(u"red")), -64);

  struct Case {
    std::u16string Text;
    std::vector<std::u16string> Entries;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u"a/b", {u"a", u"b"}},
      {u" a  /  b c /", {u"a", u"b c"}},
      {u"a//b", {u"a"}},
      {u"/a", {}},
      {std::u16string(70, u'x') + u"/y", {std::u16string(60, u'x'), u"y"}},
      // Cut to 60 characters first, then stripped.
      {std::u16string(59, u'x') + u"  z", {std::u16string(59, u'x')}},
  };
  // Entries are cut to 60 characters and then stripped of blanks, and splitting stops at the first
  // empty entry, so /a gives nothing and a//b only a.
  for (const Case& c : cases)
    EXPECT_EQ(TZrvRelation::SplitRelationText(c.Text), c.Entries) << WideToUtf8(c.Text);
}

// --- the rest of the interface -------------------------------------------------------------------

class TIndicationRelation : public TMemoryRelation {
public:
  // Columns are set again in the body, after FIndication is initialised, so that setting them can
  // reach the GetAutoIncIndication override; virtual calls made while the base is being
  // constructed do not reach it.
  TIndicationRelation(TZrvColumnDefs defs, TZrvIndexDescription indication)
      : TMemoryRelation("P", 4, TZrvColumnDefs()), FIndication(std::move(indication)) {
    Reload(std::move(defs));
  }
  void GetAutoIncIndication(TZrvIndexDescription& description) override {
    description = FIndication;
  }
  void Reload(TZrvColumnDefs defs) { SetColumns(std::move(defs)); }

private:
  TZrvIndexDescription FIndication;
};

TEST(RelationColumns, PrepareFindsAutoIncAndItsIndication) {
  TZrvColumnDefs defs;
  defs.Add(MakeColumnDef("First Name", TZrvColumnKind::String, 20, 4));
  defs.Add(MakeColumnDef("Old", TZrvColumnKind::AutoInc, 0, 4));
  defs.Add(MakeColumnDef("Last", TZrvColumnKind::String, 20, 4));
  defs.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  TZrvIndexDescription indication{{{1, 21, TZrvColumnKind::String, false, false},
                                   {3, 10, TZrvColumnKind::String, false, false}}};
  TIndicationRelation table(std::move(defs), indication);
  // With two AutoInc columns, the later one, column 4, is taken.
  EXPECT_EQ(table.AutoIncColumn(), 4);
  // The indication is kept as comma text of the names of the part columns, 1 and 3, with First
  // Name quoted for its blank.
  EXPECT_EQ(static_cast<const TZrvRecordIdColumnDef&>(table.Column(4)).Indication(),
            "\"First Name\",Last");
  // A description of columns that do not exist leaves the indication empty.
  TZrvColumnDefs two;
  two.Add(MakeColumnDef("Id", TZrvColumnKind::AutoInc, 0, 4));
  TIndicationRelation broken(std::move(two), indication);
  EXPECT_EQ(static_cast<const TZrvRecordIdColumnDef&>(broken.Column(1)).Indication(), "");
}

TEST(RelationColumns, FindColumnAndRelease) {
  TRecordingServices services;
  TMemoryRelation table("T", 4, IntegerColumns({"Amount", "amount", "Total"}));
  table.SetServices(&services);
  // $AMOUNT finds the first column ignoring case, plain amount finds column 2 spelled exactly so,
  // and Tot matches nothing, which gives 0.
  EXPECT_EQ(table.FindColumn("$AMOUNT"), 1);
  EXPECT_EQ(table.FindColumn("amount"), 2);
  EXPECT_EQ(table.FindColumn("Tot"), 0);
  services.Abbreviations = true;
  // Abbreviations are accepted only when the services allow them.
  EXPECT_EQ(table.FindColumn("Tot"), 3);
  std::string origin, column;
  // The origin is the table name and the column name, and a column past the end gives false.
  EXPECT_TRUE(table.GetColumnOrigin(3, origin, column));
  EXPECT_EQ(origin + "." + column, "T.Total");
  EXPECT_FALSE(table.GetColumnOrigin(4, origin, column));

  EXPECT_NE(table.RecordBuffer(), nullptr);
  // Three integer columns give a 15-byte buffer.
  EXPECT_EQ(table.RecordBufferSize(), 15);
  // CloseAndRelease drops the columns and the buffer.
  EXPECT_EQ(table.CloseAndRelease(), 0);
  EXPECT_EQ(table.ColumnCount(), 0);
  EXPECT_EQ(table.RecordBuffer(), nullptr);
}

TEST(RelationDefaults, OperationsOfLaterSubsystemsReportClearly) {
  TRecordingServices services;
  TMemoryRelation table("T", 4, IntegerColumns({"N"}));
  table.SetServices(&services);
  std::string text;
  std::vector<uint8_t> bytes;
  std::u16string wide;
  TZrvFulltextResult result(0);
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  struct Case {
    const char* Operation;
    std::function<int64_t()> Call;
    int Code;
  } cases[] = {
      {"AttachIndex", [&] { return table.AttachIndex(0, "x"); }, 117},
      {"AddIndex", [&] { return table.AddIndex("x"); }, 117},
      {"IndexFirst", [&] { return table.IndexFirst(0, nullptr); }, 6},
      {"IndexPrior", [&] { return table.IndexPrior(60, nullptr); }, 6},
      {"GetBlobSize", [&] { return table.GetBlobSize(1, 8); }, 117},
      {"ReadMemo", [&] { return table.ReadMemo(1, 8, text, 0, 10); }, 117},
      {"ReadBlob", [&] { return table.ReadBlob(1, 8, bytes); }, 117},
      {"ReadWideMemo", [&] { return table.ReadWideMemo(1, 8, wide); }, 117},
      {"GetBlobSignature", [&] { return table.GetBlobSignature(1, 8); }, 117},
      {"WriteMemo", [&] { return table.WriteMemo(record.data(), 1, "x"); }, 117},
      {"CheckIndexes", [&] { return table.CheckIndexes(nullptr); }, 117},
      {"AssignAutoInc", [&] { return table.AssignAutoInc(record.data()); }, 64},
      {"GetNextAutoInc", [&] { return table.GetNextAutoInc(); }, 64},
      {"GetRecordText", [&] { return table.GetRecordText(1, wide); }, 98},
      {"FulltextSearch", [&] { return table.FulltextSearch("ft", u"word", 1, result); }, 6},
      {"TryReadLock", [&] { return table.TryReadLock(); }, 117},
      {"WriteLock", [&] { return table.WriteLock(); }, 117},
      {"LockRecord", [&] { return table.LockRecord(1, nullptr); }, 117},
      {"Synchronise", [&] { return table.Synchronise(0, 0); }, 117},
  };
  for (const Case& c : cases) {
    // Errors is cleared for each case so that LastCode belongs to this call alone. Each default
    // returns the negative code and records the positive one.
    services.Errors.clear();
    EXPECT_EQ(c.Call(), -c.Code) << c.Operation;
    EXPECT_EQ(services.LastCode(), c.Code) << c.Operation;
  }
  // The remaining defaults return plain values: no full-text index, one user, no checks, and
  // INT32_MAX as the capacity.
  EXPECT_EQ(table.FindFulltextIndex("ft"), 0);
  EXPECT_EQ(table.GetUserCount(), 1);
  EXPECT_EQ(table.GetCheckCount(), 0);
  EXPECT_EQ(table.GetCapacity(), INT32_MAX);
}

TEST(RelationDefaults, RightsAndCallbacks) {
  TMemoryRelation table("T", 4, IntegerColumns({"N"}));
  // A new relation is writable and exclusive. The rights Exclusive and NoLockFile make it
  // read-only, and Delete alone makes it writable but not exclusive.
  EXPECT_FALSE(table.IsReadOnly());
  EXPECT_TRUE(table.IsExclusive());
  table.SetRights(kZrvRightExclusive | kZrvRightNoLockFile);
  EXPECT_TRUE(table.IsReadOnly());
  table.SetRights(kZrvRightDelete);
  EXPECT_FALSE(table.IsReadOnly());
  EXPECT_FALSE(table.IsExclusive());

  // With no callback set, the update rule passes with 0.
  EXPECT_EQ(table.CallUpdateRule(nullptr, 1, nullptr), 0);
  std::string calls;
  // The callback's return value becomes CallUpdateRule's result, and the relation passed to it is
  // the table itself.
  table.SetUpdateCallback([&](TZrvRelation& r, const uint8_t*, int phase, const uint8_t*) {
    calls += r.GetTableName() + ":" + std::to_string(phase) + ";";
    return int16_t(phase == 1 ? -180 : 0);
  });
  table.SetDeleteCallback([&](TZrvRelation&, int phase, const uint8_t*) {
    calls += "delete:" + std::to_string(phase) + ";";
    return int16_t(0);
  });
  EXPECT_EQ(table.CallUpdateRule(nullptr, 1, nullptr), -180);
  EXPECT_EQ(table.CallUpdateRule(nullptr, 0, nullptr), 0);
  // The delete callback gets its phase the same way, and the log shows every call in order.
  EXPECT_EQ(table.CallDeleteRule(1, nullptr), 0);
  EXPECT_EQ(calls, "T:1;T:0;delete:1;");
}

} // namespace
} // namespace zarvo
