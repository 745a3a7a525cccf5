// The C interface: cursors — opening, description, navigation, order.
//
// A cursor of the interface starts before the first record of its view. The
// accessor under it knows "after the end" only, so the interface keeps the
// before-first state itself (TCursorEntry::BeforeFirst) and parks the
// accessor after the end meanwhile: nothing can edit or read a row there.
#include "api/ZrvApiCursor.h"
#include "api/ZrvApiRegistry.h"
#include "api/ZrvApiText.h"
#include "engine/ZrvColumnDef.h"
#include "engine/ZrvCursor.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "engine/session/ZrvLocalSession.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <vector>

namespace zarvo {

// Delegates to the registry's EnterCursor, which takes the call first and the handle second. A
// null result covers both a bad handle and a session that cannot be entered.
TZrvApiRegistry::TCursorEntry* ZrvApiEnterCursor(int32_t handle, TZrvApiCall& call) {
  return ZrvApi().EnterCursor(call, handle);
}

int32_t ZrvApiPosition(TZrvApiRegistry::TCursorEntry& entry) {
  // Before the first record, the accessor is parked after the end, so its own position means
  // nothing. The flag in the entry is the only record of this state.
  if (entry.BeforeFirst) return 0;
  const int32_t position = entry.Cursor->Position();
  // A cursor position below 1, meaning off every row, is folded into 0. Callers then see a single
  // "no record" value.
  return position >= 1 ? position : 0;
}

bool ZrvApiOnRecord(TZrvApiRegistry::TCursorEntry& entry) {
  // The flag is tested first because a parked accessor's record number is never consulted. A
  // record number of 1 or more means a stored row is under the accessor.
  return !entry.BeforeFirst && entry.Cursor->Accessor().RecordNumber() >= 1;
}

void ZrvApiFillColumnDescriptor(const TZrvRelation& relation, int column,
                                ZrvColumnDescriptor& out) {
  // The column number is 1-based, as the interface gives it. ZrvGetColumnDescriptor checks it
  // against 1..ColumnCount before calling here.
  const TZrvColumnDef& def = relation.Column(column);
  // Zero-fills the whole descriptor, so Size and Details stay 0 or empty for kinds that do not set
  // them.
  out = ZrvColumnDescriptor{};
  out.ColumnNumber = uint16_t(column);
  ZrvApiPutField(out.Name, sizeof out.Name, def.Name());
  // Only the low byte of the column flags fits the descriptor's one-byte field. Higher flag bits
  // are not reported.
  out.Flags = uint8_t(def.Flags() & 0xFF);
  // The wide expression text becomes Windows-1252, losing characters that have no mapping, and is
  // then cut to the field.
  ZrvApiPutField(out.Expression, sizeof out.Expression, WideToAnsiLossy(def.Expression()));
  // Details and size stay empty and 0 unless the kind's case fills them. They also stay so when a
  // dynamic_cast finds the definition is not of the expected class.
  std::string details;
  int32_t size = 0;
  TZrvColumnKind kind = def.Kind();
  switch (kind) {
  // Kind is rewritten here, so the code stored in out.Kind below is the String code. A Char column
  // is therefore reported as Kind String with Size 1.
  case TZrvColumnKind::Char:
    // The single character is reported as a String of length 1.
    kind = TZrvColumnKind::String;
    size = 1;
    break;
  case TZrvColumnKind::String:
  // For both string kinds, Size is the declared length in characters, not the byte width. The byte
  // width goes into Width.
  case TZrvColumnKind::WideString:
    if (const auto* text = dynamic_cast<const TZrvStringColumnDef*>(&def))
      size = text->DeclaredLength();
    break;
  // For Float, Size carries the number of decimals. For Time, it carries the precision.
  case TZrvColumnKind::Float:
    if (const auto* number = dynamic_cast<const TZrvNumberColumnDef*>(&def))
      size = number->Decimals();
    break;
  case TZrvColumnKind::Time:
    if (const auto* time = dynamic_cast<const TZrvTimeColumnDef*>(&def)) size = time->Precision();
    break;
  // Enumeration values go into Details one per line, joined with "\n", and are cut to the field
  // like every other text.
  case TZrvColumnKind::Enumeration:
    if (const auto* values = dynamic_cast<const TZrvEnumColumnDef*>(&def))
      details = values->JoinedValues("\n");
    break;
  // AutoInc always reports Size 1 and puts its indication text in Details.
  case TZrvColumnKind::AutoInc:
    size = 1;
    if (const auto* id = dynamic_cast<const TZrvRecordIdColumnDef*>(&def))
      details = id->Indication();
    break;
  // Link and Relation columns name their linked table in Details.
  case TZrvColumnKind::Link:
  case TZrvColumnKind::Relation:
    if (const auto* link = dynamic_cast<const TZrvAdlColumnDef*>(&def))
      details = link->LinkedTable();
    break;
  default:
    break;
  }
  ZrvApiPutField(out.Details, sizeof out.Details, details);
  out.Kind = uint16_t(KindCode(kind));
  out.Size = size;
  // Offset and Width are narrowed to 16 bits to fit the descriptor.
  out.Offset = uint16_t(def.Offset());
  out.Width = uint16_t(def.Width());
}

int32_t ZrvApiMove(TZrvApiRegistry::TCursorEntry& entry, int32_t mode) {
  TZrvCursor& c = *entry.Cursor;
  int16_t status = 0;
  switch (mode) {
  // CURRENT rereads the row under the cursor. It refuses before the first record or off every row,
  // rather than reading through a parked accessor.
  case ZRV_RECORD_CURRENT:
    if (!ZrvApiOnRecord(entry)) return ZRV_ERR_NO_RECORD;
    status = c.Accessor().ReadCurrent();
    break;
  case ZRV_RECORD_NEXT:
    // From before-first, NEXT lands on the first record. The accessor is parked after the end, so
    // Next could not step forward from there.
    status = entry.BeforeFirst ? c.First() : c.Next();
    break;
  case ZRV_RECORD_PRIOR:
    // Stepping back from before-first has nowhere to go, and the state is left untouched.
    if (entry.BeforeFirst) return ZRV_ERR_NO_RECORD;
    status = c.Prior();
    break;
  default:
    // Modes other than the three are refused before anything moves.
    return ZRV_ERR_WRONG_CONTEXT;
  }
  // On a failed move the flag is not cleared. A failed NEXT from before-first therefore stays
  // before the first record.
  if (status < 0) return ZrvApiResult(status, ZRV_ERR_READ);
  // The flag is cleared only after a successful move, so that the position is read from the
  // accessor.
  entry.BeforeFirst = false;
  const int32_t position = ZrvApiPosition(entry);
  // A move that succeeds but leaves no position of 1 or more still reports ZRV_ERR_NO_RECORD.
  return position >= 1 ? position : ZRV_ERR_NO_RECORD;
}

// The accessor is parked after the end and then flagged. From then on nothing edits or reads a
// row, while the interface reports position 0.
void ZrvApiParkBeforeFirst(TZrvApiRegistry::TCursorEntry& entry) {
  entry.Cursor->Accessor().GoTo(TZrvAccessor::kAfterEnd);
  entry.BeforeFirst = true;
}

} // namespace zarvo

