// TZrvQuery: the dataset over the result of a ZarvoSQL statement (the
// dataset layer's query; the engine's own statement class is unrelated).
//
// The statement text is held as UTF-16. Preparing creates a statement
// handle in the connection's session, passes the text and prepares it;
// executing runs it and, for a statement with a result set, opens the
// dataset on the result cursor. Closing keeps the statement prepared;
// Unprepare (or destruction, or the connection's disconnect) frees it.
//
// Errors:
//   - no text: EZrvDataSetError "The SQL statement contains no text";
//   - a syntax error with a position: EZarvoSQLError (Row(), Column());
//   - other engine failures: EZarvoDBError with "Preparing SQL statement",
//     "Executing SQL statement" or "Opening ZarvoDB query";
//   - Open on a statement without a result set: ENoResultSet with the
//     statement text as message; RowsAffected still tells the rows changed.
//
// Not thread-safe: used by the thread of its connection.
#pragma once

#include "client/ZrvDataSet.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::client {

class EZarvoSQLError : public EZarvoDBError {
public:
  EZarvoSQLError(int32_t code, std::string_view operation, std::string_view message, int32_t row,
                 int32_t column)
      : EZarvoDBError(code, operation, message), FRow(row), FColumn(column) {}
  int32_t Row() const { return FRow; }
  int32_t Column() const { return FColumn; }

private:
  int32_t FRow;
  int32_t FColumn;
};

class ENoResultSet : public EZrvDataSetError {
public:
  explicit ENoResultSet(const std::string& statement) : EZrvDataSetError(statement) {}
};

class TZrvQuery : public TZrvDataSet {
public:
  explicit TZrvQuery(TZrvDatabase* database = nullptr) : TZrvDataSet(database) {}
  ~TZrvQuery() override;

  // The statement text (UTF-8 in, held as UTF-16). Changing it closes the
  // query and frees a prepared statement.
  std::string SQL() const;
  void SetSQL(std::string_view text);
  // Asks a remote server for a live result.
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }

  bool Prepared() const { return FStatement != 0; }
  void Prepare();
  void Unprepare();
  // Runs a statement that returns no rows (or ignores them). -> rows
  // affected.
  int32_t ExecSQL();
  // Rows affected by the last execution; -1 when it failed.
  int32_t RowsAffected() const { return FRowsAffected; }
  // The statement handle; 0 when not prepared.
  ZrvStatement StatementHandle() const { return FStatement; }

protected:
  int32_t OpenCursor() override;
  void CursorClosed() override;
  void Disconnecting() override;

private:
  // Prepares when needed; -> true when this call prepared it.
  bool PrepareForRun();
  int32_t Execute();

  std::u16string FSQL;
  bool FRequestLive = false;
  ZrvStatement FStatement = 0;
  int32_t FRowsAffected = 0;
  bool FPreparedForOpen = false;
};

} // namespace zarvo::client
