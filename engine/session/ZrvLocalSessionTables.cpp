// TZrvLocalSession: creating, deleting and renaming tables, the catalogue of
// a managed database, locks over several relations and the resolution of
// link columns.
#include "engine/ZrvErrors.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "util/qvOSFileSystem.h"

#include <algorithm>

namespace zarvo {
namespace {

// Returns the path up to and including its last '/', so "db/orders.dat" gives "db/" and a bare
// "orders.dat" gives an empty string; callers append a base name straight onto the result.
std::string DirectoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Columns of the catalogue tables.
constexpr int kTablesName = 1, kTablesFileName = 2, kTablesKey = 3;
constexpr int kColumnsTable = 1;

// Describes the catalogue table that holds one row per table, with name, file name and key in the
// columns numbered by kTablesName, kTablesFileName and kTablesKey, followed by an auto-increment
// RecordId.
TZrvTableSpec CatalogueTablesSpec() {
  TZrvTableSpec spec;
  spec.Level = 5;
  spec.Capacity = TZrvLocalSession::kCatalogueTablesCapacity;
  spec.Columns = {{u"Name", TZrvColumnKind::WideString, u"", u"", 44, kDfNullable},
                  {u"FileName", TZrvColumnKind::WideString, u"", u"", 255, kDfNullable},
                  {u"Key", TZrvColumnKind::WideString, u"", u"", 40, kDfNullable},
                  {u"RecordId", TZrvColumnKind::AutoInc, u"", u"", 1, 0}};
  spec.AutoIncIndication = u"Name";
  return spec;
}

// Describes the catalogue table of column rows; its first column holds the owning table's name,
// which kColumnsTable matches when rows are removed or renamed.
TZrvTableSpec CatalogueColumnsSpec() {
  TZrvTableSpec spec;
  spec.Level = 5;
  spec.Capacity = TZrvLocalSession::kCatalogueColumnsCapacity;
  spec.Columns = {{u"Table", TZrvColumnKind::WideString, u"", u"", 44, kDfNullable},
                  {u"Name", TZrvColumnKind::WideString, u"", u"", 40, kDfNullable},
                  {u"DataType", TZrvColumnKind::SmallInt, u"", u"", 0, kDfNullable},
                  {u"Param", TZrvColumnKind::Integer, u"", u"", 0, kDfNullable},
                  {u"SelectOrLink", TZrvColumnKind::WideString, u"", u"", 128, kDfNullable},
                  {u"RangeOrFormula", TZrvColumnKind::WideString, u"", u"", 128, kDfNullable},
                  {u"Default", TZrvColumnKind::WideString, u"", u"", 128, kDfNullable}};
  return spec;
}

// The comparison ignores case, so a catalogue table is never added to, removed from or renamed in
// its own catalogue, whatever case the caller uses.
bool IsCatalogueName(std::string_view name) {
  return SameText(name, TZrvLocalSession::kCatalogueTables) ||
         SameText(name, TZrvLocalSession::kCatalogueColumns);
}

// Runs `change` on every row of `relation` whose wide column `column` equals
// `name` (without regard to case); `change` returns the row's status and
// whether the row left its place (a deletion moves the last row into it).
template <class Change>
int16_t ForEachRowNamed(TZrvRelation& relation, int column, std::string_view name, Change change) {
  // One record buffer is reused for every row that is read.
  std::vector<uint8_t> row(size_t(relation.GetRecordSize()));
  const std::u16string wanted = Utf8ToWide(name);
  // Records are numbered from 1. The count is read again on each pass because a deletion shrinks
  // it, and when `change` sets moved, the same number is read again. Example: with 3 rows where
  // row 2 matches and is deleted, row 3 moves into place 2 and the count drops to 2, so record 2
  // is examined again and the loop then ends.
  int32_t record = 1;
  while (record <= relation.GetRecordCount()) {
    int16_t status = relation.ReadRecord(record, row.data());
    // A failed read stops the walk and returns its negative status; rows already changed stay
    // changed.
    if (status < 0) return status;
    std::u16string value;
    relation.GetWideString(row.data(), column, value);
    bool moved = false;
    if (SameText(value, wanted)) {
      status = change(record, row.data(), moved);
      if (status < 0) return status;
    }
    if (!moved) ++record;
  }
  return 0;
}

} // namespace

// --- creating ----------------------------------------------------------------------

int16_t TZrvLocalSession::BuildTable(TqvFileSystem& fileSystem, const std::string& path,
                                     std::u16string_view password, const TZrvTableSpec& spec,
                                     int protectionKind) {
  // The data file is configured in a fixed order: level, capacity, protection, password, language
  // driver, columns, constraints and auto-increment names. Only after that does Create write the
  // table with its keys and foreign keys.
  std::unique_ptr<TZrvTable> table = NewTable(fileSystem, path);
  TZrvDataFile1& file = table->DataFile();
  try {
    // Levels outside 1..5 raise an exception, which the catch below turns into the recorded
    // negative status.
    if (spec.Level < 1 || spec.Level > 5) ZrvRaise(kZrvErrInvalidParameter, "Level");
    file.SetLevel(spec.Level);
    // A capacity of zero or less leaves the data file's own default in place.
    if (spec.Capacity > 0) file.SetCapacity(spec.Capacity);
    // The protection kind is clamped into 0..6, so -1 becomes 0 and 9 becomes 6.
    file.SetProtectionKind(uint8_t(std::clamp(protectionKind, 0, 6)));
    file.SetPassword(password);
    // The password goes to both the data file and the table object.
    table->SetPassword(std::u16string(password));
    if (!spec.LanguageDriver.empty() && spec.LanguageDriver != TZrvServices::kNoDriver)
      file.SetLanguageDriver(spec.LanguageDriver);
    for (const TZrvTableSpec::TColumn& column : spec.Columns)
      file.AddColumn(column.Name, column.Kind, column.Details, column.Expression, column.Size,
                     column.Flags);
    for (const auto& [name, condition] : spec.Constraints)
      file.AddConstraint(name, condition);
    if (!spec.AutoIncIndication.empty()) file.SetAutoIncIndicationNames(spec.AutoIncIndication);
  } catch (const EZrvEngine& error) {
    return FServices->RecordException(error);
  }
  return table->Create(spec.Keys, spec.ForeignKeys);
}

int16_t TZrvLocalSession::CreateTable(std::string_view name, std::u16string_view password,
                                      const TZrvTableSpec& spec) {
  CheckInitialised();
  if (!CheckTableName(name)) return -kZrvErrInvalidIdentifier;
  TqvCriticalSectionGuard guard(FLock);
  const std::string path = ResolveTableFileName(name);
  // The same key is used to build the table and is stored as the catalogue key.
  const std::u16string key = PasswordFor(password);
  // An explicit protection kind in the spec wins. Otherwise a managed database protects tables
  // without a password with its default, and every other table gets 0. Example: ProtectionKind -1
  // in a managed database with an empty password gives FDefaultProtection.
  const int kind = spec.ProtectionKind >= 0       ? spec.ProtectionKind
                   : FManaged && password.empty() ? FDefaultProtection
                                                  : 0;
  const int16_t status = BuildTable(FServices->FileSystemForName(name), path, key, spec, kind);
  // The catalogue lists the tables inside the database directory only.
  if (status < 0 || !FManaged || IsCatalogueName(FileBaseName(path))) return status;
  // The catalogue row stores the base name and "<base>.dat". If adding the row fails, its status
  // is returned even though the table files were already built.
  return CatalogueAdd(FileBaseName(path), std::string(FileBaseName(path)) + ".dat", key);
}

int TZrvLocalSession::CreateTempTable(std::string_view prefix, const TZrvTableSpec& spec) {
  CheckInitialised();
  TqvCriticalSectionGuard guard(FLock);
  // An empty temporary directory is recorded and reported as a write error.
  const std::string directory = FServices->TemporaryDirectory();
  if (directory.empty()) {
    FServices->RecordError(kZrvErrWrite, std::string_view("temporary directory"));
    return -kZrvErrWrite;
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Copies the structure of spec but always uses the temporary capacity, protection 0, no password
  // and the services' language driver, whatever the caller's spec holds for these.
  TZrvTableSpec temporary;
  temporary.Level = spec.Level;
  temporary.Capacity = kTemporaryCapacity;
  temporary.ProtectionKind = 0;
  temporary.LanguageDriver = FServices->LanguageDriverName();
  temporary.Columns = spec.Columns;
  temporary.Constraints = spec.Constraints;
  temporary.AutoIncIndication = spec.AutoIncIndication;
  temporary.Keys = spec.Keys;
  temporary.ForeignKeys = spec.ForeignKeys;
  int16_t status = 0;
  // A bounded number of names: a directory that refuses every new file must
  // not keep the session drawing names forever.
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    std::string name(prefix);
    name += '_';
    // Each name is the prefix, '_' and 8 characters from the 36 letters and digits. The "- 1"
    // drops the terminating NUL, so the index stays in 0..35.
    for (int i = 0; i < 8; ++i)
      name += kLetters[NextRandom() % (sizeof kLetters - 1)];
    const std::string path = directory + name + ".dat";
    status = BuildTable(FServices->PlainFileSystem(), path, {}, temporary, 0);
    // These statuses are treated as a refused name and retried with a fresh one. If every try
    // fails this way, the last such status is returned.
    if (status == -kZrvErrTableExists || status == -kZrvErrTableAlreadyOpen ||
        status == -kZrvErrWrite)
      continue;
    if (status < 0) return status;
    // On success the slot number is returned. If the open fails, the data, memo and blob files
    // just built are deleted and -kZrvErrTooComplex is returned.
    const int number = OpenTableSteps(path, {}, false, kTemporaryRights, false, false);
    if (number < 0) {
      for (const char* extension : {".dat", ".mmo", ".blb"})
        FServices->PlainFileSystem().DeleteFile(directory + name + extension);
      return -kZrvErrTooComplex;
    }
    FSlots[size_t(number)].Temporary = true;
    return number;
  }
  return status;
}

// --- files of a table --------------------------------------------------------------------

std::vector<std::string> TZrvLocalSession::TableFiles(TZrvTable& table) {
  // Collects every existing file of the table: the data file, companions with fixed extensions,
  // ".in1" to ".in9", indexes the open table names and any "<base>!*" file. Paths that differ only
  // in case are kept once, in first-seen order.
  TqvFileSystem& fileSystem = *table.GetFileSystem(0);
  const std::string path = table.GetFileName();
  const std::string directory = DirectoryOf(path);
  const std::string base(FileBaseName(path));
  std::vector<std::string> candidates{path};
  for (const char* extension : {".cin", ".mmo", ".blb", ".inr", ".id", ".jnl", ".net", ".mov",
                                ".tra", ".rnt", ".rmv", ".rtr"})
    candidates.push_back(directory + base + extension);
  for (int link = 1; link <= 9; ++link)
    candidates.push_back(directory + base + ".in" + std::to_string(link));
  // Index and full-text files named in the data file's list.
  if (table.IsOpen()) {
    // Only an open table can list its index names; an entry that converts to an empty ANSI name is
    // skipped.
    for (const std::u16string& entry : table.DataFile().IndexNames()) {
      const std::string name = WideToAnsiLossy(entry);
      if (name.empty()) continue;
      // Levels 4 and 5 build "<base>!<index>" from the wide name; lower levels ask the table for
      // the index file name.
      candidates.push_back(table.GetLevel() >= 4 ? directory + base + "!" + WideToUtf8(entry)
                                                 : table.GetIndexFileName(name));
    }
    for (int slot = table.FirstIndexSlot(); slot <= table.LastIndexSlot(); ++slot)
      if (IZrvIndex* index = table.GetIndex(slot)) candidates.push_back(index->FileName());
  }
  // Levels 4 and 5 keep indexes as "<table>!<index>.<extension>".
  TqvSearchRec rec;
  // The directory scan also finds index files that no list names. The prefix check ignores case
  // and needs at least one character after the '!'.
  if (fileSystem.FindFirst(directory + base + "!*", 0, rec)) {
    do {
      if (rec.Name.size() > base.size() + 1 &&
          SameText(rec.Name.substr(0, base.size() + 1), base + "!"))
        candidates.push_back(directory + rec.Name);
    } while (fileSystem.FindNext(rec));
  }
  // FindClose is called even when FindFirst found nothing.
  fileSystem.FindClose(rec);

  std::vector<std::string> files;
  for (const std::string& candidate : candidates) {
    // Candidates that do not exist are dropped here, so the list holds only files present now.
    if (!fileSystem.FileExists(candidate)) continue;
    const bool listed = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return SameText(file, candidate);
    });
    if (!listed) files.push_back(candidate);
  }
  return files;
}

