// What the main window does, without its widgets: the connection, the shown
// table, the view mode and page, the tables list, captions, status texts,
// the enabling of commands, the recent lists and the settings file, the
// command line and query files. The window (viewer/ui/DODViewerFrm.h) draws
// this state and forwards the user's commands; everything that asks the user
// goes through TZrvViewerServices.
//
// View modes: vmNone (nothing shown), vmQuery (a statement's result, not
// available before the SQL engine is bound), vmTable (the table named by
// TableName()). Pages: vpTables and vpSql.
//
// Opening a database at a location (open command, location box, recent
// menu, command line, query files):
//   1. the refresh timer is paused; view mode none; the shown table is
//      closed (a pending edit is posted first);
//   2. disconnect (the tables list shows the connect placeholder, the
//      location is cleared); connect with the requested mode, errors
//      ignored;
//   3. the timer is restored; if connected the location becomes the first
//      recent database and the tables list is refilled, otherwise the
//      warning kCannotOpenReadWrite is shown.
//
// Tables list: the table names, or one placeholder: kConnectPlaceholder
// while disconnected (choosing it starts the open-database command),
// kNoEntryPlaceholder for a database without tables (choosing it does
// nothing). A refresh rebuilds the list only when the number of names
// changed.
//
// Opening a table (tables list, open command, recent menu, command line):
// the same table is only refreshed; another one is closed first. After it
// opened, the table becomes the first recent table (its data file, or
// database file "|" name inside a single-file database), every Link and
// Relation column's linked table is opened once to check it (warning
// kLinkedTablesMissing when any fails), and the window's caption names the
// table, marked "(ReadOnly)" when it cannot be changed. Failures are shown
// as the error's message and leave view mode none.
//
// Sort box: after a table opened it lists kSortNone and the table's
// indexes with kSortNone selected; it can be used in table view only.
// Choosing entry k > 0 orders the table by the index SortEntries()[k],
// kSortNone back in record order; a row being edited is posted first (or
// dropped when unchanged), and the row that was current stays current (the
// first row when it has left the view). A failure is shown and the box
// shows the order that holds. Every switch of the view mode selects
// kSortNone and puts the table back in record order.
//
// Header sort: a click on a column's header orders the grid by that
// column, ascending, and a second click on the same column descending.
// When the table has an index over that column alone in that direction, the
// index is chosen as in the sort box (fast on any number of rows, and the
// box names it); otherwise the grid sorts the rows of the current view
// (TZrvGridModel::SortRows). SortColumn() and SortDescending() tell the
// header which order to show; choosing in the sort box, or any switch of
// the view mode, ends a header sort.
//
// View Schema: SchemaOf the shown table, read-only.
//
// Refresh (RefreshTable, the navigator's command): the shown table is read
// again as another program may have left it: its rows, and its indexes (the
// sort box lists an index made since; the order chosen stays while its
// index exists). The row that was current stays current. A row being
// edited is never posted behind the user's back: refresh waits until it is
// done. A refresh tick does the same when the table's files changed since
// they were read (anybody's change: this program's too), and otherwise only
// re-reads the rows.
//
// Changes are announced through OnChanged with the flags of what must be
// redrawn. Not thread-safe: lives on the GUI thread.
#pragma once

#include "client/ZrvDataSource.h"
#include "viewer/model/ZrvGridModel.h"
#include "viewer/model/ZrvRecentList.h"
#include "viewer/model/ZrvSchemaView.h"
#include "viewer/model/ZrvViewerConnection.h"
#include "viewer/model/ZrvViewerServices.h"
#include "viewer/model/ZrvViewerSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

enum TZrvViewMode { vmNone = 0, vmQuery = 1, vmTable = 2 };
enum TZrvViewerPage { vpTables, vpSql };

