// The zarvo program end to end: the demo database it creates, scripts of
// commands from a pipe and from -c, exit codes, and scripts/run.sh choosing
// between the workbench and the shell.
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zarvo::test {
namespace {

namespace fs = std::filesystem;

// Status is the exit code of the child, or -1 if it did not exit normally; Out and Err hold what
// it wrote.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Wraps the text in single quotes for /bin/sh, and each embedded single quote becomes '\'' (close,
// escaped quote, reopen): it's becomes 'it'\''s'. Every other character, including newlines, tabs
// and $, passes literally.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reading in binary mode keeps every byte, including \r, for exact comparison; a file that cannot
// be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` (a shell command line) with `input` on its standard input.
TRun RunCommand(const TempDir& scratch, const std::string& command, const std::string& input = {}) {
  // Redirecting through files in the scratch folder, rather than pipes, lets the output be read
  // once the process has ended; each run overwrites the files of the previous one.
  const std::string in = scratch.File("stdin"), out = scratch.File("stdout"),
                    err = scratch.File("stderr");
  // The temporary stream is flushed and closed at the end of this statement, before std::system
  // starts the child.
  std::ofstream(in, std::ios::binary) << input;
  // std::system runs the line through the shell, so callers may pass compound commands such as "cd
  // X && ...".
  const int raw =
      std::system((command + " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  TRun run;
  // On POSIX, std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode into the
  // exit code.
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

// Each argument is quoted on its own, so values with spaces, newlines or tabs arrive as single
// argv entries; the multi-line COMMANDS argument and the tab separator below depend on this.
TRun RunShell(const TempDir& scratch, const std::vector<std::string>& arguments,
              const std::string& input = {}) {
  std::string command = Quote(ZARVO_SHELL_PROGRAM);
  for (const std::string& argument : arguments)
    command += " " + Quote(argument);
  return RunCommand(scratch, command, input);
}

// One demo database for the whole suite: creating it is part of what is
// tested, and it is never changed by the shell.
class ShellProgramTest : public ::testing::Test {
protected:
  // The demo is created once for the whole suite; the result is kept and checked in every SetUp,
  // so a failed creation fails each test instead of causing confusing later mismatches.
  static void SetUpTestSuite() {
    FFolder = new TempDir;
    FDemo = FFolder->File("demo");
    FCreated = RunShell(*FFolder, {"--create-demo", FDemo});
  }
  // Clearing the pointer after the delete leaves no dangling value for a later setup to see.
  static void TearDownTestSuite() {
    delete FFolder;
    FFolder = nullptr;
  }
  // An ASSERT in SetUp stops the test body from running against a missing demo.
  void SetUp() override { ASSERT_EQ(FCreated.Status, 0) << FCreated.Err; }

  static TempDir* FFolder;
  static std::string FDemo;
  static TRun FCreated;
  // Each test gets its own scratch folder for the stdin, stdout and stderr files, separate from
  // the shared demo folder.
  TempDir FScratch;
};

TempDir* ShellProgramTest::FFolder = nullptr;
std::string ShellProgramTest::FDemo;
TRun ShellProgramTest::FCreated;

// The commands come on standard input one per line, and a .mode stays in force for the lines that
// follow it.
TEST_F(ShellProgramTest, AScriptFromAPipeGivesItsResultsInEveryMode) {
  const TRun run = RunShell(FScratch, {FDemo},
                            ".tables\n"
                            ".count Orders\n"
                            ".show Customers 3\n"
                            ".mode csv\n"
                            ".show Products 2\n"
                            ".mode json\n"
                            ".show OrderLines 2\n"
                            ".mode\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // Empty stderr means no line of the script failed.
  EXPECT_EQ(run.Err, "");
  // clang-format off
  // Tables in the engine's order; the third customer has a NULL contact
  // and credit limit; memos show their first line, blobs their format.
  EXPECT_EQ(run.Out,
            "Customers\n"
            "OrderLines\n"
            "Orders\n"
            "Products\n"
            "30\n"
            "CustNo  Company            Contact           City       Country    CustomerSince  CreditLimit  Active  Segment    Notes\n"
            "------  -----------------  ----------------  ---------  ---------  -------------  -----------  ------  ---------  -------------------------\n"
            "     1  Alpine Outfitters  Maria Keller      Innsbruck  Austria    14.03.2019        25000.00  true    Wholesale  Pays within 10 days....\n"
            "     2  Baltic Traders     Jonas Petrauskas  Klaipeda   Lithuania  02.07.2020        12500.50  true    Wholesale\n"
            "     3  Café Central                         Wien       Austria    09.01.2021                  false   Retail     Contact left the company.\n"
            "(3 of 12 rows shown)\n"
            "ProductNo,Name,Category,Price,InStock,Discontinued,Picture,Description\n"
            "1,Claw hammer,Tools,24.90,0,false,\"<JPEG image, 1283 bytes>\",\"16 oz, fibreglass handle.\"\n"
            "2,Seed tray,Garden,7.50,37,false,\"<GIF image, 1440 bytes>\",\n"
            "[\n"
            "  {\"LineId\": 1, \"OrderNo\": 1, \"Product\": 1, \"Quantity\": 1, \"UnitPrice\": 24.90},\n"
            "  {\"LineId\": 2, \"OrderNo\": 2, \"Product\": 4, \"Quantity\": 2, \"UnitPrice\": 12.95}\n"
            "]\n"
            "json\n");
  // clang-format on
}

TEST_F(ShellProgramTest, SchemaListsKindsSizesFlagsAndIndexes) {
  // With -c the command runs and the program exits, without reading standard input.
  const TRun run = RunShell(FScratch, {FDemo, "-c", ".schema Orders"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // sys_Inr and sys_In1 are the system indexes the engine keeps for the
  // AutoInc and the Link column; ByCustomer is the demo's own.
  EXPECT_EQ(run.Out, "Table Orders (level 4, 30 rows)\n"
                     "#  Column    Kind         Size  Flags     Details\n"
                     "-  --------  -----------  ----  --------  ---------------------------------\n"
                     "1  OrderNo   AutoInc            required\n"
                     "2  Customer  Link               required  -> Customers\n"
                     "3  Ordered   DateTime           null\n"
                     "4  Shipped   Date               null\n"
                     "5  Status    Enumeration        null      open | shipped | paid | cancelled\n"
                     "6  Total     Float           2  null\n"
                     "7  Remark    String         40  null\n"
                     "Index       Fields    Options\n"
                     "----------  --------  -------\n"
                     "sys_Inr     OrderNo   system\n"
                     "sys_In1     Customer  system\n"
                     "ByCustomer  Customer\n");
}

// Command failures exit with 1, command-line mistakes with 2, and success with 0.
TEST_F(ShellProgramTest, ExitCodesAndMessagesForScripts) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Input;
    int Status;
    std::string ErrStart; // what stderr begins with
  } cases[] = {
      {{FDemo, "-c", ".count Customers"}, "", 0, ""},
      {{FDemo, "-c", ".show NoSuchTable"}, "", 1, "Error: Opening dataset: "},
      {{FDemo, "-c", ".frobnicate"}, "", 1, "Error: unknown command \".frobnicate\""},
      {{FDemo, "-c", ".show"}, "", 1, "Error: no current table (.use TABLE makes one current)\n"},
      {{FDemo, "-c", ".use Products", "-c", ".eval Price +"},
       "",
       1,
       "error 41: Expression not complete (at character 8)\n"},
      {{FDemo, "-c", ".use Products", "-c", ".eval Price * 2"}, "", 0, ""},
      {{FDemo, "-c", ".show Orders lots"}, "", 1, "Error: the limit \"lots\" is not a number"},
      {{FDemo, "-c", ".mode yaml"}, "", 1, "Error: unknown mode \"yaml\""},
      {{FDemo, "-c", ".index drop Orders sys_In1"}, "", 1, "Error: \"sys_In1\" is an index"},
      {{FDemo, "-c", ".index create Orders Twice Customer unique"},
       "",
       1,
       "Error: Creating index \"Twice\": "},
      {{FDemo, "-c", ".show Orders 2 by ByCustomer"}, "", 0, ""},
      {{FDemo, "-c", ".save Products Picture 3 " + FFolder->File("none.bin")},
       "",
       1,
       "Error: Products.Picture of row 3 is NULL"},
      {{FDemo, "-c", "SELEKT *\nFROM Orders"},
       "",
       1,
       "Error: SQL statements are not available yet"},
      {{"-c", ".tables"}, "", 1, "Error: no database is open"},
      {{FDemo},
       ".count Orders\n.show Nope\n.count Orders\n",
       1,
       "Error in line 2: Opening dataset: "},
      {{FDemo}, ".quit\n.show Nope\n", 0, ""},
      {{"--no-such-option"}, "", 2, "zarvo: unknown option \"--no-such-option\""},
      {{FDemo, "-nullvalue"}, "", 2, "zarvo: option -nullvalue needs a value"},
      {{FDemo, ".tables", "third"}, "", 2, "zarvo: unexpected argument \"third\""},
      {{FFolder->File("absent")}, "", 1, "Error: database folder \"" + FFolder->File("absent")},
  };
  for (const auto& c : cases) {
    const TRun run = RunShell(FScratch, c.Arguments, c.Input);
    std::string trace;
    for (const std::string& argument : c.Arguments)
      trace += argument + " ";
    // The trace joins the arguments and the piped input, so a failing case is easy to identify.
    SCOPED_TRACE(trace + "| " + c.Input);
    EXPECT_EQ(run.Status, c.Status);
    // substr clamps to the string's length, so a stderr shorter than the expected prefix simply
    // fails the comparison.
    EXPECT_EQ(run.Err.substr(0, c.ErrStart.size()), c.ErrStart) << run.Err;
    // When no prefix is expected, stderr must be empty as a whole.
    if (c.ErrStart.empty()) {
      EXPECT_EQ(run.Err, "");
    }
  }
  // Reading goes on after a failed command.
  const TRun run = RunShell(FScratch, {FDemo}, ".count Orders\n.show Nope\n.count Orders\n");
  // 30 is printed twice: the failing middle line does not stop reading, even though the exit
  // status becomes 1.
  EXPECT_EQ(run.Out, "30\n30\n");
}

TEST_F(ShellProgramTest, CommandLineFormsOfTheSettings) {
  // COMMANDS after the database run as input, line by line.
  TRun run = RunShell(FScratch, {"-csv", "-noheader", "-nullvalue", "NULL", FDemo,
                                 ".show Customers 3\n.count Orders"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // NULL replaces both null fields; the leading "\n" ties the match to the start of the third row.
  EXPECT_NE(run.Out.find("\n3,Café Central,NULL,Wien,Austria,09.01.2021,NULL,false,Retail,"),
            std::string::npos)
      << run.Out;
  // With -noheader no CustNo header line appears.
  EXPECT_EQ(run.Out.find("CustNo"), std::string::npos);
  EXPECT_TRUE(run.Out.ends_with("\n30\n")) << run.Out;

  run = RunShell(FScratch, {FDemo, "-json", "-c", ".show Orders 1"});
  EXPECT_TRUE(run.Out.starts_with("[\n  {\"OrderNo\": 1,")) << run.Out;
  // The separator argument is a real tab character, which quoting passes through unchanged.
  run = RunShell(FScratch, {FDemo, "-list", "-header", "-separator", "\t", "-c", ".show Orders 1"});
  EXPECT_TRUE(run.Out.starts_with("OrderNo\tCustomer\t")) << run.Out;

  // -bail stops at the first error.
  run = RunShell(FScratch, {"-bail", FDemo, ".count Orders\n.show Nope\n.count Orders"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "30\n");
}

TEST_F(ShellProgramTest, LocationsThatAreNoDatabaseAreRefusedAndNothingIsWritten) {
  const std::string folder = FScratch.File("pictures");
  fs::create_directories(folder);
  // A file that is not a database; afterwards it must remain the only entry in the folder.
  std::ofstream(folder + "/hammer.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 not a database";
  const struct {
    std::string Location;
    std::string Err;
  } cases[] = {
      {folder + "/hammer.jpg", "Error: \"" + folder +
                                   "/hammer.jpg\" is a file, not a database: give its folder, or a "
                                   "single-file database (.zrvd)\n"},
      {"", "Error: no database location given\n"},
      {folder + "/missing", "Error: database folder \"" + folder + "/missing\" not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Location);
    for (const char* how : {"argument", ".open"}) {
      // Every location is tried both as a command-line argument and through .open, with the
      // working directory set to the folder.
      const TRun run =
          RunCommand(FScratch, "cd " + Quote(folder) + " && " + Quote(ZARVO_SHELL_PROGRAM) +
                                   (std::string_view(how) == ".open"
                                        ? " -c " + Quote(".open \"" + c.Location + "\"")
                                        : " " + Quote(c.Location) + " -c .tables"));
      EXPECT_EQ(run.Status, 1);
      EXPECT_EQ(run.Err, c.Err);
      EXPECT_EQ(run.Out, "");
    }
  }
  // Only hammer.jpg remains, so no failed attempt created a database or any other file there.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"hammer.jpg"});
}

TEST_F(ShellProgramTest, CreatingTheDemoAgainLeavesItAsItIs) {
  // Records each file's path and modification time; a second --create-demo must rewrite none of
  // them.
  std::vector<std::pair<std::string, fs::file_time_type>> before;
  for (const auto& entry : fs::directory_iterator(FDemo))
    before.emplace_back(entry.path(), entry.last_write_time());
  ASSERT_FALSE(before.empty());
  const TRun again = RunShell(FScratch, {"--create-demo", FDemo});
  EXPECT_EQ(again.Status, 0) << again.Err;
  EXPECT_EQ(again.Out, "Left as it is: " + FDemo + "\n");
  std::vector<std::pair<std::string, fs::file_time_type>> after;
  for (const auto& entry : fs::directory_iterator(FDemo))
    after.emplace_back(entry.path(), entry.last_write_time());
  // directory_iterator gives no fixed order, so both lists are sorted before they are compared.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

// scripts/run.sh: creates the demo database on first use under
// $XDG_DATA_HOME, then opens the workbench when there is a display and the
// shell when there is none.
class RunScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A build folder with the real shell and a stand-in workbench that only
    // tells how it was started.
    fs::create_directories(FBuild.Path());
    // The build folder links to the real shell under the name zarvo, next to an executable script
    // named zarvo-viewer that only echoes its arguments.
    fs::create_symlink(ZARVO_SHELL_PROGRAM, FBuild.File("zarvo"));
    std::ofstream(FBuild.File("zarvo-viewer")) << "#!/bin/sh\necho \"viewer $*\"\n";
    // owner_all makes the script readable, writable and executable by its owner only, which is
    // enough for run.sh to start it.
    fs::permissions(FBuild.File("zarvo-viewer"), fs::perms::owner_all);
  }

  TRun Run(const std::string& display, const std::string& input) {
    // Runs run.sh from the source tree with XDG_DATA_HOME pointing at FData and DISPLAY as given;
    // WAYLAND_DISPLAY is emptied so that only DISPLAY decides between workbench and shell.
    const std::string command =
        "cd " + Quote(ZARVO_SOURCE_DIR) + " && env XDG_DATA_HOME=" + Quote(FData.Path()) +
        " DISPLAY=" + Quote(display) + " WAYLAND_DISPLAY= scripts/run.sh " + Quote(FBuild.Path());
    return RunCommand(FScratch, command, input);
  }

  // Each test gets a fresh FData, so the first Run always creates the demo database.
  TempDir FBuild, FData, FScratch;
};

TEST_F(RunScriptTest, WithoutADisplayTheShellOpensTheDemoDatabase) {
  // An empty DISPLAY counts as no display, so the shell reads the piped commands.
  const TRun run = Run("", ".tables\n.quit\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::string demo = FData.File("zarvo/demo");
  EXPECT_NE(run.Out.find("Created the demo database in " + demo), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("No display"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Customers\nOrderLines\nOrders\nProducts\n"), std::string::npos)
      << run.Out;

  // The second start finds the database and does not make it again.
  const TRun second = Run("", ".count Customers\n");
  EXPECT_EQ(second.Status, 0) << second.Err;
  EXPECT_EQ(second.Out.find("Created"), std::string::npos) << second.Out;
  // The demo holds 12 customers.
  EXPECT_NE(second.Out.find("\n12\n"), std::string::npos) << second.Out;
}

TEST_F(RunScriptTest, WithADisplayTheWorkbenchOpensTheDemoDatabase) {
  const TRun run = Run(":99", "");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("viewer " + FData.File("zarvo/demo/") + "\n"), std::string::npos)
      << run.Out;
}

} // namespace
} // namespace zarvo::test
