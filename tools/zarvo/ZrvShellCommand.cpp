/*
 * Splits shell input in two ways: ParseCommandLine breaks one dot-command line into a name and
 * arguments, and TZrvStatementReader gathers lines into statements ended by a ";" outside quotes.
 * The reader keeps the unfinished text and any open quote between AddLine calls, so lines must be
 * fed in input order; TakePending empties both.
 */
#include "tools/zarvo/ZrvShellCommand.h"

namespace zarvo::shell {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

} // namespace

// command := "." name { blank+ argument }
// argument := ( plain-char | '"' { char | "\" char } '"' | "'" { char } "'" )+
bool ParseCommandLine(std::string_view line, TZrvCommandLine& command, std::string& error) {
  // The output is reset first, so on a false result it holds no leftovers.
  command = {};
  line = Trim(line);
  if (line.empty() || line.front() != '.') {
    error = "not a command";
    return false;
  }
  std::vector<std::string> words;
  // Scanning starts after the "."; blanks there are skipped, so ". name" parses like ".name".
  size_t i = 1;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      const char c = line[i++];
      if (c != '"' && c != '\'') {
        word += c;
        continue;
      }
      const char quote = c;
      bool closed = false;
      while (i < line.size()) {
        char inner = line[i++];
        if (inner == quote) {
          closed = true;
          break;
        }
        // Only double quotes honour a backslash; a backslash at the very end of the line is kept
        // and the quote stays open, which reports an unterminated quote.
        if (quote == '"' && inner == '\\' && i < line.size()) inner = line[i++];
        word += inner;
      }
      if (!closed) {
        error = std::string("unterminated ") + (quote == '"' ? "\"" : "'") + " quote";
        return false;
      }
    }
    words.push_back(std::move(word));
  }
  // An argument made only of quotes, like "", stays as an empty string, but an empty first word
  // gives no name.
  if (words.empty() || words.front().empty()) {
    error = "missing command name after \".\"";
    return false;
  }
  command.Name = std::move(words.front());
  command.Arguments.assign(std::make_move_iterator(words.begin() + 1),
                           std::make_move_iterator(words.end()));
  return true;
}

std::vector<std::string> TZrvStatementReader::AddLine(std::string_view line) {
  std::vector<std::string> complete;
  if (!FText.empty()) FText += '\n';
  for (const char c : line) {
    if (FQuote != 0) {
      if (c == FQuote) FQuote = 0;
      FText += c;
      continue;
    }
    if (c == '\'' || c == '"') FQuote = c;
    if (c != ';') {
      FText += c;
      continue;
    }
    const std::string_view statement = Trim(FText);
    if (!statement.empty()) complete.emplace_back(statement);
    FText.clear();
  }
  // Leftover blanks with no open quote are dropped so the next line does not open with a line
  // break. For example, "a;b" returns {"a"} and keeps "b"; a following "c;" returns "b\nc".
  if (Trim(FText).empty() && FQuote == 0) FText.clear();
  return complete;
}

bool TZrvStatementReader::Pending() const {
  return !Trim(FText).empty();
}

std::string TZrvStatementReader::TakePending() {
  std::string text(Trim(FText));
  FText.clear();
  FQuote = 0;
  return text;
}

} // namespace zarvo::shell
