// TZrvAccessor: one user's positioned, editable view of a relation — the
// current row, the order, a range, a bookmark list, a row being edited.
//
// A relation is shared by everyone who opened it; an accessor keeps what one
// of them sees. It registers itself as a listener of its relation, so it
// follows rows that move when another accessor deletes (record numbers are
// dense: deleting row n moves the last row m into n).
//
// Current record number: −1 after the end (or unknown), 0 before the first
// row (or a new row that is not stored yet), n >= 1 row n.
//
// Orders:
//   omRecordNumber  rows 1..count, optionally limited to a record range
//   omBookmarks     the entries of the bookmark list in slot order
//   omIndex         the entries of an index (through the relation's
//                   IndexFirst/Next/Last/Prior), optionally limited to a key
//                   range on the leading parts of the key
//
// Edit states:
//
//        New / Duplicate               Edit (record lock)
//   browse ──────────────> inserting   browse ──────────> editing
//      ^                      │           ^                  │
//      └──── Post / Cancel ───┘           └── Post / Cancel ─┘
//
//   New, Duplicate or Edit while inserting or editing cancel that first.
//   Post or Cancel in browse state fail with 181. A failed Post keeps the
//   edit state so that the caller can correct and post again; a failed Edit
//   leaves the accessor in browse state.
//
// Invariants
//  1. Editing (state 2) holds the relation's record lock of EditRecord().
//  2. Inserting (state 1): the edit buffer holds the new row, the current
//     number is 0 unless the caller navigated away; Cancel gives the row's
//     AutoInc value back and returns to the row that was current before New.
//  3. In index order the key buffer holds the key image of the current row's
//     index entry (or of the entry the accessor last stood on); when the row
//     changes under the accessor the key is rebuilt before the next step.
//  4. In bookmark order the list slot is the slot of the current row, or the
//     slot the row had before it was removed from the list (a hole), so that
//     Next and Prior go on from there.
//  5. Rows 1..FDenseRows hold their own record number as their AutoInc
//     value (id(r) = r). Every change the relation reports lowers the bound
//     to below the row it touched (a deletion moves the last row into the
//     gap: from there on ids and numbers part ways), a refresh or emptying
//     to 0; rows appended since are checked before the bound covers them.
//     While the bound covers every row, the ids are exactly 1..count, each
//     once, so the record-id index holds (r, r) for every row r and the row
//     with id k is row k: a key range of one id on that index is answered by
//     reading row k (DirectIdSeeks counts these) instead of descending the
//     index. Whenever the bound does not cover every row the index answers.
//
// Statuses: 0 (or a record number) on success, −19 at the end of the view
// (never recorded), other failures negated codes recorded through the
// relation.
//
// Hot path: navigation and reading allocate nothing and look nothing up by
// name; a row is read into the current-record buffer at most once per move.
//
// Thread-safety: an accessor belongs to one session and is used by one thread
// at a time; listener calls arrive on the thread that changed the relation.
#pragma once

#include "engine/ZrvBookmarkList.h"
#include "engine/ZrvIndexDescription.h"
#include "engine/ZrvLargeObjectList.h"
#include "engine/ZrvRelation.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

class TZrvAccessor;
class TZrvFulltextResult;
class TZrvVariant;

// How a filter narrows an index: the evaluation machine of the expression
// language implements it for the conditions it compiles.
class IZrvKeyRangeSource {
public:
  virtual ~IZrvKeyRangeSource() = default;
  // `accessor` stands in index order on the index to try, without a range.
  // Sets on it (SetKeyRange) the range that the filter implies for the
  // leading parts of that index and returns how many leading parts it
  // restricts; 0 (and no range set) when it restricts none.
  virtual int RestrictToIndex(TZrvAccessor& accessor) = 0;
  // The key images (KeyLength() bytes of index `slot` of `relation`) of the
  // range the filter implies on that index's first part; false when it
  // implies none (the default). A side without bound is left empty.
  virtual bool KeyBounds(TZrvRelation& relation, int slot, std::vector<uint8_t>& lower,
                         std::vector<uint8_t>& upper) {
    (void)relation, (void)slot, (void)lower, (void)upper;
    return false;
  }
};

class TZrvAccessor : public IRelationListener {
public:
  static constexpr int32_t kAfterEnd = -1;
  static constexpr int32_t kBeforeFirst = 0;
  static constexpr int32_t kPositionUnknown = -1;
  static constexpr int32_t kPositionNone = -2;
  // Index slots with a meaning of their own in SetOrder.
  static constexpr int kBookmarkSlot = 254;
  static constexpr int kNoSlot = 255;
  static constexpr int32_t kBookmarkCapacity = 1000;

