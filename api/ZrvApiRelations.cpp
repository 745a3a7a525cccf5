// The C interface: relations (open, close and create tables, describe them).
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvErrors.h"
#include "engine/ZrvNamedDef.h"
#include "engine/ZrvTable.h"
#include "engine/ZrvTypes.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/ZrvColumnKind.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <optional>

using namespace zarvo;

// The public header names the same column kinds as the engine.
constexpr bool SameKind(int code, TZrvColumnKind kind) {
  return code == KindCode(kind);
}
static_assert(SameKind(ZRV_KIND_CHAR, TZrvColumnKind::Char) &&
              SameKind(ZRV_KIND_STRING, TZrvColumnKind::String) &&
              SameKind(ZRV_KIND_SMALLINT, TZrvColumnKind::SmallInt) &&
              SameKind(ZRV_KIND_FLOAT, TZrvColumnKind::Float) &&
              SameKind(ZRV_KIND_BYTE, TZrvColumnKind::Byte) &&
              SameKind(ZRV_KIND_BOOLEAN, TZrvColumnKind::Boolean) &&
              SameKind(ZRV_KIND_DATE, TZrvColumnKind::Date) &&
              SameKind(ZRV_KIND_MEMO, TZrvColumnKind::Memo) &&
              SameKind(ZRV_KIND_ENUM, TZrvColumnKind::Enumeration) &&
              SameKind(ZRV_KIND_AUTOINC, TZrvColumnKind::AutoInc) &&
              SameKind(ZRV_KIND_LINK, TZrvColumnKind::Link) &&
              SameKind(ZRV_KIND_BLOB, TZrvColumnKind::Blob) &&
              SameKind(ZRV_KIND_RELATION, TZrvColumnKind::Relation) &&
              SameKind(ZRV_KIND_TIME, TZrvColumnKind::Time) &&
              SameKind(ZRV_KIND_INTEGER, TZrvColumnKind::Integer) &&
              SameKind(ZRV_KIND_DATETIME, TZrvColumnKind::DateTime) &&
              SameKind(ZRV_KIND_WIDESTRING, TZrvColumnKind::WideString) &&
              SameKind(ZRV_KIND_WIDEMEMO, TZrvColumnKind::WideMemo) &&
              SameKind(ZRV_KIND_LARGEINT, TZrvColumnKind::LargeInt) &&
              SameKind(ZRV_KIND_GUID, TZrvColumnKind::Guid));
static_assert(ZRV_COLUMN_NULL_BYTE == 0x08 && ZRV_COLUMN_NULLABLE == 0x20);

namespace {

// The relation of `handle` for the body of an entry point (null when the
// handle is invalid); `in` names its session for the boundary.
TZrvRelation* Enter(int32_t handle, TZrvApiCall& call, TZrvLocalSession** session = nullptr,
                    TZrvApiRegistry::TRelationEntry** found = nullptr) {
  TZrvApiRegistry::TRelationEntry* entry = ZrvApi().EnterRelation(call, handle);
  if (entry == nullptr) return nullptr;
  // Looked up only after EnterRelation has taken the session's lock, so the pointer stays usable
  // for the rest of the call.
  if (session != nullptr) *session = ZrvApi().Session(entry->Session);
  if (found != nullptr) *found = entry;
  // Can still be null when the session no longer holds relation `Number`; every caller answers
  // that as an invalid relation handle.
  return ZrvApi().Relation(*entry);
}

// Puts a comma between items only: {"A","B"} gives "A,B", one item gives it unchanged, an empty
// list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ',';
    text += item;
  }
  return text;
}

