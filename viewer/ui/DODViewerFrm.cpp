/*
 * Main window of the viewer, acting as the view of a TZrvViewerController that it owns. Menu, tool
 * bar and widget signals become controller commands. The controller reports what changed as a bit
 * mask through OnChanged, and Redraw uses it to refresh only the affected widgets. Construction
 * must create the actions first, then the menus and pages that use them, then the tool bars, whose
 * navigator needs the grid. The first show places the window from the stored settings and runs the
 * command line; closing stores the placement and shuts the controller down.
 */
#include "viewer/ui/DODViewerFrm.h"

#include "client/ZrvRecordSet.h"
#include "viewer/model/ZrvViewerTexts.h"
#include "viewer/ui/ADLForm.h"
#include "viewer/ui/ZrvDBNavigator.h"
#include "viewer/ui/ZrvSchemaForm.h"
#include "viewer/ui/qVDbGrid.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zarvo {

namespace {

// Converts with the explicit length, since a string_view need not end in a null character. The
// text is taken as UTF-8.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Status tip of each action created as unavailable; it goes through tr like the captions.
constexpr const char* kNotAvailable = "Not available in this version";

} // namespace

DODViewerFrm::DODViewerFrm(TZrvViewerConnection& connection, std::string settingsPath,
                           TZrvViewerServices* services, QWidget* parent)
    : QMainWindow(parent) {
  // Without given services the window creates and owns a TZrvDialogServices. FServices points at
  // whichever services are in use for the rest of the window's life.
  if (services == nullptr) {
    FOwnServices = std::make_unique<TZrvDialogServices>(this);
    services = FOwnServices.get();
  }
  FServices = services;
  FController =
      std::make_unique<TZrvViewerController>(connection, *FServices, std::move(settingsPath));
  setObjectName(QStringLiteral("DODViewerFrm"));

  CreateActions();
  CreateMenus();
  CreatePages();
  CreateToolBars();
  CreateStatusBar();

  // Each tick asks the controller to refresh. The interval is set in Redraw when vcTimer is
  // reported.
  connect(&FRefreshTimer, &QTimer::timeout, this, [this] { FController->RefreshTick(); });
  // Hooked before LoadSettings, so changes reported while loading already reach Redraw.
  FController->OnChanged = [this](uint32_t changes) { Redraw(changes); };
  FController->LoadSettings();
  // The first redraw covers every part except the opened table and the SQL text, which are drawn
  // only once the controller reports them.
  Redraw(0xFFFFFFFFu & ~uint32_t(vcTableOpened | vcStatement));
}

DODViewerFrm::~DODViewerFrm() {
  // FController and FGrid outlive this body: the controller goes with the members, and the grid
  // goes later with the QMainWindow base. Clearing the callback keeps late reports from reaching a
  // half-destroyed window. Detaching the grid keeps it from touching the controller's data source
  // after the controller is gone.
  FController->OnChanged = nullptr;
  FGrid->SetDataSource(nullptr);
}

// Only stored here; the arguments reach the controller on the first show, after the window is
// placed.
void DODViewerFrm::SetCommandLine(std::vector<std::string> arguments, std::string currentFolder) {
  FArguments = std::move(arguments);
  FCurrentFolder = std::move(currentFolder);
}

