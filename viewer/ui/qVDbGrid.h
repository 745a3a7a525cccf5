// The record grid: a table view over TZrvGridModel (the record set behind a
// data source), with an editor per column kind, the record commands of the
// navigator, and the detail windows for values that do not fit a cell.
//
// Cells: NULL is drawn as a greyed, italic "(NULL)", the empty text as
// nothing. Editors: a line editor for texts (limited to the column's length),
// numbers and GUIDs; a drop-down list for Boolean and Enumeration columns;
// date, time and timestamp editors. Ctrl+0 stores NULL in the current cell.
// Keys: Insert adds a row, Ctrl+Delete deletes the current row after asking
// kDeleteRecordQuestion, Escape drops the row being inserted or edited,
// Enter posts it.
//
// Activating a cell (double-click, Ctrl+Enter): a Memo or WideMemo column
// shows its memo window, a Blob column its blob window (each created on
// first use, captioned "<TABLE>.<column>" or, for a query, the column name);
// a Link column emits LinkCellActivated for the main window's link picker.
// Closing the record set hides and frees every detail window; a window
// whose column still shows its field stays when the rows are sorted or the
// table is read again.
//
// Errors and questions go through the dialog services (SetServices).
// GUI thread only.
#pragma once

#include "client/ZrvDataSource.h"
#include "viewer/model/ZrvGridModel.h"
#include "viewer/model/ZrvViewerServices.h"

#include <QTableView>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zarvo {

class TMemoForm;
class TBlobForm;
class TGridDelegate;

inline constexpr std::string_view kDeleteRecordQuestion = "Delete record?";
inline constexpr std::string_view kMemoReadError = "Error while reading memo: ";

class TqVDbGrid : public QTableView {
  Q_OBJECT

public:
  explicit TqVDbGrid(QWidget* parent = nullptr);
  ~TqVDbGrid() override;

  // Shows the record set of `source` (borrowed; nullptr detaches).
  void SetDataSource(client::TZrvDataSource* source);
  // Where errors and questions go (borrowed; must outlive the grid).
  void SetServices(TZrvViewerServices* services) { FServices = services; }
  TZrvViewerServices* Services() const { return FServices; }
  // The table shown, for the detail windows' captions; "" for a query.
  void SetTableName(std::string name) { FTableName = std::move(name); }
  TZrvGridModel& Model() { return FModel; }

  // The main window's widths for a table that just opened: text columns at
  // most kTableTextChars, Float columns at least kTableFloatChars, Float
  // columns with a precision shown with that many decimals.
  void AdjustForTable();
  // Sets every column's width from its display width in characters.
  void ApplyColumnWidths();

  // Stores what is typed in the open cell editor and closes it (a command
  // that leaves the cell calls it first: tool buttons and menu commands take
  // no focus, so the editor would not know). True when nothing was open.
  bool CommitEditor();
  // Closes the open cell editor without storing what it holds.
  void DropEditor();

  // Refresh: when set, RefreshRecords asks it first (the main window reads
  // the table again); false from it means "refresh the rows only".
  std::function<bool()> OnRefresh;
  // More text for an error message (who holds a table that refused a
  // lock); "" adds nothing.
  std::function<std::string(const std::string& message)> OnErrorDetail;

  // Record commands; each reports failures through the services and
  // returns false. Each commits the open editor first (Cancel and Delete
  // drop it).
  bool First();
  bool Prior();
  bool Next();
  bool Last();
  bool InsertRecord();
  // Asks kDeleteRecordQuestion first.
  bool DeleteRecord();
  bool PostRecord();
  bool CancelRecord();
  bool RefreshRecords();

  // Opens what activating the cell at `index` opens (see the file comment).
  void ActivateCell(const QModelIndex& index);
  // The detail window of a column; null when it has none.
  TMemoForm* MemoWindow(int column) const;
  TBlobForm* BlobWindow(int column) const;
  // Hides and frees every detail window.
  void CloseDetailWindows();
  // Hides and frees the detail windows whose column no longer shows their
  // field (the record set closed, or its columns changed).
  void CloseStaleDetailWindows();
  // The caption of a detail window for `column`.
  QString DetailCaption(int column) const;

signals:
  // A Link cell of `column` in the current row was activated.
  void LinkCellActivated(int column);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
  // A new detail window opens beside the cell it shows, inside the screen.
  void PlaceDetailWindow(QWidget& window, const QModelIndex& index) const;
  bool Run(const std::function<void(client::TZrvRecordSet&)>& command);
  void ReportError(const std::string& message);
  void FollowCurrentRow(int row);

  TZrvGridModel FModel;
  TGridDelegate* FDelegate = nullptr; // owned by the view
  TZrvViewerServices* FServices = nullptr;
  std::string FTableName;
  // Owned here, children of the grid only for placement: a detail window
  // is hidden when closed and freed with the grid or its record set.
  std::map<int, std::unique_ptr<TMemoForm>> FMemoWindows;
  std::map<int, std::unique_ptr<TBlobForm>> FBlobWindows;
  bool FFollowing = false;
};

} // namespace zarvo
