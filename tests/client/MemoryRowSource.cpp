/*
 * Keeps columns, rows and an ordered view in memory, and answers the row-source calls from them.
 * AddColumn lays out the record by placing each column at the running record size. AddRow, Post,
 * Delete and DeleteByOther change FRows, then RebuildView refreshes FView, the record numbers in
 * view order, which all position lookups search. FCurrent holds a record number, not a position,
 * so each call derives positions from FView. Edits go to FPendingRow and reach FRows only on Post,
 * and Failing consumes one queued error per operation name.
 */
#include "tests/client/MemoryRowSource.h"

#include "util/ZrvColumnKind.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace zarvo::test {

int32_t TMemoryRowSource::AddColumn(const std::string& name, int kind, int32_t size, bool nullable,
                                    const std::string& details, uint8_t extraFlags) {
  ZrvColumnDescriptor d{};
  // Column numbers run from 1 in the order columns are added.
  d.ColumnNumber = uint16_t(FColumns.size() + 1);
  std::strncpy(d.Name, name.c_str(), sizeof d.Name - 1);
  std::strncpy(d.Details, details.c_str(), sizeof d.Details - 1);
  d.Kind = uint16_t(kind);
  d.Size = size;
  // An autoincrement column is never nullable, whatever the caller passes.
  if (kind == ZRV_KIND_AUTOINC) nullable = false;
  d.Flags = extraFlags;
  if (nullable) d.Flags |= ZRV_COLUMN_NULLABLE;
  // A Time column's size is its precision; 0 takes milliseconds.
  const TZrvColumnKind columnKind = ColumnKindOf(kind).value();
  int32_t width = KindStorageWidth(columnKind, size, FLevel,
                                   columnKind == TZrvColumnKind::Time && size == 0 ? 3 : size);
  // A null byte is added only where zero cannot mark NULL for this kind, and it counts in the
  // column's width.
  if (nullable && !ZeroStandsForNull(columnKind)) {
    d.Flags |= ZRV_COLUMN_NULL_BYTE;
    ++width;
  }
  // Columns sit back to back: if the first column is 5 bytes wide, the second starts at offset 5.
  d.Offset = uint16_t(FRecordSize);
  d.Width = uint16_t(width);
  FRecordSize += width;
  FColumns.push_back(d);
  return d.ColumnNumber;
}

int32_t TMemoryRowSource::AddRow(const std::vector<uint8_t>& image) {
  TRow row;
  row.Image = image;
  // Short images are padded with zero bytes and long ones cut to the record size, so every stored
  // image is FRecordSize long.
  row.Image.resize(size_t(FRecordSize));
  FRows.push_back(std::move(row));
  RebuildView();
  // The new row's record number, which is the row count.
  return int32_t(FRows.size());
}

void TMemoryRowSource::SetOrder(TOrder order) {
  FOrder = std::move(order);
  RebuildView();
}

void TMemoryRowSource::RebuildView() {
  FView.resize(FRows.size());
  // Record numbers 1..n in storage order; stable_sort keeps that order among rows the comparison
  // treats as equal.
  std::iota(FView.begin(), FView.end(), 1);
  if (FOrder) {
    std::stable_sort(FView.begin(), FView.end(), [this](int32_t a, int32_t b) {
      return FOrder(FRows[size_t(a - 1)], FRows[size_t(b - 1)]);
    });
  }
}

int32_t TMemoryRowSource::PositionOf(int32_t recordNumber) const {
  const auto it = std::find(FView.begin(), FView.end(), recordNumber);
  // Linear search; returns a 1-based position, or 0 when the record is not in the view, including
  // record number 0.
  return it == FView.end() ? 0 : int32_t(it - FView.begin()) + 1;
}

void TMemoryRowSource::DeleteByOther(int32_t recordNumber) {
  const size_t last = FRows.size();
  // The last row moves into the gap. If current was the last row, it follows the row to its new
  // number; if current was the deleted row, it is cleared.
  if (size_t(recordNumber) != last) FRows[size_t(recordNumber - 1)] = FRows[last - 1];
  FRows.pop_back();
  if (FCurrent == int32_t(last))
    FCurrent = recordNumber;
  else if (FCurrent == recordNumber)
    FCurrent = 0;
  // When the deleted row was itself the last, current becomes that number, now past the end, and
  // is cleared here.
  if (FCurrent > int32_t(FRows.size())) FCurrent = 0;
  RebuildView();
  FChangedByOthers = true;
}

