/*
 * Helpers that build a database in a temporary folder and reach its tables only through table
 * datasets. Each of CreateTable, AddRow and Values makes its own dataset through Table and drops
 * it on return, so none stays open between calls; Connect opens a second database object at the
 * same location.
 */
#include "tests/client/TestDatabase.h"

namespace zarvo::test {

client::TZrvFieldDef FieldDef(const char* name, TZrvDataType type, int32_t size, bool required) {
  client::TZrvFieldDef def;
  def.Name = name;
  def.DataTypeZrv = type;
  def.Size = size;
  def.Required = required;
  return def;
}

TTestDatabase::TTestDatabase() {
  // The database file is "db" inside the fresh temporary folder.
  FDatabase.SetLocation(FFolder.File("db"));
  FDatabase.CreateDatabase();
  FDatabase.Open();
}

std::unique_ptr<client::TZrvDatabase> TTestDatabase::Connect() {
  auto database = std::make_unique<client::TZrvDatabase>();
  database->SetLocation(FDatabase.Location());
  database->Open();
  return database;
}

void TTestDatabase::CreateTable(const std::string& name,
                                const std::vector<client::TZrvFieldDef>& fields) {
  Table(name)->CreateTable(fields);
}

void TTestDatabase::AddRow(const std::string& name,
                           const std::vector<std::optional<std::string>>& values) {
  const auto table = Table(name);
  table->Open();
  table->Append();
  // Values go to fields by index, so their order must match the table's field order.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i]) table->Field(i).SetAsString(*values[i]);
  table->Post();
}

std::unique_ptr<client::TZrvTable> TTestDatabase::Table(const std::string& name) {
  auto table = std::make_unique<client::TZrvTable>(&FDatabase);
  table->SetTableName(name);
  return table;
}

std::vector<std::string> TTestDatabase::Values(const std::string& name, const std::string& field) {
  const auto table = Table(name);
  table->Open();
  std::vector<std::string> values;
  // Reads in the dataset's default order from First until Eof.
  for (table->First(); !table->Eof(); table->Next())
    values.push_back(table->FieldByName(field).AsString());
  return values;
}

} // namespace zarvo::test
