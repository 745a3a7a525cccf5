/*
 * Runs a record set over a borrowed row source. Open builds field definitions and fields from the
 * source's layout and sizes three record buffers: FCurrent, the current row's image; FEditBuffer,
 * which Edit/Insert fill and Post writes; and FRowBuffer, where ReadRows parks the current image.
 * Navigation moves the source first, then reads the row into FCurrent. Deletes are logged so
 * bookmarks, which store record numbers, can follow the row the source moves into a deleted slot.
 * Listener notifications go through attached data sources and, except for active and state
 * changes, are held back while controls are disabled.
 */
#include "client/ZrvRecordSet.h"

#include "client/ZrvDataSource.h"

#include <algorithm>

namespace zarvo::client {

TZrvRecordSet::TZrvRecordSet(TZrvRowSource& source) : FSource(source) {}

TZrvRecordSet::~TZrvRecordSet() {
  // Sources outlive nothing of ours: detach them without notifying (a
  // derived part of this object is already gone).
  for (TZrvDataSource* source : FDataSources)
    source->FDataSet = nullptr;
  // Close() is not called here, so no events fire and no listener is told; the edit is cancelled
  // and the source closed directly.
  if (FState != dsInactive) {
    if (FState == dsEdit || FState == dsInsert) FSource.Cancel();
    FSource.Close();
  }
}

// Any negative result becomes EZarvoDBError carrying the source's message; zero and positive
// results pass through, so callers can use the value, e.g. a count or position.
int32_t TZrvRecordSet::Check(int32_t result, std::string_view operation) const {
  if (result < 0) throw EZarvoDBError(result, operation, FSource.ErrorMessage(result));
  return result;
}

void TZrvRecordSet::CheckActive() const {
  if (FState == dsInactive)
    throw EZrvDataSetError("Cannot perform this operation on a closed dataset");
}

void TZrvRecordSet::CheckCanModify() const {
  if (!FCanModify) throw EZrvDataSetError("Cannot modify a read-only dataset");
}

void TZrvRecordSet::CheckNotReading() const {
  if (FReadingRows) throw EZrvDataSetError("The record set cannot be changed while rows are read");
}

// Navigation, Refresh and insert call this: a pending edit is posted when a field changed it, else
// cancelled, so the move never drops user changes silently.
void TZrvRecordSet::CheckBrowseMode() {
  CheckActive();
  CheckNotReading();
  if (FState == dsEdit || FState == dsInsert) {
    if (FModified)
      Post();
    else
      Cancel();
  }
}

// Notifies only on a real change, so a repeated SetState(dsBrowse) sends listeners nothing.
void TZrvRecordSet::SetState(TZrvDataSetState state) {
  if (FState == state) return;
  FState = state;
  NotifyStateChanged();
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void TZrvRecordSet::Open() {
  // Opening an open record set does nothing and fires no events.
  if (FState != dsInactive) return;
  Fire(BeforeOpen);
  TZrvRowLayout layout;
  // A failed source open throws here, before the try, so there is no Close for a source that never
  // opened.
  Check(FSource.Open(layout), "Opening dataset");
  try {
    // Record images are sized from this value below; anything outside 0..65535 is rejected and the
    // source closed again by the catch.
    if (layout.RecordSize < 0 || layout.RecordSize > 0xFFFF)
      throw EZrvDataSetError("The record size " + std::to_string(layout.RecordSize) +
                             " is invalid");
    // Level 1 tables get Oem850 text fields; any other level gets Windows1252.
    const TZrvCodePage codePage =
        layout.Level == 1 ? TZrvCodePage::Oem850 : TZrvCodePage::Windows1252;
    // Definitions and fields are built in locals and moved into the members only after every step
    // succeeds, so a throw leaves the previous members untouched.
    std::vector<TZrvFieldDef> defs;
    std::vector<std::unique_ptr<TZrvField>> fields;
    for (const ZrvColumnDescriptor& column : layout.Columns)
      defs.push_back(FieldDefFromDescriptor(column, layout.Level, layout.RecordSize));
    for (const TZrvFieldDef& def : defs)
      fields.push_back(CreateField(*this, def, codePage));
    // The source's capability is any positive value; zero makes the set read-only, and
    // CheckCanModify then rejects Edit, Insert and Delete.
    FCanModify = Check(FSource.CanModify(), "Opening dataset") > 0;
    FLayout = std::move(layout);
    FFieldDefs = std::move(defs);
    FFields = std::move(fields);
  } catch (...) {
    FSource.Close();
    throw;
  }
  FCurrent.assign(size_t(FLayout.RecordSize), 0);
  FEditBuffer.assign(size_t(FLayout.RecordSize), 0);
  FRowBuffer.assign(size_t(FLayout.RecordSize), 0);
  FModified = false;
  // A new generation makes every bookmark taken before this open fail ResolveBookmark.
  InvalidateBookmarks();
  try {
    const int32_t first = FSource.First();
    // An empty view is not an error: First reports no record, FHasRow stays false and Bof and Eof
    // both end up true.
    if (first != ZRV_ERR_NO_RECORD) Check(first, "Opening dataset");
    FHasRow = first >= 0 && ReadCurrent();
  } catch (...) {
    FSource.Close();
    FFields.clear();
    FFieldDefs.clear();
    FLayout = {};
    throw;
  }
  FBof = true;
  FEof = !FHasRow;
  // The state is set directly, not through SetState, so listeners get ActiveChanged but no
  // StateChanged for the open.
  FState = dsBrowse;
  NotifyActiveChanged();
  Fire(AfterOpen);
  Fire(AfterScroll);
}

void TZrvRecordSet::Close() {
  if (FState == dsInactive) return;
  CheckNotReading();
  // Reading rows blocks closing because ReadRows has swapped FCurrent out and must restore it.
  Fire(BeforeClose);
  if (FState == dsEdit || FState == dsInsert) {
    FSource.Cancel();
    DropPendingValues();
  }
  FSource.Close();
  FState = dsInactive;
  FFields.clear();
  FFieldDefs.clear();
  FLayout = {};
  FCurrent.clear();
  FEditBuffer.clear();
  FRowBuffer.clear();
  FHasRow = false;
  FBof = FEof = true;
  FModified = false;
  InvalidateBookmarks();
  NotifyActiveChanged();
  Fire(AfterClose);
}

TZrvField* TZrvRecordSet::FindField(std::string_view name) const {
  for (const auto& field : FFields)
    if (SameName(field->FieldName(), name)) return field.get();
  return nullptr;
}

TZrvField& TZrvRecordSet::FieldByName(std::string_view name) const {
  TZrvField* field = FindField(name);
  if (!field) throw EZrvDataSetError("Field '" + std::string(name) + "' not found");
  return *field;
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

bool TZrvRecordSet::ReadCurrent() {
  // The source writes the row it is on into FCurrent; having no row returns false, while other
  // failures throw.
  const int32_t result = FSource.ReadRecord(FCurrent);
  if (result == ZRV_ERR_NO_RECORD) return false;
  Check(result, "Reading record");
  return true;
}

void TZrvRecordSet::AfterMove(bool moved) {
  // AfterScroll fires even when nothing moved; only the listener notification depends on a move.
  if (moved) NotifyScrolled();
  Fire(AfterScroll);
}

void TZrvRecordSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  const int32_t result = FSource.First();
  if (result != ZRV_ERR_NO_RECORD) Check(result, "Moving to the first record");
  // Listeners hear a scroll when a row was current before or after; going from empty to empty
  // sends nothing.
  const bool hadRow = FHasRow;
  FHasRow = result >= 0 && ReadCurrent();
  FBof = true;
  FEof = !FHasRow;
  AfterMove(hadRow || FHasRow);
}

void TZrvRecordSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  const int32_t result = FSource.Last();
  if (result != ZRV_ERR_NO_RECORD) Check(result, "Moving to the last record");
  const bool hadRow = FHasRow;
  FHasRow = result >= 0 && ReadCurrent();
  FEof = true;
  FBof = !FHasRow;
  AfterMove(hadRow || FHasRow);
}

void TZrvRecordSet::Next() {
  MoveBy(1);
}
void TZrvRecordSet::Prior() {
  MoveBy(-1);
}

int32_t TZrvRecordSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  Fire(BeforeScroll);
  int32_t moved = 0;
  // With no current row or a zero distance nothing moves, Bof and Eof keep their values, and 0 is
  // returned.
  if (FHasRow && distance != 0) {
    const int32_t mode = distance > 0 ? ZRV_RECORD_NEXT : ZRV_RECORD_PRIOR;
    // A one-row step fetches and fills FCurrent in one call; at the end of the view the result is
    // no record, moved stays 0 and the old image stays.
    if (distance == 1 || distance == -1) {
      // The move and the row's image in one step.
      const int32_t result = FSource.FetchRecord(mode, FCurrent);
      if (result != ZRV_ERR_NO_RECORD) Check(result, "Reading record");
      if (result >= 0) moved = distance;
    } else {
      // Jump by position instead of walking row by row.
      const int32_t count = Check(FSource.RecordCount(), "Reading record");
      const int32_t from = Check(FSource.Position(), "Reading record");
      // Computed in 64 bits so from plus a distance near the int32 limits cannot overflow before
      // clamping to 1..count.
      const int64_t target = std::clamp<int64_t>(int64_t(from) + distance, 1, count);
      if (target != from) {
        Check(FSource.SetPosition(int32_t(target)), "Reading record");
        moved = int32_t(target - from);
      }
    }
    // Only jumps need a separate read; single steps already filled FCurrent.
    if (moved != 0 && distance != 1 && distance != -1) FHasRow = ReadCurrent();
    // Bof or Eof is set only when fewer rows moved than asked, which means the move hit that end.
    if (distance > 0) {
      FBof = false;
      FEof = moved != distance;
    } else {
      FEof = false;
      FBof = moved != distance;
    }
  }
  AfterMove(moved != 0);
  return moved;
}

