// zarvo-viewer: the ZarvoDB workbench.
//
//   zarvo-viewer [FILE]                 open a database folder, a ".zrvd"
//                                       database, a ".sql" query file or a
//                                       table file
//   zarvo-viewer --demo [DIR] [--table NAME]
//                                       the demo database, optionally with
//                                       one of its tables open: created in
//                                       DIR (kept; an existing demo there is
//                                       opened as it is) or in a temporary
//                                       folder removed on exit
//   --sort INDEX                        once the table is open, choose INDEX
//                                       in the sort box
//   --sort-column COLUMN                once the table is open, click the
//                                       header of COLUMN (twice with a
//                                       leading "-": descending)
//   --detail COLUMN:ROW                 once the table is open, open the memo
//                                       or blob window of that cell (ROW
//                                       from 1, in the order shown)
//   --schema                            once the table is open, "View
//                                       Schema..."
//   --filter CONDITION                  once the table is open, type
//                                       CONDITION into the filter box and
//                                       press Enter
// These do what the user would do by hand; they let scripts show a window
// in a known state (for screenshots, for example).
//
// SIGTERM and SIGINT (Ctrl-C in the terminal that started it) close the
// window as its Close command does: the row being edited is posted and the
// settings are written.
#include "client/ZrvClientText.h"
#include "client/ZrvDemoData.h"
#include "util/qvFileName.h"
#include "util/qvTempDirectory.h"
#include "viewer/model/ZrvEngineConnection.h"
#include "viewer/model/ZrvViewerSettings.h"
#include "viewer/ui/DODViewerFrm.h"
#include "viewer/ui/qVDbGrid.h"

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zarvo-viewer [FILE]\n"
    "       zarvo-viewer --demo [DIR] [--table NAME]\n"
    "options: --sort INDEX  --sort-column [-]COLUMN  --detail COLUMN:ROW  --schema\n"
    "         --filter CONDITION\n"
    "FILE is a database folder, a single-file database (.zrvd), a query file (.sql)\n"
    "or a table file. --demo opens the demo database, created in DIR (kept; a demo\n"
    "already there is opened as it is) or, without DIR, in a temporary folder that\n"
    "is removed when the window closes; --table opens one of its tables: Customers,\n"
    "Products, Orders or OrderLines.\n"
    "Once a table is open, --sort chooses INDEX in the sort box, --sort-column\n"
    "clicks the header of COLUMN (descending with a leading \"-\"), --detail opens\n"
    "the memo or blob window of the cell in COLUMN and row ROW (from 1) and\n"
    "--schema shows the table's schema; --filter applies a ZarvoPL condition as\n"
    "the filter box does.\n";

struct TOptions {
  bool Demo = false;
  std::string Table;
  std::string Sort;
  std::string SortColumn;
  std::string Filter;
  bool Schema = false;
  std::string DetailColumn;
  int DetailRow = 0;
  std::vector<std::string> Files;
  bool Help = false;
  bool Bad = false;
};

// Arguments are UTF-8 file names, as the system passes them.
TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--demo") {
      options.Demo = true;
    } else if (argument == "--table" && i + 1 < argc) {
      options.Table = argv[++i];
    } else if (argument == "--sort" && i + 1 < argc) {
      options.Sort = argv[++i];
    } else if (argument == "--sort-column" && i + 1 < argc) {
      options.SortColumn = argv[++i];
    } else if (argument == "--filter" && i + 1 < argc) {
      options.Filter = argv[++i];
    } else if (argument == "--schema") {
      options.Schema = true;
    } else if (argument == "--detail" && i + 1 < argc) {
      const std::string cell = argv[++i];
      const size_t colon = cell.rfind(':');
      options.DetailColumn = cell.substr(0, colon);
      options.DetailRow = colon == std::string::npos ? 0 : std::atoi(cell.c_str() + colon + 1);
      if (options.DetailColumn.empty() || options.DetailRow < 1) options.Bad = true;
    } else if (argument == "--help" || argument == "-h") {
      options.Help = true;
    } else if (argument.size() > 1 && argument[0] == '-' && argument[1] == '-') {
      options.Bad = true;
    } else {
      options.Files.push_back(argument);
    }
  }
  if (!options.Table.empty() && !options.Demo) options.Bad = true;
  if (options.Demo &&
      (options.Files.size() > 1 || (options.Files.size() == 1 && options.Files[0].empty())))
    options.Bad = true;
  return options;
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return true;
  }
  return false;
}

