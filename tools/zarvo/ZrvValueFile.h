// Files that hold one value for the shell's .save and .load: reading a whole
// file into one buffer, and writing one without ever leaving a half-written
// or silently replaced file behind.
//
// Writing goes to a new file beside the target (created with O_EXCL, so it
// never follows or reuses anything that exists) and is synced; only then is
// it renamed onto the target name. Without `overwrite` the rename refuses an
// existing target (RENAME_NOREPLACE, or link-then-unlink where the file
// system lacks it); with `overwrite` it replaces the target in one step. On
// any failure the temporary file is removed and the target is untouched.
//
// Failures raise EZrvValueFileError with a message naming the file and the
// reason. Functions only; thread-safe as far as the file system is.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo::shell {

class EZrvValueFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The largest value a file may hand to the engine: its interface passes
// value lengths as 32-bit signed numbers.
constexpr uint64_t kMaxValueFileBytes = 0x7FFFFFFF;

// The bytes of the regular file `path` (UTF-8). Raises for a missing file, a
// directory or other non-regular file, a file larger than `maxBytes`, and a
// file whose size changed while it was read. The buffer is allocated once,
// at the size the file had when opened.
std::vector<uint8_t> ReadValueFile(const std::string& path, uint64_t maxBytes = kMaxValueFileBytes);

// Writes `bytes` as the file `path` (UTF-8), see the file comment. Without
// `overwrite` an existing `path` raises and stays as it was.
void WriteValueFile(const std::string& path, std::span<const uint8_t> bytes, bool overwrite);

} // namespace zarvo::shell
