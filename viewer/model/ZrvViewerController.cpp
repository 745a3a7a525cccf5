/*
 * Coordinates the viewer's main window. It owns the opened table, the settings with their recent
 * lists, the filter and sort state, and it reports each change through OnChanged as bit flags.
 * Most commands go through OpenDatabase, SetViewMode and CloseShownTable. OpenDatabase disconnects
 * and resets; SetViewMode opens the table named by FTableName and attaches its record set to
 * FDataSource; RunPageChange recomputes captions. Errors are caught and shown through ShowError,
 * which FQuietErrors silences during command-line processing and timer refreshes. RefreshTick
 * compares change counters or file stamps against baselines taken at opening to choose between
 * refreshing rows and reopening the table.
 */
#include "viewer/model/ZrvViewerController.h"

#include "client/ZrvFieldDef.h"
#include "util/qvCodePage.h"
#include "util/qvFileName.h"
#include "viewer/model/ZrvOpenRequest.h"
#include "viewer/model/ZrvViewerTexts.h"
#include "viewer/model/qvSmallFile.h"

#include <algorithm>
#include <filesystem>

namespace zarvo {

using client::TZrvRecordSet;

namespace {

// Every change bit except vcTableOpened and vcStatement. It is sent where anything may have
// changed, without claiming that a table was opened or the statement changed.
constexpr uint32_t kAllChanges = 0xFFFFFFFFu & ~uint32_t(vcTableOpened | vcStatement);

// Editing covers both editing an existing row and inserting a new one.
bool Editing(const TZrvRecordSet& data) {
  return data.State() == client::dsEdit || data.State() == client::dsInsert;
}

} // namespace

TZrvViewerController::TZrvViewerController(TZrvViewerConnection& connection,
                                           TZrvViewerServices& services, std::string settingsPath)
    : FConnection(connection), FServices(services),
      FSettingsPath(std::move(settingsPath)), FTablesList{std::string(kConnectPlaceholder)},
      FCaption(kApplicationTitle),
      FImportExportCaption(kImportExportCaption), FSortEntries{std::string(kSortNone)} {
  // Ties the data link to FDataSource. The destructor undoes this before the table goes away.
  client::TZrvDataLink::SetDataSource(&FDataSource);
}

TZrvViewerController::~TZrvViewerController() {
  // The link and the data source are detached before the table is destroyed, so nothing still
  // refers to its record set.
  client::TZrvDataLink::SetDataSource(nullptr);
  FDataSource.SetDataSet(nullptr);
  FTable.reset();
}

void TZrvViewerController::Changed(uint32_t changes) {
  if (OnChanged) OnChanged(changes);
}

// The base version accepts "" as a no-op and refuses any condition. Clearing a filter therefore
// never raises for such tables.
void TZrvViewerTable::SetFilter(std::string_view condition) {
  if (!condition.empty())
    throw client::EZrvDataSetError("Setting filter: this table offers no filters");
}

void TZrvViewerController::ShowError(std::string_view message) {
  // Only ShowError is silenced; warnings sent with FServices.Show directly still appear.
  if (!FQuietErrors) FServices.Show(mkError, message);
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

void TZrvViewerController::LoadSettings() {
  if (FSettingsPath.empty())
    FSettings.Reset();
  else
    FSettings.Load(FSettingsPath);
  // The timer runs only for a positive refresh period.
  FTimerEnabled = FSettings.RefreshSeconds > 0;
  Changed(vcRecentMenus | vcLocation | vcTimer);
}

void TZrvViewerController::ProcessCommandLine(const std::vector<std::string>& arguments,
                                              std::string_view currentFolder) {
  const TZrvOpenRequest request = OpenRequestFromCommandLine(arguments, currentFolder);
  // Nothing asked for leaves the current state untouched.
  if (request.Kind == orkNothing) return;
  // Errors while opening from the command line are not shown as messages. OpenDatabase's own
  // warning still is.
  FQuietErrors = true;
  CloseDataSet();
  switch (request.Kind) {
  case orkDatabase:
    OpenDatabase(request.DatabaseLocation);
    break;
  case orkQueryFile:
    LoadQueryFile(request.QueryFile);
    break;
  case orkTable: {
    // The folder and name are joined again to test what actually exists there.
    const std::string named = request.DatabaseLocation + "/" + request.TableName;
    // These are the error_code overloads, so a failed check gives false instead of throwing.
    std::error_code error;
    // A database folder named without its trailing "/" is that database,
    // not a table of its parent folder: opening the parent would write the
    // parent's control file there.
    if (std::filesystem::is_directory(named, error)) {
      OpenDatabase(named);
      break;
    }
    // A file named on the command line is a table file; any other file
    // (a picture, say) opens nothing, so that nothing is written beside it.
    if (std::filesystem::is_regular_file(named, error) &&
        !SameText(ExtractFileExt(request.TableName), ".dat"))
      break;
    // This is reached for ".dat" files and for names that exist neither as folder nor file. For
    // example, "/d/items.DAT" opens "/d" and then the table "items.DAT".
    OpenDatabase(request.DatabaseLocation);
    // FTableName is set only when connected; SetViewMode then opens the table.
    if (Connected()) {
      FTableName = request.TableName;
      SetViewMode(vmTable);
    }
    break;
  }
  case orkNothing:
    break;
  }
  FQuietErrors = false;
}

bool TZrvViewerController::Shutdown() {
  // Setting FViewMode directly skips SetViewMode's work. CloseShownTable still posts a modified
  // row, and the result is false only when saving the settings fails.
  FViewMode = vmNone;
  CloseShownTable();
  FConnection.Disconnect();
  if (FSettingsPath.empty()) return true;
  return FSettings.Save(FSettingsPath);
}

// ---------------------------------------------------------------------------
// Databases
// ---------------------------------------------------------------------------

void TZrvViewerController::OpenDatabase(std::string_view location, bool readOnly, bool exclusive) {
  // The timer is held off while connecting and restored afterwards. A connection failure is
  // swallowed here and detected by Connected().
  const bool timer = FTimerEnabled;
  FTimerEnabled = false;
  SetViewMode(vmNone);
  CloseShownTable();
  FConnection.Disconnect();
  // The tables list and location are reset even when the following Connect fails.
  Disconnected();
  try {
    // The trailing delimiter is removed because Connect expects none.
    FConnection.Connect(ExcludeTrailingDelimiter(location), readOnly, exclusive);
  } catch (const std::exception&) {
    // Reported below as the one warning of a failed open.
  }
  FTimerEnabled = timer;
  if (FConnection.Connected()) {
    // FLocation takes the connection's spelling, not the caller's. Adding it to the recent list
    // puts it first, which DatabaseReopenMenu checks.
    FLocation = FConnection.Location();
    FSettings.RecentDatabases.Add(FLocation);
    // false: an error in reading the names is shown.
    RefreshTablesList(false);
  } else {
    // Every failure gives the same warning; the exception's message is not shown.
    FServices.Show(mkWarning, kCannotOpenReadWrite);
  }
  Changed(kAllChanges);
}

void TZrvViewerController::LocationEntered(std::string_view text) {
  const std::string location = ExcludeTrailingDelimiter(text);
  // An empty location, or the connected one (ignoring case), does not reconnect.
  if (location.empty() || (Connected() && SameText(location, FLocation))) return;
  OpenDatabase(location);
}

void TZrvViewerController::OpenDatabaseCommand() {
  // One chooser for both kinds: a single-file database is opened itself, a
  // table file opens the directory database it lies in.
  const std::string file =
      FServices.ChooseOpenFile("Open Database", kDatabaseFileFilter, FLocation);
  if (file.empty()) return;
  // The extension decides: a single-file database opens itself, while any other file opens its
  // folder.
  if (SameText(ExtractFileExt(file), kDatabaseFileExtension))
    OpenDatabase(file);
  else
    OpenDatabase(ExtractFileDir(file));
}

void TZrvViewerController::SwitchDatabaseCommand() {
  const std::string folder = FServices.ChooseFolder("Switch Database", FLocation);
  if (!folder.empty()) OpenDatabase(folder);
}

void TZrvViewerController::CloseDatabase() {
  SetViewMode(vmNone);
  CloseShownTable();
  FTableName.clear();
  FConnection.Disconnect();
  Disconnected();
  Changed(kAllChanges);
}

void TZrvViewerController::Disconnected() {
  // The flag marks the list's entries as placeholders rather than table names.
  FTablesList = {std::string(kConnectPlaceholder)};
  FTablesListPlaceholder = true;
  FLocation.clear();
  Changed(vcTablesList | vcLocation | vcActions | vcRecentMenus);
}

// ---------------------------------------------------------------------------
// Tables list
// ---------------------------------------------------------------------------

void TZrvViewerController::RefreshTablesList(bool onlyWhenCountChanged) {
  if (!Connected()) {
    // Disconnected is called only when the list is not already the connect placeholder, so change
    // notices are not repeated.
    if (!FTablesListPlaceholder || FTablesList.front() != kConnectPlaceholder) Disconnected();
    return;
  }
  std::vector<std::string> names;
  try {
    names = FConnection.TableNames();
  } catch (const std::exception& error) {
    // Calls that ask only for count changes come from page changes and stay silent on errors.
    if (!onlyWhenCountChanged) ShowError(error.what());
    return;
  }
  // With onlyWhenCountChanged, a real list is replaced only when the number of names differs.
  if (onlyWhenCountChanged && !FTablesListPlaceholder && names.size() == FTablesList.size()) return;
  FTablesListPlaceholder = names.empty();
  // A database without tables shows kNoEntryPlaceholder and stays flagged as a placeholder.
  if (names.empty()) names.emplace_back(kNoEntryPlaceholder);
  FTablesList = std::move(names);
  Changed(vcTablesList);
}

int TZrvViewerController::SelectedTableEntry() const {
  // Returns -1 without a table or with a placeholder list. Otherwise it returns the
  // case-insensitive position of the table's name.
  if (!FTable || FTablesListPlaceholder) return -1;
  const std::string name = FTable->TableName();
  for (size_t i = 0; i < FTablesList.size(); ++i)
    if (SameText(FTablesList[i], name)) return int(i);
  return -1;
}

void TZrvViewerController::ChooseTablesEntry(int index) {
  if (index < 0 || size_t(index) >= FTablesList.size()) return;
  if (FTablesListPlaceholder) {
    // The connect placeholder opens the database chooser. Any other placeholder does nothing.
    if (FTablesList[size_t(index)] == kConnectPlaceholder) OpenDatabaseCommand();
    return; // "<no entry found>" does nothing
  }
  OpenTable(FTablesList[size_t(index)]);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

void TZrvViewerController::CloseShownTable() {
  // The data source is detached first so that views stop reading before the table is destroyed.
  FDataSource.SetDataSet(nullptr);
  if (!FTable) return;
  TZrvRecordSet& data = FTable->RecordSet();
  // A modified row is posted rather than lost. If the post fails, the error is shown and the table
  // is closed anyway.
  if (Editing(data) && data.Modified()) {
    try {
      data.Post();
    } catch (const std::exception& error) {
      ShowError(error.what());
    }
  }
  FTable.reset();
  // The sort box goes back to the kSortNone entry alone.
  FSortEntries = {std::string(kSortNone)};
  FSortEntry = 0;
  FFiltered = false;
  Changed(vcSortBox | vcTablesList | vcStatus | vcActions | vcFilter);
}

void TZrvViewerController::OpenTable(std::string_view name) {
  // The same table name (ignoring case) is only refreshed or shown again, not reopened.
  if (FTable && SameText(FTableName, name)) {
    // The same table: only refreshed.
    if (FViewMode != vmTable || FPage != vpTables) {
      FPage = vpTables;
      SetViewMode(vmTable);
    } else if (FTable->RecordSet().State() == client::dsBrowse) {
      try {
        FTable->RecordSet().Refresh();
      } catch (const std::exception& error) {
        ShowError(error.what());
      }
    }
    return;
  }
  // With FTable reset, SetViewMode opens `name` anew.
  CloseShownTable();
  FTableName = name;
  FPage = vpTables;
  SetViewMode(vmTable);
}

void TZrvViewerController::OpenTableCommand() {
  const std::string file = FServices.ChooseOpenFile("Open Table", kTableFileFilter, FLocation);
  if (file.empty()) return;
  OpenTableFile(ExtractFileDir(file), ExtractFileName(file));
}

void TZrvViewerController::OpenTableFile(std::string_view folder, std::string_view name) {
  // A folder other than the connected database asks for a switch. On no, the shown table is closed
  // and the code continues with the database still connected.
  if (!Connected() || !SameText(ExcludeTrailingDelimiter(folder), FLocation)) {
    if (FServices.Confirm(FormatText(kSwitchDatabaseQuestion, {folder}))) {
      OpenDatabase(folder);
      // A failed switch stops here; OpenDatabase has already warned.
      if (!Connected()) return;
    } else {
      CloseShownTable();
    }
  } else if (!(FTable && SameText(FTableName, name))) {
    CloseShownTable();
  }
  FTableName = name;
  FPage = vpTables;
  SetViewMode(vmTable);
}

void TZrvViewerController::CloseDataSet() {
  SetViewMode(vmNone);
  CloseShownTable();
  FTableName.clear();
  Changed(kAllChanges);
}

void TZrvViewerController::DeleteAllRecords() {
  if (!FTable || FViewMode != vmTable) return;
  if (!FServices.Confirm(kDeleteRecordsQuestion)) return;
  TZrvRecordSet& data = FTable->RecordSet();
  // Controls stay disabled so that listeners are not notified per deleted row. They are enabled
  // again after any error, because the catch covers the loop.
  data.DisableControls();
  try {
    data.First();
    // Each Delete removes the current row until none are left. A failing Delete ends the loop
    // through the catch.
    while (!data.IsEmpty())
      data.Delete();
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
  data.EnableControls();
}

void TZrvViewerController::AttachTable() {
  if (FViewMode != vmTable || !FTable) {
    FDataSource.SetDataSet(nullptr);
    return;
  }
  TZrvRecordSet& data = FTable->RecordSet();
  FDataSource.SetDataSet(&data);
  // Rows are refreshed only while browsing. A failure leaves the rows shown as they were.
  if (data.State() == client::dsBrowse) {
    try {
      data.Refresh();
    } catch (const std::exception&) {
      // The rows shown stay as they were; the next refresh tries again.
    }
  }
}

void TZrvViewerController::CheckLinkedTables() {
  if (!FTable) return;
  const TZrvRecordSet& data = FTable->RecordSet();
  std::vector<std::string> checked;
  bool failed = false;
  for (size_t i = 0; i < data.FieldCount(); ++i) {
    const client::TZrvFieldDef& def = data.Field(i).Def();
    // Only Link and Relation fields are checked; their Details names the linked table.
    if (def.DataTypeZrv != dtLink && def.DataTypeZrv != dtRelation) continue;
    const std::string& linked = def.Details;
    // Each linked table is tried once, with names compared ignoring case.
    if (std::any_of(checked.begin(), checked.end(),
                    [&](const std::string& name) { return SameText(name, linked); }))
      continue;
    checked.push_back(linked);
    try {
      // The table is opened read-only and destroyed at once: only whether it opens is checked.
      FConnection.OpenTable(linked, true);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  // One warning covers any number of missing tables.
  if (failed) FServices.Show(mkWarning, kLinkedTablesMissing);
}

std::string TZrvViewerController::RecentTableEntry() const {
  if (!FTable) return {};
  const std::string file = FTable->TableFile();
  // A table file is stored by its path. A single-file table is stored as location, "|" and name,
  // for example "/d/shop.zrvd|Items", which SplitRecentTable decodes.
  if (!file.empty()) return file;
  return FLocation + "|" + FTable->TableName();
}

void TZrvViewerController::AddRecentTable() {
  FSettings.RecentTables.Add(RecentTableEntry());
  Changed(vcRecentMenus);
}

// ---------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------

void TZrvViewerController::SetViewMode(TZrvViewMode mode) {
  // Leaving a view that is ordered by an index posts or cancels the row and returns to record
  // order. Errors are shown and the mode change continues.
  if (FTable && !FTable->IndexName().empty()) {
    try {
      TZrvRecordSet& data = FTable->RecordSet();
      if (Editing(data)) data.Modified() ? data.Post() : data.Cancel();
      ApplyOrder("");
    } catch (const std::exception& error) {
      ShowError(error.what());
    }
  }
  // Any index selection in the sort box is cleared along with the view.
  if (FSortEntry != 0) {
    FSortEntry = 0;
    Changed(vcSortBox);
  }
  EndHeaderSort();
  FViewMode = mode;
  if (mode == vmTable) {
    // Table mode without a table name falls back to no view.
    if (FTableName.empty()) {
      FDataSource.SetDataSet(nullptr);
      FViewMode = vmNone;
    } else {
      FPage = vpTables;
      if (!FTable) {
        try {
          // The table is opened for writing. A failure ends in no view.
          FTable = FConnection.OpenTable(FTableName, false);
        } catch (const std::exception& error) {
          ShowError(error.what());
          FDataSource.SetDataSet(nullptr);
          FViewMode = vmNone;
        }
        // A new table sets the baselines RefreshTick compares against: file stamp, change counter
        // and companion files. Its linked tables are then checked.
        if (FTable) {
          ReadSortEntries();
          FSortEntry = 0;
          FTableStamp = TableStamp();
          FSeenChange = FTable->Usage().ChangeCounter;
          FCompanionFiles = CompanionFiles();
          FDataSource.SetDataSet(&FTable->RecordSet());
          Changed(vcTableOpened | vcSortBox | vcTablesList);
          CheckLinkedTables();
        }
      } else {
        // An already open table is only attached again.
        FDataSource.SetDataSet(&FTable->RecordSet());
      }
    }
  } else if (mode == vmQuery) {
    // Statements run once the SQL engine is bound to the connection; until
    // then there is no result to show.
    FPage = vpSql;
    // Query mode ends with no view and the SQL page shown.
    FDataSource.SetDataSet(nullptr);
    FViewMode = vmNone;
  } else {
    FDataSource.SetDataSet(nullptr);
  }
  FCaption = kApplicationTitle;
  // Each table view puts its entry first in the recent tables.
  if (FViewMode == vmTable) AddRecentTable();
  RunPageChange();
}

void TZrvViewerController::SetPage(TZrvViewerPage page) {
  FPage = page;
  RunPageChange();
}

void TZrvViewerController::RunPageChange() {
  if (FPage == vpTables) {
    // The list is refreshed only when its count changed, and silently.
    RefreshTablesList(true);
    AttachTable();
    const bool showing = FViewMode == vmTable && FTable;
    // Without a table the caption is the title alone.
    const TZrvPageCaptions captions = TablePageCaptions(
        showing ? FTable->TableName() : std::string(), showing && !FTable->RecordSet().CanModify());
    FCaption = showing ? captions.Window : std::string(kApplicationTitle);
    FImportExportCaption = captions.ImportExport;
  } else {
    FDataSource.SetDataSet(nullptr);
    const TZrvPageCaptions captions = SqlPageCaptions();
    FCaption = captions.Window;
    FImportExportCaption = captions.ImportExport;
  }
  Changed(vcCaption | vcStatus | vcActions | vcPage | vcTablesList);
}

void TZrvViewerController::ReadSortEntries() {
  // Entry 0 is always kSortNone, so entry i is IndexNames()[i - 1].
  FSortEntries = {std::string(kSortNone)};
  for (const std::string& index : FTable->IndexNames())
    FSortEntries.push_back(index);
}

void TZrvViewerController::EndHeaderSort() {
  // The grid's own row sort is cleared every time. FSortColumn -1 means no header sort.
  if (FGrid != nullptr) FGrid->ClearRowSort();
  if (FSortColumn < 0) return;
  FSortColumn = -1;
  FSortDescending = false;
  Changed(vcSortColumn);
}

void TZrvViewerController::ChooseSortEntry(int entry) {
  // Entry 0 returns to record order; out-of-range entries are ignored.
  if (!FTable || FViewMode != vmTable || entry < 0 || size_t(entry) >= FSortEntries.size()) return;
  EndHeaderSort();
  SelectSortEntry(entry);
}

void TZrvViewerController::SelectSortEntry(int entry) {
  TZrvRecordSet& data = FTable->RecordSet();
  try {
    // The row is posted or cancelled first because SetIndexName requires browsing. Errors are
    // shown, and the sort box is then set to the order that actually holds.
    if (Editing(data)) data.Modified() ? data.Post() : data.Cancel();
    ApplyOrder(entry == 0 ? std::string_view() : std::string_view(FSortEntries[size_t(entry)]));
  } catch (const std::exception& error) {
    ShowError(error.what());
  }
  ShowOrderThatHolds();
}

void TZrvViewerController::ApplyOrder(std::string_view indexName) {
  TZrvRecordSet& data = FTable->RecordSet();
  // The bookmark is taken before reordering so that the same row can be found afterwards.
  // RecordNumber 0 means there is no current row to return to.
  const client::TZrvBookmark current = data.GetBookmark();
  // Listeners hear of the new order once, as a change of every row.
  data.DisableControls();
  try {
    FTable->SetIndexName(indexName);
    if (current.RecordNumber != 0 && data.BookmarkValid(current)) {
      try {
        // This is skipped when the bookmark is no longer valid, in which case the first row stays
        // current.
        data.GotoBookmark(current);
      } catch (const std::exception&) {
        // The row is not in the new view: the first row stays current.
      }
    }
  } catch (...) {
    // Controls are enabled again before rethrowing, so they are not left disabled.
    data.EnableControls();
    throw;
  }
  data.EnableControls();
}

void TZrvViewerController::ShowOrderThatHolds() {
  // The box index comes from the table's real IndexName. It is 0 for record order or for a name
  // missing from the entries.
  FSortEntry = 0;
  if (FTable) {
    const std::string name = FTable->IndexName();
    for (size_t i = 1; !name.empty() && i < FSortEntries.size(); ++i)
      if (SameText(FSortEntries[i], name)) FSortEntry = int(i);
  }
  Changed(vcSortBox | vcStatus | vcActions);
}

namespace {

// Whether `fields` (an index's field list) orders by `column` alone in the
// direction asked: "Name", "-Name", "Name:10".
bool OrdersByColumn(std::string_view fields, std::string_view column, bool descending) {
  // Field lists with several fields (';' or ','), or containing '{', never match.
  if (fields.empty() || fields.find_first_of(";,{") != std::string_view::npos) return false;
  const bool down = fields.front() == '-';
  if (down) fields.remove_prefix(1);
  fields = fields.substr(0, fields.find(':'));
  // For example, "-Price:10" against column "price", descending: the '-' is dropped, ":10" is cut,
  // and the rest matches ignoring case.
  return down == descending && SameText(fields, column);
}

} // namespace

void TZrvViewerController::SortByColumn(int column) {
  if (!FTable || FViewMode != vmTable || FGrid == nullptr) return;
  const client::TZrvField* field = FGrid->FieldAt(column);
  if (field == nullptr || !FGrid->Sortable(column)) return;
  // Clicking the column already sorted ascending sorts it descending. Any other click sorts
  // ascending, so clicks on one column alternate ascending, descending, ascending.
  const bool descending = FSortColumn == column && !FSortDescending;
  const std::string name = field->FieldName();
  TZrvRecordSet& data = FTable->RecordSet();
  try {
    if (Editing(data)) data.Modified() ? data.Post() : data.Cancel();
  } catch (const std::exception& error) {
    ShowError(error.what());
    return;
  }
  // An index over the column: the engine gives the order at once.
  for (const TZrvViewerIndex& index : FTable->Indexes()) {
    // Expression indexes are skipped, as are indexes that do not order by this column alone in the
    // asked direction.
    if (index.Options.find("expression") != std::string::npos ||
        !OrdersByColumn(index.Fields, name, descending))
      continue;
    // The index must also be one of the sort box entries.
    for (size_t entry = 1; entry < FSortEntries.size(); ++entry) {
      if (!SameText(FSortEntries[entry], index.Name)) continue;
      FGrid->ClearRowSort();
      SelectSortEntry(int(entry));
      // SelectSortEntry sets FSortEntry from the order that holds, so a differing entry means the
      // index was refused.
      if (FSortEntry != int(entry)) return; // the index could not be used (shown)
      FSortColumn = column;
      FSortDescending = descending;
      Changed(vcSortColumn);
      return;
    }
  }
  // Without a usable index the grid sorts the rows itself. If it cannot, nothing changes.
  if (!FGrid->SortRows(column, descending)) return;
  FSortColumn = column;
  FSortDescending = descending;
  Changed(vcSortColumn | vcStatus);
}

TZrvSchemaView TZrvViewerController::Schema() const {
  // An empty schema is returned unless a table is attached.
  if (!FTable || FDataSource.DataSet() == nullptr) return {};
  return SchemaOf(FTable->TableName(), FTable->RecordSet(), FTable->Indexes());
}

// A refresh on a timer tick shows no message; the next tick tries again.
void TZrvViewerController::RefreshTableQuietly() {
  // The previous flag is restored, so a caller that was already quiet stays quiet.
  const bool quiet = FQuietErrors;
  FQuietErrors = true;
  RefreshTable();
  FQuietErrors = quiet;
}

bool TZrvViewerController::RefreshTable() {
  if (!Connected() || !FTable || FViewMode != vmTable) return false;
  TZrvRecordSet& data = FTable->RecordSet();
  // Only a browsing table is reopened, so a row being edited is never posted or lost here.
  if (data.State() != client::dsBrowse) return false;
  // Open the table again: rows, indexes and definitions as they are now on
  // disk, whoever changed them. The order and the current row carry over.
  const std::string indexName = FTable->IndexName();
  int32_t recNo = 0;
  try {
    // RecNo may raise; 0 then means no row to return to.
    recNo = data.RecNo();
  } catch (const std::exception&) {
    recNo = 0;
  }
  const int sortColumn = FSortColumn;
  const bool sortDescending = FSortDescending;
  // The data source is detached before the old table is destroyed.
  FDataSource.SetDataSet(nullptr);
  FTable.reset();
  try {
    FTable = FConnection.OpenTable(FTableName, false);
  } catch (const std::exception& error) {
    ShowError(error.what());
    // If reopening fails, the view is ended.
    SetViewMode(vmNone);
    Changed(kAllChanges);
    return false;
  }
  // The baselines are taken again from the reopened table.
  FTableStamp = TableStamp();
  FSeenChange = FTable->Usage().ChangeCounter;
  FCompanionFiles = CompanionFiles();
  ReadSortEntries();
  FSortEntry = 0;
  FSortColumn = -1;
  TZrvRecordSet& now = FTable->RecordSet();
  if (!indexName.empty()) {
    try {
      // If the old index is gone, the table stays in record order, and ShowOrderThatHolds shows
      // that.
      FTable->SetIndexName(indexName);
    } catch (const std::exception&) {
      // The index went away: record order.
    }
  }
  ShowOrderThatHolds();
  FDataSource.SetDataSet(&now);
  // The header sort is restored only when the grid can sort that column again.
  if (sortColumn >= 0 && FGrid != nullptr && FGrid->SortRows(sortColumn, sortDescending)) {
    FSortColumn = sortColumn;
    FSortDescending = sortDescending;
  }
  if (recNo > 0) {
    try {
      // The old row number is clamped to the new count. For example, row 12 of a table that shrank
      // to 10 rows becomes row 10.
      now.SetRecNo(std::min(recNo, now.RecordCount()));
    } catch (const std::exception&) {
      // An empty table has no row to return to.
    }
  }
  Changed(vcTableOpened | vcSortBox | vcSortColumn | vcStatus | vcActions | vcTablesList);
  return true;
}

std::string TZrvViewerController::RecordCountText() const {
  const TZrvRecordSet* data = FDataSource.DataSet();
  // Without an active data set, or on error, the text is empty.
  if (data == nullptr || !data->Active()) return {};
  try {
    return std::to_string(data->RecordCount());
  } catch (const std::exception&) {
    return {};
  }
}

std::string TZrvViewerController::RecNoText() const {
  const TZrvRecordSet* data = FDataSource.DataSet();
  if (data == nullptr || !data->Active()) return {};
  try {
    const int32_t recNo = data->RecNo();
    // A RecNo of 0 or less shows as empty.
    return recNo > 0 ? std::to_string(recNo) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool TZrvViewerController::ApplyFilter(std::string_view text, bool on) {
  // The text is kept even when not applied, so the box still shows it.
  FFilterText = text;
  // Text that is only whitespace counts as blank and clears the filter.
  const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  const bool wanted = on && !blank && FTable != nullptr && FViewMode == vmTable;
  if (FTable) {
    try {
      FTable->SetFilter(wanted ? text : std::string_view());
      FFiltered = wanted;
    } catch (const std::exception& error) {
      // The refused text stays in the box for correcting; every row shows.
      try {
        // The filter is cleared after a refusal, and an error from clearing is ignored.
        FTable->SetFilter({});
      } catch (const std::exception&) {
      }
      FFiltered = false;
      ShowError(error.what());
    }
  } else {
    FFiltered = false;
  }
  // Only applied filters enter the history. An exact repeat moves to the front, and the list keeps
  // kFilterHistorySize entries.
  if (FFiltered) {
    const std::string entry(text);
    std::erase(FFilterHistory, entry);
    FFilterHistory.insert(FFilterHistory.begin(), entry);
    if (FFilterHistory.size() > kFilterHistorySize) FFilterHistory.resize(kFilterHistorySize);
  }
  Changed(vcFilter | vcStatus | vcActions);
  return FFiltered;
}

TZrvActionStates TZrvViewerController::Actions() const {
  TZrvActionStates actions;
  actions.CloseDatabase = Connected();
  actions.SaveQuery = FPage == vpSql;
  actions.Sort = FViewMode == vmTable && FTable != nullptr;
  actions.Filter = actions.Sort;
  // View Schema needs a table view with an active data set.
  actions.ViewSchema =
      actions.Sort && FDataSource.DataSet() != nullptr && FDataSource.DataSet()->Active();
  const TZrvRecordSet* data = FDataSource.DataSet();
  // The remaining actions stay off without an active data set.
  if (data == nullptr || !data->Active()) return actions;
  actions.Close = true;
  actions.DeleteRecords = FViewMode == vmTable && data->CanModify();
  actions.Insert = data->CanModify();
  // Delete and Navigate need rows, and Navigate is off during an edit.
  actions.Delete = data->CanModify() && !data->IsEmpty();
  actions.Post = Editing(*data);
  actions.Navigate = !data->IsEmpty() && !Editing(*data);
  return actions;
}

void TZrvViewerController::ActiveChanged() {
  // Each data-link event only updates the status and the action states.
  Changed(vcStatus | vcActions);
}

void TZrvViewerController::StateChanged() {
  Changed(vcStatus | vcActions);
}

void TZrvViewerController::DataSetChanged() {
  Changed(vcStatus | vcActions);
}

void TZrvViewerController::DataSetScrolled() {
  Changed(vcStatus | vcActions);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

void TZrvViewerController::NewQuery() {
  // Clears the table view, statement and file name, then shows the SQL page.
  CloseDataSet();
  FStatement.clear();
  FQueryFile.clear();
  SetPage(vpSql);
  Changed(vcStatement);
}

void TZrvViewerController::OpenQueryCommand() {
  const std::string file =
      FServices.ChooseOpenFile("Open Query", kQueryFileFilter, ExtractFileDir(FQueryFile));
  if (!file.empty()) LoadQueryFile(file);
}

void TZrvViewerController::SaveQueryCommand() {
  const std::string file =
      FServices.ChooseSaveFile("Save Query", kQueryFileFilter, kQueryFileExtensionName, FQueryFile);
  if (!file.empty()) SaveQueryFile(file);
}

bool TZrvViewerController::LoadQueryFile(const std::string& path) {
  TZrvQueryFile query;
  // A read failure changes nothing but shows the error.
  if (!ReadQueryFile(path, query)) {
    ShowError("Cannot read the query file \"" + path + "\"");
    return false;
  }
  CloseDataSet();
  SetPage(vpSql);
  FStatement = query.Statement;
  FQueryFile = path;
  Changed(vcStatement);
  // The database is opened after the statement is set. The query is added to the recent list even
  // when that open fails.
  OpenDatabase(query.DatabaseLocation);
  FSettings.RecentQueries.Add(path);
  Changed(vcRecentMenus);
  return true;
}

bool TZrvViewerController::SaveQueryFile(const std::string& path) {
  // Writes the connected location and statement. When disconnected, the location line is empty and
  // loads back as the file's own folder.
  if (!ReplaceSmallFile(path, FormatQueryFile(FLocation, FStatement))) {
    ShowError("Cannot write the query file \"" + path + "\"");
    return false;
  }
  FQueryFile = path;
  FSettings.RecentQueries.Add(path);
  Changed(vcRecentMenus);
  return true;
}

// ---------------------------------------------------------------------------
// Recent lists
// ---------------------------------------------------------------------------

std::vector<TZrvReopenEntry> TZrvViewerController::DataSetReopenMenu() const {
  return zarvo::DataSetReopenMenu(FSettings.RecentTables, FSettings.RecentQueries);
}

std::vector<TZrvReopenEntry> TZrvViewerController::DatabaseReopenMenu() const {
  return zarvo::DatabaseReopenMenu(FSettings.RecentDatabases, Connected());
}

void TZrvViewerController::Reopen(const TZrvReopenEntry& entry) {
  // Separators and entries without a target do nothing.
  if (entry.Separator || entry.Target.empty()) return;
  switch (entry.Kind) {
  case mtkDatabase:
    OpenDatabase(entry.Target);
    break;
  case mtkQuery:
    LoadQueryFile(entry.Target);
    break;
  case mtkTable: {
    // The plan compares against the connected location. Asking for a switch goes through
    // OpenTableFile, which asks the user.
    const TZrvReopenPlan plan = PlanReopenTable(entry.Target, FLocation);
    switch (plan.Action) {
    case raOpenHere:
      OpenTable(plan.Name);
      break;
    case raAskSwitch:
      OpenTableFile(plan.Location, plan.Name);
      break;
    case raRefuse:
      FServices.Show(mkError, plan.Message);
      break;
    }
    break;
  }
  }
}

// ---------------------------------------------------------------------------
// Refresh timer
// ---------------------------------------------------------------------------

int32_t TZrvViewerController::RefreshTimerInterval() const {
  // Seconds become milliseconds, for example 5 becomes 5000. A result of 0 stops the timer.
  return FTimerEnabled && FSettings.RefreshSeconds > 0 ? FSettings.RefreshSeconds * 1000 : 0;
}

std::string TZrvViewerController::CompanionFiles() const {
  if (!FTable) return {};
  const std::string file = FTable->TableFile();
  if (file.empty()) return {};
  // The table's own files (indexes, memo, blob), without those that come and
  // go with the sessions using it: lock file, move journal, change mark.
  namespace fs = std::filesystem;
  const fs::path path(file);
  // Any file whose name starts with the table file's stem counts. For "items.dat", "items.idx" is
  // kept and "items.net" skipped.
  const std::string stem = path.stem().string();
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, an unreadable folder gives no entries instead of throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (name.compare(0, stem.size(), stem) != 0 || extension == ".net" || extension == ".mov" ||
        extension == ".jnl" || extension == ".rnt" || extension == ".rmv" || extension == ".tra")
      continue;
    names.push_back(name);
  }
  // Sorting makes the text independent of directory order, so comparing strings detects any file
  // added or removed.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names)
    text += name + "\n";
  return text;
}

std::string TZrvViewerController::TableStamp() const {
  if (!FTable) return {};
  const std::string file = FTable->TableFile();
  if (file.empty()) return {};
  // The data file changes with every row written; the folder with every
  // index file made or removed.
  namespace fs = std::filesystem;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  const auto written = fs::last_write_time(file, error);
  const auto folder = fs::last_write_time(fs::path(file).parent_path(), error);
  // A failed reading gives an empty stamp, which RefreshTick treats as nothing to compare.
  if (error) return {};
  // The size, the file's write time and the folder's write time are joined with "/", for example
  // "4096/<t1>/<t2>".
  return std::to_string(size) + "/" + std::to_string(written.time_since_epoch().count()) + "/" +
         std::to_string(folder.time_since_epoch().count());
}

std::string TZrvViewerController::LockRefusalDetail(std::string_view message) const {
  // Detail is added only for the two lock-refusal messages, which are recognised by their text.
  if (!FTable || (message.find("locked by another session") == std::string_view::npos &&
                  message.find("being edited by another user") == std::string_view::npos))
    return {};
  std::string text;
  for (const TZrvTableHolder& holder : FTable->Usage().Holders) {
    std::string what = holder.Lock < 0 ? "write lock" : holder.Lock > 0 ? "read lock" : "";
    if (holder.EditedRecord > 0)
      what += (what.empty() ? "" : ", ") + std::string("editing record ") +
              std::to_string(holder.EditedRecord);
    // This builds text such as "\nUsed by: A (write lock, editing record 7), B (read lock)".
    text += (text.empty() ? "\nUsed by: " : ", ") + holder.UserName;
    if (!what.empty()) text += " (" + what + ")";
  }
  return text;
}

void TZrvViewerController::RefreshTick() {
  if (!Connected() || !FTable || FViewMode != vmTable) return;
  TZrvRecordSet& data = FTable->RecordSet();
  // A row the user is editing is never posted behind the user's back.
  if (data.State() != client::dsBrowse) return;
  // Shared tables rely on the change counter. Nothing happens while it is unchanged and no writer
  // holds the table (TableLock -1).
  if (const TZrvTableUsageView usage = FTable->Usage(); usage.Shared) {
    if (usage.ChangeCounter == FSeenChange && usage.TableLock >= 0) return;
    // Rows come in place; a file of the table made or removed (an index)
    // needs the table opened again.
    if (CompanionFiles() != FCompanionFiles) {
      // A file of the table made or removed needs the table opened again; rows alone are not
      // enough.
      RefreshTableQuietly();
      return;
    }
    try {
      data.Refresh();
    } catch (const std::exception&) {
      return; // tried again at the next tick
    }
    // The new counter becomes the baseline only after the refresh succeeds.
    FSeenChange = FTable->Usage().ChangeCounter;
    Changed(vcStatus | vcActions);
    return;
  }
  // An unshared table uses the file stamp. An empty stamp, as for single-file tables, falls
  // through to refreshing the rows.
  const std::string stamp = TableStamp();
  if (!stamp.empty() && stamp != FTableStamp) {
    RefreshTableQuietly();
    return;
  }
  try {
    data.Refresh();
  } catch (const std::exception&) {
    // Tried again at the next tick.
  }
}

// ---------------------------------------------------------------------------
// Link columns
// ---------------------------------------------------------------------------

std::unique_ptr<TZrvViewerTable>
TZrvViewerController::OpenLinkedTable(const client::TZrvField& field) {
  try {
    // The linked table opens read-only, and the caller owns it. A failure gives nullptr after the
    // error is shown.
    return FConnection.OpenTable(field.Def().Details, true);
  } catch (const std::exception& error) {
    ShowError(error.what());
    return nullptr;
  }
}

bool TZrvViewerController::StoreLink(client::TZrvField& field, int64_t recordId) {
  TZrvRecordSet& data = field.DataSet();
  try {
    // An id of 0 or less, or the value already stored, changes nothing and returns false.
    if (recordId <= 0 || (!field.IsNull() && field.AsInteger() == recordId)) return false;
    if (data.IsEmpty())
      data.Append(); // nothing to edit yet: the id goes into a new row
    else if (!Editing(data))
      data.Edit();
    field.SetAsInteger(recordId);
    // Only an edit is posted. An appended row, or one already being inserted, is left for the user
    // to post.
    if (data.State() == client::dsEdit) data.Post();
    return true;
  } catch (const std::exception& error) {
    try {
      // Only an edit is cancelled; an inserted row is kept.
      if (data.State() == client::dsEdit) data.Cancel();
    } catch (const std::exception&) {
      // The first error is the one worth showing.
    }
    ShowError(error.what());
    return false;
  }
}

} // namespace zarvo
