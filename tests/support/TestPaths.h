// Paths the tests use: the external corpus and a fresh temporary directory.
#pragma once

#include <string>

namespace zarvo::test {

// The folder of external test data (shared/corpus beside the checkout).
std::string CorpusDir();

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

}  // namespace zarvo::test
