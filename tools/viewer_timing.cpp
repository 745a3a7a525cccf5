// viewer_timing: how long the workbench takes to open a table of a million
// rows and to show the next screen of it.
//
//   viewer_timing [--rows N] [--repeat N]
//
// Builds the table "Measurements" (tests/viewer/support/MeasurementsTable.h)
// with N rows (a million unless told) in a new database in the temporary
// directory, removed at the end, and runs the real main window over it
// through the engine connection (no display needed: the offscreen platform
// is used unless QT_QPA_PLATFORM says otherwise). It prints the time the
// table took to build, then, in milliseconds:
//   open        the table chosen in the tables list until the grid has
//               painted its first screen
//   page down   one Page Down key in the grid until the next screen is
//               painted, at positions spread over the table
//   fetch       the grid model's read of one screen of rows not yet cached
//               (what a Page Down costs beyond painting)
//   end         Ctrl+End until the last screen is painted
//   index sort  a click on the header of a column with an index (Sensor)
//               until the grid is painted in that order
//   row sort    a click on the header of a column without one (Reading):
//               every row is read and sorted, then the grid painted
// Each figure is the median and the largest of its runs.
#include "tests/viewer/support/MeasurementsTable.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/ui/DODViewerFrm.h"
#include "viewer/ui/qVDbGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Milliseconds(TClock::time_point from) {
  return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

struct TFigures {
  std::vector<double> Runs;
  void Add(double value) { Runs.push_back(value); }
  void Print(const char* name) {
    std::sort(Runs.begin(), Runs.end());
    std::printf("%-10s median %8.3f ms   max %8.3f ms   (%zu runs)\n", name, Runs[Runs.size() / 2],
                Runs.back(), Runs.size());
  }
};

// Services that answer nothing: the timing never shows a dialog.
class TSilentServices : public zarvo::TZrvViewerServices {
public:
  void Show(zarvo::TZrvMessageKind, std::string_view text) override {
    std::fprintf(stderr, "viewer_timing: %.*s\n", int(text.size()), text.data());
  }
  bool Confirm(std::string_view) override { return false; }
  std::string ChooseOpenFile(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  std::string ChooseSaveFile(std::string_view, std::string_view, std::string_view,
                             std::string_view) override {
    return {};
  }
  std::string ChooseFolder(std::string_view, std::string_view) override { return {}; }
};

void Press(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(&widget, &press);
  QApplication::sendEvent(&widget, &release);
}

int Run(const std::string& location, int rows, int repeat);

} // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int rows = zarvo::test::kMillionRows;
  int repeat = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rows") rows = std::atoi(argv[i + 1]);
    if (option == "--repeat") repeat = std::max(std::atoi(argv[i + 1]), 1);
  }
  QApplication application(argc, argv);

  // The database lives in a folder of its own, removed at the end.
  std::string folder = (std::filesystem::temp_directory_path() / "viewer-timing-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("viewer_timing: temporary folder");
    return 1;
  }
  const std::string location = folder + "/measurements";
  const TClock::time_point built = TClock::now();
  try {
    zarvo::test::CreateMeasurementsDatabase(location, rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "viewer_timing: %s\n", error.what());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 1;
  }
  std::printf("built %d rows in %.0f ms\n", rows, Milliseconds(built));

  const int result = Run(location, rows, repeat);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return result;
}

namespace {

int Run(const std::string& location, int rows, int repeat) {
  zarvo::TZrvEngineConnection connection;
  TSilentServices services;
  zarvo::DODViewerFrm window(connection, "", &services);
  window.resize(1280, 800);
  window.show();
  window.Controller().OpenDatabase(location);
  if (!connection.Connected()) return 1;
  QApplication::processEvents();
  zarvo::TqVDbGrid& grid = window.Grid();

  TFigures open;
  for (int i = 0; i < 20; ++i) {
    window.Controller().CloseDataSet();
    QApplication::processEvents();
    const TClock::time_point start = TClock::now();
    window.Controller().ChooseTablesEntry(0);
    grid.viewport()->repaint();
    open.Add(Milliseconds(start));
  }
  std::printf("table of %d rows; grid shows %d rows per screen\n", grid.Model().rowCount(),
              grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize());

  grid.setFocus();
  TFigures pageDown;
  TFigures fetch;
  const int screen = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
  const int columns = grid.Model().columnCount();
  for (int i = 0; i < repeat; ++i) {
    // Spread over the table, so nearly every screen is read afresh.
    const int row = int((int64_t(rows) - 2 * screen) * i / repeat);
    grid.setCurrentIndex(grid.Model().index(row, 0));
    grid.scrollTo(grid.currentIndex(), QAbstractItemView::PositionAtTop);
    grid.viewport()->repaint();
    const TClock::time_point start = TClock::now();
    Press(grid, Qt::Key_PageDown);
    grid.viewport()->repaint();
    pageDown.Add(Milliseconds(start));

    // The model alone: a screen of rows far from everything cached.
    const int far = (row + rows / 2) % std::max(rows - screen, 1);
    const TClock::time_point fetchStart = TClock::now();
    for (int r = far; r < far + screen; ++r)
      for (int c = 0; c < columns; ++c)
        grid.Model().data(grid.Model().index(r, c));
    fetch.Add(Milliseconds(fetchStart));
  }

  TFigures end;
  for (int i = 0; i < 20; ++i) {
    Press(grid, Qt::Key_Home, Qt::ControlModifier);
    grid.viewport()->repaint();
    window.Grid().Model().RecordSet()->Refresh(); // empties the page cache
    const TClock::time_point start = TClock::now();
    Press(grid, Qt::Key_End, Qt::ControlModifier);
    grid.viewport()->repaint();
    end.Add(Milliseconds(start));
  }

  // Header clicks. The index over Sensor is ascending only, so each index
  // sort is a first click (record order is restored in between, untimed);
  // the row sorts are clicks each the reverse of the one before.
  const auto columnOf = [&grid](const char* name) {
    for (int c = 0; c < grid.Model().columnCount(); ++c)
      if (grid.Model().headerData(c, Qt::Horizontal).toString() == QLatin1String(name)) return c;
    return -1;
  };
  TFigures indexSort, rowSort;
  for (const auto& [figures, name] : {std::pair{&indexSort, "Sensor"}, {&rowSort, "Reading"}}) {
    const int column = columnOf(name);
    for (int i = 0; i < 4 && column >= 0; ++i) {
      const TClock::time_point start = TClock::now();
      window.Controller().SortByColumn(column);
      grid.viewport()->repaint();
      figures->Add(Milliseconds(start));
      if (figures == &indexSort) window.Controller().ChooseSortEntry(0);
    }
  }

  open.Print("open");
  pageDown.Print("page down");
  fetch.Print("fetch");
  end.Print("end");
  indexSort.Print("index sort");
  rowSort.Print("row sort");
  window.close();
  return 0;
}

} // namespace
