#include "tools/zarvo/ZrvShell.h"

#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"
#include "client/ZrvFieldKinds.h"
#include "client/ZrvQuery.h"
#include "tools/zarvo/ZrvValueFile.h"

#include <algorithm>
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

constexpr const char* kIndexCreateUsage =
    ".index create TABLE NAME FIELDS [unique] [descending] [nocase]";
constexpr const char* kIndexDropUsage = ".index drop TABLE NAME";
constexpr const char* kIndexRebuildUsage = ".index rebuild TABLE [NAME]";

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

// The enumeration values of a column's details (one per line), "a | b | c".
std::string ValueList(std::string_view lines) {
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
  size_t to = 0;
  for (size_t from = 0; from < text.size(); ++from)
    if (!(text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n'))
      text[to++] = text[from];
  text.resize(to);
  return text;
}

// "unique, system" for the ZRV_INDEX_* bits of an index.
std::string IndexOptionsText(int32_t options) {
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
    std::string kindText;  // what the kind adds: values, linked table, indication
    switch (def.DataTypeZrv) {
    case client::dtEnum:
      kindText = ValueList(def.Details);
      break;
    case client::dtLink:
    case client::dtRelation:
      if (!def.Details.empty()) kindText = "-> " + def.Details;
      break;
    default:
      kindText = def.Details;
      break;
    }
    if (!kindText.empty()) details += (details.empty() ? "" : "; ") + kindText;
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
      {"show", ".show TABLE [LIMIT] [by INDEX]",
       "rows of a table, in INDEX order if given (LIMIT: a number or all; default 100)",
       &TZrvShell::CommandShow, 1, 4},
      {"count", ".count TABLE", "number of rows of a table", &TZrvShell::CommandCount, 1, 1},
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
    if (candidate.Handler != nullptr && command.Name == candidate.Name) found = &candidate;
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
  grid.Columns = {"Index", "Fields", "Options"};
  for (const client::TZrvIndexDef& index : indexes)
    grid.Rows.push_back({TZrvCell::Text(index.Name), TZrvCell::Text(index.Fields),
                         TZrvCell::Text(IndexOptionsText(index.Options))});
  FOut << FormatGrid(grid, TZrvOutputMode::Table);
}

// .show TABLE [LIMIT] [by INDEX]
void TZrvShell::CommandShow(const std::vector<std::string>& arguments) {
  int64_t limit = kDefaultShowLimit;
  size_t next = 1;
  if (next < arguments.size() && arguments[next] != "by") {
    if (!ParseLimit(arguments[next], limit))
      throw EShellError("the limit \"" + arguments[next] +
                        "\" is not a number of rows or \"all\"");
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

// .index create TABLE NAME FIELDS [unique] [descending] [nocase]
// .index drop TABLE NAME
// .index rebuild TABLE [NAME]
void TZrvShell::CommandIndex(const std::vector<std::string>& arguments) {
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
        throw EShellError("unknown index option \"" + option +
                          "\" (unique, descending or nocase)");
    }
    client::TZrvTable table;
    OpenTable(table, arguments[1], true);
    const std::string& fields = arguments[3];
    table.AddIndex(arguments[2], fields, options, descending ? std::string_view(fields) : "");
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
    if (found->Options & (ZRV_INDEX_SYSTEM | ZRV_INDEX_PRIMARY))
      throw EShellError("\"" + found->Name + "\" is an index the table keeps itself (" +
                        IndexOptionsText(found->Options) + "); it cannot be dropped");
    table.DeleteIndex(found->Name);
  } else if (action == "rebuild") {
    if (count < 2 || count > 3) throw usage(kIndexRebuildUsage);
    client::TZrvTable table;
    OpenTable(table, arguments[1], true);
    table.RebuildIndex(count == 3 ? std::string_view(arguments[2]) : std::string_view());
  } else {
    throw EShellError(std::string("Usage: ") + kIndexCreateUsage + " | " + kIndexDropUsage +
                      " | " + kIndexRebuildUsage);
  }
}

client::TZrvField& TZrvShell::LocateValue(client::TZrvTable& table, const std::string& column,
                                          const std::string& row) {
  TZrvField* field = table.FindField(column);
  if (field == nullptr)
    throw EShellError("table " + table.TableName() + " has no column \"" + column + "\"");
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
    return *field;
  }
  // COLUMN=VALUE: the one row whose column shows VALUE.
  const std::string keyName = row.substr(0, equals);
  const std::string_view value = std::string_view(row).substr(equals + 1);
  TZrvField* key = table.FindField(keyName);
  if (key == nullptr)
    throw EShellError("table " + table.TableName() + " has no column \"" + keyName + "\"");
  int32_t found = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    if (key->IsNull() || key->DisplayText() != value) continue;
    if (found != 0)
      throw EShellError("more than one row of " + table.TableName() + " has " + row +
                        " (give a row number instead)");
    found = table.RecNo();
  }
  if (found == 0) throw EShellError("no row of " + table.TableName() + " has " + row);
  table.SetRecNo(found);
  return *field;
}

