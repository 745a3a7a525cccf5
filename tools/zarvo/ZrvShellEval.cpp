// The shell's ZarvoPL commands: .use makes a table current, .eval prints the
// value of an expression on its current row (strict mode, rendered as the
// engine renders values), .filter keeps the rows meeting a condition for
// .show and .count of that table; .procedure and .external declare
// procedures and functions of shared libraries for .eval and .filter in this session.
#include "client/ZrvClientText.h"
#include "client/ZrvDataSetError.h"
#include "tools/zarvo/ZrvShell.h"
#include "zarvo/zarvo.h"

#include <stdexcept>

namespace zarvo::shell {

client::TZrvTable& TZrvShell::CurrentTable() {
  if (!FCurrent || !FCurrent->Active())
    throw std::runtime_error("no current table (.use TABLE makes one current)");
  return *FCurrent;
}

bool TZrvShell::IsCurrentTable(const std::string& name) const {
  return FCurrent && FCurrent->Active() && client::SameName(FCurrent->TableName(), name);
}

void TZrvShell::ApplyCurrentFilter(client::TZrvTable& table) {
  if (FCurrentFilter.empty() || !IsCurrentTable(table.TableName())) return;
  table.SetFilterCaseInsensitive(true);
  table.SetFilter(FCurrentFilter);
  table.SetFiltered(true);
}

std::string TZrvShell::ExpressionError() {
  const ZrvSession session = OpenedDatabase().SessionHandle();
  char message[512] = {};
  const int32_t number = ZrvGetLastError(session, message, sizeof message);
  std::string text = "error " + std::to_string(number) + ": " + message;
  const int32_t position = ZrvGetExpressionErrorPosition(session);
  if (position >= 0) text += " (at character " + std::to_string(position + 1) + ")";
  return text;
}

// .use TABLE
void TZrvShell::CommandUse(const std::vector<std::string>& arguments) {
  auto table = std::make_unique<client::TZrvTable>();
  OpenTable(*table, arguments[0]);
  table->First();
  FCurrent = std::move(table);
  FCurrentFilter.clear();
}

// .eval EXPRESSION
void TZrvShell::CommandEval(const std::vector<std::string>& arguments) {
  client::TZrvTable& table = CurrentTable();
  std::u16string expression;
  if (!client::Utf8ToWide(arguments[0], expression))
    throw std::runtime_error("the expression is not valid UTF-8 text");
  std::u16string value(256, u'\0');
  int32_t length =
      ZrvEvaluate(table.CursorHandle(), expression.c_str(), value.data(), int32_t(value.size()));
  if (length > int32_t(value.size())) {
    value.resize(size_t(length));
    length = ZrvEvaluate(table.CursorHandle(), expression.c_str(), value.data(), length);
  }
  if (length < 0) throw EExpressionError(ExpressionError());
  value.resize(size_t(length));
  Out() << client::WideToUtf8(value) << '\n';
}

// .filter CONDITION | .filter off
void TZrvShell::CommandFilter(const std::vector<std::string>& arguments) {
  client::TZrvTable& table = CurrentTable();
  if (arguments[0] == "off") {
    FCurrentFilter.clear();
    table.SetFiltered(false);
    table.First();
    return;
  }
  // The condition is tried on a fresh view of the table first, so that a
  // wrong one is reported at once (with its position: nothing compiles after
  // it) and the filter in force stays.
  std::string refused;
  {
    client::TZrvTable trial;
    OpenTable(trial, table.TableName());
    try {
      trial.SetFilter(arguments[0]);
    } catch (const client::EZarvoDBError&) {
      refused = ExpressionError(); // before closing the trial view records anything
    }
  }
  if (!refused.empty()) throw EExpressionError(refused);
  FCurrentFilter = arguments[0];
  ApplyCurrentFilter(table);
}

// .procedure NAME(PARAMETERS)[: TYPE] = EXPRESSION
void TZrvShell::CommandProcedure(const std::vector<std::string>& arguments) {
  const std::string& text = arguments[0];
  const size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw std::runtime_error("Usage: .procedure NAME(PARAMETERS)[: TYPE] = EXPRESSION");
  auto trimmed = [](std::string part) {
    part.erase(0, part.find_first_not_of(" \t"));
    part.erase(part.find_last_not_of(" \t") + 1);
    return part;
  };
  std::u16string header, body;
  if (!client::Utf8ToWide(trimmed(text.substr(0, equals)), header) ||
      !client::Utf8ToWide(trimmed(text.substr(equals + 1)), body))
    throw std::runtime_error("the declaration is not valid UTF-8 text");
  if (ZrvDeclareProcedure(OpenedDatabase().SessionHandle(), header.c_str(), body.c_str()) < 0)
    throw EExpressionError(ExpressionError());
}

// .external NAME LIBRARY [PARAMETERS [TYPE]]
void TZrvShell::CommandExternal(const std::vector<std::string>& arguments) {
  auto argument = [&](size_t i) { return i < arguments.size() ? arguments[i].c_str() : ""; };
  if (ZrvDeclareExternal(OpenedDatabase().SessionHandle(), argument(0), argument(1), argument(2),
                         argument(3)) < 0)
    throw EExpressionError(ExpressionError());
}

} // namespace zarvo::shell
