/*
 * Gives tests the test-data folder fixed at build time, and a TempDir created by mkdtemp under
 * $TMPDIR (or /tmp when that is unset or empty) and removed recursively on destruction without
 * throwing.
 */
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zarvo::test {

std::string TestDataDir() {
  return ZARVO_TEST_DATA_DIR;
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

} // namespace zarvo::test
