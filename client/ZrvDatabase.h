// TZrvDatabase: a connection to one database through the engine's C
// interface (include/zarvo/zarvo.h).
//
// A connection owns one session handle from connect to disconnect. Datasets
// (ZrvDataSet.h) attach to a connection; disconnecting closes the open ones
// first, then the session (which closes its statements, cursors and
// relations). Every live connection is registered in one process-wide list:
// two live connections never share a non-empty DatabaseName, and the
// password callback finds the connection of a session there.
//
// Connecting:
//   1. A live connection with the same DatabaseName fails with
//      Duplicate database name: "<name>".
//   2. A session is created for Location (a location with ";" addresses a
//      server) and given its settings: private directory (at most 127
//      characters), user name (at most 40), page sizes, password callback.
//   3. The database is opened with the open flags (read-only, exclusive,
//      flush on write unless FlushMode is tfmFast). When the engine answers
//      "Database not found" to a shared read/write open, the open is tried
//      once more read-only and exclusive; if that works the connection is
//      read-only and exclusive from then on.
//   4. On failure the session is closed again and EZarvoDBError is raised:
//      Opening database "<location>": <engine message>.
//   5. The management level, the encryption kind and the database type are
//      read back.
//
// Password event: when a table cannot be opened for a wrong password, the
// engine asks the connection of the session. OnPassword, or when it is empty
// the process-wide handler SetGlobalPasswordHandler installs, gets the table
// name and returns true with a password to try (at most 80 characters are
// passed on); false, or no handler, gives up and the open fails.
//
// Errors: engine failures raise EZarvoDBError ("operation: engine
// message"); wrong use (changing settings while connected, using a
// disconnected connection) raises EZrvDataSetError.
//
// Thread-safety: one connection with its datasets is used by one thread at a
// time; different connections may be used from different threads (the
// process-wide list is guarded).
#pragma once

#include "client/ZrvDataSetError.h"
#include "zarvo/zarvo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::client {

class TZrvDataSet;

enum TZrvDatabaseType : uint8_t { dbtDirectory, dbtSingleFile };
// tfmDefault and tfmSecure flush to the files on every write; tfmFast leaves
// flushing to the engine.
enum TZrvFlushMode : uint8_t { tfmDefault, tfmSecure, tfmFast };

class TZrvDatabase {
public:
  using TEvent = std::function<void(TZrvDatabase&)>;
  // Gets the table name; returns true with `password` filled to try it.
  using TPasswordEvent =
      std::function<bool(TZrvDatabase&, const std::u16string& tableName, std::u16string& password)>;

  static constexpr size_t kMaxPrivateDir = 127;
  static constexpr size_t kMaxUserName = 40;
  static constexpr size_t kMaxPassword = 80;

  TZrvDatabase() = default;
  // Disconnects; attached datasets are closed and detached.
  ~TZrvDatabase();
  TZrvDatabase(const TZrvDatabase&) = delete;
  TZrvDatabase& operator=(const TZrvDatabase&) = delete;

  TEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TPasswordEvent OnPassword;

  // The handler used by connections without OnPassword (empty: none).
  static void SetGlobalPasswordHandler(TPasswordEvent handler);

