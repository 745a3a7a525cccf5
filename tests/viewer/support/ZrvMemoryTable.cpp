/*
 * Holds table rows in memory and serves them to client record sets through cursors.
 * TZrvMemoryTable lays out columns as record images (offset, width, optional null byte). It keeps
 * rows either produced on demand by a generator or stored in FStored, and bumps a change counter
 * on each change. TZrvMemoryRowSource is one cursor: its current record number, an index order
 * cached until the counter moves, and the pending row of an edit or insert. Several row sources
 * can share one table, and each compares the counter with the last value it saw to tell its own
 * changes from others'.
 */
#include "tests/viewer/support/ZrvMemoryTable.h"

#include "util/ZrvColumnKind.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

namespace {

// memcpy reads possibly unaligned values from the image in host byte order.
template <typename T> T LoadValue(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Yields -1, 0 or 1 using only operator<.
template <typename T> int Order(T first, T second) {
  return first < second ? -1 : second < first ? 1 : 0;
}

// Folds only ASCII a–z, so case-insensitive matching covers only those letters.
char FoldCase(uint8_t c) {
  return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// How the value of column `d` compares in two images; NULL first.
int CompareValues(const ZrvColumnDescriptor& d, int32_t level, const uint8_t* first,
                  const uint8_t* second) {
  const uint8_t* a = first + d.Offset;
  const uint8_t* b = second + d.Offset;
  int32_t width = d.Width;
  // The column's last byte marks presence, with 0 meaning NULL. Two NULLs compare equal, and a
  // NULL sorts before any value because Order(false, true) is -1. The width shrinks by one so the
  // value comparison skips that byte.
  if (d.Flags & ZRV_COLUMN_NULL_BYTE) {
    --width;
    const bool aNull = a[width] == 0, bNull = b[width] == 0;
    if (aNull || bNull) return Order(!aNull, !bNull);
  }
  switch (d.Kind) {
  case ZRV_KIND_STRING: {
    // A length in one byte, two above 255 characters, then the characters.
    const int32_t prefix = d.Size <= 255 ? 1 : 2;
    const auto length = [&](const uint8_t* value) {
      const int32_t stored = prefix == 1 ? value[0] : LoadValue<uint16_t>(value);
      // Clamps the stored length to the bytes present. For example, width 11 with a one-byte
      // prefix allows 10 characters, so a stored 200 reads as 10.
      return std::clamp(stored, 0, width - prefix);
    };
    const int32_t aLength = length(a), bLength = length(b);
    // Case-folded characters decide first, then the shorter string comes first: "ab" sorts before
    // "ABC".
    for (int32_t i = 0; i < std::min(aLength, bLength); ++i)
      if (const int c = Order(FoldCase(a[prefix + i]), FoldCase(b[prefix + i]))) return c;
    return Order(aLength, bLength);
  }
  case ZRV_KIND_SMALLINT:
    return Order(LoadValue<int16_t>(a), LoadValue<int16_t>(b));
  case ZRV_KIND_INTEGER:
  case ZRV_KIND_AUTOINC:
  case ZRV_KIND_LINK:
  case ZRV_KIND_DATE:
    return Order(LoadValue<int32_t>(a), LoadValue<int32_t>(b));
  case ZRV_KIND_LARGEINT:
    return Order(LoadValue<int64_t>(a), LoadValue<int64_t>(b));
  case ZRV_KIND_FLOAT:
    // Floats compare numerically except at level 1, where they fall through to the byte
    // comparison.
    if (level != 1) return Order(LoadValue<double>(a), LoadValue<double>(b));
    break;
  default:
    break;
  }
  // Remaining kinds compare their raw bytes over the width, not counting the null byte.
  return Order(std::memcmp(a, b, size_t(width)), 0);
}

} // namespace

// ---------------------------------------------------------------------------
// TZrvMemoryTable
// ---------------------------------------------------------------------------

TZrvMemoryTable::TZrvMemoryTable(std::string name, int32_t level)
    : FName(std::move(name)), FLevel(level) {}

// Columns are numbered from 1 in the order added. Name and details are cut short so the zeroed
// descriptor keeps a terminating zero. The offset is the running record size: a first column of
// width 11 sits at 0 and the next at 11.
int32_t TZrvMemoryTable::AddColumn(std::string_view name, int kind, int32_t size, bool nullable,
                                   std::string_view details) {
  ZrvColumnDescriptor d{};
  d.ColumnNumber = uint16_t(FColumns.size() + 1);
  std::copy_n(name.begin(), std::min(name.size(), sizeof d.Name - 1), d.Name);
  std::copy_n(details.begin(), std::min(details.size(), sizeof d.Details - 1), d.Details);
  d.Kind = uint16_t(kind);
  d.Size = size;
  // Autoinc columns are never nullable.
  if (kind == ZRV_KIND_AUTOINC) nullable = false;
  if (nullable) d.Flags |= ZRV_COLUMN_NULLABLE;
  // A Time column's size is its precision; 0 takes milliseconds.
  const TZrvColumnKind columnKind = ColumnKindOf(kind).value();
  int32_t width = KindStorageWidth(columnKind, size, FLevel,
                                   columnKind == TZrvColumnKind::Time && size == 0 ? 3 : size);
  // Only kinds where zero cannot stand for NULL get an extra presence byte.
  if (nullable && !ZeroStandsForNull(columnKind)) {
    d.Flags |= ZRV_COLUMN_NULL_BYTE;
    ++width;
  }
  d.Offset = uint16_t(FRecordSize);
  d.Width = uint16_t(width);
  FRecordSize += width;
  FColumns.push_back(d);
  return d.ColumnNumber;
}

// at() throws std::out_of_range for numbers outside 1..count; number 0 wraps to a huge index.
const ZrvColumnDescriptor& TZrvMemoryTable::Column(int32_t number) const {
  return FColumns.at(size_t(number - 1));
}

void TZrvMemoryTable::AddIndex(std::string name, std::vector<int32_t> columns, bool descending) {
  FIndexes.push_back({std::move(name), std::move(columns), descending});
}

std::vector<std::string> TZrvMemoryTable::IndexNames() const {
  std::vector<std::string> names;
  for (const TIndex& index : FIndexes)
    names.push_back(index.Name);
  return names;
}

// Matches the whole name case-insensitively; the first index with that name wins.
const TZrvMemoryTable::TIndex* TZrvMemoryTable::FindIndex(std::string_view name) const {
  for (const TIndex& index : FIndexes)
    if (index.Name.size() == name.size() &&
        std::equal(name.begin(), name.end(), index.Name.begin(),
                   [](char a, char b) { return FoldCase(uint8_t(a)) == FoldCase(uint8_t(b)); }))
      return &index;
  return nullptr;
}

// The first column that differs decides, and Descending reverses every column. Equal images give
// false, so stable_sort keeps them in record order.
bool TZrvMemoryTable::ImageBefore(const TIndex& index, const uint8_t* first,
                                  const uint8_t* second) const {
  for (const int32_t column : index.Columns) {
    const int c = CompareValues(Column(column), FLevel, first, second);
    if (c != 0) return index.Descending ? c > 0 : c < 0;
  }
  return false;
}

// Replaces all rows with rows 1..count made by `generator`, with a negative count treated as 0;
// stored rows are dropped. FLastAutoInc never falls and reaches at least the row count.
void TZrvMemoryTable::SetGenerated(int32_t count, TGenerator generator) {
  FStored.clear();
  FCount = FGeneratedCount = std::max(count, 0);
  FGenerator = std::move(generator);
  FLastAutoInc = std::max(FLastAutoInc, FCount);
  ++FChangeCount;
}

// A stored row wins. Otherwise the image is zeroed and filled by the generator only for numbers up
// to FGeneratedCount. `image` must be at least the stored image's size.
void TZrvMemoryTable::ReadRow(int32_t recordNumber, std::span<uint8_t> image) const {
  const auto stored = FStored.find(recordNumber);
  if (stored != FStored.end()) {
    std::copy(stored->second.Image.begin(), stored->second.Image.end(), image.begin());
    return;
  }
  // Rows above the generated ones are always stored; see DeleteRow.
  std::fill(image.begin(), image.end(), 0);
  if (FGenerator && recordNumber <= FGeneratedCount) FGenerator(recordNumber, image);
}

// Generated rows come back with an image only and no large values.
TZrvMemoryTable::TRow TZrvMemoryTable::Row(int32_t recordNumber) const {
  const auto stored = FStored.find(recordNumber);
  if (stored != FStored.end()) return stored->second;
  TRow row;
  row.Image.resize(size_t(FRecordSize));
  ReadRow(recordNumber, row.Image);
  return row;
}

// Only stored rows have large values; anything missing gives an empty vector.
std::vector<uint8_t> TZrvMemoryTable::LargeValue(int32_t recordNumber, int32_t column) const {
  const auto stored = FStored.find(recordNumber);
  if (stored == FStored.end()) return {};
  const auto large = stored->second.Large.find(column);
  return large == stored->second.Large.end() ? std::vector<uint8_t>() : large->second;
}

void TZrvMemoryTable::WriteRow(int32_t recordNumber, TRow row) {
  FStored[recordNumber] = std::move(row);
  ++FChangeCount;
}

// The image is padded or cut to the record size, and the row gets number count+1.
int32_t TZrvMemoryTable::AppendRow(TRow row) {
  row.Image.resize(size_t(FRecordSize));
  FStored[++FCount] = std::move(row);
  ++FChangeCount;
  return FCount;
}

// Record numbers stay dense because the last row moves into the deleted number. With 5 rows,
// deleting 2 stores row 5 as 2, erases 5, leaves 4 rows and returns 5; deleting 5 returns 0. A
// generated last row becomes a stored one when it moves.
int32_t TZrvMemoryTable::DeleteRow(int32_t recordNumber) {
  const int32_t last = FCount;
  int32_t moved = 0;
  if (recordNumber != last) {
    FStored[recordNumber] = Row(last);
    moved = last;
  }
  FStored.erase(last);
  --FCount;
  // A generated number that was given up is never generated again: a new
  // row with that number is stored.
  FGeneratedCount = std::min(FGeneratedCount, FCount);
  ++FChangeCount;
  return moved;
}

// ---------------------------------------------------------------------------
// TZrvMemoryRowSource
// ---------------------------------------------------------------------------

TZrvMemoryRowSource::TZrvMemoryRowSource(std::shared_ptr<TZrvMemoryTable> table, bool readOnly)
    : FTable(std::move(table)), FReadOnly(readOnly) {}

// Valid numbers are 1..RowCount; 0 stands for "no current record".
bool TZrvMemoryRowSource::Valid(int32_t recordNumber) const {
  return recordNumber >= 1 && recordNumber <= FTable->RowCount();
}

// FSeenChanges becomes the baseline, so Refresh reports only later changes. The index name and
// cached order survive a reopen.
int32_t TZrvMemoryRowSource::Open(client::TZrvRowLayout& layout) {
  layout.Level = FTable->Level();
  layout.RecordSize = FTable->RecordSize();
  layout.Columns = FTable->Columns();
  FOpen = true;
  FCurrent = 0;
  FEdit = kIdle;
  FSeenChanges = FTable->ChangeCount();
  FChangedByOthers = false;
  return 0;
}

void TZrvMemoryRowSource::Close() {
  FOpen = false;
  FCurrent = 0;
  FEdit = kIdle;
}

int32_t TZrvMemoryRowSource::CanModify() {
  return FReadOnly || FTable->ReadOnly() ? 0 : 1;
}

// Rebuilds only when an index is set and the table changed since the last build. FOrder maps
// position to record and FPositions maps record to position. Rows a, b, c under a descending index
// give FOrder {3,2,1} and FPositions {3,2,1}. An index name no longer found, or at most one row,
// leaves record order.
void TZrvMemoryRowSource::BuildOrder() {
  if (FIndexName.empty() || FOrderChanges == FTable->ChangeCount()) return;
  const TZrvMemoryTable::TIndex* index = FTable->FindIndex(FIndexName);
  const int32_t count = FTable->RowCount();
  const size_t size = size_t(FTable->RecordSize());
  FOrder.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    FOrder[size_t(i)] = i + 1;
  if (index != nullptr && count > 1) {
    // Every image is read once; the sort compares them in place.
    std::vector<uint8_t> images(size_t(count) * size);
    for (int32_t i = 0; i < count; ++i)
      FTable->ReadRow(i + 1, std::span<uint8_t>(images.data() + size_t(i) * size, size));
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](int32_t a, int32_t b) {
      return FTable->ImageBefore(*index, images.data() + size_t(a - 1) * size,
                                 images.data() + size_t(b - 1) * size);
    });
  }
  FPositions.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    FPositions[size_t(FOrder[size_t(i)] - 1)] = i + 1;
  FOrderChanges = FTable->ChangeCount();
}

