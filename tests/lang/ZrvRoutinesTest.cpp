// The routine library as a whole: every routine name reaches a routine,
// English and German names give the same results, and a column stored in a
// table that calls a file routine gets error 34 where a filter runs it.
#include "lang/ZrvRoutines.h"

#include "engine/ZrvCalculation.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvResWords.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvVariables.h"
#include "lang/ZrvZplExpressions.h"
#include "tests/support/MemoryTable.h"
#include "tests/support/TestPaths.h"
#include "util/qvCodePage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace zarvo::test {
namespace {

// Names of routines that are registered as not available yet, or that
// have no routine because nothing describes what they do.
const std::set<std::string> kNotYet = {
    // subsystems not built yet: reported as "... is not available yet"
    "Contains", "FullTextRank", "ScanRec",  "ScanRecs", "MarkTable", "DatToDbf",
    "NetUsers", "Halt",         "ExecProg", "MarkRel",  "RelIndex",  "DbfToDat"};

TEST(Routines, EveryRoutineNameReachesARoutineOrIsListedAsNotYet) {
  std::set<std::string> missing;
  for (const TZrvResWord& word : TZrvResWords::Table()) {
    if (word.Group < rgDate || word.Group > rgPrint || word.Language != 2) continue;
    const bool registered = FindRoutine(word.Group, word.Code).Routine != nullptr;
    const bool notYet = kNotYet.count(word.Name) > 0;
    // Registered routines that report "not available" may be in both.
    if (!registered && !notYet) missing.insert(word.Name);
  }
  for (const std::string& name : missing)
    ADD_FAILURE() << "no routine for " << name;
}

class Machine {
public:
  Machine() {
    FContext.Variables = &FVariables;
    FSolver.SetContext(&FContext);
  }
  // "Type value" or "error N".
  std::string Evaluate(const std::string& source) {
    TZrvCoreCoder coder(1, FTables, FVariables);
    std::string code;
    size_t position = 0;
    TZrvTableSet used;
    if (coder.CompileCalculation(0, 0, position, Utf8ToWide(source), used, code) < 0)
      return "compile error " + std::to_string(coder.LastError().Number);
    TZrvVariant value;
    const int error = FSolver.Evaluate(code, value);
    if (error) return "error " + std::to_string(error);
    return WideToUtf8(ValueTypeName(value)) + " " + WideToUtf8(value.AsText());
  }

private:
  TZrvFixedCoderTables FTables;
  TZrvVariables FVariables;
  TZrvSolverContext FContext;
  TZrvCoreSolver FSolver;
};

TEST(Routines, EnglishAndGermanNamesGiveTheSameResult) {
  struct TPair {
    const char* English;
    const char* German;
    const char* Arguments;
  };
  // One row per pair of names; both calls take the same arguments.
  const TPair kPairs[] = {
      {"Day", "Tag", "(7.12.2026)"},
      {"Month", "Monat", "(7.12.2026)"},
      {"Year", "Jahr", "(7.12.2026)"},
      {"Hour", "Stunde", "(31.12.2004_18:05:09.007)"},
      {"Second", "Sekunde", "(31.12.2004_18:05:09.007)"},
      {"Millisecond", "Millisekunde", "(31.12.2004_18:05:09.007)"},
      {"Upper", "Gro\xC3\x9F",
       "('Stra\xC3\x9F"
       "e')"},
      {"Lower", "Klein", "('ABC')"},
      {"Length", "L\xC3\xA4nge", "('abc')"},
      {"NTimes", "XMal", "('ab', 2)"},
      {"LeftStr", "Links", "('abc', 2)"},
      {"RightStr", "Rechts", "('abc', 2)"},
      {"Calc", "Wert", "(6 * 7)"},
      {"FileNo", "FileNr", ""},
  };
  Machine machine;
  for (const TPair& pair : kPairs) {
    const std::string english = machine.Evaluate(std::string(pair.English) + pair.Arguments);
    const std::string german = machine.Evaluate(std::string(pair.German) + pair.Arguments);
    EXPECT_EQ(english.rfind("error", 0), std::string::npos) << pair.English << ": " << english;
    EXPECT_EQ(english.rfind("compile", 0), std::string::npos) << pair.English << ": " << english;
    EXPECT_EQ(english, german) << pair.English << " / " << pair.German;
  }
}

TEST(Routines, StoredColumnCallingAFileRoutineIsRefusedWhereAFilterRunsIt) {
  TZrvZplFactory nativeFactory;
  TZrvExpressionFactoryRegistration native(kZrvLanguageNative, nativeFactory);
  TempDir directory;
  const std::string victim = directory.File("keep.txt");
  std::ofstream(victim) << "still here";
  TZrvColumnDefs columns;
  columns.Add(ParseColumnDefText("Qty Integer", 5));
  columns.Add(ParseColumnDefText("Gone Integer CALCULATED \"@DelFile('" + victim + "')\"", 5));
  TMemoryTable table("rows", 5, std::move(columns));
  std::vector<uint8_t> record(size_t(table.RecordBufferSize()), 0);
  EXPECT_EQ(table.Calculate(record.data(), TZrvRelation::kClassCalculated), -34);
  EXPECT_TRUE(std::filesystem::exists(victim));

  // The same call typed by the user (an evaluation, a filter) runs.
  IZrvExpressionFactory* factory = ExpressionFactory(kZrvLanguageNative);
  ASSERT_NE(factory, nullptr);
  auto calculation = factory->CreateCalculation(table, Utf8ToWide("DelFile('" + victim + "')"));
  TZrvVariant result;
  calculation->Evaluate(table, record.data(), result);
  EXPECT_EQ(result.AsText(), u"0");
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(Routines, RuntimeErrorsTellTheirPlace) {
  TZrvZplFactory nativeFactory;
  TZrvExpressionFactoryRegistration native(kZrvLanguageNative, nativeFactory);
  TZrvColumnDefs columns;
  columns.Add(ParseColumnDefText("Qty Integer", 5));
  TMemoryTable table("rows", 5, std::move(columns));
  std::vector<uint8_t> record(size_t(table.RecordBufferSize()), 0);
  auto calculation =
      ExpressionFactory(kZrvLanguageNative)->CreateCalculation(table, u"Qty + 1 + Sqrt(-1) + 2");
  TZrvVariant result;
  try {
    calculation->Evaluate(table, record.data(), result);
    FAIL() << "no error";
  } catch (const EZrvEngine& error) {
    EXPECT_EQ(error.Code(), 43);
  }
  // Behind the failing call: after "Qty + 1 + Sqrt(-1)".
  EXPECT_EQ(LastExpressionPosition(), 18);
}

} // namespace
} // namespace zarvo::test