bool TMemoryRowSource::Failing(const std::string& operation, int32_t& code) {
  const auto it = FFailures.find(operation);
  if (it == FFailures.end()) return false;
  code = it->second;
  // The entry is erased, so only the next call fails.
  FFailures.erase(it);
  return true;
}

int32_t TMemoryRowSource::Open(client::TZrvRowLayout& layout) {
  int32_t code;
  if (Failing("Open", code)) return code;
  layout.Level = FLevel;
  layout.RecordSize = FRecordSize;
  layout.Columns = FColumns;
  FOpen = true;
  ++FOpenCount;
  // Opening starts with no current row and no edit.
  FCurrent = 0;
  FEdit = kIdle;
  return 0;
}

void TMemoryRowSource::Close() {
  FOpen = false;
  FEdit = kIdle;
  FCurrent = 0;
}

int32_t TMemoryRowSource::CanModify() {
  return FReadOnly ? 0 : 1;
}

int32_t TMemoryRowSource::First() {
  int32_t code;
  if (Failing("First", code)) return code;
  if (FView.empty()) return ZRV_ERR_NO_RECORD;
  FCurrent = FView.front();
  return 1;
}

int32_t TMemoryRowSource::Last() {
  if (FView.empty()) return ZRV_ERR_NO_RECORD;
  FCurrent = FView.back();
  // The position of the last row equals the view size.
  return int32_t(FView.size());
}

int32_t TMemoryRowSource::Fetch(int32_t mode) {
  int32_t code;
  if (Failing("Fetch", code)) return code;
  const int32_t position = PositionOf(FCurrent);
  if (position == 0) return ZRV_ERR_NO_RECORD;
  // NEXT and PRIOR step one position; any other mode re-reads the current one. With 3 rows at
  // position 3, NEXT targets 4, which is out of range, so NO_RECORD is returned and FCurrent
  // stays.
  const int32_t target = position + (mode == ZRV_RECORD_NEXT    ? 1
                                     : mode == ZRV_RECORD_PRIOR ? -1
                                                                : 0);
  if (target < 1 || target > int32_t(FView.size())) return ZRV_ERR_NO_RECORD;
  FCurrent = FView[size_t(target - 1)];
  return target;
}

int32_t TMemoryRowSource::SetPosition(int32_t position) {
  if (position < 1 || position > int32_t(FView.size())) return ZRV_ERR_NO_RECORD;
  FCurrent = FView[size_t(position - 1)];
  return position;
}

int32_t TMemoryRowSource::Position() {
  return PositionOf(FCurrent);
}
int32_t TMemoryRowSource::RecordCount() {
  return int32_t(FView.size());
}
int32_t TMemoryRowSource::RecordNumber() {
  return FCurrent;
}

int32_t TMemoryRowSource::GoToRecordNumber(int32_t recordNumber) {
  const int32_t position = PositionOf(recordNumber);
  if (position == 0) return ZRV_ERR_NO_RECORD;
  FCurrent = recordNumber;
  return position;
}

int32_t TMemoryRowSource::CompareRecordNumbers(int32_t first, int32_t second) {
  const int32_t a = PositionOf(first), b = PositionOf(second);
  if (a == 0 || b == 0) return ZRV_ERR_NO_RECORD;
  // Compared by view position, not record number, so under an order a higher record number can
  // compare as less.
  return a < b ? ZRV_BOOKMARK_LESS : a == b ? ZRV_BOOKMARK_EQUAL : ZRV_BOOKMARK_GREATER;
}

int32_t TMemoryRowSource::ReadRecord(std::span<uint8_t> image) {
  int32_t code;
  if (Failing("ReadRecord", code)) return code;
  if (FCurrent == 0) return ZRV_ERR_NO_RECORD;
  const std::vector<uint8_t>& stored = FRows[size_t(FCurrent - 1)].Image;
  std::copy(stored.begin(), stored.end(), image.begin());
  return FRecordSize;
}

int32_t TMemoryRowSource::ReadLargeValue(int32_t column, std::vector<uint8_t>& value) {
  // During an edit or insert, the pending row is read, so values from WriteLargeValue are visible
  // before Post.
  const TRow* row = FEdit != kIdle ? &FPendingRow
                    : FCurrent     ? &FRows[size_t(FCurrent - 1)]
                                   : nullptr;
  if (!row) return ZRV_ERR_NO_RECORD;
  const auto it = row->Large.find(column);
  // A column with no stored content yields an empty value and 0.
  value = it == row->Large.end() ? std::vector<uint8_t>() : it->second;
  return int32_t(value.size());
}

