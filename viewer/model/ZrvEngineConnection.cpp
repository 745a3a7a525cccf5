/*
 * Adapts the engine's dataset components to the viewer's connection interface.
 * TZrvEngineConnection owns one client::TZrvDatabase and forwards connecting, state queries and
 * table listing to it. OpenTable wraps a client::TZrvTable in TEngineViewerTable, which opens the
 * table at once and serves as its own record set. Each open table keeps a reference to the
 * connection's database, so it relies on the connection staying alive. Index lists, filter errors
 * and usage all come from the open cursor and the database's session.
 */
#include "viewer/model/ZrvEngineConnection.h"

#include "client/ZrvDataSetError.h"
#include "client/ZrvDatabaseLocation.h"
#include "client/ZrvTable.h"

#include <cstring>

namespace zarvo {

namespace {

// "unique, system" for the ZRV_INDEX_* bits of an index.
std::string OptionsText(int32_t options) {
  // Option bits in the order they are named. For example, options with the unique and system bits
  // set give "unique, system", and options with no known bit give an empty text.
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

// An opened engine table: the table dataset, which is its own record set.
class TEngineViewerTable : public TZrvViewerTable {
public:
  // The table is opened inside the constructor, so a failed open throws out of construction and
  // OpenTable returns no table. Only directory databases record a table file name; for other
  // database types TableFile stays empty.
  TEngineViewerTable(client::TZrvDatabase& database, std::string_view name, bool readOnly)
      : FDatabase(database), FTable(&database) {
    FTable.SetTableName(name);
    FTable.SetReadOnly(readOnly);
    FTable.Open();
    // The file name is fixed while the table is open; read it once.
    if (database.DatabaseType() == client::dbtDirectory) FFile = FTable.TableFileName();
    // Index names are cached once here, while Indexes re-reads IndexDefs on every call. Both turn
    // an engine error into an empty list instead of failing.
    try {
      for (const client::TZrvIndexDef& index : FTable.IndexDefs())
        FIndexNames.push_back(index.Name);
    } catch (const client::EZarvoDBError&) {
      FIndexNames.clear(); // not known: the sort box offers record order only
    }
  }

  client::TZrvRecordSet& RecordSet() override { return FTable; }
  std::string TableName() const override { return FTable.TableName(); }
  std::string TableFile() const override { return FFile; }
  std::vector<std::string> IndexNames() const override { return FIndexNames; }
  std::vector<TZrvViewerIndex> Indexes() const override {
    std::vector<TZrvViewerIndex> indexes;
    try {
      for (const client::TZrvIndexDef& index : FTable.IndexDefs())
        indexes.push_back({index.Name, index.Fields, OptionsText(index.Options)});
    } catch (const client::EZarvoDBError&) {
      indexes.clear();
    }
    return indexes;
  }
  std::string IndexName() const override { return FTable.IndexName(); }
  void SetIndexName(std::string_view name) override {
    // Allowed only in browse state. While a row is being edited or inserted, this throws before
    // the cursor's index is touched.
    if (FTable.State() != client::dsBrowse)
      throw client::EZrvDataSetError("The order can only change while no row is edited");
    FTable.SetIndexName(name);
  }

  // Same browse-state rule as the index. Engine errors are rethrown as EZrvDataSetError, with the
  // expression position added when the engine knows it.
  void SetFilter(std::string_view condition) override {
    if (FTable.State() != client::dsBrowse)
      throw client::EZrvDataSetError("The filter can only change while no row is edited");
    try {
      FTable.SetFilter(condition);
      // An empty condition switches filtering off rather than applying an empty filter.
      FTable.SetFiltered(!condition.empty());
    } catch (const client::EZarvoDBError& error) {
      std::string message = error.what();
      // The position is zero-based and negative when unknown; the message shows it one-based, so
      // position 0 reads "at character 1".
      const int32_t position = ZrvGetExpressionErrorPosition(FDatabase.SessionHandle());
      if (position >= 0) message += " (at character " + std::to_string(position + 1) + ")";
      throw client::EZrvDataSetError(message);
    }
  }

  TZrvTableUsageView Usage() const override {
    TZrvTableUsageView view;
    ZrvTableUsage usage{};
    // The first call, without a slot buffer, only learns SlotCount. A failure or zero slots
    // returns a default view that is not shared and has no holders.
    if (ZrvGetTableUsage(FTable.CursorHandle(), &usage, nullptr, 0) != 0 || usage.SlotCount <= 0)
      return view;
    std::vector<ZrvTableUsageSlot> slots(size_t(usage.SlotCount));
    // The second call fills the slots. Shared is set only when both calls succeed.
    if (ZrvGetTableUsage(FTable.CursorHandle(), &usage, slots.data(), int32_t(slots.size())) != 0)
      return view;
    view.Shared = true;
    view.ChangeCounter = usage.ChangeCounter;
    view.TableLock = usage.TableLock;
    // Only taken slots become holders. The user name is measured with strnlen up to the field's
    // size, so a name that fills the whole field without a terminator is still read within bounds.
    for (const ZrvTableUsageSlot& slot : slots)
      if (slot.Taken)
        view.Holders.push_back(
            {std::string(slot.UserName, strnlen(slot.UserName, sizeof slot.UserName)), slot.Lock,
             slot.EditedRecord});
    return view;
  }

private:
  client::TZrvDatabase& FDatabase;
  client::TZrvTable FTable;
  std::string FFile;
  std::vector<std::string> FIndexNames;
};

} // namespace

TZrvEngineConnection::~TZrvEngineConnection() {
  Disconnect();
}

void TZrvEngineConnection::SetPasswordHandler(client::TZrvDatabase::TPasswordEvent handler) {
  FDatabase.OnPassword = std::move(handler);
}

void TZrvEngineConnection::Connect(std::string_view location, bool readOnly, bool exclusive) {
  // Any earlier database is closed first. A refused or failed connect therefore leaves nothing
  // connected.
  Disconnect();
  // A file that is no database would be taken for a member of its folder,
  // and the folder's control file written next to it: refused first.
  if (const std::string problem = client::DatabaseLocationProblem(location); !problem.empty())
    throw client::EZrvDataSetError("Opening database \"" + std::string(location) +
                                   "\": " + problem);
  FDatabase.SetLocation(location);
  FDatabase.SetReadOnly(readOnly);
  FDatabase.SetExclusive(exclusive);
  FDatabase.Open();
}

void TZrvEngineConnection::Disconnect() {
  FDatabase.Close();
}

// Empty while disconnected, whatever location was last set.
std::string TZrvEngineConnection::Location() const {
  return FDatabase.Connected() ? FDatabase.Location() : std::string();
}

TZrvDatabaseType TZrvEngineConnection::DatabaseType() const {
  // Every type other than single-file is reported as a directory database.
  return FDatabase.DatabaseType() == client::dbtSingleFile ? dbtSingleFile : dbtDirectory;
}

// Both are false while disconnected, whatever the database's settings are.
bool TZrvEngineConnection::ReadOnly() const {
  return FDatabase.Connected() && FDatabase.ReadOnly();
}

bool TZrvEngineConnection::Managed() const {
  return FDatabase.Connected() && FDatabase.ManagementLevel() > 0;
}

std::vector<std::string> TZrvEngineConnection::TableNames() {
  return FDatabase.TableNames();
}

std::unique_ptr<TZrvViewerTable> TZrvEngineConnection::OpenTable(std::string_view name,
                                                                 bool readOnly) {
  if (!FDatabase.Connected()) throw client::EZrvDataSetError("The database is not connected");
  // A table in a read-only database is always opened read-only, whatever the caller asked for.
  return std::make_unique<TEngineViewerTable>(FDatabase, name, readOnly || FDatabase.ReadOnly());
}

} // namespace zarvo