// A file that is already gone counts as deleted. Each failure is recorded and sets the status to
// -155, but the loop goes on, so the remaining files are still removed.
int16_t TZrvLocalSession::DeleteFiles(TqvFileSystem& fileSystem,
                                      const std::vector<std::string>& files) {
  int16_t status = 0;
  for (const std::string& file : files) {
    if (!fileSystem.FileExists(file) || fileSystem.DeleteFile(file)) continue;
    FServices->RecordError(kZrvErrDeleteFailed, Utf8ToWide(file));
    status = -155;
  }
  return status;
}

// --- deleting and renaming ------------------------------------------------------------------

int TZrvLocalSession::OpenExclusive(std::string_view name, std::u16string_view password) {
  // If the table is already open it is closed first. A non-internal slot with more than one user
  // is refused as in use.
  const std::string path = ResolveTableFileName(name);
  if (const int open = RelationByName(path); open != 0) {
    const TSlot& slot = FSlots[size_t(open)];
    if (!slot.Internal && slot.Users > 1) {
      FServices->RecordError(kZrvErrTableInUse, FileBaseName(path));
      return -kZrvErrTableInUse;
    }
    CloseSlot(open);
  }
  // The table is then reopened with internal rights and the third OpenTableSteps flag set.
  const int number = OpenTableSteps(name, password, true, kInternalRights, false, false);
  if (number >= 0) return number;
  // Refused because another handle has the file open: in use elsewhere.
  TqvFileSystem& fileSystem = FServices->FileSystemForName(name);
  // When the open fails, an exclusive read probe finds the reason. If the probe succeeds the file
  // was not held, so the original status is returned. A sharing violation is reported as table in
  // use, and any other OS error returns the original status.
  const TqvHandle probe = fileSystem.FileOpen(path, omRead | omExclusive);
  if (probe != kNoHandle) {
    fileSystem.FileClose(probe);
    return number;
  }
  if (fileSystem.GetLastError() != kOsErrSharingViolation) return number;
  FServices->RecordError(kZrvErrTableInUse, FileBaseName(path));
  return -kZrvErrTableInUse;
}