int32_t TZrvRecordSet::RecNo() const {
  // A row being inserted has no position yet, so 0 is returned instead of asking the source.
  if (FState == dsInactive || FState == dsInsert || !FHasRow) return 0;
  return Check(FSource.Position(), "Reading record");
}

void TZrvRecordSet::SetRecNo(int32_t recNo) {
  CheckBrowseMode();
  const std::string operation = "Setting to record number " + std::to_string(recNo);
  const std::string notFound = "Record " + std::to_string(recNo) + " not found";
  // Rejected before BeforeScroll, so a bad number fires no event.
  if (recNo < 1) throw EZrvDataSetError(notFound);
  Fire(BeforeScroll);
  const int32_t result = FSource.SetPosition(recNo);
  if (result == ZRV_ERR_NO_RECORD) throw EZrvDataSetError(notFound);
  Check(result, operation);
  FHasRow = ReadCurrent();
  // The position the source reports after reading must equal recNo; otherwise it is treated as not
  // found.
  if (!FHasRow || Check(FSource.Position(), operation) != recNo) throw EZrvDataSetError(notFound);
  FBof = FEof = false;
  AfterMove(true);
}

int32_t TZrvRecordSet::RecordCount() const {
  CheckActive();
  return Check(FSource.RecordCount(), "Counting records");
}

