// TZrvTable: the dataset over one table of a connection (the dataset
// layer's table; the engine's own table class is unrelated).
//
// Opening opens the table as a relation of the connection's session (with
// every right, or none when ReadOnly; exclusive when Exclusive; the password
// when one is set, else the connection's password event is asked) and a
// cursor on it ordered by IndexName, then reads the table's level, language
// driver, encryption kind and capacity. Closing closes the cursor and the
// relation.
//
// Creating a table turns field definitions (ZrvFieldDef.h: Name, DataTypeZrv,
// Size, Precision, Required, CalcExpression, Details, Flags) into the
// engine's column descriptors: String and WideString take Size as their
// length, Float and Time Precision as their size; Enumeration, AutoInc, Link
// and Relation columns take Details (value list, indication, linked
// table); a column that is not Required accepts NULL.
//
// Errors: engine failures raise EZarvoDBError with the operation's text
// ("Creating table \"Orders\": ..."); wrong use (a missing table name,
// changing the name of an open table) raises EZrvDataSetError.
//
// Not thread-safe: used by the thread of its connection.
#pragma once

#include "client/ZrvDataSet.h"
#include "client/ZrvFieldDef.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::client {

// One index of a table: its name, its field list or expression (UTF-8; a
// descending column carries a leading "-") and its ZRV_INDEX_* options
// (unique, primary, system, expression).
struct TZrvIndexDef {
  std::string Name;
  std::string Fields;
  int32_t Options = 0;
};

// Options of AddIndex.
enum : int32_t { ixUnique = 1, ixCaseSensitive = 2 };

class TZrvTable : public TZrvDataSet {
public:
  explicit TZrvTable(TZrvDatabase* database = nullptr) : TZrvDataSet(database) {}
  ~TZrvTable() override;

  // The table's name as the database lists it (UTF-8); a trailing ".dat"
  // is accepted. Refused while open.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view name);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  void SetPassword(std::u16string_view password);

  // The index that orders the rows ("" : record order). Changing it on an
  // open table reorders the cursor and moves to the first row; an unknown
  // index raises EZarvoDBError ("Setting index ...") and keeps the order.
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(std::string_view name);
  // The table's indexes, read from the open table. Raises when closed.
  std::vector<TZrvIndexDef> IndexDefs() const;

  // Level, language driver, encryption kind and capacity: read at open;
  // used by CreateTable.
  int32_t TableLevel() const { return FTableLevel; }
  void SetTableLevel(int32_t level);
  const std::string& LangDriver() const { return FLangDriver; }
  void SetLangDriver(std::string_view driver);
  int32_t EncryptionKind() const { return FEncryptionKind; }
  void SetEncryptionKind(int32_t kind);
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t capacity);

  // The relation handle; 0 while closed.
  ZrvRelation RelationHandle() const { return FRelation; }
  // The full path of the table's data file (UTF-8); "" inside a single-file
  // database. Requires the table open.
  std::string TableFileName() const;
  // The names of the columns (requires the table open).
  std::vector<std::string> FieldNames() const;

  // --- Operations on the table as a whole (connection connected) ----------
  bool Exists() const;
  // Creates the table from `fieldDefs`, TableLevel, LangDriver,
  // EncryptionKind, Capacity and the password. Refused while open.
  void CreateTable(const std::vector<TZrvFieldDef>& fieldDefs);
  // Adds an index over `fields` (names separated by ";", or an expression).
  // Requires the table open; `options` combines ixUnique, ixCaseSensitive.
  void AddIndex(std::string_view name, std::string_view fields, int32_t options = 0,
                std::string_view descendingFields = {});
  void DeleteIndex(std::string_view name);
  // Builds the index `name` again from the rows; "" rebuilds every index of
  // the table and of the tables its Link columns point at. Requires the
  // table open; an unknown index raises EZarvoDBError ("Rebuilding index").
  void RebuildIndex(std::string_view name = {});
  // Deletes every row of the current (filtered) view.
  void EmptyTable();
  // Deletes the table with its files. Refused while open.
  void DeleteTable();

protected:
  int32_t OpenCursor() override;
  void CursorClosed() override;
  bool ReadOnlyRequested() const override { return FReadOnly; }

private:
  void CheckClosed(const char* what) const;
  void CheckOpen() const;
  std::u16string WideTableName() const;

  std::string FTableName;
  std::string FIndexName;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::u16string FPassword;
  int32_t FTableLevel = 4;
  std::string FLangDriver;
  int32_t FEncryptionKind = 0;
  int32_t FCapacity = 0x7FFFFFFF;
  ZrvRelation FRelation = 0;
};

} // namespace zarvo::client