int16_t TZrvLocalSession::DeleteTable(std::string_view name, std::u16string_view password,
                                      bool deleteRelationTables, std::span<const int> keep) {
  CheckInitialised();
  if (!CheckTableName(name)) return -kZrvErrInvalidIdentifier;
  TqvCriticalSectionGuard guard(FLock);
  // The table is opened exclusively so that its file list and column definitions can be read
  // before deletion.
  const int number = OpenExclusive(name, password);
  if (number < 0) return int16_t(number);
  TZrvTable* table = Table(number);
  // A slot that holds no table is closed and reported as a failed deletion.
  if (table == nullptr) {
    CloseSlot(number);
    FServices->RecordError(kZrvErrDeleteFailed, FileBaseName(name));
    return -kZrvErrDeleteFailed;
  }
  const std::string base(FileBaseName(table->GetFileName()));
  TqvFileSystem& fileSystem = *table->GetFileSystem(0);
  // The file list and the file system are taken before CloseSlot, while the table object is still
  // open.
  const std::vector<std::string> files = TableFiles(*table);
  std::vector<std::string> relationTables;
  // Collects the linked tables of Relation columns, skipping column numbers listed in keep; column
  // numbers start at 1.
  if (deleteRelationTables) {
    for (int column = 1; column <= table->ColumnCount(); ++column) {
      if (table->ColumnKind(column) != TZrvColumnKind::Relation) continue;
      if (std::find(keep.begin(), keep.end(), column) != keep.end()) continue;
      const auto* def = dynamic_cast<const TZrvAdlColumnDef*>(&table->Column(column));
      if (def != nullptr && !def->LinkedTable().empty())
        relationTables.push_back(def->LinkedTable());
    }
  }
  int16_t status = 0;
  // Catalogue rows are removed before the slot is closed. The first nonzero status among catalogue
  // removal, closing and file deletion is kept.
  if (FManaged && !IsCatalogueName(base)) status = CatalogueRemove(base);
  FSlots[size_t(number)].Temporary = false;
  const int16_t closed = CloseSlot(number);
  if (status == 0) status = closed;
  const int16_t deleted = DeleteFiles(fileSystem, files);
  if (status == 0) status = deleted;
  for (const std::string& relationTable : relationTables) {
    // Each linked table is deleted with no password and no further cascade. Any failure overrides
    // the status, so the last failure wins.
    const int16_t result = DeleteTable(relationTable, {}, false, {});
    if (result < 0) status = result;
  }
  // The link tables of all slots are rebuilt because a relation number has gone.
  RelinkRelations(1);
  return status;
}

