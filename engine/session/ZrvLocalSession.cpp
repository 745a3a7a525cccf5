// TZrvLocalSession: databases, opening and closing relations, look-ups and
// the idle sweeps. Creating, deleting and renaming tables, the catalogue
// and relation locks live in ZrvLocalSessionTables.cpp.
#include "engine/session/ZrvLocalSession.h"

#include "engine/ZrvAccessor.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/blob/ZrvTableLargeObjects.h"
#include "engine/index/ZrvTableIndexes.h"
#include "engine/lock/ZrvTableLockFile.h"
#include "storage/ZrvPageManager.h"
#include "util/qvClock.h"
#include "util/qvCodePage.h"
#include "util/qvExceptions.h"
#include "util/qvFileName.h"
#include "util/qvOSFileSystem.h"
#include "util/qvPath.h"

#include <algorithm>

namespace zarvo {
namespace {

// The extension of the last component, with its dot; "" when none.
std::string_view ExtensionOf(std::string_view name) {
  // Returns the extension only when its dot lies inside the last component and is not that
  // component's first character: "a/b.dat" gives ".dat", while "dir.d/file", ".hidden" and "a/.x"
  // give "".
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ||
      dot == (slash == std::string_view::npos ? 0 : slash + 1))
    return {};
  return name.substr(dot);
}

} // namespace

// The default factory for table parts: each table gets its own index set and large-object store,
// bound to this session's number. Redo log and lock are left empty and filled in by NewTable.
TZrvTableParts TZrvLocalSession::DefaultTableParts(TqvFileSystem& fileSystem,
                                                   TZrvPageManager& manager, int sessionNo) {
  TZrvTableParts parts;
  parts.Indexes = std::make_unique<TZrvTableIndexes>(manager, sessionNo);
  parts.LargeObjects = std::make_unique<TZrvTableLargeObjects>(fileSystem, manager, sessionNo);
  return parts;
}

TZrvLocalSession::TZrvLocalSession()
    : TZrvLocalSession(TZrvPageManager::Instance(), TZrvIdleScheduler::Instance()) {}

TZrvLocalSession::TZrvLocalSession(TZrvPageManager& manager)
    : TZrvLocalSession(manager, TZrvIdleScheduler::Instance()) {}

// The integrity rules, the database context and the link model each reach this session's relations
// only through its IZrvOpenRelations side.
TZrvLocalSession::TZrvLocalSession(TZrvPageManager& manager, TZrvIdleScheduler& scheduler)
    : FManager(manager), FPartsFactory(&DefaultTableParts),
      FIntegrity(std::make_unique<TZrvIntegrity>(static_cast<IZrvOpenRelations&>(*this))),
      FContext(std::make_unique<TZrvDbContext>(static_cast<IZrvOpenRelations*>(this), true)),
      FLinkModel(std::make_unique<TZrvAdlModel>(static_cast<IZrvOpenRelations&>(*this))),
      FScheduler(scheduler) {}

TZrvLocalSession::~TZrvLocalSession() {
  Release();
}

// Every entry point that touches FServices begins with this check, so Initialise must run before
// anything else.
void TZrvLocalSession::CheckInitialised() const {
  CheckPrecondition(FServices != nullptr, "TZrvLocalSession: not initialised");
}

void TZrvLocalSession::Initialise(int sessionNo) {
  FSessionNo = sessionNo;
  FServices = std::make_unique<TZrvServices>(int16_t(sessionNo));
  // Setting the low bit makes the xorshift seed odd and so non-zero; a zero state would stay zero
  // forever.
  FRandom = FServices->ConnectionId() | 1u;
}

// Called from the destructor, so it must not throw. Every failure is swallowed, and the scheduler
// unregistration still runs, so no idle sweep reaches a destroyed session.
void TZrvLocalSession::Release() noexcept {
  // Tables named with a directory can be open without a database.
  try {
    if (FOpen)
      CloseDatabase();
    else
      CloseAll();
  } catch (...) {
    // Releasing goes on: nothing can be reported any more.
  }
  FScheduler.Unregister(*this);
}

uint32_t TZrvLocalSession::NextRandom() noexcept {
  // xorshift32: enough to spread temporary names, never zero.
  FRandom ^= FRandom << 13;
  FRandom ^= FRandom >> 17;
  FRandom ^= FRandom << 5;
  return FRandom;
}

// Returns the previous mode. The new mode reaches the services only when they already exist.
int TZrvLocalSession::SetComparisonMode(int mode) {
  const int previous = FComparisonMode;
  FComparisonMode = mode;
  if (FServices) FServices->SetComparisonFlags(mode);
  return previous;
}

// A language out of range gives null here, while the setter below refuses it through
// CheckPrecondition.
IZrvExpressionFactory* TZrvLocalSession::FilterFactory(int language) {
  return language >= 0 && language < kZrvLanguageCount ? FFilterFactories[size_t(language)].get()
                                                       : nullptr;
}