QLabel& DODViewerFrm::StatusPanel(int number) {
  // Panels are numbered 1 to 4 and any other number is clamped, so 0 gives panel 1 and 9 gives
  // panel 4.
  return *FStatusPanels[std::clamp(number, 1, 4) - 1];
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

QAction* DODViewerFrm::NewAction(const char* name, const QString& caption, bool available) {
  // Every action is a child of the window. One built as unavailable is disabled and explains why
  // in its status tip.
  auto* action = new QAction(caption, this);
  action->setObjectName(QString::fromLatin1(name));
  if (!available) {
    action->setEnabled(false);
    action->setStatusTip(tr(kNotAvailable));
  }
  return action;
}

void DODViewerFrm::CreateActions() {
  QStyle* look = style();
  FOpenDatabaseAct = NewAction("OpenDatabaseAct", tr("Open..."));
  FOpenDatabaseAct->setIcon(look->standardIcon(QStyle::SP_DirOpenIcon));
  FOpenDatabaseAct->setToolTip(tr("Open Database"));
  FNewDatabaseAct = NewAction("NewDatabaseAct", tr("New..."), false);
  FCloseDatabaseAct = NewAction("CloseDatabaseAct", tr("Close"));
  FConvertDBAct = NewAction("ConvertDBAct", tr("Import Tables..."), false);
  FAddTableAct = NewAction("AddTableAct", tr("Add Table..."), false);
  FRemoveFromDBAct = NewAction("RemoveFromDBAct", tr("Remove from Database..."), false);
  FSwitchDatabaseAct = NewAction("SwitchDatabaseAct", tr("Switch Database..."));
  FOpenTableAct = NewAction("OpenTableAct", tr("&Table..."));
  FOpenTableAct->setIcon(look->standardIcon(QStyle::SP_DialogOpenButton));
  FOpenTableAct->setToolTip(tr("Open Table"));
  FNewTableAct = NewAction("NewTableAct", tr("&Table..."), false);
  FNewTableAct->setIcon(look->standardIcon(QStyle::SP_FileDialogNewFolder));
  FNewTableAct->setToolTip(tr("New Table"));
  FNewQueryAct = NewAction("NewQueryAct", tr("&Query..."));
  FOpenQueryAct = NewAction("OpenQueryAct", tr("&Query..."));
  FOpenQueryAct->setIcon(look->standardIcon(QStyle::SP_DialogOpenButton));
  FOpenQueryAct->setToolTip(tr("Open Query"));
  FSaveQueryAct = NewAction("SaveQueryAct", tr("&Save Query..."));
  FSaveQueryAct->setIcon(look->standardIcon(QStyle::SP_DialogSaveButton));
  FExecuteQueryAct = NewAction("ExecuteQueryAct", tr("Run Query "), false);
  FExecuteQueryAct->setIcon(look->standardIcon(QStyle::SP_MediaPlay));
  FExecuteQueryAct->setShortcut(QKeySequence(Qt::Key_F9));
  FCloseAct = NewAction("CloseAct", tr("&Close"));
  FAlterTableAct = NewAction("AlterTableAct", tr("&Properties..."), false);
  FSortByAct = NewAction("SortByAct", tr("&Sort by..."));
  FTransferAct = NewAction("TransferAct", tr("&Export/Import Records..."), false);
  FNetMonitorAct = NewAction("NetMonitorAct", tr("Table Usage..."), false);
  FEmptyTableAct = NewAction("EmptyTableAct", tr("&Empty..."), false);
  FDeleteRecordsAct = NewAction("DeleteRecordsAct", tr("Delete Records..."));
  FFulltextIndexAct = NewAction("FulltextIndexAct", tr("&Create Fulltext Index..."), false);
  FRenameTableAct = NewAction("RenameTableAct", tr("&Rename Table..."), false);
  FCheckTableAct = NewAction("CheckTableAct", tr("&Maintain..."), false);
  FDeleteTableAct = NewAction("DeleteTableAct", tr("&Delete..."), false);
  FLocateAct = NewAction("LocateAct", tr("Search Record ..."), false);
  FLocateAct->setIcon(look->standardIcon(QStyle::SP_FileDialogContentsView));
  FLocateAct->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  FFilterDlgAct = NewAction("FilterDlgAct", tr("..."), false);
  FFilterDlgAct->setToolTip(tr("Filter Wizard"));
  FShowStructureAct = NewAction("ShowStructureAct", tr("View Schema..."));
  FFilterAct = NewAction("FilterAct", tr("Toggle Filter"));
  // Built as available but disabled until RedrawActions enables it. It is checkable, so its
  // checked state carries the on/off flag to ApplyFilter.
  FFilterAct->setEnabled(false);
  FFilterAct->setCheckable(true);
  FFilterAct->setIcon(look->standardIcon(QStyle::SP_FileDialogDetailedView));
  FAutoFilterAct = NewAction("AutoFilterAct", tr("AutoFilter"), false);
  FAutoFilterAct->setIconText(tr("Filter by Selection"));
  FAutoFilterAct->setToolTip(tr("Filter by Selection"));
  FSQLHistoryPrevAct = NewAction("SQLHistoryPrevAct", tr("Previous SQL Statement"), false);
  FSQLHistoryPrevAct->setIcon(look->standardIcon(QStyle::SP_ArrowBack));
  FSQLHistoryNextAct = NewAction("SQLHistoryNextAct", tr("Next SQL Statement"), false);
  FSQLHistoryNextAct->setIcon(look->standardIcon(QStyle::SP_ArrowForward));
  FEditParameterAct = NewAction("EditParameterAct", tr("Edit Parameter"), false);
  FShowSQLBuilderAct = NewAction("ShowSQLBuilderAct", tr("SQL Builder..."), false);
  FCompressDBAct = NewAction("CompressDBAct", tr("&Compress Database"), false);
  FExportToNewTableAct = NewAction("ExportToNewTableAct", tr("Export to &New Table..."), false);
  FExitAct = NewAction("ExitAct", tr("Exit"));
  FInfoAct = NewAction("InfoAct", tr("&Info..."));

  // Commands without arguments go straight to c, the controller owned by this window.
  TZrvViewerController& c = *FController;
  connect(FOpenDatabaseAct, &QAction::triggered, this, [&c] { c.OpenDatabaseCommand(); });
  connect(FSwitchDatabaseAct, &QAction::triggered, this, [&c] { c.SwitchDatabaseCommand(); });
  connect(FCloseDatabaseAct, &QAction::triggered, this, [&c] { c.CloseDatabase(); });
  connect(FOpenTableAct, &QAction::triggered, this, [&c] { c.OpenTableCommand(); });
  connect(FNewQueryAct, &QAction::triggered, this, [&c] { c.NewQuery(); });
  connect(FOpenQueryAct, &QAction::triggered, this, [&c] { c.OpenQueryCommand(); });
  connect(FSaveQueryAct, &QAction::triggered, this, [&c] { c.SaveQueryCommand(); });
  connect(FCloseAct, &QAction::triggered, this, [&c] { c.CloseDataSet(); });
  connect(FDeleteRecordsAct, &QAction::triggered, this, [&c] { c.DeleteAllRecords(); });
  connect(FShowStructureAct, &QAction::triggered, this, &DODViewerFrm::ShowSchema);
  // Exit closes the window, so it takes the same path as any close and reaches closeEvent.
  connect(FExitAct, &QAction::triggered, this, &QWidget::close);
  connect(FInfoAct, &QAction::triggered, this, &DODViewerFrm::ShowInfo);
}

void DODViewerFrm::CreateMenus() {
  QMenu* database = menuBar()->addMenu(tr("Database"));
  database->addAction(FNewDatabaseAct);
  database->addAction(FAddTableAct);
  database->addAction(FOpenDatabaseAct);
  database->addAction(FSwitchDatabaseAct);
  // The reopen submenus start empty; RedrawReopenMenus fills them and hides a submenu while it has
  // no entries.
  FDatabaseReopenMenu = database->addMenu(tr("Reopen"));
  FDatabaseReopenMenu->setObjectName(QStringLiteral("DatabaseReopenMenu"));
  database->addAction(FConvertDBAct);
  database->addAction(FCloseDatabaseAct);
  database->addSeparator();
  database->addAction(FExitAct);

  QMenu* dataSet = menuBar()->addMenu(tr("&Data Set"));
  QMenu* newMenu = dataSet->addMenu(tr("&New"));
  newMenu->addAction(FNewTableAct);
  newMenu->addAction(FNewQueryAct);
  QMenu* openMenu = dataSet->addMenu(tr("&Open"));
  openMenu->addAction(FOpenTableAct);
  openMenu->addAction(FOpenQueryAct);
  FDataSetReopenMenu = dataSet->addMenu(tr("&Reopen"));
  FDataSetReopenMenu->setObjectName(QStringLiteral("DataSetReopenMenu"));
  dataSet->addAction(FCloseAct);
  dataSet->addSeparator();
  dataSet->addAction(FSaveQueryAct);
  dataSet->addAction(FExportToNewTableAct);
  dataSet->addAction(FShowStructureAct);

  QMenu* table = menuBar()->addMenu(tr("&Table"));
  table->addAction(FAlterTableAct);
  table->addAction(FCheckTableAct);
  table->addAction(FFulltextIndexAct);
  table->addSeparator();
  table->addAction(FSortByAct);
  table->addAction(FTransferAct);
  table->addSeparator();
  table->addAction(FDeleteRecordsAct);
  table->addAction(FEmptyTableAct);
  table->addAction(FDeleteTableAct);
  table->addAction(FRemoveFromDBAct);

  QMenu* tools = menuBar()->addMenu(tr("T&ools"));
  tools->addAction(FCompressDBAct);
  tools->addAction(FNetMonitorAct);

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(FInfoAct);
}

void DODViewerFrm::CreatePages() {
  // The vertical splitter holds the page control above the grid. Its sizes are restored on the
  // first show and saved on close.
  FMainSplitter = new QSplitter(Qt::Vertical, this);
  FMainSplitter->setObjectName(QStringLiteral("MainSplitter"));
  FMainSplitter->setChildrenCollapsible(false);

  FPages = new QTabWidget(FMainSplitter);
  FPages->setObjectName(QStringLiteral("MasterPGControl"));
  FPages->setDocumentMode(true);

  // "Tables": the tables list with its tool bar beside it, so that the list
  // keeps the height of the page.
  auto* tablesPage = new QWidget(FPages);
  auto* tablesLayout = new QHBoxLayout(tablesPage);
  tablesLayout->setContentsMargins(0, 0, 0, 0);
  tablesLayout->setSpacing(0);
  auto* tablesTools = new QToolBar(tablesPage);
  tablesTools->setOrientation(Qt::Vertical);
  tablesTools->setIconSize(QSize(16, 16));
  tablesTools->addAction(FOpenTableAct);
  tablesTools->addAction(FNewTableAct);
  FTablesListView = new QTreeWidget(tablesPage);
  FTablesListView->setObjectName(QStringLiteral("TablesListView"));
  FTablesListView->setHeaderLabels({tr("Tablename")});
  FTablesListView->setRootIsDecorated(false);
  FTablesListView->setUniformRowHeights(true);
  FTablesListView->setAllColumnsShowFocus(true);
  tablesLayout->addWidget(tablesTools);
  tablesLayout->addWidget(FTablesListView, 1);
  FPages->addTab(tablesPage, tr("Tables"));
  // Both a click and an activation choose the entry. The controller gets the row index, which
  // matches its TablesList order because RedrawTablesList adds the rows in that order.
  const auto choose = [this](QTreeWidgetItem* item) {
    if (item != nullptr) FController->ChooseTablesEntry(FTablesListView->indexOfTopLevelItem(item));
  };
  connect(FTablesListView, &QTreeWidget::itemClicked, this, choose);
  connect(FTablesListView, &QTreeWidget::itemActivated, this, choose);

  // "SQL": the statement, its tool bar and the parameter editor.
  auto* sqlPage = new QWidget(FPages);
  auto* sqlLayout = new QVBoxLayout(sqlPage);
  sqlLayout->setContentsMargins(4, 4, 4, 4);
  sqlLayout->setSpacing(2);
  auto* sqlHead = new QHBoxLayout();
  sqlHead->addWidget(new QLabel(tr("SQL Statement"), sqlPage));
  sqlHead->addStretch(1);
  auto* sqlTools = new QToolBar(sqlPage);
  sqlTools->setIconSize(QSize(16, 16));
  sqlTools->addAction(FExecuteQueryAct);
  sqlTools->addAction(FSQLHistoryPrevAct);
  sqlTools->addAction(FSQLHistoryNextAct);
  sqlTools->addAction(FShowSQLBuilderAct);
  sqlTools->addSeparator();
  sqlTools->addAction(FOpenQueryAct);
  sqlTools->addAction(FSaveQueryAct);
  sqlHead->addWidget(sqlTools);
  auto* sqlSplitter = new QSplitter(Qt::Horizontal, sqlPage);
  FSqlData = new QPlainTextEdit(sqlSplitter);
  FSqlData->setObjectName(QStringLiteral("SQLData"));
  FSqlData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FSqlData->setPlaceholderText(tr("SELECT * FROM ..."));
  FParameterEditor = new QTableWidget(0, 2, sqlSplitter);
  FParameterEditor->setObjectName(QStringLiteral("QueryParameterListEditor"));
  FParameterEditor->setHorizontalHeaderLabels({tr("Parameter"), tr("Value")});
  FParameterEditor->horizontalHeader()->setStretchLastSection(true);
  FParameterEditor->verticalHeader()->hide();
  sqlLayout->addLayout(sqlHead);
  sqlLayout->addWidget(sqlSplitter, 1);
  FPages->addTab(sqlPage, tr("SQL"));
  // Every edit sends the whole text to the controller. Redraw blocks this signal while it sets the
  // text, so a statement coming from the controller is not sent back.
  connect(FSqlData, &QPlainTextEdit::textChanged, this,
          [this] { FController->SetStatement(FSqlData->toPlainText().toStdString()); });
  // Tab 1 is the SQL page and any other index means Tables; Redraw maps the page back with the
  // same numbers.
  connect(FPages, &QTabWidget::currentChanged, this,
          [this](int index) { FController->SetPage(index == 1 ? vpSql : vpTables); });

  FGrid = new TqVDbGrid(FMainSplitter);
  FGrid->setObjectName(QStringLiteral("DBGrid"));
  FGrid->SetServices(FServices);
  // The grid shows the controller's data source, and the controller in turn is given the grid's
  // model.
  FGrid->SetDataSource(&FController->DataSource());
  connect(FGrid, &TqVDbGrid::LinkCellActivated, this, &DODViewerFrm::OpenLinkPicker);
  FController->SetGridModel(&FGrid->Model());
  // A click on a column header sorts by that column; the header shows the
  // order (Redraw).
  connect(FGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // Commits any open cell editor first, so a value being typed is posted before the rows are
    // reordered.
    FGrid->CommitEditor();
    FController->SortByColumn(column);
  });
  // The grid's refresh and error-detail hooks are answered by the controller.
  FGrid->OnRefresh = [this] { return FController->RefreshTable(); };
  FGrid->OnErrorDetail = [this](const std::string& message) {
    return FController->LockRefusalDetail(message);
  };

  FMainSplitter->addWidget(FPages);
  FMainSplitter->addWidget(FGrid);
  // Extra height goes to the grid, and the page control keeps its size when the window is resized.
  FMainSplitter->setStretchFactor(0, 0);
  FMainSplitter->setStretchFactor(1, 1);
  setCentralWidget(FMainSplitter);
}