void TZrvRecordSet::Refresh() {
  CheckBrowseMode();
  // A positive Refresh result invalidates bookmarks, since record numbers may no longer match
  // rows.
  if (Check(FSource.Refresh(), "Refreshing dataset") > 0) InvalidateBookmarks();
  int32_t result = FSource.Fetch(ZRV_RECORD_CURRENT);
  // When the current row is gone, the view falls back to its first row; an empty view leaves Bof
  // and Eof true.
  if (result == ZRV_ERR_NO_RECORD) result = FSource.First();
  if (result != ZRV_ERR_NO_RECORD) Check(result, "Refreshing dataset");
  FHasRow = result >= 0 && ReadCurrent();
  if (!FHasRow) FBof = FEof = true;
  NotifyDataSetChanged();
}

int32_t TZrvRecordSet::ReadRows(int32_t first, int32_t count,
                                const std::function<void(int32_t position)>& visit) {
  CheckActive();
  CheckNotReading();
  if (FState != dsBrowse) throw EZrvDataSetError("Dataset not in browse mode");
  if (first < 1 || count <= 0 || !FHasRow) return 0; // no row: the view is empty
  // The home row is kept by record number, not position, and restored with GoToRecordNumber at the
  // end.
  const int32_t home = Check(FSource.RecordNumber(), "Reading record");
  // The fields read FCurrent; the current row's image waits in FRowBuffer.
  FCurrent.swap(FRowBuffer);
  FReadingRows = true;
  // Swaps the images back and clears the flag before repositioning, so the current image returns
  // even when repositioning fails.
  const auto restore = [this, home] {
    FCurrent.swap(FRowBuffer);
    FReadingRows = false;
    return FSource.GoToRecordNumber(home);
  };
  int32_t visited = 0;
  try {
    // The first row is read by position; a start past the end reports no record, nothing is
    // visited and 0 is returned.
    const int32_t position = FSource.SetPosition(first);
    if (position != ZRV_ERR_NO_RECORD) {
      Check(position, "Reading record");
      Check(FSource.ReadRecord(FCurrent), "Reading record");
      visit(position);
      ++visited;
    }
    // The rows after the first come in batches, several images per call.
    const size_t size = FCurrent.size();
    // The batch buffer only grows and is reused. Example: size 200 gives 64 * 200 = 12800 bytes.
    if (visited > 0 && FRowBatch.size() < kRowBatch * size) FRowBatch.resize(kRowBatch * size);
    while (visited > 0 && visited < count) {
      // For count 100, after the first row the batches ask for 64 images, then 35.
      const size_t wanted = std::min<size_t>(size_t(count - visited), kRowBatch);
      const int32_t read =
          Check(FSource.FetchRecords(std::span(FRowBatch).first(wanted * size), int32_t(size)),
                "Reading record");
      // Zero rows read means the end of the view, so fewer than count rows may be visited.
      if (read == 0) break;
      for (int32_t i = 0; i < read; ++i) {
        std::copy_n(FRowBatch.begin() + ptrdiff_t(size_t(i) * size), size, FCurrent.begin());
        visit(position + visited);
        ++visited;
      }
    }
  } catch (...) {
    // The restore result is ignored here so the original exception reaches the caller.
    restore();
    throw;
  }
  // On success a failed return to the home row raises EZarvoDBError, after the images are already
  // swapped back.
  Check(restore(), "Reading record");
  return visited;
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

std::span<const uint8_t> TZrvRecordSet::ActiveBuffer() const {
  // Inactive, or browsing an empty view, gives an empty span.
  if (FState == dsEdit || FState == dsInsert) return FEditBuffer;
  if (FState == dsBrowse && FHasRow) return FCurrent;
  return {};
}

std::span<uint8_t> TZrvRecordSet::EditBuffer() {
  if (FState != dsEdit && FState != dsInsert)
    throw EZrvDataSetError("Dataset not in edit or insert mode");
  return FEditBuffer;
}

void TZrvRecordSet::FieldChanged(TZrvField& field) {
  // Values set while OnNewRecord runs are defaults and leave Modified false; listeners are still
  // told of the change.
  if (!FInNewRecord) FModified = true;
  NotifyRecordChanged(&field);
}

void TZrvRecordSet::DropPendingValues() {
  for (const auto& field : FFields)
    field->DropPending();
}

void TZrvRecordSet::Edit() {
  CheckActive();
  CheckNotReading();
  // Calling Edit or Insert-mode Edit again is a no-op with no events.
  if (FState == dsEdit || FState == dsInsert) return;
  CheckCanModify();
  if (!FHasRow) throw EZrvDataSetError("Cannot perform this operation on an empty dataset");
  Fire(BeforeEdit);
  Check(FSource.BeginEdit(FEditBuffer), "Editing record");
  FModified = false;
  SetState(dsEdit);
  Fire(AfterEdit);
}

void TZrvRecordSet::BeginNew() {
  CheckActive();
  CheckCanModify();
  // Posts or cancels an edit already in progress before the new row starts.
  CheckBrowseMode();
  Fire(BeforeInsert);
  // The new row starts from a zeroed image that the source's BeginInsert can then fill.
  std::fill(FEditBuffer.begin(), FEditBuffer.end(), 0);
  Check(FSource.BeginInsert(FEditBuffer), "Inserting record");
  FModified = false;
  SetState(dsInsert);
  FInNewRecord = true;
  // A throwing OnNewRecord cancels the new row, returning to dsBrowse before the exception reaches
  // the caller.
  try {
    Fire(OnNewRecord);
  } catch (...) {
    FInNewRecord = false;
    Cancel();
    throw;
  }
  FInNewRecord = false;
  NotifyDataSetChanged();
  Fire(AfterInsert);
}

void TZrvRecordSet::Insert() {
  BeginNew();
}

// New rows are always written at the end of the table; where they show up
// is decided by the view's order, so Append and Insert differ only in name.
void TZrvRecordSet::Append() {
  BeginNew();
}

void TZrvRecordSet::Post() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert)
    throw EZrvDataSetError("Dataset not in edit or insert mode");
  Fire(BeforePost);
  for (const auto& field : FFields) {
    const TZrvFieldDef& def = field->Def();
    // Required fields that the engine generates or that are calculated are exempt from the null
    // check.
    if (field->Required() && !def.AutoGenerated && !def.Calculated() && field->IsNull())
      throw EZrvDataSetError("Field '" + field->FieldName() + "' must have a value");
  }
  // Pending blob values are written before the record itself is posted; a failure here leaves the
  // state and edit buffer as they were.
  for (const auto& field : FFields)
    Check(field->WritePending(), "Writing blob");
  Check(FSource.Post(FEditBuffer), "Posting record");
  DropPendingValues();
  FModified = false;
  // After posting, the source is on the posted row, which is read into FCurrent.
  FHasRow = ReadCurrent();
  FBof = FEof = false;
  SetState(dsBrowse);
  NotifyDataSetChanged();
  Fire(AfterPost);
}

