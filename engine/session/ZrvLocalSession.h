// TZrvLocalSession: a session that works on database files in this process
// — its services, the table of its open relations, the evaluation context,
// the link model, the enforcement of foreign keys; a client of the idle
// scheduler while a database is open.
//
// Databases. A database is a directory of table files or a single ".zrvd"
// container; OpenDatabase tells them apart by the first four bytes of the
// file named (the container magic 81 75 E4 39); any other file, and an empty
// location, is refused with error 37 before anything is written (no control
// file appears beside a file that is not a database). Only directory databases are
// served so far: a container is refused with error 117. A directory
// database carries a control file "<directory name>.zrvd" in the directory,
// created when missing. A database is managed when it holds the tables
// "sys_UserTables" and "sys_UserColumns" (its catalogue); they are opened as
// relations 1 and 2 and every table they list is opened with them, for
// reading only where another session is the table's writer already (a listed
// name with a directory part is not followed: error 26).
//
// Relations. Relation numbers run from 1 to 254; each open relation has a
// slot holding the relation object (owned), how it was opened (internal
// opens serve the session itself: parents of foreign keys, deletes and
// renames), its user count and whether it is temporary (its files are
// deleted when it closes). Every relation gets the session's services and
// the foreign-key callbacks; every table a parent look-up for its foreign
// keys. The evaluation context holds an accessor "Session_Default" per
// open relation.
//
// Table names are matched without regard to case; a name without extension
// gets ".dat". A table name is a name inside the database: the operations
// that take one from a user (OpenTable, OpenTableWithFallback, CreateTable,
// DeleteTable, RenameTable) and the names read from table files (linked
// tables, parents of foreign keys) refuse a name that is empty or holds "/",
// "\", "..", or a control character with error 173, so nothing is ever read
// or written outside the database folder through a table name. The session's
// own files (temporary tables in the private directory) are named by the
// session itself and served by the plain file system. Deleting or renaming a table
// that any other session — in this or another process — has open fails with
// error 103: the table is first opened exclusively, which the file system's
// sharing rules refuse while another handle is open.
//
// Results follow the session convention: 0 or a positive value (a relation
// number), or a negated code after the error was recorded in the services.
// CreateDatabase answers -54 for a location it cannot create, as the handle
// interface does.
//
// Thread-safety: the session is used by one client thread at a time (the C
// interface holds the session's own lock for each call, so sessions of one
// process run side by side). The idle scheduler (engine/session/
// ZrvIdleScheduler.h) sweeps the tables every 25 ms under the session's
// critical section, which it only try-locks; the client thread holds the same
// section while it changes the relation table (open, close), so the sweep
// never sees a slot half made. The section is re-entrant because opening a
// table opens its linked tables and the parents of its foreign keys through
// the same steps. Lock order: engine/session/ZrvLockOrder.h.
#pragma once

#include "engine/ZrvCursor.h"
#include "engine/ZrvDataFile.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvTableParts.h"
#include "engine/ZrvTableTransaction.h"
#include "engine/session/ZrvAdlModel.h"
#include "engine/session/ZrvDbContext.h"
#include "engine/session/ZrvIdleScheduler.h"
#include "engine/session/ZrvIntegrity.h"
#include "engine/session/ZrvServices.h"
#include "engine/session/ZrvSession.h"
#include "util/qvCriticalSection.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TqvFileSystem;
class TZrvPageManager;
class TZrvRelation;
class TZrvTable;

// What CreateTable makes: the columns in order and the table's settings.
struct TZrvTableSpec {
  struct TColumn {
    std::u16string Name;
    TZrvColumnKind Kind = TZrvColumnKind::Char;
    std::u16string Details;
    std::u16string Expression;
    // As TZrvDataFile1::AddColumn: the length of strings, the decimals of
    // floats, the precision of times.
    int32_t Size = 0;
    uint32_t Flags = 0;
  };
  int Level = 5;
  int32_t Capacity = 0;       // 0: the data file's default
  int ProtectionKind = -1;    // -1: the database's default (managed) or none
  std::string LanguageDriver; // "": none
  std::vector<TColumn> Columns;
  std::vector<std::pair<std::u16string, std::u16string>> Constraints; // name, condition
  std::u16string AutoIncIndication; // comma-separated column names
  TZrvNamedDefs<TZrvCandidateKeyDef> Keys;
  TZrvNamedDefs<TZrvForeignKeyDef> ForeignKeys;
};

