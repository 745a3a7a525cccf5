// TZrvCursor: the cursor of the handle interface — an accessor with an index
// order chosen by name, a record or key range, filters, marked rows,
// full-text selection, locating by condition and a master/detail link, whose
// operations answer with the interface's result codes.
//
// The active list. The accessor's bookmark list is the cursor's active list:
// the marked rows while the view is unfiltered, the rows of the view while it
// is filtered (by the filters or a full-text selection). Filtering switches
// the accessor into bookmark order on that list; the marks that were there
// are kept aside and come back when filtering is switched off. Because a
// deletion leaves a hole in the list instead of shifting it, walks by slot
// (DeleteView) stay valid while rows are deleted under them.
//
// Base order and range. The cursor remembers the order (an index by name or
// record order) and the range it was given; Activate applies them to the
// accessor, and the filters are evaluated in that order, so a filtered view
// lists its rows in the index order (restricted to the range).
//
// Conditions are TZrvCondition objects: compiled from text by the expression
// factory of a language (without one, a filter call fails with −44), or
// handed over ready-made. A condition that also implements
// IZrvKeyRangeSource lets marking choose an index that narrows the walk.
//
// Results: 0 (or a count) on success; navigation returns the accessor's
// statuses (−19 at an end of the view); other operations the interface codes
// below, after the engine error was recorded through the relation.
//
// Thread-safety: a cursor is used by its session's client thread only.
#pragma once

#include "engine/ZrvAccessor.h"
#include "engine/ZrvCalculation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

// Result codes of the handle interface used by cursor operations.
constexpr int16_t kZrvResultInvalidExpression = -7;
constexpr int16_t kZrvResultUnknownColumn = -10;
constexpr int16_t kZrvResultNoIndex = -16;
constexpr int16_t kZrvResultNotInContext = -19;
constexpr int16_t kZrvResultCannotDelete = -20;
constexpr int16_t kZrvResultNoRecordId = -22;
constexpr int16_t kZrvResultWriteFailed = -25;
constexpr int16_t kZrvResultNotUnique = -26;
constexpr int16_t kZrvResultReadOnly = -30;
constexpr int16_t kZrvResultAccessNotPossible = -31;
constexpr int16_t kZrvResultIndexNotAvailable = -32;
constexpr int16_t kZrvResultInvalidCondition = -44;
constexpr int16_t kZrvResultNotInEditMode = -57;
constexpr int16_t kZrvResultUnspecified = -203;

// What a cursor asks of its session. The session derives from it; a cursor
// without session uses a default instance that keeps its own cancel flag.
class TZrvCursorSession {
public:
  virtual ~TZrvCursorSession() = default;
  // Sets how text comparisons of conditions work (0..3) and returns the
  // previous mode.
  virtual int SetComparisonMode(int mode) { return mode; }
  // The session's cancel flag, read by long walks and evaluations.
  virtual void SetCancelFlag(bool value) { FCancel = value; }
  virtual bool CancelFlag() const { return FCancel; }
  // The compiler of `language` for the conditions the session's cursors
  // set as filters, mark or locate with; null when the language's
  // registered factory (engine/ZrvCalculation.h) compiles them. A session
  // gives one of its own so that its filters see its declarations; stored
  // expressions never compile through it.
  virtual IZrvExpressionFactory* FilterFactory(int language) {
    (void)language;
    return nullptr;
  }

private:
  bool FCancel = false;
};

class TZrvCursor {
public:
  // Called with (rows done, rows in all); see Mark and DeleteView for what
  // an answer other than 0 does.
  using TProgressCallback = std::function<int(int32_t done, int32_t total)>;