// What OnChanged asks the window to redraw.
enum TZrvViewerChange : uint32_t {
  vcTablesList = 1 << 0,   // TablesList(), SelectedTableEntry()
  vcCaption = 1 << 1,      // Caption(), ImportExportCaption()
  vcRecentMenus = 1 << 2,  // the Reopen submenus
  vcLocation = 1 << 3,     // LocationText(), LocationItems()
  vcStatus = 1 << 4,       // status bar texts
  vcPage = 1 << 5,         // Page()
  vcActions = 1 << 6,      // Actions()
  vcStatement = 1 << 7,    // Statement() was replaced (a query file was loaded)
  vcSortBox = 1 << 8,      // SortEntries()
  vcTimer = 1 << 9,        // RefreshTimerInterval()
  vcTableOpened = 1 << 10, // a table was opened: column widths to adjust
  vcSortColumn = 1 << 11,  // SortColumn(), SortDescending(): the header's sort mark
  vcFilter = 1 << 12       // FilterText(), Filtered(), FilterHistory()
};

inline constexpr std::string_view kLinkedTablesMissing =
    "Could not open linked table(s)\r\r\nSome columns may appear blank";
inline constexpr std::string_view kSortNone = "(None)";
inline constexpr size_t kFilterHistorySize = 20;
inline constexpr std::string_view kDeleteRecordsQuestion =
    "All records in the current view will be delete. Are you sure?";
inline constexpr std::string_view kQueryFileFilter = "SQL Query (*.sql)";
inline constexpr std::string_view kQueryFileExtensionName = "sql";
inline constexpr std::string_view kTableFileFilter = "ZarvoDB Table (*.dat)";
inline constexpr std::string_view kDatabaseFileFilter =
    "ZarvoDB Database (*.zrvd);;ZarvoDB Table (*.dat)";

// Which commands can be used now.
struct TZrvActionStates {
  bool CloseDatabase = false; // "Close" (database)
  bool SaveQuery = false;     // "&Save Query..."
  bool Close = false;         // "&Close" (data set)
  bool DeleteRecords = false; // "Delete Records..."
  bool Post = false;          // grid: the row being edited can be posted or cancelled
  bool Insert = false;        // grid: a row can be added
  bool Delete = false;        // grid: the current row can be deleted
  bool Navigate = false;      // grid: a table with rows is shown
  bool Sort = false;          // the sort box and "&Sort by...": table view
  bool ViewSchema = false;    // "View Schema...": the shown data set is open
  bool Filter = false;        // the filter box and "Toggle Filter": a table is shown
};

class TZrvViewerController : private client::TZrvDataLink {
public:
  // `connection` and `services` are borrowed and must outlive the
  // controller. `settingsPath` is the settings file ("" keeps no file).
  TZrvViewerController(TZrvViewerConnection& connection, TZrvViewerServices& services,
                       std::string settingsPath);
  ~TZrvViewerController() override;

  std::function<void(uint32_t changes)> OnChanged;

  // --- Start and stop -------------------------------------------------------
  // Reads the settings file (defaults when it cannot be read).
  void LoadSettings();
  // First activation: opens what `arguments` (without the program name)
  // name, relative to `currentFolder` (ZrvOpenRequest.h); an existing
  // folder is opened as a database also without its trailing "/". Failures
  // are ignored.
  void ProcessCommandLine(const std::vector<std::string>& arguments,
                          std::string_view currentFolder);
  // Closing the window: closes the table, disconnects and writes the
  // settings file (false when it could not be written).
  bool Shutdown();
  TZrvViewerSettings& Settings() { return FSettings; }
  const std::string& SettingsPath() const { return FSettingsPath; }

  // --- Databases ------------------------------------------------------------
  void OpenDatabase(std::string_view location, bool readOnly = false, bool exclusive = false);
  // The location box: opens `text` when it differs from the location.
  void LocationEntered(std::string_view text);
  // "Open...": asks for a single-file database or a table file and opens
  // that database (a table file's folder).
  void OpenDatabaseCommand();
  // "Switch Database...": asks for a database folder and opens it.
  void SwitchDatabaseCommand();
  // "Close": closes the table and disconnects.
  void CloseDatabase();
  bool Connected() const { return FConnection.Connected(); }
  // The connected location ("" when disconnected).
  const std::string& Location() const { return FLocation; }
  std::string LocationText() const { return FLocation; }
  const std::vector<std::string>& LocationItems() const {
    return FSettings.RecentDatabases.Items();
  }

