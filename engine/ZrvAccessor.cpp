/*
 * Keeps a cursor over one TZrvRelation: the current record number, its position in the view, an
 * order (record numbers, one index, or a list of bookmarks) and an optional range of record
 * numbers or keys. It registers itself as a listener of the relation, so deletes, changes,
 * refreshes, emptying and index removal from any writer update its record number, key and bookmark
 * list through RecordMoved and the other callbacks. Navigation goes through FirstInOrder,
 * LastInOrder, NextInOrder and PriorInOrder, which return kEndOfView without moving, while First
 * and Last turn an end into a before-first or after-end marker. Editing fills FEdit (New,
 * Duplicate, Edit), collects large-object content in FPending, and Post or Cancel ends it; the row
 * buffer FBuffer is reread lazily and stamped with a generation counter. SaveState and
 * RestoreState form a stack so that counting walks can leave the cursor where it was.
 */
#include "engine/ZrvAccessor.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvFulltextResult.h"
#include "engine/ZrvRelationLocks.h"
#include "engine/ZrvTypes.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zarvo {
namespace {

// The status every navigation method returns when no row lies in the direction asked; callers
// compare against it to tell an end from an error.
constexpr int16_t kEndOfView = -kZrvErrRecordNotFound;

// Writes the record number into the first four bytes of a key, least significant byte first:
// record 258 becomes 02 01 00 00.
void SetKeyRecordNumber(uint8_t* key, int32_t record) noexcept {
  const uint32_t value = uint32_t(record);
  key[0] = uint8_t(value);
  key[1] = uint8_t(value >> 8);
  key[2] = uint8_t(value >> 16);
  key[3] = uint8_t(value >> 24);
}

// Rows a proof of invariant 5 may read for each id lookup that asked for it:
// a row read in order costs a small fraction of a lookup through the index.
constexpr int64_t kDenseProofRowsPerLookup = 64;

// memcpy that accepts the empty key buffers of orders without keys.
void CopyBytes(void* target, const void* source, size_t count) noexcept {
  // An empty vector may have no storage, and memcpy with a null pointer is undefined even for zero
  // bytes; keys of orders without a key description have length 0.
  if (count != 0) std::memcpy(target, source, count);
}

// A record-number bound given as text: empty is unbounded (0).
bool ParseRecordBound(std::u16string_view text, int32_t& value) {
  // Spaces are skipped wherever they appear and any non-ASCII unit rejects the text; the rest must
  // parse completely as a number of at least 1, so " 12 " gives 12, "" gives 0, and "0" or "-3"
  // fail.
  value = 0;
  std::string digits;
  for (char16_t c : text) {
    if (c == u' ') continue;
    if (c > 0x7F) return false;
    digits += char(c);
  }
  if (digits.empty()) return true;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() && value >= 1;
}

} // namespace

// --- life cycle --------------------------------------------------------------------------

TZrvAccessor::TZrvAccessor(TZrvRelation& relation, std::string name, int session,
                           int relationNumber)
    : FRelation(relation), FName(std::move(name)), FSession(session),
      FRelationNumber(relationNumber) {
  // All three row buffers have the relation's record size, a negative size counting as 0; FBuffer
  // holds the current row, FEdit the row being edited or inserted, FScratch temporary images.
  const size_t size = size_t(std::max(relation.GetRecordSize(), 0));
  FBuffer.assign(size, 0);
  FEdit.assign(size, 0);
  FScratch.assign(size, 0);
  // From here on the relation calls this accessor back on deletes, changes, refreshes and index
  // changes; the destructor removes the registration.
  FRelation.AddListener(this);
}

TZrvAccessor::~TZrvAccessor() {
  try {
    // An edit still open keeps its record lock and an insert still open keeps its AutoInc value;
    // both are given back here because no Cancel will come.
    if (FState == esEdit && FEditRecord >= 1) FRelation.UnlockRecord(FEditRecord);
    if (FState == esInsert) ReleaseNewRow();
  } catch (const EZrvEngine&) {
    // Nothing can be reported from here; the relation has recorded it.
  }
  FRelation.RemoveListener(this);
}

int16_t TZrvAccessor::Fail(int code, std::string_view argument) {
  // Records the error on the relation and returns what RecordError gives back, which every caller
  // passes on as its status.
  return FRelation.RecordError(code, argument);
}

int16_t TZrvAccessor::Fail(int code) {
  return FRelation.RecordError(code, FRelation.DisplayName());
}

void TZrvAccessor::Invalidate() noexcept {
  // The generation is raised so that a saved state restored later sees that the buffer no longer
  // holds what it held when saved.
  FBufferValid = false;
  ++FBufferGeneration;
}

void TZrvAccessor::SetCurrent(int32_t record, int32_t position) noexcept {
  // Only the number and position change; in index order the caller must also set FKey, as
  // Reposition and AcceptKey do.
  FRecord = record;
  FPosition = position;
  FKeyStale = false;
  Invalidate();
}

// The current row changed while the accessor stood on it: its index entry
// may have moved, and walking on goes from where the row is now.
void TZrvAccessor::RefreshKey() {
  if (!FKeyStale) return;
  FKeyStale = false;
  // Only an index order on a real row has a key to rebuild; when the reread fails the old key
  // stays.
  if (FMode != omIndex || !IsRow(FRecord) || ReadCurrent() < 0) return;
  try {
    OrderIndex()->BuildKey(FRelation, FBuffer.data(), FRecord, FKey.data());
  } catch (const EZrvEngine& error) {
    // A failed key build is recorded on the relation and the old key stays, so navigation goes on
    // from the previous key.
    FRelation.RecordError(error);
  }
}

// FEdit stands for the current row only while its row is being edited, or while inserting and the
// current number is 0; every other case reads FBuffer.
bool TZrvAccessor::EditBufferInEffect() const noexcept {
  return (FState == esEdit && FRecord == FEditRecord) || (FState == esInsert && FRecord == 0);
}

// --- bookmark list bookkeeping ----------------------------------------------------------

void TZrvAccessor::BookmarksChanged() noexcept {
  // Called when the bookmark list changes as a whole: the cached slot and the position no longer
  // hold and are looked up again when needed.
  FListSlot = -1;
  FPosition = kPositionUnknown;
}

// Maps each record number to its slot plus one, 0 meaning absent: the list 5, 2, 0, 9 gives map[5]
// = 1, map[2] = 2 and map[9] = 4, while the empty entry is skipped.
void TZrvAccessor::BuildSlotMap() {
  FSlotMap.clear();
  FSlotMapUsable = true;
  // Numbers beyond the rows (one more while a delete is being told) are
  // never asked for; leaving them out keeps the map as small as the table.
  const int32_t limit = std::max(FRelation.GetRecordCount(), 0) + 1;
  for (int32_t slot = 0; slot < FBookmarks.Top(); ++slot) {
    const int32_t value = FBookmarks[slot];
    if (value <= 0 || value > limit) continue;
    if (size_t(value) >= FSlotMap.size()) FSlotMap.resize(size_t(value) + 1, 0);
    if (FSlotMap[size_t(value)] != 0) {
      // A number that appears twice cannot map to one slot, so the map is dropped and every lookup
      // searches the list.
      FSlotMapUsable = false; // a number twice: fall back to searching
      FSlotMap.clear();
      break;
    }
    FSlotMap[size_t(value)] = slot + 1;
  }
  // The map is stamped with the list's generation; MoveInList updates map and list together and
  // stamps it again itself.
  FSlotMapGeneration = FBookmarks.Generation();
}

int32_t TZrvAccessor::ListSlotOf(int32_t record) const {
  if (record <= 0) return -1;
  // Numbers beyond the map's end, which holds numbers up to the row count plus one, fall through
  // to a search of the list.
  if (SlotMapCurrent() && size_t(record) < FSlotMap.size()) return FSlotMap[size_t(record)] - 1;
  return FBookmarks.IndexOf(record);
}

// Applies a delete to the bookmark list: the deleted number's entry is removed and the entry of
// the moved row takes the deleted number. With the list 3, 7, 10, deleting row 3 while row 10 is
// last removes 3's entry, and the entry that held 10 then holds 3. Returns the removed entry's
// slot, -1 when it was not in the list.
int32_t TZrvAccessor::MoveInList(int32_t deleted, int32_t moved) {
  if (FBookmarks.Top() == 0) return -1;
  if (!SlotMapCurrent()) BuildSlotMap();
  if (!FSlotMapUsable) {
    // Duplicates: every occurrence follows the move.
    const int32_t slot = FBookmarks.IndexOf(deleted);
    // Removes every occurrence, then renames every occurrence of the moved number; the empty loop
    // bodies are intended, each call doing one.
    while (FBookmarks.Remove(deleted)) {
    }
    if (moved != deleted)
      while (FBookmarks.Replace(moved, deleted)) {
      }
    return slot;
  }
  int32_t deletedSlot = -1;
  // The removed slot and the moved row's slot are both taken from the map, and the map is updated
  // in step, so no rebuild is needed afterwards.
  if (size_t(deleted) < FSlotMap.size() && FSlotMap[size_t(deleted)] != 0) {
    deletedSlot = FSlotMap[size_t(deleted)] - 1;
    FSlotMap[size_t(deleted)] = 0;
    FBookmarks.RemoveAt(deletedSlot);
  }
  // When moved equals deleted the last row was deleted and no other row changes its number.
  if (moved != deleted && size_t(moved) < FSlotMap.size() && FSlotMap[size_t(moved)] != 0) {
    const int32_t slot = FSlotMap[size_t(moved)] - 1;
    FSlotMap[size_t(moved)] = 0;
    FSlotMap[size_t(deleted)] = slot + 1;
    FBookmarks.SetAt(slot, deleted);
  }
  FSlotMapGeneration = FBookmarks.Generation();
  return deletedSlot;
}

