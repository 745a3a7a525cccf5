/*
 * Implements the connection: settings locked while connected, connecting and disconnecting through
 * the engine's session calls, whole-database operations, and turning negative engine results into
 * exceptions. A process-wide, mutex-guarded list holds each connection between registration in
 * Open and removal in Close, so Open can refuse a duplicate DatabaseName and the static password
 * callback can map a session handle back to its connection. Open registers before opening the
 * database and unregisters on any failure. ErrorMessage remembers the engine error it last showed
 * so an old one is not appended to a later failure.
 */
#include "client/ZrvDatabase.h"

#include "client/ZrvClientText.h"
#include "client/ZrvDataSet.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zarvo::client {
namespace {

// Every live (connected) connection, for the duplicate-name check and for
// finding the connection of a session in the password callback.
struct TConnectionList {
  std::mutex Lock;
  std::vector<TZrvDatabase*> Items;
  TZrvDatabase::TPasswordEvent GlobalHandler;
};

TConnectionList& Connections() {
  // Built on first use, and initialized once even if several threads call this first at the same
  // time.
  static TConnectionList list;
  return list;
}

// Copies UTF-8 text as 8-bit engine text into a fixed character array, cut
// to `limit` characters. Text without an 8-bit form is refused.
void PutFixedText(std::string_view text, char* field, size_t capacity, size_t limit,
                  std::string_view what) {
  std::string stored;
  // Refused text throws before the field is touched.
  if (!Utf8ToStored(text, TZrvCodePage::Windows1252, stored))
    throw EZrvDataSetError("The " + std::string(what) +
                           " contains characters the engine cannot store");
  // Leaves room for the terminating zero: with capacity 128, limit 127 and 200 stored bytes, 127
  // bytes are copied and the memset keeps the rest zero.
  stored.resize(std::min({stored.size(), limit, capacity - 1}));
  std::memset(field, 0, capacity);
  std::memcpy(field, stored.data(), stored.size());
}

const ZrvWideChar* WideOrNull(const std::u16string& text) {
  // An empty password or key text is passed as nullptr rather than as an empty string.
  return text.empty() ? nullptr : text.c_str();
}

} // namespace