  // --- Tables list ------------------------------------------------------------
  const std::vector<std::string>& TablesList() const { return FTablesList; }
  bool TablesListIsPlaceholder() const { return FTablesListPlaceholder; }
  // The entry of the open table; -1 when none.
  int SelectedTableEntry() const;
  // The user chose entry `index` of the tables list.
  void ChooseTablesEntry(int index);
  // Re-reads the table names; `onlyWhenCountChanged` as a refresh does.
  void RefreshTablesList(bool onlyWhenCountChanged);

  // --- Tables -----------------------------------------------------------------
  // Opens the table `name` of the connected database in table view.
  void OpenTable(std::string_view name);
  // "&Table..." (open): asks for a table file and opens it, switching the
  // database after asking when it lies elsewhere.
  void OpenTableCommand();
  // "&Close" (data set): closes what is shown; view mode none.
  void CloseDataSet();
  // "Delete Records...": deletes every row of the shown table after asking.
  void DeleteAllRecords();
  const std::string& TableName() const { return FTableName; }
  // The open table; null when none.
  TZrvViewerTable* Table() const { return FTable.get(); }
  // What the grid shows: the open table's record set in table view.
  client::TZrvDataSource& DataSource() { return FDataSource; }

  // --- Views ------------------------------------------------------------------
  void SetViewMode(TZrvViewMode mode);
  TZrvViewMode ViewMode() const { return FViewMode; }
  // Shows a page and runs the page-change handling.
  void SetPage(TZrvViewerPage page);
  TZrvViewerPage Page() const { return FPage; }
  const std::string& Caption() const { return FCaption; }
  const std::string& ImportExportCaption() const { return FImportExportCaption; }
  // Status bar panels 2 and 4: the record count and the current record
  // number, empty when nothing is shown.
  std::string RecordCountText() const;
  std::string RecNoText() const;
  TZrvActionStates Actions() const;
  // The sort box: kSortNone and the table's indexes, and the entry
  // selected (the order that holds).
  const std::vector<std::string>& SortEntries() const { return FSortEntries; }
  int SortEntry() const { return FSortEntry; }
  // The user chose entry `entry` of the sort box (see the file comment).
  // Ignored outside table view and for entries out of range.
  void ChooseSortEntry(int entry);
  // The grid whose rows a header sort orders (borrowed; null detaches).
  void SetGridModel(TZrvGridModel* grid) { FGrid = grid; }
  // A click on the header of grid column `column` (see the file comment).
  void SortByColumn(int column);
  int SortColumn() const { return FSortColumn; }
  bool SortDescending() const { return FSortDescending; }
  // "View Schema...": the shown table's columns and indexes.
  TZrvSchemaView Schema() const;
  // Refresh: reads the shown table again (see the file comment). False
  // when nothing was refreshed (no table, a row being edited, an error,
  // which is shown).
  bool RefreshTable();
  void RefreshTableQuietly();

  // --- Filter -----------------------------------------------------------------
  // The filter box of the Tables page: `text` is a ZarvoPL condition over
  // the shown table. With `on` the grid shows only the matching rows and a
  // text that is not blank moves to the top of the filter history; off (or
  // a blank text) shows every row. A condition the engine refuses is shown
  // as an error with the compiler's message and the place in the text;
  // filtering is then off, the table and the grid stay as they are.
  // Returns whether the filter is on afterwards.
  bool ApplyFilter(std::string_view text, bool on);
  const std::string& FilterText() const { return FFilterText; }
  bool Filtered() const { return FFiltered; }
  // Conditions used before, newest first (at most kFilterHistorySize).
  const std::vector<std::string>& FilterHistory() const { return FFilterHistory; }

