// The viewer's connection to real databases: the engine through the dataset
// components (client/ZrvDatabase.h, client/ZrvTable.h) and the C interface.
//
// Connecting opens the database at the location with the open mode asked
// for; the database may end up read-only (ZrvDatabase.h tells when). Tables
// are opened by name, with or without the ".dat" of a table file; a table
// opened read-only, or in a read-only database, refuses changes. Index
// names come from the open table; when the engine cannot list them the list
// is empty. Ordering a table by an index sets the cursor's index
// (client::TZrvTable::SetIndexName); the engine answers a name it does not
// know with an error. Wrong passwords of tables go to the password event the
// viewer installs (SetPasswordHandler); without one the open fails.
//
// Errors are raised as the dataset components raise them (EZarvoDBError
// with the operation and the engine's message).
//
// Not thread-safe: used from the main thread.
#pragma once

#include "client/ZrvDatabase.h"
#include "viewer/model/ZrvViewerConnection.h"

#include <memory>
#include <string>

namespace zarvo {

class TZrvEngineConnection : public TZrvViewerConnection {
public:
  TZrvEngineConnection() = default;
  ~TZrvEngineConnection() override;

  // Asked for the password of a table that cannot be opened without one:
  // gets the table name, returns true with the password to try.
  void SetPasswordHandler(client::TZrvDatabase::TPasswordEvent handler);

  void Connect(std::string_view location, bool readOnly, bool exclusive) override;
  void Disconnect() override;
  bool Connected() const override { return FDatabase.Connected(); }
  std::string Location() const override;
  TZrvDatabaseType DatabaseType() const override;
  bool ReadOnly() const override;
  bool Managed() const override;
  std::vector<std::string> TableNames() override;
  std::unique_ptr<TZrvViewerTable> OpenTable(std::string_view name, bool readOnly) override;

  client::TZrvDatabase& Database() { return FDatabase; }

private:
  client::TZrvDatabase FDatabase;
};

} // namespace zarvo
