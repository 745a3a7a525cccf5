/*
 * Splits and normalises slash-delimited paths purely as text: each routine finds the last '/' or
 * '.' and slices there, and ExpandFileName rebuilds the path from its components.
 */
#include "util/qvFileName.h"

#include <vector>

namespace zarvo {

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExtractFileExt(std::string_view path) {
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name such as ".profile", which has no extension.
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

std::string ExcludeTrailingDelimiter(std::string_view path) {
  // The size > 1 test keeps a lone "/" as the root.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return std::string(path);
}

std::string ExpandFileName(std::string_view path, std::string_view currentFolder) {
  std::string joined;
  if (!path.empty() && path[0] == '/') {
    joined = path;
  } else {
    joined = currentFolder;
    joined += '/';
    joined += path;
  }
  // Taken before splitting, because the loop drops the empty part after a final '/'.
  const bool trailing = joined.size() > 1 && joined.back() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is ignored, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string_view part : parts) {
    result += '/';
    result += part;
  }
  // No components means the root, so "/a/.." gives "/"; a trailing delimiter is restored only
  // here.
  if (result.empty() || trailing) result += '/';
  return result;
}

std::string_view FileBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  // The dot > 0 test leaves ".cfg" whole; the result views into path, which must outlive it.
  if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path;
}

} // namespace zarvo