int32_t TZrvMemoryRowSource::RecordAt(int32_t position) {
  if (!Valid(position)) return 0;
  if (FIndexName.empty()) return position;
  BuildOrder();
  return FOrder[size_t(position - 1)];
}

int32_t TZrvMemoryRowSource::PositionOf(int32_t recordNumber) {
  if (!Valid(recordNumber)) return 0;
  if (FIndexName.empty()) return recordNumber;
  BuildOrder();
  return FPositions[size_t(recordNumber - 1)];
}

// An empty name returns to record order. ~0 cannot equal the current change count, so the next
// BuildOrder rebuilds.
int32_t TZrvMemoryRowSource::SetIndexName(std::string_view name) {
  if (FEdit != kIdle) return ZRV_ERR_WRONG_CONTEXT;
  if (!name.empty() && FTable->FindIndex(name) == nullptr) return ZRV_ERR_NO_INDEX;
  FIndexName = name;
  FOrderChanges = ~uint64_t(0);
  return 0;
}

int32_t TZrvMemoryRowSource::First() {
  if (FTable->RowCount() == 0) return ZRV_ERR_NO_RECORD;
  FCurrent = RecordAt(1);
  return 1;
}

int32_t TZrvMemoryRowSource::Last() {
  if (FTable->RowCount() == 0) return ZRV_ERR_NO_RECORD;
  FCurrent = RecordAt(FTable->RowCount());
  return FTable->RowCount();
}

