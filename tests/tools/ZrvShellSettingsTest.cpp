// The shell's habits: how much .show writes in each form, the output
// settings, output files and scripts, timing, .bail, .indexes, .schema past
// a broken table, the answers to statements and to words typed without
// their dot, and Tab completion.
#include "tests/tools/ShellDemoFixture.h"

#include <fstream>

namespace zarvo::test {
namespace {

using shell::TZrvShellResult;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Lines(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

class ShellSettingsTest : public ShellDemoTest {};

TEST_F(ShellSettingsTest, ExportsAreNeverCutShortUnasked) {
  // 130 rows: more than a screenful.
  for (int i = 0; i < 100; ++i)
    Ok(".insert Orders Customer=1 Status=open Total=" + std::to_string(i));
  const std::string table = Ok(".show Orders");
  EXPECT_EQ(Lines(table), 2u + 100u + 1u);
  EXPECT_TRUE(table.ends_with("(100 of 130 rows shown)\n")) << table;
  Ok(".mode box");
  EXPECT_TRUE(Ok(".show Orders").ends_with("(100 of 130 rows shown)\n"));

  Ok(".mode csv");
  const std::string csv = Ok(".show Orders");
  EXPECT_EQ(Lines(csv), 1u + 130u);
  EXPECT_EQ(csv.find("shown"), std::string::npos);
  EXPECT_EQ(Lines(Ok(".show Orders 5")), 1u + 5u); // a limit asked for, no note
  Ok(".mode json");
  const std::string json = Ok(".show Orders");
  EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 130);
  EXPECT_TRUE(json.ends_with("}\n]\n"));
}

TEST_F(ShellSettingsTest, OutputSettingsShapeTheRows) {
  Ok(".mode csv");
  Ok(".headers off");
  Ok(".nullvalue -");
  Ok(".separator ;");
  // Customer 3 has no contact and no credit limit.
  EXPECT_EQ(Ok(".show Customers 1 by ByCompany"),
            "1;Alpine Outfitters;Maria Keller;Innsbruck;Austria;14.03.2019;25000.00;true;"
            "Wholesale;\"Pays within 10 days.\r\nPrefers delivery on Mondays.\"\n");
  EXPECT_NE(Ok(".show Customers").find("3;Café Central;-;Wien"), std::string::npos);
  Ok(".dates iso");
  EXPECT_NE(Ok(".show Customers 1").find(";2019-03-14;"), std::string::npos);
  Ok(".mode list");
  Ok(".headers on");
  const std::string list = Ok(".show Orders 1");
  EXPECT_EQ(list, "OrderNo|Customer|Ordered|Shipped|Status|Total|Remark\n"
                  "1|1|2024-01-01T08:00:00|-|open|24.90|-\n");
  Ok(".mode line");
  EXPECT_NE(Ok(".show Orders 1").find("Ordered = 2024-01-01T08:00:00\n"), std::string::npos);

  const struct {
    const char* Line;
    const char* ErrStart;
  } refused[] = {
      {".headers maybe", "Error: Usage: .headers on|off (not \"maybe\")"},
      {".dates local", "Error: Usage: .dates iso|display"},
      {".mode yaml",
       "Error: unknown mode \"yaml\" (table, box, markdown, csv, list, line or json)"},
      {".separator \"\"", "Error: the separator must not be empty"},
  };
  for (const auto& c : refused) {
    const TResult result = Run(c.Line);
    EXPECT_EQ(result.Result, TZrvShellResult::Error) << c.Line;
    EXPECT_TRUE(result.Err.starts_with(c.ErrStart)) << result.Err;
  }
}

TEST_F(ShellSettingsTest, OutputFilesScriptsTimerAndBail) {
  const std::string all = FScratch.File("all.txt"), once = FScratch.File("once.txt");
  Ok(".output " + all);
  EXPECT_EQ(Ok(".count Orders"), "");
  EXPECT_EQ(Ok(".count Customers"), "");
  Ok(".output");
  EXPECT_EQ(ReadText(all), "30\n12\n");
  Ok(".once " + once);
  EXPECT_EQ(Ok(".count Orders"), "");
  EXPECT_EQ(Ok(".count Customers"), "12\n");
  EXPECT_EQ(ReadText(once), "30\n");
  EXPECT_EQ(Run(".output /no/such/folder/x").Err, "Error: cannot write to \"/no/such/folder/x\"\n");

  // A script: its errors name the file and line, and the script goes on
  // unless .bail is on; .quit ends the script, not the shell.
  const std::string script = FScratch.File("script.zrv");
  std::ofstream(script) << ".count Orders\n.show Nope\n.count Products\n.quit\n.count Customers\n";
  TResult result = Run(".read " + script);
  EXPECT_EQ(result.Result, TZrvShellResult::Error);
  EXPECT_EQ(result.Out, "30\n10\n");
  EXPECT_TRUE(result.Err.starts_with("Error in line 2 of " + script + ": Opening dataset: "))
      << result.Err;
  Ok(".bail on");
  result = Run(".read " + script);
  EXPECT_EQ(result.Out, "30\n");
  EXPECT_EQ(Ok(".count Orders"), "30\n");

  // A script that reads itself stops at the nesting limit.
  const std::string loop = FScratch.File("loop.zrv");
  std::ofstream(loop) << ".read " << loop << "\n";
  result = Run(".read " + loop);
  EXPECT_EQ(result.Result, TZrvShellResult::Error);
  EXPECT_NE(result.Err.find("nested more than 16 deep"), std::string::npos) << result.Err;

  Ok(".timer on");
  const std::string timed = Ok(".count Orders");
  EXPECT_TRUE(timed.starts_with("30\nRun Time: real 0.")) << timed;
}

TEST_F(ShellSettingsTest, IndexesSchemaPastBrokenTablesAndStatementAnswers) {
  const std::string indexes = Ok(".indexes Orders");
  EXPECT_EQ(indexes, "Table   Index       Fields    Options\n"
                     "------  ----------  --------  -------\n"
                     "Orders  sys_Inr     OrderNo   system\n"
                     "Orders  sys_In1     Customer  system\n"
                     "Orders  ByCustomer  Customer\n");
  EXPECT_NE(Ok(".indexes").find("\nProducts    ByName "), std::string::npos);

  // An empty table file: the other tables are still described, and the
  // failure is named.
  std::ofstream(FDatabasePath + "/Broken.dat").flush();
  TResult result = Run(".schema");
  EXPECT_EQ(result.Result, TZrvShellResult::Error);
  EXPECT_NE(result.Out.find("Table Broken: cannot be opened (Opening dataset: Cannot open table"),
            std::string::npos)
      << result.Out;
  EXPECT_NE(result.Out.find("Table Products (level 4, 10 rows)"), std::string::npos);
  EXPECT_EQ(result.Err, "Error: the schema of 1 table could not be read: Broken\n");
  // Opening it again gives the same full message as the first time.
  const std::string first = Run(".count Broken").Err;
  EXPECT_NE(first.find("File not found or access denied"), std::string::npos) << first;
  EXPECT_EQ(Run(".count Broken").Err, first);

  const struct {
    const char* Line;
    const char* Err;
  } answers[] = {
      {"tables", "Error: \"tables\" is not a statement; did you mean \".tables\"? (dot-commands "
                 "start with \".\")\n"},
      {"  SHOW Orders", "Error: \"SHOW\" is not a statement; did you mean \".show\"? "
                        "(dot-commands start with \".\")\n"},
      {"select * from Orders", "Error: SQL statements are not available yet in this version of "
                               "ZarvoDB; the dot-commands are (.help lists them)\n"},
  };
  for (const auto& c : answers) {
    result = Run(c.Line); // answered at once, without waiting for ";"
    EXPECT_EQ(result.Result, TZrvShellResult::Error);
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_FALSE(FShell.StatementPending());
  }
}

TEST_F(ShellSettingsTest, TabCompletesCommandsAndNames) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(FShell.Completions("", ".s"), (Words{".save", ".schema", ".separator", ".show"}));
  EXPECT_EQ(FShell.Completions("  ", ".IN"), (Words{".index", ".indexes", ".insert"}));
  EXPECT_EQ(FShell.Completions("", "sh"), Words{}); // no dot: not a command
  EXPECT_EQ(FShell.Completions(".show ", "or"),
            (Words{"OrderLines", "OrderNo", "Ordered", "Orders"}));
  EXPECT_EQ(FShell.Completions(".show Orders 5 by ", "byc"),
            (Words{"ByCompany", "ByCountry", "ByCustomer"}));
  EXPECT_EQ(FShell.Completions(".update Products 1 ", "pri"), (Words{"Price"}));
  // A new index completes once it exists.
  Ok(".index create Products ByStock InStock");
  EXPECT_EQ(FShell.Completions(".show Products by ", "bys"), (Words{"ByStock"}));
}

} // namespace
} // namespace zarvo::test