// A table definition from the interface's records. Raises EZrvEngine for
// what the records cannot describe.
TZrvTableSpec BuildSpec(const ZrvTableDescription& table, const ZrvTableSpecLists& lists) {
  TZrvTableSpec spec;
  spec.Level = table.Level;
  // A negative capacity is stored as 0.
  spec.Capacity = std::max(table.Capacity, int32_t(0));
  // Kinds 0 to 6 are accepted; 7 or more raises, which the boundary turns into an error code.
  if (table.EncryptionKind > 6) ZrvRaise(kZrvErrInvalidParameter, "EncryptionKind");
  // Kind 0 takes the database's default.
  spec.ProtectionKind = table.EncryptionKind == 0 ? -1 : int(table.EncryptionKind);
  spec.LanguageDriver = ZrvApiGetField(table.LanguageDriver, sizeof table.LanguageDriver);

  // ZrvCreateTable checks each count against its pointer with ListValid before calling here.
  for (int32_t i = 0; i < lists.ColumnCount; ++i) {
    const ZrvColumnDescriptor& d = lists.Columns[i];
    TZrvTableSpec::TColumn column;
    column.Name = AnsiToWide(ZrvApiGetField(d.Name, sizeof d.Name));
    // The caller's kind number becomes a kind here, once: a number that names
    // no kind is refused as the table would refuse it.
    const std::optional<TZrvColumnKind> kind = ColumnKindOf(d.Kind);
    // The error text is the column's name, so the caller can tell which descriptor held the bad
    // kind.
    if (!kind) ZrvRaise(kZrvErrUnknownFieldType, WideToAnsiLossy(column.Name));
    column.Kind = *kind;
    column.Flags = d.Flags;
    column.Expression = AnsiToWide(ZrvApiGetField(d.Expression, sizeof d.Expression));
    column.Size = d.Size;
    std::u16string details = AnsiToWide(ZrvApiGetField(d.Details, sizeof d.Details));
    // Switches on the decoded kind, so the raw number from the caller is no longer consulted.
    switch (column.Kind) {
    case TZrvColumnKind::Enumeration:
      // Values separated by line feeds, as the descriptors give them.
      std::replace(details.begin(), details.end(), u'\n', u',');
      column.Details = details;
      break;
    case TZrvColumnKind::AutoInc:
      // The indication is kept on the table, not the column: with two AutoInc columns the later
      // one's details win.
      spec.AutoIncIndication = details;
      // A size of 0 or less becomes 1.
      column.Size = std::max(d.Size, int32_t(1));
      break;
    default:
      column.Details = details;
      break;
    }
    spec.Columns.push_back(std::move(column));
  }

  // Any key, check or foreign key on a table below level 4 raises before any constraint is built.
  const bool constraints = lists.KeyCount > 0 || lists.CheckCount > 0 || lists.ForeignKeyCount > 0;
  if (constraints && table.Level < 4) ZrvRaise(kZrvErrLevelNotSupported, "constraints");
  for (int32_t i = 0; i < lists.KeyCount; ++i) {
    const ZrvKeySpec& k = lists.Keys[i];
    // A key spec with Unique set gets flags 0; one with Unique 0 is marked primary.
    auto key = std::make_unique<TZrvCandidateKeyDef>(
        ZrvApiGetField(k.Name, sizeof k.Name),
        uint8_t(k.Unique != 0 ? 0 : TZrvCandidateKeyDef::kPrimary));
    key->SetColumnsCommaText(ZrvApiGetField(k.Fields, sizeof k.Fields));
    spec.Keys.Add(std::move(key));
  }
  for (int32_t i = 0; i < lists.CheckCount; ++i) {
    const ZrvCheckSpec& c = lists.Checks[i];
    // The check text is read as a wide field of at most 256 characters starting at `c.Text`.
    spec.Constraints.emplace_back(AnsiToWide(ZrvApiGetField(c.Name, sizeof c.Name)),
                                  ZrvApiGetWideField(&c.Text, 256));
  }
  for (int32_t i = 0; i < lists.ForeignKeyCount; ++i) {
    const ZrvForeignKeySpec& f = lists.ForeignKeys[i];
    // Each action must lie in 0..3 before it is cast to TZrvForeignKeyAction below; the error
    // names the key.
    if (f.UpdateAction < 0 || f.UpdateAction > 3 || f.DeleteAction < 0 || f.DeleteAction > 3)
      ZrvRaise(kZrvErrInvalidParameter, ZrvApiGetField(f.Name, sizeof f.Name));
    auto key = std::make_unique<TZrvForeignKeyDef>(ZrvApiGetField(f.Name, sizeof f.Name));
    key->ParentTable = ZrvApiGetField(f.ParentTable, sizeof f.ParentTable);
    key->ChildColumns = FromCommaText(ZrvApiGetField(f.ChildFields, sizeof f.ChildFields));
    key->ParentColumns = FromCommaText(ZrvApiGetField(f.ParentFields, sizeof f.ParentFields));
    key->UpdateAction = TZrvForeignKeyAction(f.UpdateAction);
    key->DeleteAction = TZrvForeignKeyAction(f.DeleteAction);
    spec.ForeignKeys.Add(std::move(key));
  }
  return spec;
}

