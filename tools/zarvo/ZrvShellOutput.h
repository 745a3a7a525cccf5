// Output of the zarvo shell: rows of cells printed in one of seven forms.
//
// A grid has named columns and rows of cells. A cell is NULL, a number, a
// boolean or text (UTF-8); the kind decides alignment and JSON form.
//
// Aligned forms (every row is known before the first line is written):
//   table     columns separated by two blanks, a line of dashes under the
//             names, numbers right-aligned; widths count characters, not
//             bytes; control characters inside a cell are shown as blanks
//             so that every row stays on one line.
//   box       the same cells inside lines drawn with box characters.
//   markdown  a pipe table: "| a | b |", a rule line ("---:" over numbers).
// Streamed forms (each row is written as it comes, so an export of a
// million rows needs no memory for them):
//   csv       one header line, then one line per row; fields separated by
//             the separator (","); a field is quoted ("…", inner quotes
//             doubled) when it holds the separator, a quote, a line break
//             or leading or trailing blanks.
//   list      fields separated by the separator ("|"), nothing quoted.
//   line      one "name = value" line per column, names right-aligned,
//             an empty line between rows.
//   json      an array with one object per row, keys in column order;
//             numbers and booleans bare, NULL as null, text as escaped
//             strings.
// NULL is shown as the null text (empty unless set) in every form but json.
// Without headers, table, box, csv and list leave out the column names.
//
// Pure functions over values; a writer is used by one thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::shell {

enum class TZrvOutputMode : uint8_t { Table, Csv, Json, List, Line, Markdown, Box };

// "table", "csv", "json", "list", "line", "markdown", "box"; false for
// anything else.
bool ParseOutputMode(std::string_view text, TZrvOutputMode& mode);
const char* OutputModeName(TZrvOutputMode mode);
// Whether the form needs every row before it writes the first (table, box,
// markdown).
bool IsAlignedMode(TZrvOutputMode mode);

struct TZrvOutputOptions {
  TZrvOutputMode Mode = TZrvOutputMode::Table;
  bool Headers = true;
  std::string NullText;            // what NULL shows as (not in json)
  std::string Separator = "|";     // between fields in list and csv mode
  std::string RowSeparator = "\n"; // after each row in list and csv mode

  // The options of `mode` with its usual separator ("," for csv, "|"
  // otherwise) and the other settings of `base`.
  static TZrvOutputOptions ForMode(TZrvOutputMode mode, const TZrvOutputOptions& base);
  static TZrvOutputOptions ForMode(TZrvOutputMode mode) { return ForMode(mode, {}); }
};

enum class TZrvCellKind : uint8_t { Null, Number, Boolean, Text };

struct TZrvCell {
  TZrvCellKind Kind = TZrvCellKind::Null;
  // Number: its decimal text; Boolean: "true" or "false"; Text: UTF-8.
  std::string Value;

  static TZrvCell Null() { return {}; }
  static TZrvCell Number(std::string text) { return {TZrvCellKind::Number, std::move(text)}; }
  static TZrvCell Boolean(bool value) { return {TZrvCellKind::Boolean, value ? "true" : "false"}; }
  static TZrvCell Text(std::string text) { return {TZrvCellKind::Text, std::move(text)}; }
};

struct TZrvGrid {
  std::vector<std::string> Columns;
  std::vector<std::vector<TZrvCell>> Rows; // each as long as Columns
};

// Writes rows to a stream in the form of `options`: streamed forms at once,
// aligned forms when Finish is called. Finish must be called once after the
// last row (json closes its array there).
class TZrvRowWriter {
public:
  TZrvRowWriter(std::ostream& out, TZrvOutputOptions options, std::vector<std::string> columns);
  TZrvRowWriter(const TZrvRowWriter&) = delete;
  TZrvRowWriter& operator=(const TZrvRowWriter&) = delete;

  // One row, as long as the columns.
  void Row(std::vector<TZrvCell> cells);
  void Finish();
  int64_t Rows() const { return FRows; }

private:
  std::ostream& FOut;
  TZrvOutputOptions FOptions;
  TZrvGrid FGrid; // the columns; the rows too in aligned forms
  int64_t FRows = 0;
  bool FFinished = false;
};

// The grid in the form of `options` (or of `mode` with the usual
// settings), every line ended by "\n".
std::string FormatGrid(const TZrvGrid& grid, const TZrvOutputOptions& options);
std::string FormatGrid(const TZrvGrid& grid, TZrvOutputMode mode);

// Characters (code points) of UTF-8 text: bytes that do not continue a
// sequence.
size_t TextWidth(std::string_view text);

// The first line of `text`, cut to `maxChars` characters with "..." when
// anything was left out.
std::string Abbreviate(std::string_view text, size_t maxChars);

// A short description of a binary value: its format when recognisable
// (JPEG, GIF, PNG, BMP image) and its size: "<JPEG image, 1234 bytes>",
// "<blob, 5 bytes>".
std::string DescribeBlob(std::string_view bytes);

// Text as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

} // namespace zarvo::shell
