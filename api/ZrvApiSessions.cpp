// The C interface: sessions and databases.
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/qvCodePage.h"
#include "util/qvOSFileSystem.h"
#include "util/qvPath.h"

#include <algorithm>

using namespace zarvo;

namespace {

// Enters session `handle` for the body of an entry point (the boundary
// records errors there). Null when the handle is invalid.
TZrvLocalSession* Enter(int32_t handle, TZrvApiCall& call) {
  // Returns null for an unknown or closed handle, and every entry point below answers that with
  // ZRV_ERR_INVALID_SESSION before touching any argument.
  return call.EnterSession(handle);
}

// Table names arrive as UTF-8 or UTF-16 and go to the session as UTF-8 (the
// form of file names).
bool TableName(const char* text, std::string& out) {
  // Fails both on a text that ZrvApiUtf8Argument rejects and on an empty name, so callers map
  // either case to ZRV_ERR_WRONG_DATA_TYPE.
  return ZrvApiUtf8Argument(text, out) && !out.empty();
}

// The wide form reports nothing but the text; an empty result is how its callers detect a missing
// or empty name and answer ZRV_ERR_WRONG_CONTEXT.
std::string TableName(const char16_t* text) {
  return WideToUtf8(ZrvApiWideArgument(text));
}

// The protection kind of the catalogue of a managed database: what its new
// tables get by default. A database without catalogue has none ("None").
int32_t DatabaseEncryption(TZrvLocalSession& session) {
  // A database that is not managed reports kind 1, the same value returned when the catalogue
  // table cannot be found.
  if (!session.IsManaged()) return 1;
  // The catalogue is looked up by relation number; if it is not open, Table yields null and the
  // fallback of 1 applies.
  TZrvTable* catalogue = session.Table(session.RelationByName(TZrvLocalSession::kCatalogueTables));
  return catalogue != nullptr ? int32_t(catalogue->DataFile().ProtectionKind()) : 1;
}

} // namespace

extern "C" {

// Runs inside Guard, whose first argument is the code an entry point returns when its body fails
// in the engine; here that is ZRV_ERR_CANNOT_CREATE_SESSION.
ZRV_API int32_t ZrvCreateSession(const char* location) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_CREATE_SESSION, [&](TZrvApiCall& in) -> int32_t {
    std::string text;
    // A location containing ';' is refused with ZRV_ERR_WRONG_CONTEXT; any other text, including
    // an empty one, creates a local session.
    if (!ZrvApiUtf8Argument(location, text)) return ZRV_ERR_WRONG_DATA_TYPE;
    // Sessions on a database server are not part of this build yet.
    if (text.find(';') != std::string::npos) return ZRV_ERR_WRONG_CONTEXT;
    const int32_t handle = ZrvApi().CreateLocalSession(in);
    // A negative result from CreateLocalSession is already an interface code and goes back
    // unchanged.
    if (handle < 0) return handle;
    ZrvApi().Session(handle)->Services().SetNetworkId("AUTO");
    return handle;
  });
}

ZRV_API int32_t ZrvCloseSession(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    // Entering first means an invalid handle is reported instead of being passed to CloseSession.
    if (Enter(session, in) == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Closed under its own lock: a call of another thread waiting for it
    // finds the handle invalid afterwards.
    ZrvApi().CloseSession(session);
    return 0;
  });
}

ZRV_API int32_t ZrvSetSessionInfo(ZrvSession session, const ZrvSessionInfo* info) {
  return ZrvApi().Guard(ZRV_ERR_FILE_EXISTS, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Checked after the handle, so a bad handle with a null info pointer reports
    // ZRV_ERR_INVALID_SESSION.
    if (info == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    TZrvServices& services = owner->Services();
    const std::string directory =
        AnsiToUtf8(ZrvApiGetField(info->PrivateDir, sizeof info->PrivateDir));
    // An empty directory is accepted and stored as empty; a missing one is created with all its
    // parents.
    if (!directory.empty() && !DirectoryExists(directory) && !CreateDirectoryChain(directory)) {
      services.RecordError(kZrvErrCreatePermission, std::u16string_view(Utf8ToWide(directory)));
      // Returns before any setter runs, so a failed directory leaves every session field as it
      // was.
      return ZRV_ERR_FILE_EXISTS;
    }
    services.SetPrivateDirectory(directory);
    services.SetNetworkId(ZrvApiGetField(info->NetworkId, sizeof info->NetworkId));
    services.SetUserName(ZrvApiGetField(info->UserName, sizeof info->UserName));
    // Extra is held by the registry rather than the session's services, so it is read back through
    // SessionData as well.
    ZrvApi().SessionData(session).Extra = ZrvApiGetField(info->Extra, sizeof info->Extra);
    return 0;
  });
}

