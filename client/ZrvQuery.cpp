/*
 * Runs SQL text kept as UTF-16 through an engine statement handle. Prepare creates and parses the
 * handle, which stays until Unprepare, SetSQL or a disconnect. ExecSQL and OpenCursor prepare on
 * demand: a handle made for ExecSQL is freed after the run, and one made for OpenCursor is freed
 * through CursorClosed.
 */
#include "client/ZrvQuery.h"

#include "client/ZrvClientText.h"

namespace zarvo::client {

TZrvQuery::~TZrvQuery() {
  // Errors from Close are swallowed because a destructor must not throw; Unprepare comes after it
  // so that the cursor is gone first.
  try {
    Close();
  } catch (...) {
  }
  Unprepare();
}

std::string TZrvQuery::SQL() const {
  return WideToUtf8(FSQL);
}

void TZrvQuery::SetSQL(std::string_view text) {
  std::u16string wide;
  // The text is checked before anything is closed, so invalid text leaves the query as it was.
  if (!Utf8ToWide(text, wide)) throw EZrvDataSetError("The SQL statement is not valid UTF-8 text");
  Close();
  Unprepare();
  FSQL = std::move(wide);
}

void TZrvQuery::Prepare() {
  // Text made only of whitespace is rejected before any connection is used.
  if (FSQL.find_first_not_of(u" \t\r\n") == std::u16string::npos)
    throw EZrvDataSetError("The SQL statement contains no text");
  TZrvDatabase& database = ConnectedDatabase();
  Unprepare();
  const int32_t statement = ZrvCreateStatement(database.SessionHandle());
  CheckEngine(statement, "Preparing SQL statement");
  FStatement = statement;
  const int32_t parsed = ZrvSetStatementText(FStatement, FSQL.c_str());
  if (parsed == ZRV_ERR_SQL_SYNTAX) {
    int32_t row = 0;
    int32_t column = 0;
    // The error position and message are read before Unprepare frees the handle they come from.
    ZrvGetErrorPosition(FStatement, &row, &column);
    const std::string message = database.ErrorMessage(parsed);
    Unprepare();
    throw EZarvoSQLError(parsed, "Preparing SQL statement", message, row, column);
  }
  int32_t result = parsed;
  if (result >= 0) result = ZrvPrepareStatement(FStatement);
  if (result < 0) {
    const std::string message = database.ErrorMessage(result);
    Unprepare();
    throw EZarvoDBError(result, "Preparing SQL statement", message);
  }
}

void TZrvQuery::Unprepare() {
  if (FStatement == 0) return;
  // Without a live connection, the handle is only forgotten.
  if (Database() != nullptr && Database()->Connected()) {
    ZrvUnprepareStatement(FStatement);
    ZrvFreeStatement(FStatement);
  }
  FStatement = 0;
  FPreparedForOpen = false;
}

bool TZrvQuery::PrepareForRun() {
  if (FStatement != 0) return false;
  Prepare();
  return true;
}

int32_t TZrvQuery::Execute() {
  const int32_t result = ZrvExecute(FStatement, FRequestLive ? 1 : 0);
  // RowsAffected is -1 after a failure.
  FRowsAffected = result < 0 ? -1 : result;
  return result;
}

int32_t TZrvQuery::ExecSQL() {
  Close();
  const bool preparedHere = PrepareForRun();
  const int32_t result = Execute();
  if (result < 0) {
    const std::string message = ConnectedDatabase().ErrorMessage(result);
    // Only a statement prepared by this call is freed, on failure as well as success; an
    // explicitly prepared one stays for reuse.
    if (preparedHere) Unprepare();
    throw EZarvoDBError(result, "Executing SQL statement", message);
  }
  if (preparedHere) Unprepare();
  return FRowsAffected;
}

int32_t TZrvQuery::OpenCursor() {
  const bool preparedHere = PrepareForRun();
  const int32_t result = Execute();
  if (result < 0) {
    if (preparedHere) Unprepare();
    // A failed run is returned to the caller as the raw negative code, not thrown.
    return result;
  }
  const int32_t cursor = ZrvGetResultCursor(FStatement);
  // A cursor of 0 means the statement produced no result set.
  if (cursor == 0) {
    if (preparedHere) Unprepare();
    throw ENoResultSet(SQL());
  }
  if (cursor < 0) {
    const std::string message = ConnectedDatabase().ErrorMessage(cursor);
    if (preparedHere) Unprepare();
    throw EZarvoDBError(cursor, "Opening ZarvoDB query", message);
  }
  // The result lives with its statement: one prepared only for this open
  // is freed when the cursor closes.
  FPreparedForOpen = preparedHere;
  return cursor;
}

void TZrvQuery::CursorClosed() {
  if (FPreparedForOpen) Unprepare();
}

void TZrvQuery::Disconnecting() {
  TZrvDataSet::Disconnecting();
  Unprepare();
}

} // namespace zarvo::client
