/*
 * Reads a whole value file into one byte buffer, and writes one through a synced temporary file
 * beside the target that is then renamed onto it. Two scope guards protect the write path:
 * TDescriptor closes the descriptor, and TTemporaryFile unlinks the temporary file unless Keep is
 * called once the rename has succeeded. Each failure goes through Fail, which raises
 * EZrvValueFileError naming the path and the errno text.
 */
#include "tools/zarvo/ZrvValueFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zarvo::shell {
namespace {

std::string Reason(int error) {
  return std::generic_category().message(error);
}

// The message holds what, the quoted path and the errno text; for example, ENOENT gives Cannot
// open "a.bin": No such file or directory.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw EZrvValueFileError(what + " \"" + path + "\": " + Reason(error));
}

// Closes a descriptor when it goes out of scope.
class TDescriptor {
public:
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FFd; }
  // Closes now; -> 0 or the errno of close.
  int Close() {
    const int result = ::close(FFd);
    // Setting FFd to -1 stops the destructor from closing the descriptor a second time; errno is
    // read right after close.
    FFd = -1;
    return result == 0 ? 0 : errno;
  }

private:
  int FFd;
};

// Removes the temporary file unless it was renamed into place.
class TTemporaryFile {
public:
  explicit TTemporaryFile(std::string path) : FPath(std::move(path)) {}
  ~TTemporaryFile() {
    if (!FKept) ::unlink(FPath.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::string& Path() const { return FPath; }
  void Keep() { FKept = true; }

private:
  std::string FPath;
  bool FKept = false;
};

// Renames `from` to `to` unless `to` exists. -> 0 or an errno (EEXIST when
// the target exists).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag or the call is not supported here; any other error, EEXIST
  // included, goes back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

} // namespace

std::vector<uint8_t> ReadValueFile(const std::string& path, uint64_t maxBytes) {
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) Fail("Cannot open", path, errno);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Fail("Cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) throw EZrvValueFileError("\"" + path + "\" is not a regular file");
  const uint64_t size = uint64_t(info.st_size);
  if (size > maxBytes)
    throw EZrvValueFileError("\"" + path + "\" has " + std::to_string(size) +
                             " bytes; a value holds at most " + std::to_string(maxBytes));
  // The buffer has the size fstat reported; a file that shrinks ends the loop early at got == 0
  // and leaves done short.
  std::vector<uint8_t> bytes(size);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read", path, errno);
    if (got == 0) break;
    done += size_t(got);
  }
  // One more read must reach the end of the file; a byte here means the file grew after fstat.
  uint8_t extra = 0;
  ssize_t more;
  do {
    more = ::read(file.Get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more < 0) Fail("Cannot read", path, errno);
  if (done != bytes.size() || more != 0)
    throw EZrvValueFileError("\"" + path + "\" changed while it was read");
  return bytes;
}

void WriteValueFile(const std::string& path, std::span<const uint8_t> bytes, bool overwrite) {
  if (path.empty()) throw EZrvValueFileError("The file name is empty");
  // The temporary file lives in the target's folder so that the rename stays
  // on one file system.
  static std::atomic<unsigned> counter{0};
  std::string temporaryName;
  int fd = -1;
  // Only EEXIST retries, with the next counter value, e.g. data.bin.zarvo-4211-0.tmp and then
  // -1.tmp; attempt 100 is the last, so at most 101 names are tried.
  for (int attempt = 0; fd < 0; ++attempt) {
    temporaryName = path + ".zarvo-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) Fail("Cannot write", path, errno);
  }
  TTemporaryFile temporary(temporaryName);
  TDescriptor file(fd);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) Fail("Cannot write", path, errno);
    done += size_t(wrote);
  }
  // The data reaches the disk before the rename, so the target name never points at a partly
  // written file.
  if (::fsync(file.Get()) != 0) Fail("Cannot write", path, errno);
  // Close can report a failed write too, so its error counts as a write failure.
  if (const int error = file.Close(); error != 0) Fail("Cannot write", path, error);

  if (overwrite) {
    if (::rename(temporary.Path().c_str(), path.c_str()) != 0) Fail("Cannot write", path, errno);
  } else if (const int error = RenameNoReplace(temporary.Path(), path); error != 0) {
    if (error == EEXIST)
      throw EZrvValueFileError("\"" + path + "\" exists; add \"overwrite\" to replace it");
    Fail("Cannot write", path, error);
  }
  // Keep comes only after the rename; on every earlier throw the destructor unlinks the temporary
  // file.
  temporary.Keep();
}

} // namespace zarvo::shell
