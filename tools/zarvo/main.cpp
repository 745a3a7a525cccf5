// zarvo: the ZarvoDB shell.
//
//   zarvo [OPTIONS] [DATABASE] [COMMANDS]
//                                      COMMANDS (one argument, lines
//                                      separated by line breaks) run as
//                                      input, then the shell exits; without
//                                      them commands come from the terminal
//                                      (line editing, history, Tab
//                                      completion) or from a pipe
//   zarvo [DATABASE] -c COMMANDS ...   the same, COMMANDS given one by one
//   zarvo --create-demo DIR            create the demo database in DIR
//
// Options: -csv, -json, -box, -markdown, -list, -line, -table (output
// form), -header / -noheader, -nullvalue TEXT, -separator SEP, -bail.
//
// At the terminal: Ctrl-C drops the line being typed, or stops the running
// command at its next row; the shell goes on. Ctrl-D leaves. Every line
// entered is added to the history file (~/.zarvo_history) at once, so a
// shell that is killed keeps what was typed.
//
// Exit status: 0 when everything worked, 1 when a command failed (input
// from a pipe or arguments; reading goes on after a failure unless .bail is
// on) or the database could not be opened, 2 for wrong arguments.
#include "client/ZrvDemoData.h"
#include "tools/zarvo/ZrvShell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <string>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

namespace {

using zarvo::shell::TZrvOutputMode;
using zarvo::shell::TZrvShell;
using zarvo::shell::TZrvShellResult;

constexpr const char* kUsage =
    "usage: zarvo [OPTIONS] [DATABASE] [COMMANDS]\n"
    "       zarvo [OPTIONS] [DATABASE] -c COMMANDS [-c COMMANDS]...\n"
    "       zarvo --create-demo DIR\n"
    "DATABASE is a database folder or a single-file database (.zrvd).\n"
    "COMMANDS are dot-commands, one per line; they run, then the shell exits.\n"
    "  -c COMMANDS          run COMMANDS (may be given more than once)\n"
    "  -csv, -json, -table, -box, -markdown, -list, -line\n"
    "                       output form (as .mode)\n"
    "  -header, -noheader   column names in the output, or none (as .headers)\n"
    "  -nullvalue TEXT      what NULL shows as (as .nullvalue)\n"
    "  -separator SEP       field separator of list and csv output (as .separator)\n"
    "  -bail                stop at the first error (as .bail on)\n"
    "  --create-demo DIR    create the demo database in DIR (nothing happens when DIR is taken)\n"
    "  -h, --help           show this text\n"
    "Without COMMANDS the commands are read from the terminal or from standard input;\n"
    ".help lists them.\n";

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kHistoryLines = 1000;

struct TOptions {
  std::optional<std::string> Database;
  std::vector<std::string> Commands;
  std::string DemoFolder;
  bool CreateDemo = false;
  bool Help = false;
  std::string Problem; // what is wrong with the arguments
  std::optional<TZrvOutputMode> Mode;
  std::optional<bool> Headers;
  std::optional<std::string> NullText;
  std::optional<std::string> Separator;
  bool Bail = false;
};

TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  std::vector<std::string> positional;
  const auto fail = [&options](std::string problem) {
    if (options.Problem.empty()) options.Problem = std::move(problem);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Options with a value.
    const bool takesValue = argument == "-c" || argument == "--create-demo" ||
                            argument == "-nullvalue" || argument == "-separator";
    if (takesValue && i + 1 >= argc) {
      fail("option " + argument + " needs a value");
      break;
    }
    TZrvOutputMode mode;
    if (argument == "-c") {
      options.Commands.push_back(argv[++i]);
    } else if (argument == "--create-demo") {
      options.CreateDemo = true;
      options.DemoFolder = argv[++i];
    } else if (argument == "-nullvalue") {
      options.NullText = argv[++i];
    } else if (argument == "-separator") {
      options.Separator = argv[++i];
      if (options.Separator->empty()) fail("option -separator needs a separator that is not empty");
    } else if (argument == "-h" || argument == "--help" || argument == "-help") {
      options.Help = true;
    } else if (argument == "-header" || argument == "-headers") {
      options.Headers = true;
    } else if (argument == "-noheader") {
      options.Headers = false;
    } else if (argument == "-bail") {
      options.Bail = true;
    } else if (argument.size() > 1 && argument[0] == '-' &&
               zarvo::shell::ParseOutputMode(argument.substr(1), mode)) {
      options.Mode = mode;
    } else if (argument.size() > 1 && argument[0] == '-') {
      fail("unknown option \"" + argument + "\"");
    } else {
      positional.push_back(argument);
    }
  }
  if (!positional.empty()) options.Database = positional[0];
  if (positional.size() == 2) {
    if (!options.Commands.empty())
      fail("give COMMANDS either after the database or with -c, not both");
    options.Commands.push_back(positional[1]);
  }
  if (positional.size() > 2) fail("unexpected argument \"" + positional[2] + "\"");
  if (options.CreateDemo && (options.Database || !options.Commands.empty()))
    fail("--create-demo takes no database and no commands");
  return options;
}