void TZrvLocalSession::SetFilterFactory(int language,
                                        std::shared_ptr<IZrvExpressionFactory> factory) {
  CheckPrecondition(language >= 0 && language < kZrvLanguageCount, "filter language 0 or 1");
  FFilterFactories[size_t(language)] = std::move(factory);
}

// --- databases ---------------------------------------------------------------------

void TZrvLocalSession::SetOpenFlags(uint8_t flags) noexcept {
  // Each flag bit maps to one bool, and OpenFlags rebuilds the byte from those bools, so any other
  // bits are not kept.
  FReadOnly = (flags & kOpenReadOnly) != 0;
  FExclusive = (flags & kOpenExclusive) != 0;
  FFlushOnWrite = (flags & kOpenFlushOnWrite) != 0;
  FNoLockFile = (flags & kOpenNoLockFile) != 0;
}

uint8_t TZrvLocalSession::OpenFlags() const noexcept {
  return uint8_t((FReadOnly ? kOpenReadOnly : 0) | (FExclusive ? kOpenExclusive : 0) |
                 (FFlushOnWrite ? kOpenFlushOnWrite : 0) | (FNoLockFile ? kOpenNoLockFile : 0));
}

// Backslashes are turned into '/' so that both separators work; the location is not checked until
// OpenDatabase.
void TZrvLocalSession::SetDatabase(std::string location, std::u16string password) {
  for (char& c : location)
    if (c == '\\') c = '/';
  FLocation = std::move(location);
  FPassword = std::move(password);
}

int16_t TZrvLocalSession::OpenDatabase(std::string location, std::u16string password) {
  SetDatabase(std::move(location), std::move(password));
  return OpenDatabase();
}

int16_t TZrvLocalSession::OpenDatabase() {
  CheckInitialised();
  // Opening again closes the current database first.
  if (FOpen) CloseDatabase();
  // Nothing is written before the location has proved to be a database: an
  // empty location is not taken as the working directory, and a file other
  // than a container is not taken for the directory it lies in.
  if (FLocation.empty()) {
    FServices->RecordError(kZrvErrFileNotFound, std::u16string_view());
    return -kZrvErrFileNotFound;
  }
  TqvOSFileSystem& plain = FServices->PlainFileSystem();
  // The location is made absolute, and trailing slashes are stripped except for a lone "/":
  // "/data/db//" becomes "/data/db".
  std::string location = plain.ExpandFileName(FLocation);
  while (location.size() > 1 && location.back() == '/')
    location.pop_back();
  if (DirectoryExists(location)) return OpenDirectory(location);
  // For an existing file, only a full 4-byte read matching the container magic gives
  // level-not-supported. A short, unreadable or other file falls through to file-not-found.
  if (plain.FileExists(location)) {
    uint8_t head[4] = {};
    const TqvHandle handle = plain.FileOpen(location, omRead | omDenyNone);
    int64_t got = 0;
    if (handle != kNoHandle) {
      got = plain.FileRead(handle, head, sizeof head, 0);
      plain.FileClose(handle);
    }
    // The four head bytes are read as a little-endian value.
    const uint32_t magic = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                           uint32_t(head[3]) << 24;
    if (got == int64_t(sizeof head) && magic == kContainerMagic) {
      // Single-file databases arrive with the container.
      FServices->RecordError(kZrvErrLevelNotSupported, Utf8ToWide(location));
      return -kZrvErrLevelNotSupported;
    }
  }
  FServices->RecordError(kZrvErrFileNotFound, Utf8ToWide(location));
  return -kZrvErrFileNotFound;
}

int16_t TZrvLocalSession::OpenDirectory(const std::string& directory) {
  // Two file-system objects over the same directory: one is installed as the database file system,
  // the other as its directory file system. Both, and the plain one, are registered with the page
  // manager.
  auto database = std::make_unique<TqvOSFileSystem>(directory);
  auto directoryFileSystem = std::make_unique<TqvOSFileSystem>(directory);
  // The control file: "<directory name>.zrvd" in the directory.
  const std::string withExtension = directory + ".zrvd";
  const std::string_view last = FileBaseName(withExtension);
  // The control file is written only when it is missing and the session is not read-only. A
  // failure to create it is ignored.
  if (!last.empty() && !FReadOnly) {
    const std::string control = std::string(last) + ".zrvd";
    if (!database->FileExists(control)) {
      const TqvHandle handle = database->FileCreate(control);
      if (handle != kNoHandle) {
        database->FileWrite(handle, kControlFileText.data(), int64_t(kControlFileText.size()), 0);
        database->FileClose(handle);
      }
    }
  }
  TqvFileSystem& databaseRef = *database;
  TqvFileSystem& directoryRef = *directoryFileSystem;
  // The root stays "/" instead of becoming "//".
  FServices->InstallFileSystems(std::move(database), std::move(directoryFileSystem), false,
                                directory == "/" ? directory : directory + "/");
  FManager.RegisterFileSystem(databaseRef);
  FManager.RegisterFileSystem(directoryRef);
  FManager.RegisterFileSystem(FServices->PlainFileSystem());
  FManager.AddPool(FSessionNo, int32_t(FServices->ConnectionId()));
  // FOpen is set before the catalogue opens because CloseDatabase returns at once while FOpen is
  // false. The cleanup on failure below relies on it to release the file systems and the pool.
  FLocation = directory;
  FOpen = true;
  const int16_t status = OpenCatalogue();
  if (status < 0) {
    CloseDatabase();
    return status;
  }
  FScheduler.Register(*this); // without a thread, tables keep their state until used
  return 0;
}