  enum TOrderMode : uint8_t { omRecordNumber = 0, omBookmarks = 1, omIndex = 2 };
  enum TEditState : uint8_t { esBrowse = 0, esInsert = 1, esEdit = 2 };

  // Owner callbacks. RowMoved gets the new and the old number of the row
  // that moved (a deleted row: (n, m) as in RecordMoved).
  using TRowMovedCallback =
      std::function<void(TZrvAccessor&, int32_t newNumber, int32_t oldNumber)>;
  using TAccessorCallback = std::function<void(TZrvAccessor&)>;

  // Registers with `relation` (borrowed; it must outlive the accessor and be
  // open). Starts after the end, in record-number order, browsing.
  TZrvAccessor(TZrvRelation& relation, std::string name, int session = 0, int relationNumber = 0);
  // Cancels a pending edit (releasing its record lock) and unregisters.
  ~TZrvAccessor() override;
  TZrvAccessor(const TZrvAccessor&) = delete;
  TZrvAccessor& operator=(const TZrvAccessor&) = delete;

  // --- identity -----------------------------------------------------------
  TZrvRelation& Relation() const noexcept { return FRelation; }
  const std::string& Name() const noexcept { return FName; }
  int Session() const noexcept { return FSession; }
  int RelationNumber() const noexcept { return FRelationNumber; }
  // The session's main accessor of the relation does not block removing the
  // index it is ordered by (CheckIndexUse).
  bool IsMainAccessor() const noexcept { return FMainAccessor; }
  void SetMainAccessor(bool value) noexcept { FMainAccessor = value; }

  // --- state --------------------------------------------------------------
  int32_t RecordNumber() const noexcept { return FRecord; }
  TOrderMode OrderMode() const noexcept { return FMode; }
  // The index slot of index order (kNoSlot otherwise).
  int IndexSlot() const noexcept { return FSlot; }
  TEditState EditState() const noexcept { return FState; }
  // The row being edited (state 2), 0 for a new row (state 1), −1 otherwise.
  int32_t EditRecordNumber() const noexcept { return FEditRecord; }
  // The key image of the current index entry (KeyLength() bytes; index order).
  const uint8_t* KeyBuffer() const noexcept { return FKey.data(); }
  size_t KeyLength() const noexcept { return FKey.size(); }

  // The bookmark list: the rows of bookmark order, and the marked or
  // filtered rows of the owner. After changing it other than by Add, Remove,
  // RemoveAt, Toggle or SetAt (which keep slots), call BookmarksChanged.
  TZrvBookmarkList& Bookmarks() noexcept { return FBookmarks; }
  const TZrvBookmarkList& Bookmarks() const noexcept { return FBookmarks; }
  void BookmarksChanged() noexcept;

  // --- navigation (in the current order and range) -------------------------
  // −19 for an empty view: First leaves the accessor before the first row,
  // Last after the end. Next and Prior from a row at an end return −19 and
  // stay; Next from before the first row is First, Prior from after the end
  // is Last.
  int16_t First();
  int16_t Last();
  int16_t Next();
  int16_t Prior();
  // −1: after the end; 0: before the first row, only while inserting (else
  // −19); n: row n (−19 beyond the record count). The row need not lie in
  // the view. In index order the key is built from the row.
  int16_t GoTo(int32_t record);
  // To the 1-based position in the view; −19 outside 1..ViewCount().
  int16_t MoveTo(int32_t position);
  // `steps` rows forward (negative: back). At an end the accessor stays on
  // the last row reached and −19 is returned.
  int16_t Skip(int32_t steps);
  // The 1-based position of the current row in the view, computed on demand
  // and cached; kPositionNone when the accessor is not on a row of the view.
  int32_t CurrentPosition();
  // The number of rows in the view (ranges are counted by a walk under a
  // read lock; a negated code when that fails).
  int32_t ViewCount();
  // Whether the current row lies in the view (bookmark list, record range or
  // key range).
  bool IsInView();
  // Searches the index in `slot` for `key` (its first `parts` parts; 0: all
  // parts and the record number) and walks on until an entry whose row lies
  // in the view; with `exact` the walk ends at the first entry whose parts
  // differ from the key's. Stands on that row and returns its number, or
  // returns 0 and stays where it was (negated code on errors).
  int32_t FindKey(int slot, const uint8_t* key, bool exact, int parts = 0);
  // Key ranges of one id on the record-id index answered by reading the row
  // of that number (invariant 5), since the accessor was made.
  int64_t DirectIdSeeks() const noexcept { return FDirectIdSeeks; }