int16_t TZrvLocalSession::RenameTable(std::string_view oldName, std::string_view newName,
                                      std::u16string_view password) {
  CheckInitialised();
  TqvCriticalSectionGuard guard(FLock);
  if (!CheckTableName(oldName) || !CheckTableName(newName)) return -kZrvErrInvalidIdentifier;
  const std::string_view newBase = FileBaseName(newName);
  if (newBase.empty()) {
    FServices->RecordError(kZrvErrInvalidIdentifier, std::u16string_view(Utf8ToWide(newName)));
    return -kZrvErrInvalidIdentifier;
  }
  // A table already open under the new name blocks the rename.
  if (RelationByName(newBase) != 0) {
    FServices->RecordError(kZrvErrTableAlreadyOpen, newBase);
    return -kZrvErrTableAlreadyOpen;
  }
  bool reopen = false;
  uint16_t rights = 0;
  // A table open in a single non-internal slot is remembered with its rights so it can be reopened
  // after the rename; one with several users is refused by OpenExclusive.
  if (const int open = RelationByName(ResolveTableFileName(oldName)); open != 0) {
    const TSlot& slot = FSlots[size_t(open)];
    if (!slot.Internal && slot.Users <= 1) {
      reopen = true;
      rights = slot.Rights;
    }
  }
  const int number = OpenExclusive(oldName, password);
  if (number < 0) return int16_t(number);
  TZrvTable* table = Table(number);
  TqvFileSystem& fileSystem = *table->GetFileSystem(0);
  const std::string path = table->GetFileName();
  // The slot is closed before renaming so no handle holds the files. A fresh table object on the
  // same path then performs the rename.
  CloseSlot(number);
  int16_t status = NewTable(fileSystem, path)->Rename(newBase);
  if (status == 0 && FManaged) status = CatalogueRename(FileBaseName(path), newBase);
  // The table is reopened at the new path only if the rename and catalogue update both succeeded;
  // otherwise it uses the old path.
  const std::string target = status == 0 ? DirectoryOf(path) + std::string(newBase) + ".dat" : path;
  if (reopen) {
    const int again = OpenTableSteps(target, password, false, rights, false, false);
    // A failed reopen is reported only when everything before it succeeded.
    if (again < 0 && status == 0) status = int16_t(again);
  }
  RelinkRelations(1);
  return status;
}

