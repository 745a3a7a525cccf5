// A shell in this process over a fresh copy of the demo database: the
// demo is created once per test program, each test changes its own copy.
#pragma once

#include "client/ZrvDatabase.h"
#include "client/ZrvDemoData.h"
#include "client/ZrvTable.h"
#include "tests/support/TestPaths.h"
#include "tools/zarvo/ZrvShell.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace zarvo::test {

class ShellDemoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!FDemo) {
      FDemo = std::make_unique<TempDir>();
      client::CreateDemoDatabase(FDemo->File("demo"));
    }
  }

  void SetUp() override {
    std::filesystem::copy(FDemo->File("demo"), FDatabasePath,
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(FShell.OpenDatabase(FDatabasePath)) << FErr.str();
  }

  struct TResult {
    shell::TZrvShellResult Result;
    std::string Out;
    std::string Err;
  };

  // Runs one line; -> its result and what it printed.
  TResult Run(const std::string& line) {
    FOut.str("");
    FErr.str("");
    const shell::TZrvShellResult result = FShell.ExecuteLine(line);
    return {result, FOut.str(), FErr.str()};
  }

  // Runs a line that must succeed; -> its output.
  std::string Ok(const std::string& line) {
    const TResult result = Run(line);
    EXPECT_EQ(result.Result, shell::TZrvShellResult::Ok) << line << "\n" << result.Err;
    EXPECT_EQ(result.Err, "") << line;
    return result.Out;
  }

  // A second connection to the test's database, to see what the dataset
  // components read.
  client::TZrvDatabase& Reader() {
    if (!FReader.Connected()) {
      FReader.SetLocation(FDatabasePath);
      FReader.Open();
    }
    return FReader;
  }

  static std::unique_ptr<TempDir> FDemo;
  TempDir FScratch;
  std::string FDatabasePath = FScratch.File("db");
  std::ostringstream FOut, FErr;
  shell::TZrvShell FShell{FOut, FErr};
  client::TZrvDatabase FReader;
};

inline std::unique_ptr<TempDir> ShellDemoTest::FDemo;

} // namespace zarvo::test
