// Reading the zarvo shell's input: dot-commands and statements.
//
// A line whose first non-blank character is "." is a dot-command: its
// name and its arguments, separated by blanks. An argument may be quoted
// with "…" or '…' to hold blanks; inside double quotes a backslash keeps
// the next character (\" and \\). Any other text is part of a statement,
// which ends with a ";" outside quotes and may span several lines; the
// statement is handed on without its final ";".
//
// Pure functions and a small value class; thread-safe as values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvo::shell {

struct TZrvCommandLine {
  std::string Name; // without the ".", as typed
  std::vector<std::string> Arguments;
};

// Splits a dot-command. False, with `error` set, for an unterminated quote
// or a line that is not a dot-command.
bool ParseCommandLine(std::string_view line, TZrvCommandLine& command, std::string& error);

// Collects statement text line by line.
class TZrvStatementReader {
public:
  // Adds one line (without its line break). -> the statements the line
  // completes, in order (empty statements are skipped).
  std::vector<std::string> AddLine(std::string_view line);
  // Whether text of an unfinished statement is waiting.
  bool Pending() const;
  // Drops the waiting text; -> what was waiting (without blanks around).
  std::string TakePending();

private:
  std::string FText;
  char FQuote = 0; // the open quote character, 0 when none
};

} // namespace zarvo::shell