// The slot of the current row; a hole (or a slot beyond the trimmed end)
// left by the current row's removal from the list still anchors Next and
// Prior when the row is nowhere else in the list.
int32_t TZrvAccessor::CurrentListSlot() {
  // Before-first and after-end have no slot.
  if (!IsRow(FRecord)) return -1;
  if (FListSlot >= 0) {
    // The cached slot is used while it still holds the current number.
    if (FListSlot < FBookmarks.Top() && FBookmarks[FListSlot] == FRecord) return FListSlot;
    // The current row's entry was removed (or the list was trimmed past it): when the number is
    // found elsewhere its slot is taken, otherwise the hole stays the anchor for Next and Prior.
    const bool hole = FListSlot >= FBookmarks.Top() || FBookmarks[FListSlot] == 0;
    if (hole) {
      const int32_t slot = ListSlotOf(FRecord);
      if (slot >= 0) FListSlot = slot;
      return FListSlot;
    }
  }
  // Any other mismatch means the cache is stale, so the slot is looked up again.
  FListSlot = ListSlotOf(FRecord);
  return FListSlot;
}

// --- order ---------------------------------------------------------------------------------

IZrvIndex* TZrvAccessor::OrderIndex() const noexcept {
  // Null in every order but an index one; callers in other orders must not use it.
  return FMode == omIndex ? FRelation.GetIndex(FSlot) : nullptr;
}

// The index is checked before any state changes, so a missing or unavailable index returns an
// error and leaves the old order as it was.
int16_t TZrvAccessor::PrepareOrder(TOrderMode mode, int slot) {
  const TZrvIndexDescription* description = nullptr;
  if (mode == omIndex) {
    IZrvIndex* index = FRelation.GetIndex(slot);
    if (index == nullptr) return Fail(kZrvErrIndexNotFound, std::to_string(slot));
    description = index->KeyDescription();
    if (description == nullptr) return Fail(index->UnavailableError(), index->IndexName());
  }
  FMode = mode;
  FSlot = mode == omIndex ? slot : kNoSlot;
  FKeyDescription = description;
  // Stamped with the relation's index-slot generation so SetOrder can tell whether the same slot
  // still means the same index.
  FOrderGeneration = FRelation.IndexSlotGeneration();
  FKeyStale = false;
  // Every key buffer gets the index's key length, which is 0 in record-number and bookmark order.
  const size_t length = description ? description->KeyLength() : 0;
  FKey.assign(length, 0);
  FKeyWork.assign(length, 0);
  FKeyBackup.assign(length, 0);
  FLowerKey.assign(length, 0);
  FUpperKey.assign(length, 0);
  FListSlot = -1;
  FPosition = kPositionUnknown;
  return 0;
}

int16_t TZrvAccessor::SetOrder(int mode, int slot) {
  // In bookmark order a current row that is still in the list stays current; otherwise the cursor
  // goes to the first entry, and an empty list is no error.
  if (mode == omBookmarks || slot == kBookmarkSlot) {
    ClearRange();
    PrepareOrder(omBookmarks, kNoSlot);
    if (IsRow(FRecord) && CurrentListSlot() >= 0 && FBookmarks[FListSlot] == FRecord) return 0;
    const int16_t status = First();
    return status == kEndOfView ? 0 : status;
  }
  // An index slot together with a mode other than record numbers selects index order; everything
  // else ends in record-number order below.
  if (slot != kNoSlot && mode != omRecordNumber) {
    // The same index whose key is up to date and whose slot still means the same index keeps the
    // current key; a stale key or a changed slot rebuilds everything.
    if (FMode == omIndex && FSlot == slot && !FKeyStale &&
        FOrderGeneration == FRelation.IndexSlotGeneration()) {
      // The same index again (a new range is coming): the current row keeps
      // its key, only the range and the position within it go.
      ClearRange();
      FListSlot = -1;
      FPosition = kPositionUnknown;
      return 0;
    }
    const int16_t status = PrepareOrder(omIndex, slot);
    if (status < 0) return status;
    ClearRange();
    // The current row stays current, and Reposition builds its key in the new index.
    return IsRow(FRecord) ? Reposition(FRecord) : 0;
  }
  ClearRange();
  PrepareOrder(omRecordNumber, kNoSlot);
  return 0;
}

// The range compares a prefix of the key's parts: with a three-part key and parts 2 only the first
// two parts decide, and parts 0 or less means every part.
void TZrvAccessor::RangeDescriptionFor(int parts) {
  FRangeDescription.Parts.clear();
  if (FKeyDescription == nullptr) return;
  const auto& all = FKeyDescription->Parts;
  const size_t count = parts <= 0 ? all.size() : std::min(all.size(), size_t(parts));
  FRangeDescription.Parts.assign(all.begin(), all.begin() + ptrdiff_t(count));
  FRangeParts = int(count);
}

void TZrvAccessor::SetRecordRange(int32_t lower, int32_t upper) {
  // A negative bound counts as 0, which means unbounded on that side.
  FLowerRecord = std::max(lower, 0);
  FUpperRecord = std::max(upper, 0);
  FPosition = kPositionUnknown;
}

// Only an index order has keys to bound; each given bound is copied in its full key length from
// the caller, and a null bound leaves that side open.
int16_t TZrvAccessor::SetKeyRange(const uint8_t* lower, const uint8_t* upper, int parts) {
  if (FMode != omIndex || FKeyDescription == nullptr)
    return Fail(kZrvErrInvalidParameter, "key range");
  FHasLowerKey = lower != nullptr;
  FHasUpperKey = upper != nullptr;
  if (lower) CopyBytes(FLowerKey.data(), lower, FLowerKey.size());
  if (upper) CopyBytes(FUpperKey.data(), upper, FUpperKey.size());
  RangeDescriptionFor(parts);
  FPosition = kPositionUnknown;
  return 0;
}

// In record-number order the texts are numbers; in index order the column must be the first part
// of the current index, and the range then compares that part alone.
int16_t TZrvAccessor::SetRangeFromText(int mode, int column, std::u16string_view lower,
                                       std::u16string_view upper) {
  if (mode == omRecordNumber) {
    int32_t low = 0, high = 0;
    if (!ParseRecordBound(lower, low) || !ParseRecordBound(upper, high))
      return Fail(kZrvErrInvalidParameter, "range");
    // Record-number bounds switch the accessor to record-number order if it is in another order.
    if (FMode != omRecordNumber) PrepareOrder(omRecordNumber, kNoSlot);
    ClearRange();
    SetRecordRange(low, high);
    return 0;
  }
  if (mode != omIndex || FMode != omIndex || FKeyDescription == nullptr ||
      FKeyDescription->Parts.empty() || FKeyDescription->Parts[0].Column != column)
    return Fail(kZrvErrInvalidParameter, "range");
  IZrvIndex* index = OrderIndex();
  const std::u16string_view texts[2] = {lower, upper};
  std::vector<uint8_t>* keys[2] = {&FLowerKey, &FUpperKey};
  bool present[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    if (texts[i].empty()) continue;
    // Each bound is written into an otherwise zero row and a key is built from it with record
    // number 0; only the first part matters, since RangeDescriptionFor(1) limits the comparison to
    // it.
    std::fill(FScratch.begin(), FScratch.end(), 0);
    const int16_t status =
        FRelation.WriteValue(FScratch.data(), column, TZrvVariant::Text(std::u16string(texts[i])));
    if (status < 0) return status;
    if (const int16_t status = FRelation.StatusOf(
            [&] { index->BuildKey(FRelation, FScratch.data(), 0, keys[i]->data()); });
        status < 0)
      return status;
    present[i] = true;
  }
  // An empty text leaves its side open; both bounds are set only after both keys were built, so a
  // failure leaves the previous range.
  FHasLowerKey = present[0];
  FHasUpperKey = present[1];
  RangeDescriptionFor(1);
  FPosition = kPositionUnknown;
  return 0;
}

void TZrvAccessor::ClearRange() noexcept {
  FLowerRecord = 0;
  FUpperRecord = 0;
  FHasLowerKey = false;
  FHasUpperKey = false;
  FRangeParts = 0;
  FRangeDescription.Parts.clear();
  FPosition = kPositionUnknown;
}

bool TZrvAccessor::HasRange() const noexcept {
  // Any bound on either side counts; a range of parts alone without key bounds does not.
  return FLowerRecord != 0 || FUpperRecord != 0 || FHasLowerKey || FHasUpperKey;
}

bool TZrvAccessor::RecordInRange(int32_t record) const noexcept {
  // With lower 5 and upper 0 every record from 5 up is in range.
  return (FLowerRecord == 0 || record >= FLowerRecord) &&
         (FUpperRecord == 0 || record <= FUpperRecord);
}

