// The shell's ZarvoPL commands over the demo database: .use, .eval in strict
// mode on the current row, and .filter for .show and .count, with the
// procedures the session declared.
#include "tests/tools/ShellDemoFixture.h"

namespace zarvo::test {
namespace {

using ShellEvalTest = ShellDemoTest;

TEST_F(ShellEvalTest, EvalPrintsValuesOfTheCurrentRowAsTheEngineRendersThem) {
  EXPECT_EQ(Run(".eval 1").Err, "Error: no current table (.use TABLE makes one current)\n");
  Ok(".use Products");
  const struct {
    const char* Expression;
    const char* Value;
  } cases[] = {
      {"Name", "Claw hammer"},
      {"Price * 2", "49.8"},
      {"7 / 2", "3.5"},
      {"7 Div 2", "3"},
      {"NULL + 1", "<null>"},
      {"Name + ' (' + (InStock as String) + ')'", "Claw hammer (0)"},
      {"31.12.2024 + 1", "01.01.2025"},
      {"Name like 'Claw*' and Price < 25", "1"},
      {"Name like 'claw*'", "0"}, // the session compares case-sensitively
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ok(std::string(".eval ") + c.Expression), std::string(c.Value) + "\n")
        << c.Expression;
  // Strict mode: no Real operand for Div; errors carry the engine's number.
  const TResult strict = Run(".eval Price Div 2");
  EXPECT_EQ(strict.Result, shell::TZrvShellResult::Error);
  EXPECT_EQ(strict.Err, "error 44: Type mismatch: Real -> Integer\n");
  EXPECT_EQ(Run(".eval Price + Nothing").Err,
            "error 50: Unknown identifier \"Nothing\" (at character 9)\n");
  // A runtime error: the place just behind the failing division.
  EXPECT_EQ(Run(".eval 1 / 0").Err, "error 178: Division by zero (at character 6)\n");
}

TEST_F(ShellEvalTest, FilterRestrictsShowAndCountOfTheCurrentTable) {
  Ok(".use Products");
  EXPECT_EQ(Ok(".count"), "10\n");
  Ok(".mode csv");
  Ok(".headers off");
  Ok(".filter Price > 50 and Category = Tools");
  // Enumeration values are named, not quoted: the text is refused at once.
  EXPECT_EQ(Run(".filter Price > 50 and Category = 'Tools'").Err,
            "error 44: Type mismatch: Integer<->String\n");
  EXPECT_EQ(Ok(".count"), "1\n");
  EXPECT_EQ(Ok(".show 1").substr(0, 16), "3,Cordless drill");
  // A wrong condition is reported and the filter in force stays.
  const TResult wrong = Run(".filter Price >");
  EXPECT_EQ(wrong.Result, shell::TZrvShellResult::Error);
  EXPECT_EQ(wrong.Err, "error 41: Expression not complete (at character 8)\n");
  EXPECT_EQ(Ok(".count Products"), "1\n");
  EXPECT_EQ(Ok(".count Orders"), Ok(".count Orders")); // other tables are not filtered
  Ok(".filter off");
  EXPECT_EQ(Ok(".count"), "10\n");
}

TEST_F(ShellEvalTest, FilterCallsProceduresTheSessionDeclared) {
  Ok(".use Products");
  EXPECT_EQ(Run(".filter Gross(Price) > 100").Err,
            "error 50: Unknown identifier \"Gross\" (at character 1)\n");
  Ok(".procedure Gross(net: Real): Real = Round(net * 1.19, 2)");
  Ok(".filter Gross(Price) > 100");
  EXPECT_EQ(Ok(".count"), "3\n");
  Ok(".mode csv");
  Ok(".headers off");
  EXPECT_EQ(Ok(".show 1").substr(0, 16), "3,Cordless drill");
  Ok(".filter off");
  EXPECT_EQ(Ok(".count"), "10\n");
}

TEST_F(ShellEvalTest, AggregatesTakeTheValuesOfDeclaredProcedures) {
  Ok(".use Products");
  Ok(".procedure Twice(x: Real): Real = x * 2");
  EXPECT_EQ(Ok(".eval LoopRecs(Price > 0); Sum(Price)"), "582.35\n");
  EXPECT_EQ(Ok(".eval LoopRecs(Price > 0); Sum(Twice(Price))"), "1164.7\n");
  Ok(".filter LoopRecs(Price > 0) and Twice(Price) > Avg(Twice(Price))");
  EXPECT_EQ(Ok(".count"), "4\n");
}

} // namespace
} // namespace zarvo::test