// ZRV_RECORD_NEXT and ZRV_RECORD_PRIOR step by one in the current order; any other mode stays put.
// Returns the new position, or an error at either end without moving.
int32_t TZrvMemoryRowSource::Fetch(int32_t mode) {
  if (!Valid(FCurrent)) return ZRV_ERR_NO_RECORD;
  const int32_t step = mode == ZRV_RECORD_NEXT ? 1 : mode == ZRV_RECORD_PRIOR ? -1 : 0;
  const int32_t position = PositionOf(FCurrent) + step;
  if (!Valid(position)) return ZRV_ERR_NO_RECORD;
  FCurrent = RecordAt(position);
  return position;
}

int32_t TZrvMemoryRowSource::SetPosition(int32_t position) {
  if (!Valid(position)) return ZRV_ERR_NO_RECORD;
  FCurrent = RecordAt(position);
  return position;
}

int32_t TZrvMemoryRowSource::Position() {
  return PositionOf(FCurrent);
}

int32_t TZrvMemoryRowSource::RecordCount() {
  return FTable->RowCount();
}

int32_t TZrvMemoryRowSource::RecordNumber() {
  return Valid(FCurrent) ? FCurrent : 0;
}

// Moves by record number and answers with that record's position in the current order.
int32_t TZrvMemoryRowSource::GoToRecordNumber(int32_t recordNumber) {
  if (!Valid(recordNumber)) return ZRV_ERR_NO_RECORD;
  FCurrent = recordNumber;
  return PositionOf(recordNumber);
}

