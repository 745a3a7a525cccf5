/*
 * Thin POSIX helpers: an absolute-path test, a stat-based directory check and a mkdir that creates
 * missing parents first by recursion.
 */
#include "util/qvPath.h"

#include <cerrno>
#include <sys/stat.h>

namespace zarvo {

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryChain(const std::string& path) {
  std::string dir = path;
  // Strips trailing slashes but keeps a lone "/".
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  if (dir.empty() || dir == "/" || DirectoryExists(dir)) return true;
  const size_t slash = dir.rfind('/');
  // slash > 0 skips the root: for "/a" the parent is "/", which needs no mkdir.
  if (slash != std::string::npos && slash > 0 && !CreateDirectoryChain(dir.substr(0, slash)))
    return false;
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  // Another thread or process may have created it meanwhile.
  return errno == EEXIST && DirectoryExists(dir);
}

} // namespace zarvo
