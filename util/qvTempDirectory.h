// TqvTempDirectory: a private directory for the temporary files of one
// session, made with mkdtemp under $TMPDIR (or /tmp when it is unset or
// empty) and removed with everything in it when the object is destroyed.
//
// The directory is created with mode 0700, so other users cannot see or
// plant files in it. Symbolic links inside are removed, never followed.
//
// Thread-safety: Path and File may be called from any thread; what is put in
// the directory is the caller's business.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zarvo {

class TqvTempDirectory {
public:
  // Creates "<tmp>/<prefix>XXXXXX"; null when it cannot be created (errno
  // tells why). `prefix` must not contain "/".
  static std::unique_ptr<TqvTempDirectory> Create(std::string_view prefix = "zarvo-");
  ~TqvTempDirectory();
  TqvTempDirectory(const TqvTempDirectory&) = delete;
  TqvTempDirectory& operator=(const TqvTempDirectory&) = delete;

  // Absolute path without trailing "/".
  const std::string& Path() const { return FPath; }
  // Path() + "/" + name.
  std::string File(std::string_view name) const;

private:
  explicit TqvTempDirectory(std::string path) : FPath(std::move(path)) {}

  std::string FPath;
};

} // namespace zarvo
