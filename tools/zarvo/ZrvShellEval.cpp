// The shell's ZarvoPL commands: .use makes a table current, .eval prints the
// value of an expression on its current row (strict mode, rendered as the
// engine renders values), .filter keeps the rows meeting a condition for
// .show and .count of that table.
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

} // namespace zarvo::shell
