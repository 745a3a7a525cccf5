/*
 * Interprets the shell's input lines: a line starting with "." is parsed and dispatched through
 * the Commands() table to a member handler, and any other line is collected by FStatements into
 * SQL statements that are run as queries, but only once a probe has shown that the engine has a
 * statement layer. Handlers report failure by throwing, and RunCommand and RunStatement catch and
 * report through ReportError, which prefixes the line of the .read file being run. All printed
 * results go through Out(), which is either the screen stream or a file set by .output or .once.
 * Cached state (the completion names and the SQL probe result) is reset whenever a database is
 * opened. Long loops poll the interrupt flag set by InterruptShell.
 */
#include "tools/zarvo/ZrvShell.h"

#include "client/ZrvClientDateTime.h"
#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"
#include "client/ZrvDatabaseLocation.h"
#include "client/ZrvFieldKinds.h"
#include "client/ZrvQuery.h"
#include "tools/zarvo/ZrvValueFile.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace zarvo::shell {

using client::EZrvDataSetError;
using client::TZrvField;
using client::TZrvFieldDef;

namespace {

// A failure of a command's own making (usage, no database).
class EShellError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Written by InterruptShell, which is why it is a volatile sig_atomic_t. ExecuteLine clears it
// only at the top level (FReadDepth 0), so one Ctrl-C stops a whole nested .read, not just its
// current line.
volatile std::sig_atomic_t gInterrupted = 0;

// Polled inside row and table loops. The throw unwinds to RunCommand, which reports "interrupted"
// as the command's error. The flag is left set here.
void CheckInterrupt() {
  if (gInterrupted != 0) throw EShellError("interrupted");
}

// "on" / "off" of a switch command.
bool ParseSwitch(const std::string& text, const char* command) {
  // The comparison is exact, so "ON" or "Off" gets the usage error.
  if (text == "on") return true;
  if (text == "off") return false;
  throw EShellError("Usage: ." + std::string(command) + " on|off (not \"" + text + "\")");
}

// Pads to at least two characters: 7 gives "07", while 123 stays "123".
std::string TwoDigits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// The year is zero-padded to four digits and month and day to two, so year 99, month 3, day 4
// gives "0099-03-04".
std::string IsoDate(int32_t packed) {
  std::string year = std::to_string(client::DateYear(packed));
  while (year.size() < 4)
    year.insert(year.begin(), '0');
  return year + "-" + TwoDigits(client::DateMonth(packed)) + "-" +
         TwoDigits(client::DateDay(packed));
}

// hh:mm:ss, with .zzz when the milliseconds are not 0.
std::string IsoTime(int32_t milliseconds) {
  // Worked example: 45296007 ms gives 45296 s, hours 45296/3600 = 12, minutes 45296/60 % 60 = 34,
  // seconds 56, fraction 7, so "12:34:56.007". The hours are not wrapped at 24.
  const int32_t seconds = milliseconds / 1000;
  std::string text = TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
                     TwoDigits(seconds % 60);
  if (const int32_t fraction = milliseconds % 1000; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Left-pads the fraction to three digits: 7 becomes "007" and 50 becomes "050".
    text += "." + std::string(3 - digits.size(), '0') + digits;
  }
  return text;
}

// These usage texts serve both as the .help lines in Commands() and as the messages of
// CommandIndex's usage errors.
constexpr const char* kIndexCreateUsage =
    ".index create TABLE NAME FIELDS [unique] [descending] [nocase]";
// The longest name the engine takes for a table, column or index.
constexpr size_t kMaxIdentifierLength = 40;
constexpr const char* kIndexDropUsage = ".index drop TABLE NAME";
constexpr const char* kIndexRebuildUsage = ".index rebuild TABLE [NAME]";

// "all" yields -1, which PrintRows reads as no limit. Any other text must be entirely a
// non-negative decimal number, so "10x", "", "+5" and "-3" are refused.
bool ParseLimit(std::string_view text, int64_t& limit) {
  if (text == "all") {
    limit = -1;
    return true;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  return error == std::errc() && end == text.data() + text.size() && limit >= 0;
}

// Only answers whether the text would be accepted as a limit; the parsed value is discarded.
bool ParseLimitText(const std::string& text) {
  int64_t limit = 0;
  return ParseLimit(text, limit);
}

// The commands whose one argument is the rest of the line as typed.
bool RawCommand(std::string_view line, TZrvCommandLine& command) {
  // Leading blanks are skipped and the command name runs up to the first blank or tab. For
  // example, "  .eval  'a b'  \r" gives Name "eval" and the single argument "'a b'". With nothing
  // after the name, no argument is added, so the command then fails its minimum of one argument.
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '.') return false;
  const size_t nameEnd = line.find_first_of(" \t", at);
  const std::string_view name =
      line.substr(at + 1, nameEnd == line.npos ? line.npos : nameEnd - at - 1);
  // Any other command keeps the arguments that ParseCommandLine produced.
  if (name != "eval" && name != "filter" && name != "procedure") return false;
  std::string_view rest = nameEnd == line.npos ? std::string_view() : line.substr(nameEnd);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  // Trailing CR is trimmed together with blanks, so a line read with CR LF endings still yields
  // the same argument.
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
    rest.remove_suffix(1);
  command.Name = std::string(name);
  command.Arguments.clear();
  if (!rest.empty()) command.Arguments.emplace_back(rest);
  return true;
}

// Only a count of exactly 1 takes the singular: "1 row", but "0 rows" and "2 rows".
std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The enumeration values of a column's details (one per line), "a | b | c".
std::string ValueList(std::string_view lines) {
  // Splits on LF, drops a CR at the end of each piece and skips empty pieces. For example,
  // "a\r\nb\n\nc" gives "a | b | c". Looping while start <= size also takes the last piece when
  // there is no final LF.
  std::string list;
  size_t start = 0;
  while (start <= lines.size()) {
    const size_t end = std::min(lines.find('\n', start), lines.size());
    std::string_view value = lines.substr(start, end - start);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (!value.empty()) {
      if (!list.empty()) list += " | ";
      list += value;
    }
    start = end + 1;
  }
  return list;
}

// Every CR LF of `text` as LF.
std::string UnixLineBreaks(std::string text) {
  // Compacts the string in place and drops only a CR that is directly followed by LF. A lone CR
  // stays, so "a\r\nb\rc" becomes "a\nb\rc".
  size_t to = 0;
  for (size_t from = 0; from < text.size(); ++from)
    if (!(text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n'))
      text[to++] = text[from];
  text.resize(to);
  return text;
}

// "unique, system" for the ZRV_INDEX_* bits of an index.
std::string IndexOptionsText(int32_t options) {
  // Names appear in this table's order, whatever the bit order of the value. UNIQUE|SYSTEM gives
  // "unique, system", and options with none of these bits give an empty string.
  static constexpr struct {
    int32_t Bit;
    const char* Name;
  } kNames[] = {{ZRV_INDEX_UNIQUE, "unique"},
                {ZRV_INDEX_PRIMARY, "primary"},
                {ZRV_INDEX_SYSTEM, "system"},
                {ZRV_INDEX_EXPRESSION, "expression"}};
  std::string text;
  for (const auto& name : kNames)
    if (options & name.Bit) text += (text.empty() ? "" : ", ") + std::string(name.Name);
  return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Cells and schema
// ---------------------------------------------------------------------------

TZrvCell FieldCell(const TZrvField& field, TZrvOutputMode mode, bool isoDates) {
  // NULL is tested first, so no typed accessor is called on an empty value and NULL always becomes
  // the Null cell, which the output options render.
  if (field.IsNull()) return TZrvCell::Null();
  switch (field.DataType()) {
  case dtSmallInt:
  case dtInteger:
  case dtLargeInt:
  case dtByte:
  case dtAutoInc:
  case dtLink:
    return TZrvCell::Number(std::to_string(field.AsInteger()));
  case dtFloat: {
    const double value = field.AsFloat();
    // NaN and infinities become a Text cell holding the field's display text, not a Number cell.
    if (!std::isfinite(value)) return TZrvCell::Text(field.DisplayText());
    return TZrvCell::Number(client::FloatText(value, field.Def().Precision));
  }
  case dtDate:
  case dtTime:
  case dtDateTime: {
    // ISO form is used only with .dates iso. In that form a variant that does not hold a
    // TZrvDateTime also falls back to the display text.
    if (!isoDates) return TZrvCell::Text(field.DisplayText());
    const client::TZrvValue value = field.AsVariant();
    const auto* point = std::get_if<client::TZrvDateTime>(&value);
    if (point == nullptr) return TZrvCell::Text(field.DisplayText());
    // The packed value is split by the field's kind: Date prints the date part, Time the
    // milliseconds part, and DateTime both, joined by "T".
    if (field.DataType() == dtDate) return TZrvCell::Text(IsoDate(point->Date));
    if (field.DataType() == dtTime) return TZrvCell::Text(IsoTime(point->Milliseconds));
    return TZrvCell::Text(IsoDate(point->Date) + "T" + IsoTime(point->Milliseconds));
  }
  case dtBoolean:
    return TZrvCell::Boolean(field.AsBoolean());
  // The bytes themselves are never printed; DescribeBlob summarises them as text.
  case dtBlob: {
    const client::TZrvValue value = field.AsVariant();
    const auto* bytes = std::get_if<client::TZrvBytes>(&value);
    if (bytes == nullptr) return TZrvCell::Text(field.DisplayText());
    return TZrvCell::Text(DescribeBlob(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  }
  case dtMemo:
  case dtWideMemo:
  case dtRelation: {
    std::string text = field.AsString();
    // Aligned modes shorten long text to kMemoPreviewChars so rows stay readable. Streamed modes
    // get the full text.
    return TZrvCell::Text(IsAlignedMode(mode) ? Abbreviate(text, kMemoPreviewChars)
                                              : std::move(text));
  }
  default:
    return TZrvCell::Text(field.DisplayText());
  }
}

// Builds one row per field definition. The Size column holds the length for String and WideString,
// the precision for Float and Time, and a Null cell for all other kinds.
TZrvGrid SchemaGrid(const std::vector<TZrvFieldDef>& fieldDefs) {
  TZrvGrid grid;
  grid.Columns = {"#", "Column", "Kind", "Size", "Flags", "Details"};
  for (const TZrvFieldDef& def : fieldDefs) {
    std::string size;
    switch (def.DataTypeZrv) {
    case dtString:
    case dtWideString:
      size = std::to_string(def.Size);
      break;
    case dtFloat:
    case dtTime:
      size = std::to_string(def.Precision);
      break;
    default:
      break;
    }
    std::string flags = def.Nullable() ? "null" : "required";
    std::string details;
    // A non-empty CalcExpression is read as calculated, range or default, tested in that order, so
    // a calculated field that also carries the range bit is shown as calculated.
    if (!def.CalcExpression.empty()) {
      if (def.Calculated()) {
        flags += ", calculated";
        details = "= " + def.CalcExpression;
      } else if (def.Flags & ZRV_COLUMN_RANGE) {
        flags += ", range";
        details = "range " + def.CalcExpression;
      } else {
        flags += ", default";
        details = "default " + def.CalcExpression;
      }
    }
    // Appended after the expression part with "; ". For example, a Link with default "0" and
    // Details "Sensors" gets "default 0; -> Sensors". Enum details hold one value per line and
    // become "a | b".
    std::string kindText; // what the kind adds: values, linked table, indication
    switch (def.DataTypeZrv) {
    case dtEnum:
      kindText = ValueList(def.Details);
      break;
    case dtLink:
    case dtRelation:
      if (!def.Details.empty()) kindText = "-> " + def.Details;
      break;
    default:
      kindText = def.Details;
      break;
    }
    if (!kindText.empty()) details += (details.empty() ? "" : "; ") + kindText;
    grid.Rows.push_back({TZrvCell::Number(std::to_string(def.FieldNo)), TZrvCell::Text(def.Name),
                         TZrvCell::Text(DataTypeName(def.DataTypeZrv)),
                         size.empty() ? TZrvCell::Null() : TZrvCell::Number(size),
                         TZrvCell::Text(flags), TZrvCell::Text(details)});
  }
  return grid;
}

// ---------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------

void InterruptShell() {
  // Only raises the flag. The work in progress stops at its next CheckInterrupt or at the next
  // line of a .read.
  gInterrupted = 1;
}

bool ShellInterrupted() {
  return gInterrupted != 0;
}

// The two streams are held by reference, so they must outlive the shell.
TZrvShell::TZrvShell(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}

TZrvShell::~TZrvShell() = default;

const std::vector<TZrvShell::TCommand>& TZrvShell::Commands() {
  // Each entry holds name, usage, help text, handler, and minimum and maximum argument counts.
  // Entries with an empty name and no handler are only .help lines (the drop and rebuild forms of
  // "index"). Every lookup skips handler-less entries. The "exit" entry has no help text, so .help
  // hides it. The static table is built once on first use.
  static const std::vector<TCommand> commands = {
      {"open", ".open PATH", "open a database folder or .zrvd file", &TZrvShell::CommandOpen, 1, 1},
      {"tables", ".tables", "list the tables", &TZrvShell::CommandTables, 0, 0},
      {"schema", ".schema [TABLE]", "columns and indexes of one table or of all",
       &TZrvShell::CommandSchema, 0, 1},
      {"indexes", ".indexes [TABLE]", "indexes of one table or of all", &TZrvShell::CommandIndexes,
       0, 1},
      {"show", ".show [TABLE] [LIMIT] [by INDEX]",
       "rows of a table, in INDEX order if given (LIMIT: a number or all; table, box and "
       "markdown show 100 unless asked); without TABLE the current one, filtered",
       &TZrvShell::CommandShow, 0, 4},
      {"count", ".count [TABLE]", "number of rows of a table (the current one, filtered, if none)",
       &TZrvShell::CommandCount, 0, 1},
      {"usage", ".usage TABLE", "the sessions of every program that have TABLE open, their locks",
       &TZrvShell::CommandUsage, 1, 1},
      {"use", ".use TABLE", "make TABLE current, on its first row", &TZrvShell::CommandUse, 1, 1},
      {"eval", ".eval EXPRESSION", "the value of a ZarvoPL expression on the current row",
       &TZrvShell::CommandEval, 1, 1},
      {"filter", ".filter CONDITION|off",
       "show only the rows of the current table meeting a ZarvoPL condition (.show, .count)",
       &TZrvShell::CommandFilter, 1, 1},
      {"procedure", ".procedure NAME(PARAMETERS)[: TYPE] = EXPRESSION",
       "declare a ZarvoPL procedure for .eval and .filter", &TZrvShell::CommandProcedure, 1, 1},
      {"external", ".external NAME LIBRARY [PARAMETERS [TYPE]]",
       "declare a function of a shared library for .eval and .filter", &TZrvShell::CommandExternal,
       2, 4},
      {"insert", ".insert TABLE COLUMN=VALUE ...", "add a row (VALUE NULL stores NULL)",
       &TZrvShell::CommandInsert, 2, 1000},
      {"update", ".update TABLE ROW COLUMN=VALUE ...",
       "change a row; ROW: a number or COLUMN=VALUE", &TZrvShell::CommandUpdate, 3, 1000},
      {"delete", ".delete TABLE ROW", "delete a row", &TZrvShell::CommandDelete, 2, 2},
      {"begin", ".begin", "start a transaction over all tables", &TZrvShell::CommandBegin, 0, 0},
      {"commit", ".commit", "keep the changes of the transaction", &TZrvShell::CommandCommit, 0, 0},
      {"rollback", ".rollback", "give back the changes of the transaction",
       &TZrvShell::CommandRollback, 0, 0},
      {"index", kIndexCreateUsage,
       "add an index over columns separated by \";\" (-COLUMN: descending)",
       &TZrvShell::CommandIndex, 1, 7},
      {"", kIndexDropUsage, "delete an index of the table's own", nullptr, 0, 0},
      {"", kIndexRebuildUsage, "build one index, or all of the table's, again", nullptr, 0, 0},
      {"save", ".save TABLE COLUMN ROW FILE [overwrite]",
       "write one value to FILE (Blob bytes, text as UTF-8); ROW: a number or COLUMN=VALUE",
       &TZrvShell::CommandSave, 4, 5},
      {"load", ".load TABLE COLUMN ROW FILE",
       "store FILE into a Memo, WideMemo or Blob value (text files in UTF-8)",
       &TZrvShell::CommandLoad, 4, 4},
      {"mode", ".mode [MODE]", "output form: table, box, markdown, csv, list, line or json",
       &TZrvShell::CommandMode, 0, 1},
      {"headers", ".headers on|off", "column names in the output", &TZrvShell::CommandHeaders, 1,
       1},
      {"nullvalue", ".nullvalue TEXT", "what NULL shows as", &TZrvShell::CommandNullValue, 1, 1},
      {"separator", ".separator COL [ROW]", "separators of list and csv output",
       &TZrvShell::CommandSeparator, 1, 2},
      {"dates", ".dates iso|display", "dates and times in ISO 8601 or as displayed",
       &TZrvShell::CommandDates, 1, 1},
      {"output", ".output [FILE]", "output to FILE, or back to the screen",
       &TZrvShell::CommandOutput, 0, 1},
      {"once", ".once FILE", "the next command's output to FILE", &TZrvShell::CommandOnce, 1, 1},
      {"read", ".read FILE", "run the commands in FILE", &TZrvShell::CommandRead, 1, 1},
      {"timer", ".timer on|off", "show how long each command took", &TZrvShell::CommandTimer, 1, 1},
      {"changes", ".changes on|off", "show the rows each edit changed", &TZrvShell::CommandChanges,
       1, 1},
      {"bail", ".bail on|off", "stop a script at its first error", &TZrvShell::CommandBail, 1, 1},
      {"help", ".help", "this list", &TZrvShell::CommandHelp, 0, 0},
      {"quit", ".quit", "leave the shell (also .exit)", &TZrvShell::CommandQuit, 0, 0},
      {"exit", ".exit", nullptr, &TZrvShell::CommandQuit, 0, 0},
  };
  return commands;
}

void TZrvShell::ReportError(std::string_view message) {
  FErr << "Error";
  if (!FReadFile.empty())
    FErr << " in line " << FReadLine << " of " << FReadFile;
  else if (FReportLineNumbers)
    FErr << " in line " << FLineNumber;
  FErr << ": " << message << '\n';
  FErr.flush();
}

std::ostream& TZrvShell::Out() {
  // A .output or .once file takes precedence; without one, output goes to the stream given to the
  // constructor.
  return FOutputFile ? static_cast<std::ostream&>(*FOutputFile) : FOut;
}

void TZrvShell::SetMode(TZrvOutputMode mode) {
  // The new options are built from the mode together with the current options.
  FOptions = TZrvOutputOptions::ForMode(mode, FOptions);
}

// Closes the current database before checking the new location, so a rejected location leaves no
// database open. The name cache and the SQL probe are reset so that they are computed again for
// the new database. Failures are reported here and turned into false rather than thrown.
bool TZrvShell::OpenDatabase(std::string_view location) {
  try {
    FDatabase.Close();
    FNamesKnown = false;
    FSqlAvailable = -1;
    if (const std::string problem = client::DatabaseLocationProblem(location); !problem.empty())
      throw EShellError(problem);
    FDatabase.SetLocation(location);
    FDatabase.Open();
    return true;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return false;
  }
}

// Counts every input line for ReportError. While a statement is still pending, every line, even
// one starting with ".", is passed to FStatements as part of that statement.
TZrvShellResult TZrvShell::ExecuteLine(std::string_view line) {
  ++FLineNumber;
  if (FReadDepth == 0) gInterrupted = 0; // a Ctrl-C stops a whole script
  if (!FStatements.Pending()) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return TZrvShellResult::Ok;
    if (line[first] == '.') return RunCommandTimed(line);
    // Without a statement layer, a non-command line is answered with an explanatory error instead
    // of being collected.
    if (!SqlAvailable()) return AnswerStatementLine(line.substr(first));
  }
  TZrvShellResult result = TZrvShellResult::Ok;
  // AddLine returns the statements its line completed, possibly several. All of them run even
  // after one fails, and the line's result is Error if any failed.
  for (const std::string& statement : FStatements.AddLine(line))
    if (RunStatement(statement) == TZrvShellResult::Error) result = TZrvShellResult::Error;
  return result;
}

// Runs text left without its closing ";" (for example a final "SELECT 1") as one statement.
// CommandRead calls this at the end of each file.
TZrvShellResult TZrvShell::Finish() {
  if (!FStatements.Pending()) return TZrvShellResult::Ok;
  return RunStatement(FStatements.TakePending());
}

// FSqlAvailable is -1 before probing, then 0 or 1, and stays cached until the next open. Without a
// connection the answer is false and the cache is left untouched.
bool TZrvShell::SqlAvailable() {
  if (!FDatabase.Connected()) return false;
  if (FSqlAvailable < 0) {
    // An engine without the statement layer refuses to make statements at
    // all; one that has it answers this text (or finds fault with it).
    client::TZrvQuery probe(&FDatabase);
    probe.SetSQL("SELECT 1");
    try {
      probe.Prepare();
      FSqlAvailable = 1;
    } catch (const client::EZarvoDBError& error) {
      // Only ZRV_ERR_WRONG_CONTEXT counts as a missing statement layer. Any other failure counts
      // as available, so real statements later report their own errors.
      FSqlAvailable = error.Code() == ZRV_ERR_WRONG_CONTEXT ? 0 : 1;
    } catch (const std::exception&) {
      FSqlAvailable = 1;
    }
  }
  return FSqlAvailable == 1;
}

// The first word is lowercased and compared with the command names. For example, "Tables;" makes
// the error suggest ".tables" instead of the generic no-SQL message.
TZrvShellResult TZrvShell::AnswerStatementLine(std::string_view line) {
  const size_t wordEnd = line.find_first_of(" \t;");
  std::string word(line.substr(0, wordEnd));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const TCommand& command : Commands())
    if (command.Handler != nullptr && word == command.Name) {
      ReportError("\"" + std::string(line.substr(0, wordEnd)) +
                  "\" is not a statement; did you mean \"." + word +
                  "\"? (dot-commands start with \".\")");
      return TZrvShellResult::Error;
    }
  // SqlAvailable is also false when nothing is open, so that case gets a hint about .open.
  if (!FDatabase.Connected())
    ReportError(std::string(kNoSqlMessage) + "; no database is open either (.open PATH opens one)");
  else
    ReportError(kNoSqlMessage);
  return TZrvShellResult::Error;
}

// The time covers parsing, the handler and its output. It is written to FOut, not to Out(), so
// timings never enter a redirected file. Three decimals are shown: 0.0421 s prints "Run Time: real
// 0.042".
TZrvShellResult TZrvShell::RunCommandTimed(std::string_view line) {
  const auto start = std::chrono::steady_clock::now();
  const TZrvShellResult result = RunCommand(line);
  if (FTimer) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    FOut << "Run Time: real " << std::string_view(text, size_t(end.ptr - text)) << '\n';
    FOut.flush();
  }
  return result;
}

TZrvShellResult TZrvShell::RunCommand(std::string_view line) {
  TZrvCommandLine command;
  std::string error;
  // A line that ParseCommandLine rejects, for instance because of an unbalanced quote, is still
  // accepted when it is one of the raw commands.
  if (!ParseCommandLine(line, command, error) && !RawCommand(line, command)) {
    ReportError(error);
    return TZrvShellResult::Error;
  }
  // .eval, .filter and .procedure take the rest of the line as it stands:
  // its quotes belong to the expression.
  RawCommand(line, command);
  // Names are matched exactly and only against entries that have handlers.
  const TCommand* found = nullptr;
  for (const TCommand& candidate : Commands())
    if (candidate.Handler != nullptr && command.Name == candidate.Name) found = &candidate;
  if (found == nullptr) {
    ReportError("unknown command \"." + command.Name + "\" (.help lists the commands)");
    return TZrvShellResult::Error;
  }
  const int count = int(command.Arguments.size());
  // Checked against the table before the handler runs, so handlers can index arguments within
  // these bounds without further checks.
  if (count < found->MinArguments || count > found->MaxArguments) {
    ReportError(std::string("Usage: ") + found->Usage);
    return TZrvShellResult::Error;
  }
  // Output of .once goes to its file for the command after it only.
  const bool onceTarget = FOutputOnce && FOnceArmed;
  // Captured before the handler runs: the .once command itself finds FOnceArmed false here, so it
  // does not close the file it has just opened. The command after it is the target and closes the
  // file afterwards.
  FOnceArmed = false;
  TZrvShellResult result = TZrvShellResult::Ok;
  try {
    (this->*found->Handler)(command.Arguments);
  } catch (const EExpressionError& failure) {
    // No "Error" prefix and no line location are added for these.
    FErr << failure.what() << '\n'; // "error N: message", as the engine numbers it
    FErr.flush();
    result = TZrvShellResult::Error;
  } catch (const std::exception& failure) {
    ReportError(failure.what());
    result = TZrvShellResult::Error;
  }
  Out().flush();
  if (onceTarget && !FOnceArmed) EndOnceOutput(); // unless it was another .once
  if (result == TZrvShellResult::Error) return result;
  // An error takes precedence over .quit, so a failing command never ends the shell.
  return FQuit ? TZrvShellResult::Quit : TZrvShellResult::Ok;
}

// A statement that returns no rows throws ENoResultSet from Open, and its affected-row count is
// printed instead. Result rows are printed with no limit (-1). SQL errors also carry their row and
// column in the statement.
TZrvShellResult TZrvShell::RunStatement(const std::string& statement) {
  try {
    client::TZrvQuery query(&OpenedDatabase());
    query.SetSQL(statement);
    try {
      query.Open();
    } catch (const client::ENoResultSet&) {
      Out() << Plural(query.RowsAffected(), "row", "rows") << " affected\n";
      Out().flush();
      return TZrvShellResult::Ok;
    }
    PrintRows(query, -1);
  } catch (const client::EZarvoSQLError& error) {
    ReportError(std::string(error.what()) + " (row " + std::to_string(error.Row()) + ", column " +
                std::to_string(error.Column()) + ")");
    return TZrvShellResult::Error;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return TZrvShellResult::Error;
  }
  Out().flush();
  return TZrvShellResult::Ok;
}

// At the start of a line, only dot-command names are offered, and only when the word begins with
// ".". Elsewhere, table, column and index names are offered. Matching compares lowercase forms,
// but names are returned as stored. Sorting and removing duplicates is needed because a column
// name can occur in many tables.
std::vector<std::string> TZrvShell::Completions(std::string_view before, std::string_view word) {
  const auto lower = [](std::string_view text) {
    std::string result(text);
    for (char& c : result)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
  };
  const std::string prefix = lower(word);
  std::vector<std::string> found;
  const bool lineStart = before.find_first_not_of(" \t") == std::string_view::npos;
  if (lineStart) {
    if (!word.starts_with(".")) return found;
    for (const TCommand& command : Commands())
      if (command.Handler != nullptr && ("." + std::string(command.Name)).starts_with(prefix))
        found.push_back("." + std::string(command.Name));
  } else {
    try {
      for (const std::string& name : KnownNames())
        if (lower(name).starts_with(prefix)) found.push_back(name);
    } catch (const std::exception&) {
      return found; // nothing to offer from a database that cannot be read
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// The cache stays valid until FNamesKnown is cleared, which the open commands and .index create
// and drop do. The flag is set before filling, so a database that is not connected yields an empty
// list without another attempt.
const std::vector<std::string>& TZrvShell::KnownNames() {
  if (FNamesKnown) return FNames;
  FNames.clear();
  FNamesKnown = true;
  if (!FDatabase.Connected()) return FNames;
  for (const std::string& table : FDatabase.TableNames()) {
    FNames.push_back(table);
    try {
      client::TZrvTable open;
      OpenTable(open, table);
      for (const TZrvFieldDef& def : open.FieldDefs())
        FNames.push_back(def.Name);
      for (const client::TZrvIndexDef& index : open.IndexDefs())
        FNames.push_back(index.Name);
    } catch (const std::exception&) {
      // A table that cannot be opened still completes by its name.
    }
  }
  return FNames;
}

// Every command that needs the database goes through here. Its EShellError reaches RunCommand as
// an ordinary command error.
client::TZrvDatabase& TZrvShell::OpenedDatabase() {
  if (!FDatabase.Connected()) throw EShellError("no database is open (.open PATH opens one)");
  return FDatabase;
}

// Tables are opened read-only unless writable is true. Only .index, .load and the editing commands
// ask for write access.
void TZrvShell::OpenTable(client::TZrvTable& table, const std::string& name, bool writable) {
  table.SetDatabase(&OpenedDatabase());
  table.SetTableName(name);
  table.SetReadOnly(!writable);
  table.Open();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TZrvShell::CommandOpen(const std::vector<std::string>& arguments) {
  // Does the same as OpenDatabase, except that errors propagate to RunCommand. The old database is
  // closed even when the new location is rejected.
  FDatabase.Close();
  FNamesKnown = false;
  FSqlAvailable = -1;
  if (const std::string problem = client::DatabaseLocationProblem(arguments[0]); !problem.empty())
    throw EShellError(problem);
  FDatabase.SetLocation(arguments[0]);
  FDatabase.Open();
}

void TZrvShell::CommandTables(const std::vector<std::string>&) {
  for (const std::string& name : OpenedDatabase().TableNames())
    Out() << name << '\n';
}

// Given a table, any failure of that table propagates unchanged.
void TZrvShell::CommandSchema(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    PrintSchema(arguments[0]);
    return;
  }
  // A table that cannot be opened is reported, and the others still listed;
  // the command fails at the end when one could not be shown.
  std::vector<std::string> failed;
  bool first = true;
  for (const std::string& name : OpenedDatabase().TableNames()) {
    // Polled once per table, so Ctrl-C stops between tables. Errors other than data-set errors
    // still end the whole listing.
    CheckInterrupt();
    if (!first) Out() << '\n';
    first = false;
    try {
      PrintSchema(name);
    } catch (const client::EZrvDataSetError& error) {
      Out() << "Table " << name << ": cannot be opened (" << error.what() << ")\n";
      failed.push_back(name);
    }
  }
  if (!failed.empty()) {
    std::string list;
    for (const std::string& name : failed)
      list += (list.empty() ? "" : ", ") + name;
    throw EShellError("the schema of " + Plural(int64_t(failed.size()), "table", "tables") +
                      " could not be read: " + list);
  }
}

// One writer is used for all tables, so the output forms a single grid whatever the mode.
void TZrvShell::CommandIndexes(const std::vector<std::string>& arguments) {
  TZrvRowWriter writer(Out(), FOptions, {"Table", "Index", "Fields", "Options"});
  const std::vector<std::string> tables =
      arguments.empty() ? OpenedDatabase().TableNames() : arguments;
  std::string failure;
  for (const std::string& name : tables) {
    try {
      PrintIndexes(name, writer);
    } catch (const client::EZrvDataSetError& error) {
      // When the tables were named, the first failure is rethrown at once. When all tables are
      // listed, failures are skipped, and the first message is thrown only after the grid has been
      // finished.
      if (!arguments.empty()) throw;
      if (failure.empty()) failure = error.what();
    }
  }
  writer.Finish();
  if (!failure.empty()) throw EShellError(failure);
}

void TZrvShell::PrintIndexes(const std::string& tableName, TZrvRowWriter& writer) {
  client::TZrvTable table;
  OpenTable(table, tableName);
  for (const client::TZrvIndexDef& index : table.IndexDefs())
    writer.Row({TZrvCell::Text(table.TableName()), TZrvCell::Text(index.Name),
                TZrvCell::Text(index.Fields), TZrvCell::Text(IndexOptionsText(index.Options))});
}

// The header gives the table level and the row count. Both grids are formatted in Table mode
// whatever .mode says.
void TZrvShell::PrintSchema(const std::string& tableName) {
  client::TZrvTable table;
  OpenTable(table, tableName);
  std::ostream& out = Out();
  out << "Table " << tableName << " (level " << table.TableLevel() << ", "
      << Plural(table.RecordCount(), "row", "rows") << ")\n";
  out << FormatGrid(SchemaGrid(table.FieldDefs()), TZrvOutputMode::Table);
  std::vector<client::TZrvIndexDef> indexes;
  try {
    // An index list that cannot be read is shown as "not available" and does not fail the command,
    // since the columns were already printed.
    indexes = table.IndexDefs();
  } catch (const client::EZarvoDBError& error) {
    out << "Indexes: not available (" << error.what() << ")\n";
    return;
  }
  if (indexes.empty()) {
    out << "Indexes: none\n";
    return;
  }
  TZrvGrid grid;
  grid.Columns = {"Index", "Fields", "Options"};
  for (const client::TZrvIndexDef& index : indexes)
    grid.Rows.push_back({TZrvCell::Text(index.Name), TZrvCell::Text(index.Fields),
                         TZrvCell::Text(IndexOptionsText(index.Options))});
  out << FormatGrid(grid, TZrvOutputMode::Table);
}

// .show TABLE [LIMIT] [by INDEX]
void TZrvShell::CommandShow(const std::vector<std::string>& given) {
  // Without a table (or with only a limit or an order) the current table.
  std::vector<std::string> arguments = given;
  // The current table is supplied when the first argument is missing, is "by", or reads as a
  // limit. So ".show", ".show 10" and ".show by Name" all use it, and a first argument that parses
  // as a limit is always taken as one.
  if (arguments.empty() || arguments[0] == "by" || ParseLimitText(arguments[0]))
    arguments.insert(arguments.begin(), CurrentTable().TableName());
  // An export must not be cut short unasked: only the forms meant for
  // reading stop at a screenful.
  int64_t limit = IsAlignedMode(FOptions.Mode) ? kDefaultShowLimit : -1;
  size_t next = 1;
  // Example: ".show T 20 by Idx" gives limit 20 and then, at next 2 with 4 arguments, index Idx.
  // ".show T by" fails because next + 2 is not equal to the argument count.
  if (next < arguments.size() && arguments[next] != "by") {
    if (!ParseLimit(arguments[next], limit))
      throw EShellError("the limit \"" + arguments[next] + "\" is not a number of rows or \"all\"");
    ++next;
  }
  std::string index;
  if (next < arguments.size()) {
    if (arguments[next] != "by" || next + 2 != arguments.size())
      throw EShellError("Usage: .show TABLE [LIMIT] [by INDEX]");
    index = arguments[next + 1];
  }
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  if (!index.empty()) table.SetIndexName(index);
  ApplyCurrentFilter(table);
  PrintRows(table, limit);
}

// Reads from the record set's current position. A limit of -1 means no limit, while 0 prints only
// what the writer produces for no rows.
void TZrvShell::PrintRows(client::TZrvRecordSet& data, int64_t limit) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < data.FieldCount(); ++i)
    columns.push_back(data.Field(i).FieldName());
  std::ostream& out = Out();
  TZrvRowWriter writer(out, FOptions, std::move(columns));
  int64_t shown = 0;
  std::vector<TZrvCell> row;
  for (; !data.Eof() && (limit < 0 || shown < limit); data.Next(), ++shown) {
    CheckInterrupt();
    row.clear();
    for (size_t i = 0; i < data.FieldCount(); ++i)
      row.push_back(FieldCell(data.Field(i), FOptions.Mode, FDatesIso));
    writer.Row(row);
  }
  writer.Finish();
  // The streamed forms are exports: they stop early only when a limit was
  // asked for, and their output holds nothing but rows.
  if (!data.Eof() && IsAlignedMode(FOptions.Mode)) {
    const int32_t total = data.RecordCount();
    out << "(" << shown << " of " << Plural(total, "row", "rows") << " shown)\n";
  }
}

// The count is taken after the .filter condition has been applied, so it matches what .show would
// list.
void TZrvShell::CommandCount(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments.empty() ? CurrentTable().TableName() : arguments[0]);
  ApplyCurrentFilter(table);
  Out() << table.RecordCount() << '\n';
}

// .index create TABLE NAME FIELDS [unique] [descending] [nocase]
// .index drop TABLE NAME
// .index rebuild TABLE [NAME]
void TZrvShell::CommandIndex(const std::vector<std::string>& arguments) {
  // create takes TABLE NAME FIELDS followed by up to three options (the table's maximum of 7
  // arguments). For example, ".index create T ByName Name;Age unique descending" gives ixUnique
  // with descending order.
  const std::string& action = arguments[0];
  const size_t count = arguments.size();
  const auto usage = [](const char* form) { return EShellError(std::string("Usage: ") + form); };
  if (action == "create") {
    if (count < 4) throw usage(kIndexCreateUsage);
    int32_t options = 0;
    bool descending = false;
    for (size_t i = 4; i < count; ++i) {
      const std::string& option = arguments[i];
      if (option == "unique")
        options |= client::ixUnique;
      else if (option == "descending")
        descending = true;
      else if (option != "nocase") // text keys compare without regard to case anyway
        throw EShellError("unknown index option \"" + option + "\" (unique, descending or nocase)");
    }
    client::TZrvTable table;
    OpenTable(table, arguments[1], true);
    const std::string& fields = arguments[3];
    const std::string& name = arguments[2];
    // The duplicate check, which compares with SameName, runs before the length check, so a long
    // name that already exists gets the duplicate message.
    for (const client::TZrvIndexDef& index : table.IndexDefs())
      if (client::SameName(index.Name, name))
        throw EShellError("table " + table.TableName() + " already has an index named \"" +
                          index.Name + "\" (.index drop " + table.TableName() + " " + index.Name +
                          " removes it)");
    if (name.size() > kMaxIdentifierLength)
      throw EShellError("the index name \"" + name + "\" has " + std::to_string(name.size()) +
                        " characters; names have at most " + std::to_string(kMaxIdentifierLength));
    // With "descending", the whole FIELDS list is passed as the descending fields, so every key
    // field descends. Otherwise an empty list is passed.
    table.AddIndex(name, fields, options, descending ? std::string_view(fields) : "");
    // Cleared so that completion learns the new index name.
    FNamesKnown = false;
  } else if (action == "drop") {
    if (count != 3) throw usage(kIndexDropUsage);
    client::TZrvTable table;
    OpenTable(table, arguments[1], true);
    const std::string& name = arguments[2];
    const std::vector<client::TZrvIndexDef> indexes = table.IndexDefs();
    const auto found =
        std::find_if(indexes.begin(), indexes.end(), [&](const client::TZrvIndexDef& index) {
          return client::SameName(index.Name, name);
        });
    if (found == indexes.end())
      throw EShellError("table " + arguments[1] + " has no index \"" + name + "\"");
    // Indexes flagged system or primary are refused. The deletion then uses the stored spelling of
    // the name, not the one typed.
    if (found->Options & (ZRV_INDEX_SYSTEM | ZRV_INDEX_PRIMARY))
      throw EShellError("\"" + found->Name + "\" is an index the table keeps itself (" +
                        IndexOptionsText(found->Options) + "); it cannot be dropped");
    table.DeleteIndex(found->Name);
    FNamesKnown = false;
  } else if (action == "rebuild") {
    if (count < 2 || count > 3) throw usage(kIndexRebuildUsage);
    client::TZrvTable table;
    OpenTable(table, arguments[1], true);
    // Without NAME, an empty view is passed, which the help text describes as rebuilding all of
    // the table's indexes.
    table.RebuildIndex(count == 3 ? std::string_view(arguments[2]) : std::string_view());
  } else {
    throw EShellError(std::string("Usage: ") + kIndexCreateUsage + " | " + kIndexDropUsage + " | " +
                      kIndexRebuildUsage);
  }
}

client::TZrvField& TZrvShell::LocateValue(client::TZrvTable& table, const std::string& column,
                                          const std::string& row) {
  // The column is checked before the row, so a mistyped column fails without scanning the table.
  // The returned field belongs to the table and reads the row the table is positioned on.
  TZrvField* field = table.FindField(column);
  if (field == nullptr)
    throw EShellError("table " + table.TableName() + " has no column \"" + column + "\"");
  LocateRow(table, row);
  return *field;
}

// Row numbers start at 1 and are checked against RecordCount, so "0", "-1" and "2x" are all
// refused.
void TZrvShell::LocateRow(client::TZrvTable& table, const std::string& row) {
  const size_t equals = row.find('=');
  if (equals == std::string::npos) {
    int64_t position = 0;
    const auto [end, error] = std::from_chars(row.data(), row.data() + row.size(), position);
    if (error != std::errc() || end != row.data() + row.size() || position < 1)
      throw EShellError("the row \"" + row +
                        "\" is neither a row number (from 1) nor COLUMN=VALUE");
    const int32_t total = table.RecordCount();
    if (position > total)
      throw EShellError("row " + row + " does not exist (" + table.TableName() + " has " +
                        Plural(total, "row", "rows") + ")");
    table.SetRecNo(int32_t(position));
    return;
  }
  // COLUMN=VALUE: the one row whose column shows VALUE.
  const std::string keyName = row.substr(0, equals);
  const std::string_view value = std::string_view(row).substr(equals + 1);
  TZrvField* key = table.FindField(keyName);
  if (key == nullptr)
    throw EShellError("table " + table.TableName() + " has no column \"" + keyName + "\"");
  int32_t found = 0;
  // A full scan comparing display text exactly. NULLs never match, and a second match is an error.
  // Keeping only the record number, with 0 meaning none, works because record numbers start at 1,
  // and SetRecNo afterwards moves back to the match.
  for (table.First(); !table.Eof(); table.Next()) {
    CheckInterrupt();
    if (key->IsNull() || key->DisplayText() != value) continue;
    if (found != 0)
      throw EShellError("more than one row of " + table.TableName() + " has " + row +
                        " (give a row number instead)");
    found = table.RecNo();
  }
  if (found == 0) throw EShellError("no row of " + table.TableName() + " has " + row);
  table.SetRecNo(found);
}

// .save TABLE COLUMN ROW FILE [overwrite]
void TZrvShell::CommandSave(const std::vector<std::string>& arguments) {
  // A fifth argument must be exactly "overwrite". A NULL value is refused, so no empty file is
  // created for it.
  const bool overwrite = arguments.size() == 5;
  if (overwrite && arguments[4] != "overwrite")
    throw EShellError("Usage: .save TABLE COLUMN ROW FILE [overwrite]");
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  TZrvField& field = LocateValue(table, arguments[1], arguments[2]);
  if (field.IsNull())
    throw EShellError(arguments[0] + "." + field.FieldName() + " of row " + arguments[2] +
                      " is NULL; no file written");
  if (field.DataType() == dtBlob) {
    const auto& blob = dynamic_cast<const client::TZrvLargeValueField&>(field);
    // Blob content is written as its raw bytes.
    WriteValueFile(arguments[3], blob.Content(), overwrite);
    return;
  }
  std::string text;
  switch (field.DataType()) {
  case dtMemo:
    // A Memo stores a line break, not its bytes, and reads it back as CR LF:
    // the file gets the line break of this system.
    text = UnixLineBreaks(field.AsString());
    break;
  case dtWideMemo:
  case dtRelation:
    text = field.AsString();
    break;
  default:
    // Other kinds are written as their display text, for example a formatted number.
    text = field.DisplayText();
    break;
  }
  WriteValueFile(arguments[3],
                 std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), overwrite);
}

// .load TABLE COLUMN ROW FILE
void TZrvShell::CommandLoad(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  // The file is read before Edit, so a file that cannot be read leaves the row untouched.
  OpenTable(table, arguments[0], true);
  TZrvField& field = LocateValue(table, arguments[1], arguments[2]);
  const TZrvDataType type = field.DataType();
  if (type != dtMemo && type != dtWideMemo && type != dtBlob)
    throw EShellError(arguments[0] + "." + field.FieldName() + " is a " + DataTypeName(type) +
                      " column; .load stores Memo, WideMemo and Blob values");
  client::TZrvBytes content = ReadValueFile(arguments[3]);
  table.Edit();
  try {
    if (type == dtBlob) {
      // Blob content is stored as raw bytes, with no text checks.
      field.SetAsVariant(std::move(content));
    } else {
      std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
      // Removes a UTF-8 byte order mark so that it is not stored as part of the text.
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      // A Memo's text ends at its first byte 0 or 26: storing such a text
      // would silently lose what follows.
      if (type == dtMemo &&
          text.find_first_of(std::string_view("\0\x1A", 2)) != std::string_view::npos)
        throw EShellError("\"" + arguments[3] +
                          "\" holds a byte 0 or 26, which ends a Memo's text; a Blob column "
                          "keeps such content");
      try {
        field.SetAsString(text);
      } catch (const client::EZrvDataSetError&) {
        // The field's own message quotes the whole text; name the file.
        std::u16string wide;
        // This tells text that is not UTF-8 apart from valid text holding characters the column
        // cannot represent.
        if (!client::Utf8ToWide(text, wide))
          throw EShellError("\"" + arguments[3] + "\" is not UTF-8 text");
        throw EShellError("\"" + arguments[3] + "\" holds characters that the " +
                          DataTypeName(type) + " column " + field.FieldName() + " cannot store");
      }
    }
    table.Post();
  } catch (...) {
    // Any failure after Edit, including the shell's own checks, cancels the edit before
    // rethrowing, so the table is never left in edit state.
    table.Cancel();
    throw;
  }
}

void TZrvShell::CommandMode(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    // Without an argument, the current mode is printed, not changed.
    Out() << OutputModeName(FOptions.Mode) << '\n';
    return;
  }
  TZrvOutputMode mode;
  if (!ParseOutputMode(arguments[0], mode))
    throw EShellError("unknown mode \"" + arguments[0] +
                      "\" (table, box, markdown, csv, list, line or json)");
  SetMode(mode);
}

void TZrvShell::CommandHeaders(const std::vector<std::string>& arguments) {
  FOptions.Headers = ParseSwitch(arguments[0], "headers");
}

void TZrvShell::CommandNullValue(const std::vector<std::string>& arguments) {
  // Any text is accepted, including an empty one.
  FOptions.NullText = arguments[0];
}

// Separators may be given with the escapes \t, \n, \r and \\.
void TZrvShell::CommandSeparator(const std::vector<std::string>& arguments) {
  // A backslash followed by t, n or r gives that control character, and any other following
  // character stands for itself. So "\\" gives one backslash, "\x" gives "x", and a lone trailing
  // backslash is kept.
  const auto unescape = [](const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        result += text[i];
        continue;
      }
      const char next = text[++i];
      result += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return result;
  };
  // The check is made on the raw text before unescaping. An empty row separator is accepted.
  if (arguments[0].empty()) throw EShellError("the separator must not be empty");
  FOptions.Separator = unescape(arguments[0]);
  if (arguments.size() > 1) FOptions.RowSeparator = unescape(arguments[1]);
}