  // Marking modes: bits 0 to 3 of a marking flag word; bits 4 and 5 select
  // the comparison mode for the walk: none → 1, 0x10 → 0, 0x20 → 3, 0x30 → 2.
  enum class TMarkMode : uint8_t {
    Add = 1,         // add matching rows (once, when the list had entries)
    Toggle = 2,      // add matching rows that are absent, remove the others
    Remove = 3,      // remove matching rows
    LocateFirst = 4, // stand on the first matching row of the view
    LocateNext = 5,  // stand on the next matching row after the current one
  };
  static constexpr int kModeMask = 0x0F;
  static constexpr int kComparisonMask = 0x30;
  // The mode of flag word `flags`; any other value of its mode bits adds.
  static TMarkMode MarkModeOfFlags(int flags) {
    const int mode = flags & kModeMask;
    return mode >= int(TMarkMode::Add) && mode <= int(TMarkMode::LocateNext) ? TMarkMode(mode)
                                                                             : TMarkMode::Add;
  }
  // `flags` with its mode bits set to `mode`.
  static int WithMarkMode(int flags, TMarkMode mode) { return (flags & ~kModeMask) | int(mode); }

  // A cursor on `relation` (borrowed, open, outliving the cursor) with
  // interface handle `handle` (1..255). `session` is borrowed (may be null).
  TZrvCursor(TZrvRelation& relation, int handle, std::string name = {}, int session = 0,
             int relationNumber = 0, TZrvCursorSession* sessionServices = nullptr);
  ~TZrvCursor();
  TZrvCursor(const TZrvCursor&) = delete;
  TZrvCursor& operator=(const TZrvCursor&) = delete;

  TZrvRelation& Relation() const noexcept { return FAccessor->Relation(); }
  TZrvAccessor& Accessor() noexcept { return *FAccessor; }
  int Handle() const noexcept { return FHandle; }
  // The handle is known only once the cursor has its slot.
  void SetHandle(int handle) noexcept { FHandle = handle; }
  int Session() const noexcept { return FSession; }
  int RelationNumber() const noexcept { return FRelationNumber; }

  // Applies the order, range and filters (the filters are evaluated again)
  // and keeps the current row when it is still in the view.
  int16_t Activate();
  // Back to a fresh cursor: no edit, filters, marks, range or index order;
  // after the end.
  int16_t Reset();

  // --- navigation (accessor statuses) ---------------------------------------
  int16_t First() { return FAccessor->First(); }
  int16_t Last() { return FAccessor->Last(); }
  int16_t Next() { return FAccessor->Next(); }
  int16_t Prior() { return FAccessor->Prior(); }
  int16_t GoTo(int32_t record) { return FAccessor->GoTo(record); }
  int16_t MoveTo(int32_t position) { return FAccessor->MoveTo(position); }
  int16_t Skip(int32_t steps) { return FAccessor->Skip(steps); }
  // The rows of the view; an empty relation ordered by an index reports the
  // index's own count.
  int32_t RecordCount();
  // The 1-based position of the current row (TZrvAccessor::kPositionNone
  // when it is not on a row of the view).
  int32_t Position() { return FAccessor->CurrentPosition(); }
  // To the next (prior) row of the view that is in the active list; −19
  // when there is none (the cursor stays).
  int16_t NextMarked();
  int16_t PriorMarked();

  // --- editing -----------------------------------------------------------------
  // −30 without insert right; −7 when an expression of the table (a default
  // or calculated column) cannot be compiled for the row, because it is
  // malformed or names what a stored expression may not use (a procedure
  // of the session); −203 when the new row cannot be prepared otherwise.
  int16_t New();
  int16_t Duplicate();
  // New with the link column set to the record id of the master's current
  // row: −19 without master or link column, −22 when the master has no
  // AutoInc column.
  int16_t NewLinked();
  // New with the AutoInc indication columns filled from `text` (values in
  // the order of the indication, separated by ","): −22 without indication.
  int16_t NewWithIndication(std::u16string_view text);
  // Only while inserting (−57 otherwise); −26 for a unique violation, −25
  // for any other failure. A filtered view then contains the row exactly
  // when it satisfies the filters.
  int16_t PostNew();
  // Only while inserting (−57 otherwise).
  int16_t CancelNew();
  // −31 when the row cannot be locked for editing.
  int16_t Edit();
  // Only while editing (−57 otherwise); failures as PostNew.
  int16_t PostEdit();
  int16_t Cancel();
  // −20 when the row cannot be deleted.
  int16_t Delete();

