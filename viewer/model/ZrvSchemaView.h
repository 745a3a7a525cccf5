// What "View Schema..." shows of a table: its columns with kind, size and
// flags, and its indexes with their fields and options, as rows of texts
// for a read-only window. (Changing a table's definition is the table
// designer's work.)
//
// Pure functions over values; thread-safe.
#pragma once

#include "client/ZrvRecordSet.h"
#include "viewer/model/ZrvViewerConnection.h"

#include <string>
#include <vector>

namespace zarvo {

struct TZrvSchemaView {
  // Titles of the two lists.
  static constexpr const char* kColumnTitles[] = {"#",    "Column",   "Kind",
                                                  "Size", "Required", "Details"};
  static constexpr const char* kIndexTitles[] = {"Index", "Fields", "Options"};

  std::string TableName;
  std::vector<std::vector<std::string>> Columns; // one entry per column, as kColumnTitles
  std::vector<std::vector<std::string>> Indexes; // one entry per index, as kIndexTitles
};

// The schema of the open record set `data` with the `indexes` of its table.
// Size: the length of String and WideString columns, the decimals of Float
// and the precision of Time columns, empty otherwise. Details: the values
// of an Enumeration ("a | b"), the table a Link or Relation column points
// at ("-> Customers"), the AutoInc indication, an expression.
TZrvSchemaView SchemaOf(const std::string& tableName, const client::TZrvRecordSet& data,
                        const std::vector<TZrvViewerIndex>& indexes);

} // namespace zarvo
