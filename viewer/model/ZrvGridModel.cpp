/*
 * A Qt table model that shows a client record set through a data link. It caches cell text in
 * pages and can sort the rows itself by one column. Data-link notifications drive it:
 * ActiveChanged rebuilds everything, StateChanged and DataSetChanged resync the row count and
 * repaint, and DataSetScrolled moves the current row. data() reads cached pages for most rows but
 * reads live fields for the row being edited or inserted. The writing methods call Edit, Post,
 * Append, Delete and Cancel on the record set and report failures through OnError. While a row
 * sort is active, FOrder maps grid rows to record positions and FRowOfPosition maps positions back
 * to rows.
 */
#include "viewer/model/ZrvGridModel.h"

#include "client/ZrvClientDateTime.h"
#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"
#include "client/ZrvFieldKinds.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <charconv>

namespace zarvo {

using client::TZrvDateTime;
using client::TZrvField;
using client::TZrvFieldDef;
using client::TZrvRecordSet;
using client::TZrvValue;

namespace {

// Used only to choose alignment: numeric kinds are right-aligned in data().
bool IsNumeric(TZrvDataType type) {
  switch (type) {
  case dtInteger:
  case dtSmallInt:
  case dtFloat:
  case dtByte:
  case dtAutoInc:
  case dtLargeInt:
    return true;
  default:
    return false; // Link columns are references, shown like text
  }
}

bool IsTextKind(TZrvDataType type) {
  return type == dtString || type == dtWideString;
}

// Kinds whose value does not live in the record image: shown by a marker,
// edited in a detail window.
const char* LargeValueMarker(TZrvDataType type) {
  // A non-null marker also makes a column non-editable in flags() and unsortable in Sortable.
  switch (type) {
  case dtMemo:
    return "(Memo)";
  case dtWideMemo:
    return "(WideMemo)";
  case dtBlob:
    return "(Blob)";
  case dtRelation:
    return "(Relation)";
  default:
    return nullptr;
  }
}

QDate ToQDate(int32_t packed) {
  return QDate(client::DateYear(packed), client::DateMonth(packed), client::DateDay(packed));
}

// An invalid date packs to 0.
int32_t FromQDate(const QDate& date) {
  return date.isValid() ? client::PackDate(date.year(), date.month(), date.day()) : 0;
}

// The value an editor hands back, as the record set takes it.
TZrvValue ToValue(const QVariant& value) {
  // An invalid variant, which ClearCell sends, becomes NULL.
  if (!value.isValid()) return std::monostate();
  switch (value.typeId()) {
  case QMetaType::Bool:
    return value.toBool();
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Long:
  case QMetaType::LongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
    return int64_t(value.toLongLong());
  case QMetaType::Double:
  case QMetaType::Float:
    return value.toDouble();
  case QMetaType::QDate:
    // A QDate carries 0 milliseconds and a QTime carries date 0; only a QDateTime fills both
    // parts.
    return TZrvDateTime{FromQDate(value.toDate()), 0};
  case QMetaType::QTime:
    return TZrvDateTime{0, value.toTime().msecsSinceStartOfDay()};
  case QMetaType::QDateTime: {
    const QDateTime point = value.toDateTime();
    return TZrvDateTime{FromQDate(point.date()), point.time().msecsSinceStartOfDay()};
  }
  default:
    // Every other type, strings included, is passed on as std::string text.
    return value.toString().toStdString();
  }
}

} // namespace

int32_t GridDisplayChars(const TZrvFieldDef& def) {
  // Width in characters used to size a column. Text kinds use their declared size clamped to
  // 1..kGridTextChars, so a size of 0 still gives 1.
  int32_t chars = 10;
  switch (def.DataTypeZrv) {
  case dtString:
  case dtWideString:
    chars = std::clamp(def.Size, 1, kGridTextChars);
    break;
  case dtLink:
  case dtRelation:
    chars = kGridLinkChars;
    break;
  case dtSmallInt:
    chars = 6;
    break;
  case dtByte:
    chars = 4;
    break;
  case dtInteger:
  case dtAutoInc:
    chars = 11;
    break;
  case dtLargeInt:
    chars = 20;
    break;
  case dtFloat:
    chars = 15;
    break;
  case dtBoolean:
    chars = 5;
    break;
  case dtDate:
    chars = 10;
    break;
  case dtTime:
    chars = 12;
    break;
  case dtDateTime:
    chars = 23;
    break;
  case dtGuid:
    chars = 38;
    break;
  case dtEnum: {
    // Enumeration values are separated by newlines in Details, and the widest value sets the
    // width. For example, "red\ngreen" gives 5, and an empty Details gives 1.
    chars = 1;
    size_t start = 0;
    const std::string& values = def.Details;
    // The loop runs while start <= size so that the last value, which has no trailing newline, is
    // measured too.
    while (start <= values.size()) {
      const size_t end = std::min(values.find('\n', start), values.size());
      chars = std::max(chars, int32_t(end - start));
      start = end + 1;
    }
    chars = std::min(chars, kGridTextChars);
    break;
  }
  default:
    chars = 10; // the markers of large values
    break;
  }
  return chars;
}

// Adjusts the width for the table view: text is capped at kTableTextChars, floats are widened to
// at least kTableFloatChars, and other kinds stay as they are.
int32_t AdjustedTableChars(const TZrvFieldDef& def, int32_t chars) {
  if (IsTextKind(def.DataTypeZrv)) return std::min(chars, kTableTextChars);
  if (def.DataTypeZrv == dtFloat) return std::max(chars, kTableFloatChars);
  return chars;
}

// ---------------------------------------------------------------------------
// Setup
// ---------------------------------------------------------------------------

TZrvGridModel::TZrvGridModel(QObject* parent) : QAbstractTableModel(parent) {}

TZrvGridModel::~TZrvGridModel() = default;

void TZrvGridModel::SetDataSource(client::TZrvDataSource* source) {
  client::TZrvDataLink::SetDataSource(source);
  Rebuild();
}

// An inactive source counts as showing nothing, so RecordSet returns null and every reader behaves
// as if there were no data.
bool TZrvGridModel::Showing() const {
  const client::TZrvDataSource* source = DataSource();
  return source != nullptr && source->State() != client::dsInactive;
}

TZrvRecordSet* TZrvGridModel::RecordSet() const {
  return Showing() ? DataSet() : nullptr;
}

TZrvField* TZrvGridModel::FieldAt(int column) const {
  TZrvRecordSet* data = RecordSet();
  // The column is also checked against FColumns, so a field becomes reachable only after Rebuild
  // has laid out an entry for it.
  if (data == nullptr || column < 0 || size_t(column) >= data->FieldCount() ||
      size_t(column) >= FColumns.size())
    return nullptr;
  return &data->Field(size_t(column));
}

int32_t TZrvGridModel::DisplayChars(int column) const {
  return column >= 0 && size_t(column) < FColumns.size() ? FColumns[size_t(column)].DisplayChars
                                                         : 0;
}

void TZrvGridModel::SetDisplayChars(int column, int32_t chars) {
  if (column < 0 || size_t(column) >= FColumns.size()) return;
  // Never below 1 character. Only the header is told, since cell contents do not change.
  FColumns[size_t(column)].DisplayChars = std::max(chars, 1);
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void TZrvGridModel::SetFloatDecimals(int column, int32_t decimals) {
  if (column < 0 || size_t(column) >= FColumns.size()) return;
  // Clamped to 0..30, where 0 falls back to the field's own display text. Pages are dropped
  // because their cached text used the old decimals.
  FColumns[size_t(column)].FloatDecimals = std::clamp(decimals, 0, 30);
  FPages.clear();
  if (rowCount() > 0) emit dataChanged(index(0, column), index(rowCount() - 1, column));
}

int32_t TZrvGridModel::RecordRows() const {
  TZrvRecordSet* data = RecordSet();
  if (data == nullptr) return 0;
  try {
    // A negative count shows as 0 rows.
    return std::max(data->RecordCount(), 0);
  } catch (const std::exception&) {
    return 0; // an unreadable count shows no rows; reading them would fail as well
  }
}

void TZrvGridModel::Rebuild() {
  // Clears every piece of state, the row sort included, inside one model reset so that views drop
  // all their indexes.
  beginResetModel();
  FPages.clear();
  FColumns.clear();
  FReadFailed = false;
  FPagesRead = 0;
  if (TZrvRecordSet* data = RecordSet()) {
    for (size_t i = 0; i < data->FieldCount(); ++i)
      FColumns.push_back({GridDisplayChars(data->Field(i).Def()), 0});
    // A record set that is already inserting when the model is attached gets its extra insert row
    // straight away.
    FInserting = data->State() == client::dsInsert;
  } else {
    FInserting = false;
  }
  FRecordRows = RecordRows();
  FCurrentRow = -1;
  FOrder.clear();
  FRowOfPosition.clear();
  FSortColumn = -1;
  endResetModel();
  // Called after the reset so listeners receive the new current row from the rebuilt model.
  UpdateCurrentRow();
}

void TZrvGridModel::Resync(bool rowsChanged) {
  TZrvRecordSet* data = RecordSet();
  const bool browsing = data != nullptr && data->State() == client::dsBrowse;
  // Entering an edit or an insert changes no stored row: the cache stays,
  // which matters because it cannot be refilled until the row is done.
  if (rowsChanged && (browsing || data == nullptr)) FPages.clear();
  const int32_t records = RecordRows();
  const bool inserting = data != nullptr && data->State() == client::dsInsert;
  // Totals include the extra insert row. For example, 40 records plus an insert gives 41 rows, and
  // row 40 is the insert row.
  const int oldTotal = FRecordRows + (FInserting ? 1 : 0);
  const int newTotal = records + (inserting ? 1 : 0);
  // Rows came or went: the sorted order is taken again (positions moved).
  if (FSortColumn >= 0 && browsing && records != FRecordRows) {
    // FRecordRows is updated before BuildOrder, which reads it as the number of rows to sort.
    FRecordRows = records;
    if (!BuildOrder()) ClearRowSort();
  }
  // Only the change in count is announced, at the end of the grid. All rows are then marked
  // changed below, so rows whose content moved are repainted too.
  if (newTotal > oldTotal) {
    beginInsertRows(QModelIndex(), oldTotal, newTotal - 1);
    FRecordRows = records;
    FInserting = inserting;
    endInsertRows();
  } else if (newTotal < oldTotal) {
    beginRemoveRows(QModelIndex(), newTotal, oldTotal - 1);
    FRecordRows = records;
    FInserting = inserting;
    endRemoveRows();
  } else {
    FRecordRows = records;
    FInserting = inserting;
  }
  if (newTotal > 0 && !FColumns.empty()) {
    emit dataChanged(index(0, 0), index(newTotal - 1, int(FColumns.size()) - 1));
    emit headerDataChanged(Qt::Vertical, 0, newTotal - 1);
  }
  UpdateCurrentRow();
}

void TZrvGridModel::UpdateCurrentRow() {
  int row = -1;
  if (TZrvRecordSet* data = RecordSet()) {
    if (FInserting) {
      row = InsertRow();
    } else {
      try {
        // RecNo is 1-based. With a sort active, the position is mapped to its sorted row, and a
        // position outside the map gives -1.
        row = data->RecNo() - 1;
        if (!FOrder.empty())
          row = row >= 0 && size_t(row) < FRowOfPosition.size() ? FRowOfPosition[size_t(row)] : -1;
      } catch (const std::exception&) {
        row = -1;
      }
    }
  }
  // CurrentRowChanged fires only when the row really changes.
  if (row == FCurrentRow) return;
  FCurrentRow = row;
  emit CurrentRowChanged(row);
}

// The insert row sits one past the last record and exists only while inserting.
int TZrvGridModel::InsertRow() const {
  return FInserting ? FRecordRows : -1;
}

// ---------------------------------------------------------------------------
// Listening
// ---------------------------------------------------------------------------

void TZrvGridModel::ActiveChanged() {
  Rebuild();
}

void TZrvGridModel::StateChanged() {
  Resync(false);
}

void TZrvGridModel::DataSetChanged() {
  Resync(true);
}

void TZrvGridModel::DataSetScrolled() {
  UpdateCurrentRow();
}

void TZrvGridModel::RecordChanged(TZrvField* field) {
  // Only the current row can change through its fields. A null field repaints the whole row;
  // otherwise only that field's column is repainted.
  const int row = FCurrentRow;
  if (row < 0 || row >= rowCount()) return;
  int first = 0, last = int(FColumns.size()) - 1;
  if (field != nullptr) {
    for (size_t i = 0; i < FColumns.size(); ++i)
      if (FieldAt(int(i)) == field) first = last = int(i);
  }
  if (last >= first) emit dataChanged(index(row, first), index(row, last));
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

TZrvGridModel::TCell TZrvGridModel::CellOf(const TZrvField& field, int column) const {
  TCell cell;
  try {
    const TZrvDataType type = field.DataType();
    // Relation fields never count as NULL, so they always show their marker.
    cell.Null = type != dtRelation && field.IsNull();
    if (cell.Null) return cell;
    if (const char* marker = LargeValueMarker(type)) {
      cell.Text = QString::fromLatin1(marker);
    } else if (type == dtFloat && FColumns[size_t(column)].FloatDecimals > 0) {
      cell.Text = QString::fromStdString(
          client::FloatText(field.AsFloat(), FColumns[size_t(column)].FloatDecimals));
    } else {
      cell.Text = QString::fromStdString(field.DisplayText());
    }
  } catch (const std::exception&) {
    // A read error marks only this cell as "#Error"; the other cells of the row still render.
    cell.Null = false;
    cell.Text = QStringLiteral("#Error");
  }
  return cell;
}

const TZrvGridModel::TPage* TZrvGridModel::Page(int32_t pageIndex) const {
  // A page holds the rows from pageIndex * kPageRows onwards. Each hit advances the mutable use
  // clock, which drives least-recently-used eviction.
  const auto found = FPages.find(pageIndex);
  if (found != FPages.end()) {
    found->second.LastUse = ++FUseClock;
    return &found->second;
  }
  TZrvRecordSet* data = RecordSet();
  // Pages are filled only in browse state. While a row is being edited, a missing page gives null
  // and the row shows blank until the record set returns to browse.
  if (data == nullptr || data->State() != client::dsBrowse) return nullptr;
  // Once kMaxPages pages are cached, a linear scan finds the page with the lowest LastUse and
  // evicts it.
  if (FPages.size() >= kMaxPages) {
    auto oldest = FPages.begin();
    for (auto it = FPages.begin(); it != FPages.end(); ++it)
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    FPages.erase(oldest);
  }
  const size_t columns = FColumns.size();
  TPage page;
  page.Cells.resize(size_t(kPageRows) * columns);
  const int32_t first = pageIndex * kPageRows;
  try {
    if (FOrder.empty()) {
      // Record positions are 1-based, so row first is read from position first + 1.
      data->ReadRows(first + 1, kPageRows, [&](int32_t position) {
        const int32_t row = position - 1 - first;
        // Positions outside this page are ignored, so a callback beyond the requested range cannot
        // write past Cells.
        if (row < 0 || row >= kPageRows) return;
        for (size_t c = 0; c < columns; ++c)
          page.Cells[size_t(row) * columns + c] = CellOf(data->Field(c), int(c));
      });
    } else {
      // Sorted rows lie anywhere in the record set: one read each.
      for (int32_t row = 0; row < kPageRows && size_t(first + row) < FOrder.size(); ++row)
        data->ReadRows(FOrder[size_t(first + row)], 1, [&](int32_t) {
          for (size_t c = 0; c < columns; ++c)
            page.Cells[size_t(row) * columns + c] = CellOf(data->Field(c), int(c));
        });
    }
  } catch (const std::exception& error) {
    // Reported once, outside painting; the page stays empty until the rows
    // change, so a broken source is not asked again for every repaint.
    if (!FReadFailed) {
      FReadFailed = true;
      const std::string message = error.what();
      // The report is posted to the event loop because Page runs during painting. The model is
      // passed as the timer's context, so the lambda that captures this is not called once the
      // model is destroyed.
      QTimer::singleShot(0, const_cast<TZrvGridModel*>(this), [this, message] {
        if (OnError) OnError(message);
      });
    }
  }
  // A page is cached even after a failed read, so its empty cells are served until the cache is
  // cleared.
  ++FPagesRead;
  page.LastUse = ++FUseClock;
  return &FPages.emplace(pageIndex, std::move(page)).first->second;
}

QVariant TZrvGridModel::EditValue(const TZrvField& field) const {
  // Gives the editor a typed value; a NULL field gives an invalid variant.
  if (field.IsNull()) return QVariant();
  switch (field.DataType()) {
  case dtSmallInt:
  case dtInteger:
  case dtLargeInt:
  case dtByte:
  case dtAutoInc:
  case dtLink:
    // Link columns are handed out as their integer value.
    return qlonglong(field.AsInteger());
  case dtFloat:
    return field.AsFloat();
  case dtBoolean:
    return field.AsBoolean();
  case dtDate:
  case dtTime:
  case dtDateTime: {
    const TZrvValue value = field.AsVariant();
    const auto* point = std::get_if<TZrvDateTime>(&value);
    if (point == nullptr) return QVariant();
    const QTime time = QTime::fromMSecsSinceStartOfDay(point->Milliseconds);
    if (field.DataType() == dtDate) return ToQDate(point->Date);
    if (field.DataType() == dtTime) return time;
    // Stored timestamps have no time zone; UTC keeps them free of
    // daylight-saving gaps.
    return QDateTime(ToQDate(point->Date), time, Qt::UTC);
  }
  case dtBlob:
    // A blob has no editor value.
    return QVariant();
  default:
    return QString::fromStdString(field.AsString());
  }
}

int TZrvGridModel::rowCount(const QModelIndex& parent) const {
  // One extra row is shown for the pending insert.
  return parent.isValid() ? 0 : FRecordRows + (FInserting ? 1 : 0);
}

int TZrvGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(FColumns.size());
}

QVariant TZrvGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
    return QVariant();
  const TZrvField* field = FieldAt(index.column());
  if (field == nullptr) return QVariant();
  const TZrvDataType type = field->DataType();
  // The kind is answered for any row, since it depends only on the column.
  if (role == kKindRole) return int(type);
  // Alignment likewise depends only on the column's kind.
  if (role == Qt::TextAlignmentRole)
    return int((IsNumeric(type) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != kNullRole) return QVariant();

  const int row = index.row();
  const TZrvRecordSet* data = RecordSet();
  // The row the record set is on reads the fields themselves: in edit and
  // insert state they show the values being typed.
  const bool live = row == FCurrentRow && data->State() != client::dsBrowse;
  // EditRole on the current row always reads the field, even in browse state, so an editor starts
  // from the record's own value rather than from cached text.
  if (role == Qt::EditRole && (live || row == FCurrentRow)) {
    try {
      return EditValue(*field);
    } catch (const std::exception&) {
      return QVariant();
    }
  }
  TCell cell;
  if (live) {
    cell = CellOf(*field, index.column());
  } else {
    const TPage* page = Page(row / kPageRows);
    // Outside browse state a missing page cannot be filled. kNullRole then answers false, so
    // nothing is drawn as NULL.
    if (page == nullptr) return role == kNullRole ? QVariant(false) : QVariant();
    // The cell sits at (row mod kPageRows) * columns + column inside its page.
    cell = page->Cells[size_t(row % kPageRows) * FColumns.size() + size_t(index.column())];
  }
  if (role == kNullRole) return cell.Null;
  // NULL displays as kNullText but edits as an invalid variant.
  if (cell.Null)
    return role == Qt::EditRole ? QVariant() : QVariant(QString::fromLatin1(kNullText));
  return cell.Text;
}

QVariant TZrvGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QVariant();
  if (orientation == Qt::Horizontal) {
    const TZrvField* field = FieldAt(section);
    return field ? QVariant(QString::fromStdString(field->FieldName())) : QVariant();
  }
  if (section < 0 || section >= rowCount()) return QVariant();
  // The insert row is labelled "*". Other rows show their record position, which under a sort is
  // the record's position rather than the row number.
  if (section == InsertRow()) return QStringLiteral("*");
  return QString::number(PositionOf(section));
}

Qt::ItemFlags TZrvGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TZrvField* field = FieldAt(index.column());
  const TZrvRecordSet* data = RecordSet();
  // Cells are editable only when the record set can modify and the field is writable. Large values
  // and links stay read-only in the grid.
  if (field == nullptr || data == nullptr || !data->CanModify() || field->ReadOnly()) return result;
  if (LargeValueMarker(field->DataType()) == nullptr && field->DataType() != dtLink)
    result |= Qt::ItemIsEditable;
  return result;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

bool TZrvGridModel::Fail(const std::exception& error) {
  if (OnError) OnError(error.what());
  return false;
}

bool TZrvGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount()) return false;
  TZrvField* field = FieldAt(index.column());
  TZrvRecordSet* data = RecordSet();
  if (field == nullptr || data == nullptr) return false;
  try {
    const TZrvValue stored = ToValue(value);
    // On the insert row the value only goes into the pending record; posting is left to
    // PostRecord.
    if (index.row() == InsertRow()) {
      field->SetAsVariant(stored);
      return true;
    }
    // Any other row is moved to, edited, set and posted at once, so each cell edit is a separate
    // posted change.
    if (!MoveTo(index.row())) return false;
    data->Edit();
    field->SetAsVariant(stored);
    data->Post();
    return true;
  } catch (const std::exception& error) {
    // A failure while in edit state is cancelled, returning the record set to browse. A failure on
    // the insert row leaves the insert pending.
    if (data->State() == client::dsEdit) {
      try {
        data->Cancel();
      } catch (const std::exception&) {
        // The first error is the one worth showing.
      }
    }
    return Fail(error);
  }
}