  // --- order and range ---------------------------------------------------------
  // The index of that name (without regard to case) orders the view; an
  // empty name is record order. −16 for an unknown index, −32 for one without
  // key access. Drops the range.
  int16_t SetOrder(std::string_view indexName);
  const std::string& OrderName() const noexcept { return FOrderName; }
  // Record range in record order; key range (key images of the order index,
  // first `parts` parts) in index order (−19 in record order).
  int16_t SetRecordRange(int32_t lower, int32_t upper);
  int16_t SetKeyRange(const uint8_t* lower, const uint8_t* upper, int parts = 0);
  // Key range on the first part of the order index, bounds given as values
  // of that part's column (null: unbounded on that side; both null: no
  // range; the same pointer twice: one key, built once). −19 in record order or when the first part
  // is no column; a value the column cannot hold gives the conversion's negated code.
  int16_t SetKeyRangeFromValues(const TZrvVariant* lower, const TZrvVariant* upper);
  // Key range on every part of the order index, bounds given as row images
  // (RecordSize bytes) whose key columns hold the bound: each key is built
  // from its image by the index (null: unbounded on that side; both null: no
  // range; the same pointer twice: one key, built once). −19 in record order;
  // a key that cannot be built gives the index's negated code.
  int16_t SetKeyRangeFromRecords(const uint8_t* lower, const uint8_t* upper);
  int16_t ClearRange();
  // The range a condition implies on the first part of the order index
  // (empty text: no range). −44 when the text does not compile or implies
  // no range on that index (the error is recorded), −19 in record order.
  int16_t SetRangeCondition(std::u16string_view text, int language = kZrvLanguageNative);

  // --- filters -------------------------------------------------------------------
  // Compiles `text` with the factory of `language` into the user filter
  // (empty text: no filter). −44 when it does not compile or no factory is
  // registered (the engine error is recorded). The filter takes effect when
  // filtering is on (ActivateFilter).
  int16_t SetFilter(std::u16string_view text, int flags, int language = kZrvLanguageNative);
  // The same with a ready condition (null: no filter).
  int16_t SetFilterCondition(std::unique_ptr<TZrvCondition> condition, int flags);
  // The condition that restricts a detail cursor to its master's row (set by
  // the session's link model; null: none). Always in effect while filtering.
  int16_t SetLinkFilter(std::unique_ptr<TZrvCondition> condition);
  // Switches filtering on or off and activates.
  int16_t ActivateFilter(bool on);
  bool IsFilterOn() const noexcept { return FFilterOn; }
  // Whether the view shows the active list (filtered or full-text selected).
  bool IsViewFiltered() const noexcept { return FViewFiltered; }

  // --- marking and searching ---------------------------------------------------
  // Runs `condition` over the view (the active list when the view is
  // filtered, else all rows of the order and range, narrowed by an index when
  // the condition allows) and applies the mode of `flags` to the active list
  // for each matching row. `progress` is told (rows walked, view count) every
  // view count / 100 rows (at least 1); an answer other than 0 sets the
  // session's cancel flag, which ends the walk and is cleared afterwards.
  // Returns the number of matching rows (modes 4, 5: 1 found and standing on
  // it, 0 not found and unmoved), or −203 when the walk ended on an error or
  // was cancelled.
  int32_t Mark(TZrvCondition& condition, int flags, const TProgressCallback& progress = {});
  // Mark with a condition compiled from text (−44 when it does not compile).
  int32_t Mark(std::u16string_view text, int flags, const TProgressCallback& progress = {},
               int language = kZrvLanguageNative);
  // Mark in mode 4 (or 5 when the flags say so): 1 found, 0 not found.
  int32_t Locate(std::u16string_view text, int flags, int language = kZrvLanguageNative);
  int32_t Locate(TZrvCondition& condition, int flags);
  // Full-text search through the relation; the rows found are transferred
  // into the active list by `mode` (1 replace, 2 toggle, 3 remove) and the
  // view shows the list. −16 for an unknown full-text index, the relation's
  // status for other failures.
  int16_t FulltextSelect(const std::string& indexName, std::u16string_view text, int mode);
  // Deletes every row of the view (under the relation's write lock, taken
  // without waiting: −31 when refused; −19 when the record count cannot be
  // read; −20 without delete right). The view is the active list when there
  // is one (the rows of a filtered view, the marked rows of an unfiltered
  // one); an unfiltered view without marks is every row in the current order
  // and range. `progress` gets (0, rows in the view) first and then (rows
  // done, rows in the view) every 1/100 of them (at least every row); an
  // answer of 1 stops. The number of rows deleted, or the status of the
  // first failing read or delete.
  int32_t DeleteView(const TProgressCallback& progress = {});