using namespace zarvo;

namespace {

using TCursorEntry = TZrvApiRegistry::TCursorEntry;

// The result of a move: the new position, or the mapped failure (-11 at an
// end of the view).
int32_t Moved(TCursorEntry& entry, int16_t status) {
  // Callers pass status 0 when the move was already judged, so only the position and the flag are
  // settled here.
  if (status < 0) return ZrvApiResult(status, ZRV_ERR_READ);
  entry.BeforeFirst = false;
  const int32_t position = ZrvApiPosition(entry);
  return position >= 1 ? position : ZRV_ERR_NO_RECORD;
}

void ParkBeforeFirst(TCursorEntry& entry) {
  ZrvApiParkBeforeFirst(entry);
}

// The index that orders `entry` for comparisons: `name` when given, else
// the cursor's order. kNoSlot for record order; -1 for an unknown name.
int OrderSlot(TCursorEntry& entry, const std::string& name) {
  TZrvRelation& relation = entry.Cursor->Relation();
  // An empty name falls back to the cursor's current order. When that is empty too, comparisons go
  // by record number.
  const std::string& wanted = name.empty() ? entry.Cursor->OrderName() : name;
  if (wanted.empty()) return TZrvAccessor::kNoSlot;
  // Slots are scanned from 0 through LastUsedSlot inclusive, skipping empty ones, and the name is
  // matched with SameText.
  for (int slot = 0; slot <= relation.LastUsedSlot(); ++slot) {
    IZrvIndex* index = relation.IndexInSlot(slot);
    if (index != nullptr && SameText(index->IndexName(), wanted)) return slot;
  }
  return -1;
}

} // namespace

