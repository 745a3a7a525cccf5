/*
 * Makes a uniquely named directory with mkdtemp under TMPDIR or /tmp, and removes the whole tree
 * when the owning object is destroyed.
 */
#include "util/qvTempDirectory.h"

#include "util/qvPath.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace zarvo {

std::unique_ptr<TqvTempDirectory> TqvTempDirectory::Create(std::string_view prefix) {
  // A slash would put the directory below a subdirectory of the base, so such a prefix is refused
  // with EINVAL.
  if (prefix.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return nullptr;
  }
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  if (!IsAbsolutePath(base)) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(base, error);
    if (error) return nullptr;
    base = absolute.string();
  }
  // mkdtemp overwrites the XXXXXX in place, so pattern then holds the created path.
  std::string pattern = base + "/" + std::string(prefix) + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return nullptr;
  return std::unique_ptr<TqvTempDirectory>(new TqvTempDirectory(std::move(pattern)));
}

TqvTempDirectory::~TqvTempDirectory() {
  // The error_code overload keeps the destructor from throwing; removal failures are ignored.
  std::error_code error;
  std::filesystem::remove_all(FPath, error);
}

std::string TqvTempDirectory::File(std::string_view name) const {
  return FPath + "/" + std::string(name);
}

} // namespace zarvo