void DODViewerFrm::CreateToolBars() {
  QToolBar* database = addToolBar(tr("Database"));
  database->setObjectName(QStringLiteral("DatabaseToolBar"));
  database->setMovable(false);
  database->setIconSize(QSize(16, 16));
  auto* label = new QLabel(tr("Database: "), database);
  label->setContentsMargins(4, 0, 0, 0);
  database->addWidget(label);
  FLocationBox = new QComboBox(database);
  FLocationBox->setObjectName(QStringLiteral("DBLocationComboBox"));
  FLocationBox->setEditable(true);
  FLocationBox->setInsertPolicy(QComboBox::NoInsert);
  FLocationBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  FLocationBox->setMinimumContentsLength(36);
  database->addWidget(FLocationBox);
  database->addAction(FOpenDatabaseAct);
  // Choosing an item from the list and finishing an edit of the text both send the current text to
  // the controller as the entered location.
  const auto entered = [this] {
    FController->LocationEntered(FLocationBox->currentText().toStdString());
  };
  connect(FLocationBox, &QComboBox::activated, this, entered);
  connect(FLocationBox->lineEdit(), &QLineEdit::editingFinished, this, entered);

  QToolBar* sorting = addToolBar(tr("Sorting"));
  sorting->setObjectName(QStringLiteral("SortingToolBar"));
  sorting->setMovable(false);
  auto* sortLabel = new QLabel(tr("Sorting Order "), sorting);
  sortLabel->setContentsMargins(6, 0, 0, 0);
  sorting->addWidget(sortLabel);
  FIndexBox = new QComboBox(sorting);
  FIndexBox->setObjectName(QStringLiteral("IndexBox"));
  FIndexBox->setMinimumContentsLength(14);
  FIndexBox->setEnabled(false);
  FIndexBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  sorting->addWidget(FIndexBox);
  connect(FIndexBox, &QComboBox::activated, this,
          [this](int entry) { FController->ChooseSortEntry(entry); });
  // "&Sort by..." drops the box down.
  connect(FSortByAct, &QAction::triggered, this, [this] {
    // The popup opens only while sorting is available.
    if (FIndexBox->isEnabled()) FIndexBox->showPopup();
  });

  addToolBarBreak();
  // The navigator needs the grid, so the tool bars are built after the pages.
  FNavigator = new TZrvDBNavigator(*FGrid, FController->DataSource(), this);
  FNavigator->setObjectName(QStringLiteral("Navigator"));
  FNavigator->setMovable(false);
  addToolBar(FNavigator);
  FNavigator->addSeparator();
  FNavigator->addAction(FLocateAct);
  FNavigator->addAction(FAutoFilterAct);
  FNavigator->addAction(FFilterDlgAct);
  FNavigator->addAction(FFilterAct);
  FFilterHistory = new QComboBox(FNavigator);
  FFilterHistory->setObjectName(QStringLiteral("FilterHistory"));
  FFilterHistory->setEditable(true);
  FFilterHistory->setMinimumContentsLength(16);
  FFilterHistory->setEnabled(false);
  FFilterHistory->setInsertPolicy(QComboBox::NoInsert); // the controller keeps the history
  FFilterHistory->setToolTip(tr("Filter condition (ZarvoPL), for example Price > 10 and "
                                "Name like 'C*'; Enter applies it"));
  FFilterHistory->setMinimumContentsLength(28);
  FNavigator->addWidget(FFilterHistory);
  // Enter in the box, or the toggle, applies the condition; a refused one
  // is shown as a message and leaves the table open.
  const auto apply = [this](bool on) {
    FController->ApplyFilter(FFilterHistory->currentText().toStdString(), on);
  };
  connect(FFilterHistory->lineEdit(), &QLineEdit::returnPressed, this, [apply] { apply(true); });
  connect(FFilterHistory, &QComboBox::activated, this, [apply] { apply(true); });
  connect(FFilterAct, &QAction::triggered, this, apply);
}