extern "C" {

ZRV_API int32_t ZrvOpenCursor(ZrvRelation relation, const char* name) {
  return ZrvApi().Guard(ZRV_ERR_CANNOT_OPEN_TABLE, [&](TZrvApiCall& in) -> int32_t {
    TZrvApiRegistry::TRelationEntry* entry = ZrvApi().EnterRelation(in, relation);
    TZrvRelation* open = entry != nullptr ? ZrvApi().Relation(*entry) : nullptr;
    TZrvLocalSession* session = entry != nullptr ? ZrvApi().Session(entry->Session) : nullptr;
    // All three lookups must succeed. A relation whose open table or session is gone is reported
    // as an invalid relation.
    if (entry == nullptr || open == nullptr || session == nullptr) return ZRV_ERR_INVALID_RELATION;
    std::string cursorName;
    // The name is converted before anything is created, so text that cannot convert leaves no
    // cursor behind.
    if (!ZrvApiAnsiArgument(name, cursorName)) return ZRV_ERR_WRONG_DATA_TYPE;
    // The slot is taken with a cursor that knows its own handle: made first,
    // then numbered when the slot is found.
    TCursorEntry cursor;
    cursor.Session = entry->Session;
    cursor.Relation = relation;
    cursor.RelationNumber = entry->Number;
    // A new cursor starts before the first record of its view, like every interface cursor.
    cursor.BeforeFirst = true;
    // The cursor is built with handle 0, because its handle exists only once AddCursor has found a
    // slot.
    cursor.Cursor =
        std::make_unique<TZrvCursor>(*open, 0, cursorName, entry->Session, entry->Number, session);
    // The reference is taken before the entry is moved into the registry. The unique_ptr moves,
    // but the cursor object it points to does not.
    TZrvCursor& made = *cursor.Cursor;
    const int32_t handle = ZrvApi().AddCursor(std::move(cursor));
    // A handle of 0 means no slot was found. The session is then not told of a new user.
    if (handle == 0) return ZRV_ERR_OUT_OF_MEMORY;
    made.SetHandle(handle);
    // The relation's user count in the session grows only once the cursor holds its handle.
    session->AddUser(entry->Number);
    return handle;
  });
}

ZRV_API int32_t ZrvCloseCursor(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    // Entering validates the handle and the session before CloseCursor removes the entry.
    if (ZrvApiEnterCursor(cursor, in) == nullptr) return ZRV_ERR_INVALID_CURSOR;
    ZrvApi().CloseCursor(cursor);
    return 0;
  });
}

ZRV_API int32_t ZrvGetColumnCount(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // The count comes from the relation, so it is the same for every cursor on that relation.
    return entry->Cursor->Relation().ColumnCount();
  });
}

ZRV_API int32_t ZrvGetColumnDescriptor(ZrvCursor cursor, int32_t column,
                                       ZrvColumnDescriptor* descriptor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const TZrvRelation& relation = entry->Cursor->Relation();
    // The column number is checked before the pointer, so a bad column wins over a null
    // descriptor.
    if (column < 1 || column > relation.ColumnCount()) return ZRV_ERR_UNKNOWN_COLUMN;
    if (descriptor == nullptr) return ZRV_ERR_WRONG_CONTEXT;
    // The descriptor is filled locally and then copied, so the caller's descriptor is written only
    // once it is whole.
    ZrvColumnDescriptor out;
    ZrvApiFillColumnDescriptor(relation, column, out);
    *descriptor = out;
    return 0;
  });
}