// A count of 0 accepts a null pointer; a negative count is never valid; a positive one needs a
// pointer.
bool ListValid(const void* items, int32_t count) {
  return count == 0 || (count > 0 && items != nullptr);
}

} // namespace

// Lets other files build the same spec from the interface records; it raises as BuildSpec does.
TZrvTableSpec zarvo::ZrvApiBuildTableSpec(const ZrvTableDescription& table,
                                          const ZrvTableSpecLists& lists) {
  return BuildSpec(table, lists);
}

extern "C" {

ZRV_API int32_t ZrvOpenTable(ZrvSession session, const ZrvWideChar* name,
                             const ZrvWideChar* password, int32_t openMode, int32_t option,
                             int32_t openLinked) {
  // The fallback is what an EZrvEngine escaping the body is mapped with by Guard.
  return ZrvApi().Guard(ZRV_ERR_CANNOT_OPEN_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    const std::string table = WideToUtf8(ZrvApiWideArgument(name));
    // An empty name is refused after the session is entered but before the engine is asked.
    if (table.empty()) return ZRV_ERR_CANNOT_OPEN_TABLE;
    // A table the session opened for itself is opened again for the user.
    const int before = owner->RelationByName(owner->ResolveTableFileName(table));
    // Owned when the table was not open yet, or open only for the session's own use; a relation
    // the session had open already stays open when this handle is closed.
    const bool owned = before == 0 || owner->IsInternal(before);
    int number = 0;
    // Caught here rather than by Guard, so a raising open records the engine's message and answers
    // ZRV_ERR_ENGINE_FAILURE instead of the open's fallback code.
    try {
      number = owner->OpenTableWithFallback(table, ZrvApiWideArgument(password), uint16_t(openMode),
                                            openLinked != 0);
    } catch (const EZrvEngine& error) {
      // An open that raises instead of answering is an engine failure.
      owner->Services().RecordError(kZrvErrException, std::string_view(error.EngineMessage()));
      return ZRV_ERR_ENGINE_FAILURE;
    }
    // A negative number is the engine's status, mapped to an interface code.
    if (number < 0) return ZrvApiOpenTableResult(number);
    // A table already registered in this session gets its old handle back with one more open.
    return ZrvApi().RegisterRelation(session, number, owned);
  });
}

ZRV_API int32_t ZrvCloseTable(ZrvRelation relation) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_CLOSE_RELATION, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = nullptr;
    TZrvApiRegistry::TRelationEntry* found = nullptr;
    TZrvRelation* open = Enter(relation, in, &owner, &found);
    if (open == nullptr || owner == nullptr) return ZRV_ERR_INVALID_RELATION;
    // Copied because DropRelationOpen resets the entry at the last open, which would turn Number
    // to 0 and Owned to true.
    const TZrvApiRegistry::TRelationEntry entry = *found;
    // Cursors count as users of the relation: closing is refused and the open count is left as it
    // was.
    if (ZrvApi().HasCursors(entry.Session, entry.Number)) {
      owner->Services().RecordError(kZrvErrTableAccessed, std::string_view(open->GetTableName()));
      return ZRV_ERR_CANNOT_CLOSE_RELATION;
    }
    // Not the last open: opened twice, the first close takes Opens from 2 to 1 and reports
    // success.
    if (!ZrvApi().DropRelationOpen(relation)) return 0;
    const int number = entry.Number;
    const bool owned = entry.Owned;
    // The handle is gone but the relation stays open in the session.
    if (!owned) return 0;
    return ZrvApiResult(owner->CloseRelation(number), ZRV_ERR_CANNOT_CLOSE_RELATION);
  });
}

