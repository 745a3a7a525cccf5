/*
 * Carries out a cursor's operations on one relation through an owned accessor: order by index
 * name, record or key ranges, user and link filters, marks, full-text selections, editing and
 * deletion. Every change to order, range or filter ends in Activate, which either shows the base
 * view (the accessor in record or index order, with its range) or walks a temporary accessor over
 * that base view and shows the matching rows as the accessor's bookmark list. While a filter or
 * full-text list is shown, the user's own marks wait in FSavedMarks and come back when the base
 * view returns. Operations report negative kZrvResult codes and record engine errors on the
 * relation.
 */
#include "engine/ZrvCursor.h"

#include "engine/ZrvErrors.h"
#include "engine/ZrvFulltextResult.h"
#include "engine/ZrvRelationLocks.h"
#include "engine/ZrvVariant.h"
#include "util/qvCodePage.h"
#include "util/qvTextScan.h"

#include <algorithm>
#include <cstring>

namespace zarvo {
namespace {

// The accessor's status for stepping beyond the view, the negated record-not-found error; where a
// bookmark list is shown, an empty list yields it and it counts as success.
constexpr int16_t kEndOfView = -kZrvErrRecordNotFound;

// The session's comparison mode for the filter flags (bits 4 and 5).
int ComparisonModeOf(int flags) noexcept {
  // Maps the two comparison bits of the filter flags to a session mode: 0x00 gives 1, 0x10 gives
  // 0, 0x20 gives 3, and the remaining combination gives 2.
  switch (flags & TZrvCursor::kComparisonMask) {
  case 0x00:
    return 1;
  case 0x10:
    return 0;
  case 0x20:
    return 3;
  default:
    return 2;
  }
}

// Splits at every comma and passes each part through TrimSpaces; empty text yields one empty part,
// and "a,,b" yields three parts with an empty middle one, so positions line up with the comma
// count.
template <class Char>
std::vector<std::basic_string_view<Char>> SplitCommas(std::basic_string_view<Char> text) {
  std::vector<std::basic_string_view<Char>> parts;
  while (true) {
    const size_t comma = text.find(Char(','));
    parts.push_back(TrimSpaces(text.substr(0, comma)));
    if (comma == text.npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

} // namespace

// Sets the session's comparison mode for the filter flags for as long as the scope lives and
// restores the previous mode in the destructor, so an early return or an exception thrown by a
// condition cannot leave the session in the filter's mode.
class TZrvCursor::TComparisonScope {
public:
  TComparisonScope(TZrvCursorSession& session, int flags)
      : FSession(session), FPrevious(session.SetComparisonMode(ComparisonModeOf(flags))) {}
  ~TComparisonScope() { FSession.SetComparisonMode(FPrevious); }
  TComparisonScope(const TComparisonScope&) = delete;
  TComparisonScope& operator=(const TComparisonScope&) = delete;

private:
  TZrvCursorSession& FSession;
  int FPrevious;
};

// --- life cycle -------------------------------------------------------------------------------

TZrvCursor::TZrvCursor(TZrvRelation& relation, int handle, std::string name, int session,
                       int relationNumber, TZrvCursorSession* sessionServices)
    : FAccessor(std::make_unique<TZrvAccessor>(relation, std::move(name), session, relationNumber)),
      FSessionServices(sessionServices ? sessionServices : &FOwnSession), FHandle(handle),
      FSession(session), FRelationNumber(relationNumber) {
  // The kept marks follow deletions like the active list does.
  FAccessor->SetRowMovedCallback([this](TZrvAccessor& accessor, int32_t deleted, int32_t moved) {
    // Removes every occurrence of the deleted number, then renumbers the row that moved into the
    // gap under the deleted number, mirroring what the accessor does to its active list; skipped
    // when nothing is kept.
    if (FSavedMarks.Count() > 0) {
      while (FSavedMarks.Remove(deleted)) {
      }
      if (moved != deleted)
        while (FSavedMarks.Replace(moved, deleted)) {
        }
    }
    // The cursor's own row-moved handler runs after the kept marks are updated, so it sees them
    // already renumbered.
    if (FOnRowMoved) FOnRowMoved(accessor, deleted, moved);
  });
  // After a table reset the kept record numbers no longer refer to rows, so they are dropped.
  FAccessor->SetTableResetCallback([this](TZrvAccessor&) { FSavedMarks.Clear(); });
}

TZrvCursor::~TZrvCursor() {
  // The accessor goes first, while the rest of the cursor still exists: its callbacks capture this
  // and touch FSavedMarks and FOnRowMoved.
  FAccessor.reset();
}

// --- helpers ------------------------------------------------------------------------------------

int16_t TZrvCursor::Compile(std::u16string_view text, int language,
                            std::unique_ptr<TZrvCondition>& out) {
  // A session's factory takes precedence over the built-in one for the language; a language
  // outside 0..kZrvLanguageCount−1 leaves no factory and is reported like a language without a
  // compiler.
  IZrvExpressionFactory* factory = nullptr;
  if (language >= 0 && language < kZrvLanguageCount) {
    factory = FSessionServices->FilterFactory(language);
    if (factory == nullptr) factory = ExpressionFactory(language);
  }
  if (factory == nullptr) {
    Relation().RecordError(kZrvErrInvalidCondition, "no compiler for language " +
                                                        std::to_string(language) + ": " +
                                                        WideToAnsiLossy(text));
    return kZrvResultInvalidCondition;
  }
  try {
    out = factory->CreateCondition(Relation(), text);
  } catch (const EZrvEngine& error) {
    Relation().RecordError(error);
    return kZrvResultInvalidCondition;
  }
  // A factory that returns no condition without throwing is also an invalid condition; on every
  // failure `out` is either untouched or null.
  return out ? int16_t(0) : kZrvResultInvalidCondition;
}

bool TZrvCursor::HasFilters() const noexcept {
  return FUserFilter.Condition != nullptr || FLinkFilter.Condition != nullptr;
}

// A linear scan over all index slots, comparing names with SameText; slots without an index are
// skipped.
int TZrvCursor::FindIndexSlot(std::string_view name) {
  TZrvRelation& relation = Relation();
  for (int slot = relation.FirstIndexSlot(); slot <= relation.LastIndexSlot(); ++slot) {
    IZrvIndex* index = relation.GetIndex(slot);
    if (index && SameText(index->IndexName(), name)) return slot;
  }
  return TZrvAccessor::kNoSlot;
}

void TZrvCursor::ResetRange() noexcept {
  // The key buffers keep their capacity: a cursor that seeks key after key
  // allocates nothing.
  FRange.LowerRecord = 0;
  FRange.UpperRecord = 0;
  FRange.HasLowerKey = false;
  FRange.HasUpperKey = false;
  FRange.Parts = 0;
  FRange.LowerKey.clear();
  FRange.UpperKey.clear();
}

void TZrvCursor::RefreshOrderSlot() {
  // Slots move when an index is removed: the order is kept by name, and the
  // name is looked up again whenever the relation's slots changed.
  if (FOrderName.empty()) return;
  // The generation check keeps the lookup to one comparison on the common path; once refreshed,
  // FOrderSlot may be kNoSlot, which ApplyBaseOrder treats as a removed index.
  const uint64_t generation = Relation().IndexSlotGeneration();
  if (FOrderSlotKnown && generation == FOrderSlotGeneration) return;
  FOrderSlot = FindIndexSlot(FOrderName);
  FOrderSlotGeneration = generation;
  FOrderSlotKnown = true;
}

// Puts `accessor` (the cursor's own or a temporary walker) into the base order and range; returns
// a negative status only when the order itself cannot be set.
int16_t TZrvCursor::ApplyBaseOrder(TZrvAccessor& accessor) {
  // Slots move when an index is removed: the order is kept by name.
  RefreshOrderSlot();
  if (FOrderSlot == TZrvAccessor::kNoSlot && !FOrderName.empty()) {
    FOrderName.clear(); // the index is gone: record order, without its range
    ResetRange();
  }
  const bool indexed = FOrderSlot != TZrvAccessor::kNoSlot;
  int16_t status =
      accessor.SetOrder(indexed ? TZrvAccessor::omIndex : TZrvAccessor::omRecordNumber, FOrderSlot);
  if (status < 0) return status;
  if (!indexed) {
    // Both record bounds at 0 means no record range; the accessor is then left with its full
    // record order.
    if (FRange.LowerRecord != 0 || FRange.UpperRecord != 0)
      accessor.SetRecordRange(FRange.LowerRecord, FRange.UpperRecord);
  } else if (FRange.HasLowerKey || FRange.HasUpperKey) {
    if (FRange.LowerKey.size() != accessor.KeyLength()) return 0; // the index changed
    // A missing bound is passed as null, an open end of the key range; Parts tells the index how
    // many key parts the bounds compare.
    status =
        accessor.SetKeyRange(FRange.HasLowerKey ? FRange.LowerKey.data() : nullptr,
                             FRange.HasUpperKey ? FRange.UpperKey.data() : nullptr, FRange.Parts);
  }
  return status;
}

// Shows the accessor's bookmark list as the view; the accessor is told the list changed before it
// switches to it, so it does not keep positions from the previous list.
int16_t TZrvCursor::ShowList() {
  FViewFiltered = true;
  FAccessor->BookmarksChanged();
  return FAccessor->SetOrder(TZrvAccessor::omBookmarks, TZrvAccessor::kBookmarkSlot);
}

void TZrvCursor::ShowBase() {
  if (FViewFiltered) {
    // The marks kept when filtering began replace the filter's result in the accessor's list.
    FAccessor->Bookmarks().Assign(FSavedMarks);
    FSavedMarks.Clear();
    FAccessor->BookmarksChanged();
    FViewFiltered = false;
  }
  // The result is not checked: a failing order leaves the accessor as SetOrder left it.
  ApplyBaseOrder(*FAccessor);
}

bool TZrvCursor::Matches(const uint8_t* record) {
  // The user filter's comparison bits govern both conditions, as they do in the walk of Activate.
  TComparisonScope scope(*FSessionServices, FUserFilter.Flags);
  try {
    // The link filter is checked before the user filter; a condition that is false or unknown
    // rejects the row, and an engine error is recorded and rejects it too.
    for (TZrvCondition* condition : {FLinkFilter.Condition.get(), FUserFilter.Condition.get()})
      if (condition && condition->Evaluate(Relation(), record) != TZrvTruth::tvTrue) return false;
  } catch (const EZrvEngine& error) {
    Relation().RecordError(error);
    return false;
  }
  return true;
}

// --- activation ----------------------------------------------------------------------------------

int16_t TZrvCursor::Activate() {
  // Without an active filter a full-text selection stays on its list; otherwise the base view is
  // shown and always reports success.
  if (!(FFilterOn && HasFilters())) {
    if (FWordSelection) return ShowList();
    ShowBase();
    return 0;
  }
  // A separate accessor walks the rows, so the cursor's own position and list are not disturbed
  // until the result is complete.
  TZrvAccessor walker(Relation(), "MarkRecords_Temp", FSession, FRelationNumber);
  int16_t status = ApplyBaseOrder(walker);
  if (status < 0) return kZrvResultUnspecified;
  // A user filter that can describe key ranges lets the walker pick an index that narrows the rows
  // it visits.
  if (auto* ranges = dynamic_cast<IZrvKeyRangeSource*>(FUserFilter.Condition.get()))
    walker.ChooseIndexForFilter(ranges);
  TZrvBookmarkList fresh(TZrvAccessor::kBookmarkCapacity);
  TZrvCondition* const conditions[2] = {FLinkFilter.Condition.get(), FUserFilter.Condition.get()};
  // The fresh list starts empty, so Walk adds each match without looking up duplicates; the mode
  // keeps only the comparison bits of the user flags.
  const int32_t count =
      Walk(walker, conditions, 2, WithMarkMode(FUserFilter.Flags & kComparisonMask, TMarkMode::Add),
           fresh, {}, false);
  if (count < 0) return int16_t(count);
  // An index chosen only to narrow the walk must not reorder a view that is
  // in record order.
  if (FOrderSlot == TZrvAccessor::kNoSlot && walker.OrderMode() == TZrvAccessor::omIndex)
    fresh.Sort();
  TZrvBookmarkList& list = FAccessor->Bookmarks();
  // The user's marks are saved only when the view becomes filtered; a second filter while one is
  // shown must not save the first filter's result in their place.
  if (!FViewFiltered) FSavedMarks.Assign(list);
  list.Assign(fresh);
  FWordSelection = false;
  status = ShowList();
  // An empty result (kEndOfView from the list order) is still a successful activation.
  return status < 0 && status != kEndOfView ? kZrvResultUnspecified : int16_t(0);
}

// Drops every filter, list, kept mark, order and range and leaves the accessor in record order,
// positioned after the end; always returns 0.
int16_t TZrvCursor::Reset() {
  FAccessor->Cancel();
  FUserFilter = TFilter();
  FLinkFilter = TFilter();
  FFilterOn = false;
  FViewFiltered = false;
  FWordSelection = false;
  FAccessor->Bookmarks().Clear();
  FAccessor->BookmarksChanged();
  FSavedMarks.Clear();
  FOrderName.clear();
  FOrderSlot = TZrvAccessor::kNoSlot;
  ResetRange();
  FAccessor->SetOrder(TZrvAccessor::omRecordNumber, TZrvAccessor::kNoSlot);
  FAccessor->GoTo(TZrvAccessor::kAfterEnd);
  return 0;
}

// --- navigation
// -----------------------------------------------------------------------------------

int32_t TZrvCursor::RecordCount() {
  // A filtered view is exactly its bookmark list.
  if (FViewFiltered) return FAccessor->Bookmarks().Count();
  const int32_t count = FAccessor->ViewCount();
  // When the view reports no rows in index order and the relation reports no records, the index's
  // own key count is taken instead, if the index gives a non-negative one.
  if (count == 0 && FAccessor->OrderMode() == TZrvAccessor::omIndex &&
      Relation().GetRecordCount() == 0) {
    if (IZrvIndex* index = Relation().GetIndex(FAccessor->IndexSlot())) {
      const int32_t keys = index->KeyCount();
      if (keys >= 0) return keys;
    }
  }
  return count;
}

int16_t TZrvCursor::StepToMarked(bool forward) {
  // In a filtered view every shown row is in the list, so the next marked row is simply the next
  // row.
  if (FViewFiltered) return forward ? Next() : Prior();
  const TZrvBookmarkList& list = FAccessor->Bookmarks();
  if (list.Count() == 0) return kEndOfView;
  const int32_t rows = std::max(Relation().GetRecordCount(), 0);
  // One flag per record number 1..rows; listed numbers above the row count are left out, so a mark
  // can never index beyond the flags.
  std::vector<bool> marked(size_t(rows) + 1, false);
  for (int32_t slot = list.FirstSlot(); slot >= 0; slot = list.NextSlot(slot))
    if (list[slot] <= rows) marked[size_t(list[slot])] = true;
  // The position is saved so that a step that finds no marked row leaves the cursor where it was.
  // Example: rows 1..5 marked {2, 4}, forward from 4: row 5 is unmarked, the next step returns
  // end, and the cursor returns to 4.
  FAccessor->SaveState();
  int16_t status = forward ? Next() : Prior();
  while (status == 0) {
    const int32_t record = FAccessor->RecordNumber();
    if (record >= 1 && record <= rows && marked[size_t(record)]) break;
    status = forward ? Next() : Prior();
  }
  if (status != 0) {
    FAccessor->RestoreState();
    return status;
  }
  FAccessor->DropState();
  return 0;
}

int16_t TZrvCursor::NextMarked() {
  return StepToMarked(true);
}
int16_t TZrvCursor::PriorMarked() {
  return StepToMarked(false);
}

// --- editing
// --------------------------------------------------------------------------------------

int16_t TZrvCursor::New() {
  // Inserting requires the insert right; without it the error carries the relation's display name.
  if (!Relation().HasRight(kZrvRightInsert)) {
    Relation().RecordError(kZrvErrNoPermission, Relation().DisplayName());
    return kZrvResultReadOnly;
  }
  return NewResult(FAccessor->New());
}

// Maps an accessor status of New or Duplicate to a cursor result: unknown-identifier and syntax
// errors become invalid-expression, every other failure unspecified.
int16_t TZrvCursor::NewResult(int16_t status) {
  if (status >= 0) return 0;
  if (status == -kZrvErrUnknownIdentifier || status == -kZrvErrSyntax)
    return kZrvResultInvalidExpression;
  return kZrvResultUnspecified;
}

int16_t TZrvCursor::Duplicate() {
  if (!Relation().HasRight(kZrvRightInsert)) {
    Relation().RecordError(kZrvErrNoPermission, Relation().DisplayName());
    return kZrvResultReadOnly;
  }
  const int16_t status = FAccessor->Duplicate();
  // Duplicating needs a current row; without one the result is not-in-context rather than
  // unspecified.
  if (status == -kZrvErrNotPositioned) return kZrvResultNotInContext;
  return NewResult(status);
}

int16_t TZrvCursor::NewLinked() {
  // Needs a master cursor and a link column set by SetLinkField.
  if (FMaster == nullptr || FLinkColumn == 0) return kZrvResultNotInContext;
  TZrvRelation& master = FMaster->Relation();
  const int idColumn = master.AutoIncColumn();
  if (idColumn == 0) return kZrvResultNoRecordId;
  int64_t id = 0;
  // The master's current AutoInc value becomes the link value of the new row; an id of 0 or less
  // leaves nothing to link to.
  master.GetInteger(FMaster->Accessor().Record(), idColumn, id);
  if (id <= 0) return kZrvResultNotInContext;
  const int16_t status = New();
  if (status < 0) return status;
  if (FAccessor->SetField(FLinkColumn, TZrvVariant::Integer(id)) < 0) {
    // The new row is abandoned when the link cannot be written, so the cursor is not left in
    // insert mode with an unlinked row.
    FAccessor->Cancel();
    return kZrvResultWriteFailed;
  }
  return 0;
}

int16_t TZrvCursor::NewWithIndication(std::u16string_view text) {
  const int idColumn = Relation().AutoIncColumn();
  const auto* def =
      idColumn ? dynamic_cast<const TZrvRecordIdColumnDef*>(&Relation().Column(idColumn)) : nullptr;
  if (def == nullptr || def->Indication().empty()) return kZrvResultNoRecordId;
  // The indication names the columns; the text gives their values in the same order. Example:
  // indication "Name,City" and text "Smith, Berlin" set Name to "Smith" and City to "Berlin".
  const auto names = SplitCommas(std::string_view(def->Indication()));
  const auto values = SplitCommas(text);
  const int16_t status = New();
  if (status < 0) return status;
  for (size_t i = 0; i < names.size(); ++i) {
    const int column = Relation().FindColumn(names[i]);
    if (column == 0) {
      FAccessor->Cancel();
      return kZrvResultUnknownColumn;
    }
    // A column without a matching value gets empty text; values beyond the named columns are
    // ignored.
    if (FAccessor->SetFieldText(column, i < values.size() ? values[i] : std::u16string_view()) <
        0) {
      FAccessor->Cancel();
      return kZrvResultWriteFailed;
    }
  }
  return 0;
}

int16_t TZrvCursor::PostResult(int16_t status) const {
  // Called only with negative statuses: a uniqueness violation is told apart, every other failure
  // is a failed write.
  return status == -kZrvErrNotUnique ? kZrvResultNotUnique : kZrvResultWriteFailed;
}

// A filtered view holds a posted row exactly when the row satisfies the
// filters, so the view is right without walking all rows again.
void TZrvCursor::ReevaluatePosted() {
  // Only a view built by filters is adjusted; a full-text list is not defined by the filters and
  // stays as it is.
  if (!FViewFiltered || FWordSelection || !(FFilterOn && HasFilters())) return;
  const int32_t record = FAccessor->RecordNumber();
  if (record < 1) return;
  // The posted row is read again so the conditions see what was stored, including values the post
  // itself computed.
  if (FAccessor->ReadCurrent() < 0) return;
  const bool match = Matches(FAccessor->Record());
  TZrvBookmarkList& list = FAccessor->Bookmarks();
  const int32_t slot = list.IndexOf(record);
  if (match && slot < 0)
    list.Add(record);
  else if (!match && slot >= 0)
    list.RemoveAt(slot); // the accessor's slot becomes a hole that still anchors Next
}

int16_t TZrvCursor::PostNew() {
  // Posting a new row is refused unless the accessor is inserting; PostEdit likewise requires edit
  // mode.
  if (FAccessor->EditState() != TZrvAccessor::esInsert) return kZrvResultNotInEditMode;
  const int16_t status = FAccessor->Post();
  if (status < 0) return PostResult(status);
  ReevaluatePosted();
  return 0;
}

int16_t TZrvCursor::CancelNew() {
  if (FAccessor->EditState() != TZrvAccessor::esInsert) return kZrvResultNotInEditMode;
  FAccessor->Cancel();
  return 0;
}

int16_t TZrvCursor::Edit() {
  return FAccessor->Edit() < 0 ? kZrvResultAccessNotPossible : int16_t(0);
}

int16_t TZrvCursor::PostEdit() {
  if (FAccessor->EditState() != TZrvAccessor::esEdit) return kZrvResultNotInEditMode;
  const int16_t status = FAccessor->Post();
  if (status < 0) return PostResult(status);
  ReevaluatePosted();
  return 0;
}

int16_t TZrvCursor::Cancel() {
  FAccessor->Cancel();
  return 0;
}

int16_t TZrvCursor::Delete() {
  return FAccessor->Delete() < 0 ? kZrvResultCannotDelete : int16_t(0);
}

// --- order and range
// ------------------------------------------------------------------------------

int16_t TZrvCursor::SetOrder(std::string_view indexName) {
  // An empty name selects record order and needs no look-up.
  int slot = TZrvAccessor::kNoSlot;
  if (!indexName.empty()) {
    TZrvRelation& relation = Relation();
    slot = FindIndexSlot(indexName);
    if (slot == TZrvAccessor::kNoSlot) {
      relation.RecordError(kZrvErrIndexNotFound, indexName);
      return kZrvResultNoIndex;
    }
    // An index whose key description is missing cannot order rows; its own unavailability error is
    // recorded.
    if (const IZrvIndex* index = relation.GetIndex(slot); index->KeyDescription() == nullptr) {
      relation.RecordError(index->UnavailableError(), indexName);
      return kZrvResultIndexNotAvailable;
    }
  }
  FOrderName = std::string(indexName);
  FOrderSlot = slot;
  // Name, slot and generation are set together so RefreshOrderSlot finds the slot current; any
  // range of the previous order is dropped.
  FOrderSlotGeneration = Relation().IndexSlotGeneration();
  FOrderSlotKnown = true;
  ResetRange();
  return Activate();
}

int16_t TZrvCursor::SetRecordRange(int32_t lower, int32_t upper) {
  // Record ranges apply only in record order; negative bounds become 0, and 0 leaves that end
  // open.
  if (FOrderSlot != TZrvAccessor::kNoSlot) return kZrvResultNotInContext;
  ResetRange();
  FRange.LowerRecord = std::max(lower, 0);
  FRange.UpperRecord = std::max(upper, 0);
  return Activate();
}

int16_t TZrvCursor::SetKeyRange(const uint8_t* lower, const uint8_t* upper, int parts) {
  RefreshOrderSlot();
  // Refreshed first, so a range is never set on a slot whose index has gone.
  if (FOrderSlot == TZrvAccessor::kNoSlot) return kZrvResultNotInContext;
  const TZrvIndexDescription* description = Relation().GetIndex(FOrderSlot)->KeyDescription();
  if (description == nullptr) return kZrvResultIndexNotAvailable;
  const size_t length = description->KeyLength();
  ResetRange();
  FRange.HasLowerKey = lower != nullptr;
  FRange.HasUpperKey = upper != nullptr;
  FRange.Parts = parts;
  // Both buffers get the index's key length, even for a missing bound, so ApplyBaseOrder can
  // compare the lower key's size with the key length of the current index; each given bound must
  // supply that many bytes.
  FRange.LowerKey.assign(length, 0);
  FRange.UpperKey.assign(length, 0);
  if (lower) std::memcpy(FRange.LowerKey.data(), lower, length);
  if (upper) std::memcpy(FRange.UpperKey.data(), upper, length);
  return Activate();
}

// The order index and its key description, for a range given as values or
// row images: 0, or −19 in record order or for a key without parts, or the
// code for an index whose description is not available.
int16_t TZrvCursor::OrderKey(IZrvIndex*& index, const TZrvIndexDescription*& description) {
  RefreshOrderSlot();
  if (FOrderSlot == TZrvAccessor::kNoSlot) return kZrvResultNotInContext;
  index = Relation().GetIndex(FOrderSlot);
  description = index->KeyDescription();
  if (description == nullptr) return kZrvResultIndexNotAvailable;
  if (description->Parts.empty()) return kZrvResultNotInContext;
  return 0;
}

// Builds the key of `image` into bound `i` (0 lower, 1 upper) of the range.
int16_t TZrvCursor::BuildRangeKey(IZrvIndex& index, const TZrvIndexDescription& description,
                                  const uint8_t* image, int i) {
  // Lower and upper keys have separate buffers that live in the cursor, because SetKeyRange reads
  // both after both are built.
  std::vector<uint8_t>& key = i == 0 ? FRangeLower : FRangeUpper;
  key.assign(description.KeyLength(), 0);
  TZrvRelation& relation = Relation();
  // The key is built through the relation's StatusOf, whose status is returned.
  return relation.StatusOf([&] { index.BuildKey(relation, image, 0, key.data()); });
}

int16_t TZrvCursor::SetKeyRangeFromValues(const TZrvVariant* lower, const TZrvVariant* upper) {
  if (lower == nullptr && upper == nullptr) return ClearRange();
  IZrvIndex* index = nullptr;
  const TZrvIndexDescription* description = nullptr;
  if (const int16_t status = OrderKey(index, description); status < 0) return status;
  TZrvRelation& relation = Relation();
  // Only the first key part is set: the value is written into a zeroed row image at that part's
  // column, and the range compares one part.
  const int column = description->Parts[0].Column;
  if (column < 1 || column > relation.ColumnCount()) return kZrvResultNotInContext;
  FRangeRow.resize(size_t(relation.GetRecordSize()));
  const TZrvVariant* values[2] = {lower, upper};
  for (int i = 0; i < 2; ++i) {
    if (values[i] == nullptr) continue;
    // The same pointer for both bounds asks for one key, so the upper bound is a copy of the lower
    // key and needs no second build.
    if (i == 1 && upper == lower) {
      FRangeUpper = FRangeLower; // a key sought: both bounds are one key image
      break;
    }
    std::fill(FRangeRow.begin(), FRangeRow.end(), 0);
    if (const int16_t status = relation.WriteValue(FRangeRow.data(), column, *values[i]);
        status < 0)
      return status;
    if (const int16_t status = BuildRangeKey(*index, *description, FRangeRow.data(), i); status < 0)
      return status;
  }
  return SetKeyRange(lower ? FRangeLower.data() : nullptr, upper ? FRangeUpper.data() : nullptr, 1);
}

int16_t TZrvCursor::SetKeyRangeFromRecords(const uint8_t* lower, const uint8_t* upper) {
  if (lower == nullptr && upper == nullptr) return ClearRange();
  IZrvIndex* index = nullptr;
  const TZrvIndexDescription* description = nullptr;
  if (const int16_t status = OrderKey(index, description); status < 0) return status;
  const uint8_t* images[2] = {lower, upper};
  for (int i = 0; i < 2; ++i) {
    if (images[i] == nullptr) continue;
    if (i == 1 && upper == lower) {
      FRangeUpper = FRangeLower; // a key sought: both bounds are one key image
      break;
    }
    if (const int16_t status = BuildRangeKey(*index, *description, images[i], i); status < 0)
      return status;
  }
  // Whole row images fill every key part, so the range compares all parts of the index.
  return SetKeyRange(lower ? FRangeLower.data() : nullptr, upper ? FRangeUpper.data() : nullptr,
                     int(description->Parts.size()));
}

int16_t TZrvCursor::SetRangeCondition(std::u16string_view text, int language) {
  // Empty text removes the range rather than compiling nothing.
  if (text.empty()) return ClearRange();
  RefreshOrderSlot();
  if (FOrderSlot == TZrvAccessor::kNoSlot) return kZrvResultNotInContext;
  std::unique_ptr<TZrvCondition> condition;
  const int16_t status = Compile(text, language, condition);
  if (status < 0) return status;
  auto* ranges = dynamic_cast<IZrvKeyRangeSource*>(condition.get());
  std::vector<uint8_t> lower, upper;
  // The condition must give key bounds for the current order index; an empty bound vector becomes
  // an open end.
  if (ranges == nullptr || !ranges->KeyBounds(Relation(), FOrderSlot, lower, upper)) {
    Relation().RecordError(kZrvErrInvalidCondition,
                           "no range on the current index: " + WideToAnsiLossy(text));
    return kZrvResultInvalidCondition;
  }
  return SetKeyRange(lower.empty() ? nullptr : lower.data(), upper.empty() ? nullptr : upper.data(),
                     1);
}

int16_t TZrvCursor::ClearRange() {
  ResetRange();
  return Activate();
}

// --- filters
// --------------------------------------------------------------------------------------

int16_t TZrvCursor::SetFilter(std::u16string_view text, int flags, int language) {
  // Empty text removes the user filter through SetFilterCondition.
  if (text.empty()) return SetFilterCondition(nullptr, flags);
  std::unique_ptr<TZrvCondition> condition;
  // The text is compiled before anything is replaced, so a failed compile keeps the previous
  // filter.
  const int16_t status = Compile(text, language, condition);
  if (status < 0) return status;
  FUserFilter.Text = std::u16string(text);
  FUserFilter.Flags = flags;
  FUserFilter.Condition = std::move(condition);
  // A changed filter is applied at once only while filtering is on; otherwise it waits for
  // ActivateFilter.
  return FFilterOn ? Activate() : int16_t(0);
}

int16_t TZrvCursor::SetFilterCondition(std::unique_ptr<TZrvCondition> condition, int flags) {
  // A condition given directly has no text form, so any earlier text is cleared.
  FUserFilter.Text.clear();
  FUserFilter.Flags = flags;
  FUserFilter.Condition = std::move(condition);
  return FFilterOn ? Activate() : int16_t(0);
}

int16_t TZrvCursor::SetLinkFilter(std::unique_ptr<TZrvCondition> condition) {
  FLinkFilter.Condition = std::move(condition);
  return FFilterOn ? Activate() : int16_t(0);
}

int16_t TZrvCursor::ActivateFilter(bool on) {
  FFilterOn = on;
  // Switching filtering off also ends a full-text selection, so Activate returns to the base view.
  if (!on) FWordSelection = false;
  return Activate();
}

// --- marking
// ------------------------------------------------------------------------------------------

int32_t TZrvCursor::Walk(TZrvAccessor& walker, TZrvCondition* const* conditions, int count,
                         int flags, TZrvBookmarkList& target, const TProgressCallback& progress,
                         bool fromCurrent) {
  // Walks the walker's view from the first row, or from the row after its current one, evaluating
  // all given conditions and applying the mark mode of `flags` to `target`; returns the match
  // count, for locate modes 1 when the cursor was moved and 0 when nothing matched, or a negative
  // result.
  const TMarkMode mode = MarkModeOfFlags(flags);
  TZrvRelation& relation = Relation();
  TComparisonScope scope(*FSessionServices, flags);
  // The relation is read-locked for the whole walk; a refused lock fails before any row is read.
  TZrvReadLockGuard lock(relation);
  if (!lock.Granted()) return kZrvResultUnspecified;
  const int32_t total = walker.ViewCount();
  if (total < 0) return kZrvResultUnspecified;
  // Progress is reported about every hundredth of the view, and at least every row. Example: 250
  // rows give a step of 2, 50 rows a step of 1.
  const int32_t step = std::max(total / 100, 1);

  // Where each record stands in the target list (slot + 1), so that adding
  // without duplicates, toggling and removing cost O(1) per row.
  // Adding to an empty list needs no look-up (each row is walked once), so
  // a walk over a narrow range costs nothing per row of the whole table.
  std::vector<int32_t> slotOf;
  const bool hadEntries = target.Count() > 0;
  const bool lookUp = mode == TMarkMode::Toggle || mode == TMarkMode::Remove ||
                      (mode == TMarkMode::Add && hadEntries);
  if (lookUp) {
    // Listed numbers beyond the rows are never walked and stay out.
    const int32_t rows = std::max(relation.GetRecordCount(), 0);
    slotOf.assign(size_t(rows) + 1, 0);
    for (int32_t slot = target.Top() - 1; slot >= 0; --slot)
      if (target[slot] > 0 && target[slot] <= rows) slotOf[size_t(target[slot])] = slot + 1;
  }
  auto add = [&](int32_t record) {
    target.Add(record);
    if (!lookUp) return;
    if (size_t(record) >= slotOf.size()) slotOf.resize(size_t(record) + 1, 0);
    // After the append Top() is the new entry's slot plus one, the form slotOf stores; rows beyond
    // the size mapped at the start grow the map.
    slotOf[size_t(record)] = target.Top();
  };
  auto remove = [&](int32_t record) {
    // Removing leaves a hole in the list; the holes are compacted once, after the walk.
    target.RemoveAt(slotOf[size_t(record)] - 1);
    slotOf[size_t(record)] = 0;
  };

  int32_t walked = 0, matches = 0;
  bool failed = false, located = false;
  int16_t status = fromCurrent ? walker.Next() : walker.First();
  while (status == 0) {
    ++walked;
    // A progress callback that returns non-zero raises the session's cancel flag, which the next
    // check turns into a cancelled walk.
    if (progress && walked % step == 0 && progress(walked, total) != 0)
      FSessionServices->SetCancelFlag(true);
    if (FSessionServices->CancelFlag()) {
      relation.RecordError(kZrvErrCanceled, relation.DisplayName());
      failed = true;
      break;
    }
    // The current row is read only when the walker's buffer does not already hold it.
    if (!walker.IsBufferValid() && walker.ReadCurrent() < 0) {
      failed = true;
      break;
    }
    const uint8_t* record = walker.Record();
    bool match = true;
    try {
      for (int i = 0; i < count && match; ++i)
        if (conditions[i]) match = conditions[i]->Evaluate(relation, record) == TZrvTruth::tvTrue;
    } catch (const EZrvEngine& error) {
      relation.RecordError(error);
      failed = true;
      break;
    }
    if (match) {
      ++matches;
      const int32_t row = walker.RecordNumber();
      // Without a look-up map the map is empty and no row counts as present.
      const bool present = size_t(row) < slotOf.size() && slotOf[size_t(row)] != 0;
      if (mode == TMarkMode::Add) {
        if (!hadEntries || !present) add(row);
      } else if (mode == TMarkMode::Toggle) {
        present ? remove(row) : add(row);
      } else if (mode == TMarkMode::Remove) {
        if (present) remove(row);
      } else {
        // A locate mode moves the cursor's own accessor to the first matching row and ends the
        // walk there.
        located = FAccessor->GoTo(row) == 0;
        if (!located) failed = true;
        break;
      }
    }
    status = walker.Next();
  }
  // The cancel flag is cleared however the walk ended, so a cancellation does not carry into the
  // next operation.
  FSessionServices->SetCancelFlag(false);
  if (failed || (status != 0 && status != kEndOfView)) return kZrvResultUnspecified;
  if (mode == TMarkMode::Toggle || mode == TMarkMode::Remove) {
    target.Compact();
    // The accessor is told of the compaction only when the walk changed its own list.
    if (&target == &FAccessor->Bookmarks()) FAccessor->BookmarksChanged();
  }
  if (mode == TMarkMode::LocateFirst || mode == TMarkMode::LocateNext) return located ? 1 : 0;
  return matches;
}

int32_t TZrvCursor::Mark(TZrvCondition& condition, int flags, const TProgressCallback& progress) {
  const TMarkMode mode = MarkModeOfFlags(flags);
  TZrvAccessor walker(Relation(), "MarkRecords_Temp", FSession, FRelationNumber);
  bool fromCurrent = false;
  // Locating walks a copy of the cursor's own view and order; LocateNext starts after the current
  // row, or from the first row when the cursor is on no row.
  if (mode == TMarkMode::LocateFirst || mode == TMarkMode::LocateNext) {
    // Locating follows the cursor's own view and order.
    walker.CopyState(*FAccessor, true);
    fromCurrent = mode == TMarkMode::LocateNext && FAccessor->RecordNumber() >= 1;
  } else if (FAccessor->OrderMode() == TZrvAccessor::omBookmarks) {
    // In a view showing the bookmark list the walk copies that view and visits only listed rows.
    walker.CopyState(*FAccessor, true);
  } else {
    if (ApplyBaseOrder(walker) < 0) return kZrvResultUnspecified;
    if (auto* ranges = dynamic_cast<IZrvKeyRangeSource*>(&condition))
      walker.ChooseIndexForFilter(ranges);
  }
  TZrvCondition* const conditions[1] = {&condition};
  // Marks always go to the cursor's own bookmark list.
  return Walk(walker, conditions, 1, flags, FAccessor->Bookmarks(), progress, fromCurrent);
}

int32_t TZrvCursor::Mark(std::u16string_view text, int flags, const TProgressCallback& progress,
                         int language) {
  std::unique_ptr<TZrvCondition> condition;
  const int16_t status = Compile(text, language, condition);
  if (status < 0) return status;
  // The compiled condition lives until Mark returns, which is as long as the walk needs it.
  return Mark(*condition, flags, progress);
}

int32_t TZrvCursor::Locate(TZrvCondition& condition, int flags) {
  // Any mode other than LocateNext is searched as LocateFirst, keeping the other bits of `flags`.
  const TMarkMode mode = MarkModeOfFlags(flags) == TMarkMode::LocateNext ? TMarkMode::LocateNext
                                                                         : TMarkMode::LocateFirst;
  return Mark(condition, WithMarkMode(flags, mode));
}

int32_t TZrvCursor::Locate(std::u16string_view text, int flags, int language) {
  std::unique_ptr<TZrvCondition> condition;
  const int16_t status = Compile(text, language, condition);
  if (status < 0) return status;
  return Locate(*condition, flags);
}

int16_t TZrvCursor::FulltextSelect(const std::string& indexName, std::u16string_view text,
                                   int mode) {
  TZrvRelation& relation = Relation();
  TZrvMarkMode markMode;
  // An unknown mode value is refused before any search.
  if (!MarkModeOf(mode, markMode)) return relation.RecordError(kZrvErrInvalidParameter, "mode");
  TZrvFulltextResult result(std::max(relation.GetRecordCount(), 0), indexName,
                            std::u16string(text));
  const int16_t status = relation.FulltextSearch(indexName, text, 1, result);
  // A missing full-text index maps to no-index; other search failures are returned as they are.
  if (status < 0) return status == -kZrvErrIndexNotFound ? kZrvResultNoIndex : status;
  TZrvBookmarkList& list = FAccessor->Bookmarks();
  // As in Activate, the user's marks are kept only when the view first becomes filtered.
  if (!FViewFiltered) FSavedMarks.Assign(list);
  // The found rows are applied to the accessor's list with the requested mark mode, and the list
  // is then shown as a full-text selection.
  result.TransferTo(list, markMode);
  FWordSelection = true;
  const int16_t shown = ShowList();
  return shown < 0 && shown != kEndOfView ? shown : int16_t(0);
}

int32_t TZrvCursor::DeleteView(const TProgressCallback& progress) {
  TZrvRelation& relation = Relation();
  // A negative record count is refused before any right or lock is checked.
  if (relation.GetRecordCount() < 0) return kZrvResultNotInContext;
  if (!relation.HasRight(kZrvRightDelete)) {
    relation.RecordError(kZrvErrNoPermission, relation.DisplayName());
    return kZrvResultCannotDelete;
  }
  // A write lock is held for all deletions; a pending edit or insert is abandoned first.
  TZrvWriteLockGuard lock(relation, false);
  if (!lock.Granted()) return kZrvResultAccessNotPossible;
  FAccessor->Cancel();
  std::vector<uint8_t> scratch(size_t(std::max(relation.GetRecordSize(), 0)), 0);
  const auto deleteRow = [&](int32_t record) -> int16_t {
    // The last row number before the deletion is the row that moves into the gap, which
    // RecordMoved needs.
    const int32_t last = relation.GetRecordCount();
    int16_t status = relation.ReadRecord(record, scratch.data());
    if (status >= 0) status = relation.DeleteRecord(scratch.data(), record);
    if (status < 0) return status;
    // With notifications suspended the accessor must still follow, or the
    // walk would miss the rows that moved into the gaps.
    if (relation.NotificationsSuspended()) FAccessor->RecordMoved(record, last);
    return 0;
  };

  const TZrvBookmarkList& list = FAccessor->Bookmarks();
  // Without marks and outside a list view the whole view is deleted; otherwise the listed rows
  // are.
  const bool wholeView = FAccessor->OrderMode() != TZrvAccessor::omBookmarks && list.Count() == 0;
  const int32_t total = wholeView ? FAccessor->ViewCount() : list.Count();
  if (total < 0) return total;
  const int32_t step = std::max(total / 100, 1);
  // A progress callback answering 1 at the start stops before any row is deleted; answering 1
  // later stops with the rows deleted so far, whose count is returned.
  if (progress && progress(0, total) == 1) return 0;
  int32_t done = 0;
  if (wholeView) {
    // Every row of the view: the first one again and again, as each
    // deletion moves the table's last row into the gap. Never more rows than
    // the view held, whatever the order makes of the moved rows.
    while (done < total && FAccessor->First() >= 0) {
      if (progress && (done + 1) % step == 0 && progress(done + 1, total) == 1) break;
      if (const int16_t status = deleteRow(FAccessor->RecordNumber()); status < 0) return status;
      ++done;
    }
    return done;
  }
  // Deleting row n moves the last row into n: RecordMoved turns slot of n
  // into a hole and renumbers the moved row in its own slot, so the walk by
  // slot meets every listed row exactly once.
  for (int32_t slot = list.FirstSlot(); slot >= 0; slot = list.NextSlot(slot)) {
    if (progress && (done + 1) % step == 0 && progress(done + 1, total) == 1) break;
    if (const int16_t status = deleteRow(list[slot]); status < 0) return status;
    ++done;
  }
  return done;
}

// --- link
// -------------------------------------------------------------------------------------------------

int16_t TZrvCursor::SetLinkField(std::string_view columnName) {
  // The column is looked up by name once; NewLinked later writes the master's id into this column
  // number.
  const int column = Relation().FindColumn(columnName);
  if (column == 0) {
    Relation().RecordError(kZrvErrFieldNotFound, columnName);
    return kZrvResultUnknownColumn;
  }
  FLinkColumn = column;
  FLinkColumnName = std::string(columnName);
  return 0;
}

} // namespace zarvo