std::string ResultCodeMessage(int32_t code) {
  std::string message(128, '\0');
  // A length at or above the buffer size is taken as the size needed, and the call is repeated
  // with one extra byte for the terminator.
  int32_t length = ZrvGetErrorMessage(code, message.data(), int32_t(message.size()));
  if (length >= int32_t(message.size())) {
    message.assign(size_t(length) + 1, '\0');
    length = ZrvGetErrorMessage(code, message.data(), int32_t(message.size()));
  }
  // Clamping keeps a negative or still oversized length in range: -3 gives an empty string, and
  // 200 with a 129-byte buffer is cut to 128.
  message.resize(size_t(std::clamp<int32_t>(length, 0, int32_t(message.size()) - 1)));
  return message;
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

TZrvDatabase::~TZrvDatabase() {
  // Close runs first so the datasets are told while the session exists; afterwards they only lose
  // their pointer back to this connection.
  Close();
  for (TZrvDataSet* dataSet : FDataSets)
    dataSet->FDatabase = nullptr;
}

void TZrvDatabase::SetGlobalPasswordHandler(TPasswordEvent handler) {
  TConnectionList& list = Connections();
  // The handler is shared with PasswordCallback, which copies it under the same lock.
  std::lock_guard guard(list.Lock);
  list.GlobalHandler = std::move(handler);
}

void TZrvDatabase::CheckDisconnected() const {
  if (Connected()) throw EZrvDataSetError("Cannot change the database settings when connected");
}

void TZrvDatabase::CheckConnected() const {
  if (!Connected()) throw EZrvDataSetError("The database \"" + FLocation + "\" is not connected");
}

void TZrvDatabase::SetDatabaseName(std::string_view name) {
  if (Connected()) throw EZrvDataSetError("Cannot change the database name when connected");
  FDatabaseName = name;
}

void TZrvDatabase::SetLocation(std::string_view location) {
  CheckDisconnected();
  FLocation = location;
}

void TZrvDatabase::SetPrivateDir(std::string_view directory) {
  CheckDisconnected();
  FPrivateDir = directory;
}

void TZrvDatabase::SetUserName(std::string_view name) {
  CheckDisconnected();
  FUserName = name;
}

void TZrvDatabase::SetReadOnly(bool value) {
  CheckDisconnected();
  FReadOnly = value;
}

void TZrvDatabase::SetExclusive(bool value) {
  CheckDisconnected();
  FExclusive = value;
}

void TZrvDatabase::SetFlushMode(TZrvFlushMode mode) {
  CheckDisconnected();
  FFlushMode = mode;
}

void TZrvDatabase::SetPassword(std::u16string_view password) {
  CheckDisconnected();
  FPassword = password;
}

void TZrvDatabase::SetKeyText(std::u16string_view keyText) {
  CheckDisconnected();
  FKeyText = keyText;
}

void TZrvDatabase::SetDatabaseType(TZrvDatabaseType type) {
  CheckDisconnected();
  FDatabaseType = type;
}

void TZrvDatabase::SetManagementLevel(int32_t level) {
  CheckDisconnected();
  FManagementLevel = level;
}

void TZrvDatabase::SetEncryptionKind(int32_t kind) {
  CheckDisconnected();
  FEncryptionKind = kind;
}

void TZrvDatabase::SetCacheSize(int32_t kilobytes) {
  // When connected the engine is asked first, so a failing call leaves the old value stored; 0 is
  // stored but not sent.
  if (Connected() && kilobytes != 0)
    Check(ZrvSetCacheSize(FSession, kilobytes), "Setting cache size");
  FCacheKilobytes = kilobytes;
}

void TZrvDatabase::SetPageSizes(int32_t indexPageSize, int32_t blobBlockSize) {
  // Stored before forwarding: the values stay set even if the engine call throws, and the next
  // Open sends them.
  FIndexPageSize = indexPageSize;
  FBlobBlockSize = blobBlockSize;
  if (Connected() && (indexPageSize != 0 || blobBlockSize != 0))
    Check(ZrvSetPageSizes(FSession, indexPageSize, blobBlockSize), "Setting page sizes");
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

std::string TZrvDatabase::ErrorMessage(int32_t code) const {
  std::string message = ResultCodeMessage(code);
  const std::string detail = LastEngineError();
  // The session keeps its last engine error until the next one: an error
  // already shown with another result belongs to an earlier failure. The
  // same failure again (same result, same error) records the same error
  // again, and gets the same full message.
  if (detail == FSeenEngineError && code != FSeenResult) return message;
  FSeenEngineError = detail;
  FSeenResult = code;
  // Drops the "number\n" prefix: "17\nText" gives "Text". Without a newline, find returns npos,
  // npos + 1 wraps to 0, and the whole detail is kept.
  const std::string text = detail.substr(std::min(detail.find('\n') + 1, detail.size()));
  // Nothing is appended when the session has no error or its text equals the code's own text.
  if (!text.empty() && text != message) message += " (" + text + ")";
  return message;
}

std::string TZrvDatabase::LastEngineError() const {
  if (FSession == 0) return {};
  std::string detail(512, '\0');
  const int32_t number = ZrvGetLastError(FSession, detail.data(), int32_t(detail.size()));
  // A non-positive number means the session has no recorded error.
  if (number <= 0) return {};
  // The text ends at the first zero byte within the 512-byte buffer.
  detail.resize(strnlen(detail.c_str(), detail.size()));
  return std::to_string(number) + "\n" + detail;
}

int32_t TZrvDatabase::Check(int32_t result, std::string_view operation) const {
  if (result < 0) throw EZarvoDBError(result, operation, ErrorMessage(result));
  return result;
}

// ---------------------------------------------------------------------------
// Connecting
// ---------------------------------------------------------------------------

void TZrvDatabase::Open() {
  if (Connected()) return;
  if (FLocation.empty()) throw EZrvDataSetError("The database has no location");
  // A throwing BeforeConnect stops the connect before anything has changed.
  if (BeforeConnect) BeforeConnect(*this);
  TConnectionList& list = Connections();
  {
    std::lock_guard guard(list.Lock);
    if (!FDatabaseName.empty())
      for (const TZrvDatabase* other : list.Items)
        if (SameName(other->FDatabaseName, FDatabaseName))
          throw EZrvDataSetError("Duplicate database name: \"" + FDatabaseName + "\"");
  }

  // A negative session is a result code; with no session there is no recorded error, so only the
  // code's text is used.
  const int32_t session = ZrvCreateSession(FLocation.c_str());
  if (session < 0)
    throw EZarvoDBError(session, "Connecting to database \"" + FLocation + "\"",
                        ResultCodeMessage(session));
  FSession = session;
  // Snapshot of any error the session already holds: with FSeenResult 0, no negative code matches,
  // so an equal error is never appended to the first failure.
  FSeenEngineError = LastEngineError();
  FSeenResult = 0;
  try {
    // Read from the engine and written back, so only the fields set below change.
    ZrvSessionInfo info{};
    Check(ZrvGetSessionInfo(FSession, &info), "Establishing session \"" + FLocation + "\"");
    if (!FPrivateDir.empty())
      PutFixedText(FPrivateDir, info.PrivateDir, sizeof info.PrivateDir, kMaxPrivateDir,
                   "private directory");
    if (!FUserName.empty())
      PutFixedText(FUserName, info.UserName, sizeof info.UserName, kMaxUserName, "user name");
    Check(ZrvSetSessionInfo(FSession, &info), "Establishing session \"" + FLocation + "\"");
    if (FIndexPageSize != 0 || FBlobBlockSize != 0)
      Check(ZrvSetPageSizes(FSession, FIndexPageSize, FBlobBlockSize), "Setting page sizes");
    if (FCacheKilobytes != 0)
      Check(ZrvSetCacheSize(FSession, FCacheKilobytes), "Setting cache size");
    Check(ZrvSetPasswordCallback(FSession, &PasswordCallback, nullptr),
          "Establishing session \"" + FLocation + "\"");
    // The list must know the session before a table can ask for a password.
    {
      std::lock_guard guard(list.Lock);
      list.Items.push_back(this);
    }

    // For example, Exclusive with tfmSecure gives ZRV_DB_EXCLUSIVE | ZRV_DB_FLUSH_ON_WRITE.
    int32_t flags = (FReadOnly ? ZRV_DB_READ_ONLY : 0) | (FExclusive ? ZRV_DB_EXCLUSIVE : 0) |
                    (FFlushMode != tfmFast ? ZRV_DB_FLUSH_ON_WRITE : 0);
    const std::string operation = "Opening database \"" + FLocation + "\"";
    int32_t result = ZrvOpenDatabase(FSession, FLocation.c_str(), WideOrNull(FKeyText),
                                     WideOrNull(FPassword), flags);
    // If the retry also fails, result still holds the first answer, so Check reports the not-found
    // result.
    if (result == ZRV_ERR_DATABASE_NOT_FOUND && !FReadOnly && !FExclusive) {
      flags |= ZRV_DB_READ_ONLY | ZRV_DB_EXCLUSIVE;
      if (ZrvOpenDatabase(FSession, FLocation.c_str(), WideOrNull(FKeyText), WideOrNull(FPassword),
                          flags) >= 0) {
        result = 0;
        // The flags stay changed after Close and apply to the next Open.
        FReadOnly = FExclusive = true;
      }
    }
    Check(result, operation);

    int32_t management = 0;
    int32_t encryption = 0;
    Check(ZrvGetDatabaseInfo(FSession, &management, &encryption), operation);
    FManagementLevel = management;
    FEncryptionKind = encryption;
    // Check returns the type itself; any value other than single-file counts as a directory
    // database.
    FDatabaseType = Check(ZrvGetDatabaseType(FSession), operation) == ZRV_DATABASE_SINGLE_FILE
                        ? dbtSingleFile
                        : dbtDirectory;
  } catch (...) {
    {
      std::lock_guard guard(list.Lock);
      std::erase(list.Items, this);
    }
    ZrvCloseSession(FSession);
    FSession = 0;
    throw;
  }
  // Outside the try: if AfterConnect throws, the connection stays open.
  if (AfterConnect) AfterConnect(*this);
}

void TZrvDatabase::Close() {
  if (!Connected()) return;
  if (BeforeDisconnect) {
    try {
      BeforeDisconnect(*this);
    } catch (...) {
      // Disconnecting never fails; a failing listener does not stop it.
    }
  }
  // Closing a dataset may detach others that depend on it; walk a copy.
  const std::vector<TZrvDataSet*> dataSets = FDataSets;
  for (TZrvDataSet* dataSet : dataSets) {
    // Datasets detached by an earlier Disconnecting are skipped, so each still-attached one is
    // told once.
    if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) != FDataSets.end())
      dataSet->Disconnecting();
  }
  {
    TConnectionList& list = Connections();
    std::lock_guard guard(list.Lock);
    // Unregistered before the session closes, so from here the callback finds no connection for
    // this handle.
    std::erase(list.Items, this);
  }
  ZrvCloseSession(FSession);
  FSession = 0;
  FInTransaction = false; // the engine rolled it back
  if (AfterDisconnect) {
    try {
      AfterDisconnect(*this);
    } catch (...) {
    }
  }
}