ZRV_API int32_t ZrvCreateTable(ZrvSession session, const ZrvTableDescription* table,
                               const ZrvWideChar* password, const ZrvTableSpecLists* lists) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_CREATE_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvLocalSession* owner = in.EnterSession(session);
    if (owner == nullptr) return ZRV_ERR_INVALID_SESSION;
    // Null records are a wrong context, answered before anything is built.
    if (table == nullptr || lists == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    if (!ListValid(lists->Columns, lists->ColumnCount) ||
        !ListValid(lists->Keys, lists->KeyCount) || !ListValid(lists->Checks, lists->CheckCount) ||
        !ListValid(lists->ForeignKeys, lists->ForeignKeyCount))
      return ZRV_ERR_WRONG_CONTEXT;
    // The file name is a fixed ANSI field, converted to UTF-8 for the session.
    const std::string name = AnsiToUtf8(ZrvApiGetField(table->FileName, sizeof table->FileName));
    if (name.empty()) return ZRV_ERR_CANNOT_CREATE_TABLE;
    // May raise EZrvEngine for a bad descriptor; Guard maps it with ZRV_ERR_CANNOT_CREATE_TABLE.
    const TZrvTableSpec spec = BuildSpec(*table, *lists);
    const int16_t status = owner->CreateTable(name, ZrvApiWideArgument(password), spec);
    // Every negative status collapses into the one create code.
    return status < 0 ? ZRV_ERR_CANNOT_CREATE_TABLE : 0;
  });
}

ZRV_API int32_t ZrvGetTableInfo(ZrvRelation relation, ZrvTableDescription* table) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    if (table == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    // Filled in a zeroed local and copied out at the end, so the caller's record is written only
    // on success and unset fields read as zero.
    ZrvTableDescription out{};
    ZrvApiPutField(out.FileName, sizeof out.FileName,
                   WideToAnsiLossy(Utf8ToWide(open->GetFileName())));
    out.Level = int16_t(open->GetLevel());
    out.Capacity = open->GetCapacity();
    // Only a stored table has a data file; for other relations LanguageDriver stays empty and
    // EncryptionKind 0.
    if (auto* stored = dynamic_cast<TZrvTable*>(open)) {
      ZrvApiPutField(out.LanguageDriver, sizeof out.LanguageDriver,
                     stored->DataFile().LanguageDriver());
      out.EncryptionKind = stored->DataFile().ProtectionKind();
    }
    *table = out;
    return 0;
  });
}

ZRV_API int32_t ZrvGetTableFileName(ZrvRelation relation, const char* name, char* buffer,
                                    int32_t capacity) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    if (!ZrvApiBufferValid(buffer, capacity)) return ZRV_ERR_WRONG_CONTEXT;
    std::string file;
    // A name that is not valid UTF-8 is a wrong data type.
    if (!ZrvApiUtf8Argument(name, file)) return ZRV_ERR_WRONG_DATA_TYPE;
    const std::string path = open->GetFileName();
    // No name gives the relation's own file path.
    if (file.empty()) return ZrvApiCopyUtf8(path, buffer, capacity);
    // A name starting with '/' is returned as given.
    if (file.front() == '/') return ZrvApiCopyUtf8(file, buffer, capacity);
    const size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // Otherwise the name is placed in the relation's directory: path "/data/a.dat" with "b.idx"
    // gives "/data/b.idx"; a path without a slash gives "b.idx".
    return ZrvApiCopyUtf8(directory + file, buffer, capacity);
  });
}

ZRV_API int32_t ZrvGetForeignKeyCount(ZrvRelation relation) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    // A negative count from the relation is reported as 0.
    return std::max(open->GetForeignKeyCount(), int32_t(0));
  });
}

ZRV_API int32_t ZrvGetForeignKeyInfo(ZrvRelation relation, int32_t number,
                                     ZrvForeignKeyDescription* key) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TZrvRelation* open = Enter(relation, in);
    if (open == nullptr) return ZRV_ERR_INVALID_RELATION;
    // `number` counts from 1 here and is turned into the relation's 0-based index below.
    if (key == nullptr || number < 1 || number > open->GetForeignKeyCount())
      return ZRV_ERR_WRONG_CONTEXT;
    const TZrvForeignKeyDef* def = open->GetForeignKey(number - 1);
    if (def == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    ZrvForeignKeyDescription out{};
    ZrvApiPutField(out.Name, sizeof out.Name, def->Name());
    ZrvApiPutField(out.ParentTable, sizeof out.ParentTable, def->ParentTable);
    // Column lists are given back comma-joined, the form BuildSpec reads with FromCommaText.
    ZrvApiPutField(out.ChildFields, sizeof out.ChildFields, Joined(def->ChildColumns));
    ZrvApiPutField(out.ParentFields, sizeof out.ParentFields, Joined(def->ParentColumns));
    out.UpdateAction = int16_t(def->UpdateAction);
    out.DeleteAction = int16_t(def->DeleteAction);
    *key = out;
    return 0;
  });
}

} // extern "C"
