/*
 * Gives a table of a connection its dataset behaviour on top of TZrvDataSet: the setters only
 * store the table's properties and refuse while the table is open, and OpenCursor uses them to
 * open the engine relation and a cursor on it. OpenCursor opens the relation first, then the
 * cursor, then applies IndexName, then overwrites the level, language driver, encryption kind and
 * capacity with what the opened table reports. CursorClosed closes the relation again, so
 * FRelation is non-zero exactly while a relation handle is held. The whole-table operations either
 * need the connection and a closed table (CreateTable, DeleteTable, Exists) or the open relation
 * (the index operations, EmptyTable). Each engine call goes through CheckEngine with a text naming
 * the operation, and wrong use throws EZrvDataSetError before the engine is reached.
 */
#include "client/ZrvTable.h"

#include "client/ZrvClientText.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zarvo::client {
namespace {

// Stripped by SetTableName, so "Orders" and "Orders.dat" give the same stored name; the comparison
// goes through SameName.
constexpr std::string_view kTableExtension = ".dat";

// Copies UTF-8 text as 8-bit engine text into a fixed character array.
void PutFixed(std::string_view text, char* field, size_t capacity, std::string_view what) {
  // The text is converted to 8-bit engine text in the Windows-1252 code page first, so the length
  // check below counts stored bytes, not UTF-8 bytes.
  std::string stored;
  if (!Utf8ToStored(text, TZrvCodePage::Windows1252, stored))
    throw EZrvDataSetError("The " + std::string(what) + " \"" + std::string(text) +
                           "\" contains characters the engine cannot store");
  // At least one byte must stay free for the terminating zero: a 32-byte field takes at most 31
  // stored bytes, and 32 throws.
  if (stored.size() >= capacity)
    throw EZrvDataSetError("The " + std::string(what) + " \"" + std::string(text) +
                           "\" is too long");
  // The whole field is cleared first, so the bytes after the text are zero and the field always
  // ends in a zero byte.
  std::memset(field, 0, capacity);
  std::memcpy(field, stored.data(), stored.size());
}

// Builds one column descriptor from a field definition; every text part goes through PutFixed, so
// an unconvertible or overlong name, expression or details text throws before any engine call.
ZrvColumnDescriptor DescriptorFromDef(const TZrvFieldDef& def) {
  ZrvColumnDescriptor d{};
  const std::optional<TZrvColumnKind> kind = DataTypeToKind(def.DataTypeZrv);
  if (!kind) throw EZrvDataSetError("Field '" + def.Name + "' has no data type");
  d.Kind = uint16_t(KindCode(*kind));
  PutFixed(def.Name, d.Name, sizeof d.Name, "field name");
  PutFixed(def.CalcExpression, d.Expression, sizeof d.Expression,
           "expression of field " + def.Name);
  PutFixed(def.Details, d.Details, sizeof d.Details, "details of field " + def.Name);
  // The nullable bit given in def.Flags is cleared and then set from Required alone, so Required
  // always decides whether the column accepts NULL.
  d.Flags = uint8_t(def.Flags & ~ZRV_COLUMN_NULLABLE);
  if (!def.Required) d.Flags |= ZRV_COLUMN_NULLABLE;
  // The meaning of Size differs by type: strings take the definition's Size, Float and Time its
  // Precision, AutoInc a fixed 1, and every other type 0.
  switch (def.DataTypeZrv) {
  case dtString:
  case dtWideString:
    d.Size = def.Size;
    break;
  case dtFloat:
  case dtTime:
    d.Size = def.Precision;
    break;
  case dtAutoInc:
    d.Size = 1;
    break;
  default:
    d.Size = 0;
    break;
  }
  return d;
}

} // namespace

TZrvTable::~TZrvTable() {
  // The relation is closed by CursorClosed of this class, which the base
  // destructor can no longer reach.
  try {
    // Exceptions are swallowed because a destructor must not throw; a failed close is lost here.
    Close();
  } catch (...) {
  }
}

