// TZrvShell: the command interpreter of the zarvo shell.
//
// The shell works on one database connection (client/ZrvDatabase.h) and
// reads its input line by line: dot-commands (ZrvShellCommand.h) act at
// once; other text is a statement. While the engine runs no statements,
// such a line is answered at once: a word that names a dot-command gets a
// hint ("tables" -> did you mean ".tables"?), anything else the message
// kNoSqlMessage. Once statements run they collect until ";" and run as
// queries. Results go to the output (standard output, or the file of
// .output/.once) in the current output form (ZrvShellOutput.h); every
// failure prints one line to `err`:
//   Error: <message>                        (interactive input)
//   Error in line <n>: <message>            (scripts, when line numbers are on)
//   Error in line <n> of <file>: <message>  (lines of .read FILE)
// where the message is the engine's ("Opening dataset: Cannot open table
// (...)") or the shell's ("Usage: .show TABLE [LIMIT] [by INDEX]").
//
// Commands (.help prints the same list, shorter):
//   .open PATH          open a database folder or .zrvd file; a location
//                       that is neither is refused before the engine sees it
//   .tables             the table names, one per line
//   .schema [TABLE]     columns (kind, size, flags, details) and indexes
//                       (fields, options); a table that cannot be opened is
//                       reported and the others are still listed
//   .indexes [TABLE]    the indexes of one table or of all: table, index,
//                       fields, options
//   .show TABLE [LIMIT] [by INDEX]
//                       rows in the output form, in record order or in the
//                       order of INDEX; LIMIT a number or "all". Without
//                       LIMIT the aligned forms (table, box, markdown) show
//                       kDefaultShowLimit rows and say how many were left
//                       out; the other forms write every row
//   .count TABLE        the number of rows
//   .insert TABLE COLUMN=VALUE ...
//   .update TABLE ROW COLUMN=VALUE ...
//   .delete TABLE ROW
//                       add, change or delete one row through the dataset
//                       components, with the engine's errors; VALUE is
//                       text as the column reads it (numbers with ".",
//                       dates as the display shows them or in ISO 8601),
//                       NULL (any case) stores NULL (the empty text in
//                       a text column without NULL). A failed change
//                       leaves the row as it was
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
//   .mode [MODE]        table, box, markdown, csv, list, line or json;
//                       without MODE the current one
//   .headers on|off     column names in table, box, csv and list output
//   .nullvalue TEXT     what NULL shows as (not in json)
//   .separator COL [ROW]  field and row separators of list and csv output
//   .dates iso|display  dates, times and timestamps as the display shows
//                       them (01.03.2021, 08:05:00.000) or in ISO 8601
//                       (2021-03-01, 08:05:00.000, 2021-03-01T08:05:00.000)
//   .output [FILE]      output to FILE (replaced) until .output without FILE
//   .once FILE          the next command's output to FILE
//   .read FILE          run the lines of FILE (nested at most kMaxReadDepth)
//   .timer on|off       the time each command took, after it
//   .changes on|off     rows changed by each edit, and in all, after it
//   .bail on|off        scripts stop at their first error
//   .help               the commands
//   .quit, .exit        stop reading input
//
// ROW of .save, .load, .update and .delete is a position from 1 in record
// order (the order of .show TABLE), or COLUMN=VALUE: the one row whose
// COLUMN shows VALUE (none, or more than one, is an error).
//
// Interrupting: InterruptShell() (async-signal-safe; the program calls it
// for Ctrl-C) makes the running command stop at its next row with the
// error "interrupted", and a script run by .read stops at its next line;
// the flag is cleared when the next line of input starts.
//
// Not thread-safe: one thread runs a shell.
#pragma once

#include "client/ZrvDatabase.h"
#include "client/ZrvFieldDef.h"
#include "client/ZrvTable.h"
#include "tools/zarvo/ZrvShellCommand.h"
#include "tools/zarvo/ZrvShellOutput.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::shell {

enum class TZrvShellResult { Ok, Error, Quit };

// Rows .show prints in the aligned forms when no limit is given.
constexpr int32_t kDefaultShowLimit = 100;
// How deep .read may nest (a file that reads itself stops there).
constexpr int kMaxReadDepth = 16;
// The answer to a statement while the engine runs none.
inline constexpr const char* kNoSqlMessage =
    "SQL statements are not available yet in this version of ZarvoDB; "
    "the dot-commands are (.help lists them)";