// Compares positions in the current order, not record numbers.
int32_t TZrvMemoryRowSource::CompareRecordNumbers(int32_t first, int32_t second) {
  if (!Valid(first) || !Valid(second)) return ZRV_ERR_NO_RECORD;
  const int32_t a = PositionOf(first), b = PositionOf(second);
  return a < b ? ZRV_BOOKMARK_LESS : a == b ? ZRV_BOOKMARK_EQUAL : ZRV_BOOKMARK_GREATER;
}

// The buffer must be exactly the record size; the result is the number of bytes read.
int32_t TZrvMemoryRowSource::ReadRecord(std::span<uint8_t> image) {
  if (!Valid(FCurrent)) return ZRV_ERR_NO_RECORD;
  if (image.size() != size_t(FTable->RecordSize())) return ZRV_ERR_RECORD_INVALID;
  FTable->ReadRow(FCurrent, image);
  return FTable->RecordSize();
}

// While editing or inserting, reads the pending value, which may not be posted yet; otherwise
// reads the current row's stored value.
int32_t TZrvMemoryRowSource::ReadLargeValue(int32_t column, std::vector<uint8_t>& value) {
  if (column < 1 || column > int32_t(FTable->Columns().size())) return ZRV_ERR_UNKNOWN_COLUMN;
  if (FEdit != kIdle) {
    const auto found = FPending.Large.find(column);
    value = found == FPending.Large.end() ? std::vector<uint8_t>() : found->second;
  } else {
    if (!Valid(FCurrent)) return ZRV_ERR_NO_RECORD;
    value = FTable->LargeValue(FCurrent, column);
  }
  return int32_t(value.size());
}