ZRV_API int32_t ZrvGetRecordSize(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->Relation().GetRecordSize();
  });
}

ZRV_API int32_t ZrvGetTableLevel(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return entry->Cursor->Relation().GetLevel();
  });
}

ZRV_API int32_t ZrvCanModify(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const TZrvRelation& relation = entry->Cursor->Relation();
    // Returns 1 only with the modify right on a relation that is not read-only, and 0 otherwise.
    return relation.HasRight(kZrvRightsModify) && !relation.IsReadOnly() ? 1 : 0;
  });
}

ZRV_API int32_t ZrvIsSequenced(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_ENGINE, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const TZrvAccessor& accessor = entry->Cursor->Accessor();
    // Returns 1 only for record-number order without a key range. Any index order or any range
    // gives 0.
    return accessor.OrderMode() == TZrvAccessor::omRecordNumber && !accessor.HasRange() ? 1 : 0;
  });
}

ZRV_API int32_t ZrvFirst(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const int16_t status = entry->Cursor->First();
    // An empty view makes First fail with record-not-found. The cursor is then parked before the
    // first record, and the mapped failure is returned.
    if (status == -kZrvErrRecordNotFound) ParkBeforeFirst(*entry);
    return Moved(*entry, status);
  });
}

ZRV_API int32_t ZrvLast(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    const int16_t status = entry->Cursor->Last();
    // Last does the same on an empty view, so a later NEXT starts from the first record.
    if (status == -kZrvErrRecordNotFound) ParkBeforeFirst(*entry);
    return Moved(*entry, status);
  });
}

ZRV_API int32_t ZrvGetRecord(ZrvCursor cursor, int32_t mode) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return ZrvApiMove(*entry, mode);
  });
}

ZRV_API int32_t ZrvMoveBy(ZrvCursor cursor, int32_t count, int32_t direction) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    if (direction != ZRV_MOVE_FORWARD && direction != ZRV_MOVE_BACKWARD)
      return ZRV_ERR_WRONG_CONTEXT;
    // The count is widened before it is negated, so a count of INT32_MIN cannot overflow. Backward
    // with -2147483648 gives +2147483648, which the clamp cuts to 2147483647, and that fits the
    // int32_t that Skip takes.
    int64_t steps = direction == ZRV_MOVE_BACKWARD ? -int64_t(count) : int64_t(count);
    steps = std::clamp<int64_t>(steps, -INT32_MAX, INT32_MAX);
    TZrvCursor& c = *entry->Cursor;
    // Zero steps moves nothing. It reports the current position when on a record, and
    // ZRV_ERR_NO_RECORD otherwise.
    if (steps == 0) return ZrvApiOnRecord(*entry) ? Moved(*entry, 0) : ZRV_ERR_NO_RECORD;
    // Before the first record, backward steps have nowhere to go, and First takes the first
    // forward step. For example, count 3 forward: First reaches position 1, leaving 2 steps, and
    // Skip(2) goes to position 3.
    if (entry->BeforeFirst) {
      if (steps < 0) return ZRV_ERR_NO_RECORD;
      const int16_t status = c.First();
      if (status < 0) return Moved(*entry, status);
      entry->BeforeFirst = false;
      --steps;
      if (steps == 0) return Moved(*entry, 0);
      c.Skip(int32_t(steps));
      return Moved(*entry, 0);
    }
    const int32_t before = c.Accessor().RecordNumber();
    // The record number saved before the skip tells a partial move from none. For example, at
    // position 2 of 5, skipping 10 stops on the last row with record-not-found; the record number
    // changed, so this reports 5.
    const int16_t status = c.Skip(int32_t(steps));
    // Stopping at an end after some steps is a move; no step at all is not.
    if (status < 0 && (status != -kZrvErrRecordNotFound || c.Accessor().RecordNumber() == before))
      return Moved(*entry, status);
    return Moved(*entry, 0);
  });
}

ZRV_API int32_t ZrvGetPosition(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    return ZrvApiPosition(*entry);
  });
}

