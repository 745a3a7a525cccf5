// The script-test runner: every tests/scripts/**/*.test file is one test.
//
// File format (lines; "#" starts a comment line; records are separated by
// blank lines):
//
//   # slow                       first line: the file belongs to the long set,
//                                run only with ZARVO_SLOW_TESTS=1
//   table NAME [LEVEL]           a fixture table (level 5 by default); its
//     COLUMN TEXT                columns follow indented, in the column text
//                                form ("Amount Float(2)", "Customer Link(Customers)")
//   variable NAME TYPE [BOUNDS]  a variable of the fixture's store (Integer,
//                                Real, String, …; bounds "3,4" make an array)
//   default NAME | none          the default table of what follows (at first:
//                                the first table)
//   option NAME on|off           strict, enumvalue, stored (the expression
//                                is one stored in a table: routines acting
//                                outside it fail with error 34)
//   row NAME                     a row of fixture table NAME: the column
//     VALUE | VALUE | ...        texts on the next line, separated by "|"
//                                (empty: NULL), set as the dataset would
//                                set them (AutoInc columns count by
//                                themselves; a Link cell is the record id
//                                of the linked row). Evaluations stand on
//                                the first row of every table.
//
//   compile                      source text on the following lines, then
//   SOURCE                       "----" and the expected code, one item per
//   ----                         line as zrvdis prints it, or
//   EXPECTED                     "error N at LINE:COLUMN". Every source that
//                                compiles must also compile again from its
//                                CodeToText form to the same code.
//   same                         two sources separated by "----": they must
//   A                            compile to the same code ("differ" instead of
//   ----                         "same" for the opposite).
//   B
//   index                        an index specification for the default
//   SPEC                         table (checked as an index definition of
//                                its level), then "----" and one line per key
//   ----                         part: "TABLE:COLUMN len=L type=T [desc] [var]"
//   EXPECTED                     or "error N at LINE:COLUMN".
//   declare                      a declaration "name = expression", then "----"
//   TEXT                         and "type=T" of the new variable or an error.
//   ----
//   EXPECTED
//
//   eval                         an expression evaluated in full by the
//   SOURCE                       machine, then "----" and its type and
//   ----                         value ("Integer 3", "Real 3.5", "String
//   EXPECTED                     abc", "Nothing <null>") or "error N".
//   test                         a condition, then "----" and "true",
//   SOURCE                       "false", "unknown" or "error N".
//   ----
//   EXPECTED
//
// Later kinds of records follow the same shape: "query" (a statement, then
// its rows or an error) for SQL.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvErrors.h"
#include "lang/EasyParser.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvExtCalls.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvTextFiles.h"
#include "lang/ZrvVariables.h"
#include "tests/support/MemoryTable.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <tuple>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
    s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
    ++i;
  return s.substr(i);
}

struct TRecord {
  std::string Kind;
  int Line = 0;
  size_t ExpectedFrom = 0, ExpectedTo = 0; // line range of the expected lines
  std::vector<std::string> Input;
  std::vector<std::string> Expected;
};

class TScript {
public:
  explicit TScript(const fs::path& path) : FPath(path) {
    // Files the routines write go to a directory of this script's own.
    std::string pattern = (fs::temp_directory_path() / "zarvo-script-XXXXXX").string();
    if (mkdtemp(pattern.data())) FDirectory = pattern;
    FHost.SetCurrentDirectory(FDirectory);
    FHost.Output = [this](std::string_view bytes) { FOutput += bytes; };
    FHost.Input = [](std::string& bytes, size_t, bool) {
      bytes.clear();
      return false;
    };
    // "Print" answers the length of what it was given.
    FHost.Print = [this](std::u16string_view text) {
      FOutput += WideToUtf8(text);
      return int64_t(text.size());
    };
    FExternal.SetLibraryDir(ZARVO_TEST_EXTLIB_DIR);
  }
  ~TScript() {
    ResetTextFiles();
    std::error_code ignored;
    if (!FDirectory.empty()) fs::remove_all(FDirectory, ignored);
  }