bool TZrvMemoryRowSource::CheckWritable(int32_t& code) const {
  if (FReadOnly || FTable->ReadOnly()) {
    code = ZRV_ERR_READ_ONLY;
    return false;
  }
  return true;
}

// Each own write bumps the counter by exactly one. With seen = 7, another cursor's post (8) and
// then ours (9): 9 != 8, so the other change is kept for Refresh.
void TZrvMemoryRowSource::NoteOwnChange() {
  // Changes by others before ours must still be reported by Refresh.
  if (FTable->ChangeCount() != FSeenChanges + 1) FChangedByOthers = true;
  FSeenChanges = FTable->ChangeCount();
}

// Copies the current row, with its large values, into FPending and the caller's image; the image
// must hold at least the record size.
int32_t TZrvMemoryRowSource::BeginEdit(std::span<uint8_t> image) {
  int32_t code;
  if (!CheckWritable(code)) return code;
  if (!Valid(FCurrent)) return ZRV_ERR_NO_RECORD;
  FPending = FTable->Row(FCurrent);
  std::copy(FPending.Image.begin(), FPending.Image.end(), image.begin());
  FEdit = kEditing;
  return 0;
}

// Starts from a zeroed row; the cursor does not move until Post.
int32_t TZrvMemoryRowSource::BeginInsert(std::span<uint8_t> image) {
  int32_t code;
  if (!CheckWritable(code)) return code;
  FPending = TZrvMemoryTable::TRow{std::vector<uint8_t>(size_t(FTable->RecordSize()), 0), {}};
  std::fill(image.begin(), image.end(), 0);
  FEdit = kInserting;
  return 0;
}

// Large values wait in FPending until Post. For large-object kinds, the column's first four bytes
// get the next FNextAddress value, or 0 when the value is emptied.
int32_t TZrvMemoryRowSource::WriteLargeValue(int32_t column, std::span<const uint8_t> value) {
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  if (column < 1 || column > int32_t(FTable->Columns().size())) return ZRV_ERR_UNKNOWN_COLUMN;
  const ZrvColumnDescriptor& d = FTable->Column(column);
  if (value.empty())
    FPending.Large.erase(column);
  else
    FPending.Large[column].assign(value.begin(), value.end());
  if (IsLargeObjectKind(ColumnKindOf(d.Kind).value())) {
    const uint32_t address = value.empty() ? 0 : FNextAddress++;
    std::memcpy(FPending.Image.data() + d.Offset, &address, 4);
  }
  return 0;
}