// Closes a relation and, in a managed database, drops its catalogue rows; the files are left in
// place. An unknown number returns 0, and a catalogue error takes precedence over the close
// status.
int16_t TZrvLocalSession::RemoveTable(int number) {
  TqvCriticalSectionGuard guard(FLock);
  TZrvRelation* relation = Relation(number);
  if (relation == nullptr) return 0;
  int16_t status = 0;
  const std::string base(FileBaseName(FSlots[size_t(number)].Path));
  if (FManaged && !IsCatalogueName(base)) status = CatalogueRemove(base);
  const int16_t closed = CloseRelation(number);
  return status < 0 ? status : closed;
}

int TZrvLocalSession::AddTable(std::string_view fileName, std::u16string_view password) {
  CheckInitialised();
  TqvCriticalSectionGuard guard(FLock);
  // Tables can only be added to an open managed database.
  if (!FOpen || !FManaged) {
    FServices->RecordError(kZrvErrPlainMessage,
                           std::string_view("Tables can only be added to a managed database."));
    return -kZrvErrPlainMessage;
  }
  // The catalogue lists tables of this database only.
  const std::string_view base = FileBaseName(fileName);
  // Only a bare file name in the database directory is accepted: no separator of either kind and
  // no leading dot.
  if (base.empty() || fileName.find('/') != std::string_view::npos ||
      fileName.find('\\') != std::string_view::npos || fileName.front() == '.') {
    FServices->RecordError(kZrvErrInvalidFileName, fileName);
    return -kZrvErrInvalidFileName;
  }
  const std::string path = ResolveTableFileName(fileName);
  if (!FServices->DatabaseFileSystem()->FileExists(path)) {
    FServices->RecordError(kZrvErrFileNotFound, fileName);
    return -kZrvErrFileNotFound;
  }
  const std::string name(FileBaseName(path));
  // A name already in the list returned by TableNames is rejected; the comparison ignores case.
  for (const std::string& listed : TableNames(true)) {
    if (!SameText(listed, name)) continue;
    FServices->RecordError(kZrvErrDuplicateIdentifier, std::string_view(name));
    return -kZrvErrDuplicateIdentifier;
  }
  // The table is opened before it is catalogued. If adding the catalogue row fails, the table is
  // closed again and links are rebuilt.
  const int number = OpenTableSteps(path, password, false, kDefaultRights, false, true);
  if (number < 0) return number;
  // If the path has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is used.
  const std::string file = path.substr(path.rfind('/') + 1);
  const int16_t status = CatalogueAdd(name, file, PasswordFor(password));
  if (status < 0) {
    CloseSlot(number);
    RelinkRelations(1);
    return status;
  }
  return number;
}