bool TZrvAccessor::KeyBelowRange(const uint8_t* key) const {
  // Only the range's parts are compared, so keys that differ in later parts or in the record
  // number still count as within.
  return FHasLowerKey && FRelation.CompareKeys(FRangeDescription, key, FLowerKey.data()) < 0;
}

bool TZrvAccessor::KeyAboveRange(const uint8_t* key) const {
  return FHasUpperKey && FRelation.CompareKeys(FRangeDescription, key, FUpperKey.data()) > 0;
}

// Lets a filter pick the index that restricts it best: every candidate index is made current in
// turn and asked how many key parts it can bound, and the slot with the most parts wins, the
// earlier slot on a tie. Bookmark order and an existing range are left untouched. Returns the
// parts used, 0 when no index helps and the previous order is restored.
int TZrvAccessor::ChooseIndexForFilter(IZrvKeyRangeSource* filter) {
  if (filter == nullptr || FMode == omBookmarks || HasRange()) return 0;
  const TOrderMode previousMode = FMode;
  const int previousSlot = FSlot;
  // Record-number order and slot 0 try every slot; any other index order tries only itself.
  const bool allSlots = FMode == omRecordNumber || FSlot == 0;
  const int firstSlot = allSlots ? 0 : FSlot;
  const int lastSlot = allSlots ? FRelation.LastIndexSlot() : FSlot;
  int bestSlot = -1, bestParts = 0;
  for (int slot = firstSlot; slot <= lastSlot; ++slot) {
    IZrvIndex* index = FRelation.GetIndex(slot);
    if (index == nullptr || index->KeyDescription() == nullptr) continue;
    if (SetOrder(omIndex, slot) < 0) continue;
    const int parts = filter->RestrictToIndex(*this);
    if (parts > bestParts) {
      bestParts = parts;
      bestSlot = slot;
    }
    // The trial range is cleared so the next candidate starts unrestricted.
    ClearRange();
  }
  if (bestParts == 0) {
    SetOrder(previousMode, previousSlot);
    return 0;
  }
  SetOrder(omIndex, bestSlot);
  // The trial ranges were cleared, so the filter sets its range again on the chosen index.
  filter->RestrictToIndex(*this);
  return bestParts;
}

// --- navigation ----------------------------------------------------------------------

int16_t TZrvAccessor::Reposition(int32_t record) {
  // Goes to a row without checking the range or the list, and rebuilds the key (index order) or
  // the list slot (bookmark order) that later steps start from.
  SetCurrent(record, kPositionUnknown);
  if (!IsRow(record)) return 0;
  if (FMode == omBookmarks) {
    // A walk by GoTo through the list finds the next slot at once.
    const int32_t next = FBookmarks.NextSlot(FListSlot);
    // In bookmark order the slot after the cached one is checked first, so a walk by GoTo through
    // the list costs no search.
    FListSlot = next >= 0 && FBookmarks[next] == record ? next : ListSlotOf(record);
  } else if (FMode == omIndex) {
    const int16_t status = ReadCurrent();
    if (status < 0) return status;
    if (const int16_t status = FRelation.StatusOf(
            [&] { OrderIndex()->BuildKey(FRelation, FBuffer.data(), record, FKey.data()); });
        status < 0)
      return status;
  }
  return 0;
}

int16_t TZrvAccessor::AcceptKey(int16_t status, int from) {
  // 1 from the index and an end of view both end the walk; a negative status is an error.
  if (status == 1 || status == kEndOfView) return kEndOfView;
  if (status < 0) return status;
  // from says which bound the new key can break: negative checks the lower bound, positive the
  // upper, 0 both.
  if ((from <= 0 && KeyBelowRange(FKeyWork.data())) ||
      (from >= 0 && KeyAboveRange(FKeyWork.data())))
    return kEndOfView;
  // The buffers are swapped rather than copied; FKeyWork then holds the old key until the next
  // seek overwrites it.
  FKey.swap(FKeyWork);
  FRecord = KeyRecordNumber(FKey.data());
  FKeyStale = false;
  Invalidate();
  return 0;
}

// Proves that the AutoInc id of each row equals its record number, extending the proof from
// FDenseRows up to the row count. The proof runs only when enough lookups have asked for it: with
// 1000 unproven rows it needs 16 requests, since 15 times 64 is 960 and 16 times 64 is 1024. A
// failed proof stays failed until a delete, change or refresh clears FDenseBroken.
bool TZrvAccessor::DenseIdsProven() {
  const int32_t count = FRelation.GetRecordCount();
  // Fewer rows than proven means rows went without a report, so the proof starts again from the
  // first row.
  if (count < FDenseRows) FDenseRows = 0; // rows went without a report: prove again
  if (FDenseRows == count) return true;
  if (FDenseBroken || FDenseCredit * kDenseProofRowsPerLookup < int64_t(count - FDenseRows))
    return false;
  FDenseCredit = 0;
  const int column = FRelation.AutoIncColumn();
  for (int32_t record = FDenseRows + 1; record <= count; ++record) {
    int64_t id = 0;
    if (FRelation.ReadRecord(record, FScratch.data()) < 0 ||
        !FRelation.GetInteger(FScratch.data(), column, id) || id != record) {
      FDenseBroken = true;
      return false;
    }
    FDenseRows = record;
  }
  return true;
}

// Finds a row by id without the index when the ids are proven dense: returns 1 when this does not
// apply and the index must be used, 0 on the found row, kEndOfView when no row has the id, and a
// negative code on error. It applies only to the record-id index with equal lower and upper bounds
// on one ascending part without a null byte over the whole id column.
int16_t TZrvAccessor::SeekIdDirectly() {
  const int column = FRelation.AutoIncColumn();
  if (column < 1 || FSlot != FRelation.RecordIdSlot() || !FHasLowerKey || !FHasUpperKey ||
      FRangeDescription.Parts.size() != 1)
    return 1;
  const TZrvIndexPart& part = FRangeDescription.Parts[0];
  const TZrvColumnDef& def = FRelation.Column(column);
  if (part.Column != column || part.Descending || part.NullByte || part.Width != def.Width() ||
      !FRelation.KeysEqual(FRangeDescription, FLowerKey.data(), FUpperKey.data()))
    return 1;
  // Every lookup that could use the shortcut earns credit, whether or not the proof then runs.
  ++FDenseCredit;
  // One lock over the proof and the read: no other writer's change can come
  // between them.
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted() || !DenseIdsProven()) return 1;
  // The id sought, from the bound's stored bytes.
  std::fill(FScratch.begin(), FScratch.end(), 0);
  // A key holds the record-number bytes first and the part bytes after them; copying the part into
  // the column's place in a zero row lets GetInteger decode the id.
  CopyBytes(FScratch.data() + def.Offset(),
            FLowerKey.data() + TZrvIndexDescription::kRecordNumberSize, size_t(part.Width));
  int64_t id = 0;
  if (!FRelation.GetInteger(FScratch.data(), column, id)) return 1;
  if (id < 1 || id > FRelation.GetRecordCount()) return kEndOfView; // ids are 1..count
  const auto record = int32_t(id);
  // With dense ids, id n is row n and is the first row of the range.
  SetCurrent(record, 1);
  const int16_t status = ReadCurrent();
  if (status < 0) return status;
  int64_t stored = 0;
  // The stored id is checked again on the row actually read.
  if (!FRelation.GetInteger(FBuffer.data(), column, stored) || stored != id) {
    // The rows changed in a way nobody reported: no proof from here on.
    FDenseRows = 0;
    FDenseBroken = true;
    return 1;
  }
  // The entry the index holds for the row: the bound's parts, its number.
  CopyBytes(FKey.data(), FLowerKey.data(), FKey.size());
  SetKeyRecordNumber(FKey.data(), record);
  ++FDirectIdSeeks;
  return 0;
}

// Finds the first or last entry of the view in index order, keeping the current row when there is
// none.
int16_t TZrvAccessor::IndexEnd(bool first) {
  IZrvIndex* index = OrderIndex();
  if (index == nullptr) return Fail(kZrvErrIndexNotFound, std::to_string(FSlot));
  uint8_t* work = FKeyWork.data();
  if (first) {
    // Any result of 0 or below (found, no row, error) is final; only 1 falls back to the index.
    if (const int16_t direct = SeekIdDirectly(); direct <= 0) return direct;
    if (FHasLowerKey) return AcceptKey(index->SeekKey(FLowerKey.data(), FRangeParts, work));
    return AcceptKey(FRelation.IndexFirst(FSlot, work));
  }
  if (!FHasUpperKey) return AcceptKey(FRelation.IndexLast(FSlot, work));
  // The last entry within the upper bound: find the first entry at or above
  // the bound, go on past the entries equal to it, then one step back.
  int16_t status = index->SeekKey(FUpperKey.data(), FRangeParts, work);
  // No entry lies at or above the upper bound, so the index's last entry is the last candidate.
  if (status == 1) return AcceptKey(FRelation.IndexLast(FSlot, work));
  // Entries equal to the bound over the range's parts lie within it; FKeyBackup keeps the last of
  // them in case the index ends before any entry above the bound. With keys 1, 2, 2, 3 and upper
  // bound 2 the loop passes both 2s, stops on 3, and the step back lands on the second 2.
  while (status == 0 && !KeyAboveRange(work)) {
    CopyBytes(FKeyBackup.data(), work, FKeyBackup.size());
    status = FRelation.IndexNext(FSlot, work);
    if (status == 1 || status == kEndOfView) { // the last entry is within the bound
      CopyBytes(work, FKeyBackup.data(), FKeyBackup.size());
      return AcceptKey(0);
    }
  }
  if (status < 0) return status;
  return AcceptKey(FRelation.IndexPrior(FSlot, work));
}