int16_t TZrvLocalSession::OpenCatalogue() {
  TqvFileSystem& database = *FServices->DatabaseFileSystem();
  const std::string tables = std::string(kCatalogueTables) + ".dat";
  const std::string columns = std::string(kCatalogueColumns) + ".dat";
  // Without both catalogue files the database is unmanaged: opening succeeds and opens nothing.
  if (!database.FileExists(tables) || !database.FileExists(columns)) return 0;
  // The session's own opens of the catalogue and its tables: shared with
  // other sessions through the lock files; where another session refuses a
  // writer (it uses the table exclusively), this one tries to read.
  const auto openShared = [this](std::string_view name, std::u16string_view password) {
    const int number = OpenTable(name, password);
    // A sharing violation is retried once with rights 0; because that open is not internal, the
    // session's UserRights are still applied to it.
    return number == -kZrvErrSharingViolation ? OpenTable(name, password, false, 0) : number;
  };
  const int first = openShared(kCatalogueTables, FPassword);
  if (first < 0) return int16_t(first);
  const int second = openShared(kCatalogueColumns, FPassword);
  if (second < 0) return int16_t(second);
  // Once managed, PasswordFor supplies the database password to every table opened without one.
  FManaged = true;
  FDefaultProtection = Table(first) ? Table(first)->DataFile().ProtectionKind() : 0;
  // Every table the catalogue lists; one that cannot be opened stays closed
  // (its error is recorded) and the others are opened.
  TZrvRelation& catalogue = *Relation(first);
  // All rows are read before any table opens. A row that fails to read is skipped. Column 1 is the
  // table name, column 2 its file (the name is used when this is empty), and column 3 its
  // password.
  std::vector<uint8_t> row(size_t(catalogue.GetRecordSize()));
  std::vector<std::pair<std::u16string, std::u16string>> listed;
  for (int32_t r = 1; r <= catalogue.GetRecordCount(); ++r) {
    if (catalogue.ReadRecord(r, row.data()) < 0) continue;
    std::u16string name, file, key;
    catalogue.GetWideString(row.data(), 1, name);
    catalogue.GetWideString(row.data(), 2, file);
    catalogue.GetWideString(row.data(), 3, key);
    listed.emplace_back(file.empty() ? name : file, key);
  }
  for (const auto& [file, key] : listed) {
    const std::string name = WideToUtf8(file);
    // The catalogue lists tables of this database only: a name that points
    // elsewhere (a directory part) is not followed.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.front() == '.') {
      FServices->RecordError(kZrvErrInvalidFileName, std::u16string_view(file));
      continue;
    }
    // Tables already open are skipped; a table that fails to open has its error recorded by
    // OpenTable and does not stop the others.
    if (RelationByName(name) == 0) openShared(name, key);
  }
  return 0;
}

int16_t TZrvLocalSession::CloseDatabase() {
  if (!FOpen) return 0;
  // The scheduler lets go first. Tables then close before the file systems they read through are
  // unregistered and released.
  FScheduler.Unregister(*this);
  const int16_t status = CloseAll();
  if (TqvFileSystem* database = FServices->DatabaseFileSystem())
    FManager.UnregisterFileSystem(*database);
  if (TqvFileSystem* directory = FServices->DatabaseDirectoryFileSystem())
    FManager.UnregisterFileSystem(*directory);
  FManager.UnregisterFileSystem(FServices->PlainFileSystem());
  try {
    FManager.RemovePool(FSessionNo);
  } catch (const std::exception&) {
    // A storage of another user still uses the pool; it goes with the manager.
  }
  FServices->ReleaseFileSystems();
  // With no relations left, the link model is emptied and rebuilt.
  FLinkModel->ClearJoins();
  FLinkModel->Rebuild();
  FOpen = false;
  FManaged = false;
  FDefaultProtection = 0;
  return status;
}

// Runs under FLock. The transaction's rollback status comes first; only when it is 0 does the
// first failing close's status replace it.
int16_t TZrvLocalSession::CloseAll() noexcept {
  int16_t status = 0;
  TqvCriticalSectionGuard guard(FLock);
  // A transaction still running when the tables close is rolled back.
  try {
    status = FTransaction->End(false);
  } catch (...) {
  }
  // Newest first: tables opened for others (parents of foreign keys) close
  // after the tables that needed them.
  for (int number = kMaxRelation; number >= 1; --number) {
    if (!FSlots[size_t(number)].Relation) continue;
    int16_t closed = 0;
    try {
      // A close that throws still frees its slot, so the loop goes on and the slot is not left
      // half-used; it is reported as an exception error.
      closed = CloseSlot(number);
    } catch (const std::exception&) {
      FreeSlot(number);
      closed = -kZrvErrException;
    }
    if (status == 0 && closed < 0) status = closed;
  }
  return status;
}

