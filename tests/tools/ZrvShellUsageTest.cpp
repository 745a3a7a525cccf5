// .usage: the shell shows every session that has a table open, its own and
// another connection's, from the table's lock file.
#include "tests/tools/ShellDemoFixture.h"

namespace zarvo::test {
namespace {

using ShellUsageTest = ShellDemoTest;

TEST_F(ShellUsageTest, ShowsEverySessionWithItsLock) {
  client::TZrvTable other(&Reader());
  other.SetTableName("Products");
  other.Open();
  other.Edit();

  const std::string out = Ok(".usage Products");
  EXPECT_EQ(out.rfind("Products: 2 sessions, table lock ", 0), 0u) << out;
  EXPECT_NE(out.find(", editing record 1\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  other.Cancel();
  other.Close();

  EXPECT_EQ(Run(".usage Missing").Result, shell::TZrvShellResult::Error);
}

} // namespace
} // namespace zarvo::test