  // Runs the file; each failure is reported with its line.
  void Run() {
    std::ifstream in(FPath);
    ASSERT_TRUE(in) << "cannot read " << FPath;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    size_t i = 0;
    while (i < lines.size()) {
      std::string line = lines[i];
      std::string t = Trim(line);
      if (t.empty() || t[0] == '#') {
        ++i;
        continue;
      }
      std::istringstream words(t);
      std::string word;
      words >> word;
      if (word == "table") {
        std::string name;
        int level = 5;
        words >> name >> level;
        std::vector<std::string> columns;
        ++i;
        while (i < lines.size() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t'))
          columns.push_back(Trim(lines[i++]));
        try {
          FTables.AddTable(name, level, columns);
          TZrvColumnDefs defs;
          for (const std::string& text : columns)
            defs.Add(ParseColumnDefText(text, level));
          FRelations.push_back(std::make_unique<test::TMemoryTable>(name, level, std::move(defs)));
          // The tables' database folder: "db" in the script's directory.
          if (!FDirectory.empty()) {
            std::error_code ignored;
            fs::create_directory(FDirectory + "/db", ignored);
            FRelations.back()->DatabaseFolder = FDirectory + "/db";
          }
        } catch (const EZrvEngine& e) {
          ADD_FAILURE() << Where(i) << "bad table: " << e.what();
        }
        if (!FDefaultSet) FDefault = 1;
        continue;
      }
      if (word == "variable") {
        std::string name, type, bounds;
        words >> name >> type >> bounds;
        int typeId = TEasyContext().FindTypeName(type);
        if (type == "Bit") typeId = etBit;
        if (bounds.empty()) {
          FVariables.DeclareScalar(name, false, int16_t(typeId));
        } else {
          std::vector<int32_t> b;
          std::istringstream parts(bounds);
          for (std::string part; std::getline(parts, part, ',');)
            b.push_back(std::stoi(part));
          FVariables.DeclareArray(name, false, int16_t(typeId), b);
        }
        ++i;
        continue;
      }
      if (word == "row") {
        std::string name;
        words >> name;
        const int table = FTables.FindTable(name);
        ++i;
        if (table < 1 || i >= lines.size()) {
          ADD_FAILURE() << Where(i) << "bad row";
          continue;
        }
        AddRow(*FRelations[size_t(table) - 1], lines[i], i);
        ++i;
        continue;
      }
      if (word == "default") {
        std::string name;
        words >> name;
        FDefault = name == "none" ? 0 : FTables.FindTable(name);
        FDefaultSet = true;
        ++i;
        continue;
      }
      if (word == "option") {
        std::string name, value;
        words >> name >> value;
        bool on = value == "on";
        if (name == "strict")
          FStrict = on;
        else if (name == "enumvalue")
          FEnumAsValue = on;
        else if (name == "stored")
          FStored = on;
        else
          ADD_FAILURE() << Where(i) << "unknown option " << name;
        ++i;
        continue;
      }
      // A record: kind, input lines, "----", expected lines up to a blank line.
      TRecord record;
      record.Kind = word;
      record.Line = int(i) + 1;
      ++i;
      while (i < lines.size() && lines[i] != "----") {
        if (lines[i].empty()) break;
        record.Input.push_back(lines[i++]);
      }
      if (i < lines.size() && lines[i] == "----") ++i;
      record.ExpectedFrom = i;
      while (i < lines.size() && !Trim(lines[i]).empty())
        record.Expected.push_back(lines[i++]);
      record.ExpectedTo = i;
      std::string actual = RunRecord(record);
      if (record.Kind != "same" && record.Kind != "differ")
        FCompleted.push_back({record.ExpectedFrom, record.ExpectedTo, actual});
    }
    // ZARVO_SCRIPT_COMPLETE=1 writes the actual results into the file in
    // place of the expected ones (for writing new cases; review the diff).
    const char* complete = std::getenv("ZARVO_SCRIPT_COMPLETE");
    if (complete && std::string(complete) == "1") {
      std::ofstream out(FPath);
      size_t next = 0;
      for (const auto& [from, to, actual] : FCompleted) {
        for (; next < from; ++next)
          out << lines[next] << "\n";
        out << actual;
        next = to;
      }
      for (; next < lines.size(); ++next)
        out << lines[next] << "\n";
    }
  }

private:
  void AddRow(test::TMemoryTable& relation, const std::string& line, size_t at) {
    TZrvAccessor accessor(relation, "script");
    ASSERT_EQ(accessor.New(), 0) << Where(at);
    std::istringstream cells(line);
    int column = 0;
    for (std::string cell; std::getline(cells, cell, '|');) {
      ++column;
      cell = Trim(cell);
      if (cell.empty() || column > relation.ColumnCount() ||
          relation.ColumnKind(column) == TZrvColumnKind::AutoInc)
        continue;
      // A Link cell names the record id of the linked row.
      const int16_t status = relation.ColumnKind(column) == TZrvColumnKind::Link
                                 ? accessor.SetField(column, TZrvVariant::Integer(std::stoll(cell)))
                                 : accessor.SetFieldText(column, Utf8ToWide(cell));
      EXPECT_EQ(status, 0) << Where(at) << "column " << column << " = " << cell;
    }
    EXPECT_GT(accessor.Post(), -1) << Where(at);
  }

  std::string Where(size_t line) const {
    return FPath.filename().string() + ":" + std::to_string(line) + ": ";
  }

  std::unique_ptr<TZrvCoreCoder> Coder() {
    auto coder = std::make_unique<TZrvCoreCoder>(1, FTables, FVariables);
    coder->SetStrict(FStrict);
    coder->SetEnumAsValue(FEnumAsValue);
    coder->SetDefaultTable(FDefault);
    coder->SetAllowedTables(AllTables());
    coder->SetHostResolve([](std::u16string_view name) {
      return name == u"Host1" ? 1 : name == u"Host2" ? 2 : 0;
    });
    coder->SetHostName([](int id) { return id == 1 ? u"Host1" : id == 2 ? u"Host2" : u""; });
    coder->SetModuleCallbacks([](std::u16string_view name) { return name == u"Report"; }, {});
    coder->SetExternalCalls(&FExternal);
    return coder;
  }

  TZrvTableSet AllTables() const {
    TZrvTableSet all;
    for (int t = 1; t <= 254; ++t)
      if (FTables.IsOpen(t)) all.set(size_t(t));
    return all;
  }

  static std::u16string Source(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
      text += (i ? "\n" : "") + lines[i];
    return Utf8ToWide(text);
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::string l : lines) {
      while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
        l.pop_back();
      text += l + "\n";
    }
    return text;
  }