// Applies --sort and --detail to the table the window shows, as the user's
// choices would; what cannot be done is said on stderr.
void ShowStartState(zarvo::DODViewerFrm& window, const TOptions& options) {
  zarvo::TZrvViewerController& controller = window.Controller();
  if (controller.Table() == nullptr) {
    std::fputs("zarvo-viewer: no table is open for --sort, --filter or --detail\n", stderr);
    return;
  }
  if (!options.Sort.empty()) {
    const std::vector<std::string>& entries = controller.SortEntries();
    const auto found = std::find(entries.begin(), entries.end(), options.Sort);
    if (found == entries.end())
      std::fprintf(stderr, "zarvo-viewer: the table has no index \"%s\"\n", options.Sort.c_str());
    else
      controller.ChooseSortEntry(int(found - entries.begin()));
  }
  if (!options.Filter.empty()) window.TypeFilter(options.Filter);
  if (!options.SortColumn.empty()) {
    const bool descending = options.SortColumn.front() == '-';
    const QString name = QString::fromStdString(options.SortColumn.substr(descending ? 1 : 0));
    zarvo::TZrvGridModel& model = window.Grid().Model();
    int found = -1;
    for (int column = 0; column < model.columnCount(); ++column)
      if (model.headerData(column, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive) ==
          0)
        found = column;
    if (found < 0) {
      std::fprintf(stderr, "zarvo-viewer: no column \"%s\" to sort by\n",
                   name.toStdString().c_str());
    } else {
      controller.SortByColumn(found);
      if (descending) controller.SortByColumn(found);
    }
  }
  if (!options.DetailColumn.empty()) {
    zarvo::TZrvGridModel& model = window.Grid().Model();
    const QString name = QString::fromStdString(options.DetailColumn);
    for (int column = 0; column < model.columnCount(); ++column) {
      if (model.headerData(column, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive))
        continue;
      const QModelIndex cell = model.index(options.DetailRow - 1, column);
      if (!cell.isValid()) break;
      window.Grid().setCurrentIndex(cell);
      window.Grid().ActivateCell(cell);
      return;
    }
    std::fprintf(stderr, "zarvo-viewer: no cell %s:%d to open\n", options.DetailColumn.c_str(),
                 options.DetailRow);
  }
  // The schema window is modal: it opens once the main window is drawn.
  if (options.Schema) QTimer::singleShot(300, &window, [&window] { window.ShowSchema(); });
}

// SIGTERM and SIGINT reach the event loop through a pipe: the handler only
// writes a byte; the window is closed from the loop.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnCloseSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

// Catches the signals at once (a signal that arrives while the windows are
// being made is kept in the pipe); CloseOnSignals acts on them.
void CatchCloseSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action = {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void CloseOnSignals(QWidget& window) {
  if (gSignalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char drained[16];
    while (read(gSignalPipe[0], drained, sizeof drained) > 0) {
    }
    // A modal window (a message, the schema) ends first, then the main
    // window closes as its Close command closes it.
    while (QWidget* modal = QApplication::activeModalWidget())
      modal->close();
    window.close();
  });
}

} // namespace

int main(int argc, char** argv) {
  const TOptions options = ReadOptions(argc, argv);
  if (options.Help || options.Bad) {
    std::fputs(kUsage, options.Bad ? stderr : stdout);
    return options.Bad ? 2 : 0;
  }
  if (!HasDisplay()) {
    std::fputs("zarvo-viewer: no display to show the window on (DISPLAY is not set)\n", stderr);
    return 1;
  }
  CatchCloseSignals();
  QApplication application(argc, argv);
  // No application display name: the window system would add it to every
  // caption, which names the program itself already.
  QApplication::setApplicationName(QStringLiteral("zarvo-viewer"));

  std::string settingsPath =
      zarvo::DefaultViewerSettingsPath(QApplication::applicationFilePath().toStdString());
  std::vector<std::string> files = options.Files;
  // The demo database is a real one: written into DIR, or into a temporary
  // folder that goes (with everything in it) when `temporary` is destroyed,
  // after the window and its connection are gone.
  std::unique_ptr<zarvo::TqvTempDirectory> temporary;
  if (options.Demo) {
    std::string folder;
    if (!files.empty()) {
      folder = files[0];
    } else {
      temporary = zarvo::TqvTempDirectory::Create("zarvo-demo-");
      if (!temporary) {
        std::perror("zarvo-viewer: no temporary folder for the demo database");
        return 1;
      }
      folder = temporary->Path();
      // A temporary demo keeps its own settings, so its folder never turns
      // up among the recent databases of real ones.
      settingsPath = zarvo::ExtractFileDir(settingsPath) + "/zarvo-viewer-demo.ini";
    }
    try {
      zarvo::client::CreateDemoDatabase(folder);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "zarvo-viewer: the demo database could not be created in %s: %s\n",
                   folder.c_str(), error.what());
      return 1;
    }
    if (folder.back() != '/') folder += '/';
    files = {folder + options.Table};
  }
  std::unique_ptr<zarvo::TZrvViewerConnection> connection;
  {
    auto engine = std::make_unique<zarvo::TZrvEngineConnection>();
    engine->SetPasswordHandler([](zarvo::client::TZrvDatabase&, const std::u16string& table,
                                  std::u16string& password) {
      bool ok = false;
      const QString name = QString::fromStdString(zarvo::client::WideToUtf8(table));
      const QString text = QInputDialog::getText(nullptr, QStringLiteral("Password"),
                                                 QStringLiteral("Password of table %1:").arg(name),
                                                 QLineEdit::Password, QString(), &ok);
      if (!ok) return false;
      password = zarvo::client::Utf8ToWide(text.toStdString());
      return true;
    });
    connection = std::move(engine);
  }

  // A folder given without its final "/" is a database folder too; the
  // window's command line tells (TZrvViewerController::ProcessCommandLine).
  zarvo::DODViewerFrm window(*connection, settingsPath);
  window.SetCommandLine(files, QDir::currentPath().toStdString());
  CloseOnSignals(window);
  window.show(); // the first activation opens what the command line names
  if (!options.Sort.empty() || !options.SortColumn.empty() || !options.DetailColumn.empty() ||
      options.Schema || !options.Filter.empty())
    QTimer::singleShot(0, &window, [&window, &options] { ShowStartState(window, options); });
  return application.exec();
}