int16_t TZrvAccessor::IndexStep(bool forward) {
  // A row whose key changed is stepped from its new key, not its old place.
  RefreshKey();
  // From outside the range the step lands on its nearer end.
  if (forward && KeyBelowRange(FKey.data())) return IndexEnd(true);
  if (!forward && KeyAboveRange(FKey.data())) return IndexEnd(false);
  CopyBytes(FKeyWork.data(), FKey.data(), FKey.size());
  const int16_t status = forward ? FRelation.IndexNext(FSlot, FKeyWork.data())
                                 : FRelation.IndexPrior(FSlot, FKeyWork.data());
  // The current key is not below the range (forward) or above it (back):
  // its neighbour in that direction is not either.
  return AcceptKey(status, forward ? 1 : -1);
}

// Leaves the cursor unchanged when the view is empty; First turns that end into the before-first
// marker.
int16_t TZrvAccessor::FirstInOrder() {
  if (FRelation.GetRecordCount() <= 0) return kEndOfView;
  switch (FMode) {
  case omRecordNumber: {
    // A lower bound starts the walk at that number; the number must still exist and lie in the
    // range.
    int32_t record = FLowerRecord > 0 ? FLowerRecord : FRelation.FirstRecord();
    if (record < 1 || record > FRelation.GetRecordCount() || !RecordInRange(record))
      return kEndOfView;
    SetCurrent(record, 1);
    return 0;
  }
  case omBookmarks: {
    const int32_t slot = FBookmarks.FirstSlot();
    if (slot < 0) return kEndOfView;
    FListSlot = slot;
    SetCurrent(FBookmarks[slot], 1);
    return 0;
  }
  case omIndex: {
    const int16_t status = IndexEnd(true);
    // Only index order knows the first position here; record-number positions are computed from
    // the number.
    if (status == 0) FPosition = 1;
    return status;
  }
  }
  return kEndOfView;
}

int16_t TZrvAccessor::LastInOrder() {
  const int32_t count = FRelation.GetRecordCount();
  if (count <= 0) return kEndOfView;
  switch (FMode) {
  case omRecordNumber: {
    int32_t record = FRelation.LastRecord();
    // The upper bound clamps the last record when the table reaches past it.
    if (FUpperRecord > 0 && record > FUpperRecord) record = FUpperRecord;
    if (record < 1 || !RecordInRange(record)) return kEndOfView;
    SetCurrent(record, kPositionUnknown);
    return 0;
  }
  case omBookmarks: {
    const int32_t slot = FBookmarks.LastSlot();
    if (slot < 0) return kEndOfView;
    FListSlot = slot;
    // The position is the count of list entries; FPositionCount stamps it with the row count,
    // which MoveTo and CurrentPosition compare before they trust it.
    SetCurrent(FBookmarks[slot], FBookmarks.Count());
    FPositionCount = count;
    return 0;
  }
  case omIndex: {
    const int16_t status = IndexEnd(false);
    // With a range the last entry's position is unknown without counting, so it stays unknown.
    if (status == 0 && !HasRange()) {
      FPosition = count;
      FPositionCount = count;
    }
    return status;
  }
  }
  return kEndOfView;
}

int16_t TZrvAccessor::NextInOrder() {
  if (FRecord == kAfterEnd) return kEndOfView;
  if (FRecord == kBeforeFirst) return FirstInOrder();
  // A known position moves one step with the row; an unknown one stays unknown.
  const int32_t position = FPosition >= 1 ? FPosition + 1 : kPositionUnknown;
  switch (FMode) {
  case omRecordNumber: {
    int32_t record = FRelation.NextRecord(FRecord);
    if (record < 1) return kEndOfView;
    // A row below the lower bound continues at the bound, as long as that number still exists.
    if (FLowerRecord > 0 && record < FLowerRecord) {
      record = FLowerRecord; // from below the range into it
      if (record > FRelation.GetRecordCount()) return kEndOfView;
    }
    if (FUpperRecord > 0 && record > FUpperRecord) return kEndOfView;
    SetCurrent(record, kPositionUnknown);
    return 0;
  }
  case omBookmarks: {
    const int32_t slot = CurrentListSlot();
    if (slot < 0) return FirstInOrder();
    const int32_t next = FBookmarks.NextSlot(slot);
    if (next < 0) return kEndOfView;
    FListSlot = next;
    // The position carries over only when the current row sat in its own slot, not in a hole left
    // by a delete.
    SetCurrent(FBookmarks[next], FBookmarks[slot] == FRecord ? position : kPositionUnknown);
    return 0;
  }
  case omIndex: {
    const int16_t status = IndexStep(true);
    if (status == 0) FPosition = position;
    return status;
  }
  }
  return kEndOfView;
}

int16_t TZrvAccessor::PriorInOrder() {
  if (FRecord == kBeforeFirst) return kEndOfView;
  if (FRecord == kAfterEnd) return LastInOrder();
  const int32_t position = FPosition > 1 ? FPosition - 1 : kPositionUnknown;
  switch (FMode) {
  case omRecordNumber: {
    const int32_t count = FRelation.GetRecordCount();
    // A current number beyond the row count (its row was deleted) steps back to the last row.
    int32_t record = FRecord > count ? count : FRelation.PriorRecord(FRecord);
    if (record < 1) return kEndOfView;
    if (FUpperRecord > 0 && record > FUpperRecord) record = FUpperRecord;
    if (FLowerRecord > 0 && record < FLowerRecord) return kEndOfView;
    SetCurrent(record, kPositionUnknown);
    return 0;
  }
  case omBookmarks: {
    const int32_t slot = CurrentListSlot();
    if (slot < 0) return LastInOrder();
    const int32_t prior = FBookmarks.PriorSlot(slot);
    if (prior < 0) return kEndOfView;
    FListSlot = prior;
    // The slot may be a hole past the trimmed end, so it is bounds-checked before it is read.
    SetCurrent(FBookmarks[prior], slot < FBookmarks.Top() && FBookmarks[slot] == FRecord
                                      ? position
                                      : kPositionUnknown);
    return 0;
  }
  case omIndex: {
    const int16_t status = IndexStep(false);
    if (status == 0) FPosition = position;
    return status;
  }
  }
  return kEndOfView;
}

int16_t TZrvAccessor::First() {
  const int16_t status = FirstInOrder();
  // The before-first marker lets a following Next start again at the first row.
  if (status == kEndOfView) SetCurrent(kBeforeFirst, kPositionNone);
  return status;
}

int16_t TZrvAccessor::Last() {
  const int16_t status = LastInOrder();
  if (status == kEndOfView) SetCurrent(kAfterEnd, kPositionNone);
  return status;
}

int16_t TZrvAccessor::Next() {
  return NextInOrder();
}
int16_t TZrvAccessor::Prior() {
  return PriorInOrder();
}

int16_t TZrvAccessor::GoTo(int32_t record) {
  // After-end is always reachable; before-first only while inserting.
  if (record == kAfterEnd) {
    SetCurrent(kAfterEnd, kPositionNone);
    return 0;
  }
  if (record == kBeforeFirst) {
    if (FState != esInsert) return kEndOfView;
    SetCurrent(kBeforeFirst, kPositionNone);
    return 0;
  }
  // Numbers within the table are accepted without checking the range or the bookmark list.
  if (record < kAfterEnd || record > FRelation.GetRecordCount()) return kEndOfView;
  return Reposition(record);
}

// Moves to the position-th row of the view. Record-number order computes the number directly:
// position 3 with lower bound 10 is record 12. Bookmark order takes the position-th entry of the
// list, and index order walks.
int16_t TZrvAccessor::MoveTo(int32_t position) {
  if (position < 1) return kEndOfView;
  switch (FMode) {
  case omRecordNumber: {
    const int32_t record = position + (FLowerRecord > 0 ? FLowerRecord - 1 : 0);
    if (FUpperRecord > 0 && record > FUpperRecord) return kEndOfView;
    return GoTo(record);
  }
  case omBookmarks: {
    const int32_t slot = FBookmarks.SlotOfOrdinal(position - 1);
    if (slot < 0) return kEndOfView;
    FListSlot = slot;
    SetCurrent(FBookmarks[slot], position);
    FPositionCount = FRelation.GetRecordCount();
    return 0;
  }
  case omIndex:
    break;
  }
  const int32_t count = ViewCount();
  if (count < 0) return int16_t(count);
  if (position > count) return kEndOfView;
  // Start from the nearest of the first row, the last row and the current
  // position when that is known, and step towards the target.
  int32_t at = IsRow(FRecord) && FPosition >= 1 && FPositionCount == FRelation.GetRecordCount()
                   ? FPosition
                   : kPositionUnknown;
  const int32_t fromFirst = position - 1, fromLast = count - position;
  const int32_t fromHere = at >= 1 ? std::abs(position - at) : INT32_MAX;
  int16_t status = 0;
  // The shortest walk wins, ties going to the first row and then the last: with 100 rows, position
  // 90 and the current position 50, the distances are 89, 10 and 40, so the walk starts at the
  // last row and steps back ten times.
  if (fromFirst <= fromLast && fromFirst <= fromHere) {
    status = FirstInOrder();
    at = 1;
  } else if (fromLast <= fromHere) {
    status = LastInOrder();
    at = count;
  }
  while (status == 0 && at < position) {
    status = NextInOrder();
    ++at;
  }
  while (status == 0 && at > position) {
    status = PriorInOrder();
    --at;
  }
  if (status == 0) {
    FPosition = position;
    FPositionCount = FRelation.GetRecordCount();
  }
  return status;
}

