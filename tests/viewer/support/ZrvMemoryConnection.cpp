/*
 * Implements a viewer connection over databases held in memory. AddDatabase registers databases in
 * FDatabases, Connect points FDatabase at one of them, and OpenTable wraps a found table in a
 * TMemoryViewerTable whose record set reads through a TZrvMemoryRowSource. Locations are compared
 * with SameText after ExcludeTrailingDelimiter, and table names after dropping a ".dat" suffix.
 * Replacing the connected database disconnects first, so FDatabase never points at a destroyed
 * object. Opened tables hold the table through shared_ptr, so they keep working after the database
 * that listed them is replaced.
 */
#include "tests/viewer/support/ZrvMemoryConnection.h"

#include "client/ZrvDataSetError.h"
#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "viewer/model/ZrvOpenRequest.h"

namespace zarvo {

namespace {

constexpr std::string_view kTableFileExtension = ".dat";

// Drops ".dat" in any case only when a name remains before it: "T3.DAT" gives "T3", but ".dat"
// alone is kept because its size is not greater than the suffix's.
std::string_view WithoutTableExtension(std::string_view name) {
  if (name.size() > kTableFileExtension.size() &&
      SameText(name.substr(name.size() - kTableFileExtension.size()), kTableFileExtension))
    name.remove_suffix(kTableFileExtension.size());
  return name;
}

// An opened memory table: its cursor and the record set over it.
class TMemoryViewerTable : public TZrvViewerTable {
public:
  TMemoryViewerTable(std::shared_ptr<TZrvMemoryTable> table, bool readOnly, std::string file)
      : FSource(std::move(table), readOnly), FRecordSet(FSource), FFile(std::move(file)) {}
  ~TMemoryViewerTable() override { FRecordSet.Close(); }

