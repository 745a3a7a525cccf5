// TZrvShell: the command interpreter of the zarvo shell.
//
// The shell works on one database connection (client/ZrvDatabase.h) and
// reads its input line by line: dot-commands (ZrvShellCommand.h) act at
// once, other text collects into statements that end with ";" and run as
// queries. Results go to `out` in the current output mode
// (ZrvShellOutput.h); every failure prints one line to `err`:
//   Error: <message>                (interactive input)
//   Error in line <n>: <message>    (scripts, when line numbers are on)
// where the message is the engine's ("Opening dataset: Cannot open table
// (...)") or the shell's ("Usage: .show TABLE [LIMIT] [by INDEX]").
//
// Commands:
//   .open PATH          open a database folder or .zrvd file
//   .tables             the table names, one per line
//   .schema [TABLE]     columns (kind, size, flags, details) and indexes
//                       (fields, options)
//   .show TABLE [LIMIT] [by INDEX]
//                       rows in the output mode, in record order or in the
//                       order of INDEX; LIMIT a number or "all" (default 100)
//   .count TABLE        the number of rows
//   .index create TABLE NAME FIELDS [unique] [descending] [nocase]
//   .index drop TABLE NAME
//   .index rebuild TABLE [NAME]
//                       manage the table's own indexes: FIELDS are column
//                       names separated by ";" (a leading "-" sorts that
//                       column descending; "descending" sorts all of them);
//                       text keys always compare without regard to case, so
//                       "nocase" is accepted and changes nothing; a rebuild
//                       without NAME rebuilds every index of the table (and
//                       of the tables its Link columns point at)
//   .save TABLE COLUMN ROW FILE [overwrite]
//                       write one value to FILE: a Blob's exact bytes, the
//                       text of a Memo or WideMemo in UTF-8 (a Memo's line
//                       breaks as LF), any other column's display text in
//                       UTF-8 (no line break is added). An existing FILE is
//                       kept and the command fails unless "overwrite" is
//                       given; a NULL value writes no file and fails.
//   .load TABLE COLUMN ROW FILE
//                       store FILE's content into a Memo, WideMemo or Blob
//                       value: bytes as they are for a Blob, UTF-8 text
//                       (a leading byte-order mark dropped) for the text
//                       kinds; an empty file stores NULL. A Memo keeps
//                       Windows-1252 text with line breaks (LF, CR LF and
//                       CR alike): other characters, and the bytes 0 and 26
//                       that would end its text, are refused.
//   .mode [MODE]        table, csv or json; without MODE the current one
//   .help               the commands
//   .quit, .exit        stop reading input
//
// ROW of .save and .load is a position from 1 in record order (the order
// of .show TABLE), or COLUMN=VALUE: the one row whose COLUMN shows VALUE
// (none, or more than one, is an error).
//
// Not thread-safe: one thread runs a shell.
#pragma once

#include "client/ZrvDatabase.h"
#include "client/ZrvFieldDef.h"
#include "client/ZrvTable.h"
#include "tools/zarvo/ZrvShellCommand.h"
#include "tools/zarvo/ZrvShellOutput.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::shell {

enum class TZrvShellResult { Ok, Error, Quit };

// Rows .show prints when no limit is given.
constexpr int32_t kDefaultShowLimit = 100;
// Characters of a memo's first line shown in table mode.
constexpr size_t kMemoPreviewChars = 40;

class TZrvShell {
public:
  TZrvShell(std::ostream& out, std::ostream& err);
  ~TZrvShell();
  TZrvShell(const TZrvShell&) = delete;
  TZrvShell& operator=(const TZrvShell&) = delete;

  // Opens the database at `location`, closing the open one first. False
  // (and the error printed) on failure; then no database is open.
  bool OpenDatabase(std::string_view location);
  bool DatabaseOpen() const { return FDatabase.Connected(); }

  // Runs one input line. Error when the line's command or a statement it
  // completes failed; Quit after .quit.
  TZrvShellResult ExecuteLine(std::string_view line);
  // End of input: runs a statement still waiting for its ";".
  TZrvShellResult Finish();
  // Whether a statement is waiting for more lines (for the prompt).
  bool StatementPending() const { return FStatements.Pending(); }

  TZrvOutputMode Mode() const { return FMode; }
  void SetMode(TZrvOutputMode mode) { FMode = mode; }
  // Error lines name the input line number (counted by ExecuteLine).
  void SetReportLineNumbers(bool value) { FReportLineNumbers = value; }

private:
  using THandler = void (TZrvShell::*)(const std::vector<std::string>& arguments);
  struct TCommand {
    const char* Name;
    const char* Usage;
    const char* Help;
    THandler Handler;
    int MinArguments;
    int MaxArguments;
  };
  static const std::vector<TCommand>& Commands();

  TZrvShellResult RunCommand(std::string_view line);
  TZrvShellResult RunStatement(const std::string& statement);
  void ReportError(std::string_view message);
  client::TZrvDatabase& OpenedDatabase();
  // Opens `table` read-only, or with every right when `writable`.
  void OpenTable(client::TZrvTable& table, const std::string& name, bool writable = false);
  // Moves `table` to the row ROW names (see the file comment) and returns
  // that row's field COLUMN.
  client::TZrvField& LocateValue(client::TZrvTable& table, const std::string& column,
                                 const std::string& row);

  void CommandOpen(const std::vector<std::string>& arguments);
  void CommandTables(const std::vector<std::string>& arguments);
  void CommandSchema(const std::vector<std::string>& arguments);
  void CommandShow(const std::vector<std::string>& arguments);
  void CommandCount(const std::vector<std::string>& arguments);
  void CommandIndex(const std::vector<std::string>& arguments);
  void CommandSave(const std::vector<std::string>& arguments);
  void CommandLoad(const std::vector<std::string>& arguments);
  void CommandMode(const std::vector<std::string>& arguments);
  void CommandHelp(const std::vector<std::string>& arguments);
  void CommandQuit(const std::vector<std::string>& arguments);

  void PrintSchema(const std::string& tableName);
  // Prints the rows of an open record set, at most `limit` (-1: all).
  void PrintRows(client::TZrvRecordSet& data, int64_t limit);

  std::ostream& FOut;
  std::ostream& FErr;
  client::TZrvDatabase FDatabase;
  TZrvStatementReader FStatements;
  TZrvOutputMode FMode = TZrvOutputMode::Table;
  bool FReportLineNumbers = false;
  bool FQuit = false;
  int64_t FLineNumber = 0;
};

// The value of a field of the record set's current row as a cell. Table
// mode shows a memo's first line, cut to kMemoPreviewChars; blobs are
// described (DescribeBlob) in every mode.
TZrvCell FieldCell(const client::TZrvField& field, TZrvOutputMode mode);

// The columns of a table as .schema lists them: #, Column, Kind, Size,
// Flags, Details.
TZrvGrid SchemaGrid(const std::vector<client::TZrvFieldDef>& fieldDefs);

} // namespace zarvo::shell
