/*
 * Implements the cursor row source that the record set drives, plus the dataset's connection and
 * filter handling. TZrvCursorSource::Open gets a handle from the owning dataset's OpenCursor,
 * reads the layout and applies a stored filter; the other row operations forward to the engine on
 * that handle. FEdit tracks whether an edit or insert is pending so that Close, Cancel and Post
 * can end it. Post rebuilds the image it hands over from the caller's bytes plus the engine's
 * current references for large columns. The dataset keeps the filter settings and pushes them to
 * the cursor through ApplyFilter whenever it is open.
 */
#include "client/ZrvDataSet.h"

#include "client/ZrvClientText.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zarvo::client {

namespace detail {
namespace {

constexpr int32_t kFirstChunk = 4096;

bool IsLargeKind(int kind) {
  return kind == ZRV_KIND_MEMO || kind == ZRV_KIND_BLOB || kind == ZRV_KIND_WIDEMEMO;
}

} // namespace

int32_t TZrvCursorSource::Open(TZrvRowLayout& layout) {
  // A negative result is an engine code; 0 means no handle and is reported as an invalid cursor.
  const int32_t cursor = FOwner.OpenCursor();
  if (cursor < 0) return cursor;
  if (cursor == 0) return ZRV_ERR_INVALID_CURSOR;
  FCursor = cursor;
  FEdit = kIdle;
  // Every failure after this point closes the cursor again, which also calls CursorClosed, before
  // returning the code.
  const auto fail = [this](int32_t code) {
    Close();
    return code;
  };
  const int32_t count = ZrvGetColumnCount(FCursor);
  if (count < 0) return fail(count);
  const int32_t level = ZrvGetTableLevel(FCursor);
  if (level < 0) return fail(level);
  const int32_t recordSize = ZrvGetRecordSize(FCursor);
  if (recordSize < 0) return fail(recordSize);
  layout.Level = level;
  layout.RecordSize = recordSize;
  layout.Columns.assign(size_t(count), ZrvColumnDescriptor{});
  FLargeColumns.clear();
  // Column numbers are 1-based for the engine, while layout.Columns is 0-based.
  for (int32_t column = 1; column <= count; ++column) {
    ZrvColumnDescriptor& descriptor = layout.Columns[size_t(column - 1)];
    const int32_t result = ZrvGetColumnDescriptor(FCursor, column, &descriptor);
    if (result < 0) return fail(result);
    if (IsLargeKind(descriptor.Kind)) FLargeColumns.push_back(descriptor);
  }
  // Both scratch images are sized once here; FetchRecord, FetchRecords and Post compare against
  // these sizes.
  FEngineImage.assign(size_t(recordSize), 0);
  FPostImage.assign(size_t(recordSize), 0);
  // Filter settings made while closed are applied here; an empty condition leaves the cursor
  // unfiltered.
  if (FOwner.FFiltered && !FOwner.FFilter.empty()) {
    std::u16string condition;
    if (!Utf8ToWide(FOwner.FFilter, condition)) return fail(ZRV_ERR_INVALID_EXPRESSION);
    int32_t result = ZrvSetFilter(FCursor, condition.c_str(), FOwner.FilterOptions());
    if (result >= 0) result = ZrvActivateFilter(FCursor, 1);
    if (result < 0) return fail(result);
  }
  return 0;
}

void TZrvCursorSource::Close() {
  if (FCursor == 0) return;
  // A pending edit or insert is abandoned before closing; the results are ignored because Close
  // cannot fail.
  if (FEdit == kEditing) ZrvCancel(FCursor);
  if (FEdit == kInserting) ZrvCancelInsert(FCursor);
  FEdit = kIdle;
  ZrvCloseCursor(FCursor);
  FCursor = 0;
  FLargeColumns.clear();
  FOwner.CursorClosed();
}

int32_t TZrvCursorSource::CanModify() {
  const int32_t result = ZrvCanModify(FCursor);
  if (result < 0) return result;
  // Writable only when the engine allows it and the dataset does not ask for read-only.
  return result > 0 && !FOwner.ReadOnlyRequested() ? 1 : 0;
}

int32_t TZrvCursorSource::First() {
  return ZrvFirst(FCursor);
}
int32_t TZrvCursorSource::Last() {
  return ZrvLast(FCursor);
}
int32_t TZrvCursorSource::Fetch(int32_t mode) {
  return ZrvGetRecord(FCursor, mode);
}
int32_t TZrvCursorSource::SetPosition(int32_t position) {
  return ZrvSetPosition(FCursor, position);
}
int32_t TZrvCursorSource::Position() {
  return ZrvGetPosition(FCursor);
}
int32_t TZrvCursorSource::RecordCount() {
  return ZrvGetRecordCount(FCursor);
}
int32_t TZrvCursorSource::RecordNumber() {
  return ZrvGetRecordNumber(FCursor);
}

int32_t TZrvCursorSource::GoToRecordNumber(int32_t recordNumber) {
  return ZrvSetRecordNumber(FCursor, recordNumber);
}

int32_t TZrvCursorSource::CompareRecordNumbers(int32_t first, int32_t second) {
  return ZrvCompareBookmarks(FCursor, first, second, nullptr);
}

int32_t TZrvCursorSource::ReadRecord(std::span<uint8_t> image) {
  const int32_t size = ZrvGetRecordBuffer(FCursor, image.data(), int32_t(image.size()));
  if (size < 0) return size;
  // The image must be exactly the size announced at open: the fields read
  // it at the offsets of the descriptors.
  if (size != int32_t(image.size())) return ZRV_ERR_RECORD_INVALID;
  return 0;
}

int32_t TZrvCursorSource::FetchRecord(int32_t mode, std::span<uint8_t> image) {
  // The move and the image in one call; the image is exactly the record
  // size announced at open (the fields read it at the descriptors' offsets).
  if (image.size() != FEngineImage.size()) return ZRV_ERR_RECORD_INVALID;
  return ZrvFetchRecord(FCursor, mode, image.data(), int32_t(image.size()));
}

int32_t TZrvCursorSource::FetchRecords(std::span<uint8_t> images, int32_t recordSize) {
  if (recordSize != int32_t(FEngineImage.size())) return ZRV_ERR_RECORD_INVALID;
  // Example: 10000 bytes with 300-byte records hold 33 rows; a buffer smaller than one record is
  // refused.
  const size_t rows = images.size() / size_t(recordSize);
  if (rows == 0) return ZRV_ERR_WRONG_CONTEXT;
  // Both counts are capped at INT32_MAX to fit the interface's int32_t arguments.
  const auto capacity = int32_t(std::min<size_t>(images.size(), INT32_MAX));
  return ZrvFetchRecords(FCursor, images.data(), capacity,
                         int32_t(std::min<size_t>(rows, INT32_MAX)));
}

int32_t TZrvCursorSource::ReadLargeValue(int32_t column, std::vector<uint8_t>& value) {
  value.resize(kFirstChunk);
  // A size above the buffer's 4096 bytes triggers one second read into a buffer of exactly that
  // size.
  int32_t size = ZrvReadBlob(FCursor, column, value.data(), int32_t(value.size()));
  if (size > int32_t(value.size())) {
    value.resize(size_t(size));
    size = ZrvReadBlob(FCursor, column, value.data(), int32_t(value.size()));
  }
  if (size < 0) {
    value.clear();
    return size;
  }
  // A content that grew between the two reads is read as far as it fits.
  value.resize(std::min(size_t(size), value.size()));
  return 0;
}

int32_t TZrvCursorSource::BeginEdit(std::span<uint8_t> image) {
  const int32_t result = ZrvEdit(FCursor);
  if (result < 0) return result;
  FEdit = kEditing;
  // FEdit is set before reading so that a failed read cancels the edit just begun.
  const int32_t read = ReadRecord(image);
  if (read < 0) {
    ZrvCancel(FCursor);
    FEdit = kIdle;
    return read;
  }
  return 0;
}

int32_t TZrvCursorSource::BeginInsert(std::span<uint8_t> image) {
  const int32_t result = ZrvInsert(FCursor);
  if (result < 0) return result;
  FEdit = kInserting;
  // The new record's image carries the columns' default values.
  const int32_t read = ReadRecord(image);
  if (read < 0) {
    ZrvCancelInsert(FCursor);
    FEdit = kIdle;
    return read;
  }
  return 0;
}

int32_t TZrvCursorSource::WriteLargeValue(int32_t column, std::span<const uint8_t> value) {
  // Large contents go to the engine's record, not to the caller's image, and need an edit or
  // insert in progress.
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  return ZrvSetFieldDataBytes(FCursor, column, value.data(), int32_t(value.size()));
}

int32_t TZrvCursorSource::Post(std::span<const uint8_t> image) {
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  if (image.size() != FPostImage.size()) return ZRV_ERR_RECORD_INVALID;
  // The caller's image is copied so that the overlay below leaves it unchanged.
  std::copy(image.begin(), image.end(), FPostImage.begin());
  // Large contents were written to the engine's record directly; its image
  // holds their new references, which the caller's image does not know.
  if (!FLargeColumns.empty()) {
    const int32_t read = ReadRecord(FEngineImage);
    if (read < 0) return read;
    for (const ZrvColumnDescriptor& column : FLargeColumns) {
      const size_t end = size_t(column.Offset) + column.Width;
      // A descriptor reaching past the record is refused rather than copied.
      if (end > FPostImage.size()) return ZRV_ERR_RECORD_INVALID;
      std::copy(FEngineImage.begin() + column.Offset, FEngineImage.begin() + ptrdiff_t(end),
                FPostImage.begin() + column.Offset);
    }
  }
  int32_t result = ZrvSetRecordBuffer(FCursor, FPostImage.data(), int32_t(FPostImage.size()));
  if (result < 0) return result;
  // An insert ends with append, an edit with post.
  result = FEdit == kInserting ? ZrvAppend(FCursor) : ZrvPost(FCursor);
  if (result < 0) return result; // still editing: the caller may correct and post again
  FEdit = kIdle;
  return 0;
}

int32_t TZrvCursorSource::Cancel() {
  int32_t result = 0;
  if (FEdit == kEditing) result = ZrvCancel(FCursor);
  if (FEdit == kInserting) result = ZrvCancelInsert(FCursor);
  FEdit = kIdle;
  return result;
}

int32_t TZrvCursorSource::Delete(TZrvRowMove& move) {
  // The record number must be read before deleting; the delete's result is the number of the row
  // moved into the gap.
  const int32_t deleted = ZrvGetRecordNumber(FCursor);
  if (deleted < 0) return deleted;
  if (deleted == 0) return ZRV_ERR_NO_RECORD;
  const int32_t movedFrom = ZrvDelete(FCursor);
  if (movedFrom < 0) return movedFrom;
  move.Deleted = deleted;
  move.MovedFrom = movedFrom;
  return 0;
}

int32_t TZrvCursorSource::Refresh() {
  // Whether others changed rows is known per session only: any change
  // counts, so bookmarks are dropped whenever record numbers may have moved.
  const TZrvDatabase* database = FOwner.Database();
  int32_t changed = 0;
  if (database != nullptr && database->Connected()) {
    // The check covers the whole session; its failure aborts before the cursor is refreshed.
    changed = ZrvAnyTableChanged(database->SessionHandle());
    if (changed < 0) return changed;
  }
  const int32_t result = ZrvRefreshCursor(FCursor);
  if (result < 0) return result;
  // 1 tells the record set that record numbers may have moved.
  return changed > 0 ? 1 : 0;
}

std::string TZrvCursorSource::ErrorMessage(int32_t code) {
  const TZrvDatabase* database = FOwner.Database();
  // Without a database the generic text for the code is used.
  return database != nullptr ? database->ErrorMessage(code) : ResultCodeMessage(code);
}

} // namespace detail