ZRV_API int32_t ZrvSetPosition(ZrvCursor cursor, int32_t position) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Negative positions are refused. Position 0 means before-first and is allowed only while
    // browsing, so parking never abandons a row being edited or inserted.
    if (position < 0) return ZRV_ERR_NO_RECORD;
    if (position == 0) {
      if (entry->Cursor->Accessor().EditState() != TZrvAccessor::esBrowse)
        return ZRV_ERR_WRONG_CONTEXT;
      ParkBeforeFirst(*entry);
      return 0;
    }
    // The value returned is the view position that MoveTo reached, or its mapped failure.
    return Moved(*entry, entry->Cursor->MoveTo(position));
  });
}

ZRV_API int32_t ZrvGetRecordNumber(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Returns a record number only on a stored row. Before-first and an empty view both give 0.
    return ZrvApiOnRecord(*entry) ? entry->Cursor->Accessor().RecordNumber() : 0;
  });
}

ZRV_API int32_t ZrvSetRecordNumber(ZrvCursor cursor, int32_t recordNumber) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Here record numbers are the relation's stored numbers, not view positions, and they start at
    // 1.
    if (recordNumber < 1) return ZRV_ERR_NO_RECORD;
    TZrvAccessor& accessor = entry->Cursor->Accessor();
    // The state is saved before GoTo, so a record outside the view, such as one filtered or out of
    // range, can be undone.
    accessor.SaveState();
    const int16_t status = accessor.GoTo(recordNumber);
    if (status < 0 || !accessor.IsInView()) {
      // Not a record of the view: the cursor stays where it was.
      accessor.RestoreState();
      return status < 0 ? ZrvApiResult(status, ZRV_ERR_READ) : ZRV_ERR_NO_RECORD;
    }
    // On success the saved state is dropped. Moved then clears before-first and returns the
    // record's position in the view.
    accessor.DropState();
    return Moved(*entry, 0);
  });
}

ZRV_API int32_t ZrvGetRecordCount(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // A negative count from the cursor is mapped with ZRV_ERR_READ as the fallback code.
    return ZrvApiResult(entry->Cursor->RecordCount(), ZRV_ERR_READ);
  });
}

ZRV_API int32_t ZrvCompareBookmarks(ZrvCursor cursor, int32_t first, int32_t second,
                                    const char* indexName) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    std::string name;
    if (!ZrvApiAnsiArgument(indexName, name)) return ZRV_ERR_WRONG_DATA_TYPE;
    TZrvRelation& relation = entry->Cursor->Relation();
    const int32_t count = relation.GetRecordCount();
    // Bookmarks here are record numbers of the relation, from 1 to its record count. Both must lie
    // in that range before any index is consulted.
    if (first < 1 || second < 1 || first > count || second > count) return ZRV_ERR_NO_RECORD;
    const auto byNumber = [&] {
      return first < second    ? ZRV_BOOKMARK_LESS
             : first == second ? ZRV_BOOKMARK_EQUAL
                               : ZRV_BOOKMARK_GREATER;
    };
    const int slot = OrderSlot(*entry, name);
    // An unknown index name is recorded as an engine error carrying the name, so the cause can be
    // told apart from other failures.
    if (slot < 0) {
      relation.RecordError(kZrvErrIndexNotFound, name);
      return ZRV_ERR_NO_INDEX;
    }
    // Record order and equal numbers are settled without reading any record.
    if (slot == TZrvAccessor::kNoSlot || first == second) return byNumber();
    IZrvIndex& index = *relation.IndexInSlot(slot);
    const TZrvIndexDescription* description = index.KeyDescription();
    if (description == nullptr) return ZRV_ERR_INDEX_NOT_AVAILABLE;
    // Both records are read into their own buffers, and the index builds a key from each. A read
    // failure of either record ends the comparison.
    const size_t size = size_t(relation.GetRecordSize());
    std::vector<uint8_t> a(size), b(size);
    std::vector<uint8_t> keyA(description->KeyLength()), keyB(description->KeyLength());
    int16_t status = relation.ReadRecord(first, a.data());
    if (status >= 0) status = relation.ReadRecord(second, b.data());
    if (status < 0) return ZrvApiResult(status, ZRV_ERR_READ);
    index.BuildKey(relation, a.data(), first, keyA.data());
    index.BuildKey(relation, b.data(), second, keyB.data());
    const int order = relation.CompareKeys(*description, keyA.data(), keyB.data());
    // Equal keys fall back to record numbers, so two different records never compare equal. For
    // example, equal keys with first 7 and second 3 give GREATER.
    if (order == 0) return byNumber();
    return order < 0 ? ZRV_BOOKMARK_LESS : ZRV_BOOKMARK_GREATER;
  });
}