void TZrvRecordSet::Cancel() {
  CheckActive();
  // Not editing: no events fire and nothing changes.
  if (FState != dsEdit && FState != dsInsert) return;
  Fire(BeforeCancel);
  Check(FSource.Cancel(), "Cancelling");
  DropPendingValues();
  FModified = false;
  // Re-reads the row the source is on after cancelling; after a cancelled insert into an empty
  // view there is none.
  int32_t result = FSource.Fetch(ZRV_RECORD_CURRENT);
  if (result != ZRV_ERR_NO_RECORD) Check(result, "Reading record");
  FHasRow = result >= 0 && ReadCurrent();
  if (!FHasRow) FBof = FEof = true;
  SetState(dsBrowse);
  NotifyDataSetChanged();
  Fire(AfterCancel);
}

void TZrvRecordSet::Delete() {
  CheckActive();
  CheckNotReading();
  // Deleting a row being inserted only cancels it; nothing is removed from the table.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  CheckCanModify();
  if (!FHasRow) throw EZrvDataSetError("Cannot perform this operation on an empty dataset");
  Fire(BeforeDelete);
  if (FState == dsEdit) Cancel();
  TZrvRowMove move;
  Check(FSource.Delete(move), "Deleting record");
  FMoves.push_back(move);
  // Keeps at most kMaxMoveLog moves; dropping the oldest raises FMoveBase so bookmarks older than
  // the log fail ResolveBookmark.
  if (FMoves.size() > kMaxMoveLog) {
    FMoves.pop_front();
    ++FMoveBase;
  }
  const int32_t result = FSource.Fetch(ZRV_RECORD_CURRENT);
  if (result != ZRV_ERR_NO_RECORD) Check(result, "Reading record");
  FHasRow = result >= 0 && ReadCurrent();
  if (!FHasRow) FBof = FEof = true;
  NotifyDataSetChanged();
  Fire(AfterDelete);
  Fire(AfterScroll);
}

