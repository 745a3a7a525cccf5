// zarvo: the ZarvoDB shell.
//
//   zarvo [DATABASE]                   commands from the terminal (with line
//                                      editing and history) or from a pipe
//   zarvo [DATABASE] -c COMMANDS ...   run COMMANDS, then exit
//   zarvo --create-demo DIR            create the demo database in DIR
//
// Exit status: 0 when everything worked, 1 when a command failed (input
// from a pipe or -c; reading goes on after a failure) or the database could
// not be opened, 2 for wrong arguments.
#include "tools/zarvo/ZrvDemoData.h"
#include "tools/zarvo/ZrvShell.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <readline/history.h>
#include <readline/readline.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zarvo [DATABASE] [-c COMMANDS]...\n"
    "       zarvo --create-demo DIR\n"
    "DATABASE is a database folder or a single-file database (.zrvd).\n"
    "  -c COMMANDS         run COMMANDS (dot-commands and statements, one per line), then exit\n"
    "  --create-demo DIR   create the demo database in DIR (nothing happens when DIR is taken)\n"
    "  -h, --help          show this text\n"
    "Without -c the commands are read from the terminal or from standard input;\n"
    ".help lists them.\n";

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

struct TOptions {
  std::string Database;
  std::vector<std::string> Commands;
  std::string DemoFolder;
  bool CreateDemo = false;
  bool Help = false;
  bool Bad = false;
};

TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-c" && i + 1 < argc) {
      options.Commands.push_back(argv[++i]);
    } else if (argument == "--create-demo" && i + 1 < argc) {
      options.CreateDemo = true;
      options.DemoFolder = argv[++i];
    } else if (argument == "-h" || argument == "--help") {
      options.Help = true;
    } else if (!argument.empty() && argument[0] == '-') {
      options.Bad = true;
    } else if (options.Database.empty()) {
      options.Database = argument;
    } else {
      options.Bad = true;
    }
  }
  if (options.CreateDemo && (!options.Database.empty() || !options.Commands.empty()))
    options.Bad = true;
  return options;
}

// Runs the lines of `text`; -> false when one failed. Stops after .quit.
bool RunLines(zarvo::shell::TZrvShell& shell, const std::string& text, bool& quit) {
  bool ok = true;
  size_t start = 0;
  while (!quit && start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const auto result = shell.ExecuteLine(std::string_view(text).substr(start, end - start));
    if (result == zarvo::shell::TZrvShellResult::Error) ok = false;
    if (result == zarvo::shell::TZrvShellResult::Quit) quit = true;
    start = end + 1;
  }
  return ok;
}

int RunPipe(zarvo::shell::TZrvShell& shell) {
  shell.SetReportLineNumbers(true);
  bool ok = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto result = shell.ExecuteLine(line);
    if (result == zarvo::shell::TZrvShellResult::Error) ok = false;
    if (result == zarvo::shell::TZrvShellResult::Quit) return ok ? kExitOk : kExitError;
  }
  if (shell.Finish() == zarvo::shell::TZrvShellResult::Error) ok = false;
  return ok ? kExitOk : kExitError;
}

std::string HistoryFile() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != 0 ? std::string(home) + "/.zarvo_history" : std::string();
}

int RunTerminal(zarvo::shell::TZrvShell& shell, bool databaseOpen) {
  std::cout << "ZarvoDB shell 7.0.10. Enter .help for the commands"
            << (databaseOpen ? "" : ", .open PATH to open a database") << ".\n";
  const std::string history = HistoryFile();
  if (!history.empty()) read_history(history.c_str());
  while (true) {
    char* input = readline(shell.StatementPending() ? "  ...> " : "zarvo> ");
    if (input == nullptr) { // end of input (Ctrl-D)
      std::cout << '\n';
      break;
    }
    const std::string line = input;
    std::free(input);
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    if (shell.ExecuteLine(line) == zarvo::shell::TZrvShellResult::Quit) break;
  }
  shell.Finish();
  if (!history.empty()) write_history(history.c_str());
  return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
  const TOptions options = ReadOptions(argc, argv);
  if (options.Help || options.Bad) {
    std::fputs(kUsage, options.Bad ? stderr : stdout);
    return options.Bad ? kExitUsage : kExitOk;
  }
  if (options.CreateDemo) {
    try {
      const auto result = zarvo::shell::CreateDemoDatabase(options.DemoFolder);
      std::cout << (result == zarvo::shell::TZrvDemoResult::Created
                        ? "Created the demo database in "
                        : "Left as it is: ")
                << options.DemoFolder << '\n';
      return kExitOk;
    } catch (const std::exception& error) {
      std::cerr << "Error: " << error.what() << '\n';
      return kExitError;
    }
  }

  zarvo::shell::TZrvShell shell(std::cout, std::cerr);
  bool databaseOpen = false;
  if (!options.Database.empty()) {
    if (!shell.OpenDatabase(options.Database)) return kExitError;
    databaseOpen = true;
  }
  if (!options.Commands.empty()) {
    bool ok = true;
    bool quit = false;
    for (const std::string& commands : options.Commands)
      if (!RunLines(shell, commands, quit)) ok = false;
    if (shell.Finish() == zarvo::shell::TZrvShellResult::Error) ok = false;
    return ok ? kExitOk : kExitError;
  }
  if (isatty(STDIN_FILENO)) return RunTerminal(shell, databaseOpen);
  return RunPipe(shell);
}