int16_t TZrvLocalSession::CreateDatabase(bool singleFile, std::string location,
                                         std::u16string password, int encryptionKind,
                                         bool managed) {
  CheckInitialised();
  if (FOpen) {
    FServices->RecordError(kZrvErrPlainMessage,
                           std::string_view("Session must not be open to create a new database."));
    return -kZrvErrPlainMessage;
  }
  for (char& c : location)
    if (c == '\\') c = '/';
  // Single-file databases are always refused. ".zrvd" is appended only so that the recorded name
  // shows the file that would have been made.
  if (singleFile) {
    if (ExtensionOf(location).empty()) location += ".zrvd";
    FServices->RecordError(kZrvErrLevelNotSupported, Utf8ToWide(location));
    return -kZrvErrLevelNotSupported;
  }
  TqvOSFileSystem& plain = FServices->PlainFileSystem();
  location = plain.ExpandFileName(location);
  while (location.size() > 1 && location.back() == '/')
    location.pop_back();
  // An existing file at the location, or a directory chain that cannot be created, records
  // create-permission and returns kResultCannotCreate.
  if (plain.FileExists(location) || !CreateDirectoryChain(location)) {
    FServices->RecordError(kZrvErrCreatePermission, Utf8ToWide(location));
    return kResultCannotCreate;
  }
  if (!managed) return 0;
  // A managed database is opened just long enough to write its catalogue. The previous location
  // and password are then restored, so the session's configured database does not change.
  const std::string previousLocation = FLocation;
  const std::u16string previousPassword = FPassword;
  SetDatabase(location, password);
  int16_t status = OpenDatabase();
  if (status == 0) {
    status = CreateCatalogue(password, encryptionKind);
    CloseDatabase();
  }
  SetDatabase(previousLocation, previousPassword);
  return status;
}

// Managed with the tables catalogue open: names come from column 1 of its rows, plus both
// catalogue names when asked for. Otherwise: base names of the "*.dat" files, without the
// catalogue files unless withSystem is set.
std::vector<std::string> TZrvLocalSession::TableNames(bool withSystem) {
  std::vector<std::string> names;
  if (!FOpen) return names;
  const auto isCatalogue = [](std::string_view name) {
    return SameText(name, kCatalogueTables) || SameText(name, kCatalogueColumns);
  };
  if (TZrvRelation* listed = Relation(RelationByName(kCatalogueTables)); FManaged && listed) {
    TZrvRelation& catalogue = *listed;
    std::vector<uint8_t> row(size_t(catalogue.GetRecordSize()));
    for (int32_t r = 1; r <= catalogue.GetRecordCount(); ++r) {
      std::u16string name;
      if (catalogue.ReadRecord(r, row.data()) < 0) continue;
      catalogue.GetWideString(row.data(), 1, name);
      if (!name.empty()) names.push_back(WideToUtf8(name));
    }
    if (withSystem) {
      names.emplace_back(kCatalogueTables);
      names.emplace_back(kCatalogueColumns);
    }
  } else {
    TqvFileSystem& database = *FServices->DatabaseFileSystem();
    TqvSearchRec rec;
    if (database.FindFirst("*.dat", 0, rec)) {
      do {
        // Only names whose extension is ".dat" under SameText are kept from the search results.
        if (!SameText(ExtensionOf(rec.Name), ".dat")) continue;
        const std::string name(FileBaseName(rec.Name));
        if (withSystem || !isCatalogue(name)) names.push_back(name);
      } while (database.FindNext(rec));
    }
    // FindClose runs even when FindFirst found nothing.
    database.FindClose(rec);
  }
  // Sorted without regard to case; ties fall back to byte order for a fixed result: "apple" before
  // "Banana", and "ABC" before "abc".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string upperA = AnsiUpperCase(a), upperB = AnsiUpperCase(b);
    return upperA != upperB ? upperA < upperB : a < b;
  });
  return names;
}

// --- opening relations ----------------------------------------------------------------

std::unique_ptr<TZrvTable> TZrvLocalSession::NewTable(TqvFileSystem& fileSystem, std::string path) {
  // The parts factory may be empty or leave parts out. A missing redo log is tied to the session's
  // transaction, and a missing lock is created over the table's file system.
  auto table = std::make_unique<TZrvTable>(fileSystem, FManager, FSessionNo);
  table->SetServices(FServices.get());
  TZrvTableParts parts =
      FPartsFactory ? FPartsFactory(fileSystem, FManager, FSessionNo) : TZrvTableParts{};
  if (!parts.RedoLog) parts.RedoLog = NewTableRedoLog(FTransaction);
  // Every table of the session shares its lock file under the session's
  // connection id and user name.
  if (!parts.Lock)
    parts.Lock = std::make_unique<TZrvTableLockFile>(fileSystem, FServices->ConnectionId(),
                                                     FServices->UserName());
  table->SetParts(std::move(parts));
  table->SetBlobBlockSize(FServices->BlobBlockSize());
  table->SetSyncOnFlush(FFlushOnWrite);
  table->SetPath(std::move(path));
  return table;
}