void TZrvShell::CommandDates(const std::vector<std::string>& arguments) {
  // Exact words only; "ISO" is refused.
  if (arguments[0] == "iso")
    FDatesIso = true;
  else if (arguments[0] == "display")
    FDatesIso = false;
  else
    throw EShellError("Usage: .dates iso|display (not \"" + arguments[0] + "\")");
}

void TZrvShell::RedirectOutput(const std::string& file, bool once) {
  // Any current redirection is closed first. If opening fails, output has therefore already
  // returned to the screen.
  EndOnceOutput();
  FOutputFile.reset();
  FOutputOnce = false;
  // Opened in binary mode and truncated, so no line endings are translated and earlier content is
  // discarded.
  auto stream = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*stream) throw EShellError("cannot write to \"" + file + "\"");
  FOutputFile = std::move(stream);
  FOutputOnce = once;
  // Armed so that RunCommand's check skips the .once command itself and ends the file after the
  // next command.
  FOnceArmed = once;
}

void TZrvShell::EndOnceOutput() {
  // Ends only a .once redirection; a file set by .output stays open.
  if (!FOutputOnce) return;
  FOutputFile.reset();
  FOutputOnce = false;
}

void TZrvShell::CommandOutput(const std::vector<std::string>& arguments) {
  // "stdout" is taken as the screen, not as a file name. Returning to the screen also drops a
  // pending .once.
  if (arguments.empty() || arguments[0] == "stdout") {
    FOutputFile.reset();
    FOutputOnce = false;
    return;
  }
  RedirectOutput(arguments[0], false);
}