// .save TABLE COLUMN ROW FILE [overwrite]
void TZrvShell::CommandSave(const std::vector<std::string>& arguments) {
  const bool overwrite = arguments.size() == 5;
  if (overwrite && arguments[4] != "overwrite")
    throw EShellError("Usage: .save TABLE COLUMN ROW FILE [overwrite]");
  client::TZrvTable table;
  OpenTable(table, arguments[0]);
  TZrvField& field = LocateValue(table, arguments[1], arguments[2]);
  if (field.IsNull())
    throw EShellError(arguments[0] + "." + field.FieldName() + " of row " + arguments[2] +
                      " is NULL; no file written");
  if (field.DataType() == client::dtBlob) {
    const auto& blob = dynamic_cast<const client::TZrvLargeValueField&>(field);
    WriteValueFile(arguments[3], blob.Content(), overwrite);
    return;
  }
  std::string text;
  switch (field.DataType()) {
  case client::dtMemo:
    // A Memo stores a line break, not its bytes, and reads it back as CR LF:
    // the file gets the line break of this system.
    text = UnixLineBreaks(field.AsString());
    break;
  case client::dtWideMemo:
  case client::dtRelation:
    text = field.AsString();
    break;
  default:
    text = field.DisplayText();
    break;
  }
  WriteValueFile(arguments[3],
                 std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), overwrite);
}

// .load TABLE COLUMN ROW FILE
void TZrvShell::CommandLoad(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0], true);
  TZrvField& field = LocateValue(table, arguments[1], arguments[2]);
  const client::TZrvDataType type = field.DataType();
  if (type != client::dtMemo && type != client::dtWideMemo && type != client::dtBlob)
    throw EShellError(arguments[0] + "." + field.FieldName() + " is a " +
                      client::DataTypeName(type) +
                      " column; .load stores Memo, WideMemo and Blob values");
  client::TZrvBytes content = ReadValueFile(arguments[3]);
  table.Edit();
  try {
    if (type == client::dtBlob) {
      field.SetAsVariant(std::move(content));
    } else {
      std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      // A Memo's text ends at its first byte 0 or 26: storing such a text
      // would silently lose what follows.
      if (type == client::dtMemo && text.find_first_of(std::string_view("\0\x1A", 2)) !=
                                        std::string_view::npos)
        throw EShellError("\"" + arguments[3] +
                          "\" holds a byte 0 or 26, which ends a Memo's text; a Blob column "
                          "keeps such content");
      try {
        field.SetAsString(text);
      } catch (const client::EZrvDataSetError&) {
        // The field's own message quotes the whole text; name the file.
        std::u16string wide;
        if (!client::Utf8ToWide(text, wide))
          throw EShellError("\"" + arguments[3] + "\" is not UTF-8 text");
        throw EShellError("\"" + arguments[3] + "\" holds characters that the " +
                          client::DataTypeName(type) + " column " + field.FieldName() +
                          " cannot store");
      }
    }
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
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
  // Usages longer than kHelpColumn get their text on the next line.
  constexpr size_t kHelpColumn = 32;
  size_t width = 0;
  for (const TCommand& command : Commands()) {
    const size_t length = std::string_view(command.Usage).size();
    if (command.Help && length <= kHelpColumn) width = std::max(width, length);
  }
  for (const TCommand& command : Commands()) {
    if (!command.Help) continue;
    const std::string usage = command.Usage;
    if (usage.size() > width)
      FOut << usage << '\n' << std::string(width + 2, ' ');
    else
      FOut << usage << std::string(width + 2 - usage.size(), ' ');
    FOut << command.Help << '\n';
  }
  FOut << "Other input is read as SQL statements ending with \";\".\n";
}

void TZrvShell::CommandQuit(const std::vector<std::string>&) {
  FQuit = true;
}

} // namespace zarvo::shell
