// Path routines on operating-system names (UTF-8, "/" as delimiter). They
// work on the real file system directly, not through a TqvFileSystem.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// True when `path` is not empty and begins with "/".
bool IsAbsolutePath(std::string_view path);

// True when `path` names an existing directory (symbolic links followed).
bool DirectoryExists(const std::string& path);

// Makes sure `path` and every missing directory above it exist. An empty
// path, "/" and an existing directory count as done. False when a directory
// cannot be created (errno tells why) or a component is not a directory.
bool CreateDirectoryChain(const std::string& path);

} // namespace zarvo