void TZrvShell::CommandOnce(const std::vector<std::string>& arguments) {
  RedirectOutput(arguments[0], true);
}

void TZrvShell::CommandRead(const std::vector<std::string>& arguments) {
  // The depth limit stops a file that reads itself from recursing without end.
  if (FReadDepth >= kMaxReadDepth)
    throw EShellError(".read is nested more than " + std::to_string(kMaxReadDepth) +
                      " deep (does \"" + arguments[0] + "\" read itself?)");
  std::ifstream in(arguments[0], std::ios::binary);
  if (!in) throw EShellError("cannot read \"" + arguments[0] + "\"");
  // The outer file and line are saved so that nested reads report correct locations and restore
  // them afterwards.
  const std::string outerFile = FReadFile;
  const int64_t outerLine = FReadLine;
  ++FReadDepth;
  FReadFile = arguments[0];
  FReadLine = 0;
  bool failed = false;
  std::string line;
  while (!FQuit && std::getline(in, line)) {
    ++FReadLine;
    // Checked before each line, so Ctrl-C stops the file even between commands that never poll the
    // flag.
    if (ShellInterrupted()) {
      ReportError("interrupted");
      failed = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Cancels the increment in ExecuteLine, so the input's line count skips the file's lines.
    --FLineNumber; // lines of the file are not lines of the input
    const TZrvShellResult result = ExecuteLine(line);
    if (result == TZrvShellResult::Error) {
      failed = true;
      // Without .bail, later lines still run after an error, but the file still counts as failed.
      if (FBail || ShellInterrupted()) break;
    }
  }
  // Runs a last statement left without ";" unless the file quit.
  if (!FQuit && Finish() == TZrvShellResult::Error) failed = true;
  --FReadDepth;
  FReadFile = outerFile;
  FReadLine = outerLine;
  FQuit = false; // .quit in a file ends the file, not the shell
  // Thrown after the outer state is restored, so this error is reported at the location of the
  // .read line itself.
  if (failed) throw EShellError("\"" + arguments[0] + "\" stopped or had errors (see above)");
}

void TZrvShell::CommandTimer(const std::vector<std::string>& arguments) {
  FTimer = ParseSwitch(arguments[0], "timer");
}

void TZrvShell::CommandChanges(const std::vector<std::string>& arguments) {
  FChanges = ParseSwitch(arguments[0], "changes");
}

void TZrvShell::CommandBail(const std::vector<std::string>& arguments) {
  FBail = ParseSwitch(arguments[0], "bail");
}

void TZrvShell::CountChanges(int64_t rows) {
  // The total accumulates even while .changes is off, so turning it on shows the total since the
  // shell started.
  FTotalChanges += rows;
  if (FChanges) Out() << "changes: " << rows << "   total_changes: " << FTotalChanges << '\n';
}

// The column width is the longest usage of at most 32 characters among entries with help text. A
// longer usage is printed on its own line, with its help indented by width + 2 on the next line.
// Handler-less lines such as ".index drop" are listed, while "exit" is not.
void TZrvShell::CommandHelp(const std::vector<std::string>&) {
  // Usages longer than kHelpColumn get their text on the next line.
  constexpr size_t kHelpColumn = 32;
  size_t width = 0;
  for (const TCommand& command : Commands()) {
    const size_t length = std::string_view(command.Usage).size();
    if (command.Help && length <= kHelpColumn) width = std::max(width, length);
  }
  std::ostream& out = Out();
  for (const TCommand& command : Commands()) {
    if (!command.Help) continue;
    const std::string usage = command.Usage;
    if (usage.size() > width)
      out << usage << '\n' << std::string(width + 2, ' ');
    else
      out << usage << std::string(width + 2 - usage.size(), ' ');
    out << command.Help << '\n';
  }
  // SqlAvailable may probe the engine here. It is also false when no database is open, so that
  // case gets the second sentence too.
  if (SqlAvailable())
    out << "Other input is read as SQL statements ending with \";\".\n";
  else
    out << "SQL statements are not available yet in this version: the commands above are.\n";
}

void TZrvShell::CommandQuit(const std::vector<std::string>&) {
  // RunCommand turns this into the Quit result, and CommandRead stops its file on it and then
  // clears it.
  FQuit = true;
}

} // namespace zarvo::shell