int16_t TZrvAccessor::Skip(int32_t steps) {
  // Record-number order without a range jumps directly: from record 8 in a table of 10 rows, 5
  // steps reach 10 and return kEndOfView, staying on row 10. The other orders step one row at a
  // time and stop at the first end or error on the last row reached.
  if (FMode == omRecordNumber && IsRow(FRecord) && !HasRange()) {
    const int64_t count = FRelation.GetRecordCount();
    const int64_t target = int64_t(FRecord) + steps;
    if (count < 1) return kEndOfView;
    const int32_t reached = int32_t(std::clamp<int64_t>(target, 1, count));
    if (reached != FRecord) SetCurrent(reached, kPositionUnknown);
    return target == reached ? int16_t(0) : kEndOfView;
  }
  int16_t status = 0;
  for (; steps > 0 && status == 0; --steps)
    status = NextInOrder();
  for (; steps < 0 && status == 0; ++steps)
    status = PriorInOrder();
  return status;
}

// Counts the view without walking; -1 means the count needs a walk, which is only the case for an
// index order with a range.
int32_t TZrvAccessor::QuickViewCount() {
  switch (FMode) {
  case omBookmarks:
    return FBookmarks.Count();
  case omRecordNumber: {
    const int32_t count = FRelation.GetRecordCount();
    if (count < 0) return count;
    const int32_t low = std::max(FLowerRecord, 1);
    // Lower bound 5, upper bound 20 and 12 rows give 12 - 5 + 1 = 8 rows.
    const int32_t high = FUpperRecord > 0 ? std::min(FUpperRecord, count) : count;
    return std::max(high - low + 1, 0);
  }
  case omIndex:
    return HasRange() ? -1 : FRelation.GetRecordCount();
  }
  return -1;
}

int32_t TZrvAccessor::ViewCount() {
  const int32_t quick = QuickViewCount();
  if (quick >= 0 || FMode != omIndex) return quick;
  // The walk holds a read lock so the rows cannot change while they are counted, and the saved
  // state puts the cursor back afterwards.
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  SaveState();
  int32_t count = 0;
  int16_t status = FirstInOrder();
  while (status == 0) {
    ++count;
    status = NextInOrder();
  }
  RestoreState();
  return status == kEndOfView ? count : status;
}

// Finds the position by counting: in bookmark order the non-empty entries up to the current slot,
// otherwise a walk from the first row until the current number turns up, under a read lock and
// with the state saved and restored.
int32_t TZrvAccessor::WalkPosition() {
  if (FMode == omBookmarks) {
    const int32_t slot = CurrentListSlot();
    if (slot < 0 || slot >= FBookmarks.Top() || FBookmarks[slot] != FRecord) return kPositionNone;
    int32_t position = 0;
    for (int32_t s = 0; s <= slot; ++s)
      if (FBookmarks[s] != 0) ++position;
    return position;
  }
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return kPositionNone;
  const int32_t target = FRecord;
  SaveState();
  int32_t position = 0, found = kPositionNone;
  int16_t status = FirstInOrder();
  while (status == 0) {
    ++position;
    if (FRecord == target) {
      found = position;
      break;
    }
    status = NextInOrder();
  }
  RestoreState();
  return found;
}

// Record-number order computes the position from the number; the other orders trust a cached
// position only while it was stamped with the current row count, and otherwise walk and cache the
// result.
int32_t TZrvAccessor::CurrentPosition() {
  if (!IsRow(FRecord)) return kPositionNone;
  const int32_t count = FRelation.GetRecordCount();
  if (FMode == omRecordNumber) {
    if (FRecord > count || !RecordInRange(FRecord)) return kPositionNone;
    return FRecord - (FLowerRecord > 0 ? FLowerRecord - 1 : 0);
  }
  if (FPosition >= 1 && FPositionCount == count) return FPosition;
  // A row outside the index range has no position, so no walk is made.
  if (FMode == omIndex && !IsInView()) return kPositionNone;
  const int32_t position = WalkPosition();
  FPosition = position >= 1 ? position : kPositionUnknown;
  FPositionCount = count;
  return position;
}

bool TZrvAccessor::IsInView() {
  if (!IsRow(FRecord) || FRecord > FRelation.GetRecordCount()) return false;
  switch (FMode) {
  case omRecordNumber:
    return RecordInRange(FRecord);
  case omBookmarks: {
    const int32_t slot = CurrentListSlot();
    return slot >= 0 && slot < FBookmarks.Top() && FBookmarks[slot] == FRecord;
  }
  case omIndex:
    // The key must be current before it is compared with the row and the range.
    RefreshKey();
    return KeyRecordNumber(FKey.data()) == FRecord && !KeyBelowRange(FKey.data()) &&
           !KeyAboveRange(FKey.data());
  }
  return false;
}

// Seeks a key in any index and makes current the first matching row that lies in the view,
// returning its record number, 0 when no entry matches and a negative code on error. parts limits
// the comparison to a key prefix, 0 or too many meaning all. With exact an entry must equal the
// key over those parts; otherwise the first entry at or after it is taken.
int32_t TZrvAccessor::FindKey(int slot, const uint8_t* key, bool exact, int parts) {
  IZrvIndex* index = FRelation.GetIndex(slot);
  if (index == nullptr) return Fail(kZrvErrIndexNotFound, std::to_string(slot));
  const TZrvIndexDescription* description = index->KeyDescription();
  if (description == nullptr) return Fail(index->UnavailableError(), index->IndexName());
  const int partCount = int(description->Parts.size());
  const int compared = parts <= 0 || parts > partCount ? partCount : parts;
  // Reused members, so repeated searches need no new allocation.
  TZrvIndexDescription& searched = FSearched;
  searched.Parts.assign(description->Parts.begin(), description->Parts.begin() + compared);

  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  std::vector<uint8_t>& found = FFound;
  found.assign(description->KeyLength(), 0);
  int16_t status = index->SeekKey(key, compared, found.data());
  const bool sameOrder = FMode == omIndex && FSlot == slot;
  while (status == 0) {
    if (exact && !FRelation.KeysEqual(searched, found.data(), key)) break;
    const int32_t record = KeyRecordNumber(found.data());
    bool inView = true;
    switch (FMode) {
    case omRecordNumber:
      inView = RecordInRange(record);
      break;
    case omBookmarks:
      inView = ListSlotOf(record) >= 0;
      break;
    case omIndex:
      if (sameOrder) {
        inView = !KeyBelowRange(found.data()) && !KeyAboveRange(found.data());
      } else if (HasRange()) {
        // The row's entry in the order index decides.
        if (FRelation.ReadRecord(record, FScratch.data()) < 0) {
          inView = false;
          break;
        }
        if (const int16_t status = FRelation.StatusOf([&] {
              OrderIndex()->BuildKey(FRelation, FScratch.data(), record, FKeyWork.data());
            });
            status < 0)
          return status;
        inView = !KeyBelowRange(FKeyWork.data()) && !KeyAboveRange(FKeyWork.data());
      }
      break;
    }
    if (inView) {
      // In the same index the found entry is exactly the order key; in another index Reposition
      // builds the order key.
      if (sameOrder) {
        CopyBytes(FKey.data(), found.data(), FKey.size());
        SetCurrent(record, kPositionUnknown);
      } else {
        const int16_t moved = Reposition(record);
        if (moved < 0) return moved;
      }
      return record;
    }
    status = FRelation.IndexNext(slot, found.data());
  }
  // Running out of entries is not an error, so the end of view becomes 0.
  return status < 0 && status != kEndOfView ? status : 0;
}

// --- reading -----------------------------------------------------------------------------

int16_t TZrvAccessor::ReadCurrent() {
  // Raised even when the read fails, so any saved state sees the buffer as touched.
  ++FBufferGeneration;
  // Before-first and after-end read as an all-zero row that counts as valid.
  if (!IsRow(FRecord)) {
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FBufferValid = true;
    return 0;
  }
  const int16_t status = FRelation.ReadRecord(FRecord, FBuffer.data());
  if (status < 0) {
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FBufferValid = false;
    return status;
  }
  FBufferValid = true;
  // Columns calculated on access are filled in after every read.
  if ((FRelation.CalculationClasses() & TZrvRelation::kClassOnAccess) != 0)
    return FRelation.Calculate(FBuffer.data(), TZrvRelation::kClassOnAccess);
  return 0;
}

const uint8_t* TZrvAccessor::Record() {
  // The edit buffer wins, so reads during an edit see the values set so far.
  if (EditBufferInEffect()) return FEdit.data();
  // A failed read still leaves a zeroed buffer, so the pointer is never to stale data.
  if (!FBufferValid) ReadCurrent();
  return FBuffer.data();
}

