// Aggregates over a large table against a brute-force computation, user
// aggregate classes, members of objects with by-reference arguments, global
// functions, automation objects registered by the application, the resets
// of statistic variables and the slot save stack of the variable store.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvColumnDef.h"
#include "lang/EasyObjects.h"
#include "lang/UserStackBuilder.h"
#include "lang/ZrvAutomation.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvVariables.h"
#include "tests/support/MemoryTable.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace zarvo::test {
namespace {

// One table "T" (Grp Integer, Amount Float(2), Qty Integer) in a context
// with a variable store; Evaluate compiles and runs in full evaluation, in
// strict mode (outside it a NULL field reads as 0, which aggregates count).
class Fixture {
public:
  // The same column texts describe both the coder's table and the memory table, so compiled field
  // numbers match the stored records.
  explicit Fixture(const std::vector<std::string>& columns = {"Grp Integer", "Amount Float(2)",
                                                              "Qty Integer"}) {
    FTables.AddTable("T", 5, columns);
    TZrvColumnDefs defs;
    for (const std::string& text : columns)
      defs.Add(ParseColumnDefText(text, 5));
    FTable = std::make_unique<TMemoryTable>("T", 5, std::move(defs));
    FContext.Variables = &FVariables;
    FContext.DefaultTable = 1;
    FSolver.SetContext(&FContext);
    FSolver.SetStrict(true);
  }

  // An empty optional leaves that field unset, so it is NULL. An ASSERT failure here returns only
  // from this helper.
  void Add(int group, std::optional<double> amount, std::optional<int64_t> qty) {
    TZrvAccessor accessor(*FTable, "test");
    ASSERT_EQ(accessor.New(), 0);
    ASSERT_EQ(accessor.SetField(1, TZrvVariant::Integer(group)), 0);
    if (amount) {
      ASSERT_EQ(accessor.SetField(2, TZrvVariant::Float(*amount)), 0);
    }
    if (qty) {
      ASSERT_EQ(accessor.SetField(3, TZrvVariant::Integer(*qty)), 0);
    }
    ASSERT_GT(accessor.Post(), -1);
  }

  // Compiles with table 1 as the only allowed table. A compile failure returns "compile error"
  // with the number, and success returns the type name and the value text.
  std::string Evaluate(const std::string& source) {
    TZrvCoreCoder coder(1, FTables, FVariables);
    coder.SetStrict(true);
    TZrvTableSet all;
    all.set(1);
    coder.SetAllowedTables(all);
    std::string code;
    size_t position = 0;
    TZrvTableSet used = all;
    if (coder.CompileCalculation(0, 1, position, Utf8ToWide(source), used, code) < 0)
      return "compile error " + std::to_string(coder.LastError().Number);
    // The view stays until the next evaluation: the context's record is
    // its image.
    FView = std::make_unique<TZrvAccessor>(*FTable, "test");
    // A fresh view each call sees rows added since the last one; an empty table leaves the context
    // without a record.
    FContext.SetTable(1, FTable.get(), FView->First() >= 0 ? FView->Record() : nullptr);
    FContext.SetAccessor(1, FView.get());
    TZrvVariant value;
    const int error = FSolver.Evaluate(code, value);
    if (error) return "error " + std::to_string(error);
    return WideToUtf8(ValueTypeName(value)) + " " + WideToUtf8(value.AsText());
  }

  // A result of another type fails the prefix check and returns NaN, so the caller's comparison
  // fails as well.
  double Real(const std::string& source) {
    const std::string text = Evaluate(source);
    EXPECT_EQ(text.rfind("Real ", 0), 0u) << source << ": " << text;
    return text.rfind("Real ", 0) == 0 ? std::stod(text.substr(5)) : NAN;
  }

