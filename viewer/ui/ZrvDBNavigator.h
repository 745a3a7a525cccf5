// The record navigator: a tool bar with First, Prior, Next, Last, Insert,
// Delete, Post, Cancel and Refresh for a record grid, enabled by what the
// record set behind the grid's data source allows at the moment.
// GUI thread only.
#pragma once

#include "client/ZrvDataSource.h"

#include <QToolBar>

class QAction;

namespace zarvo {

class TqVDbGrid;

class TZrvDBNavigator : public QToolBar, private client::TZrvDataLink {
  Q_OBJECT

public:
  // Drives `grid` and follows `source` (both borrowed; the grid's data
  // source).
  TZrvDBNavigator(TqVDbGrid& grid, client::TZrvDataSource& source, QWidget* parent = nullptr);
  ~TZrvDBNavigator() override;

  QAction* FirstAction() const { return FFirst; }
  QAction* PriorAction() const { return FPrior; }
  QAction* NextAction() const { return FNext; }
  QAction* LastAction() const { return FLast; }
  QAction* InsertAction() const { return FInsert; }
  QAction* DeleteAction() const { return FDelete; }
  QAction* PostAction() const { return FPost; }
  QAction* CancelAction() const { return FCancel; }
  QAction* RefreshAction() const { return FRefresh; }
  // Re-reads the enabling from the record set.
  void UpdateActions();

private:
  // TZrvDataLink
  void ActiveChanged() override { UpdateActions(); }
  void StateChanged() override { UpdateActions(); }
  void DataSetChanged() override { UpdateActions(); }
  void DataSetScrolled() override { UpdateActions(); }

  QAction* FFirst;
  QAction* FPrior;
  QAction* FNext;
  QAction* FLast;
  QAction* FInsert;
  QAction* FDelete;
  QAction* FPost;
  QAction* FCancel;
  QAction* FRefresh;
};

} // namespace zarvo