// --- catalogue -----------------------------------------------------------------------------

int16_t TZrvLocalSession::CatalogueRemove(std::string_view tableName) {
  // If either catalogue relation is not open, nothing is done and 0 is returned.
  TZrvRelation* tables = Relation(RelationByName(kCatalogueTables));
  TZrvRelation* columns = Relation(RelationByName(kCatalogueColumns));
  if (tables == nullptr || columns == nullptr) return 0;
  // Makes a callback for one relation that deletes the matching row and sets moved, so
  // ForEachRowNamed reads the same record number again.
  const auto remove = [](TZrvRelation& relation) {
    return [&relation](int32_t record, uint8_t*, bool& moved) {
      moved = true;
      return relation.DeleteRecord(nullptr, record);
    };
  };
  // The table row is removed first, then the column rows, then both relations are flushed; the
  // first failure skips the steps after it.
  int16_t status = ForEachRowNamed(*tables, kTablesName, tableName, remove(*tables));
  if (status == 0) status = ForEachRowNamed(*columns, kColumnsTable, tableName, remove(*columns));
  if (status == 0) status = tables->Flush(false);
  if (status == 0) status = columns->Flush(false);
  return status;
}

int16_t TZrvLocalSession::CatalogueRename(std::string_view oldName, std::string_view newName) {
  TZrvRelation* tables = Relation(RelationByName(kCatalogueTables));
  TZrvRelation* columns = Relation(RelationByName(kCatalogueColumns));
  if (tables == nullptr || columns == nullptr) return 0;
  const std::u16string wide = Utf8ToWide(newName);
  // Makes a callback that writes the new name into the matched column. For the tables catalogue it
  // also sets the file name to "<new>.dat". The row stays in place.
  const auto rename = [&wide](TZrvRelation& relation, int column, bool fileName) {
    return [&relation, &wide, column, fileName](int32_t record, uint8_t* row, bool& moved) {
      moved = false;
      try {
        relation.PutWideString(row, column, wide);
        if (fileName) relation.PutWideString(row, kTablesFileName, wide + u".dat");
      } catch (const EZrvEngine& error) {
        return relation.RecordError(error);
      }
      return relation.UpdateRecord(row, nullptr, record, nullptr);
    };
  };
  int16_t status =
      ForEachRowNamed(*tables, kTablesName, oldName, rename(*tables, kTablesName, true));
  if (status == 0)
    status =
        ForEachRowNamed(*columns, kColumnsTable, oldName, rename(*columns, kColumnsTable, false));
  if (status == 0) status = tables->Flush(false);
  if (status == 0) status = columns->Flush(false);
  return status;
}

