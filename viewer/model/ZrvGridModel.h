// The record grid's table model: the rows of the record set behind a data
// source, for a QTableView (see viewer/ui/qVDbGrid.h).
//
// Rows and columns: model row r is position r + 1 of the record set's view;
// columns are its fields. While a new row is being inserted it shows as one
// more row at the end (header "*"), whatever order the view has: the row
// takes its place when it is posted.
//
// Page cache: rows are read in pages of kPageRows rows through
// TZrvRecordSet::ReadRows, which leaves the record set's current row alone
// and tells no listener. At most kMaxPages pages stay cached; the page used
// least recently is dropped first. So a table of a million rows opens at
// once (nothing is read before a row is shown) and a screen of rows costs one
// or two page reads. Every change of the rows (post, delete, refresh, a new
// record set) empties the cache. While a row is edited or inserted the
// source is busy with it: cached rows show, rows not cached show empty until
// the row is posted or cancelled, and the row being edited always shows the
// field values as they are being changed.
//
// Cell texts: the field's display text; NULL as kNullText with kNullRole
// true, so that the grid can show it apart from the empty text; Memo,
// WideMemo, Blob and Relation columns as "(Memo)", "(WideMemo)", "(Blob)",
// "(Relation)" (their contents are read only in the detail windows); Float
// columns with decimals set through SetFloatDecimals in fixed notation.
// Qt::EditRole gives the value typed for an editor: QString (texts,
// enumeration names, GUIDs), qlonglong, double, bool, QDate, QTime,
// QDateTime, or an invalid QVariant for NULL.
//
// Sorting the rows shown: SortRows orders the model's rows by the values of
// one column without an index (the record set keeps its own order; model row
// r shows position Order[r]). NULL comes first, texts compare without regard
// to case, numbers, dates and times by value, equal values keep their order.
// The order is taken again when the number of rows changes (an insert, a
// delete, a refresh that found rows of others) and by Resort(); a row edited
// in place keeps its place until then. A new record set, or ClearRowSort,
// goes back to the record set's order.
//
// Editing: setData() on a row of the table moves the record set to that
// row, edits it, stores the value and posts at once. In the row being
// inserted it only stores the value; the row is posted by PostRow() or when
// another row becomes current. An invalid QVariant stores NULL (the empty
// text in text columns without NULL). Failures are reported through OnError
// with the exception's message, and an edit of an existing row is
// cancelled.
//
// Not thread-safe: lives on the GUI thread with its record set.
#pragma once

