// Every shell example in README.md runs as it stands. The examples are the
// fenced blocks marked "sh zarvo-example": a line "$ COMMAND" is run with
// /bin/sh in a fresh folder (with the zarvo program on the PATH), one after
// the other so that later examples see what earlier ones did; the lines
// after it, up to the next "$ ", are its expected output. Each command must
// exit with 0 and write nothing to its error stream.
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

struct TExample {
  std::string Command;
  std::string Expected; // "" when the README shows no output
  int Line = 0;         // in README.md
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<TExample> ReadmeExamples() {
  std::istringstream readme(ReadFile(std::string(ZARVO_SOURCE_DIR) + "/README.md"));
  std::vector<TExample> examples;
  bool inside = false;
  int number = 0;
  std::string line;
  while (std::getline(readme, line)) {
    ++number;
    if (!inside) {
      inside = line == "```sh zarvo-example";
      continue;
    }
    if (line.starts_with("```")) {
      inside = false;
    } else if (line.starts_with("$ ")) {
      examples.push_back({line.substr(2), "", number});
    } else if (!examples.empty()) {
      examples.back().Expected += line + "\n";
    }
  }
  return examples;
}

TEST(ReadmeExamplesTest, EveryShellExampleRunsAndShowsWhatTheReadmeSays) {
  const std::vector<TExample> examples = ReadmeExamples();
  ASSERT_GE(examples.size(), 10u) << "README.md has lost its examples";
  TempDir folder;
  const std::string bin = std::filesystem::path(ZARVO_SHELL_PROGRAM).parent_path();
  const std::string out = folder.File(".out"), err = folder.File(".err");
  for (const TExample& example : examples) {
    SCOPED_TRACE("README.md:" + std::to_string(example.Line) + ": " + example.Command);
    const std::string command = "cd " + Quote(folder.Path()) +
                                " && env HOME=" + Quote(folder.Path()) + " PATH=" + Quote(bin) +
                                ":\"$PATH\" /bin/sh -c " + Quote(example.Command) +
                                " </dev/null >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << ReadFile(err);
    EXPECT_EQ(ReadFile(err), "");
    if (!example.Expected.empty()) {
      EXPECT_EQ(ReadFile(out), example.Expected);
    }
  }
}

} // namespace
} // namespace zarvo::test