bool Stop(const TZrvShell& shell, TZrvShellResult result) {
  return result == TZrvShellResult::Quit || (result == TZrvShellResult::Error && shell.Bail());
}

// Runs the lines of `text`; -> false when one failed. `stop` is set after
// .quit (or an error with .bail on).
bool RunLines(TZrvShell& shell, const std::string& text, bool& stop) {
  bool ok = true;
  size_t start = 0;
  while (!stop && start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto result = shell.ExecuteLine(line);
    if (result == TZrvShellResult::Error) ok = false;
    if (Stop(shell, result)) stop = true;
    start = end + 1;
  }
  return ok;
}

int RunPipe(TZrvShell& shell) {
  shell.SetReportLineNumbers(true);
  bool ok = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto result = shell.ExecuteLine(line);
    if (result == TZrvShellResult::Error) ok = false;
    if (Stop(shell, result)) return ok ? kExitOk : kExitError;
  }
  if (shell.Finish() == TZrvShellResult::Error) ok = false;
  return ok ? kExitOk : kExitError;
}

// --- The terminal ------------------------------------------------------------
// Readline's callback interface: the program waits for input itself, so a
// Ctrl-C (SIGINT, which interrupts the wait) can drop the line being typed
// instead of ending the program.

volatile std::sig_atomic_t gSigint = 0;
// The handler may run on any thread (the engine has threads of its own): it
// wakes the wait for input through this pipe.
int gWakeWrite = -1;