#include "client/ZrvDataSource.h"
#include "client/ZrvField.h"

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarvo {

inline constexpr const char* kNullText = "(NULL)";

// Display width rules, in characters. Natural widths: the declared length
// of text columns, the widest value of other kinds; Link and Relation
// columns kGridLinkChars; text columns at most kGridTextChars.
inline constexpr int32_t kGridLinkChars = 40;
inline constexpr int32_t kGridTextChars = 80;
int32_t GridDisplayChars(const client::TZrvFieldDef& def);
// The main window's adjustment after a table opened: text columns at most
// kTableTextChars, Float columns at least kTableFloatChars.
inline constexpr int32_t kTableTextChars = 40;
inline constexpr int32_t kTableFloatChars = 12;
int32_t AdjustedTableChars(const client::TZrvFieldDef& def, int32_t chars);

class TZrvGridModel : public QAbstractTableModel, private client::TZrvDataLink {
  Q_OBJECT

public:
  static constexpr int32_t kPageRows = 64;
  static constexpr size_t kMaxPages = 32;
  // Extra item data roles.
  static constexpr int kNullRole = Qt::UserRole + 1; // bool: the value is NULL
  static constexpr int kKindRole = Qt::UserRole + 2; // int: the column's TZrvDataType

  explicit TZrvGridModel(QObject* parent = nullptr);
  ~TZrvGridModel() override;

  // Follows the record set of `source` (borrowed; nullptr detaches).
  void SetDataSource(client::TZrvDataSource* source);
  client::TZrvDataSource* DataSource() const { return client::TZrvDataLink::DataSource(); }
  // The record set shown; nullptr when none or closed.
  client::TZrvRecordSet* RecordSet() const;
  // The field of `column`; nullptr when out of range.
  client::TZrvField* FieldAt(int column) const;

  // Display width of a column in characters (see GridDisplayChars).
  int32_t DisplayChars(int column) const;
  void SetDisplayChars(int column, int32_t chars);
  // Float columns: `decimals` > 0 shows that many decimals, 0 the general
  // form.
  void SetFloatDecimals(int column, int32_t decimals);

  // The row of the record set's current row: the insert row while
  // inserting; -1 when there is none.
  int CurrentRow() const { return FCurrentRow; }
  // The row shown for a new record (rowCount() - 1), -1 when not inserting.
  int InsertRow() const;

  // Record operations; each reports a failure through OnError and returns
  // false. MoveTo makes `row` current (posting or dropping a new row first).
  bool MoveTo(int row);
  bool AppendRecord();
  bool DeleteRecord(int row);
  bool PostRecord();
  bool CancelRecord();
  // Stores NULL in a cell, as setData() with an invalid value.
  bool ClearCell(const QModelIndex& index);

  // Sorts the rows by `column` (see the file comment). False, with the
  // error reported, when the rows cannot be read; false without a report
  // for a column that cannot be sorted (memos, blobs) or while a row is
  // edited.
  bool SortRows(int column, bool descending);
  void ClearRowSort();
  // Takes the order again (after a refresh). No-op without a row sort.
  void Resort();
  // The column the rows are sorted by, -1 when they are not.
  int SortedColumn() const { return FSortColumn; }
  bool SortedDescending() const { return FSortDescending; }
  // Whether a column's values can be sorted.
  bool Sortable(int column) const;

  // Where failures are reported; the window shows them in a message box.
  std::function<void(const std::string& message)> OnError;

  // How many pages were read since the last reset; lets tests and the
  // timing tool see what the cache does.
  int64_t PagesRead() const { return FPagesRead; }

  // QAbstractItemModel.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
  // The record set's current row moved (or a new row is being inserted).
  void CurrentRowChanged(int row);

private:
  struct TCell {
    QString Text;
    bool Null = false;
  };
  struct TPage {
    std::vector<TCell> Cells; // kPageRows x columns; rows beyond the view stay empty
    uint64_t LastUse = 0;
  };
  struct TColumn {
    int32_t DisplayChars = 0;
    int32_t FloatDecimals = 0;
  };

  // TZrvDataLink
  void ActiveChanged() override;
  void StateChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled() override;
  void RecordChanged(client::TZrvField* field) override;

  bool Showing() const;
  int32_t RecordRows() const;
  void Rebuild();
  void Resync(bool rowsChanged);
  void UpdateCurrentRow();
  const TPage* Page(int32_t pageIndex) const;
  TCell CellOf(const client::TZrvField& field, int column) const;
  QVariant EditValue(const client::TZrvField& field) const;
  bool Fail(const std::exception& error);
  // The record set's position shown in `row` (row + 1 without a sort).
  int32_t PositionOf(int row) const;
  bool BuildOrder();

  std::vector<TColumn> FColumns;
  int32_t FRecordRows = 0; // rows of the view, without the insert row
  bool FInserting = false;
  int FCurrentRow = -1;
  mutable std::unordered_map<int32_t, TPage> FPages;
  mutable uint64_t FUseClock = 0;
  mutable int64_t FPagesRead = 0;
  mutable bool FReadFailed = false; // reported once until the next reset
  // The row sort: positions in the order shown, and the row of each
  // position; empty without a sort.
  std::vector<int32_t> FOrder;
  std::vector<int32_t> FRowOfPosition;
  int FSortColumn = -1;
  bool FSortDescending = false;
};

} // namespace zarvo