  // --- Queries ----------------------------------------------------------------
  // The statement text (the SQL page's memo).
  const std::string& Statement() const { return FStatement; }
  void SetStatement(std::string_view text) { FStatement = text; }
  // "&Query..." (new): an empty statement on the SQL page.
  void NewQuery();
  // "&Query..." (open) and "&Save Query...": through the file chooser.
  void OpenQueryCommand();
  void SaveQueryCommand();
  // Loads a query file: closes what is shown, shows the SQL page, takes the
  // statement and opens the file's database. False when it cannot be read
  // (the error is shown).
  bool LoadQueryFile(const std::string& path);
  // Saves the statement with the database line. False on failure (shown).
  bool SaveQueryFile(const std::string& path);

  // --- Recent lists -----------------------------------------------------------
  std::vector<TZrvReopenEntry> DataSetReopenMenu() const;
  std::vector<TZrvReopenEntry> DatabaseReopenMenu() const;
  // Reopens an entry of either menu.
  void Reopen(const TZrvReopenEntry& entry);

  // --- Refresh timer ----------------------------------------------------------
  // The interval in milliseconds; 0 while the timer is off.
  int32_t RefreshTimerInterval() const;
  // A timer tick: refreshes the shown table when it is browsed; errors are
  // ignored. A table shared through its lock file is refreshed in place
  // when its change counter moved or another session keeps its write lock
  // (asking for the rows makes that session hand over what it posted), and
  // opened again only when a file of the table was made or removed (an
  // index). Other tables are opened again when their files changed.
  void RefreshTick();
  // For a refused table or record lock (`message` is the error's text):
  // who holds the shown table, "\nUsed by: Ann (write lock), Bert (editing
  // record 3)"; "" for other errors or when nobody can be named.
  std::string LockRefusalDetail(std::string_view message) const;

  // --- Link columns -----------------------------------------------------------
  // Opens the table a Link column points at, read-only, for the link picker;
  // null (with the error shown) when it cannot be opened.
  std::unique_ptr<TZrvViewerTable> OpenLinkedTable(const client::TZrvField& field);
  // Stores a record id picked for the current row's Link column: edits the
  // row unless it is being edited, and posts. An id that is not positive or
  // equals the cell's value changes nothing. False on failure (shown).
  bool StoreLink(client::TZrvField& field, int64_t recordId);

private:
  // TZrvDataLink: the status bar and commands follow the shown record set.
  void ActiveChanged() override;
  void StateChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled() override;

  void Changed(uint32_t changes);
  void ShowError(std::string_view message);
  void CloseShownTable();
  void Disconnected();
  void AttachTable();
  void CheckLinkedTables();
  void RunPageChange();
  void AddRecentTable();
  std::string RecentTableEntry() const;
  void OpenTableFile(std::string_view folder, std::string_view name);
  void ApplyOrder(std::string_view indexName);
  void ShowOrderThatHolds();
  void SelectSortEntry(int entry);
  void EndHeaderSort();
  void ReadSortEntries();

  TZrvViewerConnection& FConnection;
  TZrvViewerServices& FServices;
  std::string FSettingsPath;
  TZrvViewerSettings FSettings;
  std::string FLocation;
  std::vector<std::string> FTablesList;
  bool FTablesListPlaceholder = true;
  std::string FTableName;
  std::unique_ptr<TZrvViewerTable> FTable;
  client::TZrvDataSource FDataSource;
  TZrvViewMode FViewMode = vmNone;
  TZrvViewerPage FPage = vpTables;
  std::string FCaption;
  std::string FImportExportCaption;
  std::vector<std::string> FSortEntries;
  int FSortEntry = 0;
  std::string FStatement;
  std::string FQueryFile; // the query file last loaded or saved
  bool FTimerEnabled = false;
  bool FQuietErrors = false; // while the command line is processed
  // The shown table's files as last read (size and times), to see at a
  // refresh tick whether anybody changed them.
  std::string FTableStamp;
  int64_t FSeenChange = -1;    // change counter of the shown table at the last refresh
  std::string FCompanionFiles; // CompanionFiles() at the last open
  std::string CompanionFiles() const;
  std::string TableStamp() const;
  TZrvGridModel* FGrid = nullptr;
  std::string FFilterText;
  bool FFiltered = false;
  std::vector<std::string> FFilterHistory;
  int FSortColumn = -1;
  bool FSortDescending = false;
};

} // namespace zarvo