// Read-only strips the write bits and exclusive adds its bit. The no-lock-file bit is kept only
// for opens with no write right and is removed otherwise, even when the caller passed it.
uint16_t TZrvLocalSession::UserRights(uint16_t rights) const noexcept {
  if (FReadOnly) rights &= uint16_t(~kZrvRightsWrite);
  if (FExclusive) rights |= kZrvRightExclusive;
  if (FNoLockFile && (rights & kZrvRightsWrite) == 0)
    rights |= kZrvRightNoLockFile;
  else
    rights &= uint16_t(~kZrvRightNoLockFile);
  return rights;
}

std::u16string TZrvLocalSession::PasswordFor(std::u16string_view given) const {
  // An explicit password always wins. An empty one becomes the database password only in a managed
  // database.
  if (!given.empty() || !FManaged) return std::u16string(given);
  return FPassword;
}

bool TZrvLocalSession::IsTableNameInside(std::string_view name) noexcept {
  // Rejects empty names, any "..", slashes, backslashes, control characters and DEL: "orders"
  // passes, while "../x" and "a..b" fail.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || uint8_t(c) < 32 || c == 127) return false;
  return true;
}

bool TZrvLocalSession::CheckTableName(std::string_view name) {
  if (IsTableNameInside(name)) return true;
  FServices->RecordError(kZrvErrInvalidIdentifier, std::u16string_view(Utf8ToWide(name)));
  return false;
}

// Backslashes become '/', and a name without an extension gets ".dat" ("orders" becomes
// "orders.dat"). Names with a directory part, or used while no database is open, resolve through
// the plain file system; others resolve inside the database directory when it is an OS file
// system.
std::string TZrvLocalSession::ResolveTableFileName(std::string_view name) {
  CheckInitialised();
  std::string file(name);
  for (char& c : file)
    if (c == '\\') c = '/';
  if (ExtensionOf(file).empty()) file += ".dat";
  TqvOSFileSystem& plain = FServices->PlainFileSystem();
  if (file.find('/') != std::string::npos || FServices->DatabaseFileSystem() == nullptr)
    return plain.ResolveName(plain.ExpandFileName(file));
  if (auto* database = dynamic_cast<TqvOSFileSystem*>(FServices->DatabaseFileSystem()))
    return database->ResolveName(file);
  return file;
}

int TZrvLocalSession::OpenTable(std::string_view name, std::u16string_view password, bool internal,
                                uint16_t rights, bool openLinked) {
  CheckInitialised();
  if (!CheckTableName(name)) return -kZrvErrInvalidIdentifier;
  // The lock covers the whole open, including the parent and linked tables that OpenTableSteps
  // opens recursively without taking it again.
  TqvCriticalSectionGuard guard(FLock);
  return OpenTableSteps(name, password, internal, rights, openLinked, !internal);
}