int16_t TZrvAccessor::CheckColumn(int column) {
  if (column >= 1 && column <= FRelation.ColumnCount()) return 0;
  return Fail(kZrvErrFieldNotFound, "#" + std::to_string(column));
}

int16_t TZrvAccessor::FieldValue(int column, TZrvVariant& value) {
  int16_t status = CheckColumn(column);
  if (status < 0) return status;
  if (!EditBufferInEffect() && !FBufferValid && (status = ReadCurrent()) < 0) return status;
  // StatusOf turns an exception thrown by ReadValue into a status.
  if (const int16_t status =
          FRelation.StatusOf([&] { FRelation.ReadValue(Record(), column, value); });
      status < 0)
    return status;
  return 0;
}

int16_t TZrvAccessor::FieldWideText(int column, std::u16string& text) {
  int16_t status = CheckColumn(column);
  if (status < 0) return status;
  if (!EditBufferInEffect() && !FBufferValid && (status = ReadCurrent()) < 0) return status;
  text = FRelation.DisplayText(Record(), column);
  return 0;
}

int16_t TZrvAccessor::FieldText(int column, std::string& text) {
  std::u16string wide;
  const int16_t status = FieldWideText(column, wide);
  if (status < 0) return status;
  // Characters that have no 8-bit form are lost in the conversion.
  text = WideToAnsiLossy(wide);
  return 0;
}

// The column must have the given kind; its stored integer is the address of the content, and 0
// means the column holds none.
int16_t TZrvAccessor::LargeObjectAddress(int column, TZrvColumnKind kind, int32_t& address) {
  address = 0;
  int16_t status = CheckColumn(column);
  if (status < 0) return status;
  if (FRelation.ColumnKind(column) != kind)
    return Fail(kZrvErrTypeMismatch, FRelation.ColumnName(column));
  if (!EditBufferInEffect() && !FBufferValid && (status = ReadCurrent()) < 0) return status;
  int64_t value = 0;
  FRelation.GetInteger(Record(), column, value);
  address = int32_t(value);
  return 0;
}

int16_t TZrvAccessor::ReadMemo(int column, std::string& text) {
  text.clear();
  int32_t address = 0;
  const int16_t status = LargeObjectAddress(column, TZrvColumnKind::Memo, address);
  if (status < 0) return status;
  // Content set during the edit or insert wins over the stored content.
  if (EditBufferInEffect()) {
    if (const TZrvLargeObject* pending = FPending.Find(column)) {
      text = pending->Text;
      return 0;
    }
  }
  if (address == 0) return 0;
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  // The memo is read whole, from offset 0 to its stored length.
  const int32_t length = FRelation.GetMemoLength(column, address);
  if (length < 0) return int16_t(length);
  return FRelation.ReadMemo(column, address, text, 0, length);
}

int16_t TZrvAccessor::ReadBlob(int column, std::vector<uint8_t>& bytes) {
  bytes.clear();
  int32_t address = 0;
  const int16_t status = LargeObjectAddress(column, TZrvColumnKind::Blob, address);
  if (status < 0) return status;
  if (EditBufferInEffect()) {
    if (const TZrvLargeObject* pending = FPending.Find(column)) {
      bytes.assign(pending->Text.begin(), pending->Text.end());
      return 0;
    }
  }
  if (address == 0) return 0;
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  return FRelation.ReadBlob(column, address, bytes);
}

int16_t TZrvAccessor::ReadWideMemo(int column, std::u16string& text) {
  text.clear();
  int32_t address = 0;
  const int16_t status = LargeObjectAddress(column, TZrvColumnKind::WideMemo, address);
  if (status < 0) return status;
  if (EditBufferInEffect()) {
    if (const TZrvLargeObject* pending = FPending.Find(column)) {
      text = pending->WideText;
      return 0;
    }
  }
  if (address == 0) return 0;
  TZrvReadLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  return FRelation.ReadWideMemo(column, address, text);
}

// --- editing -------------------------------------------------------------------------------

void TZrvAccessor::ReleaseNewRow() noexcept {
  // The AutoInc value held in the edit buffer, when positive, is handed back to the relation, so
  // an insert that is never posted keeps no id.
  const int column = FRelation.AutoIncColumn();
  if (column == 0) return;
  int64_t value = 0;
  if (FRelation.GetInteger(FEdit.data(), column, value) && value > 0)
    FRelation.ReleaseAutoInc(int32_t(value));
}

void TZrvAccessor::EndEdit() noexcept {
  FPending.Clear();
  FState = esBrowse;
  FEditRecord = -1;
}

// Starts an insert: a pending edit is cancelled, the current row is saved for Cancel, and the new
// row gets its initial values and then its defaults and calculated columns. On failure the AutoInc
// value is released again and no insert starts; on success the current row becomes before-first,
// where the edit buffer counts as the current row.
int16_t TZrvAccessor::New() {
  if (!FRelation.HasRight(kZrvRightInsert)) return Fail(kZrvErrNoPermission);
  Cancel();
  FSavedRecord = FRecord;
  FSavedPosition = FPosition;
  std::fill(FEdit.begin(), FEdit.end(), 0);
  FPending.Clear();
  int16_t status = FRelation.InitRecord(FEdit.data());
  if (status >= 0)
    status = FRelation.Calculate(FEdit.data(), TZrvRelation::kClassDefault |
                                                   TZrvRelation::kClassOnAccess |
                                                   TZrvRelation::kClassCalculated);
  if (status < 0) {
    ReleaseNewRow();
    return status;
  }
  FState = esInsert;
  FEditRecord = 0;
  SetCurrent(kBeforeFirst, kPositionNone);
  return 0;
}

// Starts an insert that copies the current row, including an edit in progress: every ordinary
// column is copied, AutoInc and Relation columns are skipped, and large-object content is read and
// held as pending content. Any failure cancels the new insert.
int16_t TZrvAccessor::Duplicate() {
  if (!IsRow(FRecord) && !EditBufferInEffect()) return Fail(kZrvErrNotPositioned);
  // The row as it is seen now (an edit in progress included) is the source.
  if (!EditBufferInEffect() && !FBufferValid) {
    const int16_t status = ReadCurrent();
    if (status < 0) return status;
  }
  const uint8_t* current = Record();
  // Copied because Record may point into FEdit, which New clears.
  std::vector<uint8_t> source(current, current + FEdit.size());
  int16_t status = New();
  if (status < 0) return status;
  TZrvVariant value;
  for (int column = 1; column <= FRelation.ColumnCount() && status >= 0; ++column) {
    const TZrvColumnKind kind = FRelation.ColumnKind(column);
    if (kind == TZrvColumnKind::AutoInc || kind == TZrvColumnKind::Relation) continue;
    if (!IsLargeObjectKind(kind)) {
      try {
        FRelation.ReadValue(source.data(), column, value);
      } catch (const EZrvEngine& error) {
        status = FRelation.RecordError(error);
        break;
      }
      status = FRelation.WriteValue(FEdit.data(), column, value);
      continue;
    }
    int64_t address = 0;
    FRelation.GetInteger(source.data(), column, address);
    if (address == 0) continue;
    TZrvReadLockGuard lock(FRelation);
    if (!lock.Granted()) {
      status = lock.Status();
      break;
    }
    if (kind == TZrvColumnKind::Memo) {
      std::string text;
      const int32_t length = FRelation.GetMemoLength(column, int32_t(address));
      status = length < 0 ? int16_t(length)
                          : FRelation.ReadMemo(column, int32_t(address), text, 0, length);
      // Content set from a failed read is dropped with the insert by the Cancel below.
      FPending.SetText(column, std::move(text));
    } else if (kind == TZrvColumnKind::Blob) {
      std::vector<uint8_t> bytes;
      status = FRelation.ReadBlob(column, int32_t(address), bytes);
      FPending.SetText(column, std::string(bytes.begin(), bytes.end()));
    } else {
      std::u16string text;
      status = FRelation.ReadWideMemo(column, int32_t(address), text);
      FPending.SetWideText(column, std::move(text));
    }
  }
  if (status < 0) {
    Cancel();
    return status;
  }
  return 0;
}

// Locks the current row and copies it into FEdit; when the read fails the lock is released again
// and no edit starts.
int16_t TZrvAccessor::Edit() {
  if (!FRelation.HasRight(kZrvRightChange))
    return Fail(kZrvErrNoWritePermission, FRelation.GetTableName());
  Cancel();
  if (!IsRow(FRecord)) return Fail(kZrvErrNotPositioned);
  const int32_t record = FRecord;
  int16_t status = FRelation.LockRecord(record, this);
  if (status < 0) return status;
  status = ReadCurrent();
  if (status < 0) {
    FRelation.UnlockRecord(record);
    return status;
  }
  CopyBytes(FEdit.data(), FBuffer.data(), FEdit.size());
  FPending.Clear();
  FEditRecord = record;
  FState = esEdit;
  return 0;
}

