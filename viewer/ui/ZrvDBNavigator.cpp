/*
 * Builds a tool bar whose actions call the matching record commands on a grid. As a data link, it
 * follows the data source's notifications, and each one funnels into UpdateActions. UpdateActions
 * recomputes every action from the record set's activity, state, emptiness and position. The link
 * is attached as the last step of construction and detached in the destructor.
 */
#include "viewer/ui/ZrvDBNavigator.h"

#include "client/ZrvRecordSet.h"
#include "viewer/ui/qVDbGrid.h"

#include <QAction>
#include <QStyle>

namespace zarvo {

TZrvDBNavigator::TZrvDBNavigator(TqVDbGrid& grid, client::TZrvDataSource& source, QWidget* parent)
    : QToolBar(parent) {
  setWindowTitle(tr("Navigator"));
  setIconSize(QSize(16, 16));
  QStyle* look = style();
  // Each triggered signal is connected with the grid as its context, so the connection ends when
  // the grid is destroyed. `command` is a pointer to a grid member that takes no arguments.
  const auto add = [&](QStyle::StandardPixmap icon, const QString& text, auto command) {
    QAction* action = addAction(look->standardIcon(icon), text);
    connect(action, &QAction::triggered, &grid, [&grid, command] { (grid.*command)(); });
    return action;
  };
  FFirst = add(QStyle::SP_MediaSkipBackward, tr("First Record"), &TqVDbGrid::First);
  FPrior = add(QStyle::SP_MediaSeekBackward, tr("Prior Record"), &TqVDbGrid::Prior);
  FNext = add(QStyle::SP_MediaSeekForward, tr("Next Record"), &TqVDbGrid::Next);
  FLast = add(QStyle::SP_MediaSkipForward, tr("Last Record"), &TqVDbGrid::Last);
  addSeparator();
  FInsert = add(QStyle::SP_FileIcon, tr("Insert Record"), &TqVDbGrid::InsertRecord);
  FDelete = add(QStyle::SP_TrashIcon, tr("Delete Record"), &TqVDbGrid::DeleteRecord);
  FPost = add(QStyle::SP_DialogApplyButton, tr("Post Edit"), &TqVDbGrid::PostRecord);
  FCancel = add(QStyle::SP_DialogCancelButton, tr("Cancel Edit"), &TqVDbGrid::CancelRecord);
  FRefresh = add(QStyle::SP_BrowserReload, tr("Refresh Data"), &TqVDbGrid::RefreshRecords);
  client::TZrvDataLink::SetDataSource(&source);
  UpdateActions();
}

TZrvDBNavigator::~TZrvDBNavigator() {
  client::TZrvDataLink::SetDataSource(nullptr);
}

void TZrvDBNavigator::UpdateActions() {
  const client::TZrvRecordSet* data = DataSet();
  const bool active = data != nullptr && data->Active();
  const bool editing =
      active && (data->State() == client::dsEdit || data->State() == client::dsInsert);
  const bool rows = active && !data->IsEmpty();
  // Navigation and Refresh are off while a row is being edited or inserted. Delete depends only on
  // rows and CanModify, so it stays enabled during an edit.
  const bool browsing = active && !editing;
  // On the first row Bof is true, so First and Prior go off, while Next and Last stay on unless
  // Eof is also true.
  FFirst->setEnabled(rows && browsing && !data->Bof());
  FPrior->setEnabled(rows && browsing && !data->Bof());
  FNext->setEnabled(rows && browsing && !data->Eof());
  FLast->setEnabled(rows && browsing && !data->Eof());
  FInsert->setEnabled(active && data->CanModify() && !editing);
  FDelete->setEnabled(rows && data->CanModify());
  FPost->setEnabled(editing);
  FCancel->setEnabled(editing);
  FRefresh->setEnabled(browsing);
}

} // namespace zarvo