// ---------------------------------------------------------------------------
// TZrvDataSet
// ---------------------------------------------------------------------------

TZrvDataSet::TZrvDataSet(TZrvDatabase* database)
    : detail::TZrvCursorSourceHolder(*this), TZrvRecordSet(FCursorSource) {
  // Attaching happens in the body, after both bases exist, because Attach receives the whole
  // dataset.
  SetDatabase(database);
}

TZrvDataSet::~TZrvDataSet() {
  // Close may raise from an event handler, and the destructor must not let that escape.
  try {
    Close();
  } catch (...) {
    // An event handler failed; the cursor is closed regardless.
    FCursorSource.Close();
  }
  // Detaching last keeps the connection available to Close and its error messages.
  if (FDatabase != nullptr) FDatabase->Detach(*this);
}

void TZrvDataSet::SetDatabase(TZrvDatabase* database) {
  if (database == FDatabase) return;
  // An open cursor's handle comes from the current connection, so the change is refused while
  // active.
  if (Active()) throw EZrvDataSetError("Cannot change the database of an open dataset");
  // Any previous connection is released before attaching to the new one.
  if (FDatabase != nullptr) FDatabase->Detach(*this);
  FDatabase = database;
  if (FDatabase != nullptr) FDatabase->Attach(*this);
}