// Shared by every setter, so the stored properties only ever change while the table is closed and
// stay in step with what the open relation was opened with.
void TZrvTable::CheckClosed(const char* what) const {
  if (Active())
    throw EZrvDataSetError(std::string("Cannot change the ") + what + " of an open table");
}

void TZrvTable::CheckOpen() const {
  if (!Active()) throw EZrvDataSetError("Cannot perform this operation on a closed dataset");
}

void TZrvTable::SetTableName(std::string_view name) {
  CheckClosed("name");
  // The suffix is removed only when something is left before it: ".dat" alone stays as it is,
  // "Orders.dat" becomes "Orders".
  if (name.size() > kTableExtension.size() &&
      SameName(name.substr(name.size() - kTableExtension.size()), kTableExtension))
    name.remove_suffix(kTableExtension.size());
  FTableName = name;
}

void TZrvTable::SetReadOnly(bool value) {
  CheckClosed("read-only setting");
  FReadOnly = value;
}

void TZrvTable::SetExclusive(bool value) {
  CheckClosed("exclusive setting");
  FExclusive = value;
}

void TZrvTable::SetPassword(std::u16string_view password) {
  CheckClosed("password");
  FPassword = password;
}

void TZrvTable::SetTableLevel(int32_t level) {
  CheckClosed("level");
  FTableLevel = level;
}

void TZrvTable::SetLangDriver(std::string_view driver) {
  CheckClosed("language driver");
  FLangDriver = driver;
}

void TZrvTable::SetEncryptionKind(int32_t kind) {
  CheckClosed("encryption kind");
  FEncryptionKind = kind;
}

void TZrvTable::SetCapacity(int32_t capacity) {
  CheckClosed("capacity");
  FCapacity = capacity;
}

// Checks that the name is set and valid UTF-8 and gives the UTF-16 form the engine's open, exists
// and delete calls need; Exists and CreateTable call it only for these checks.
std::u16string TZrvTable::WideTableName() const {
  if (FTableName.empty()) throw EZrvDataSetError("The table has no name");
  std::u16string name;
  if (!Utf8ToWide(FTableName, name))
    throw EZrvDataSetError("The table name is not valid UTF-8 text");
  return name;
}

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

int32_t TZrvTable::OpenCursor() {
  TZrvDatabase& database = ConnectedDatabase();
  const std::u16string name = WideTableName();
  // Without ReadOnly the relation gets every right; exclusive use is added in both cases, so a
  // read-only table can still be opened exclusively.
  int32_t mode = FReadOnly ? 0 : ZRV_RIGHTS_ALL;
  if (FExclusive) mode |= ZRV_RIGHT_EXCLUSIVE;
  // An empty password is passed as nullptr, never as an empty string.
  const int32_t relation =
      ZrvOpenTable(database.SessionHandle(), name.c_str(),
                   FPassword.empty() ? nullptr : FPassword.c_str(), mode, 0, 0);
  if (relation < 0) return relation;
  // Stored before the cursor is opened so that fail can close the relation and so that
  // CursorClosed can close it later.
  FRelation = relation;
  // Each failure after the relation is open runs through this: the relation is closed and
  // FRelation is reset to 0 before the engine's code is returned, so no handle is left behind.
  const auto fail = [this](int32_t code) {
    ZrvCloseTable(FRelation);
    FRelation = 0;
    return code;
  };
  // The cursor is opened with the stored UTF-8 name, while the relation itself was opened with the
  // UTF-16 form.
  const int32_t cursor = ZrvOpenCursor(FRelation, FTableName.c_str());
  if (cursor < 0) return fail(cursor);
  if (!FIndexName.empty()) {
    const int32_t result = ZrvSetIndex(cursor, FIndexName.c_str());
    if (result < 0) {
      // The cursor is closed before the relation, the reverse of the order they were opened in.
      ZrvCloseCursor(cursor);
      return fail(result);
    }
  }
  ZrvTableDescription info{};
  const int32_t result = ZrvGetTableInfo(FRelation, &info);
  if (result < 0) {
    ZrvCloseCursor(cursor);
    return fail(result);
  }
  // The values read at open replace whatever was set, so after opening the properties describe
  // this table and a later CreateTable reuses them.
  FTableLevel = info.Level;
  // The language driver is read from at most its first three bytes, stopping at a zero byte.
  FLangDriver = StoredToUtf8(std::string_view(info.LanguageDriver, strnlen(info.LanguageDriver, 3)),
                             TZrvCodePage::Windows1252);
  FEncryptionKind = info.EncryptionKind;
  FCapacity = info.Capacity;
  // The return value is either a negative engine code or the cursor handle; on success the
  // relation stays open in FRelation.
  return cursor;
}

