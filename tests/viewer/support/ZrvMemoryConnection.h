// A viewer connection to databases held in memory (ZrvMemoryTable.h), for
// the workbench's tests (the workbench itself always works through the
// engine).
//
// Databases are registered under a location before connecting. Connecting
// to a location compares it without regard to ASCII case and without
// trailing "/", as file names are matched; an unknown location fails as a
// missing database does:
//   Opening database "<location>": Database not found
// Table names are matched the same way, with or without the ".dat"
// extension of a table file. Opening a table that does not exist fails with
//   Opening dataset: Cannot open table
// A database registered read-only connects read-only whatever is asked.
//
// Not thread-safe: used from the main thread.
#pragma once

#include "tests/viewer/support/ZrvMemoryTable.h"
#include "viewer/model/ZrvViewerConnection.h"

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

struct TZrvMemoryDatabase {
  std::string Location;
  TZrvDatabaseType Type = dbtDirectory;
  bool Managed = false;
  bool ReadOnly = false;
  std::vector<std::shared_ptr<TZrvMemoryTable>> Tables;

  // Adds an empty table; -> the table, for adding columns and rows.
  TZrvMemoryTable& AddTable(std::string name, int32_t level = 4);
  // The table named `name` (see the file comment); null when none.
  std::shared_ptr<TZrvMemoryTable> FindTable(std::string_view name) const;
};

class TZrvMemoryConnection : public TZrvViewerConnection {
public:
  // Registers a database at `location` (replacing one registered there).
  // A location ending in ".zrvd" is a single-file database.
  TZrvMemoryDatabase& AddDatabase(std::string_view location);
  // The registered database at `location`; null when none.
  TZrvMemoryDatabase* FindDatabase(std::string_view location);
  // How often Connect succeeded; lets tests see reconnects.
  int32_t ConnectCount() const { return FConnectCount; }

  void Connect(std::string_view location, bool readOnly, bool exclusive) override;
  void Disconnect() override;
  bool Connected() const override { return FDatabase != nullptr; }
  std::string Location() const override;
  TZrvDatabaseType DatabaseType() const override;
  bool ReadOnly() const override;
  bool Managed() const override;
  std::vector<std::string> TableNames() override;
  std::unique_ptr<TZrvViewerTable> OpenTable(std::string_view name, bool readOnly) override;

private:
  void CheckConnected() const;

  std::vector<std::unique_ptr<TZrvMemoryDatabase>> FDatabases;
  TZrvMemoryDatabase* FDatabase = nullptr; // the connected one
  bool FReadOnly = false;
  int32_t FConnectCount = 0;
};

} // namespace zarvo