  // --- Settings: changing them while connected raises EZrvDataSetError
  // ("Cannot change the database settings when connected"). Text is UTF-8.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view name);
  const std::string& Location() const { return FLocation; }
  void SetLocation(std::string_view location);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(std::string_view directory);
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string_view name);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  TZrvFlushMode FlushMode() const { return FFlushMode; }
  void SetFlushMode(TZrvFlushMode mode);
  // Password and second key text of an encrypted database.
  void SetPassword(std::u16string_view password);
  void SetKeyText(std::u16string_view keyText);
  // Used by CreateDatabase; read back from the engine after connecting.
  TZrvDatabaseType DatabaseType() const { return FDatabaseType; }
  void SetDatabaseType(TZrvDatabaseType type);
  int32_t ManagementLevel() const { return FManagementLevel; }
  void SetManagementLevel(int32_t level);
  int32_t EncryptionKind() const { return FEncryptionKind; }
  void SetEncryptionKind(int32_t kind);
  // 0 keeps the engine's defaults. Forwarded at once when connected.
  void SetPageSizes(int32_t indexPageSize, int32_t blobBlockSize);
  // The page cache in kilobytes (at least 64; 0 keeps the engine's size).
  // The cache is the process's, shared by every connection: the last
  // connection to set it decides. Forwarded at once when connected.
  void SetCacheSize(int32_t kilobytes);
  int32_t CacheSize() const { return FCacheKilobytes; }

  // --- Connecting -------------------------------------------------------
  // Connects as the file comment describes; no-op when connected. Raises
  // EZrvDataSetError without a Location.
  void Open();
  // Closes the attached datasets, then the session. Never fails; no-op when
  // disconnected.
  void Close();
  bool Connected() const { return FSession != 0; }
  void SetConnected(bool connected) { connected ? Open() : Close(); }
  // The session handle; 0 when disconnected.
  ZrvSession SessionHandle() const { return FSession; }

  // --- Database operations ------------------------------------------------
  // Creates the database described by the settings (type, location,
  // management level, encryption kind, password). Refused while connected.
  void CreateDatabase();
  // The names of the tables, in the engine's order (UTF-8).
  std::vector<std::string> TableNames();
  bool TableExists(std::string_view name);
  // Adds a table file to / removes a table from a managed database.
  void AddTable(std::string_view tableFile);
  void RemoveTable(std::string_view name);
  // Compacts a single-file database.
  void CompressDatabase();
  // Refreshes every open dataset of the connection.
  void RefreshDataSets();

  // --- Transactions (ZrvDatabaseTransaction.cpp) ---------------------------
  // One transaction of the connection over all its tables: every change a
  // dataset posts meanwhile is kept only when Commit succeeds. Each raises
  // EZarvoDBError with the engine's message: StartTransaction while one
  // runs; Commit and Rollback while a written table is still in use (the
  // transaction runs on), or when a table cannot be committed or restored.
  // Rollback refreshes the open datasets, which then show the rows as they
  // were. Commit and Rollback without a transaction do nothing.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }

  // Raises EZarvoDBError for a negative `result` of the engine interface,
  // with `operation` and the engine's message; -> `result` otherwise.
  int32_t Check(int32_t result, std::string_view operation) const;
  // The engine's message for a negative result code: the code's text, and
  // in parentheses the engine error the session recorded for the failure
  // (one recorded since the previous message; an older one is not shown).
  std::string ErrorMessage(int32_t code) const;

private:
  friend class TZrvDataSet;

  void CheckDisconnected() const;
  void CheckConnected() const;
  static int32_t PasswordCallback(ZrvSession session, const ZrvWideChar* tableName,
                                  ZrvWideChar* password, void* userData);
  // The session's last engine error as "number\ntext"; "" when none.
  std::string LastEngineError() const;
  void Attach(TZrvDataSet& dataSet);
  void Detach(TZrvDataSet& dataSet);

  std::string FDatabaseName;
  std::string FLocation;
  std::string FPrivateDir;
  std::string FUserName;
  std::u16string FPassword;
  std::u16string FKeyText;
  bool FReadOnly = false;
  bool FExclusive = false;
  TZrvFlushMode FFlushMode = tfmDefault;
  TZrvDatabaseType FDatabaseType = dbtDirectory;
  int32_t FManagementLevel = 0;
  int32_t FEncryptionKind = 0;
  int32_t FIndexPageSize = 0;
  int32_t FBlobBlockSize = 0;
  int32_t FCacheKilobytes = 0;
  ZrvSession FSession = 0;
  bool FInTransaction = false;
  mutable std::string FSeenEngineError; // LastEngineError() when last looked at
  mutable int32_t FSeenResult = 0;      // the result code it was shown with
  std::vector<TZrvDataSet*> FDataSets;  // attached, open or not
};

// The engine's message for a result code, without a session (UTF-8).
std::string ResultCodeMessage(int32_t code);

} // namespace zarvo::client
