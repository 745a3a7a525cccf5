// The zarvo program at a terminal (a pseudo-terminal): Ctrl-C drops the
// line being typed or stops the running command and the shell goes on, Tab
// completes, and every line entered is in the history file even when the
// shell is killed.
#include "client/ZrvDemoData.h"
#include "tests/support/TestPaths.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvo::test {
namespace {

// The shell on the slave side of a pseudo-terminal; the test types on the
// master side and reads what the terminal shows.
class TTerminalShell {
public:
  TTerminalShell(const std::string& database, const std::string& home) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    FPid = forkpty(&FMaster, nullptr, nullptr, &size);
    if (FPid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      unsetenv("INPUTRC");
      execl(ZARVO_SHELL_PROGRAM, ZARVO_SHELL_PROGRAM, database.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TTerminalShell() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }
  bool Started() const { return FPid > 0; }

  void Type(std::string_view keys) {
    ASSERT_EQ(write(FMaster, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Reads until `text` shows after what earlier waits consumed; false after
  // 20 s without it.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      const size_t found = FSeen.find(text, FConsumed);
      if (found != std::string::npos) {
        FConsumed = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd poller{FMaster, POLLIN, 0};
      if (poll(&poller, 1, int(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(FMaster, buffer, sizeof buffer);
      if (got <= 0) return false;
      FSeen.append(buffer, size_t(got));
    }
  }

  void Kill() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  const std::string& Seen() const { return FSeen; }

private:
  pid_t FPid = -1;
  int FMaster = -1;
  std::string FSeen;
  size_t FConsumed = 0;
};

class ShellTerminalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FFolder = new TempDir;
    client::CreateDemoDatabase(FFolder->File("demo"));
  }
  static void TearDownTestSuite() {
    delete FFolder;
    FFolder = nullptr;
  }

  static TempDir* FFolder;
  TempDir FHome;
};

TempDir* ShellTerminalTest::FFolder = nullptr;

TEST_F(ShellTerminalTest, CtrlCDropsTheLineOrStopsTheCommandAndTabCompletes) {
  TTerminalShell terminal(FFolder->File("demo"), FHome.Path());
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor("zarvo> ")) << terminal.Seen();

  // A half-typed line is dropped; the shell is still there.
  terminal.Type(".count Ord");
  ASSERT_TRUE(terminal.WaitFor(".count Ord"));
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("^C")) << terminal.Seen();
  ASSERT_TRUE(terminal.WaitFor("zarvo> ")) << terminal.Seen();
  terminal.Type(".count Orders\r");
  ASSERT_TRUE(terminal.WaitFor("\r30")) << terminal.Seen();

  // Tab completes the command, and names of the database.
  terminal.Type(".cou\t");
  ASSERT_TRUE(terminal.WaitFor(".count ")) << terminal.Seen();
  terminal.Type("Products\r");
  ASSERT_TRUE(terminal.WaitFor("\r10")) << terminal.Seen();
  terminal.Type(".show Orders 1 by ByCu\t");
  ASSERT_TRUE(terminal.WaitFor("ByCustomer ")) << terminal.Seen();
  terminal.Type("\r");
  ASSERT_TRUE(terminal.WaitFor("(1 of 30 rows shown)")) << terminal.Seen();

  // A long script stops at the next line after Ctrl-C.
  const std::string script = FHome.File("long.zrv");
  {
    std::ofstream out(script);
    out << ".count OrderLines\n"; // shows that the script runs
    for (int i = 0; i < 2'000'000; ++i)
      out << ".mode table\n";
  }
  terminal.Type(".read " + script + "\r");
  ASSERT_TRUE(terminal.WaitFor("\r73")) << terminal.Seen();
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor(": interrupted")) << terminal.Seen();
  terminal.Type(".count Products\r");
  ASSERT_TRUE(terminal.WaitFor("\r10")) << terminal.Seen();
}

TEST_F(ShellTerminalTest, LinesAreInTheHistoryFileAsSoonAsTheyAreEntered) {
  TTerminalShell terminal(FFolder->File("demo"), FHome.Path());
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor("zarvo> "));
  terminal.Type(".count Orders\r");
  ASSERT_TRUE(terminal.WaitFor("\r30"));
  terminal.Type(".count Customers\r");
  ASSERT_TRUE(terminal.WaitFor("\r12"));
  terminal.Kill(); // no chance to write anything at the end
  std::ifstream in(FHome.File(".zarvo_history"));
  std::stringstream history;
  history << in.rdbuf();
  EXPECT_NE(history.str().find(".count Orders\n.count Customers\n"), std::string::npos)
      << history.str();

  // The next shell offers them again (Up arrow).
  TTerminalShell next(FFolder->File("demo"), FHome.Path());
  ASSERT_TRUE(next.WaitFor("zarvo> "));
  next.Type("\x1b[A\r");
  EXPECT_TRUE(next.WaitFor("\r12")) << next.Seen();
}

} // namespace
} // namespace zarvo::test