ZRV_API int32_t ZrvGetSessionInfo(ZrvSession session, ZrvSessionInfo* info) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    if (info == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    const TZrvServices& services = owner->Services();
    // Filled in a zeroed local copy and assigned to *info only at the end, so the caller's struct
    // is untouched on any early return.
    ZrvSessionInfo out{};
    ZrvApiPutField(out.NetworkId, sizeof out.NetworkId, services.NetworkId());
    ZrvApiPutField(out.PrivateDir, sizeof out.PrivateDir,
                   WideToAnsiLossy(Utf8ToWide(services.PrivateDirectory())));
    out.ConnectionId = int32_t(services.ConnectionId());
    ZrvApiPutField(out.UserName, sizeof out.UserName, services.UserName());
    ZrvApiPutField(out.Extra, sizeof out.Extra, ZrvApi().SessionData(session).Extra);
    *info = out;
    return 0;
  });
}

ZRV_API int32_t ZrvSetPasswordCallback(ZrvSession session, ZrvPasswordCallback callback,
                                       void* userData) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // The C callback and its user data live in the registry entry of the handle, not in the
    // session services.
    TZrvApiRegistry::TSessionData& data = ZrvApi().SessionData(session);
    data.PasswordCallback = callback;
    data.PasswordUserData = userData;
    if (callback == nullptr) {
      // Clearing installs an empty callback in the services as well as null in the registry.
      owner->Services().SetPasswordCallback({});
      return 0;
    }
    owner->Services().SetPasswordCallback(
        [session](int, std::u16string_view tableName, char16_t* buffer) -> int {
          const TZrvApiRegistry::TSessionData& current = ZrvApi().SessionData(session);
          if (current.PasswordCallback == nullptr) return 1;
          // The name is copied into a string so the C callback gets a null-terminated pointer,
          // which a string_view does not guarantee.
          const std::u16string name(tableName);
          return current.PasswordCallback(session, name.c_str(), buffer, current.PasswordUserData);
        });
    return 0;
  });
}

ZRV_API int32_t ZrvSetPageSizes(ZrvSession session, int32_t indexPageSize, int32_t blobBlockSize) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Any negative status from SetPageSizes becomes ZRV_ERR_WRONG_CONTEXT; other results become 0.
    return owner->Services().SetPageSizes(blobBlockSize, indexPageSize) < 0 ? ZRV_ERR_WRONG_CONTEXT
                                                                            : 0;
  });
}

ZRV_API int32_t ZrvSetSessionOption(ZrvSession session, int32_t value) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    if (Enter(session, in) == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Only the low 16 bits are kept, sign-extended: 0x18000 is stored as -32768.
    ZrvApi().SessionData(session).Option = int32_t(int16_t(value));
    return 0;
  });
}

ZRV_API int32_t ZrvSetSessionOptions(ZrvSession session, int32_t first, int32_t second) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Each value is cut to its low byte, so 0x1FF becomes 0xFF.
    owner->Services().SetOption(0, uint8_t(first));
    owner->Services().SetOption(1, uint8_t(second));
    return 0;
  });
}

ZRV_API int32_t ZrvOpenDatabase(ZrvSession session, const char* location,
                                const ZrvWideChar* keyText, const ZrvWideChar* password,
                                int32_t flags) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_CREATE_SESSION, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    std::string path;
    // A location that fails conversion is refused before the open cursors are closed.
    if (!ZrvApiUtf8Argument(location, path)) return ZRV_ERR_WRONG_DATA_TYPE;
    // The cursors of a database that is open now must not outlive it.
    ZrvApi().CloseSessionCursors(session);
    std::u16string key = ZrvApiWideArgument(password);
    // The password argument wins; keyText is used only when the password is null or empty.
    if (key.empty()) key = ZrvApiWideArgument(keyText);
    // Only the low four bits of flags reach the session: 0x1F becomes 0x0F.
    owner->SetOpenFlags(uint8_t(flags & 0x0F));
    // Any success becomes 0; the engine status is mapped by the database-opening rules instead of
    // the general table.
    return ZrvApiOpenDatabaseResult(owner->OpenDatabase(path, key));
  });
}