int16_t TZrvAccessor::SetField(int column, const TZrvVariant& value) {
  if (FState == esBrowse) return Fail(kZrvErrNotInEditMode);
  const int16_t status = CheckColumn(column);
  if (status < 0) return status;
  const TZrvColumnKind kind = FRelation.ColumnKind(column);
  // Ordinary columns are written into FEdit at once; large objects only become pending content
  // that Post stores.
  if (!IsLargeObjectKind(kind)) return FRelation.WriteValue(FEdit.data(), column, value);
  if (kind == TZrvColumnKind::WideMemo) {
    // NULL and empty values give empty content.
    FPending.SetWideText(column, value.IsNull() || value.IsEmpty() ? std::u16string()
                                 : value.Kind() == vkText          ? value.TextValue()
                                                                   : value.AsText());
    return 0;
  }
  std::string content;
  // Binary values keep their bytes; any other value becomes text converted to 8-bit, losing
  // characters without such a form.
  if (value.Kind() == vkBinary)
    content.assign(reinterpret_cast<const char*>(value.BinaryData()), value.BinarySize());
  else if (!value.IsNull() && !value.IsEmpty())
    content = WideToAnsiLossy(value.Kind() == vkText ? value.TextValue() : value.AsText());
  FPending.SetText(column, std::move(content));
  return 0;
}

int16_t TZrvAccessor::SetFieldText(int column, std::u16string_view text) {
  return SetField(column, TZrvVariant::Text(std::u16string(text)));
}

// Ordinary columns are copied as stored bytes; large-object columns go through a value read from
// the source image and then through SetField.
int16_t TZrvAccessor::SetFieldFromImage(int column, const uint8_t* source) {
  if (FState == esBrowse) return Fail(kZrvErrNotInEditMode);
  const int16_t status = CheckColumn(column);
  if (status < 0) return status;
  if (!IsLargeObjectKind(FRelation.ColumnKind(column)))
    return FRelation.WriteFromImage(FEdit.data(), column, source);
  TZrvVariant value;
  if (const int16_t status =
          FRelation.StatusOf([&] { FRelation.ReadValue(source, column, value); });
      status < 0)
    return status;
  return SetField(column, value);
}

int16_t TZrvAccessor::SetFieldsFromImage(const uint8_t* source, int size) {
  if (FState == esBrowse) return Fail(kZrvErrNotInEditMode);
  // Writing a column changes only its own bytes, so the row seen now stays
  // what the later columns are compared with.
  const uint8_t* current = Record();
  const int count = FRelation.ColumnCount();
  for (int column = 1; column <= count; ++column) {
    const TZrvColumnDef& def = FRelation.Column(column);
    const int offset = def.Offset();
    // Columns without bytes in the row, or reaching past the given size, are skipped: an image of
    // 40 bytes leaves a column at offset 36 with width 8 unchanged.
    if (def.Width() == 0 || offset + def.Width() > size) continue;
    const TZrvColumnKind kind = def.Kind();
    // Large objects and Relation columns are never taken from an image.
    if (IsLargeObjectKind(kind) || kind == TZrvColumnKind::Relation) continue;
    if (std::memcmp(current + offset, source + offset, size_t(def.Width())) == 0) continue;
    const int16_t status = FRelation.WriteFromImage(FEdit.data(), column, source);
    if (status < 0) return status;
  }
  return 0;
}

int16_t TZrvAccessor::SetLargeObject(int column, std::span<const uint8_t> bytes) {
  if (FState == esBrowse) return Fail(kZrvErrNotInEditMode);
  const int16_t status = CheckColumn(column);
  if (status < 0) return status;
  const TZrvColumnKind kind = FRelation.ColumnKind(column);
  if (kind == TZrvColumnKind::Memo || kind == TZrvColumnKind::Blob) {
    FPending.SetText(column, std::string(bytes.begin(), bytes.end()));
    return 0;
  }
  if (kind == TZrvColumnKind::WideMemo) {
    // UTF-16 little-endian units; an odd last byte is dropped.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    FPending.SetWideText(column, std::move(text));
    return 0;
  }
  return Fail(kZrvErrTypeMismatch, FRelation.ColumnName(column));
}

int16_t TZrvAccessor::Post() {
  if (FState == esEdit) {
    if (FEditRecord < 1) return Fail(kZrvErrRecordNotFound); // the row was deleted meanwhile
    const int32_t record = FEditRecord;
    // The stored row is reread as the old image that UpdateRecord compares the new one with.
    int16_t status = FRelation.ReadRecord(record, FScratch.data());
    if (status < 0) return status;
    status = FRelation.UpdateRecord(FEdit.data(), FScratch.data(), record, &FPending);
    if (status < 0) return status;
    // The lock is released only after a successful update, so a failed Post leaves the edit and
    // its lock in place.
    FRelation.UnlockRecord(record);
    EndEdit();
    if (FRecord == record) Invalidate();
    return 0;
  }
  if (FState == esInsert) {
    if (!FRelation.HasRight(kZrvRightInsert)) return Fail(kZrvErrNoPermission);
    // Calculated columns are computed once more on the final values before the row is stored.
    int16_t status = FRelation.Calculate(FEdit.data(), TZrvRelation::kClassOnAccess |
                                                           TZrvRelation::kClassCalculated);
    if (status < 0) return status;
    const int32_t record = FRelation.InsertRecord(FEdit.data(), &FPending);
    if (record < 0) return int16_t(record);
    EndEdit();
    // The new row becomes current, with its key built in index order.
    status = Reposition(record);
    return status < 0 ? status : int16_t(0);
  }
  return Fail(kZrvErrNotInEditMode);
}

// Always ends any edit or insert and returns 0; in browse mode it does nothing else.
int16_t TZrvAccessor::Cancel() {
  if (FState == esEdit) {
    if (FEditRecord >= 1) FRelation.UnlockRecord(FEditRecord);
    if (FRecord == FEditRecord) Invalidate();
  } else if (FState == esInsert) {
    ReleaseNewRow();
    if (FRecord == kBeforeFirst) {
      // The row current before New may have been deleted meanwhile.
      const bool gone = FSavedRecord > FRelation.GetRecordCount();
      SetCurrent(gone ? kAfterEnd : FSavedRecord, gone ? kPositionNone : FSavedPosition);
    }
  }
  EndEdit();
  return 0;
}

// During an insert Delete only cancels it; during an edit it cancels the edit and then deletes the
// current row. The row count is read under the same write lock as the delete, so last is the
// number of the row that moves into the gap, or the deleted row itself when it was last.
int16_t TZrvAccessor::Delete() {
  if (FState == esInsert) return Cancel();
  if (!FRelation.HasRight(kZrvRightDelete)) return Fail(kZrvErrNoPermission);
  if (FState == esEdit) Cancel();
  if (!IsRow(FRecord)) return Fail(kZrvErrNotPositioned);
  const int32_t record = FRecord;
  TZrvWriteLockGuard lock(FRelation);
  if (!lock.Granted()) return lock.Status();
  const int32_t last = FRelation.GetRecordCount();
  int16_t status = FRelation.ReadRecord(record, FEdit.data());
  if (status < 0) return status;
  status = FRelation.DeleteRecord(FEdit.data(), record);
  if (status < 0) return status;
  // Without notifications this accessor still has to follow its own delete.
  if (FRelation.NotificationsSuspended()) RecordMoved(record, last);
  return 0;
}

// Writes a given image over a row with no pending large-object content; when that row is current
// its buffer is reread on next use.
int16_t TZrvAccessor::Update(int32_t record, uint8_t* buffer) {
  int16_t status = FRelation.ReadRecord(record, FScratch.data());
  if (status < 0) return status;
  status = FRelation.UpdateRecord(buffer, FScratch.data(), record, nullptr);
  if (status >= 0 && record == FRecord) Invalidate();
  return status;
}

// --- saved states ------------------------------------------------------------------------

void TZrvAccessor::SaveState() {
  // Entries are reused, so nested saves allocate only when the stack grows deeper than before.
  if (size_t(FStateDepth) == FStates.size()) FStates.emplace_back();
  TSavedState& s = FStates[size_t(FStateDepth++)];
  s.Record = FRecord;
  s.Position = FPosition;
  s.PositionCount = FPositionCount;
  s.BufferValid = FBufferValid;
  s.BufferGeneration = FBufferGeneration;
  s.Mode = FMode;
  s.Slot = FSlot;
  s.ListSlot = FListSlot;
  s.KeyStale = FKeyStale;
  s.Key.assign(FKey.begin(), FKey.end());
  s.LowerRecord = FLowerRecord;
  s.UpperRecord = FUpperRecord;
  s.HasLowerKey = FHasLowerKey;
  s.HasUpperKey = FHasUpperKey;
  s.RangeParts = FRangeParts;
  s.LowerKey.assign(FLowerKey.begin(), FLowerKey.end());
  s.UpperKey.assign(FUpperKey.begin(), FUpperKey.end());
}

