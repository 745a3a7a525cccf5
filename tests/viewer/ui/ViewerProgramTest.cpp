// The zarvo-viewer program: SIGTERM and SIGINT close it as its Close
// command does (the settings file is written, the exit is clean), a file
// that is no database opens nothing and writes nothing beside it, and the
// demo database lives in a temporary folder removed on exit or in the
// folder given.
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

class ViewerProgramTest : public ::testing::Test {
protected:
  // Starts the viewer with `arguments`, waits until it runs, sends
  // `signal` and returns how it ended.
  int RunAndSignal(const std::vector<std::string>& arguments, int signal) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("XDG_CONFIG_HOME", FConfig.Path().c_str(), 1);
      setenv("HOME", FConfig.Path().c_str(), 1);
      setenv("TMPDIR", FTemporary.Path().c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(ZARVO_VIEWER_PROGRAM)};
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(ZARVO_VIEWER_PROGRAM, argv.data());
      _exit(127);
    }
    usleep(2'500'000); // time to make its windows (the signal waits if it comes early)
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::string Settings(const char* file) const {
    std::ifstream in(FConfig.File(std::string("Quorvel/zarvo-viewer/") + file));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The names in `folder` that start with `prefix`.
  static std::vector<std::string> Names(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir FConfig;
  test::TempDir FTemporary;
};

TEST_F(ViewerProgramTest, TermAndIntCloseLikeTheCloseCommand) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    fs::remove_all(FConfig.File("Quorvel"));
    const int status = RunAndSignal({"--demo", "--table", "Customers"}, signal);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string settings = Settings("zarvo-viewer-demo.ini");
    EXPECT_NE(settings.find("[Position]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Customers"), std::string::npos) << settings; // a recent table
  }
}

TEST_F(ViewerProgramTest, TheDemoIsARealDatabaseInTheFolderGivenOrATemporaryOne) {
  // Without a folder: made in the temporary directory, gone after the exit.
  int status = RunAndSignal({"--demo", "--table", "Products"}, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(FTemporary.Path(), "zarvo-demo-"), std::vector<std::string>{});
  EXPECT_NE(Settings("zarvo-viewer-demo.ini").find("Products"), std::string::npos);

  // A folder given: the demo is written there and stays.
  test::TempDir kept;
  const std::string folder = kept.File("demo");
  status = RunAndSignal({"--demo", folder}, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (const char* table : {"Customers.dat", "Products.dat", "Orders.dat", "OrderLines.dat"})
    EXPECT_TRUE(fs::exists(kept.File(std::string("demo/") + table))) << table;
  EXPECT_EQ(Names(kept.Path(), ""), std::vector<std::string>{"demo"});
}

TEST_F(ViewerProgramTest, AFileThatIsNoDatabaseOpensNothingAndWritesNothing) {
  test::TempDir pictures;
  std::ofstream(pictures.File("hammer.jpg"), std::ios::binary) << "\xFF\xD8\xFF not a table";
  const int status = RunAndSignal({pictures.File("hammer.jpg")}, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pictures.Path()))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"hammer.jpg"});
  EXPECT_EQ(Settings("zarvo-viewer.ini").find(pictures.Path()), std::string::npos);
}

} // namespace
} // namespace zarvo