ZRV_API int32_t ZrvCreateDatabase(ZrvSession session, int32_t databaseType, const char* location,
                                  int32_t managementLevel, int32_t encryptionKind,
                                  const ZrvWideChar* password) {
  return ZrvApi().Guard(ZRV_ERR_FILE_EXISTS, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    std::string path;
    // An empty path is refused here, unlike in ZrvOpenDatabase.
    if (!ZrvApiUtf8Argument(location, path) || path.empty()) return ZRV_ERR_WRONG_DATA_TYPE;
    // Single-file databases arrive with the container.
    if (databaseType != ZRV_DATABASE_DIRECTORY) return ZRV_ERR_WRONG_CONTEXT;
    // Encryption kinds 0 to 6 are accepted; the range is checked before anything is created.
    if (encryptionKind < 0 || encryptionKind > 6) return ZRV_ERR_WRONG_CONTEXT;
    const int16_t status = owner->CreateDatabase(false, path, ZrvApiWideArgument(password),
                                                 encryptionKind, managementLevel != 0);
    // Both special statuses are tested before the general mapping, which would otherwise send them
    // to the table or the fallback.
    if (status == -kZrvErrPlainMessage) return ZRV_ERR_WRONG_CONTEXT; // a database is open
    if (status == TZrvLocalSession::kResultCannotCreate) return ZRV_ERR_FILE_EXISTS;
    // For example -30 becomes ZRV_ERR_UNIQUE_VIOLATION through the table, while -5, which has no
    // entry, becomes ZRV_ERR_FILE_EXISTS.
    return ZrvApiResult(status, ZRV_ERR_FILE_EXISTS);
  });
}

ZRV_API int32_t ZrvGetDatabaseInfo(ZrvSession session, int32_t* managementLevel,
                                   int32_t* encryptionKind) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    if (!owner->IsOpen()) return ZRV_ERR_WRONG_CONTEXT;
    // Either output pointer may be null; that value is then just not reported.
    if (managementLevel != nullptr) *managementLevel = owner->IsManaged() ? 1 : 0;
    if (encryptionKind != nullptr) *encryptionKind = DatabaseEncryption(*owner);
    return 0;
  });
}

ZRV_API int32_t ZrvGetDatabaseType(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    if (!owner->IsOpen()) return ZRV_ERR_WRONG_CONTEXT;
    return owner->Services().IsSingleFile() ? ZRV_DATABASE_SINGLE_FILE : ZRV_DATABASE_DIRECTORY;
  });
}

ZRV_API int32_t ZrvGetTableNames(ZrvSession session, char* buffer, int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // The buffer is checked before the open state, so a bad buffer reports ZRV_ERR_WRONG_CONTEXT
    // even on a closed database.
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    if (!owner->IsOpen()) return ZRV_ERR_WRONG_CONTEXT;
    std::string list;
    for (const std::string& name : owner->TableNames()) {
      // Names are joined with ';' and no trailing separator: "a" and "b" give "a;b", and no tables
      // give an empty text.
      if (!list.empty()) list += ';';
      list += name;
    }
    return ZrvApiCopyUtf8(list, buffer, capacity);
  });
}

ZRV_API int32_t ZrvAddTable(ZrvSession session, const char* tableFile) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_OPEN_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    std::string name;
    if (!TableName(tableFile, name)) return ZRV_ERR_WRONG_DATA_TYPE;
    // A non-negative result is a relation number, which is turned into an interface relation
    // handle.
    const int number = owner->AddTable(name, {});
    if (number == -kZrvErrPlainMessage) return ZRV_ERR_WRONG_CONTEXT; // not a managed database
    if (number == -kZrvErrDuplicateIdentifier) return ZRV_ERR_RELATION_OPEN;
    // Other failures go through the table-opening rules: -94 becomes ZRV_ERR_OUT_OF_MEMORY, -38
    // ZRV_ERR_WRONG_PASSWORD.
    if (number < 0) return ZrvApiOpenTableResult(number);
    return ZrvApi().RegisterRelation(session, number);
  });
}

ZRV_API int32_t ZrvRemoveTable(ZrvSession session, const char* name) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_DELETE_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    std::string table;
    if (!TableName(name, table)) return ZRV_ERR_WRONG_DATA_TYPE;
    if (!owner->IsOpen() || !owner->IsManaged()) return ZRV_ERR_WRONG_CONTEXT;
    // A result of 0 means the table has no open relation in this session.
    int number = owner->RelationByName(owner->ResolveTableFileName(table));
    // A table is refused while any interface cursor still uses its relation; the error is recorded
    // with the table name for the session's error text.
    if (number != 0 && ZrvApi().HasCursors(session, number)) {
      owner->Services().RecordError(kZrvErrTableInUse, std::u16string_view(Utf8ToWide(table)));
      return ZRV_ERR_TABLE_LOCKED;
    }
    if (number == 0) {
      // A table that is not open is opened first because RemoveTable works on a relation number.
      number = owner->OpenTable(table, {});
      if (number < 0) return ZrvApiOpenTableResult(number);
    }
    return ZrvApiResult(owner->RemoveTable(number), ZRV_ERR_CANNOT_DELETE_TABLE);
  });
}