// Ctrl-C: asks the running command to stop. Async-signal-safe.
void InterruptShell();
bool ShellInterrupted();
// Characters of a memo's first line shown in table mode.
constexpr size_t kMemoPreviewChars = 40;

// A failing expression of .eval or .filter: the text is "error N: message"
// with the engine's number (and the position in the expression when the
// compiler gives one); the shell prints it as it stands.
class EExpressionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TZrvShell {
public:
  TZrvShell(std::ostream& out, std::ostream& err);
  ~TZrvShell();
  TZrvShell(const TZrvShell&) = delete;
  TZrvShell& operator=(const TZrvShell&) = delete;

  // Opens the database at `location`, closing the open one first. A
  // location that is not a database folder or single-file database is
  // refused before the engine is called (nothing is written). False (and
  // the error printed) on failure; then no database is open.
  bool OpenDatabase(std::string_view location);
  bool DatabaseOpen() const { return FDatabase.Connected(); }

  // Runs one input line. Error when the line's command or a statement it
  // completes failed; Quit after .quit.
  TZrvShellResult ExecuteLine(std::string_view line);
  // End of input: runs a statement still waiting for its ";".
  TZrvShellResult Finish();
  // Whether a statement is waiting for more lines (for the prompt).
  bool StatementPending() const { return FStatements.Pending(); }
  // Ctrl-C at the prompt: drops a statement still waiting for lines.
  void CancelInput() { FStatements.TakePending(); }

  TZrvOutputMode Mode() const { return FOptions.Mode; }
  // Sets the mode with its usual separator (as .mode does).
  void SetMode(TZrvOutputMode mode);
  TZrvOutputOptions& OutputOptions() { return FOptions; }
  // .bail on: a script stops at its first error.
  bool Bail() const { return FBail; }
  void SetBail(bool value) { FBail = value; }
  // Error lines name the input line number (counted by ExecuteLine).
  void SetReportLineNumbers(bool value) { FReportLineNumbers = value; }

  // Tab completion: the words that may complete `word`, the word being
  // typed, when `before` is the text of the line in front of it: command
  // names (with their ".") for the first word of a line that starts with
  // "."; otherwise the names of the open database's tables, their columns
  // and their indexes. Case-insensitive prefix match, sorted, no duplicates.
  std::vector<std::string> Completions(std::string_view before, std::string_view word);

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
  TZrvShellResult RunCommandTimed(std::string_view line);
  // A line that is not a dot-command while statements cannot run.
  TZrvShellResult AnswerStatementLine(std::string_view line);
  bool SqlAvailable();
  std::ostream& Out();
  TZrvShellResult RunStatement(const std::string& statement);
  void ReportError(std::string_view message);
  client::TZrvDatabase& OpenedDatabase();
  // Opens `table` read-only, or with every right when `writable`.
  void OpenTable(client::TZrvTable& table, const std::string& name, bool writable = false);
  // Moves `table` to the row ROW names (see the file comment) and returns
  // that row's field COLUMN.
  client::TZrvField& LocateValue(client::TZrvTable& table, const std::string& column,
                                 const std::string& row);
  // Moves `table` to the row ROW names.
  void LocateRow(client::TZrvTable& table, const std::string& row);