bool TZrvGridModel::ClearCell(const QModelIndex& index) {
  return setData(index, QVariant(), Qt::EditRole);
}

bool TZrvGridModel::MoveTo(int row) {
  TZrvRecordSet* data = RecordSet();
  if (data == nullptr || row < 0 || row >= rowCount()) return false;
  // The current row needs no move, except during an insert, where the record set is on the new
  // record. Moving to the insert row itself does nothing.
  if (row == FCurrentRow && data->State() != client::dsInsert) return true;
  if (row == InsertRow()) return true;
  try {
    data->SetRecNo(PositionOf(row));
    return true;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

bool TZrvGridModel::AppendRecord() {
  TZrvRecordSet* data = RecordSet();
  if (data == nullptr) return false;
  try {
    data->Append();
    return true;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

bool TZrvGridModel::DeleteRecord(int row) {
  TZrvRecordSet* data = RecordSet();
  if (data == nullptr) return false;
  try {
    // The insert row is not moved to; Delete then acts on whatever record the record set is on.
    if (row != InsertRow() && !MoveTo(row)) return false;
    data->Delete();
    return true;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

bool TZrvGridModel::PostRecord() {
  TZrvRecordSet* data = RecordSet();
  // Post and Cancel apply only in edit or insert state. In browse state they return false without
  // reporting anything.
  if (data == nullptr || data->State() == client::dsBrowse) return false;
  try {
    data->Post();
    return true;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

bool TZrvGridModel::CancelRecord() {
  TZrvRecordSet* data = RecordSet();
  if (data == nullptr || data->State() == client::dsBrowse) return false;
  try {
    data->Cancel();
    return true;
  } catch (const std::exception& error) {
    return Fail(error);
  }
}

// ---------------------------------------------------------------------------
// Sorting the rows shown
// ---------------------------------------------------------------------------

int32_t TZrvGridModel::PositionOf(int row) const {
  // Without a sort, or for a row outside FOrder, row r is position r + 1.
  if (!FOrder.empty() && row >= 0 && size_t(row) < FOrder.size()) return FOrder[size_t(row)];
  return row + 1;
}

bool TZrvGridModel::Sortable(int column) const {
  const TZrvField* field = FieldAt(column);
  return field != nullptr && LargeValueMarker(field->DataType()) == nullptr &&
         field->DataType() != dtUnknown;
}

namespace {

// The sort key of one value: NULL first, then numbers or texts.
struct TSortKey {
  bool Null = true;
  double Number = 0;
  std::string Text;
};

bool KeyBefore(const TSortKey& a, const TSortKey& b) {
  // NULL keys come first. Non-NULL keys compare by number, then by text; each kind fills only one
  // of the two, so the other part stays equal.
  if (a.Null != b.Null) return a.Null;
  if (a.Null) return false;
  if (a.Number != b.Number) return a.Number < b.Number;
  return a.Text < b.Text;
}

TSortKey KeyOf(const TZrvField& field) {
  TSortKey key;
  if (field.IsNull()) return key;
  key.Null = false;
  switch (field.DataType()) {
  case dtSmallInt:
  case dtInteger:
  case dtLargeInt:
  case dtByte:
  case dtAutoInc:
  case dtLink:
    key.Number = double(field.AsInteger());
    break;
  case dtFloat:
    key.Number = field.AsFloat();
    break;
  case dtBoolean:
    key.Number = field.AsBoolean() ? 1 : 0;
    break;
  case dtDate:
  case dtTime:
  case dtDateTime: {
    // Dates and times become milliseconds: the day number times kMsPerDay, plus the time of day. A
    // value that is not a date-time keeps 0.
    const TZrvValue value = field.AsVariant();
    if (const auto* point = std::get_if<TZrvDateTime>(&value))
      key.Number =
          double(client::DateToDayNumber(point->Date)) * client::kMsPerDay + point->Milliseconds;
    break;
  }
  default: {
    // Texts compare without regard to case, as the engine's indexes do for
    // the letters a to z.
    key.Text = field.DisplayText();
    // Only ASCII letters are folded; every other byte compares by its value.
    for (char& c : key.Text)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    break;
  }
  }
  return key;
}

} // namespace

bool TZrvGridModel::BuildOrder() {
  TZrvRecordSet* data = RecordSet();
  const TZrvField* field = FieldAt(FSortColumn);
  if (data == nullptr || field == nullptr) return false;
  // Uses the cached FRecordRows, so callers must set it before calling.
  const int32_t rows = FRecordRows;
  std::vector<std::pair<TSortKey, int32_t>> keys;
  keys.reserve(size_t(rows));
  try {
    // One pass reads every record in position order and keeps its key together with its position.
    // A read error reports once and leaves FOrder untouched.
    data->ReadRows(1, rows, [&](int32_t position) { keys.emplace_back(KeyOf(*field), position); });
  } catch (const std::exception& error) {
    Fail(error);
    return false;
  }
  const bool descending = FSortDescending;
  // stable_sort keeps equal keys in position order. Descending swaps the arguments rather than
  // reversing the result, so ties stay in position order as well.
  std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
    return descending ? KeyBefore(b.first, a.first) : KeyBefore(a.first, b.first);
  });
  FOrder.assign(keys.size(), 0);
  // FRowOfPosition is sized by rows. A position outside 1..rows stays in FOrder but is not mapped
  // back, so UpdateCurrentRow gives -1 for it.
  FRowOfPosition.assign(size_t(std::max(rows, 0)), -1);
  for (size_t row = 0; row < keys.size(); ++row) {
    const int32_t position = keys[row].second;
    FOrder[row] = position;
    if (position >= 1 && position <= rows) FRowOfPosition[size_t(position - 1)] = int32_t(row);
  }
  FPages.clear();
  return true;
}

bool TZrvGridModel::SortRows(int column, bool descending) {
  TZrvRecordSet* data = RecordSet();
  // Only sortable columns can be sorted, and only in browse state; otherwise nothing changes.
  if (data == nullptr || data->State() != client::dsBrowse || !Sortable(column)) return false;
  const int previousColumn = FSortColumn;
  const bool previousDescending = FSortDescending;
  FSortColumn = column;
  FSortDescending = descending;
  beginResetModel();
  FRecordRows = RecordRows();
  const bool sorted = BuildOrder();
  // On failure the previous sort is rebuilt from fresh data; if that also fails, sorting is
  // dropped entirely.
  if (!sorted) {
    FSortColumn = previousColumn;
    FSortDescending = previousDescending;
    FOrder.clear();
    FRowOfPosition.clear();
    if (FSortColumn >= 0 && !BuildOrder()) FSortColumn = -1;
  }
  FPages.clear();
  FCurrentRow = -1;
  endResetModel();
  UpdateCurrentRow();
  return sorted;
}

void TZrvGridModel::ClearRowSort() {
  // Nothing happens when no sort is active, which avoids a needless model reset.
  if (FSortColumn < 0 && FOrder.empty()) return;
  beginResetModel();
  FOrder.clear();
  FRowOfPosition.clear();
  FSortColumn = -1;
  FPages.clear();
  FCurrentRow = -1;
  endResetModel();
  UpdateCurrentRow();
}

void TZrvGridModel::Resort() {
  // Rebuilds the current sort from fresh data, for example after values have changed; nothing
  // happens when unsorted.
  if (FSortColumn < 0) return;
  SortRows(FSortColumn, FSortDescending);
}

} // namespace zarvo