int TZrvLocalSession::OpenTableSteps(std::string_view name, std::u16string_view password,
                                     bool internal, uint16_t rights, bool openLinked, bool adjust) {
  // A snapshot of the occupied slots, so that a failed linked open can close exactly what this
  // call opened.
  const std::bitset<256> before = FRelationSet;
  const std::string path = ResolveTableFileName(name);
  const std::string_view base = FileBaseName(path);

  // A table the session opened for itself (the parent of a foreign key)
  // makes way for the user's own open unless it is in the middle of an
  // operation. Nothing keeps a pointer to it: the key rules look their
  // parents up again after every open and close.
  if (const int open = RelationByName(path); open != 0) {
    const TSlot& slot = FSlots[size_t(open)];
    // A slot counts as busy when it has more than one user or holds a read or write lock.
    const bool busy =
        slot.Users > 1 || (slot.Relation->IsOpen() && (slot.Relation->GetReadLockDepth() > 0 ||
                                                       slot.Relation->GetWriteLockDepth() > 0));
    // Refused when this open is internal itself, when the table already open is the user's own, or
    // when it is busy.
    if (internal || !slot.Internal || busy) {
      FServices->RecordError(kZrvErrTableAlreadyOpen, base);
      return -kZrvErrTableAlreadyOpen;
    }
    CloseSlot(open);
  }

  int number = FirstFreeRelationNumber();
  // With every slot taken, all unused relations (not only temporary ones) are closed and the
  // search runs again.
  if (number == 0) {
    CloseUnusedRelations(false);
    number = FirstFreeRelationNumber();
  }
  if (number == 0) {
    FServices->RecordError(kZrvErrTooManyTables, std::string_view());
    return -kZrvErrTooManyTables;
  }

  if (adjust) rights = UserRights(rights);
  // The file system is chosen from the name as given, while the path comes from the resolved name.
  TqvFileSystem& fileSystem = FServices->FileSystemForName(name);
  std::unique_ptr<TZrvTable> table = NewTable(fileSystem, path);
  TZrvTable* opened = table.get();
  FIntegrity->Connect(*table);
  // The parent lookup reuses a relation open under that name. Otherwise it opens the parent
  // internally with the caller's rights unadjusted, no password and no linked tables; a name that
  // fails the check gives null.
  table->SetParentLookup([this](const std::string& parent, uint16_t parentRights) -> TZrvRelation* {
    if (!CheckTableName(parent)) return nullptr;
    if (const int found = RelationByName(parent); found != 0)
      return FSlots[size_t(found)].Relation.get();
    const int parentNumber = OpenTableSteps(parent, {}, true, parentRights, false, false);
    return parentNumber > 0 ? FSlots[size_t(parentNumber)].Relation.get() : nullptr;
  });
  table->SetRelationNumber(int16_t(number));
  table->SetRights(rights);
  table->SetPassword(PasswordFor(password));

  // The slot is taken before Open, and every failure below goes through FreeSlot, which clears it
  // again.
  TSlot& slot = FSlots[size_t(number)];
  slot.Relation = std::move(table);
  slot.Table = opened;
  slot.Path = path;
  slot.Internal = internal;
  slot.Temporary = false;
  slot.Users = 1;
  slot.Rights = rights;
  FRelationSet.set(size_t(number));

  int16_t status = opened->Open(false);
  // No write access with write rights asked for: the open is retried once without the write bits,
  // keeping the slot's and the table's rights in step.
  if (status == -kZrvErrNoWriteAccess && (rights & kZrvRightsWrite) != 0) {
    // No write access to the file: read-only will do.
    slot.Rights = uint16_t(rights & ~kZrvRightsWrite);
    opened->SetRights(slot.Rights);
    status = opened->Open(false);
  }
  if (status >= 0) {
    // A table that names a language driver has it installed in the services. A failure there
    // closes the table and fails the open; empty or kNoDriver means none.
    const std::string& driver = opened->DataFile().LanguageDriver();
    if (!driver.empty() && driver != TZrvServices::kNoDriver)
      status = FServices->SetLanguageDriver(driver);
    if (status < 0) opened->Close();
  }
  if (status < 0) {
    FreeSlot(number);
    return status;
  }

  // Each relation column whose linked table is not open yet has that table opened with the same
  // internal flag and rights. For a user open, the first failure closes every slot opened since
  // the snapshot, this table included. For an internal open, failures are ignored.
  if (openLinked) {
    for (int column = 1; column <= opened->ColumnCount(); ++column) {
      if (opened->ColumnKind(column) != TZrvColumnKind::Relation) continue;
      const auto* def = dynamic_cast<const TZrvAdlColumnDef*>(&opened->Column(column));
      if (def == nullptr || def->LinkedTable().empty() || RelationByName(def->LinkedTable()) != 0)
        continue;
      const int linked =
          CheckTableName(def->LinkedTable())
              ? OpenTableSteps(def->LinkedTable(), {}, internal, rights, false, false)
              : -kZrvErrInvalidIdentifier;
      if (linked < 0 && !internal) {
        for (int n = kMaxRelation; n >= 1; --n)
          if (FRelationSet.test(size_t(n)) && !before.test(size_t(n))) CloseSlot(n);
        return linked;
      }
    }
  }

  // The table gets its default accessor. The integrity mappings are dropped because the set of
  // open relations changed, and the links are rebuilt before the number is returned.
  auto accessor = std::make_unique<TZrvAccessor>(*opened, "Session_Default", FSessionNo, number);
  accessor->SetMainAccessor(true);
  FContext->AddAccessor(std::move(accessor));
  FIntegrity->Forget();
  RelinkRelations(1);
  return number;
}

int TZrvLocalSession::OpenTableWithFallback(std::string_view name, std::u16string_view password,
                                            uint16_t rights, bool openLinked, bool noFallback) {
  CheckInitialised();
  if (!CheckTableName(name)) return -kZrvErrInvalidIdentifier;
  // A user table that is already open is simply returned, and its pending close after the
  // transaction is cancelled. An internal one goes on to OpenTable, which replaces it.
  if (const int open = RelationByName(ResolveTableFileName(name)); open != 0 && !IsInternal(open)) {
    // A table closed inside the transaction is in use again.
    FCloseAfterTransaction.reset(size_t(open));
    return open;
  }
  if (FFlushOnWrite) rights |= kZrvRightReleaseCaches;
  int result = OpenTable(name, password, false, rights, openLinked);
  // A table not found is tried once more without write rights, unless noFallback is set.
  if (result == -kZrvErrFileNotFound && !noFallback)
    result = OpenTable(name, password, false, uint16_t(rights & ~kZrvRightsWrite), openLinked);
  const TZrvServices::TPasswordCallback& callback = FServices->PasswordCallback();
  const std::u16string tableName = Utf8ToWide(name);
  // The callback is asked a bounded number of times: one that keeps
  // answering 0 with a wrong password cannot hold the session forever.
  for (int tries = 0; result == -kZrvErrCredentials && callback && tries < kPasswordTries;
       ++tries) {
    // The buffer is filled with a non-zero character and ends in a zero, so the callback gets a
    // buffer of known size that is terminated.
    char16_t buffer[TZrvServices::kPasswordBufferChars];
    std::fill(std::begin(buffer), std::end(buffer), char16_t(0x5858));
    buffer[TZrvServices::kPasswordBufferChars - 1] = 0;
    // Any non-zero answer from the callback stops the asking.
    if (callback(FSessionNo, tableName, buffer) != 0) break;
    // The terminator is forced again so that the search below stops inside the buffer; the
    // password runs up to the first zero.
    buffer[TZrvServices::kPasswordBufferChars - 1] = 0;
    const std::u16string given(buffer,
                               std::find(std::begin(buffer), std::end(buffer), char16_t(0)));
    result = OpenTable(name, given, false, rights, openLinked);
  }
  return result;
}