// Editing a row deleted meanwhile fails. Address bytes of large columns are taken from FPending,
// so the caller's image cannot change them. Autoinc is assigned only on insert, and an inserted
// row becomes current.
int32_t TZrvMemoryRowSource::Post(std::span<const uint8_t> image) {
  if (FEdit == kIdle) return ZRV_ERR_NOT_IN_EDIT_MODE;
  if (image.size() != size_t(FTable->RecordSize())) return ZRV_ERR_RECORD_INVALID;
  if (FEdit == kEditing && !Valid(FCurrent)) return ZRV_ERR_NO_RECORD; // deleted by another
  std::vector<uint8_t> stored(image.begin(), image.end());
  for (const ZrvColumnDescriptor& d : FTable->Columns()) {
    // Large columns keep the addresses that WriteLargeValue gave them.
    if (IsLargeObjectKind(ColumnKindOf(d.Kind).value()))
      std::memcpy(stored.data() + d.Offset, FPending.Image.data() + d.Offset, 4);
    if (d.Kind == ZRV_KIND_AUTOINC && FEdit == kInserting) {
      const int32_t value = FTable->NextAutoInc();
      std::memcpy(stored.data() + d.Offset, &value, 4);
    }
  }
  FPending.Image = std::move(stored);
  if (FEdit == kInserting)
    FCurrent = FTable->AppendRow(std::move(FPending));
  else
    FTable->WriteRow(FCurrent, std::move(FPending));
  NoteOwnChange();
  FPending = {};
  FEdit = kIdle;
  return 0;
}

// Drops the pending row without touching the table.
int32_t TZrvMemoryRowSource::Cancel() {
  FEdit = kIdle;
  FPending = {};
  return 0;
}

// `move` reports the deleted number and the number moved into it, so the record set can remap. The
// cursor keeps its position or falls back to the new last row. Deleting position 3 of 3 leaves
// position 2, and emptying the table leaves 0.
int32_t TZrvMemoryRowSource::Delete(client::TZrvRowMove& move) {
  int32_t code;
  if (!CheckWritable(code)) return code;
  if (!Valid(FCurrent)) return ZRV_ERR_NO_RECORD;
  const int32_t position = PositionOf(FCurrent);
  move.Deleted = FCurrent;
  move.MovedFrom = FTable->DeleteRow(FCurrent);
  NoteOwnChange();
  // The row that took the deleted one's position, or the new last row.
  FCurrent = RecordAt(std::min(position, FTable->RowCount()));
  return 0;
}

// Returns 1 when another cursor changed the table since the last check; own posts and deletes were
// already counted by NoteOwnChange. A current record that no longer exists is cleared to 0.
int32_t TZrvMemoryRowSource::Refresh() {
  const bool changed = FChangedByOthers || FTable->ChangeCount() != FSeenChanges;
  FChangedByOthers = false;
  FSeenChanges = FTable->ChangeCount();
  if (!Valid(FCurrent)) FCurrent = 0;
  return changed ? 1 : 0;
}

// Texts for the codes this source returns; any other code gives "Unknown error".
std::string TZrvMemoryRowSource::ErrorMessage(int32_t code) {
  switch (code) {
  case ZRV_ERR_NO_RECORD:
    return "The record does not exist";
  case ZRV_ERR_READ_ONLY:
    return "The database table is read-only";
  case ZRV_ERR_NOT_IN_EDIT_MODE:
    return "Record is not in edit mode";
  case ZRV_ERR_UNKNOWN_COLUMN:
    return "Unknown table column";
  case ZRV_ERR_RECORD_INVALID:
    return "Record is invalid";
  case ZRV_ERR_NO_INDEX:
    return "The index does not exist";
  case ZRV_ERR_WRONG_CONTEXT:
    return "Function can not be called in this context";
  default:
    return "Unknown error";
  }
}

} // namespace zarvo