int32_t TMemoryRowSource::BeginEdit(std::span<uint8_t> image) {
  int32_t code;
  // The failure key is "Edit", not the method name; BeginInsert uses "Insert".
  if (Failing("Edit", code)) return code;
  if (FCurrent == 0) return ZRV_ERR_NO_RECORD;
  // Copies the Large map along with the image, so an edit starts from the row's current contents.
  FPendingRow = FRows[size_t(FCurrent - 1)];
  std::copy(FPendingRow.Image.begin(), FPendingRow.Image.end(), image.begin());
  FEdit = kEditing;
  return 0;
}

int32_t TMemoryRowSource::BeginInsert(std::span<uint8_t> image) {
  int32_t code;
  if (Failing("Insert", code)) return code;
  // A new row starts zeroed with no large values; FCurrent is left as it was.
  FPendingRow = TRow{std::vector<uint8_t>(size_t(FRecordSize), 0), {}};
  std::copy(FPendingRow.Image.begin(), FPendingRow.Image.end(), image.begin());
  FEdit = kInserting;
  return 0;
}

int32_t TMemoryRowSource::WriteLargeValue(int32_t column, std::span<const uint8_t> value) {
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  FPendingRow.Large[column] = std::vector<uint8_t>(value.begin(), value.end());
  // The column's stored address: non-zero while there is content.
  const ZrvColumnDescriptor& d = FColumns.at(size_t(column - 1));
  // Each non-empty write takes a fresh address, so rewriting a column changes its address; an
  // empty value stores 0.
  const uint32_t address = value.empty() ? 0 : FNextAddress++;
  std::memcpy(FPendingRow.Image.data() + d.Offset, &address, 4);
  return 0;
}

int32_t TMemoryRowSource::Post(std::span<const uint8_t> image) {
  int32_t code;
  if (Failing("Post", code)) return code;
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  // Large columns keep the addresses that WriteLargeValue gave them.
  std::vector<uint8_t> stored(image.begin(), image.end());
  for (const ZrvColumnDescriptor& d : FColumns) {
    // For large columns, the 4 address bytes in the caller's image are replaced by the pending
    // row's.
    if (d.Kind == ZRV_KIND_MEMO || d.Kind == ZRV_KIND_BLOB || d.Kind == ZRV_KIND_WIDEMEMO)
      std::memcpy(stored.data() + d.Offset, FPendingRow.Image.data() + d.Offset, 4);
  }
  FPendingRow.Image = std::move(stored);
  if (FEdit == kInserting) {
    FRows.push_back(std::move(FPendingRow));
    // An inserted row is appended and becomes current under its new record number.
    FCurrent = int32_t(FRows.size());
  } else {
    FRows[size_t(FCurrent - 1)] = std::move(FPendingRow);
  }
  FEdit = kIdle;
  RebuildView();
  return 0;
}

int32_t TMemoryRowSource::Cancel() {
  // The pending row is left in place, but once FEdit is idle nothing reads it.
  FEdit = kIdle;
  return 0;
}

int32_t TMemoryRowSource::Delete(client::TZrvRowMove& move) {
  int32_t code;
  if (Failing("Delete", code)) return code;
  if (FCurrent == 0) return ZRV_ERR_NO_RECORD;
  const int32_t position = PositionOf(FCurrent);
  const int32_t last = int32_t(FRows.size());
  move.Deleted = FCurrent;
  // MovedFrom is 0 when the deleted row was the last, because nothing moves.
  move.MovedFrom = FCurrent == last ? 0 : last;
  if (FCurrent != last) FRows[size_t(FCurrent - 1)] = FRows[size_t(last - 1)];
  FRows.pop_back();
  RebuildView();
  FCurrent =
      FView.empty() ? 0 : FView[size_t(std::min<int32_t>(position, int32_t(FView.size())) - 1)];
  return 0;
}

int32_t TMemoryRowSource::Refresh() {
  const bool changed = FChangedByOthers;
  FChangedByOthers = false;
  // A change is reported once, then forgotten.
  return changed ? 1 : 0;
}

std::string TMemoryRowSource::ErrorMessage(int32_t code) {
  switch (code) {
  case ZRV_ERR_CANNOT_OPEN_TABLE:
    return "Cannot open table";
  case ZRV_ERR_NO_RECORD:
    return "The record does not exist";
  case ZRV_ERR_NO_ACCESS_NOW:
    return "Table access not possible at this time";
  case ZRV_ERR_UNIQUE_VIOLATION:
    return "Record violates unique constraint";
  case ZRV_ERR_CANNOT_DELETE_RECORD:
    return "Cannot delete record";
  default:
    return "Unknown error";
  }
}

} // namespace zarvo::test