int16_t TZrvLocalSession::CatalogueAdd(std::string_view tableName, std::string_view fileName,
                                       std::u16string_view key) {
  // Only the tables catalogue gets a row here. If it is not open, 0 is returned.
  TZrvRelation* tables = Relation(RelationByName(kCatalogueTables));
  if (tables == nullptr) return 0;
  std::vector<uint8_t> row(size_t(tables->GetRecordSize()));
  int16_t status = tables->InitRecord(row.data());
  if (status < 0) return status;
  try {
    tables->PutWideString(row.data(), kTablesName, Utf8ToWide(tableName));
    tables->PutWideString(row.data(), kTablesFileName, Utf8ToWide(fileName));
    tables->PutWideString(row.data(), kTablesKey, key);
  } catch (const EZrvEngine& error) {
    return tables->RecordError(error);
  }
  const int32_t inserted = tables->InsertRecord(row.data(), nullptr);
  // InsertRecord returns a negative status on failure; any other value leads on to the flush.
  if (inserted < 0) return int16_t(inserted);
  return tables->Flush(false);
}

// Builds both catalogue tables in the database file system with one password and protection kind,
// clamped by BuildTable. The columns catalogue is built only if the tables catalogue succeeded.
int16_t TZrvLocalSession::CreateCatalogue(std::u16string_view password, int encryptionKind) {
  TqvFileSystem& database = *FServices->DatabaseFileSystem();
  int16_t status = BuildTable(database, ResolveTableFileName(kCatalogueTables), password,
                              CatalogueTablesSpec(), encryptionKind);
  if (status == 0)
    status = BuildTable(database, ResolveTableFileName(kCatalogueColumns), password,
                        CatalogueColumnsSpec(), encryptionKind);
  return status;
}

// --- locks over several relations -------------------------------------------------------------