// ---------------------------------------------------------------------------
// Bookmarks
// ---------------------------------------------------------------------------

void TZrvRecordSet::InvalidateBookmarks() {
  // Clearing the log resets FMoveBase to 0; the new generation is what rejects older bookmarks.
  ++FGeneration;
  FMoveBase = 0;
  FMoves.clear();
}

TZrvBookmark TZrvRecordSet::GetBookmark() const {
  TZrvBookmark bookmark;
  if (FState != dsBrowse && FState != dsEdit) return bookmark;
  if (!FHasRow) return bookmark;
  bookmark.Generation = FGeneration;
  // The absolute number of logged moves at this moment; ResolveBookmark replays only moves logged
  // after it.
  bookmark.MoveCount = FMoveBase + FMoves.size();
  bookmark.RecordNumber = Check(FSource.RecordNumber(), "Reading record");
  return bookmark;
}

bool TZrvRecordSet::ResolveBookmark(const TZrvBookmark& bookmark, int32_t& recordNumber) const {
  // A bookmark from another open, with no row, or from before the oldest logged move is rejected.
  if (FState == dsInactive || bookmark.RecordNumber <= 0 || bookmark.Generation != FGeneration ||
      bookmark.MoveCount < FMoveBase || bookmark.MoveCount > FMoveBase + FMoves.size())
    return false;
  recordNumber = bookmark.RecordNumber;
  // Replays later moves in order. Example: a bookmark on row 10; a delete of row 4 moved row 10
  // into slot 4, so the bookmark now resolves to 4.
  for (size_t i = size_t(bookmark.MoveCount - FMoveBase); i < FMoves.size(); ++i) {
    const TZrvRowMove& move = FMoves[i];
    // The bookmarked row itself was deleted.
    if (recordNumber == move.Deleted) return false;
    if (recordNumber == move.MovedFrom) recordNumber = move.Deleted;
  }
  return true;
}

