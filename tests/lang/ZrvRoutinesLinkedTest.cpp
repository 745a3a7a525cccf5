// Linked files of blobs against symbolic links: a link may name a file of
// the database folder reached through a symbolic link that stays inside,
// never one whose target lies outside the folder.
#include "engine/ZrvAccessor.h"
#include "engine/ZrvColumnDef.h"
#include "lang/ZrvCoderTables.h"
#include "lang/ZrvCoreCoder.h"
#include "lang/ZrvRoutineHost.h"
#include "lang/ZrvSolver.h"
#include "lang/ZrvVariables.h"
#include "tests/support/MemoryTable.h"
#include "tests/support/TestPaths.h"
#include "util/qvCodePage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

namespace fs = std::filesystem;

TEST(RoutinesLinked, SymbolicLinksOutOfTheDatabaseFolderAreNeverLinked) {
  TempDir folder;
  fs::create_directory(folder.File("db"));
  std::ofstream(folder.File("secret.bin")) << "secret";
  std::ofstream(folder.File("db/pic.bin")) << "picture";
  fs::create_symlink("../secret.bin", folder.File("db/escape.bin"));
  fs::create_symlink(folder.File("secret.bin"), folder.File("db/absolute.bin"));
  fs::create_symlink("pic.bin", folder.File("db/alias.bin"));
  fs::create_directory_symlink("..", folder.File("db/up"));

  const std::vector<std::string> columns = {"DocNo AutoInc", "Data Blob"};
  TZrvFixedCoderTables tables;
  tables.AddTable("Docs", 5, columns);
  TZrvColumnDefs defs;
  for (const std::string& text : columns)
    defs.Add(ParseColumnDefText(text, 5));
  TMemoryTable relation("Docs", 5, std::move(defs));
  relation.DatabaseFolder = folder.File("db");
  TZrvAccessor view(relation, "test");
  ASSERT_GE(view.New(), 0);
  ASSERT_GE(view.Post(), 0);

  TZrvVariables variables;
  TZrvRoutineHost host;
  host.SetCurrentDirectory(folder.Path());
  auto evaluate = [&](const std::string& source) {
    TZrvCoreCoder coder(1, tables, variables);
    coder.SetDefaultTable(1);
    std::string code;
    size_t position = 0;
    TZrvTableSet used;
    used.set(1);
    if (coder.CompileCalculation(0, 1, position, Utf8ToWide(source), used, code) < 0)
      return "compile error " + std::to_string(coder.LastError().Number);
    TZrvSolverContext context;
    context.Variables = &variables;
    context.Host = &host;
    context.DefaultTable = 1;
    context.SetTable(1, &relation, view.Record());
    context.SetAccessor(1, &view);
    TZrvCoreSolver solver;
    solver.SetContext(&context);
    TZrvVariant value;
    const int error = solver.Evaluate(code, value);
    return error ? "error " + std::to_string(error) : WideToUtf8(value.AsText());
  };

  struct TCase {
    const char* Name;
    const char* Result; // of LinkBlob: 0 linked, 2 refused
  };
  const TCase cases[] = {
      {"db/escape.bin", "2"},    // relative symbolic link out of the folder
      {"db/absolute.bin", "2"},  // absolute symbolic link out of the folder
      {"db/up/secret.bin", "2"}, // a directory link out of the folder
      {"db/up/db/pic.bin", "0"}, // ... and back in again
      {"db/alias.bin", "0"},     // a link that stays inside
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(
        evaluate(std::string("ModifyRec(1); LinkBlob(Data, '") + c.Name + "') + EditOff(1) * 0"),
        c.Result);
  }
  // A link through an inside alias stores the file's own name.
  EXPECT_EQ(evaluate("ModifyRec(1); LinkBlob(Data, 'db/alias.bin') + PostRec(1) * 0"), "0");
  EXPECT_EQ(evaluate("GetLinkedFile(Data)"), fs::canonical(folder.File("db/pic.bin")).string());
  // The file behind a stored link that is replaced later by a symbolic link
  // out of the folder is not read.
  fs::remove(folder.File("db/pic.bin"));
  fs::create_symlink("../secret.bin", folder.File("db/pic.bin"));
  EXPECT_EQ(evaluate("ModifyRec(1); ConvBlob(1, 2) + EditOff(1) * 0"), "2");
  EXPECT_EQ(evaluate("BlobSize(Data)"), "19");
}

} // namespace
} // namespace zarvo::test