// --- closing ------------------------------------------------------------------------------

void TZrvLocalSession::FreeSlot(int number) noexcept {
  // A pending close after the transaction is cancelled, because the slot goes away now.
  FCloseAfterTransaction.reset(size_t(number));
  TSlot& slot = FSlots[size_t(number)];
  // Told while the relation object still exists, so that whoever holds on
  // to it can let go first.
  if (FRelationClosed) FRelationClosed(number);
  // The accessors leave, and then the relation is destroyed. The integrity mappings are dropped so
  // that none still refers to this relation.
  FContext->RemoveRelation(number);
  slot.Relation.reset();
  slot = TSlot{};
  FRelationSet.reset(size_t(number));
  FIntegrity->Forget();
}

int16_t TZrvLocalSession::CloseSlot(int number) {
  TSlot& slot = FSlots[size_t(number)];
  if (!slot.Relation) return 0;
  // The default accessor leaves before its relation.
  FContext->RemoveRelation(number);
  std::vector<std::string> files;
  TqvFileSystem* fileSystem = nullptr;
  // For a temporary table, the file list and file system are taken before Close. The files are
  // deleted only after the slot is freed, and failed deletes are ignored.
  if (slot.Temporary && slot.Table != nullptr) {
    files = TableFiles(*slot.Table);
    fileSystem = slot.Table->GetFileSystem(0);
  }
  const int16_t status = slot.Relation->Close();
  FreeSlot(number);
  if (fileSystem != nullptr)
    for (const std::string& file : files)
      fileSystem->DeleteFile(file);
  return status;
}

int16_t TZrvLocalSession::CloseRelation(int number) {
  TqvCriticalSectionGuard guard(FLock);
  // An unknown number is not an error.
  if (Relation(number) == nullptr) return 0;
  // A table written in the running transaction stays open until the
  // transaction ends (it holds its log and its write lock).
  if (WrittenInTransaction(number)) {
    FCloseAfterTransaction.set(size_t(number));
    return 0;
  }
  // The links are rebuilt after a close, as after an open.
  const int16_t status = CloseSlot(number);
  RelinkRelations(1);
  return status;
}

void TZrvLocalSession::CloseUnusedRelations(bool temporaryOnly) {
  TqvCriticalSectionGuard guard(FLock);
  // Newest first. Tables already closed, non-temporary ones when temporaryOnly is set, names
  // starting with "sys_" in any case, and tables in use all stay.
  for (int number = kMaxRelation; number >= 1; --number) {
    const TSlot& slot = FSlots[size_t(number)];
    if (!slot.Relation || !slot.Relation->IsOpen()) continue;
    if (temporaryOnly && !slot.Temporary) continue;
    const std::string_view base = FileBaseName(slot.Path);
    if (base.size() >= 4 && SameText(base.substr(0, 4), "sys_")) continue;
    if (!IsInUse(number)) CloseSlot(number);
  }
}

// --- users --------------------------------------------------------------------------------

void TZrvLocalSession::AddUser(int number) {
  // The count of users starts at 1 when the table opens.
  if (Relation(number) != nullptr) ++FSlots[size_t(number)].Users;
}

void TZrvLocalSession::RemoveUser(int number) {
  // Users never drops below 1: RemoveUser alone never frees a slot; only a close does.
  if (Relation(number) != nullptr && FSlots[size_t(number)].Users > 1)
    --FSlots[size_t(number)].Users;
}

bool TZrvLocalSession::IsTemporary(int number) const {
  return Relation(number) != nullptr && FSlots[size_t(number)].Temporary;
}

bool TZrvLocalSession::IsInternal(int number) const {
  return Relation(number) != nullptr && FSlots[size_t(number)].Internal;
}

bool TZrvLocalSession::UsesTable(TZrvRelation& user, const TZrvRelation& used) const {
  // Compares the base names of linked tables and of foreign-key parents, without regard to case,
  // against the used relation's table name.
  const std::string usedName = used.GetTableName();
  for (int column = 1; column <= user.ColumnCount(); ++column) {
    if (user.ColumnKind(column) != TZrvColumnKind::Relation) continue;
    const auto* def = dynamic_cast<const TZrvAdlColumnDef*>(&user.Column(column));
    if (def != nullptr && SameText(FileBaseName(def->LinkedTable()), usedName)) return true;
  }
  for (int k = 0; k < user.GetForeignKeyCount(); ++k) {
    const TZrvForeignKeyDef* key = user.GetForeignKey(k);
    if (key != nullptr && SameText(FileBaseName(key->ParentTable), usedName)) return true;
  }
  return false;
}