extern "C" void OnSigint(int) {
  const int saved = errno;
  gSigint = 1;
  zarvo::shell::InterruptShell();
  if (gWakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

TZrvShell* gShell = nullptr;
std::string gHistoryFile;
bool gDone = false;

const char* Prompt() {
  return gShell->StatementPending() ? "  ...> " : "zarvo> ";
}

// Keeps the line in the history, and in the history file at once.
void Remember(const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  add_history(line.c_str());
  if (gHistoryFile.empty()) return;
  if (append_history(1, gHistoryFile.c_str()) != 0)
    write_history(gHistoryFile.c_str()); // the file did not exist yet
}

extern "C" void OnLine(char* input) {
  if (input == nullptr) { // end of input (Ctrl-D)
    std::cout << '\n';
    gDone = true;
    rl_callback_handler_remove();
    return;
  }
  const std::string line = input;
  std::free(input);
  Remember(line);
  if (gShell->ExecuteLine(line) == TZrvShellResult::Quit) {
    gDone = true;
    rl_callback_handler_remove();
    return;
  }
  if (zarvo::shell::ShellInterrupted()) gSigint = 0; // the command stopped; nothing more to drop
  rl_set_prompt(Prompt());
}

// Completes dot-commands at the start of a line, and table, column and index
// names after it.
std::vector<std::string> gMatches;

extern "C" char* NextMatch(const char*, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  if (next >= gMatches.size()) return nullptr;
  return strdup(gMatches[next++].c_str());
}

extern "C" char** Complete(const char* text, int start, int) {
  rl_attempted_completion_over = 1; // never file names
  gMatches = gShell->Completions(std::string_view(rl_line_buffer, size_t(start)), text);
  return rl_completion_matches(text, NextMatch);
}

std::string HistoryFile() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != 0 ? std::string(home) + "/.zarvo_history" : std::string();
}

int RunTerminal(TZrvShell& shell, bool databaseOpen) {
  std::cout << "ZarvoDB shell 7.0.10. Enter .help for the commands"
            << (databaseOpen ? "" : ", .open PATH to open a database") << ".\n";
  gShell = &shell;
  gHistoryFile = HistoryFile();
  if (!gHistoryFile.empty()) {
    read_history(gHistoryFile.c_str());
    history_truncate_file(gHistoryFile.c_str(), kHistoryLines);
  }
  stifle_history(kHistoryLines);
  rl_readline_name = "zarvo";
  rl_catch_signals = 0;
  rl_attempted_completion_function = Complete;
  rl_basic_word_break_characters = const_cast<char*>(" \t\n\"'=;,()");

  int wake[2] = {-1, -1};
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) gWakeWrite = wake[1];
  struct sigaction action = {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the wait for input ends
  sigaction(SIGINT, &action, nullptr);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);

  rl_callback_handler_install(Prompt(), OnLine);
  while (!gDone) {
    fd_set input;
    FD_ZERO(&input);
    FD_SET(STDIN_FILENO, &input);
    if (wake[0] >= 0) FD_SET(wake[0], &input);
    const int ready =
        select(std::max(STDIN_FILENO, wake[0]) + 1, &input, nullptr, nullptr, nullptr);
    if (wake[0] >= 0 && ready > 0 && FD_ISSET(wake[0], &input)) {
      char drained[64];
      while (read(wake[0], drained, sizeof drained) > 0) {
      }
    }
    if (gSigint != 0) {
      // Ctrl-C at the prompt: the line (and a statement waiting for more
      // lines) is dropped, and a new prompt shown.
      gSigint = 0;
      shell.CancelInput();
      rl_free_line_state();
      rl_callback_sigcleanup();
      rl_replace_line("", 0);
      std::cout << "^C\n" << std::flush;
      rl_callback_handler_remove();
      rl_callback_handler_install(Prompt(), OnLine);
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (FD_ISSET(STDIN_FILENO, &input)) rl_callback_read_char();
  }
  if (!gDone) rl_callback_handler_remove();
  shell.Finish();
  return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
  const TOptions options = ReadOptions(argc, argv);
  if (!options.Problem.empty()) {
    std::cerr << "zarvo: " << options.Problem << " (zarvo --help lists the options)\n";
    return kExitUsage;
  }
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (options.CreateDemo) {
    try {
      const auto result = zarvo::client::CreateDemoDatabase(options.DemoFolder);
      std::cout << (result == zarvo::client::TZrvDemoResult::Created
                        ? "Created the demo database in "
                        : "Left as it is: ")
                << options.DemoFolder << '\n';
      return kExitOk;
    } catch (const std::exception& error) {
      std::cerr << "Error: " << error.what() << '\n';
      return kExitError;
    }
  }

  TZrvShell shell(std::cout, std::cerr);
  if (options.Mode) shell.SetMode(*options.Mode);
  zarvo::shell::TZrvOutputOptions& output = shell.OutputOptions();
  if (options.Headers) output.Headers = *options.Headers;
  if (options.NullText) output.NullText = *options.NullText;
  if (options.Separator) output.Separator = *options.Separator;
  shell.SetBail(options.Bail);

  bool databaseOpen = false;
  if (options.Database) {
    if (!shell.OpenDatabase(*options.Database)) return kExitError;
    databaseOpen = true;
  }
  if (!options.Commands.empty()) {
    bool ok = true;
    bool stop = false;
    for (const std::string& commands : options.Commands)
      if (!stop && !RunLines(shell, commands, stop)) ok = false;
    if (!stop && shell.Finish() == TZrvShellResult::Error) ok = false;
    return ok ? kExitOk : kExitError;
  }
  if (isatty(STDIN_FILENO)) return RunTerminal(shell, databaseOpen);
  return RunPipe(shell);
}
