// What the script tests cannot set up: classes with members, global
// functions and user aggregates in the registry, the sub-parser's argument
// lists, and the compiler's limits.
#include "engine/ZrvErrors.h"
#include "lang/EasyObjects.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvVariables.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// A class whose instances are plain TEasyObject objects; SetUp registers it twice with different
// member lists, once for the global functions and once for the Counter class.
class TPlain : public TEasyObjectClass {
public:
  using TEasyObjectClass::TEasyObjectClass;
  std::unique_ptr<TEasyObject> CreateInstance(int16_t s, int16_t c) override {
    return std::make_unique<TEasyObject>(c, s);
  }
};

// A nonzero result from BuildMemberList fails the current test, but the list built so far is still
// returned.
TMemberAttributesList Members(std::vector<StaticMemberDecl> decls) {
  TMemberAttributesList list;
  EXPECT_EQ(BuildMemberList(decls, list), 0);
  return list;
}

class CoderTest : public testing::Test {
protected:
  void SetUp() override {
    // Orders becomes table 1, so its columns show as 1:1 Qty, 1:2 Name and 1:3 Amount in every
    // listing below.
    FTables.AddTable("Orders", 5, {"Qty Integer", "Name String(20)", "Amount Float(2)"});
    TEasyObjectClasses& reg = EasyObjectClasses();
    // The first test calls "doppelt" in lower case and compiles it to GLOBAL … Twice, so the
    // second name reaches the same member and case does not matter.
    FTools = reg.RegisterClass(std::make_unique<TPlain>(
        ":Tools", "", Members({{1, "Twice", "Doppelt", "A: Integer", 0, 0, "Integer", ""}})));
    // The registered number comes back in FCounter; the compiled member number is (FCounter -
    // 1000) * 110 plus the member id minus one, so Reset gets offset 0, Calculate offset 1 and
    // Total offset 2.
    FCounter = reg.RegisterClass(
        std::make_unique<TPlain>("Counter", "",
                                 Members({{1, "Reset", "", "", 0, 0, "", ""},
                                          {2, "Calculate", "", "V: Real", 0, 0, "Real", ""},
                                          {3, "Total", "", "", 0, 1, "Real", ""}})));
    // A scalar of the Counter class type, so "c.Total" and "c.Calculate(...)" can resolve members
    // of that class.
    FCounterVar = FVars.DeclareScalar("c", false, int16_t(FCounter));
  }
  // The registry returned by EasyObjectClasses() outlives the fixture, so both classes are removed
  // again for the next test.
  void TearDown() override {
    EasyObjectClasses().UnregisterClass(FTools);
    EasyObjectClasses().UnregisterClass(FCounter);
  }

  // Compiles with expected type 0, default table 1 and only table 1 in the used set; LastError is
  // copied because the coder is local to this call.
  int Compile(std::u16string_view text, std::string& code, bool strict = false) {
    TZrvCoreCoder coder(1, FTables, FVars);
    coder.SetStrict(strict);
    size_t position = 0;
    TZrvTableSet used;
    used.set(1);
    int rc = coder.CompileCalculation(0, 1, position, text, used, code);
    FLast = coder.LastError();
    return rc;
  }
  // A listing that cannot be disassembled fails the test and shows the disassembler's message.
  std::string Dis(const std::string& code) {
    std::string out, error;
    EXPECT_TRUE(DisassembleCode(code, &FTables, &FVars, out, &error)) << error;
    return out;
  }

  TZrvFixedCoderTables FTables;
  TZrvVariables FVars;
  TZrvCompileError FLast;
  int FTools = 0, FCounter = 0, FCounterVar = 0;
};