  // --- master/detail link --------------------------------------------------------
  // The master cursor (borrowed, may be null) and this relation's link column.
  void SetMaster(TZrvCursor* master) noexcept { FMaster = master; }
  TZrvCursor* Master() const noexcept { return FMaster; }
  // The link column by name (−10 when the relation has none of that name).
  int16_t SetLinkField(std::string_view columnName);
  int LinkColumn() const noexcept { return FLinkColumn; }

  // Owner callbacks, called after the cursor has followed the change.
  void SetRowMovedCallback(TZrvAccessor::TRowMovedCallback callback) {
    FOnRowMoved = std::move(callback);
  }

private:
  struct TFilter {
    std::u16string Text;
    int Flags = 1;
    std::unique_ptr<TZrvCondition> Condition;
  };
  struct TRange {
    int32_t LowerRecord = 0;
    int32_t UpperRecord = 0;
    bool HasLowerKey = false;
    bool HasUpperKey = false;
    int Parts = 0;
    std::vector<uint8_t> LowerKey;
    std::vector<uint8_t> UpperKey;
  };
  // Sets the session's comparison mode for the lifetime of the guard.
  class TComparisonScope;

  // The slot of the index named `name`, kNoSlot when none.
  int FindIndexSlot(std::string_view name);
  // No range (FRange emptied, its buffers kept).
  void ResetRange() noexcept;
  // FOrderSlot for FOrderName, found again only when the relation's index
  // slots changed since it was found.
  void RefreshOrderSlot();
  int16_t Compile(std::u16string_view text, int language, std::unique_ptr<TZrvCondition>& out);
  // Puts `accessor` into the base order and range.
  int16_t ApplyBaseOrder(TZrvAccessor& accessor);
  int16_t ShowList();
  void ShowBase();
  bool HasFilters() const noexcept;
  // Whether the row image satisfies every condition (errors: no).
  bool Matches(const uint8_t* record);
  void ReevaluatePosted();
  int16_t PostResult(int16_t status) const;
  static int16_t NewResult(int16_t status);
  int32_t Walk(TZrvAccessor& walker, TZrvCondition* const* conditions, int count, int flags,
               TZrvBookmarkList& target, const TProgressCallback& progress, bool fromCurrent);
  int16_t StepToMarked(bool forward);

  std::unique_ptr<TZrvAccessor> FAccessor;
  TZrvCursorSession FOwnSession;
  TZrvCursorSession* FSessionServices;
  int FHandle;
  int FSession;
  int FRelationNumber;

  TZrvCursor* FMaster = nullptr;
  int FLinkColumn = 0;
  std::string FLinkColumnName;

  std::string FOrderName;
  int FOrderSlot = TZrvAccessor::kNoSlot;
  TRange FRange;
  uint64_t FOrderSlotGeneration = 0;
  bool FOrderSlotKnown = false;
  // A row image and two key images for the ranges given as values or row
  // images, kept so that repeated ranges allocate nothing.
  std::vector<uint8_t> FRangeRow, FRangeLower, FRangeUpper;
  // The order index's key description, and the key of one bound built into
  // FRangeLower or FRangeUpper.
  int16_t OrderKey(IZrvIndex*& index, const TZrvIndexDescription*& description);
  int16_t BuildRangeKey(IZrvIndex& index, const TZrvIndexDescription& description,
                        const uint8_t* image, int i);

  TFilter FLinkFilter;
  TFilter FUserFilter;
  bool FFilterOn = false;
  bool FViewFiltered = false;
  bool FWordSelection = false; // the view shows a full-text selection
  TZrvBookmarkList FSavedMarks{TZrvAccessor::kBookmarkCapacity};

  TZrvAccessor::TRowMovedCallback FOnRowMoved;
};

} // namespace zarvo