void DODViewerFrm::CreateStatusBar() {
  // Panels 0 and 2 hold fixed captions. Panels 1 and 3 start empty and get the record count and
  // the record number in Redraw.
  const char* names[4] = {"Records", "", "RecNo", ""};
  const int widths[4] = {60, 90, 50, 90};
  for (int i = 0; i < 4; ++i) {
    FStatusPanels[i] = new QLabel(tr(names[i]), statusBar());
    FStatusPanels[i]->setMinimumWidth(widths[i]);
    FStatusPanels[i]->setFrameShape(QFrame::StyledPanel);
    FStatusPanels[i]->setContentsMargins(4, 0, 4, 0);
    statusBar()->addWidget(FStatusPanels[i]);
  }
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

void DODViewerFrm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FActivated makes the first show the only one that places the window and processes the command
  // line; later shows skip this.
  if (!FActivated) {
    FActivated = true;
    FirstActivation();
  }
}

void DODViewerFrm::FirstActivation() {
  const TZrvWindowPlacement& stored = FController->Settings().Position;
  // Placement comes from the stored position and the available screen area, with 1024 x 768 used
  // when the window has no screen yet.
  const QRect desktop = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  const TZrvWindowGeometry placed = PlaceMainWindow(stored, desktop.width(), desktop.height());
  resize(placed.Bounds.Width, placed.Bounds.Height);
  move(placed.Bounds.Left, placed.Bounds.Top);
  // The grid gets the rest of the height, but at least 100. A 600-pixel window with a 200-pixel
  // panel gives {200, 400}; a 250-pixel window gives {200, 100}.
  FMainSplitter->setSizes(
      {placed.MainPanelHeight, std::max(placed.Bounds.Height - placed.MainPanelHeight, 100)});
  // Maximizing after resize and move leaves the stored bounds as the normal geometry to restore
  // to.
  if (placed.WindowState == wsMaximized) setWindowState(windowState() | Qt::WindowMaximized);

  // The command line runs only after placement, so whatever it opens appears in the final layout.
  FController->ProcessCommandLine(FArguments, FCurrentFolder);
  FParameterEditor->hide();
}