  static std::string ErrorText(const TZrvCompileError& e) {
    return "error " + std::to_string(e.Number) + " at " + std::to_string(e.Line) + ":" +
           std::to_string(e.Column) + "\n";
  }

  int Compile(TZrvCoreCoder& coder, std::u16string_view source, std::string& code) {
    size_t position = 0;
    TZrvTableSet used = AllTables();
    return coder.CompileCalculation(0, FDefault, position, source, used, code);
  }

  // Runs one record; returns the actual result lines.
  std::string RunRecord(const TRecord& r) {
    std::string where = Where(size_t(r.Line));
    auto coder = Coder();
    std::u16string source = Source(r.Input);
    std::string expected = Joined(r.Expected);
    if (r.Kind == "compile") {
      std::string code;
      int rc = Compile(*coder, source, code);
      std::string got;
      if (rc < 0) {
        got = ErrorText(coder->LastError());
      } else {
        std::string error;
        EXPECT_TRUE(DisassembleCode(code, &FTables, &FVariables, got, &error)) << where << error;
        // The text form compiles back to the same code.
        std::u16string text = coder->CodeToText(code);
        std::string again;
        auto second = Coder();
        int rc2 = Compile(*second, text, again);
        EXPECT_TRUE(rc2 == 0 && again == code)
            << where << "CodeToText round trip: " << WideToUtf8(text) << " gives "
            << (rc2 < 0 ? ErrorText(second->LastError()) : "other code");
      }
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    } else if (r.Kind == "same" || r.Kind == "differ") {
      std::string a, b;
      int ra = Compile(*coder, source, a);
      int rb = Compile(*coder, Source(r.Expected), b);
      EXPECT_EQ(ra, 0) << where << ErrorText(coder->LastError());
      EXPECT_EQ(rb, 0) << where;
      EXPECT_EQ(a == b, r.Kind == "same") << where << WideToUtf8(source);
      return {};
    } else if (r.Kind == "index") {
      std::vector<TZrvKeyPart> parts;
      int rc = FTables.TableLevel(FDefault) >= 4
                   ? coder->CompileIndexDef(FDefault, source, parts)
                   : coder->CompileIndexDefShort(FDefault, source, parts);
      std::string got;
      if (rc < 0) {
        got = ErrorText(coder->LastError());
      } else {
        for (const TZrvKeyPart& p : parts) {
          got += std::to_string(p.Table) + ":" +
                 std::to_string(p.Column == -1 ? -1 : int(p.Column & 0x3FFF)) +
                 " len=" + std::to_string(p.Length) + " type=" + std::to_string(p.Type);
          if (p.Column != -1 && (p.Column & TZrvKeyPart::kDescending)) got += " desc";
          if (p.Column != -1 && (p.Column & TZrvKeyPart::kVariable)) got += " var";
          got += "\n";
        }
      }
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    } else if (r.Kind == "declare") {
      int error = 0;
      int ref = coder->DeclareVariable(source, error);
      std::string got = ref ? "type=" + std::to_string(FVariables.VariableType(ref)) + "\n"
                            : ErrorText(coder->LastError());
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    } else if (r.Kind == "procedure") {
      // The header on the first line, the body on the others.
      int error = 0;
      std::vector<std::string> body(r.Input.begin() + (r.Input.empty() ? 0 : 1), r.Input.end());
      const int number = coder->DeclareProcedure(r.Input.empty() ? u"" : Utf8ToWide(r.Input[0]),
                                                 Source(body), error);
      std::string got = number ? "procedure " + std::to_string(number) + "\n"
                               : "error " + std::to_string(error) + "\n";
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    } else if (r.Kind == "external") {
      // NAME | LIBRARY | PARAMETERS | RESULT TYPE
      std::vector<std::string> parts;
      std::istringstream line(r.Input.empty() ? std::string() : r.Input[0]);
      for (std::string part; std::getline(line, part, '|');)
        parts.push_back(Trim(part));
      parts.resize(4);
      const int number = FExternal.AddProc(parts[0], parts[1], parts[2], parts[3]);
      std::string got = number > 0 ? "function " + std::to_string(number) + "\n"
                                   : "error " + std::to_string(-number) + "\n";
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    } else if (r.Kind == "eval" || r.Kind == "test") {
      std::string code;
      std::string got;
      if (Compile(*coder, source, code) < 0) {
        got = ErrorText(coder->LastError());
      } else {
        TZrvSolverContext context;
        context.Variables = &FVariables;
        context.Host = &FHost;
        context.Stored = FStored;
        context.DefaultTable = FDefault;
        context.ExternalCalls = &FExternal;
        // Every table in the context, standing on its first row.
        std::vector<std::unique_ptr<TZrvAccessor>> views;
        for (size_t t = 0; t < FRelations.size(); ++t) {
          views.push_back(std::make_unique<TZrvAccessor>(*FRelations[t], "script"));
          TZrvAccessor& view = *views.back();
          const bool onRow = view.First() >= 0;
          context.SetTable(int(t) + 1, FRelations[t].get(), onRow ? view.Record() : nullptr);
          context.SetAccessor(int(t) + 1, &view);
        }
        TZrvCoreSolver solver;
        solver.SetContext(&context);
        solver.SetStrict(FStrict);
        if (r.Kind == "eval") {
          TZrvVariant value;
          const int error = solver.Evaluate(code, value);
          got = error ? "error " + std::to_string(error) + "\n"
                      : WideToUtf8(ValueTypeName(value)) + " " + WideToUtf8(value.AsText()) + "\n";
        } else {
          const int truth = solver.TestCondition(code, kModeFull);
          static const char* const kWords[] = {"true", "false", "unknown"};
          got = truth < 0 ? "error " + std::to_string(-truth) + "\n"
                          : std::string(kWords[truth]) + "\n";
        }
      }
      EXPECT_EQ(got, expected) << where << WideToUtf8(source);
      return got;
    }
    ADD_FAILURE() << where << "unknown record kind " << r.Kind;
    return {};
  }

