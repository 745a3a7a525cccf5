// Lexical routines on file names (UTF-8, "/" as delimiter). They never touch
// the file system. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The part after the last "/" ("" when the name ends with "/").
std::string ExtractFileName(std::string_view path);
// The part before the last "/", without that delimiter; "/" for a file in the
// root folder and "" for a name without folder.
std::string ExtractFileDir(std::string_view path);
// The extension of the last component with its dot (".sql"), "" when none.
// A leading dot of a hidden file is not an extension.
std::string ExtractFileExt(std::string_view path);
// The last component without its extension ("/db/Orders.dat" -> "Orders"):
// how a table is named by its file. A view into `path`.
std::string_view FileBaseName(std::string_view path);
// `path` without trailing delimiters ("/" stays "/").
std::string ExcludeTrailingDelimiter(std::string_view path);
// An absolute, normalised form of `path`: relative names are taken from
// `currentFolder` (itself absolute), "." and empty components are dropped and
// ".." removes the component before it (never going above the root). A
// trailing delimiter is kept.
std::string ExpandFileName(std::string_view path, std::string_view currentFolder);

} // namespace zarvo