void TZrvTable::CursorClosed() {
  // The check lets this run more than once (the destructor calls Close after the base may already
  // have closed) without closing a relation twice.
  if (FRelation != 0) ZrvCloseTable(FRelation);
  FRelation = 0;
}

// ---------------------------------------------------------------------------
// Indexes and descriptions
// ---------------------------------------------------------------------------

void TZrvTable::SetIndexName(std::string_view name) {
  // On a closed table the name is only stored; OpenCursor applies it at the next open.
  if (!Active()) {
    FIndexName = name;
    return;
  }
  const std::string text(name);
  // CheckEngine throws on failure, so FIndexName and the current order stay unchanged when the
  // index is unknown; only a successful change stores the name and moves to the first row.
  CheckEngine(ZrvSetIndex(CursorHandle(), text.c_str()), "Setting index \"" + text + "\"");
  FIndexName = text;
  First();
}

// Index numbers run from 1 to the engine's count; each description is converted to UTF-8, the name
// from 8-bit Windows-1252 text and the field list from UTF-16.
std::vector<TZrvIndexDef> TZrvTable::IndexDefs() const {
  CheckOpen();
  const int32_t count = CheckEngine(ZrvGetIndexCount(FRelation), "Reading index definitions");
  std::vector<TZrvIndexDef> defs;
  for (int32_t number = 1; number <= count; ++number) {
    ZrvIndexDescription index{};
    CheckEngine(ZrvGetIndexInfo(FRelation, number, &index), "Reading index definitions");
    TZrvIndexDef def;
    def.Name = StoredToUtf8(std::string_view(index.Name, strnlen(index.Name, sizeof index.Name)),
                            TZrvCodePage::Windows1252);
    const ZrvWideChar* text = index.Text;
    // The search is bounded by the array size, so a field list that fills the whole array without
    // a zero unit is still read correctly.
    const size_t length = std::find(text, text + std::size(index.Text), u'\0') - text;
    def.Fields = WideToUtf8(std::u16string_view(text, length));
    def.Options = index.Options;
    defs.push_back(std::move(def));
  }
  return defs;
}

std::string TZrvTable::TableFileName() const {
  CheckOpen();
  // Two passes: the engine reports the length it needs, and a buffer that was too small is
  // enlarged to that length plus one for the terminator; a 600-character path makes the second
  // buffer 601 bytes.
  std::string buffer(512, '\0');
  int32_t length =
      CheckEngine(ZrvGetTableFileName(FRelation, nullptr, buffer.data(), int32_t(buffer.size())),
                  "Reading the table's file name");
  if (length >= int32_t(buffer.size())) {
    buffer.assign(size_t(length) + 1, '\0');
    length =
        CheckEngine(ZrvGetTableFileName(FRelation, nullptr, buffer.data(), int32_t(buffer.size())),
                    "Reading the table's file name");
  }
  // The result is clamped so that the terminator byte is never part of the string, even if the
  // second call reports more than the buffer holds.
  buffer.resize(std::min(size_t(length), buffer.size() - 1));
  return buffer;
}

std::vector<std::string> TZrvTable::FieldNames() const {
  CheckOpen();
  std::vector<std::string> names;
  for (const TZrvFieldDef& def : FieldDefs())
    names.push_back(def.Name);
  return names;
}

// ---------------------------------------------------------------------------
// Operations on the whole table
// ---------------------------------------------------------------------------