  // --- order and range -----------------------------------------------------
  // mode 1 or slot kBookmarkSlot: bookmark order; another slot than kNoSlot
  // with a non-zero mode: index order on that slot, keyed to the current
  // row; otherwise record-number order. The current row stays current.
  // Changing the order drops the range. −6 for an empty slot, −117 for an
  // index without key access.
  int16_t SetOrder(int mode, int slot);
  // Record-number order: rows lower..upper (0: unbounded).
  void SetRecordRange(int32_t lower, int32_t upper);
  // Index order: entries whose first `parts` key parts (0: all) lie between
  // the bounds' (null: unbounded). Bounds are key images of the index
  // (KeyLength() bytes). −49 when not in index order.
  int16_t SetKeyRange(const uint8_t* lower, const uint8_t* upper, int parts = 0);
  // Bounds given as text (empty: unbounded): in record-number order (`mode`
  // 0) record numbers; in index order (`mode` 2) values of `column`, which
  // must be the first part of the index (−49 otherwise; a text that does not
  // convert gives the conversion's error).
  int16_t SetRangeFromText(int mode, int column, std::u16string_view lower,
                           std::u16string_view upper);
  void ClearRange() noexcept;
  bool HasRange() const noexcept;

  // Tries every usable index (all in record-number order or when slot 0 is
  // current, else only the current one) with `filter` and orders the
  // accessor by the index on which the filter restricts the most leading
  // parts, with that range. Only when neither bookmark order nor a range is
  // active; null filter or no restriction: the order is left as it was.
  // Returns the number of restricted parts (0: none).
  int ChooseIndexForFilter(IZrvKeyRangeSource* filter);

  // --- reading ---------------------------------------------------------------
  // Loads the current row into the current-record buffer (zero-filled when
  // the accessor is not on a row) and evaluates the columns calculated on
  // access. The relation's code on failure (the buffer is then zero-filled).
  int16_t ReadCurrent();
  // The record image in effect: the edit buffer while the current row is the
  // row being edited or inserted, else the current-record buffer (loaded
  // first when needed). RecordSize bytes, never null.
  const uint8_t* Record();
  bool IsBufferValid() const noexcept { return FBufferValid; }
  // Column values of the record in effect; −83 for a column outside
  // 1..ColumnCount. Text forms are the relation's display texts.
  int16_t FieldValue(int column, TZrvVariant& value);
  int16_t FieldText(int column, std::string& text);
  int16_t FieldWideText(int column, std::u16string& text);
  // Memo, Blob and WideMemo contents: the pending content while the row is
  // being edited and the column has some, else read through the relation
  // under a read lock (its code on failure). −44 for a column of another kind.
  int16_t ReadMemo(int column, std::string& text);
  int16_t ReadBlob(int column, std::vector<uint8_t>& bytes);
  int16_t ReadWideMemo(int column, std::u16string& text);

  // --- editing -----------------------------------------------------------------
  // New row: needs the insert right (34); InitRecord and the calculated
  // columns of classes 1, 2 and 4 fill the edit buffer.
  int16_t New();
  // New, then every column of the current row but AutoInc and Relation
  // columns is copied in (large objects as pending content).
  int16_t Duplicate();
  // Locks the current row (needs the change right, 160; the relation's code
  // when the lock is refused; 182 when not on a row) and loads it for editing.
  int16_t Edit();
  // Writes a value into the edit buffer (181 in browse state); Memo, Blob
  // and WideMemo content becomes pending content. The relation's write
  // errors (47, 43, 81, 44 with the kind names, …) are returned.
  int16_t SetField(int column, const TZrvVariant& value);
  int16_t SetFieldText(int column, std::u16string_view text);
  // SetField with the value column `column` holds in the row image `source`
  // (only that column's bytes are read).
  int16_t SetFieldFromImage(int column, const uint8_t* source);
  // SetFieldFromImage for every column that the first `size` bytes of
  // `source` cover whole and whose bytes differ from the row as it is seen
  // now (Record()); large objects and Relation columns are left alone (their
  // content is not in an image). Stops at the first column refused and
  // returns its status; the columns before it stay written.
  int16_t SetFieldsFromImage(const uint8_t* source, int size);
  // Blob content (or Memo content as 8-bit text) as pending content.
  int16_t SetLargeObject(int column, std::span<const uint8_t> bytes);
  // Stores the edit: an edited row through UpdateRecord (then unlocked), a
  // new row through InsertRecord (classes 2 and 4 evaluated first; it
  // becomes the current row). 181 in browse state.
  int16_t Post();
  // Drops the edit (unlock; for a new row the AutoInc value is given back
  // and the previous row becomes current again). 0 in browse state.
  int16_t Cancel();
  // Deletes the current row under the relation's write lock (needs the
  // delete right, 34; 182 when not on a row). The accessor then stands on
  // the row that took the deleted row's place in the view, else the prior
  // one, else after the end. A new row being inserted is cancelled instead;
  // an edit of the row is cancelled first.
  int16_t Delete();
  // Writes `buffer` as row `record` through the relation's UpdateRecord.
  int16_t Update(int32_t record, uint8_t* buffer);

