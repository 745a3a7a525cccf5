// The viewer's main window: menus, tool bars, the database location box,
// the "Tables" and "SQL" pages, the record grid and the status bar, drawn
// from the state of TZrvViewerController (viewer/model/ZrvViewerController.h),
// which does the window's work. The window forwards the user's commands to
// the controller and redraws what the controller reports as changed.
//
// Layout, top to bottom: the menu bar; a database tool bar with the
// location box (an editable list of the recent databases) and the open
// button; a tool bar with the record navigator, the search, filter and
// sorting commands ("Sorting Order" and the sort box); a page control with
// the pages "Tables" (the tables list, one column "Tablename") and "SQL"
// (the statement and, behind a splitter, the parameter editor with the
// titles "Parameter" and "Value"); below a splitter the record grid; a
// status bar with the panels "Records", the record count, "RecNo" and the
// current record number.
//
// Commands whose work needs parts of the engine that are not bound yet
// (statements, filters, import and export, the table
// designer, maintenance, full-text indexes, creating databases) are present
// and disabled. "View Schema..." shows the table's columns and indexes in a
// read-only window until the table designer exists. A click on a column
// header sorts the grid by that column (TZrvViewerController::SortByColumn)
// and the header shows the order.
//
// Start: the settings file is read when the window is created; the first
// time the window is shown it takes its stored placement (see
// PlaceMainWindow) and opens what the command line names. Closing the
// window stores its placement, closes the table, disconnects and writes the
// settings file.
//
// GUI thread only.
#pragma once

#include "viewer/model/ZrvViewerController.h"
#include "viewer/ui/ZrvDialogServices.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace zarvo {

class TqVDbGrid;
class TZrvDBNavigator;

class DODViewerFrm : public QMainWindow {
  Q_OBJECT

public:
  // `connection` is borrowed and must outlive the window. `settingsPath`
  // is the settings file ("" keeps none). `services` is borrowed; null
  // gives the window its own Qt dialogs.
  DODViewerFrm(TZrvViewerConnection& connection, std::string settingsPath,
               TZrvViewerServices* services = nullptr, QWidget* parent = nullptr);
  ~DODViewerFrm() override;

  // What the first activation opens: the program's arguments without the
  // program name, relative to `currentFolder`.
  void SetCommandLine(std::vector<std::string> arguments, std::string currentFolder);

  TZrvViewerController& Controller() { return *FController; }
  TqVDbGrid& Grid() { return *FGrid; }
  // Types `condition` into the filter box and presses Enter, as the user
  // would.
  void TypeFilter(const std::string& condition);
  TZrvViewerServices& Services() { return *FServices; }

  // Parts of the window, named as the user sees them (also for tests).
  QTreeWidget& TablesListView() { return *FTablesListView; }
  QComboBox& DBLocationComboBox() { return *FLocationBox; }
  QTabWidget& MasterPGControl() { return *FPages; }
  QPlainTextEdit& SQLData() { return *FSqlData; }
  QTableWidget& QueryParameterListEditor() { return *FParameterEditor; }
  QComboBox& IndexBox() { return *FIndexBox; }
  QSplitter& MainSplitter() { return *FMainSplitter; }
  QMenu& DataSetReopenMenu() { return *FDataSetReopenMenu; }
  QMenu& DatabaseReopenMenu() { return *FDatabaseReopenMenu; }
  QTimer& RefreshTimer() { return FRefreshTimer; }
  // Status bar panel 1..4.
  QLabel& StatusPanel(int number);
  // "View Schema...": shows the schema window (modal) of the shown table.
  void ShowSchema();
  // Called with the schema window before it is shown (tests and scripts
  // look at it, or close it).
  std::function<void(QDialog& window)> OnSchemaShown;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBars();
  void CreatePages();
  void CreateStatusBar();
  void FirstActivation();
  void Redraw(uint32_t changes);
  void RedrawTablesList();
  void RedrawReopenMenus();
  void RedrawActions();
  void OpenLinkPicker(int column);
  void ShowInfo();
  QAction* NewAction(const char* name, const QString& caption, bool available = true);

  std::unique_ptr<TZrvDialogServices> FOwnServices;
  TZrvViewerServices* FServices;
  std::unique_ptr<TZrvViewerController> FController;
  std::vector<std::string> FArguments;
  std::string FCurrentFolder;
  bool FActivated = false;
  QTimer FRefreshTimer;

  // Child widgets (owned by Qt's parent chain).
  TqVDbGrid* FGrid = nullptr;
  TZrvDBNavigator* FNavigator = nullptr;
  QSplitter* FMainSplitter = nullptr;
  QTabWidget* FPages = nullptr;
  QTreeWidget* FTablesListView = nullptr;
  QComboBox* FLocationBox = nullptr;
  QComboBox* FIndexBox = nullptr;
  QComboBox* FFilterHistory = nullptr;
  QPlainTextEdit* FSqlData = nullptr;
  QTableWidget* FParameterEditor = nullptr;
  QMenu* FDataSetReopenMenu = nullptr;
  QMenu* FDatabaseReopenMenu = nullptr;
  QLabel* FStatusPanels[4] = {};

  // Commands, named as the window's actions.
  QAction* FOpenDatabaseAct = nullptr;
  QAction* FNewDatabaseAct = nullptr;
  QAction* FCloseDatabaseAct = nullptr;
  QAction* FConvertDBAct = nullptr;
  QAction* FAddTableAct = nullptr;
  QAction* FRemoveFromDBAct = nullptr;
  QAction* FSwitchDatabaseAct = nullptr;
  QAction* FOpenTableAct = nullptr;
  QAction* FNewTableAct = nullptr;
  QAction* FNewQueryAct = nullptr;
  QAction* FOpenQueryAct = nullptr;
  QAction* FSaveQueryAct = nullptr;
  QAction* FExecuteQueryAct = nullptr;
  QAction* FCloseAct = nullptr;
  QAction* FAlterTableAct = nullptr;
  QAction* FSortByAct = nullptr;
  QAction* FTransferAct = nullptr;
  QAction* FNetMonitorAct = nullptr;
  QAction* FEmptyTableAct = nullptr;
  QAction* FDeleteRecordsAct = nullptr;
  QAction* FFulltextIndexAct = nullptr;
  QAction* FRenameTableAct = nullptr;
  QAction* FCheckTableAct = nullptr;
  QAction* FDeleteTableAct = nullptr;
  QAction* FLocateAct = nullptr;
  QAction* FFilterDlgAct = nullptr;
  QAction* FShowStructureAct = nullptr;
  QAction* FFilterAct = nullptr;
  QAction* FAutoFilterAct = nullptr;
  QAction* FSQLHistoryPrevAct = nullptr;
  QAction* FSQLHistoryNextAct = nullptr;
  QAction* FEditParameterAct = nullptr;
  QAction* FShowSQLBuilderAct = nullptr;
  QAction* FCompressDBAct = nullptr;
  QAction* FExportToNewTableAct = nullptr;
  QAction* FExitAct = nullptr;
  QAction* FInfoAct = nullptr;
};

} // namespace zarvo
