// What the viewer is asked to open at start and by query files: the command
// line turned into an open request, and the query-file form.
//
// Command line: all arguments are joined with single blanks and trimmed (a
// name with blanks may arrive split into several arguments); an empty result
// asks for nothing. Otherwise the name is expanded to an absolute path and,
// by its extension (without regard to case):
//   ".zrvd"  open that single-file database;
//   ".sql"   load that query file (see ReadQueryFile);
//   other    open the database in the file's folder and the table named by
//            the file name; a name ending with "/" names a database folder.
//
// Query file: text whose first line may be "DBNAME=" followed by the
// location of the database the statement runs on; the remaining lines are
// the statement. Without that line, or with an empty location, the database
// is the file's own folder; a relative location starts at that folder.
// Lines end with LF or CR LF; the location may use "\" as delimiter.
//
// Pure functions (ReadQueryFile reads a file); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

enum TZrvOpenRequestKind {
  orkNothing,
  orkDatabase,  // DatabaseLocation, SingleFile
  orkQueryFile, // QueryFile
  orkTable,     // DatabaseLocation (a folder) and TableName
};

struct TZrvOpenRequest {
  TZrvOpenRequestKind Kind = orkNothing;
  std::string DatabaseLocation;
  bool SingleFile = false;
  std::string TableName;
  std::string QueryFile;
};

inline constexpr std::string_view kDatabaseFileExtension = ".zrvd";
inline constexpr std::string_view kQueryFileExtension = ".sql";
inline constexpr std::string_view kQueryDatabasePrefix = "DBNAME=";
// Query files above this size are not loaded.
inline constexpr size_t kMaxQueryFileSize = 16 * 1024 * 1024;

// `arguments` without the program name; `currentFolder` is absolute.
TZrvOpenRequest OpenRequestFromCommandLine(const std::vector<std::string>& arguments,
                                           std::string_view currentFolder);

struct TZrvQueryFile {
  std::string DatabaseLocation; // without trailing delimiter
  bool SingleFile = false;      // the location names a ".zrvd" file
  std::string Statement;        // the remaining lines, joined with "\n"
};

// Splits the text of the query file at `filePath` (absolute).
TZrvQueryFile ParseQueryFile(std::string_view text, std::string_view filePath);
// Reads and splits the query file at `filePath`; false when it cannot be
// read or is larger than kMaxQueryFileSize.
bool ReadQueryFile(const std::string& filePath, TZrvQueryFile& query);
// The text a query file is saved with: the "DBNAME=" line, then the
// statement's lines.
std::string FormatQueryFile(std::string_view databaseLocation, std::string_view statement);

} // namespace zarvo