  client::TZrvRecordSet& RecordSet() override { return FRecordSet; }
  std::string TableName() const override { return FSource.Table().Name(); }
  std::string TableFile() const override { return FFile; }
  std::vector<std::string> IndexNames() const override { return FSource.Table().IndexNames(); }
  // Builds each index's field list as "A;B", putting "-" before every column of a descending
  // index. A column number outside 1..FieldCount still adds the separator and mark, but no name.
  std::vector<TZrvViewerIndex> Indexes() const override {
    std::vector<TZrvViewerIndex> indexes;
    for (const std::string& name : FSource.Table().IndexNames()) {
      const TZrvMemoryTable::TIndex* index = FSource.Table().FindIndex(name);
      TZrvViewerIndex shown{name, {}, {}};
      for (const int32_t column : index->Columns) {
        if (!shown.Fields.empty()) shown.Fields += ';';
        if (index->Descending) shown.Fields += '-';
        if (column >= 1 && size_t(column) <= FRecordSet.FieldCount())
          shown.Fields += FRecordSet.Field(size_t(column - 1)).FieldName();
      }
      indexes.push_back(std::move(shown));
    }
    return indexes;
  }
  std::string IndexName() const override { return FSource.IndexName(); }
  // The row source also refuses while editing, but the browse check raises a dataset error first.
  // After a change, First moves the cursor to the top of the new order.
  void SetIndexName(std::string_view name) override {
    if (FRecordSet.State() != client::dsBrowse)
      throw client::EZrvDataSetError("The order can only change while no row is edited");
    const std::string text(name);
    const int32_t result = FSource.SetIndexName(text);
    if (result < 0)
      throw client::EZarvoDBError(result, "Setting index \"" + text + "\"",
                                  FSource.ErrorMessage(result));
    FRecordSet.First();
  }

private:
  // FSource is declared before FRecordSet, so it is built first and the record set can be
  // constructed over it; the destructor closes the record set before either member is destroyed.
  TZrvMemoryRowSource FSource;
  client::TZrvRecordSet FRecordSet;
  std::string FFile;
};

} // namespace

// The table is held by shared_ptr, so the returned reference stays valid when Tables grows.
TZrvMemoryTable& TZrvMemoryDatabase::AddTable(std::string name, int32_t level) {
  Tables.push_back(std::make_shared<TZrvMemoryTable>(std::move(name), level));
  return *Tables.back();
}

// The first table whose name matches wins.
std::shared_ptr<TZrvMemoryTable> TZrvMemoryDatabase::FindTable(std::string_view name) const {
  const std::string_view wanted = WithoutTableExtension(name);
  for (const auto& table : Tables)
    if (SameText(table->Name(), wanted)) return table;
  return nullptr;
}

// A database at an already registered location takes over that slot in the list, keeping its
// place. If the old one is connected, Disconnect runs before it is destroyed.
TZrvMemoryDatabase& TZrvMemoryConnection::AddDatabase(std::string_view location) {
  auto database = std::make_unique<TZrvMemoryDatabase>();
  database->Location = ExcludeTrailingDelimiter(location);
  database->Type = SameText(ExtractFileExt(database->Location), kDatabaseFileExtension)
                       ? dbtSingleFile
                       : dbtDirectory;
  for (auto& existing : FDatabases) {
    if (SameText(existing->Location, database->Location)) {
      if (FDatabase == existing.get()) Disconnect();
      existing = std::move(database);
      return *existing;
    }
  }
  FDatabases.push_back(std::move(database));
  return *FDatabases.back();
}

TZrvMemoryDatabase* TZrvMemoryConnection::FindDatabase(std::string_view location) {
  const std::string key = ExcludeTrailingDelimiter(location);
  for (auto& database : FDatabases)
    if (SameText(database->Location, key)) return database.get();
  return nullptr;
}

// Disconnecting first means a failed Connect leaves nothing connected. ConnectCount counts only
// successful connects.
void TZrvMemoryConnection::Connect(std::string_view location, bool readOnly, bool exclusive) {
  Disconnect();
  TZrvMemoryDatabase* database = FindDatabase(location);
  if (database == nullptr)
    throw client::EZarvoDBError(ZRV_ERR_DATABASE_NOT_FOUND,
                                "Opening database \"" + std::string(location) + "\"",
                                "Database not found");
  FDatabase = database;
  // Read-only when either the caller asks for it or the database is registered that way.
  FReadOnly = readOnly || database->ReadOnly;
  ++FConnectCount;
}

void TZrvMemoryConnection::Disconnect() {
  FDatabase = nullptr;
  FReadOnly = false;
}

std::string TZrvMemoryConnection::Location() const {
  return FDatabase ? FDatabase->Location : std::string();
}

TZrvDatabaseType TZrvMemoryConnection::DatabaseType() const {
  return FDatabase ? FDatabase->Type : dbtDirectory;
}

bool TZrvMemoryConnection::ReadOnly() const {
  return FReadOnly;
}

bool TZrvMemoryConnection::Managed() const {
  return FDatabase && FDatabase->Managed;
}

// TableNames and OpenTable go through this check, so they throw a dataset error while
// disconnected.
void TZrvMemoryConnection::CheckConnected() const {
  if (FDatabase == nullptr) throw client::EZrvDataSetError("The database is not connected");
}

std::vector<std::string> TZrvMemoryConnection::TableNames() {
  CheckConnected();
  std::vector<std::string> names;
  for (const auto& table : FDatabase->Tables)
    names.push_back(table->Name());
  return names;
}

std::unique_ptr<TZrvViewerTable> TZrvMemoryConnection::OpenTable(std::string_view name,
                                                                 bool readOnly) {
  CheckConnected();
  std::shared_ptr<TZrvMemoryTable> table = FDatabase->FindTable(name);
  if (!table)
    throw client::EZarvoDBError(ZRV_ERR_CANNOT_OPEN_TABLE, "Opening dataset", "Cannot open table");
  std::string file;
  // Only directory databases give a table a file name. For example, location "/tmp/shop" and table
  // "T3" give "/tmp/shop/T3.dat"; single-file databases leave it empty. The stored name is used,
  // not the name that was asked for.
  if (FDatabase->Type == dbtDirectory)
    file = FDatabase->Location + "/" + table->Name() + std::string(kTableFileExtension);
  auto opened = std::make_unique<TMemoryViewerTable>(std::move(table), readOnly || FReadOnly,
                                                     std::move(file));
  // The record set is opened before returning, so callers get a cursor that is ready to read.
  opened->RecordSet().Open();
  return opened;
}

} // namespace zarvo