TEST_F(CoderTest, GlobalFunctionArgumentsGoThroughTheSubParser) {
  std::string code;
  // The Sel argument is compiled into its own block, 18 bytes long, and a SKIP 7 follows its OR;
  // "oder" is accepted for "or".
  ASSERT_EQ(Compile(u"doppelt(Qty + 1, Sel(Qty > 2 oder Qty < 1)) * 2", code), 0) << FLast.Number;
  // Twice is member 1, so its global number is the class base with offset 0, for example (1003 -
  // 1000) * 110 = 330.
  int number = (FTools - 1000) * 110;
  EXPECT_EQ(
      Dis(code),
      "232 GLOBAL " + std::to_string(number) +
          " Twice\n40 OPEN\n185 FIELD 1:1 Orders.Qty\n43 PLUS\n68 INT 1\n44 AND\n"
          "216 SEL tables=1 len=18\n  185 FIELD 1:1 Orders.Qty\n  133 GT\n  68 INT 2\n  92 OR\n"
          "  252 SKIP 7\n  185 FIELD 1:1 Orders.Qty\n  128 LT\n  68 INT 1\n41 CLOSE\n42 MUL\n68 "
          "INT 2\n");
  // Arguments are sums: a comparison in brackets is not one.
  EXPECT_EQ(Compile(u"Twice((Qty > 2))", code), -56);
  // A missing separator in an argument list.
  EXPECT_EQ(Compile(u"Twice(Qty Qty)", code), -56);
  // The error argument names the token that was expected in place of the second Qty.
  EXPECT_EQ(FLast.Argument, u",");
  // At most 18 arguments fit the argument stack of a call.
  std::u16string many = u"Twice(1";
  // With the leading "1" this makes 19 arguments, one more than the 18 that fit.
  for (int i = 0; i < 18; ++i)
    many += u", 1";
  EXPECT_EQ(Compile(many + u")", code), -177);
  // Inside an argument list a "." after a plain column is an unknown field type.
  EXPECT_EQ(Compile(u"Twice(Qty.Name)", code), -144);
  // The same text outside an argument list fails with a different number, -25 instead of -144.
  EXPECT_EQ(Compile(u"Qty.Name", code), -25);
  // Print is not allowed inside an argument list.
  EXPECT_EQ(Compile(u"Twice(Print(Qty))", code), -50);
}

TEST_F(CoderTest, MembersOfObjectsAndLateBinding) {
  std::string code;
  ASSERT_EQ(Compile(u"c.Total + c.Calculate(Amount)", code), 0) << FLast.Number;
  // Calculate is member 2 and so sits at base + 1; Total is member 3 at base + 2.
  int base = (FCounter - 1000) * 110;
  EXPECT_EQ(Dis(code), "255 VAR " + std::to_string(FCounterVar) + " c\n46 DOT\n182 PROPERTY " +
                           std::to_string(base + 2) + " Total\n43 PLUS\n255 VAR " +
                           std::to_string(FCounterVar) + " c\n46 DOT\n183 METHOD " +
                           std::to_string(base + 1) +
                           " Calculate\n40 OPEN\n185 FIELD 1:3 Orders.Amount\n"
                           "41 CLOSE\n");
  // A name the class does not declare is refused when compiling.
  EXPECT_EQ(Compile(u"c.Nothing", code), -50);
  // For an etOleObject variable, members are not checked at compile time: each is emitted as LATE
  // with its name, and calls are chained through DOT.
  int ole = FVars.DeclareScalar("ole", false, etOleObject);
  ASSERT_EQ(Compile(u"ole.Open('x').Close", code), 0) << FLast.Number;
  EXPECT_EQ(Dis(code), "255 VAR " + std::to_string(ole) +
                           " ole\n46 DOT\n184 LATE 'Open'\n40 OPEN\n65 STRING 'x'\n41 CLOSE\n46 "
                           "DOT\n184 LATE 'Close'\n");
}

TEST_F(CoderTest, UserAggregatesAreSharedStatisticVariables) {
  std::string a, b;
  ASSERT_EQ(Compile(u"Counter(Amount) + Counter(Amount)", a), 0) << FLast.Number;
  // Each operand is 3 bytes and the PLUS between them is 1 byte, so the second operand starts at
  // offset 4.
  EXPECT_EQ(a.substr(0, 3), a.substr(4, 3)); // both operands name one variable
  // Bytes 1 and 2 are the variable reference, low byte first.
  int ref = uint8_t(a[1]) | uint8_t(a[2]) << 8;
  auto* agg = dynamic_cast<TZrvUserAggregate*>(FVars.Variable(ref));
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(agg->Type, etReal);
  // A user aggregate needs an argument; the empty call gets the same error as too many arguments.
  EXPECT_EQ(Compile(u"Counter()", b), -177);
}