TZrvDatabase& TZrvDataSet::ConnectedDatabase() const {
  if (FDatabase == nullptr) throw EZrvDataSetError("The dataset has no database");
  if (!FDatabase->Connected())
    throw EZrvDataSetError("The database \"" + FDatabase->Location() + "\" is not connected");
  return *FDatabase;
}

int32_t TZrvDataSet::CheckEngine(int32_t result, std::string_view operation) const {
  // Non-negative results pass through unchanged so that callers can use them as values.
  if (result >= 0) return result;
  const std::string message =
      FDatabase != nullptr ? FDatabase->ErrorMessage(result) : ResultCodeMessage(result);
  throw EZarvoDBError(result, operation, message);
}

void TZrvDataSet::Disconnecting() {
  try {
    Close();
  } catch (...) {
    // An event handler failed; the cursor goes with the session anyway.
    FCursorSource.Close();
  }
}

int32_t TZrvDataSet::FilterOptions() const {
  return ZRV_FILTER_ON | (FFilterCaseInsensitive ? ZRV_FILTER_CASE_INSENSITIVE : 0) |
         (FFilterNoPartialCompare ? 0 : ZRV_FILTER_PARTIAL);
}

void TZrvDataSet::ApplyFilter() {
  // While closed the settings are only stored; Open applies them.
  if (!Active()) return;
  const ZrvCursor cursor = CursorHandle();
  std::u16string condition;
  if (!Utf8ToWide(FFilter, condition)) throw EZrvDataSetError("The filter is not valid UTF-8 text");
  // An active filter is switched off before its condition is replaced.
  if (FFiltered) CheckEngine(ZrvActivateFilter(cursor, 0), "Setting filter");
  CheckEngine(ZrvSetFilter(cursor, condition.c_str(), FilterOptions()), "Setting filter");
  // Only a filtered, non-empty condition is switched on; with Filtered off the condition stays set
  // but inactive.
  CheckEngine(ZrvActivateFilter(cursor, FFiltered && !FFilter.empty() ? 1 : 0), "Setting filter");
  // Moving to the first row puts the dataset on a row that passes the new condition.
  First();
}

void TZrvDataSet::SetFilter(std::string_view condition) {
  // A condition the engine refuses leaves the previous filter in force.
  std::string previous = std::exchange(FFilter, std::string(condition));
  try {
    ApplyFilter();
  } catch (const EZarvoDBError&) {
    // The cursor kept the previous condition: only switch it on again, so
    // that nothing compiles after the refused text (the engine still tells
    // where that text was wrong).
    FFilter = std::move(previous);
    if (Active()) {
      // This activation's result is ignored; the original error is rethrown below.
      if (FFiltered && !FFilter.empty()) ZrvActivateFilter(CursorHandle(), 1);
      First();
    }
    throw;
  }
}

void TZrvDataSet::SetFiltered(bool filtered) {
  // The flag is stored before applying so that ApplyFilter, and a later Open, see it.
  FFiltered = filtered;
  ApplyFilter();
}

void TZrvDataSet::SetFilterCaseInsensitive(bool value) {
  FFilterCaseInsensitive = value;
  ApplyFilter();
}

void TZrvDataSet::SetFilterNoPartialCompare(bool value) {
  FFilterNoPartialCompare = value;
  ApplyFilter();
}

} // namespace zarvo::client
