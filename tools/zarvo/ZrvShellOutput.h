// Output of the zarvo shell: a grid of cells printed as an aligned table,
// as CSV or as JSON.
//
// A grid has named columns and rows of cells. A cell is NULL, a number, a
// boolean or text (UTF-8); the kind decides alignment and JSON form.
//
//   table  columns separated by two blanks, a line of dashes under the
//          names, numbers right-aligned, NULL empty; widths count
//          characters, not bytes; control characters inside a cell are
//          shown as blanks so that every row stays on one line.
//   csv    one header line, then one line per row; a field is quoted
//          ("…", inner quotes doubled) when it holds a comma, a quote, a
//          line break or leading or trailing blanks; NULL is empty.
//   json   an array with one object per row, keys in column order; numbers
//          and booleans bare, NULL as null, text as escaped strings.
//
// Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::shell {

enum class TZrvOutputMode : uint8_t { Table, Csv, Json };

// "table", "csv", "json"; false for anything else.
bool ParseOutputMode(std::string_view text, TZrvOutputMode& mode);
const char* OutputModeName(TZrvOutputMode mode);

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

// The grid in the mode's form, every line ended by "\n".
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
