// Reading the shell's input: splitting dot-commands, collecting statements.
#include "tools/zarvo/ZrvShellCommand.h"

#include <gtest/gtest.h>

namespace zarvo::test {
namespace {

using shell::TZrvCommandLine;

// Each case gives a line with the name and arguments it should yield. Blanks and tabs separate
// words, and backslash escapes work inside double quotes. Quoted and unquoted pieces that touch
// form one argument, as the single-quoted pieces 'it' and 's' join to "its".
TEST(ShellCommandTest, SplitsNamesAndArguments) {
  const struct {
    const char* Line;
    const char* Name;
    std::vector<std::string> Arguments;
  } cases[] = {
      {".tables", "tables", {}},
      {"  .show   Orders  10  ", "show", {"Orders", "10"}},
      {".open \"/data/my shop\"", "open", {"/data/my shop"}},
      {".open '/data/it''s'", "open", {"/data/its"}}, // adjacent quoted parts join
      {".open \"a\\\"b\\\\c\"", "open", {"a\"b\\c"}},
      {".show Or\"der s\"", "show", {"Order s"}},
      {".mode\tcsv", "mode", {"csv"}},
  };
  for (const auto& c : cases) {
    TZrvCommandLine command;
    std::string error;
    ASSERT_TRUE(shell::ParseCommandLine(c.Line, command, error)) << c.Line << ": " << error;
    EXPECT_EQ(command.Name, c.Name) << c.Line;
    EXPECT_EQ(command.Arguments, c.Arguments) << c.Line;
  }
}

// Unclosed quotes, a dot with no name, a line without the leading dot and an empty line all fail
// with a non-empty error text.
TEST(ShellCommandTest, RejectsBrokenCommandLines) {
  for (const char* line : {".open \"unterminated", ".show 'x", ".", ".  ", "tables", ""}) {
    TZrvCommandLine command;
    std::string error;
    EXPECT_FALSE(shell::ParseCommandLine(line, command, error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(ShellCommandTest, StatementsEndAtSemicolonsOutsideQuotes) {
  shell::TZrvStatementReader reader;
  EXPECT_TRUE(reader.AddLine("SELECT *").empty());
  EXPECT_TRUE(reader.Pending());
  EXPECT_EQ(reader.AddLine("FROM t;"), std::vector<std::string>{"SELECT *\nFROM t"});
  EXPECT_FALSE(reader.Pending());

  // One line can end several statements. The empty statement between ";;" yields nothing, and the
  // unterminated tail "c" stays pending until taken.
  EXPECT_EQ(reader.AddLine("a; b ;; c"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.TakePending(), "c");

  // A ";" inside quotes, also across lines, does not end the statement.
  EXPECT_TRUE(reader.AddLine("x = 'a;").empty());
  // A statement keeps its quotes and joins its lines with a newline; only the final ";" outside
  // quotes ends it.
  EXPECT_EQ(reader.AddLine("b' AND y = \"c;d\";"),
            std::vector<std::string>{"x = 'a;\nb' AND y = \"c;d\""});
  EXPECT_FALSE(reader.Pending());

  // A blank line starts no statement.
  EXPECT_TRUE(reader.AddLine("   ").empty());
  EXPECT_FALSE(reader.Pending());
}

} // namespace
} // namespace zarvo::test