  void CommandOpen(const std::vector<std::string>& arguments);
  void CommandTables(const std::vector<std::string>& arguments);
  void CommandSchema(const std::vector<std::string>& arguments);
  void CommandShow(const std::vector<std::string>& arguments);
  void CommandCount(const std::vector<std::string>& arguments);
  void CommandUsage(const std::vector<std::string>& arguments);
  void CommandIndex(const std::vector<std::string>& arguments);
  void CommandSave(const std::vector<std::string>& arguments);
  void CommandLoad(const std::vector<std::string>& arguments);
  void CommandMode(const std::vector<std::string>& arguments);
  void CommandHelp(const std::vector<std::string>& arguments);
  void CommandQuit(const std::vector<std::string>& arguments);
  void CommandIndexes(const std::vector<std::string>& arguments);
  void CommandHeaders(const std::vector<std::string>& arguments);
  void CommandNullValue(const std::vector<std::string>& arguments);
  void CommandSeparator(const std::vector<std::string>& arguments);
  void CommandDates(const std::vector<std::string>& arguments);
  void CommandOutput(const std::vector<std::string>& arguments);
  void CommandOnce(const std::vector<std::string>& arguments);
  void CommandRead(const std::vector<std::string>& arguments);
  void CommandTimer(const std::vector<std::string>& arguments);
  void CommandChanges(const std::vector<std::string>& arguments);
  void CommandBail(const std::vector<std::string>& arguments);
  // ZrvShellEval.cpp
  void CommandUse(const std::vector<std::string>& arguments);
  void CommandEval(const std::vector<std::string>& arguments);
  void CommandFilter(const std::vector<std::string>& arguments);
  void CommandProcedure(const std::vector<std::string>& arguments);
  void CommandExternal(const std::vector<std::string>& arguments);
  // The current table of .use (opened, positioned); raises EShellError
  // when there is none.
  client::TZrvTable& CurrentTable();
  // Whether `name` is the current table of .use.
  bool IsCurrentTable(const std::string& name) const;
  // Puts the filter of .filter on `table` when it is the current table.
  void ApplyCurrentFilter(client::TZrvTable& table);
  // "error N: message (position P)" from the session's last engine error.
  std::string ExpressionError();
  // ZrvShellEdit.cpp
  void CommandInsert(const std::vector<std::string>& arguments);
  void CommandUpdate(const std::vector<std::string>& arguments);
  void CommandDelete(const std::vector<std::string>& arguments);
  // ZrvShellTransaction.cpp
  void CommandBegin(const std::vector<std::string>& arguments);
  void CommandCommit(const std::vector<std::string>& arguments);
  void CommandRollback(const std::vector<std::string>& arguments);
  void StoreAssignments(client::TZrvTable& table, const std::vector<std::string>& arguments,
                        size_t first);
  void CountChanges(int64_t rows);

  void PrintSchema(const std::string& tableName);
  void PrintIndexes(const std::string& tableName, TZrvRowWriter& writer);
  // Prints the rows of an open record set, at most `limit` (-1: all).
  void PrintRows(client::TZrvRecordSet& data, int64_t limit);
  // Opens FILE for .output or .once.
  void RedirectOutput(const std::string& file, bool once);
  void EndOnceOutput();
  // The database's table, column and index names (for completion).
  const std::vector<std::string>& KnownNames();

  std::ostream& FOut;
  std::ostream& FErr;
  client::TZrvDatabase FDatabase;
  TZrvStatementReader FStatements;
  TZrvOutputOptions FOptions;
  bool FDatesIso = false;
  bool FTimer = false;
  bool FChanges = false;
  bool FBail = false;
  int64_t FTotalChanges = 0;
  std::unique_ptr<std::ofstream> FOutputFile; // .output / .once
  bool FOutputOnce = false;
  bool FOnceArmed = false; // .once was the command just run
  int FReadDepth = 0;
  std::string FReadFile; // the file .read is running, for error lines
  int64_t FReadLine = 0;
  int FSqlAvailable = -1; // unknown until a statement line is seen
  std::vector<std::string> FNames;
  bool FNamesKnown = false;
  bool FReportLineNumbers = false;
  bool FQuit = false;
  int64_t FLineNumber = 0;
  std::unique_ptr<client::TZrvTable> FCurrent; // .use
  std::string FCurrentFilter;                  // .filter, on FCurrent
};

// The value of a field of the record set's current row as a cell. The
// aligned forms show a memo's first line, cut to kMemoPreviewChars; blobs
// are described (DescribeBlob) in every form. A Float column with decimals
// shows that many (as the workbench's grid does: 24.90), others the general
// number form. `isoDates` writes dates, times and timestamps in ISO 8601.
TZrvCell FieldCell(const client::TZrvField& field, TZrvOutputMode mode, bool isoDates = false);

// The columns of a table as .schema lists them: #, Column, Kind, Size,
// Flags, Details.
TZrvGrid SchemaGrid(const std::vector<client::TZrvFieldDef>& fieldDefs);

} // namespace zarvo::shell