  // --- saved states ---------------------------------------------------------------
  // Push and pop number, position, buffer state, order, key buffer and
  // ranges. RestoreState returns false when nothing is saved.
  void SaveState();
  bool RestoreState();
  // Pops the last saved state without going back to it.
  void DropState() noexcept {
    if (FStateDepth > 0) --FStateDepth;
  }
  int SavedStateCount() const noexcept { return FStateDepth; }
  // Takes the current row of `other` (an accessor of the same relation),
  // with `withOrder` also its order, ranges and bookmark list.
  void CopyState(const TZrvAccessor& other, bool withOrder);

  // --- full-text result -----------------------------------------------------
  void AttachFulltextResult(std::unique_ptr<TZrvFulltextResult> result);
  TZrvFulltextResult* FulltextResult() const noexcept { return FFulltext.get(); }

  // --- owner callbacks ------------------------------------------------------
  void SetRowMovedCallback(TRowMovedCallback callback) { FOnRowMoved = std::move(callback); }
  void SetRowsChangedCallback(TAccessorCallback callback) { FOnRowsChanged = std::move(callback); }
  void SetTableResetCallback(TAccessorCallback callback) { FOnTableReset = std::move(callback); }

  // --- IRelationListener ----------------------------------------------------
  std::string GetListenerName() const override { return FName; }
  void RecordMoved(int32_t deleted, int32_t moved) override;
  void RecordChanged(int32_t record) override;
  void Refreshed() override;
  void Emptied() override;
  void CheckIndexUse(int slot, bool& unused) override;
  void IndexRemoved(int slot) override;
  bool IsEditing(int32_t record) override;

private:
  struct TSavedState {
    int32_t Record = kAfterEnd;
    int32_t Position = kPositionUnknown;
    int32_t PositionCount = -1;
    bool BufferValid = false;
    uint64_t BufferGeneration = 0;
    TOrderMode Mode = omRecordNumber;
    int Slot = kNoSlot;
    int32_t ListSlot = -1;
    bool KeyStale = false;
    std::vector<uint8_t> Key;
    int32_t LowerRecord = 0;
    int32_t UpperRecord = 0;
    bool HasLowerKey = false;
    bool HasUpperKey = false;
    int RangeParts = 0;
    std::vector<uint8_t> LowerKey;
    std::vector<uint8_t> UpperKey;
  };

  int16_t Fail(int code, std::string_view argument);
  int16_t Fail(int code);
  bool IsRow(int32_t record) const noexcept { return record >= 1; }
  bool EditBufferInEffect() const noexcept;
  void Invalidate() noexcept;
  void SetCurrent(int32_t record, int32_t position) noexcept;
  // Stands on `record` without checks: buffer loaded, key rebuilt in index
  // order, list slot found in bookmark order.
  int16_t Reposition(int32_t record);
  void RefreshKey();

