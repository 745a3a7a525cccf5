// The shell's edits of single rows: .insert, .update and .delete. They go
// through the dataset components as every other client does, so the engine
// checks and reports as it does for them (required columns, unique keys,
// ranges, locks, rights).
#include "client/ZrvDataSetError.h"
#include "tools/zarvo/ZrvShell.h"

#include <stdexcept>

namespace zarvo::shell {

namespace {

bool IsNullWord(std::string_view text) {
  constexpr std::string_view kNull = "null";
  if (text.size() != kNull.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] | 0x20) != kNull[i]) return false;
  return true;
}

// Drops the row being edited after a failure; the failure is the error to
// report, not a second one while dropping.
void DropEdit(client::TZrvTable& table) noexcept {
  try {
    if (table.State() == client::dsEdit || table.State() == client::dsInsert) table.Cancel();
  } catch (const std::exception&) {
  }
}

} // namespace

// Stores the COLUMN=VALUE arguments from `first` on into the row being
// edited or inserted.
void TZrvShell::StoreAssignments(client::TZrvTable& table,
                                 const std::vector<std::string>& arguments, size_t first) {
  for (size_t i = first; i < arguments.size(); ++i) {
    const std::string& assignment = arguments[i];
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
      throw std::runtime_error("\"" + assignment + "\" is not COLUMN=VALUE");
    const std::string column = assignment.substr(0, equals);
    const std::string_view value = std::string_view(assignment).substr(equals + 1);
    client::TZrvField* field = table.FindField(column);
    if (field == nullptr)
      throw std::runtime_error("table " + table.TableName() + " has no column \"" + column + "\"");
    if (field->DataType() == dtBlob)
      throw std::runtime_error(table.TableName() + "." + field->FieldName() +
                               " is a Blob column: .load stores a file into it");
    if (IsNullWord(value))
      field->Clear();
    else
      field->SetAsString(value);
  }
}

// .insert TABLE COLUMN=VALUE ...
void TZrvShell::CommandInsert(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0], true);
  table.Append();
  try {
    StoreAssignments(table, arguments, 1);
    table.Post();
  } catch (...) {
    DropEdit(table);
    throw;
  }
  CountChanges(1);
}

// .update TABLE ROW COLUMN=VALUE ...
void TZrvShell::CommandUpdate(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0], true);
  LocateRow(table, arguments[1]);
  table.Edit();
  try {
    StoreAssignments(table, arguments, 2);
    table.Post();
  } catch (...) {
    DropEdit(table);
    throw;
  }
  CountChanges(1);
}

// .delete TABLE ROW
void TZrvShell::CommandDelete(const std::vector<std::string>& arguments) {
  client::TZrvTable table;
  OpenTable(table, arguments[0], true);
  LocateRow(table, arguments[1]);
  table.Delete();
  CountChanges(1);
}

} // namespace zarvo::shell
