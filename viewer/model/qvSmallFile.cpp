#include "viewer/model/qvSmallFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarvo {

namespace {

// Closes a descriptor on every path out of a function.
class TDescriptor {
public:
  explicit TDescriptor(int handle) : FHandle(handle) {}
  ~TDescriptor() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FHandle; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const int handle = FHandle;
    FHandle = -1;
    return ::close(handle) == 0;
  }

private:
  int FHandle;
};

bool WriteAll(int handle, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(handle, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(size_t(written));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

} // namespace

bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& content) {
  content.clear();
  TDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return false;
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // The size may change while reading: read at most one byte past the bound
  // to tell an oversized file apart.
  std::string buffer;
  char chunk[16384];
  while (true) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (buffer.size() + size_t(got) > maxSize) return false;
    buffer.append(chunk, size_t(got));
  }
  content = std::move(buffer);
  return true;
}

bool ReplaceSmallFile(const std::string& path, std::string_view content) {
  if (path.empty() || path.back() == '/') return false;
  const std::string folder = FolderOf(path);
  if (!ForceFolders(folder)) return false;

  std::string temporary = path + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  TDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (file.Get() < 0) return false;
  temporary.assign(pattern.data());
  // Keep the permissions of the file being replaced; a new file stays
  // private to its owner (0600, as the temporary file was made).
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(file.Get(), old.st_mode & 07777);
  const bool written = WriteAll(file.Get(), content) && ::fsync(file.Get()) == 0 && file.Close();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  TDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() >= 0) ::fsync(directory.Get());
  return true;
}

bool ForceFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  const size_t slash = folder.find_last_not_of('/') == std::string::npos
                           ? std::string::npos
                           : folder.rfind('/', folder.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0 && !ForceFolders(folder.substr(0, slash)))
    return false;
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  return errno == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace zarvo
