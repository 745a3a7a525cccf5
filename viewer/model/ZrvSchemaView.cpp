/*
 * Builds the rows of texts the schema window shows, from the field definitions of an open record
 * set and a given index list. Each field gives one row numbered from 1, with the columns in
 * kColumnTitles order. The size column depends on the field kind, and the details column is built
 * by kind and may get the field's expression appended. The indexes are copied across as they are.
 */
#include "viewer/model/ZrvSchemaView.h"

#include "client/ZrvFieldDef.h"
#include "client/ZrvFieldKinds.h"

namespace zarvo {

namespace {

// "a | b | c" for a list with one value per line.
std::string ValueList(const std::string& lines) {
  // Values are joined with " | ", and empty lines are dropped. For example, "a\r\n\nb" gives "a |
  // b".
  std::string list;
  size_t start = 0;
  // The "<=" also handles a last line with no line end. An empty input runs once and yields
  // nothing.
  while (start <= lines.size()) {
    // A missing '\n' (npos) is clamped to the size, so the final value runs to the end.
    const size_t end = std::min(lines.find('\n', start), lines.size());
    std::string value = lines.substr(start, end - start);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    if (!value.empty()) list += (list.empty() ? "" : " | ") + value;
    // Past the last value, start becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return list;
}

} // namespace

TZrvSchemaView SchemaOf(const std::string& tableName, const client::TZrvRecordSet& data,
                        const std::vector<TZrvViewerIndex>& indexes) {
  TZrvSchemaView view;
  view.TableName = tableName;
  for (size_t i = 0; i < data.FieldCount(); ++i) {
    const client::TZrvFieldDef& def = data.Field(i).Def();
    std::string size;
    switch (def.DataTypeZrv) {
    case dtString:
    case dtWideString:
      size = std::to_string(def.Size);
      break;
    case dtFloat:
    case dtTime:
      size = std::to_string(def.Precision);
      break;
    default:
      break;
    }
    std::string details;
    switch (def.DataTypeZrv) {
    case dtEnum:
      details = ValueList(def.Details);
      break;
    case dtLink:
    case dtRelation:
      // The arrow is added only when a linked table is named.
      if (!def.Details.empty()) details = "-> " + def.Details;
      break;
    default:
      details = def.Details;
      break;
    }
    // The expression follows any details after "; ". It is prefixed "= " for a calculated field
    // and "default " otherwise. For example, a link to Customers with default 0 gives "->
    // Customers; default 0".
    if (!def.CalcExpression.empty())
      details += (details.empty() ? "" : "; ") + std::string(def.Calculated() ? "= " : "default ") +
                 def.CalcExpression;
    // The row follows kColumnTitles: number, name, kind, size, "yes" for a non-nullable field
    // (empty otherwise), and details.
    view.Columns.push_back({std::to_string(i + 1), def.Name, DataTypeName(def.DataTypeZrv), size,
                            def.Nullable() ? "" : "yes", details});
  }
  for (const TZrvViewerIndex& index : indexes)
    view.Indexes.push_back({index.Name, index.Fields, index.Options});
  return view;
}

} // namespace zarvo