bool TZrvRecordSet::BookmarkValid(const TZrvBookmark& bookmark) const {
  int32_t recordNumber;
  return ResolveBookmark(bookmark, recordNumber);
}

void TZrvRecordSet::GotoBookmark(const TZrvBookmark& bookmark) {
  CheckBrowseMode();
  int32_t recordNumber;
  if (!ResolveBookmark(bookmark, recordNumber))
    throw EZrvDataSetError("The bookmark does not identify a row");
  Fire(BeforeScroll);
  const int32_t result = FSource.GoToRecordNumber(recordNumber);
  if (result == ZRV_ERR_NO_RECORD) throw EZrvDataSetError("The bookmark does not identify a row");
  Check(result, "Moving to bookmark");
  FHasRow = ReadCurrent();
  FBof = FEof = false;
  AfterMove(true);
}

int TZrvRecordSet::CompareBookmarks(const TZrvBookmark& first, const TZrvBookmark& second) const {
  int32_t a, b;
  if (!ResolveBookmark(first, a) || !ResolveBookmark(second, b))
    throw EZrvDataSetError("The bookmark does not identify a row");
  // Identical record numbers are equal without asking the source.
  if (a == b) return 0;
  const int32_t result = Check(FSource.CompareRecordNumbers(a, b), "Comparing bookmarks");
  // Any non-negative result other than LESS or EQUAL counts as greater.
  return result == ZRV_BOOKMARK_LESS ? -1 : result == ZRV_BOOKMARK_EQUAL ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Listeners
// ---------------------------------------------------------------------------

void TZrvRecordSet::EnableControls() {
  // An EnableControls without a matching DisableControls is ignored, keeping the count at zero.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0 && FState != dsInactive) NotifyDataSetChanged();
}

void TZrvRecordSet::NotifyActiveChanged() {
  for (size_t i = 0; i < FDataSources.size(); ++i)
    FDataSources[i]->ForEachLink([](TZrvDataLink& link) { link.ActiveChanged(); });
}

void TZrvRecordSet::NotifyStateChanged() {
  for (size_t i = 0; i < FDataSources.size(); ++i)
    FDataSources[i]->ForEachLink([](TZrvDataLink& link) { link.StateChanged(); });
}

void TZrvRecordSet::NotifyDataSetChanged() {
  // Disabled controls drop this notification; the last EnableControls sends one in its place.
  if (ControlsDisabled()) return;
  for (size_t i = 0; i < FDataSources.size(); ++i)
    FDataSources[i]->ForEachLink([](TZrvDataLink& link) { link.DataSetChanged(); });
}

void TZrvRecordSet::NotifyScrolled() {
  if (ControlsDisabled()) return;
  for (size_t i = 0; i < FDataSources.size(); ++i)
    FDataSources[i]->ForEachLink([](TZrvDataLink& link) { link.DataSetScrolled(); });
}

void TZrvRecordSet::NotifyRecordChanged(TZrvField* field) {
  if (ControlsDisabled()) return;
  for (size_t i = 0; i < FDataSources.size(); ++i)
    FDataSources[i]->ForEachLink([field](TZrvDataLink& link) { link.RecordChanged(field); });
}

} // namespace zarvo::client