void DODViewerFrm::closeEvent(QCloseEvent* event) {
  TZrvWindowPlacement& stored = FController->Settings().Position;
  // A maximized or minimized window reports its current frame, so normalGeometry is stored instead
  // to keep the size to restore to.
  stored.WindowState = isMaximized() ? wsMaximized : isMinimized() ? wsMinimized : wsNormal;
  if (stored.WindowState == wsNormal) {
    stored.Left = pos().x();
    stored.Top = pos().y();
    stored.Width = width();
    stored.Height = height();
  } else {
    const QRect normal = normalGeometry();
    stored.Left = normal.x();
    stored.Top = normal.y();
    stored.Width = normal.width();
    stored.Height = normal.height();
  }
  // When the splitter reports no sizes, the minimum panel height is stored.
  stored.MainPanelHeight = FMainSplitter->sizes().value(0, kMinMainPanelHeight);
  FGrid->CommitEditor(); // what is typed is posted with the row
  // The timer stops before Shutdown, so no refresh tick runs against a controller that is shutting
  // down.
  FRefreshTimer.stop();
  FController->Shutdown();
  event->accept();
}

// ---------------------------------------------------------------------------
// Drawing the controller's state
// ---------------------------------------------------------------------------

void DODViewerFrm::Redraw(uint32_t changes) {
  // Each bit in changes redraws one part only. Widgets whose signals feed the controller are
  // filled under a QSignalBlocker, so drawing the controller's state is not reported back to it as
  // a user action.
  TZrvViewerController& c = *FController;
  if (changes & vcCaption) {
    setWindowTitle(Q(c.Caption()));
    FTransferAct->setText(Q(c.ImportExportCaption()));
  }
  if (changes & vcTablesList) RedrawTablesList();
  if (changes & vcRecentMenus) RedrawReopenMenus();
  if (changes & vcLocation) {
    const QSignalBlocker block(FLocationBox);
    FLocationBox->clear();
    for (const std::string& item : c.LocationItems())
      FLocationBox->addItem(Q(item));
    // When the location is not among the items, findText gives -1 and no item is selected, but the
    // edit text still shows the location.
    const int current = FLocationBox->findText(Q(c.LocationText()), Qt::MatchFixedString);
    FLocationBox->setCurrentIndex(current);
    FLocationBox->setEditText(Q(c.LocationText()));
  }
  if (changes & vcStatus) {
    FStatusPanels[1]->setText(Q(c.RecordCountText()));
    FStatusPanels[3]->setText(Q(c.RecNoText()));
  }
  if (changes & vcPage) {
    const QSignalBlocker block(FPages);
    // vpSql maps to tab 1 and every other page to tab 0, the reverse of the currentChanged
    // handler.
    FPages->setCurrentIndex(c.Page() == vpSql ? 1 : 0);
  }
  if (changes & vcStatement) {
    const QSignalBlocker block(FSqlData);
    FSqlData->setPlainText(Q(c.Statement()));
  }
  if (changes & vcSortBox) {
    const QSignalBlocker block(FIndexBox);
    FIndexBox->clear();
    for (const std::string& entry : c.SortEntries())
      FIndexBox->addItem(Q(entry));
    FIndexBox->setCurrentIndex(c.SortEntry());
  }
  if (changes & vcTimer) {
    const int32_t interval = c.RefreshTimerInterval();
    // A positive interval starts or restarts the timer; zero or less stops it.
    if (interval > 0)
      FRefreshTimer.start(interval);
    else
      FRefreshTimer.stop();
  }
  if (changes & vcTableOpened) {
    // An empty name is passed when no table is open.
    FGrid->SetTableName(c.Table() ? c.Table()->TableName() : std::string());
    FGrid->AdjustForTable();
  }
  // The indicator is redrawn when a table opens as well as when the sort column changes. A
  // negative SortColumn hides it.
  if (changes & (vcSortColumn | vcTableOpened)) {
    QHeaderView* header = FGrid->horizontalHeader();
    header->setSortIndicatorShown(c.SortColumn() >= 0);
    if (c.SortColumn() >= 0)
      header->setSortIndicator(c.SortColumn(),
                               c.SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
  }
  if (changes & vcFilter) {
    const QSignalBlocker block(FFilterHistory);
    FFilterHistory->clear();
    for (const std::string& entry : c.FilterHistory())
      FFilterHistory->addItem(Q(entry));
    FFilterHistory->setEditText(Q(c.FilterText()));
    // No blocker is needed here: setChecked emits toggled, while ApplyFilter is bound to
    // triggered.
    FFilterAct->setChecked(c.Filtered());
  }
  if (changes & vcActions) RedrawActions();
}

// Puts the condition in the box and emits returnPressed, which runs the same apply(true) path as
// typing it and pressing Enter.
void DODViewerFrm::TypeFilter(const std::string& condition) {
  FFilterHistory->setEditText(Q(condition));
  emit FFilterHistory->lineEdit()->returnPressed();
}

void DODViewerFrm::RedrawTablesList() {
  const TZrvViewerController& c = *FController;
  const std::vector<std::string>& entries = c.TablesList();
  // The list is rebuilt only when the names differ in count or text, so an unchanged list keeps
  // its items and scroll position.
  bool same = FTablesListView->topLevelItemCount() == int(entries.size());
  for (int i = 0; same && i < int(entries.size()); ++i)
    same = FTablesListView->topLevelItem(i)->text(0) == Q(entries[size_t(i)]);
  if (!same) {
    FTablesListView->clear();
    const QIcon tableIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::string& entry : entries) {
      auto* item = new QTreeWidgetItem(FTablesListView, {Q(entry)}); // owned by the list
      // Placeholder entries get no table icon.
      if (!c.TablesListIsPlaceholder()) item->setIcon(0, tableIcon);
    }
  }
  const int selected = c.SelectedTableEntry();
  // The selection is set with the list's signals blocked, so the controller's own choice is not
  // reported back.
  const QSignalBlocker block(FTablesListView);
  if (selected >= 0)
    FTablesListView->setCurrentItem(FTablesListView->topLevelItem(selected));
  else
    FTablesListView->clearSelection();
}