  // Per-order steps; each stands on the row found or returns −19 (or an
  // error) without changing anything.
  int16_t FirstInOrder();
  int16_t LastInOrder();
  int16_t NextInOrder();
  int16_t PriorInOrder();
  int16_t IndexStep(bool forward);
  int16_t IndexEnd(bool first);
  // The first entry of a key range of one id on the record-id index, by
  // record number (invariant 5): 0 standing on it, −19 when no row has the
  // id, 1 when the ids cannot be shown to be the record numbers (nothing
  // changed: the index must answer); a negated code on errors.
  int16_t SeekIdDirectly();
  // Extends the proof of invariant 5 to every row when that is cheap enough
  // beside the lookups that asked for it; whether it covers every row.
  bool DenseIdsProven();
  // `from`: the side of the range the walk cannot have left (a step forward
  // from a key within the range lands at or above it), whose bound goes
  // unchecked; 0 checks both.
  int16_t AcceptKey(int16_t status, int from = 0);
  bool KeyBelowRange(const uint8_t* key) const;
  bool KeyAboveRange(const uint8_t* key) const;
  bool RecordInRange(int32_t record) const noexcept;
  int32_t CurrentListSlot();
  // The slot of `record` in the bookmark list (the map when it is current,
  // else a search), −1 when absent.
  int32_t ListSlotOf(int32_t record) const;
  bool SlotMapCurrent() const noexcept {
    return FSlotMapUsable && FSlotMapGeneration == FBookmarks.Generation();
  }
  void BuildSlotMap();
  // Follows a deletion in the bookmark list; the slot that held `deleted`.
  int32_t MoveInList(int32_t deleted, int32_t moved);
  // The view count when it needs no walk, else −1.
  int32_t QuickViewCount();
  int32_t WalkPosition();

  // Sets the order fields and sizes the key buffers (no move).
  int16_t PrepareOrder(TOrderMode mode, int slot);
  IZrvIndex* OrderIndex() const noexcept;
  void RangeDescriptionFor(int parts);
  void StepAfterDelete(int32_t deletedSlot);

  int16_t CheckColumn(int column);
  int16_t LargeObjectAddress(int column, TZrvColumnKind kind, int32_t& address);
  void ReleaseNewRow() noexcept;
  void EndEdit() noexcept;

  TZrvRelation& FRelation;
  std::string FName;
  int FSession;
  int FRelationNumber;
  bool FMainAccessor = false;

  int32_t FRecord = kAfterEnd;
  int32_t FPosition = kPositionUnknown;
  int32_t FPositionCount = -1; // record count the cached position belongs to
  bool FBufferValid = false;
  uint64_t FBufferGeneration = 0; // advances whenever the buffer may change
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FEdit;
  std::vector<uint8_t> FScratch;
  int32_t FEditRecord = -1;
  TZrvLargeObjectList FPending;
  int32_t FSavedRecord = kAfterEnd;
  int32_t FSavedPosition = kPositionUnknown;
  TEditState FState = esBrowse;

  TOrderMode FMode = omRecordNumber;
  int FSlot = kNoSlot;
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FKeyWork;
  // FindKey's entry and compared parts (kept so that searching allocates
  // nothing once they have grown).
  std::vector<uint8_t> FFound;
  TZrvIndexDescription FSearched;
  std::vector<uint8_t> FKeyBackup;
  bool FKeyStale = false; // the current row changed: rebuild its key before walking
  const TZrvIndexDescription* FKeyDescription = nullptr;
  uint64_t FOrderGeneration = 0; // the relation's index slot generation at PrepareOrder
  TZrvBookmarkList FBookmarks{kBookmarkCapacity};
  int32_t FListSlot = -1;
  // Record number → slot + 1 of the bookmark list (0: absent), valid while
  // FSlotMapGeneration equals the list's generation; built when rows move so
  // that following a deletion costs O(1) instead of a search of the list.
  std::vector<int32_t> FSlotMap;
  uint64_t FSlotMapGeneration = UINT64_MAX;
  bool FSlotMapUsable = false; // false when the list holds a number twice

  int32_t FLowerRecord = 0;
  int32_t FUpperRecord = 0;
  bool FHasLowerKey = false;
  bool FHasUpperKey = false;
  int FRangeParts = 0;
  std::vector<uint8_t> FLowerKey;
  std::vector<uint8_t> FUpperKey;
  TZrvIndexDescription FRangeDescription;

  // Invariant 5: the proven prefix, whether a row outside the rule was met
  // (no new proof until the rows change), the id lookups since the last
  // proof (a proof reads rows in order, far cheaper per row than a lookup,
  // and runs only once enough lookups would gain from it).
  int32_t FDenseRows = 0;
  bool FDenseBroken = false;
  int64_t FDenseCredit = 0;
  int64_t FDirectIdSeeks = 0;

  std::unique_ptr<TZrvFulltextResult> FFulltext;
  TRowMovedCallback FOnRowMoved;
  TAccessorCallback FOnRowsChanged;
  TAccessorCallback FOnTableReset;

  std::vector<TSavedState> FStates; // entries keep their buffers for reuse
  int FStateDepth = 0;
};

} // namespace zarvo