bool TZrvLocalSession::IsInUse(int number) {
  TZrvRelation* relation = Relation(number);
  if (relation == nullptr) return false;
  // In use means more than one user, a read or write lock held, or any other open relation that
  // links to it or has it as a foreign-key parent.
  if (FSlots[size_t(number)].Users > 1) return true;
  // A relation in the middle of an operation (a cascade, a parent check).
  if (relation->IsOpen() && (relation->GetReadLockDepth() > 0 || relation->GetWriteLockDepth() > 0))
    return true;
  for (int other = 1; other <= kMaxRelation; ++other) {
    if (other == number) continue;
    TZrvRelation* user = Relation(other);
    if (user != nullptr && user->IsOpen() && UsesTable(*user, *relation)) return true;
  }
  return false;
}

// --- look-ups ----------------------------------------------------------------------------

TZrvRelation* TZrvLocalSession::Relation(int number) const noexcept {
  // Numbers run from 1 to kMaxRelation; slot 0 is never used.
  if (number < 1 || number > kMaxRelation) return nullptr;
  return FSlots[size_t(number)].Relation.get();
}

TZrvTable* TZrvLocalSession::Table(int number) const noexcept {
  if (number < 1 || number > kMaxRelation) return nullptr;
  return FSlots[size_t(number)].Table;
}

// Matches by base name without regard to case, and the directory is ignored. A name without an
// extension matches any extension, one with an extension only the same one, and the lowest number
// wins. An empty base name gives 0.
int TZrvLocalSession::RelationByName(std::string_view name) const {
  const std::string_view base = FileBaseName(name);
  const std::string_view extension = ExtensionOf(name);
  if (base.empty()) return 0;
  for (int number = 1; number <= kMaxRelation; ++number) {
    const TSlot& slot = FSlots[size_t(number)];
    if (!slot.Relation || !SameText(FileBaseName(slot.Path), base)) continue;
    const std::string_view own = ExtensionOf(slot.Path);
    if (extension.empty() || SameText(extension, own)) return number;
  }
  return 0;
}

int TZrvLocalSession::FirstFreeRelationNumber() const noexcept {
  for (int number = 1; number <= kMaxRelation; ++number)
    if (!FSlots[size_t(number)].Relation) return number;
  return 0;
}

int TZrvLocalSession::HighestRelationNumber() const noexcept {
  for (int number = kMaxRelation; number >= 1; --number)
    if (FSlots[size_t(number)].Relation) return number;
  return 0;
}

int TZrvLocalSession::RelationCount() const noexcept {
  // The count comes from FRelationSet, which every open and FreeSlot keep in step with the slots.
  return int(FRelationSet.count());
}

std::string TZrvLocalSession::UniqueTemporaryName(std::string_view name) {
  // A name not in use is returned as it is. Otherwise a random number below 1000000000 is
  // appended, for at most kTemporaryNameTries attempts; the last candidate is returned even when
  // it is still taken.
  std::string candidate(name);
  for (int tries = 0; RelationByName(candidate) != 0 && tries < kTemporaryNameTries; ++tries)
    candidate = std::string(name) + std::to_string(NextRandom() % 1000000000u);
  return candidate;
}

// --- IZrvOpenRelations ----------------------------------------------------------------------

TZrvRelation* TZrvLocalSession::OpenRelation(int number) {
  TZrvRelation* relation = Relation(number);
  // Only relations whose table is open count.
  return relation != nullptr && relation->IsOpen() ? relation : nullptr;
}

TZrvRelation* TZrvLocalSession::ParentRelation(std::string_view name) {
  TqvCriticalSectionGuard guard(FLock);
  // A relation found by name is returned even when its table is not open. Otherwise the parent is
  // opened internally with rights 0, unadjusted, and no password.
  if (const int found = RelationByName(name); found != 0) return Relation(found);
  const int number = OpenTableSteps(name, {}, true, 0, false, false);
  return number > 0 ? Relation(number) : nullptr;
}

// --- idle sweeps ---------------------------------------------------------------------------

void TZrvLocalSession::SweepIdle(int64_t tick) noexcept {
  SweepIdleLocks(tick);
}

bool TZrvLocalSession::SweepIdleLocks(int64_t tick) {
  // A sweep never waits on the client thread: when the lock is taken it returns false and is not
  // counted.
  if (!FLock.TryEnter()) return false;
  for (int number = 1; number <= kMaxRelation; ++number) {
    TZrvTable* table = FSlots[size_t(number)].Table;
    if (table == nullptr || !table->IsOpen()) continue;
    // A table that throws is skipped, and the other tables are still released.
    try {
      table->IdleRelease(tick);
    } catch (...) {
      // The next sweep tries again.
    }
  }
  FLock.Leave();
  // Counted only for sweeps that actually ran.
  FIdleSweeps.fetch_add(1, std::memory_order_relaxed);
  return true;
}

} // namespace zarvo