int32_t TZrvDatabase::PasswordCallback(ZrvSession session, const ZrvWideChar* tableName,
                                       ZrvWideChar* password, void*) {
  // If several entries share the handle, the last match wins.
  TZrvDatabase* connection = nullptr;
  TPasswordEvent handler;
  {
    TConnectionList& list = Connections();
    std::lock_guard guard(list.Lock);
    for (TZrvDatabase* item : list.Items)
      if (item->FSession == session) connection = item;
    // 1 reports that no password was given and ends the callback, here because no live connection
    // owns the session.
    if (connection == nullptr) return 1;
    // Copied under the lock, so the handler runs outside it and SetGlobalPasswordHandler may
    // replace the global one meanwhile.
    handler = connection->OnPassword ? connection->OnPassword : list.GlobalHandler;
  }
  if (!handler || password == nullptr) return 1;
  std::u16string name;
  if (tableName != nullptr) name = tableName;
  std::u16string answer;
  try {
    // The handler runs on the thread of the call that opened the table.
    if (!handler(*connection, name, answer)) return 1;
  } catch (...) {
    return 1; // an exception must not cross the engine
  }
  // A 100-character answer writes 80 characters and a terminator at index 80, so the engine's
  // buffer must hold kMaxPassword + 1 units.
  const size_t length = std::min(answer.size(), kMaxPassword);
  std::copy_n(answer.begin(), length, password);
  password[length] = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Database operations
// ---------------------------------------------------------------------------

void TZrvDatabase::CreateDatabase() {
  // Refused while connected, with the same message SetDatabaseName uses.
  if (Connected()) throw EZrvDataSetError("Cannot change the database name when connected");
  if (FLocation.empty()) throw EZrvDataSetError("The database has no location");
  // A session of its own, closed on every path and never kept in FSession.
  const int32_t session = ZrvCreateSession(FLocation.c_str());
  if (session < 0)
    throw EZarvoDBError(session, "Establishing session \"" + FLocation + "\"",
                        ResultCodeMessage(session));
  const int32_t type =
      FDatabaseType == dbtSingleFile ? ZRV_DATABASE_SINGLE_FILE : ZRV_DATABASE_DIRECTORY;
  const int32_t result = ZrvCreateDatabase(session, type, FLocation.c_str(), FManagementLevel,
                                           FEncryptionKind, WideOrNull(FPassword));
  if (result < 0) {
    // The message needs the session's recorded error; read it before closing.
    FSession = session;
    // Clearing the seen error makes any error the session recorded count as new, so it is
    // appended.
    FSeenEngineError.clear();
    std::string message = ErrorMessage(result);
    // Reset before closing so Connected() stays false after the exception.
    FSession = 0;
    ZrvCloseSession(session);
    throw EZarvoDBError(result, "Creating database \"" + FLocation + "\"", message);
  }
  ZrvCloseSession(session);
}

std::vector<std::string> TZrvDatabase::TableNames() {
  CheckConnected();
  std::string buffer(1024, '\0');
  int32_t length = Check(ZrvGetTableNames(FSession, buffer.data(), int32_t(buffer.size())),
                         "Reading table names");
  // Same grow-and-retry as ResultCodeMessage, starting with 1024 bytes.
  if (length >= int32_t(buffer.size())) {
    buffer.assign(size_t(length) + 1, '\0');
    length = Check(ZrvGetTableNames(FSession, buffer.data(), int32_t(buffer.size())),
                   "Reading table names");
  }
  buffer.resize(std::min(size_t(length), buffer.size() - 1));
  std::vector<std::string> names;
  size_t start = 0;
  // Splits on ';' and skips empty pieces: "A;;B" gives "A" and "B". The <= also runs once for an
  // empty buffer, which yields no names.
  while (start <= buffer.size()) {
    const size_t end = std::min(buffer.find(';', start), buffer.size());
    if (end > start) names.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool TZrvDatabase::TableExists(std::string_view name) {
  CheckConnected();
  const std::string text(name);
  // A positive answer means the table exists, 0 means it does not, and a negative one throws.
  return Check(ZrvTableExists(FSession, text.c_str()), "Checking table \"" + text + "\"") > 0;
}

void TZrvDatabase::AddTable(std::string_view tableFile) {
  CheckConnected();
  const std::string text(tableFile);
  const int32_t relation =
      Check(ZrvAddTable(FSession, text.c_str()), "Adding table \"" + text + "\"");
  ZrvCloseTable(relation);
}

void TZrvDatabase::RemoveTable(std::string_view name) {
  CheckConnected();
  const std::string text(name);
  Check(ZrvRemoveTable(FSession, text.c_str()), "Removing table \"" + text + "\"");
}

void TZrvDatabase::CompressDatabase() {
  CheckConnected();
  Check(ZrvCompressDatabase(FSession), "Compressing database \"" + FLocation + "\"");
}

void TZrvDatabase::RefreshDataSets() {
  // A copy, and only active datasets are refreshed.
  const std::vector<TZrvDataSet*> dataSets = FDataSets;
  for (TZrvDataSet* dataSet : dataSets)
    if (dataSet->Active()) dataSet->Refresh();
}

void TZrvDatabase::Attach(TZrvDataSet& dataSet) {
  // Attaching twice keeps one entry.
  if (std::find(FDataSets.begin(), FDataSets.end(), &dataSet) == FDataSets.end())
    FDataSets.push_back(&dataSet);
}

void TZrvDatabase::Detach(TZrvDataSet& dataSet) {
  // Detaching a dataset that is not attached does nothing.
  std::erase(FDataSets, &dataSet);
}

} // namespace zarvo::client