// Pops the last saved state; returns false when the stack is empty.
bool TZrvAccessor::RestoreState() {
  if (FStateDepth == 0) return false;
  const TSavedState& s = FStates[size_t(--FStateDepth)];
  if (s.Mode != FMode || s.Slot != FSlot) {
    // When the saved index is gone the row is kept in record-number order without a range.
    if (PrepareOrder(s.Mode, s.Slot) < 0) {
      // The index went away meanwhile: record-number order on the row.
      PrepareOrder(omRecordNumber, kNoSlot);
      ClearRange();
      SetCurrent(s.Record, kPositionUnknown);
      return true;
    }
  }
  FRecord = s.Record;
  FPosition = s.Position;
  FPositionCount = s.PositionCount;
  // The buffer still holds the row only if nothing touched it since.
  FBufferValid = s.BufferValid && s.BufferGeneration == FBufferGeneration;
  FListSlot = s.ListSlot;
  FKeyStale = s.KeyStale;
  if (s.Key.size() == FKey.size()) CopyBytes(FKey.data(), s.Key.data(), FKey.size());
  FLowerRecord = s.LowerRecord;
  FUpperRecord = s.UpperRecord;
  // A key saved under a key of another length cannot be restored, so that bound is dropped.
  FHasLowerKey = s.HasLowerKey && s.LowerKey.size() == FLowerKey.size();
  FHasUpperKey = s.HasUpperKey && s.UpperKey.size() == FUpperKey.size();
  if (FHasLowerKey) CopyBytes(FLowerKey.data(), s.LowerKey.data(), FLowerKey.size());
  if (FHasUpperKey) CopyBytes(FUpperKey.data(), s.UpperKey.data(), FUpperKey.size());
  if (FHasLowerKey || FHasUpperKey)
    RangeDescriptionFor(s.RangeParts);
  else
    FRangeDescription.Parts.clear(), FRangeParts = 0;
  return true;
}

// Without the order the other accessor's row is simply made current in this accessor's own order;
// with it the order, range, key and bookmark list are copied too.
void TZrvAccessor::CopyState(const TZrvAccessor& other, bool withOrder) {
  if (!withOrder) {
    Reposition(other.FRecord);
    return;
  }
  if (PrepareOrder(other.FMode, other.FSlot) < 0) PrepareOrder(omRecordNumber, kNoSlot);
  FKey = other.FKey;
  FKeyWork.assign(FKey.size(), 0);
  FKeyBackup.assign(FKey.size(), 0);
  FLowerRecord = other.FLowerRecord;
  FUpperRecord = other.FUpperRecord;
  FHasLowerKey = other.FHasLowerKey;
  FHasUpperKey = other.FHasUpperKey;
  FLowerKey = other.FLowerKey;
  FUpperKey = other.FUpperKey;
  FRangeParts = other.FRangeParts;
  FRangeDescription = other.FRangeDescription;
  FBookmarks.Assign(other.FBookmarks);
  FListSlot = -1;
  // In bookmark order the slot cache was reset, so the position is found again when needed.
  SetCurrent(other.FRecord, FMode == omBookmarks ? kPositionUnknown : other.FPosition);
  FPositionCount = other.FPositionCount;
}

void TZrvAccessor::AttachFulltextResult(std::unique_ptr<TZrvFulltextResult> result) {
  FFulltext = std::move(result);
}

// --- listener operations ----------------------------------------------------------------

void TZrvAccessor::StepAfterDelete(int32_t deletedSlot) {
  const int32_t count = FRelation.GetRecordCount();
  FPosition = kPositionUnknown;
  switch (FMode) {
  case omRecordNumber:
    // The row that took the deleted row's number stands in its place.
    if (count <= 0)
      SetCurrent(kAfterEnd, kPositionNone);
    else
      SetCurrent(std::min(FRecord, count), kPositionUnknown);
    return;
  case omBookmarks: {
    const int32_t anchor = deletedSlot >= 0 ? deletedSlot : FListSlot;
    int32_t slot = anchor >= 0 ? FBookmarks.NextSlot(anchor) : -1;
    if (slot < 0 && anchor >= 0) slot = FBookmarks.PriorSlot(anchor);
    if (slot < 0) {
      SetCurrent(kAfterEnd, kPositionNone);
      return;
    }
    FListSlot = slot;
    SetCurrent(FBookmarks[slot], kPositionUnknown);
    return;
  }
  case omIndex: {
    IZrvIndex* index = OrderIndex();
    uint8_t* work = FKeyWork.data();
    // The first entry at or after the deleted one: a moved row whose key
    // equals the deleted row's now has its number and belongs right here.
    const int parts = int(FKeyDescription->Parts.size());
    // Without the index the status is forced negative, so the step starts from the deleted key
    // instead.
    int16_t status = index ? index->SeekKey(FKey.data(), parts, work) : int16_t(-1);
    if (status < 0) {
      CopyBytes(work, FKey.data(), FKey.size());
      status = FRelation.IndexNext(FSlot, work);
    }
    if (status == 0 && !KeyAboveRange(work) && !KeyBelowRange(work)) {
      AcceptKey(0);
      return;
    }
    CopyBytes(work, FKey.data(), FKey.size());
    status = FRelation.IndexPrior(FSlot, work);
    if (status == 0 && !KeyBelowRange(work) && !KeyAboveRange(work)) {
      AcceptKey(0);
      return;
    }
    SetCurrent(kAfterEnd, kPositionNone);
    return;
  }
  }
}

// Applies a delete reported by the relation: the id proof is cut back to the rows before the
// deleted one, the bookmark list, the fulltext result, saved states, the saved row and the edited
// row all follow the moved row to its new number, and the current row steps on when it was the
// deleted one.
void TZrvAccessor::RecordMoved(int32_t deleted, int32_t moved) {
  FDenseRows = std::min(FDenseRows, deleted - 1);
  FDenseBroken = false;
  const int32_t deletedSlot = MoveInList(deleted, moved);
  if (FFulltext) {
    // Checked before any removal, since removing the deleted number could also remove the moved
    // one's entry when both match.
    const bool had = FFulltext->Contains(moved);
    FFulltext->Remove(deleted);
    if (moved != deleted) {
      FFulltext->Remove(moved);
      if (had) FFulltext->Add(deleted);
    }
  }
  auto follow = [&](int32_t& record) {
    if (record == moved && moved != deleted) record = deleted;
  };
  for (int i = 0; i < FStateDepth; ++i)
    follow(FStates[size_t(i)].Record);
  follow(FSavedRecord);
  if (FEditRecord == deleted && FState == esEdit)
    FEditRecord = 0; // the row is gone: Post refuses, Cancel ends the edit
  else if (FState == esEdit)
    follow(FEditRecord);

  if (FRecord == deleted) {
    StepAfterDelete(deletedSlot);
  } else if (FRecord == moved && moved != deleted) {
    FRecord = deleted;
    // The key's record number is renamed too, so IsInView still finds the key matching the row.
    if (FMode == omIndex && KeyRecordNumber(FKey.data()) == moved)
      SetKeyRecordNumber(FKey.data(), deleted);
    FPosition = kPositionUnknown;
  } else {
    FPosition = kPositionUnknown;
  }
  // The callback runs after this accessor's own state is already updated.
  if (FOnRowMoved) FOnRowMoved(*this, deleted, moved);
}

void TZrvAccessor::RecordChanged(int32_t record) {
  // A change to a row can break the proof from that row on, so the proof is cut back to the rows
  // before it.
  FDenseRows = std::min(FDenseRows, std::max(record - 1, 0));
  FDenseBroken = false;
  // A changed key of any row can move it past the current one.
  if (FMode == omIndex) FPosition = kPositionUnknown;
  if (record != FRecord) return;
  Invalidate();
  // A stale key makes the next step or view test rebuild the key from the changed row first.
  if (FMode == omIndex) FKeyStale = true;
}

void TZrvAccessor::Refreshed() {
  // Anything may have changed, so the proof starts again and the position and buffer are dropped.
  FDenseRows = 0;
  FDenseBroken = false;
  Invalidate();
  if (FMode == omIndex && IsRow(FRecord)) FKeyStale = true;
  FPosition = kPositionUnknown;
  if (FOnRowsChanged) FOnRowsChanged(*this);
}

void TZrvAccessor::Emptied() {
  FDenseRows = 0;
  FDenseBroken = false;
  // The table is empty: the cursor goes after the end, and the list and fulltext result, which
  // name rows, are dropped.
  SetCurrent(kAfterEnd, kPositionNone);
  FBookmarks.Clear();
  FListSlot = -1;
  FFulltext.reset();
  // An edit on a row that no longer exists can only be cancelled.
  if (FState == esEdit) FEditRecord = 0;
  if (FOnTableReset) FOnTableReset(*this);
}

void TZrvAccessor::CheckIndexUse(int slot, bool& unused) {
  // Only accessors other than the main one report their use of the slot.
  if (!FMainAccessor && FMode == omIndex && FSlot == slot) unused = false;
}

// Slots above the removed one shift down by one; saved states and the current order on the removed
// slot switch to record-number order without key bounds.
void TZrvAccessor::IndexRemoved(int slot) {
  for (int i = 0; i < FStateDepth; ++i) {
    TSavedState& s = FStates[size_t(i)];
    if (s.Mode != omIndex) continue;
    if (s.Slot == slot) {
      s.Mode = omRecordNumber;
      s.Slot = kNoSlot;
      s.HasLowerKey = s.HasUpperKey = false;
    } else if (s.Slot > slot) {
      --s.Slot;
    }
  }
  if (FMode != omIndex) return;
  if (FSlot == slot) {
    PrepareOrder(omRecordNumber, kNoSlot);
    ClearRange();
  } else if (FSlot > slot) {
    --FSlot;
  }
}

bool TZrvAccessor::IsEditing(int32_t record) {
  return FState == esEdit && FEditRecord == record;
}

} // namespace zarvo