class TZrvLocalSession final : public TZrvSession,
                               public TZrvCursorSession,
                               private IZrvOpenRelations,
                               private IZrvIdleClient {
public:
  static constexpr int kMaxRelation = 254;
  static constexpr int kSlots = 256;
  // Rights of the session's own exclusive opens (deletes and renames).
  static constexpr uint16_t kInternalRights = 0xFBFF;
  // Rights of a user open that does not say otherwise.
  static constexpr uint16_t kDefaultRights = 0x000F;
  static constexpr uint16_t kTemporaryRights = 265;
  static constexpr int32_t kTemporaryCapacity = 1000000;
  // Bounds of the retry loops (the password callback, new temporary names).
  static constexpr int kPasswordTries = 8;
  static constexpr int kTemporaryNameTries = 64;
  // The container magic, little-endian.
  static constexpr uint32_t kContainerMagic = 0x39E47581;
  static constexpr std::string_view kControlFileText =
      "ZarvoDB database control file for directory-based database";
  static constexpr std::string_view kCatalogueTables = "sys_UserTables";
  static constexpr std::string_view kCatalogueColumns = "sys_UserColumns";
  static constexpr int32_t kCatalogueTablesCapacity = 1000;
  static constexpr int32_t kCatalogueColumnsCapacity = 10000;
  static constexpr int16_t kResultCannotCreate = -54;

  // Open flags (SetOpenFlags).
  static constexpr uint8_t kOpenReadOnly = 0x01;
  static constexpr uint8_t kOpenExclusive = 0x02;
  static constexpr uint8_t kOpenFlushOnWrite = 0x04;
  static constexpr uint8_t kOpenNoLockFile = 0x08;

  // The collaborators of a new table object (its memo and blob store, index
  // set, lock, redo log, full-text indexes); missing ones become the null
  // implementations.
  using TTablePartsFactory = std::function<TZrvTableParts(TqvFileSystem& fileSystem,
                                                          TZrvPageManager& manager, int sessionNo)>;

  // A session whose pages go through `manager` and whose idle tables are
  // swept by `scheduler` (both borrowed; they must outlive the session).
  TZrvLocalSession(TZrvPageManager& manager, TZrvIdleScheduler& scheduler);
  explicit TZrvLocalSession(TZrvPageManager& manager);
  // The process-wide page manager and idle scheduler.
  TZrvLocalSession();
  // Releases.
  ~TZrvLocalSession() override;

  // --- TZrvSession -------------------------------------------------------------
  bool IsOpen() const override { return FOpen; }
  // Creates the services (with a new connection id); log level 0.
  void Initialise(int sessionNo) override;
  void Release() noexcept override;

  // Requires Initialise.
  TZrvServices& Services() { return *FServices; }
  int SessionNo() const noexcept { return FSessionNo; }
  TZrvPageManager& PageManager() noexcept { return FManager; }
  void SetTablePartsFactory(TTablePartsFactory factory) { FPartsFactory = std::move(factory); }
  // The collaborators a session gives its tables unless told otherwise: the
  // index set and the memo and blob files.
  static TZrvTableParts DefaultTableParts(TqvFileSystem& fileSystem, TZrvPageManager& manager,
                                          int sessionNo);

  // --- databases -------------------------------------------------------------------
  // Bits: 0 read-only, 1 exclusive, 2 flush on write, 3 no lock file (the
  // third option: read-only opens then use no lock file).
  void SetOpenFlags(uint8_t flags) noexcept;
  uint8_t OpenFlags() const noexcept;
  // The location and password the next OpenDatabase uses.
  void SetDatabase(std::string location, std::u16string password);
  const std::string& Location() const noexcept { return FLocation; }
  bool IsManaged() const noexcept { return FManaged; }
  // 0, -37 (no such directory, an empty location, or a file that is not a
  // container: nothing is written then), -117 (a container), or the failure
  // of the catalogue; on failure the database is closed again.
  int16_t OpenDatabase();
  int16_t OpenDatabase(std::string location, std::u16string password);
  // Leaves the idle scheduler, closes every relation, removes the file systems
  // from the page manager and frees them. 0, or the first close failure.
  int16_t CloseDatabase();
  // -135 while a database is open ("Session must not be open to create a
  // new database."), -117 for a container, -54 when the directory cannot be
  // made; a managed database gets its catalogue, protected with `password`
  // and `encryptionKind` (which become the defaults of its new tables).
  int16_t CreateDatabase(bool singleFile, std::string location, std::u16string password,
                         int encryptionKind, bool managed);
  // The tables of the database: the catalogue's names for a managed
  // database, else the data files of the directory; without extension,
  // sorted without regard to case. Catalogue tables only with `withSystem`.
  std::vector<std::string> TableNames(bool withSystem = false);

  // --- tables ---------------------------------------------------------------------------
  // Opens table `name` and returns its relation number, or a negated code:
  // -173 a name outside the database, -94 no free number, -35 a table of that name is open, -37 no
  // such file, -38 wrong password, the table's open failure. `rights` are requested (the session's
  // flags adjust them); `internal` marks the session's own opens; `openLinked` also opens the
  // tables that Relation columns name.
  int OpenTable(std::string_view name, std::u16string_view password, bool internal = false,
                uint16_t rights = kDefaultRights, bool openLinked = false);
  // The open a user of the session makes: an open table of that name is
  // answered with its number; -37 with `noFallback` clear is retried
  // read-only; -38 with a password callback asks the callback for another
  // password (at most kPasswordTries times).
  int OpenTableWithFallback(std::string_view name, std::u16string_view password,
                            uint16_t rights = kDefaultRights, bool openLinked = false,
                            bool noFallback = false);
  // Creates table `name` (closed afterwards): 0, -72 when it exists, the
  // definition's or the file's error. In a managed database an empty
  // password means the database password, and a table of the database
  // directory is entered in the catalogue.
  int16_t CreateTable(std::string_view name, std::u16string_view password,
                      const TZrvTableSpec& spec);
  // A table "<prefix>_<8 random characters>" in the temporary directory,
  // opened exclusively and deleted with its files when it closes: its
  // relation number, or -60 when it cannot be opened (or the creation's code
  // when no name can be found after kTemporaryNameTries attempts).
  int CreateTempTable(std::string_view prefix, const TZrvTableSpec& spec);
  // Closes relation `number` and frees its number (a temporary table's files
  // are deleted). 0, or the close's failure (the number is freed anyway).
  int16_t CloseRelation(int number);
  // Deletes table `name` and all its files. -103 when another session (or
  // this one, other than internally) has it open; -155 when a file cannot
  // be deleted (each one recorded). With `deleteRelationTables` the tables
  // that its Relation columns name are deleted too, except those of the
  // columns in `keep`.
  int16_t DeleteTable(std::string_view name, std::u16string_view password,
                      bool deleteRelationTables = false, std::span<const int> keep = {});
  // Renames table `oldName` with its files to `newName` (a name in the same
  // directory). -173 when either is not a name inside the database; -35 when a table `newName` is
  // open; -103 when another session has the old one open; the rename's failure (72 when the target
  // exists). A table this session had open is opened again.
  int16_t RenameTable(std::string_view oldName, std::string_view newName,
                      std::u16string_view password);
  // Removes the table's rows from the catalogue of a managed database and
  // closes relation `number`.
  int16_t RemoveTable(int number);
  // Enters the table `fileName` (a file in the database directory) in the
  // catalogue of a managed database and opens it: its relation number, or
  // -135 without a managed database, -26 for a name with a directory part,
  // -37 when there is no such file, -71 when the catalogue lists it already,
  // the open's or the catalogue's failure (the table is closed again).
  int AddTable(std::string_view fileName, std::u16string_view password);
  // Called with the number of every relation whose slot is freed (closed by
  // any path: CloseRelation, a delete or rename, CloseDatabase, Release).
  // The callback must not raise and must not open or close relations.
  using TRelationClosedCallback = std::function<void(int number)>;
  void SetRelationClosedCallback(TRelationClosedCallback callback) {
    FRelationClosed = std::move(callback);
  }
  // Closes every relation that is not in use and whose name does not begin
  // with "sys_"; with `temporaryOnly` only temporary ones.
  void CloseUnusedRelations(bool temporaryOnly);
  // Read or write access on each listed relation (the list ends at the first
  // negative number; 0 entries are skipped; at most 254 entries). When one
  // fails the access taken on the earlier ones is given back, newest first,
  // and the failure returned.
  int16_t LockRelations(std::span<const int> numbers, bool write);
  int16_t LockRelations(const std::bitset<256>& numbers, bool write);
  // Gives back what LockRelations took.
  void UnlockRelations(std::span<const int> numbers, bool write);
  void UnlockRelations(const std::bitset<256>& numbers, bool write);
  // Resolves the Link and Relation columns of the open tables from `from`
  // on: which open relation each names, and that relation's record-id index.
  void RelinkRelations(int from = 1);

  // --- users of relations ---------------------------------------------------------------
  // Cursors and result relations count as users: a relation with more than
  // one user is in use.
  void AddUser(int number);
  void RemoveUser(int number);
  bool IsInUse(int number);
  bool IsTemporary(int number) const;
  bool IsInternal(int number) const;

  // --- look-ups ----------------------------------------------------------------------------
  // Null outside 1..254 or for a free number.
  TZrvRelation* Relation(int number) const noexcept;
  TZrvTable* Table(int number) const noexcept;
  // The number of the relation whose file name without extension is `name`'s
  // (a name without extension also matches a ".rel" relation table); 0 when
  // none.
  int RelationByName(std::string_view name) const;
  int FirstFreeRelationNumber() const noexcept;
  int HighestRelationNumber() const noexcept;
  int RelationCount() const noexcept;
  const std::bitset<256>& OpenRelations() const noexcept { return FRelationSet; }
  // The relation and record-id index slot a Link or Relation column of
  // relation `number` resolved to (RelinkRelations); false when none.
  bool LinkTarget(int number, int column, int& relation, int& slot) const;
  // Whether `name` names a table inside the database (see the file comment).
  static bool IsTableNameInside(std::string_view name) noexcept;
  // The file name of table `name` as it is opened: resolved against the
  // database directory (found without regard to case), ".dat" added when the
  // name has none.
  std::string ResolveTableFileName(std::string_view name);
  // `name`, or `name` followed by a random number, that no open relation has.
  std::string UniqueTemporaryName(std::string_view name);

  // --- transactions (ZrvLocalSessionTransaction.cpp) ------------------------------------
  // One transaction at a time over all the session's tables: every change
  // of a table is logged in its redo log (engine/ZrvTableTransaction.h) and
  // the table keeps its write lock until the transaction ends.
  // StartTransaction: 0, or -183 while one runs.
  int16_t StartTransaction();
  // Commit or rollback: 0 without a transaction; -170 (with the table's
  // name) while a written table is still read or written by a cursor of
  // the session (the transaction keeps running, nothing changes); else 0 or
  // the first failure of a table (every table is tried).
  int16_t EndTransaction(bool commit);
  bool InTransaction() const noexcept { return FTransaction->Running(); }
  // Whether relation `number` is a table written in the running transaction.
  bool WrittenInTransaction(int number) const noexcept;

  TZrvDbContext& Context() noexcept { return *FContext; }
  TZrvAdlModel& LinkModel() noexcept { return *FLinkModel; }

  // --- idle sweeps ---------------------------------------------------------------------------
  TqvCriticalSection& CriticalSection() noexcept RETURN_CAPABILITY(FLock) { return FLock; }
  // One sweep: when the critical section is free, offers each table the
  // release of its idle locks. Returns whether it ran.
  bool SweepIdleLocks(int64_t tick);
  // Whether the idle scheduler sweeps this session (while a database is open).
  bool IsSwept() { return FScheduler.IsRegistered(*this); }
  // Sweeps that ran so far.
  int64_t IdleSweeps() const noexcept { return FIdleSweeps.load(std::memory_order_relaxed); }

  // --- TZrvCursorSession ------------------------------------------------------------------------
  int SetComparisonMode(int mode) override;
  IZrvExpressionFactory* FilterFactory(int language) override;
  // Installs the compiler of `language` (0 or 1) for the filters of this
  // session's cursors (shared with whoever made it; null removes it). Set
  // while no call works in the session, or by a call that holds its lock.
  void SetFilterFactory(int language, std::shared_ptr<IZrvExpressionFactory> factory);

private:
  struct TSlot {
    std::unique_ptr<TZrvRelation> Relation;
    TZrvTable* Table = nullptr; // the same object when it is a stored table
    std::string Path;           // the resolved file name
    bool Internal = false;
    bool Temporary = false;
    int Users = 1;
    uint16_t Rights = 0;
    // Link and Relation columns: (column, relation number, record-id slot).
    std::vector<std::array<int, 3>> Links;
  };

  // IZrvOpenRelations
  TZrvRelation* OpenRelation(int number) override;
  TZrvRelation* ParentRelation(std::string_view name) override;

  void CheckInitialised() const;
  // IsTableNameInside, recording error 173 with the name when it is not.
  bool CheckTableName(std::string_view name);
  int16_t OpenDirectory(const std::string& directory);
  int16_t OpenCatalogue();
  // IZrvIdleClient
  void SweepIdle(int64_t tick) noexcept override;
  int16_t CloseAll() noexcept;
  std::unique_ptr<TZrvTable> NewTable(TqvFileSystem& fileSystem, std::string path);
  // Applies the session's flags to the rights of a user open.
  uint16_t UserRights(uint16_t rights) const noexcept;
  // OpenTable with the critical section held; `adjust` applies UserRights.
  int OpenTableSteps(std::string_view name, std::u16string_view password, bool internal,
                     uint16_t rights, bool openLinked, bool adjust);
  uint32_t NextRandom() noexcept;
  void FreeSlot(int number) noexcept;
  int16_t CloseSlot(int number);
  // The files of the open table `table` that exist.
  std::vector<std::string> TableFiles(TZrvTable& table);
  int16_t DeleteFiles(TqvFileSystem& fileSystem, const std::vector<std::string>& files);
  // Catalogue rows.
  int16_t CatalogueRemove(std::string_view tableName);
  int16_t CatalogueRename(std::string_view oldName, std::string_view newName);
  int16_t CatalogueAdd(std::string_view tableName, std::string_view fileName,
                       std::u16string_view key);
  int16_t CreateCatalogue(std::u16string_view password, int encryptionKind);
  int16_t BuildTable(TqvFileSystem& fileSystem, const std::string& path,
                     std::u16string_view password, const TZrvTableSpec& spec, int protectionKind);
  // Opens `name` for the session's own exclusive use (closing the session's
  // own open first): its number, -103 when the table is in use elsewhere or
  // by users of this session, or the open's failure.
  int OpenExclusive(std::string_view name, std::u16string_view password);
  std::u16string PasswordFor(std::u16string_view given) const;
  bool UsesTable(TZrvRelation& user, const TZrvRelation& used) const;

  TZrvPageManager& FManager;
  TTablePartsFactory FPartsFactory;
  std::shared_ptr<TZrvTransaction> FTransaction = std::make_shared<TZrvTransaction>();
  // Relations closed by their user while written in the transaction.
  std::bitset<256> FCloseAfterTransaction;
  int FSessionNo = 0;
  std::unique_ptr<TZrvServices> FServices;

  std::string FLocation;
  std::u16string FPassword;
  int FDefaultProtection = 0;
  bool FOpen = false;
  bool FManaged = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FNoLockFile = false;
  bool FFlushOnWrite = false;
  int FComparisonMode = 1;

  TqvCriticalSection FLock;
  // Before the slots: code compiled by a filter factory may live as long as
  // the relations.
  std::array<std::shared_ptr<IZrvExpressionFactory>, kZrvLanguageCount> FFilterFactories;
  std::array<TSlot, kSlots> FSlots;
  std::bitset<256> FRelationSet;
  std::unique_ptr<TZrvIntegrity> FIntegrity;
  std::unique_ptr<TZrvDbContext> FContext;
  std::unique_ptr<TZrvAdlModel> FLinkModel;
  TZrvIdleScheduler& FScheduler;
  std::atomic<int64_t> FIdleSweeps{0};
  TRelationClosedCallback FRelationClosed;
  uint32_t FRandom = 0x2545F491;
};

} // namespace zarvo
