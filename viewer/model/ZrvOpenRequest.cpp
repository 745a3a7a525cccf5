/*
 * Turns the command line into an open request, and reads, parses and writes query files.
 * OpenRequestFromCommandLine joins the arguments, expands the name against the current folder, and
 * picks the request kind from a trailing "/" or the extension. ReadQueryFile loads a size-bounded
 * file and hands its text to ParseQueryFile. ParseQueryFile splits the text into lines, takes an
 * optional leading location line, and joins the rest into the statement. FormatQueryFile writes
 * text in the form ParseQueryFile reads back.
 */
#include "viewer/model/ZrvOpenRequest.h"

#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "viewer/model/qvSmallFile.h"

#include <algorithm>

namespace zarvo {

namespace {

// Only blanks and tabs are trimmed. Text made only of those gives an empty view, which the caller
// treats as "nothing asked for".
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // The length is last - first + 1. For example, "  ab " has first 2 and last 3, which gives
  // substr(2, 2) = "ab".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The extension is compared without regard to case. The location may be a folder, whose extension
// normally differs, so SingleFile is then false.
bool IsDatabaseFile(std::string_view path) {
  return SameText(ExtractFileExt(path), kDatabaseFileExtension);
}

} // namespace

TZrvOpenRequest OpenRequestFromCommandLine(const std::vector<std::string>& arguments,
                                           std::string_view currentFolder) {
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  TZrvOpenRequest request;
  const std::string_view name = TrimBlanks(joined);
  if (name.empty()) return request;
  const std::string path = ExpandFileName(name, currentFolder);
  const std::string extension = ExtractFileExt(path);
  // The trailing "/" is checked before the extension, so "x.sql/" still names a database folder.
  // The delimiter is dropped so that DatabaseLocation has none, and SingleFile stays false.
  if (path.back() == '/') {
    request.Kind = orkDatabase;
    request.DatabaseLocation = ExcludeTrailingDelimiter(path);
  } else if (SameText(extension, kDatabaseFileExtension)) {
    request.Kind = orkDatabase;
    request.DatabaseLocation = path;
    request.SingleFile = true;
  } else if (SameText(extension, kQueryFileExtension)) {
    request.Kind = orkQueryFile;
    request.QueryFile = path;
  } else {
    // Any other name, including one with no extension, becomes a table of its folder. For example,
    // "/d/shop/items.dat" gives location "/d/shop" and table "items.dat".
    request.Kind = orkTable;
    request.DatabaseLocation = ExtractFileDir(path);
    request.TableName = ExtractFileName(path);
  }
  return request;
}

TZrvQueryFile ParseQueryFile(std::string_view text, std::string_view filePath) {
  std::vector<std::string_view> lines;
  // A final line end yields no empty trailing line, because the loop stops once the text is used
  // up. So "a\nb\n" gives ["a","b"], while "a\n\n" gives ["a",""].
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When no '\n' is left, the rest of the text is consumed as the last line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Removing the CR makes CR LF files read like LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  TZrvQueryFile query;
  size_t first = 0;
  // The prefix must start the first line and is matched with case.
  if (!lines.empty() && lines[0].substr(0, kQueryDatabasePrefix.size()) == kQueryDatabasePrefix) {
    std::string location(TrimBlanks(lines[0].substr(kQueryDatabasePrefix.size())));
    // Backslashes become "/" before the location is expanded, so "..\\db" resolves like "../db".
    std::replace(location.begin(), location.end(), '\\', '/');
    if (location.empty())
      query.DatabaseLocation = ExtractFileDir(filePath);
    else
      query.DatabaseLocation =
          ExcludeTrailingDelimiter(ExpandFileName(location, ExtractFileDir(filePath)));
    // Skips the location line so that it is not part of the statement.
    first = 1;
  } else {
    query.DatabaseLocation = ExtractFileDir(filePath);
  }
  query.SingleFile = IsDatabaseFile(query.DatabaseLocation);
  for (size_t i = first; i < lines.size(); ++i) {
    // The lines are joined with "\n" and get no final line end. CR LF input therefore comes back
    // with LF only.
    if (i > first) query.Statement += '\n';
    query.Statement += lines[i];
  }
  return query;
}

bool ReadQueryFile(const std::string& filePath, TZrvQueryFile& query) {
  std::string text;
  // On a read failure `query` is left untouched.
  if (!ReadSmallFile(filePath, kMaxQueryFileSize, text)) return false;
  query = ParseQueryFile(text, filePath);
  return true;
}

std::string FormatQueryFile(std::string_view databaseLocation, std::string_view statement) {
  std::string text(kQueryDatabasePrefix);
  text += databaseLocation;
  text += '\n';
  text += statement;
  // A line end is added only to a non-empty statement lacking one. An empty statement gives the
  // prefix line alone. For example, "x" becomes "DBNAME=/d\nx\n", which parses back to location
  // "/d" and statement "x".
  if (!statement.empty() && statement.back() != '\n') text += '\n';
  return text;
}

} // namespace zarvo