bool TZrvTable::Exists() const {
  TZrvDatabase& database = ConnectedDatabase();
  // Called only to throw on a missing or invalid name; the engine is then given the UTF-8 name,
  // and any positive answer counts as existing.
  WideTableName();
  return CheckEngine(ZrvTableExists(database.SessionHandle(), FTableName.c_str()),
                     "Checking table \"" + FTableName + "\"") > 0;
}

void TZrvTable::CreateTable(const std::vector<TZrvFieldDef>& fieldDefs) {
  if (Active()) throw EZrvDataSetError("Cannot create a table that is open");
  TZrvDatabase& database = ConnectedDatabase();
  // Called only to throw early on a missing or invalid name.
  WideTableName();
  ZrvTableDescription table{};
  PutFixed(FTableName, table.FileName, sizeof table.FileName, "table name");
  // The level, language driver, encryption kind and capacity come from the properties, which may
  // have been set by hand or read at the last open.
  table.Level = int16_t(FTableLevel);
  PutFixed(FLangDriver, table.LanguageDriver, sizeof table.LanguageDriver, "language driver");
  table.EncryptionKind = uint8_t(FEncryptionKind);
  table.Capacity = FCapacity;
  std::vector<ZrvColumnDescriptor> columns;
  for (const TZrvFieldDef& def : fieldDefs) {
    columns.push_back(DescriptorFromDef(def));
    // Column numbers follow the order of fieldDefs, starting at 1: the third definition becomes
    // column 3.
    columns.back().ColumnNumber = uint16_t(columns.size());
  }
  ZrvTableSpecLists lists{};
  // The list points into the local vector, which lives until ZrvCreateTable has returned.
  lists.Columns = columns.data();
  lists.ColumnCount = int32_t(columns.size());
  CheckEngine(ZrvCreateTable(database.SessionHandle(), &table,
                             FPassword.empty() ? nullptr : FPassword.c_str(), &lists),
              "Creating table \"" + FTableName + "\"");
}

void TZrvTable::AddIndex(std::string_view name, std::string_view fields, int32_t options,
                         std::string_view descendingFields) {
  CheckOpen();
  const std::string indexName(name);
  const std::string fieldList(fields);
  const std::string descending(descendingFields);
  // An empty descending-fields string is passed as nullptr; the two trailing arguments are always
  // nullptr here.
  CheckEngine(ZrvCreateIndex(FRelation, indexName.c_str(), fieldList.c_str(),
                             descending.empty() ? nullptr : descending.c_str(), options, nullptr,
                             nullptr),
              "Creating index \"" + indexName + "\"");
}

void TZrvTable::DeleteIndex(std::string_view name) {
  CheckOpen();
  const std::string indexName(name);
  CheckEngine(ZrvDeleteIndex(FRelation, indexName.c_str()), "Deleting index \"" + indexName + "\"");
}

void TZrvTable::RebuildIndex(std::string_view name) {
  CheckOpen();
  const std::string indexName(name);
  // An empty name rebuilds every index, so the error text then names no index.
  CheckEngine(ZrvUpdateIndex(FRelation, indexName.c_str()),
              indexName.empty() ? std::string("Rebuilding indexes")
                                : "Rebuilding index \"" + indexName + "\"");
}

void TZrvTable::EmptyTable() {
  CheckOpen();
  if (!CanModify()) throw EZrvDataSetError("Cannot modify a read-only dataset");
  // A pending edit or insert is dropped first, so no edit can be posted over rows that are about
  // to be deleted.
  Cancel();
  // Deleting through the cursor handle removes only the rows of the current view; Refresh then
  // re-reads the emptied view.
  CheckEngine(ZrvDeleteView(CursorHandle(), nullptr, nullptr), "Deleting records");
  Refresh();
}

void TZrvTable::DeleteTable() {
  // Only a closed table can be deleted; the password is passed when one is set.
  if (Active()) throw EZrvDataSetError("Cannot delete a table that is open");
  TZrvDatabase& database = ConnectedDatabase();
  const std::u16string name = WideTableName();
  CheckEngine(ZrvDeleteTable(database.SessionHandle(), name.c_str(),
                             FPassword.empty() ? nullptr : FPassword.c_str()),
              "Deleting table \"" + FTableName + "\"");
}

} // namespace zarvo::client
