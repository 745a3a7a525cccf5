// Paths the tests use: the repository's test data and a fresh temporary directory.
#pragma once

#include <string>

namespace zarvo::test {

// The folder of test data kept in the repository (tests/data); see its README
// for the source and licence of each file.
std::string TestDataDir();

// A new empty directory under $TMPDIR, removed with everything in it when the
// object goes out of scope.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Path() + "/" + name
  std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
  std::string FPath;
};

} // namespace zarvo::test