ZRV_API int32_t ZrvRenameTable(ZrvSession session, const ZrvWideChar* oldName,
                               const ZrvWideChar* newName, const ZrvWideChar* password) {
  return ZrvApi().Guard(ZRV_ERR_FILE_EXISTS, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    const std::string from = TableName(oldName), to = TableName(newName);
    if (from.empty() || to.empty()) return ZRV_ERR_WRONG_CONTEXT;
    // A table open through the interface keeps its handle: the session
    // closes it for the rename and opens it again under the new name.
    const int before = owner->RelationByName(owner->ResolveTableFileName(from));
    if (before != 0 && ZrvApi().HasCursors(session, before)) {
      owner->Services().RecordError(kZrvErrTableInUse, std::u16string_view(Utf8ToWide(from)));
      return ZRV_ERR_TABLE_LOCKED;
    }
    const int32_t handle = before != 0 ? ZrvApi().RelationHandle(session, before) : 0;
    TZrvApiRegistry::TRelationEntry entry;
    // The reservation holds the handle's entry while the session may close the relation during the
    // rename.
    if (handle != 0) entry = ZrvApi().ReserveRelation(handle);
    const int16_t status = owner->RenameTable(from, to, ZrvApiWideArgument(password));
    // Only when the handle lost its relation is it reattached, to the table under its new name on
    // success or its old name on failure.
    if (handle != 0 && !ZrvApi().IsRelation(handle)) {
      const int after = owner->RelationByName(owner->ResolveTableFileName(status == 0 ? to : from));
      // The entry is restored only if no other handle already points at that relation.
      if (after != 0 && ZrvApi().RelationHandle(session, after) == 0) {
        entry.Number = after;
        ZrvApi().RestoreRelation(handle, entry);
      }
    }
    // The reservation is always released, whether or not the handle was restored and whether the
    // rename succeeded.
    if (handle != 0) ZrvApi().Unreserve(handle);
    if (status == -kZrvErrTableAlreadyOpen) return ZRV_ERR_RELATION_OPEN;
    return ZrvApiResult(status, ZRV_ERR_FILE_EXISTS);
  });
}

ZRV_API int32_t ZrvDeleteTable(ZrvSession session, const ZrvWideChar* name,
                               const ZrvWideChar* password) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_DELETE_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    const std::string table = TableName(name);
    if (table.empty()) return ZRV_ERR_WRONG_CONTEXT;
    // Same guard as ZrvRemoveTable: a table whose relation still has interface cursors is not
    // deleted.
    const int open = owner->RelationByName(owner->ResolveTableFileName(table));
    if (open != 0 && ZrvApi().HasCursors(session, open)) {
      owner->Services().RecordError(kZrvErrTableInUse, std::u16string_view(Utf8ToWide(table)));
      return ZRV_ERR_TABLE_LOCKED;
    }
    return ZrvApiResult(owner->DeleteTable(table, ZrvApiWideArgument(password)),
                        ZRV_ERR_CANNOT_DELETE_TABLE);
  });
}

ZRV_API int32_t ZrvTableExists(ZrvSession session, const char* name) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    std::string table;
    if (!TableName(name, table)) return ZRV_ERR_WRONG_DATA_TYPE;
    // A name that fails IsTableNameInside is recorded as an invalid identifier instead of being
    // looked up.
    if (!TZrvLocalSession::IsTableNameInside(table)) {
      owner->Services().RecordError(kZrvErrInvalidIdentifier,
                                    std::u16string_view(Utf8ToWide(table)));
      return ZRV_ERR_INVALID_IDENTIFIER;
    }
    if (owner->IsManaged()) {
      std::string base = table;
      // The extension after the last dot is dropped before comparing with the catalogue:
      // "orders.dat" is looked up as "orders", while ".hidden", whose dot is at position 0, is
      // kept whole.
      if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
      const std::vector<std::string> names = owner->TableNames(true);
      // Catalogue names are compared with SameText, not with ==.
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& listed) { return SameText(listed, base); })
                 ? 1
                 : 0;
    }
    const std::string path = owner->ResolveTableFileName(table);
    // Without a catalogue, existence is the existence of the resolved file on the file system
    // chosen for that name.
    return owner->Services().FileSystemForName(table).FileExists(path) ? 1 : 0;
  });
}

ZRV_API int32_t ZrvAnyTableChanged(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Relation numbers run from 1 to kMaxRelation; the scan stops at the first open relation that
    // reports changes from elsewhere.
    for (int number = 1; number <= TZrvLocalSession::kMaxRelation; ++number) {
      TZrvRelation* relation = owner->Relation(number);
      if (relation != nullptr && relation->IsOpen() && relation->CheckForeignChanges()) return 1;
    }
    return 0;
  });
}

ZRV_API int32_t ZrvCloseDatabase(ZrvSession session) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_CLOSE_RELATION, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = Enter(session, in);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Cursors are closed before the database so none outlives it.
    ZrvApi().CloseSessionCursors(session);
    return ZrvApiResult(owner->CloseDatabase(), ZRV_ERR_CANNOT_CLOSE_RELATION);
  });
}

} // extern "C"