  TZrvFixedCoderTables FTables;
  TZrvVariables FVariables;
  TZrvSolverContext FContext;
  TZrvCoreSolver FSolver;
  std::unique_ptr<TMemoryTable> FTable;
  std::unique_ptr<TZrvAccessor> FView;
};

// The fixed seed makes the rows the same on every run. About one Amount in ten and one Qty in five
// stay NULL, and the brute force skips them the way aggregates do in strict mode.
TEST(Aggregates, OverTenThousandRecordsEqualABruteForceComputation) {
  Fixture f;
  std::mt19937 random(20240611);
  struct TRow {
    int Group;
    std::optional<double> Amount;
    std::optional<int64_t> Qty;
  };
  std::vector<TRow> rows;
  for (int i = 0; i < 10000; ++i) {
    TRow row{int(random() % 7), std::nullopt, std::nullopt};
    // Amounts run from -500.00 to 1499.99 in cents: (0…199999 − 50000) / 100.
    if (random() % 10 != 0) row.Amount = double(int(random() % 200000) - 50000) / 100.0;
    if (random() % 5 != 0) row.Qty = int64_t(random() % 1000);
    rows.push_back(row);
    f.Add(row.Group, row.Amount, row.Qty);
  }
  for (int group : {0, 3, 6}) {
    double sum = 0;
    int64_t count = 0, qtySum = 0, qtyCount = 0;
    double low = INFINITY, high = -INFINITY;
    std::vector<int64_t> quantities;
    std::optional<double> first, last;
    for (const TRow& row : rows) {
      if (row.Group != group) continue;
      if (row.Amount) {
        sum += *row.Amount;
        ++count;
        low = std::min(low, *row.Amount);
        high = std::max(high, *row.Amount);
        if (!first) first = row.Amount;
        last = row.Amount;
      }
      if (row.Qty) {
        qtySum += *row.Qty;
        ++qtyCount;
        quantities.push_back(*row.Qty);
      }
    }
    // Descending order with repeats kept, so MaxN[3] is the third element, quantities[2], and
    // equal values count separately.
    std::sort(quantities.rbegin(), quantities.rend());
    const std::string loop = "LoopRecs(Grp = " + std::to_string(group) + "); ";
    // Summing about 1400 two-decimal floats leaves rounding error, hence the looser 1e-6.
    EXPECT_NEAR(f.Real(loop + "Sum(Amount)"), sum, 1e-6) << group;
    EXPECT_EQ(f.Evaluate(loop + "Count(Amount)"), "Integer " + std::to_string(count));
    EXPECT_EQ(f.Evaluate(loop + "Sum(Qty)"), "Integer " + std::to_string(qtySum));
    EXPECT_NEAR(f.Real(loop + "Avg(Qty)"), double(qtySum) / double(qtyCount), 1e-9);
    EXPECT_NEAR(f.Real(loop + "Min(Amount)"), low, 1e-9);
    EXPECT_NEAR(f.Real(loop + "Max(Amount)"), high, 1e-9);
    // First and Last follow the order of adding and skip NULL amounts.
    EXPECT_NEAR(f.Real(loop + "First(Amount)"), *first, 1e-9);
    EXPECT_NEAR(f.Real(loop + "Last(Amount)"), *last, 1e-9);
    EXPECT_EQ(f.Evaluate(loop + "MaxN[3](Qty)"), "Integer " + std::to_string(quantities[2]));
    // The loop itself counts as one with matches.
    EXPECT_EQ(f.Evaluate("LoopRecs(Grp = " + std::to_string(group) + ")"), "Integer 1");
  }
}

// A class "Squares" whose Calculate adds the square of its argument and
// answers the sum so far; Reset starts again.
class TSquares final : public TEasyObject {
public:
  using TEasyObject::TEasyObject;
  // Slot 2 holds the argument and slot 0 the result. Any other member gives 136.
  int Invoke(int member, TUserStackBuilder& stack, uint8_t, int) override {
    switch (member) {
    case 1: // Reset
      FSum = 0;
      ++Resets;
      return 0;
    case 2: { // Calculate(Value: Real): Real
      const double v = stack.Slot(2).Real;
      FSum += v * v;
      stack.Slot(0).Real = FSum;
      return 0;
    }
    default:
      return 136;
    }
  }
  // Static so the test can zero and read the count across every instance the solver creates.
  static inline int Resets = 0;

private:
  double FSum = 0;
};

// A class "Counter": Bump(VAR n: Integer; by: Integer): Integer adds `by`
// to n and to its total and answers the total; property Total; Label(VAR s:
// String) appends "!".
class TCounter final : public TEasyObject {
public:
  using TEasyObject::TEasyObject;
  // Bump refuses a by-value n with 44 and adds to n in its slot, which the caller reads back. For
  // the property, mode 1 assigns from slot 2 and any other mode reads into slot 0.
  int Invoke(int member, TUserStackBuilder& stack, uint8_t, int mode) override {
    switch (member) {
    case 1: {
      TUserStackBuilder::TSlot& n = stack.Slot(2);
      if (n.Mode != TUserStackBuilder::smByReference) return 44;
      n.Integer += stack.Slot(3).Integer;
      FTotal += stack.Slot(3).Integer;
      stack.Slot(0).Integer = FTotal;
      return 0;
    }
    case 2:
      if (mode == 1)
        FTotal = stack.Slot(2).Integer;
      else
        stack.Slot(0).Integer = FTotal;
      return 0;
    case 3:
      stack.Slot(2).Text += u"!";
      return 0;
    default:
      return 136;
    }
  }

private:
  int64_t FTotal = 0;
};

// ":Util", a global-function class: Twice(x: Integer): Integer.
class TUtil final : public TEasyObject {
public:
  using TEasyObject::TEasyObject;
  int Invoke(int member, TUserStackBuilder& stack, uint8_t, int) override {
    if (member != 1) return 136;
    stack.Slot(0).Integer = 2 * stack.Slot(2).Integer;
    return 0;
  }
};

// Registers a class without a parent whose instances are of type T.
template <class T> class TClass final : public TEasyObjectClass {
public:
  TClass(std::string name, const std::vector<StaticMemberDecl>& decls)
      : TEasyObjectClass(std::move(name), "", Members(decls)) {}
  std::unique_ptr<TEasyObject> CreateInstance(int16_t session, int16_t id) override {
    return std::make_unique<T>(id, session);
  }
  static TMemberAttributesList Members(const std::vector<StaticMemberDecl>& decls) {
    TMemberAttributesList list;
    EXPECT_EQ(BuildMemberList(decls, list), 0);
    return list;
  }
};

// Name and local name are the same, and a property sets Flags to 1.
StaticMemberDecl Member(int id, const char* name, const char* params, const char* result,
                        bool property = false) {
  StaticMemberDecl d;
  d.Id = int16_t(id);
  d.Name = d.LocalName = name;
  d.Params = params;
  d.ResultType = result;
  d.Flags = property ? 1 : 0;
  return d;
}

// Registers the test classes for one test and takes them away after it.
class Classes {
public:
  // The classes go into the global registry. The destructor takes them out in reverse order, so no
  // later test finds them.
  Classes() {
    TEasyObjectClasses& c = EasyObjectClasses();
    Squares = c.RegisterClass(std::make_unique<TClass<TSquares>>(
        "Squares",
        std::vector{Member(1, "Reset", "", ""), Member(2, "Calculate", "Value: Real", "Real")}));
    Counter = c.RegisterClass(std::make_unique<TClass<TCounter>>(
        "Counter", std::vector{Member(1, "Bump", "VAR n: Integer; by: Integer", "Integer"),
                               Member(2, "Total", "", "Integer", true),
                               Member(3, "Label", "VAR s: String", "")}));
    Util = c.RegisterClass(std::make_unique<TClass<TUtil>>(
        ":Util", std::vector{Member(1, "Twice", "x: Integer", "Integer")}));
  }
  ~Classes() {
    for (int id : {Util, Counter, Squares})
      EasyObjectClasses().UnregisterClass(id);
  }
  int Squares, Counter, Util;
};

// The squares sum to 2.25 + 4 + 9 + 0.0625 = 15.3125. The NULL amount adds 0, and group 2 alone
// gives 100² = 10000.
TEST(Aggregates, UserAggregateClassIsResetAndFedByEachLoop) {
  Classes classes;
  Fixture f;
  const double values[] = {1.5, -2, 3, 0.25};
  double squares = 0;
  for (double v : values) {
    f.Add(1, v, 1);
    squares += v * v;
  }
  f.Add(2, 100, 1);
  f.Add(1, std::nullopt, 1); // NULL goes to Calculate as 0
  // The count is static, so it is zeroed here. The three evaluations run four loops in all, one
  // Reset each.
  TSquares::Resets = 0;
  EXPECT_NEAR(f.Real("LoopRecs(Grp = 1); Squares(Amount)"), squares, 1e-9);
  // A second loop starts from Reset: the same value, not twice it.
  EXPECT_NEAR(f.Real("LoopRecs(Grp = 1); LoopRecs(Grp = 2); Squares(Amount)"), 10000, 1e-9);
  EXPECT_NEAR(f.Real("LoopRecs(Grp = 1); Squares(Amount)"), squares, 1e-9);
  EXPECT_EQ(TSquares::Resets, 4);
  // Nothing fed yet after a loop without matches: NULL.
  EXPECT_EQ(f.Evaluate("LoopRecs(Grp = 9); IsUndef(Squares(Amount))"), "Integer 1");
}

// Variables persist across Evaluate calls, so c keeps its object. Bump(n, 5) makes n 15 and the
// total 5, which gives 5 × 100 + 15 = 515.
TEST(Calls, MembersWriteByReferenceArgumentsBackAndPropertiesAssign) {
  Classes classes;
  Fixture f;
  f.FVariables.DeclareScalar("c", false, int16_t(classes.Counter));
  f.FVariables.DeclareScalar("n", false, etInteger);
  f.FVariables.DeclareScalar("s", false, etString);
  f.FVariables.DeclareScalar("o", false, etUnknown);
  EXPECT_EQ(f.Evaluate("c := CreateObject('Counter'); n := 10; c.Bump(n, 5) * 100 + n"),
            "Integer 515");
  EXPECT_EQ(f.Evaluate("c.Bump(n, 1); c.Total"), "Integer 6");
  EXPECT_EQ(f.Evaluate("c.Total := 40; c.Bump(n, 2)"), "Integer 42");
  EXPECT_EQ(f.Evaluate("s := 'hi'; c.Label(s); c.Label(s); s"), "String hi!!");
  // Arguments: a by-reference parameter needs a variable; counts.
  EXPECT_EQ(f.Evaluate("c.Bump(3, 1)"), "error 89");
  EXPECT_EQ(f.Evaluate("c.Bump(n)"), "error 56");
  EXPECT_EQ(f.Evaluate("c.Bump(n, 1, 2)"), "error 56");
  // Bound late by name on an object of unknown class; unknown members.
  EXPECT_EQ(f.Evaluate("o := CreateObject('Counter'); o.Bump(n, 3); o.Total"), "Integer 3");
  EXPECT_EQ(f.Evaluate("o.Nothing(1)"), "error 136");
  // Global functions and unknown classes.
  EXPECT_EQ(f.Evaluate("Twice(21)"), "Integer 42");
  EXPECT_EQ(f.Evaluate("CreateObject('NoSuchClass')"), "error 132");
}

TEST(Calls, MembersActOnlyInFullEvaluationAndNeverInStoredExpressions) {
  Classes classes;
  Fixture f;
  f.FVariables.DeclareScalar("n", false, etInteger);
  // With Stored set, even a global function call is refused with 34.
  f.FContext.Stored = true;
  EXPECT_EQ(f.Evaluate("Twice(2)"), "error 34");
}

class TFakeApp final : public IZrvAutomationObject {
public:
  // Members are chosen by name. An unknown one reports its name as the argument along with 136.
  int Invoke(std::u16string_view name, std::vector<TZrvVariant>& args, bool assign,
             TZrvVariant& result, std::u16string& argument) override {
    if (name == u"Echo" && args.size() == 1) {
      result.SetText(u"echo " + args[0].AsText());
      return 0;
    }
    if (name == u"Caption") {
      if (assign)
        FCaption = args[0].AsText();
      else
        result.SetText(FCaption);
      return 0;
    }
    argument = std::u16string(name);
    return 136;
  }

private:
  std::u16string FCaption;
};

TEST(Calls, AutomationObjectsExistOnlyAsRegistered) {
  Fixture f;
  f.FVariables.DeclareScalar("o", false, etOleObject);
  EXPECT_EQ(f.Evaluate("o := CreateOleObject('Fake.App')"), "error 132");
  // The lookup ignores case. Registering nullptr removes the class again, so later creation fails
  // with 132.
  RegisterAutomationClass(u"Fake.App", [] { return std::make_shared<TFakeApp>(); });
  EXPECT_EQ(f.Evaluate("o := CreateOleObject('fake.app'); o.Echo(6 * 7)"), "String echo 42");
  EXPECT_EQ(f.Evaluate("o.Caption := 'Main'; o.Caption"), "String Main");
  EXPECT_EQ(f.Evaluate("o.Missing"), "error 136");
  RegisterAutomationClass(u"Fake.App", nullptr);
  EXPECT_EQ(f.Evaluate("CreateOleObject('Fake.App')"), "error 132");
}

TEST(Aggregates, ResetsByLevelSubTotalsAndTables) {
  Fixture f;
  for (int i = 1; i <= 4; ++i)
    f.Add(1, i, i);
  // Feed through a loop, then reset in each form.
  const std::string feed = "LoopRecs(Grp = 1); ";
  // Qty 1 to 4: Sum[2] 10 + ZSum 10 + First 1 = 21. Later evaluations run no loop, so the
  // aggregates keep their values.
  EXPECT_EQ(f.Evaluate(feed + "Sum[2](Qty) + ZSum(Qty) + First(Qty)"), "Integer 21");
  f.FSolver.ResetSubTotals();
  // ResetSubTotals clears only ZSum: 10 × 100 + 1 × 10 + 1 = 1011.
  EXPECT_EQ(f.Evaluate("Sum[2](Qty) * 100 + IsUndef(ZSum(Qty)) * 10 + First(Qty)"), "Integer 1011");
  f.FSolver.ResetStatistics(2); // level 2 only; First keeps its value
  EXPECT_EQ(f.Evaluate("IsUndef(Sum[2](Qty)) * 10 + First(Qty)"), "Integer 11");
  TZrvTableSet table;
  table.set(1);
  // Feeds the context's current record, the first one, into the cleared level: Sum[2] becomes 1,
  // giving 10 + 1.
  EXPECT_EQ(f.FSolver.UpdateStatistics(table), 0); // the current record: Qty 1
  EXPECT_EQ(f.Evaluate("Sum[2](Qty) * 10 + First(Qty)"), "Integer 11");
  f.FSolver.ResetStatistics(table);
  // Resetting by table clears First and Count alike: 1 + 0.
  EXPECT_EQ(f.Evaluate("IsUndef(First(Qty)) + Count(Qty)"), "Integer 1");
}

TEST(Variables, SavedSlotsComeBackWithoutTheVariablesMadeMeanwhile) {
  TZrvVariables vars;
  const int a = vars.DeclareScalar("a", false, etInteger);
  vars.WriteVariable(a, TZrvVariant::Integer(7));
  // SaveSlots hides a, so b is given a's slot. RestoreSlots drops b and brings a back with its
  // value 7.
  vars.SaveSlots();
  EXPECT_EQ(vars.FindVariable("a"), 0);
  const int b = vars.DeclareScalar("b", false, etInteger);
  EXPECT_EQ(b, 1); // the slot of "a", reused while it is saved away
  vars.WriteVariable(b, TZrvVariant::Integer(9));
  vars.RestoreSlots();
  EXPECT_EQ(vars.FindVariable("b"), 0);
  EXPECT_EQ(vars.ReadVariable(vars.FindVariable("a"), kModeFull).IntegerValue(), 7);
  EXPECT_EQ(vars.VariableCount(), 1);
}

} // namespace
} // namespace zarvo::test
