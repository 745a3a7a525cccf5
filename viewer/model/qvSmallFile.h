// Whole-file reading with a size bound and crash-safe replacement of small
// files (settings, query files) on the local file system. Paths are UTF-8
// with "/" as delimiter.
//
// Thread-safe (no shared state); two writers of one path race as the
// operating system's rename does: the last rename wins, and each result is a
// complete file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

// Reads the file at `path` into `content`. Returns false, leaving `content`
// empty, when the file cannot be opened or read, is not a regular file, or
// holds more than `maxSize` bytes.
bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& content);

// Replaces the file at `path` by `content` so that a crash at any moment
// leaves either the old or the new file: writes a temporary file in the same
// folder, syncs it, renames it over `path` and syncs the folder. Creates the
// missing folders of `path`. Returns false when any step fails; the old file
// is then unchanged and the temporary file removed.
bool ReplaceSmallFile(const std::string& path, std::string_view content);

// Creates `folder` and its missing parents. True when the folder exists
// afterwards.
bool ForceFolders(const std::string& folder);

} // namespace zarvo
