#include "tools/zarvo/ZrvShell.h"

#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"
#include "client/ZrvQuery.h"

#include <charconv>
#include <cmath>

namespace zarvo::shell {

using client::EZrvDataSetError;
using client::TZrvDataType;
using client::TZrvField;
using client::TZrvFieldDef;

namespace {

// A failure of a command's own making (usage, no database).
class EShellError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

bool ParseLimit(std::string_view text, int64_t& limit) {
  if (text == "all") {
    limit = -1;
    return true;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  return error == std::errc() && end == text.data() + text.size() && limit >= 0;
}

std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The enumeration values of a specification, "a | b | c".
std::string ValueList(std::string_view specification) {
  std::string list;
  size_t start = 0;
  while (start <= specification.size()) {
    const size_t end = std::min(specification.find('\n', start), specification.size());
    std::string_view value = specification.substr(start, end - start);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (!value.empty()) {
      if (!list.empty()) list += " | ";
      list += value;
    }
    start = end + 1;
  }
  return list;
}

} // namespace

// ---------------------------------------------------------------------------
// Cells and schema
// ---------------------------------------------------------------------------

TZrvCell FieldCell(const TZrvField& field, TZrvOutputMode mode) {
  if (field.IsNull()) return TZrvCell::Null();
  switch (field.DataType()) {
  case client::dtSmallInt:
  case client::dtInteger:
  case client::dtLargeInt:
  case client::dtByte:
  case client::dtAutoInc:
  case client::dtLink:
    return TZrvCell::Number(std::to_string(field.AsInteger()));
  case client::dtFloat: {
    const double value = field.AsFloat();
    if (!std::isfinite(value)) return TZrvCell::Text(field.DisplayText());
    return TZrvCell::Number(client::FloatText(value));
  }
  case client::dtBoolean:
    return TZrvCell::Boolean(field.AsBoolean());
  case client::dtBlob: {
    const client::TZrvValue value = field.AsVariant();
    const auto* bytes = std::get_if<client::TZrvBytes>(&value);
    if (bytes == nullptr) return TZrvCell::Text(field.DisplayText());
    return TZrvCell::Text(DescribeBlob(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  }
  case client::dtMemo:
  case client::dtWideMemo:
  case client::dtRelation: {
    std::string text = field.AsString();
    return TZrvCell::Text(mode == TZrvOutputMode::Table ? Abbreviate(text, kMemoPreviewChars)
                                                        : std::move(text));
  }
  default:
    return TZrvCell::Text(field.DisplayText());
  }
}

TZrvGrid SchemaGrid(const std::vector<TZrvFieldDef>& fieldDefs) {
  TZrvGrid grid;
  grid.Columns = {"#", "Column", "Kind", "Size", "Flags", "Details"};
  for (const TZrvFieldDef& def : fieldDefs) {
    std::string size;
    switch (def.DataTypeZrv) {
    case client::dtString:
    case client::dtWideString:
      size = std::to_string(def.Size);
      break;
    case client::dtFloat:
    case client::dtTime:
      size = std::to_string(def.Precision);
      break;
    default:
      break;
    }
    std::string flags = def.Nullable() ? "null" : "required";
    std::string details;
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
    std::string specification;
    switch (def.DataTypeZrv) {
    case client::dtEnum:
      specification = ValueList(def.Specification);
      break;
    case client::dtLink:
    case client::dtRelation:
      if (!def.Specification.empty()) specification = "-> " + def.Specification;
      break;
    default:
      specification = def.Specification;
      break;
    }
    if (!specification.empty()) details += (details.empty() ? "" : "; ") + specification;
    grid.Rows.push_back({TZrvCell::Number(std::to_string(def.FieldNo)), TZrvCell::Text(def.Name),
                         TZrvCell::Text(client::DataTypeName(def.DataTypeZrv)),
                         size.empty() ? TZrvCell::Null() : TZrvCell::Number(size),
                         TZrvCell::Text(flags), TZrvCell::Text(details)});
  }
  return grid;
}

// ---------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------

TZrvShell::TZrvShell(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}

TZrvShell::~TZrvShell() = default;

const std::vector<TZrvShell::TCommand>& TZrvShell::Commands() {
  static const std::vector<TCommand> commands = {
      {"open", ".open PATH", "open a database folder or .zrvd file", &TZrvShell::CommandOpen, 1, 1},
      {"tables", ".tables", "list the tables", &TZrvShell::CommandTables, 0, 0},
      {"schema", ".schema [TABLE]", "columns and indexes of one table or of all",
       &TZrvShell::CommandSchema, 0, 1},
      {"show", ".show TABLE [LIMIT]", "rows of a table (LIMIT: a number or all; default 100)",
       &TZrvShell::CommandShow, 1, 2},
      {"count", ".count TABLE", "number of rows of a table", &TZrvShell::CommandCount, 1, 1},
      {"mode", ".mode [table|csv|json]", "set or show the output mode", &TZrvShell::CommandMode, 0,
       1},
      {"help", ".help", "this list", &TZrvShell::CommandHelp, 0, 0},
      {"quit", ".quit", "leave the shell (also .exit)", &TZrvShell::CommandQuit, 0, 0},
      {"exit", ".exit", nullptr, &TZrvShell::CommandQuit, 0, 0},
  };
  return commands;
}

void TZrvShell::ReportError(std::string_view message) {
  FErr << "Error";
  if (FReportLineNumbers) FErr << " in line " << FLineNumber;
  FErr << ": " << message << '\n';
  FErr.flush();
}

bool TZrvShell::OpenDatabase(std::string_view location) {
  try {
    FDatabase.Close();
    FDatabase.SetLocation(location);
    FDatabase.Open();
    return true;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return false;
  }
}

TZrvShellResult TZrvShell::ExecuteLine(std::string_view line) {
  ++FLineNumber;
  if (!FStatements.Pending()) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return TZrvShellResult::Ok;
    if (line[first] == '.') return RunCommand(line);
  }
  TZrvShellResult result = TZrvShellResult::Ok;
  for (const std::string& statement : FStatements.AddLine(line))
    if (RunStatement(statement) == TZrvShellResult::Error) result = TZrvShellResult::Error;
  return result;
}

TZrvShellResult TZrvShell::Finish() {
  if (!FStatements.Pending()) return TZrvShellResult::Ok;
  return RunStatement(FStatements.TakePending());
}

TZrvShellResult TZrvShell::RunCommand(std::string_view line) {
  TZrvCommandLine command;
  std::string error;
  if (!ParseCommandLine(line, command, error)) {
    ReportError(error);
    return TZrvShellResult::Error;
  }
  const TCommand* found = nullptr;
  for (const TCommand& candidate : Commands())
    if (command.Name == candidate.Name) found = &candidate;
  if (found == nullptr) {
    ReportError("unknown command \"." + command.Name + "\" (.help lists the commands)");
    return TZrvShellResult::Error;
  }
  const int count = int(command.Arguments.size());
  if (count < found->MinArguments || count > found->MaxArguments) {
    ReportError(std::string("Usage: ") + found->Usage);
    return TZrvShellResult::Error;
  }
  try {
    (this->*found->Handler)(command.Arguments);
  } catch (const std::exception& failure) {
    ReportError(failure.what());
    return TZrvShellResult::Error;
  }
  FOut.flush();
  return FQuit ? TZrvShellResult::Quit : TZrvShellResult::Ok;
}

TZrvShellResult TZrvShell::RunStatement(const std::string& statement) {
  try {
    client::TZrvQuery query(&OpenedDatabase());
    query.SetSQL(statement);
    try {
      query.Open();
    } catch (const client::ENoResultSet&) {
      FOut << Plural(query.RowsAffected(), "row", "rows") << " affected\n";
      FOut.flush();
      return TZrvShellResult::Ok;
    }
    PrintRows(query, -1);
  } catch (const client::EZarvoSQLError& error) {
    ReportError(std::string(error.what()) + " (row " + std::to_string(error.Row()) + ", column " +
                std::to_string(error.Column()) + ")");
    return TZrvShellResult::Error;
  } catch (const client::EZarvoDBError& error) {
    // An engine without the SQL layer refuses to make statements at all.
    const bool noSql = error.Code() == ZRV_ERR_WRONG_CONTEXT &&
                       std::string_view(error.what()).starts_with("Preparing SQL statement");
    ReportError(std::string(error.what()) +
                (noSql ? " (this engine runs no SQL statements yet)" : ""));
    return TZrvShellResult::Error;
  } catch (const std::exception& error) {
    ReportError(error.what());
    return TZrvShellResult::Error;
  }
  FOut.flush();
  return TZrvShellResult::Ok;
}

client::TZrvDatabase& TZrvShell::OpenedDatabase() {
  if (!FDatabase.Connected()) throw EShellError("no database is open (.open PATH opens one)");
  return FDatabase;
}

void TZrvShell::OpenTable(client::TZrvTable& table, const std::string& name) {
  table.SetDatabase(&OpenedDatabase());
  table.SetTableName(name);
  table.SetReadOnly(true);
  table.Open();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void TZrvShell::CommandOpen(const std::vector<std::string>& arguments) {
  FDatabase.Close();
  FDatabase.SetLocation(arguments[0]);
  FDatabase.Open();
}

void TZrvShell::CommandTables(const std::vector<std::string>&) {
  for (const std::string& name : OpenedDatabase().TableNames())
    FOut << name << '\n';
}

void TZrvShell::CommandSchema(const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    PrintSchema(arguments[0]);
    return;
  }
  bool first = true;
  for (const std::string& name : OpenedDatabase().TableNames()) {
    if (!first) FOut << '\n';
    first = false;
    PrintSchema(name);
  }
}

void TZrvShell::PrintSchema(const std::string& tableName) {
  client::TZrvTable table;
  OpenTable(table, tableName);
  FOut << "Table " << tableName << " (level " << table.TableLevel() << ", "
       << Plural(table.RecordCount(), "row", "rows") << ")\n";
  FOut << FormatGrid(SchemaGrid(table.FieldDefs()), TZrvOutputMode::Table);
  std::vector<client::TZrvIndexDef> indexes;
  try {
    indexes = table.IndexDefs();
  } catch (const client::EZarvoDBError& error) {
    FOut << "Indexes: not available (" << error.what() << ")\n";
    return;
  }
  if (indexes.empty()) {
    FOut << "Indexes: none\n";
    return;
  }
  TZrvGrid grid;
  grid.Columns = {"Index", "Fields"};
  for (const client::TZrvIndexDef& index : indexes)
    grid.Rows.push_back({TZrvCell::Text(index.Name), TZrvCell::Text(index.Fields)});
  FOut << FormatGrid(grid, TZrvOutputMode::Table);
}

void TZrvShell::CommandShow(const std::vector<std::string>& arguments) {
  int64_t limit = kDefaultShowLimit;
  if (arguments.size() > 1 && !ParseLimit(arguments[1], limit))
    throw EShellError("the limit \"" + arguments[1] + "\" is not a number of rows or \"all\"");
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  PrintRows(table, limit);
}

void TZrvShell::PrintRows(client::TZrvRecordSet& data, int64_t limit) {
  TZrvGrid grid;
  for (size_t i = 0; i < data.FieldCount(); ++i)
    grid.Columns.push_back(data.Field(i).FieldName());
  int64_t shown = 0;
  for (; !data.Eof() && (limit < 0 || shown < limit); data.Next(), ++shown) {
    std::vector<TZrvCell>& row = grid.Rows.emplace_back();
    for (size_t i = 0; i < data.FieldCount(); ++i)
      row.push_back(FieldCell(data.Field(i), FMode));
  }
  FOut << FormatGrid(grid, FMode);
  if (FMode == TZrvOutputMode::Table && !data.Eof()) {
    const int32_t total = data.RecordCount();
    FOut << "(" << shown << " of " << Plural(total, "row", "rows") << " shown)\n";
  }
}

void TZrvShell::CommandCount(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  FOut << table.RecordCount() << '\n';
}

void TZrvShell::CommandMode(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    FOut << OutputModeName(FMode) << '\n';
    return;
  }
  if (!ParseOutputMode(arguments[0], FMode))
    throw EShellError("unknown mode \"" + arguments[0] + "\" (table, csv or json)");
}

void TZrvShell::CommandHelp(const std::vector<std::string>&) {
  size_t width = 0;
  for (const TCommand& command : Commands())
    if (command.Help) width = std::max(width, std::string_view(command.Usage).size());
  for (const TCommand& command : Commands()) {
    if (!command.Help) continue;
    const std::string usage = command.Usage;
    FOut << usage << std::string(width + 2 - usage.size(), ' ') << command.Help << '\n';
  }
  FOut << "Other input is read as SQL statements ending with \";\".\n";
}

void TZrvShell::CommandQuit(const std::vector<std::string>&) {
  FQuit = true;
}

} // namespace zarvo::shell
