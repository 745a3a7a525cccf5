// The database connection the viewer's windows work with.
//
// The windows see a database only through this small interface, so they
// hold no knowledge of the engine: the engine-backed connection
// (ZrvEngineConnection.h) drives the C interface (include/zarvo/zarvo.h)
// through the dataset components. The workbench and its tests use that one
// connection, the tests on real databases made in temporary folders.
//
// A connection is connected to at most one database at a time. A database
// is named by its location: a directory of table files, or a single-file
// database (a file ending in ".zrvd"). While connected, the connection lists
// the database's table names and opens tables as record sets.
//
// Errors: an operation that fails raises client::EZrvDataSetError, or its
// subclass client::EZarvoDBError when an engine result code is behind it;
// what() is the message the window shows to the user, for example
// "Opening database \"/data/shop\": Database not found".
//
// Not thread-safe: the viewer uses its connection from the main thread.
#pragma once

#include "client/ZrvRecordSet.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

enum TZrvDatabaseType { dbtDirectory, dbtSingleFile };

// One index of a table as the windows show it.
struct TZrvViewerIndex {
  std::string Name;
  std::string Fields;  // "Name", "-Price" (descending), "Price;-Name"; "" when not known
  std::string Options; // "unique", "system", ... separated by ", "; "" for none
};

// Who uses a table, from its lock file: every session of every program that
// has it open (the window's own included).
struct TZrvTableHolder {
  std::string UserName; // UTF-8
  int Lock = 0;         // 1 read, -1 write, 0 none
  int32_t EditedRecord = 0;
};
struct TZrvTableUsageView {
  bool Shared = false; // false: no lock file (exclusive, or not an engine table)
  int64_t ChangeCounter = 0;
  int TableLock = 0; // n > 0 readers, -1 a writer, 0 free
  std::vector<TZrvTableHolder> Holders;
};

// One opened table: a record set over its rows and what the window needs to
// know about it. Destroying it closes the record set.
class TZrvViewerTable {
public:
  virtual ~TZrvViewerTable() = default;

  // The record set over the table's rows. It is open when OpenTable returns
  // and lives as long as this object. Read-only when the table was opened
  // read-only or cannot be changed (see CanModify of the record set).
  virtual client::TZrvRecordSet& RecordSet() = 0;
  // The table's name as the tables list shows it.
  virtual std::string TableName() const = 0;
  // The full path of the table's data file; "" for a table inside a
  // single-file database.
  virtual std::string TableFile() const = 0;
  // The names of the table's indexes, in the table's order; empty when it
  // has none or they are not known.
  virtual std::vector<std::string> IndexNames() const = 0;

  // The table's indexes with their fields and options, read now: an index
  // made since the table was opened is listed too when the table can see
  // it. Empty when they cannot be read.
  virtual std::vector<TZrvViewerIndex> Indexes() const = 0;

  // The index that orders the rows of RecordSet(); "" while they are in
  // record order (the order every table opens in).
  virtual std::string IndexName() const = 0;
  // Orders the rows by the index `name` (one of IndexNames()), or in record
  // order for "". Requires the record set open and browsing (no row being
  // edited or inserted). Afterwards the record set is on the first row of
  // the new order; positions, RecNo and the rows ReadRows visits follow the
  // new order, bookmarks stay valid. Raises when the index cannot be used
  // (unknown, or dropped since the table was opened): the order and the
  // current row stay as they were.
  virtual void SetIndexName(std::string_view name) = 0;

  // Shows only the rows meeting `condition` (a ZarvoPL condition; "" shows
  // every row); the record set is then on its first row. A condition that
  // is refused raises client::EZrvDataSetError whose message is the
  // engine's, with the place in the text ("... (at character 8)") when it is
  // known; the rows shown stay as they were. The default serves no filter.
  virtual void SetFilter(std::string_view condition);

  // Who uses the table now. The default: not shared.
  virtual TZrvTableUsageView Usage() const { return {}; }
};

class TZrvViewerConnection {
public:
  virtual ~TZrvViewerConnection() = default;

  // Connects to the database at `location` (without trailing "/"),
  // disconnecting first. `readOnly` and `exclusive` are the open mode asked
  // for; the connection may end up read-only when only that works. Raises on
  // failure and is then disconnected.
  virtual void Connect(std::string_view location, bool readOnly, bool exclusive) = 0;
  // Disconnects. Tables opened through the connection must be destroyed
  // before. Never fails; no-op when not connected.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;

  // The connected database: its location ("" when not connected), its type,
  // whether it was opened read-only and whether it is a managed database
  // (one that keeps a catalogue of its tables).
  virtual std::string Location() const = 0;
  virtual TZrvDatabaseType DatabaseType() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool Managed() const = 0;

  // The names of the connected database's tables, in the database's order.
  // Raises when not connected or the list cannot be read.
  virtual std::vector<std::string> TableNames() = 0;
  // Opens the table `name` (as listed, or the table's file name with its
  // extension) and its record set. `readOnly` opens it for reading only.
  // Raises when not connected or the table cannot be opened.
  virtual std::unique_ptr<TZrvViewerTable> OpenTable(std::string_view name, bool readOnly) = 0;
};

} // namespace zarvo