ZRV_API int32_t ZrvRefreshCursor(ZrvCursor cursor) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    TZrvCursor& c = *entry->Cursor;
    const int16_t status = c.Activate();
    // Activate's failure goes back unmapped. Otherwise only a browsing cursor on a record rereads;
    // an edit or insert buffer is left as it is.
    if (status < 0) return status; // an interface code already
    if (c.Accessor().EditState() != TZrvAccessor::esBrowse || !ZrvApiOnRecord(*entry)) return 0;
    const int16_t read = c.Accessor().ReadCurrent();
    return read < 0 ? ZrvApiResult(read, ZRV_ERR_READ) : 0;
  });
}

ZRV_API int32_t ZrvSetIndex(ZrvCursor cursor, const char* indexName) {
  return ZrvApi().Guard(ZRV_ERR_NO_INDEX, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    std::string name;
    if (!ZrvApiAnsiArgument(indexName, name)) return ZRV_ERR_WRONG_DATA_TYPE;
    // SetOrder's result is returned to the caller unchanged.
    return entry->Cursor->SetOrder(name);
  });
}

ZRV_API int32_t ZrvSetKeyRange(ZrvCursor cursor, const char* lower, const char* upper) {
  return ZrvApi().Guard(ZRV_ERR_READ, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    std::string bounds[2];
    // Both bounds are converted before anything changes. An empty text means no bound on that
    // side.
    if (!ZrvApiAnsiArgument(lower, bounds[0]) || !ZrvApiAnsiArgument(upper, bounds[1]))
      return ZRV_ERR_WRONG_DATA_TYPE;
    TZrvCursor& c = *entry->Cursor;
    // A range can be set only while browsing.
    if (c.Accessor().EditState() != TZrvAccessor::esBrowse) return ZRV_ERR_WRONG_CONTEXT;
    TZrvVariant values[2];
    // The upper value is set only when it differs from the lower one. For example, lower "A" and
    // upper "A" fill values[0] only, and &values[0] is passed as both bounds.
    for (int i = 0; i < 2; ++i)
      if (!bounds[i].empty() && (i == 0 || bounds[1] != bounds[0]))
        values[i].SetAnsiText(bounds[i]);
    // Equal bounds (a key sought) pass one value, so its key is built once.
    const TZrvVariant* upperValue = bounds[1].empty()        ? nullptr
                                    : bounds[1] == bounds[0] ? &values[0]
                                                             : &values[1];
    // A null pointer for either bound leaves that side open.
    const int16_t status =
        c.SetKeyRangeFromValues(bounds[0].empty() ? nullptr : &values[0], upperValue);
    // Both results mean the cursor cannot take a range here, and the caller gets one code for
    // them.
    if (status == kZrvResultNotInContext || status == kZrvResultIndexNotAvailable)
      return ZRV_ERR_WRONG_CONTEXT;
    if (status < 0) return ZrvApiResult(status, ZRV_ERR_WRONG_DATA_TYPE);
    // After a new range, the cursor starts before the first record of the narrowed view.
    ParkBeforeFirst(*entry);
    return 0;
  });
}

ZRV_API int32_t ZrvActivateFilter(ZrvCursor cursor, int32_t on) {
  return ZrvApi().Guard(ZRV_ERR_UNSPECIFIED, [&](TZrvApiCall& in) -> int32_t {
    TCursorEntry* entry = ZrvApiEnterCursor(cursor, in);
    if (entry == nullptr) return ZRV_ERR_INVALID_CURSOR;
    // Any nonzero `on` activates the filter. The cursor's result is returned unchanged.
    return entry->Cursor->ActivateFilter(on != 0);
  });
}

} // extern "C"