void DODViewerFrm::RedrawReopenMenus() {
  const auto fill = [this](QMenu& menu, const std::vector<TZrvReopenEntry>& entries) {
    menu.clear();
    for (const TZrvReopenEntry& entry : entries) {
      if (entry.Separator) {
        menu.addSeparator();
        continue;
      }
      QAction* action = menu.addAction(Q(entry.Caption));
      action->setCheckable(entry.Checked);
      action->setChecked(entry.Checked);
      // Each entry is captured by value, so the action keeps its entry after the controller's list
      // changes. menu.clear removes the old actions on the next fill.
      connect(action, &QAction::triggered, this, [this, entry] { FController->Reopen(entry); });
    }
    // A menu without entries is hidden.
    menu.menuAction()->setVisible(!entries.empty());
  };
  fill(*FDataSetReopenMenu, FController->DataSetReopenMenu());
  fill(*FDatabaseReopenMenu, FController->DatabaseReopenMenu());
}

void DODViewerFrm::RedrawActions() {
  const TZrvActionStates actions = FController->Actions();
  FCloseDatabaseAct->setEnabled(actions.CloseDatabase);
  FSaveQueryAct->setEnabled(actions.SaveQuery);
  FCloseAct->setEnabled(actions.Close);
  FDeleteRecordsAct->setEnabled(actions.DeleteRecords);
  // Sort enables both the menu action and the index box, and Filter enables both the history box
  // and the toggle.
  FSortByAct->setEnabled(actions.Sort);
  FShowStructureAct->setEnabled(actions.ViewSchema);
  FIndexBox->setEnabled(actions.Sort);
  FFilterHistory->setEnabled(actions.Filter);
  FFilterAct->setEnabled(actions.Filter);
  FNavigator->UpdateActions();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void DODViewerFrm::OpenLinkPicker(int column) {
  // The column is mapped to a field through the grid's model; a column without a field does
  // nothing.
  client::TZrvField* field = FGrid->Model().FieldAt(column);
  if (field == nullptr) return;
  std::unique_ptr<TZrvViewerTable> linked = FController->OpenLinkedTable(*field);
  // When the controller returns no table, no picker is shown.
  if (!linked) return;
  int64_t current = 0;
  try {
    // A null or unreadable cell value gives 0, so the picker has no record to look for.
    current = field->IsNull() ? 0 : field->AsInteger();
  } catch (const std::exception&) {
    current = 0;
  }
  // The picker borrows linked, which is declared first and so outlives it. On OK the chosen id is
  // passed as is, and that id is 0 when the linked table has no AutoInc column.
  TADLForm picker(*linked, current, FServices, this);
  if (picker.exec() == QDialog::Accepted) FController->StoreLink(*field, picker.RecordId());
}

void DODViewerFrm::ShowSchema() {
  // Commits the open cell editor first. An empty table name from Schema means there is nothing to
  // show.
  FGrid->CommitEditor();
  const TZrvSchemaView schema = FController->Schema();
  if (schema.TableName.empty()) return;
  TZrvSchemaForm form(schema, this);
  // OnSchemaShown can inspect or adjust the form before it runs modally.
  if (OnSchemaShown) OnSchemaShown(form);
  form.exec();
}

void DODViewerFrm::ShowInfo() {
  FServices->Show(mkInformation, std::string(kApplicationTitle) +
                                     "\r\nThe workbench of the ZarvoDB database engine.\r\n"
                                     "Browse and edit the records of a database's tables.");
}

} // namespace zarvo