  fs::path FPath;
  std::string FDirectory;
  std::string FOutput;
  TZrvRoutineHost FHost;
  std::vector<std::unique_ptr<test::TMemoryTable>> FRelations;
  bool FStored = false;
  std::vector<std::tuple<size_t, size_t, std::string>> FCompleted;
  TZrvFixedCoderTables FTables;
  TZrvVariables FVariables;
  TExternalCalls FExternal;
  int FDefault = 0;
  bool FDefaultSet = false;
  bool FStrict = false;
  bool FEnumAsValue = true;
};

class ScriptTest : public testing::Test {
public:
  ScriptTest(fs::path path, bool slow) : FPath(std::move(path)), FSlow(slow) {}
  void TestBody() override {
    const char* env = std::getenv("ZARVO_SLOW_TESTS");
    if (FSlow && !(env && std::string(env) == "1"))
      GTEST_SKIP() << "long set: run with ZARVO_SLOW_TESTS=1";
    TScript(FPath).Run();
  }

private:
  fs::path FPath;
  bool FSlow;
};

// Registers one test per script file before the tests run.
const bool kRegistered = [] {
  fs::path root = fs::path(ZARVO_SOURCE_DIR) / "tests" / "scripts";
  std::vector<fs::path> files;
  if (fs::exists(root))
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().extension() == ".test")
        files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    bool slow = Trim(first) == "# slow";
    std::string name = fs::relative(file, root).replace_extension().generic_string();
    // "-" would start the negative part of a test filter (ctest runs each
    // test through one), so it becomes "_" as "/" does.
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '-', '_');
    testing::RegisterTest(slow ? "SlowScripts" : "Scripts", name.c_str(), nullptr, nullptr,
                          __FILE__, __LINE__,
                          [file, slow]() -> testing::Test* { return new ScriptTest(file, slow); });
  }
  return true;
}();

} // namespace
} // namespace zarvo