int16_t TZrvLocalSession::LockRelations(std::span<const int> numbers, bool write) {
  // Locks relations in list order, using at most kMaxRelation entries. A negative number ends the
  // list and zero is skipped. On the first failure, locks already taken are released in reverse
  // order and that status is returned; an unknown number gives -58 and records an error. Example:
  // [3, 0, 5, -1, 7] locks 3 and then 5 and never reaches 7.
  std::vector<int> taken;
  const size_t count = std::min(numbers.size(), size_t(kMaxRelation));
  for (size_t i = 0; i < count; ++i) {
    const int number = numbers[i];
    if (number < 0) break;
    if (number == 0) continue;
    TZrvRelation* relation = Relation(number);
    const int16_t status = relation == nullptr ? int16_t(-58)
                           : write             ? relation->WriteLock()
                                               : relation->ReadLock();
    if (status < 0) {
      if (relation == nullptr)
        FServices->RecordError(kZrvErrInvalidTableName, std::to_string(number));
      for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        write ? Relation(*it)->WriteUnlock() : Relation(*it)->ReadUnlock();
      return status;
    }
    taken.push_back(number);
  }
  return 0;
}

int16_t TZrvLocalSession::LockRelations(const std::bitset<256>& numbers, bool write) {
  // Set bits 1..kMaxRelation become an ascending list; bit 0 and bits above kMaxRelation are
  // ignored.
  std::vector<int> list;
  for (int number = 1; number <= kMaxRelation; ++number)
    if (numbers.test(size_t(number))) list.push_back(number);
  return LockRelations(list, write);
}

void TZrvLocalSession::UnlockRelations(std::span<const int> numbers, bool write) {
  // Follows the same list rules as LockRelations but skips unknown numbers silently. Locks are
  // released in reverse list order, the opposite of the order they were taken.
  const size_t count = std::min(numbers.size(), size_t(kMaxRelation));
  std::vector<int> list;
  for (size_t i = 0; i < count && numbers[i] >= 0; ++i)
    if (numbers[i] > 0 && Relation(numbers[i]) != nullptr) list.push_back(numbers[i]);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    write ? Relation(*it)->WriteUnlock() : Relation(*it)->ReadUnlock();
}

void TZrvLocalSession::UnlockRelations(const std::bitset<256>& numbers, bool write) {
  // Converts the bitset the same way as the bitset overload of LockRelations.
  std::vector<int> list;
  for (int number = 1; number <= kMaxRelation; ++number)
    if (numbers.test(size_t(number))) list.push_back(number);
  UnlockRelations(list, write);
}

// --- link columns ------------------------------------------------------------------------------

void TZrvLocalSession::RelinkRelations(int from) {
  // Rebuilds each slot's link table from `from` upward. Each Link or Relation column gets an entry
  // of column, target relation number and the target's record-id slot. The target is 0 and the
  // slot kNoSlot when the linked table is not open or the column definition is not a
  // TZrvAdlColumnDef.
  for (int number = std::max(from, 1); number <= kMaxRelation; ++number) {
    TSlot& slot = FSlots[size_t(number)];
    // Links are cleared even for empty or closed slots, so no stale entries survive.
    slot.Links.clear();
    if (slot.Table == nullptr || !slot.Table->IsOpen()) continue;
    TZrvTable& table = *slot.Table;
    for (int column = 1; column <= table.ColumnCount(); ++column) {
      const TZrvColumnKind kind = table.ColumnKind(column);
      if (kind != TZrvColumnKind::Link && kind != TZrvColumnKind::Relation) continue;
      const auto* def = dynamic_cast<const TZrvAdlColumnDef*>(&table.Column(column));
      const int target = def != nullptr ? RelationByName(def->LinkedTable()) : 0;
      const int index = target != 0 ? Relation(target)->RecordIdSlot() : TZrvRelation::kNoSlot;
      slot.Links.push_back({column, target, index});
    }
  }
}

// Uses the first entry for the column. It fills relation and slot even when the target is 0, but
// returns true only when a target relation is set.
bool TZrvLocalSession::LinkTarget(int number, int column, int& relation, int& slot) const {
  if (Relation(number) == nullptr) return false;
  for (const auto& link : FSlots[size_t(number)].Links) {
    if (link[0] != column) continue;
    relation = link[1];
    slot = link[2];
    return relation != 0;
  }
  return false;
}

} // namespace zarvo