TEST_F(CoderTest, ExpectedTypeMustBeAnObjectType) {
  TZrvCoreCoder coder(1, FTables, FVars);
  std::string code;
  size_t position = 0;
  TZrvTableSet used;
  // An expected type that is a plain value type such as etInteger is refused, while a registered
  // class number is accepted.
  EXPECT_EQ(coder.CompileCalculation(etInteger, 1, position, u"1", used, code), -133);
  // Position is reset because the first call may have moved it.
  EXPECT_EQ(coder.CompileCalculation(FCounter, 1, position = 0, u"1", used, code), 0);
}

TEST_F(CoderTest, NestingAndLengthsAreBounded) {
  std::string code;
  std::u16string deep(200, u'(');
  deep += u"1" + std::u16string(200, u')');
  // 200 nested brackets go past the nesting limit.
  EXPECT_EQ(Compile(deep, code), -60);
  std::u16string nestedSel;
  for (int i = 0; i < 100; ++i)
    nestedSel += u"Sel(";
  nestedSel += u"1" + std::u16string(100, u')');
  EXPECT_EQ(Compile(nestedSel, code), -60);
  // A Sel body longer than its length byte.
  std::u16string longBody = u"Sel(Name = '" + std::u16string(200, u'x') + u"')";
  EXPECT_EQ(Compile(longBody, code), -60);
  // Too many aggregates for the variable store.
  TZrvVariables small;
  // Every user slot is taken, so Sum(Qty) finds no room for the variable its aggregate needs.
  for (int i = 1; i <= TZrvVariables::kUserSlots; ++i)
    small.DeclareScalar("v" + std::to_string(i), false, 1);
  TZrvCoreCoder coder(1, FTables, small);
  size_t position = 0;
  TZrvTableSet used;
  EXPECT_EQ(coder.CompileCalculation(0, 1, position, u"Sum(Qty)", used, code), -53);
}

TEST_F(CoderTest, SameConditionAndCodeToTextPositions) {
  TZrvCoreCoder coder(1, FTables, FVars);
  // The symbol "&" and the word "and" count as the same condition, while > and >= do not.
  EXPECT_TRUE(coder.SameCondition(1, u"Qty > 1 & Name = 'a'", u"Qty > 1 and Name = 'a'"));
  EXPECT_FALSE(coder.SameCondition(1, u"Qty > 1", u"Qty >= 1"));
  std::string code;
  ASSERT_EQ(Compile(u"Qty + Amount", code), 0);
  size_t textPosition = 0;
  // The fields come back with a "$Table." prefix; "$Orders.Qty" has 11 characters, so textPosition
  // should be 11, where " +" begins.
  std::u16string text = coder.CodeToText(code, 4, &textPosition); // at "+"... then Amount
  EXPECT_EQ(text, u"$Orders.Qty + $Orders.Amount");
  EXPECT_EQ(text.substr(textPosition, 2), u" +");
}

TEST_F(CoderTest, SubParserEntriesWriteSkipMarkersThemselves) {
  TZrvCoreCoder coder(1, FTables, FVars);
  coder.SetDefaultTable(1);
  coder.SetSubSource(u"Qty > 1 or Qty < 0 and Name = 'a' ) rest", 0);
  // Parsing stops at the unmatched ")" at index 34 without consuming it; SKIP 21 after OR and SKIP
  // 10 after AND are written by the sub-parser itself.
  coder.ParseCondition();
  EXPECT_EQ(Dis(coder.TakeSubCode()),
            "185 FIELD 1:1 Orders.Qty\n133 GT\n68 INT 1\n92 OR\n252 SKIP 21\n185 FIELD 1:1 "
            "Orders.Qty\n128 LT\n68 INT 0\n"
            "44 AND\n252 SKIP 10\n185 FIELD 1:2 Orders.Name\n130 EQ\n65 STRING 'a'\n");
  EXPECT_EQ(coder.SubPosition(), 34u); // stopped at ")"
  coder.SetSubSource(u"c", 0);
  coder.ParseVariable();
  EXPECT_EQ(Dis(coder.TakeSubCode()), "255 VAR " + std::to_string(FCounterVar) + " c\n");
  coder.SetSubSource(u"Qty +", 0);
  try {
    // An incomplete sum throws EZrvEngine instead of returning an error number.
    coder.ParseSum();
    FAIL();
  } catch (const EZrvEngine& e) {
    EXPECT_EQ(e.Code(), 41);
  }
  coder.SetSubSource(u"Qty", 0);
  EXPECT_THROW(coder.ParseVariable(), EZrvEngine); // a field is no variable
}

} // namespace
} // namespace zarvo
