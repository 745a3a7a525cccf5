/*
 * Turns a grid of typed cells into text in seven forms. TZrvRowWriter is the single path: its
 * constructor writes the csv or list header, Row either writes each row at once (csv, list, line,
 * json) or keeps it in FGrid (table, box, markdown), and Finish writes the kept rows through
 * FormatAligned or closes the json array. FormatGrid drives one writer over a whole grid. Widths
 * are counted in UTF-8 code points, so aligned columns line up by characters rather than bytes.
 */
#include "tools/zarvo/ZrvShellOutput.h"

#include <algorithm>
#include <sstream>

namespace zarvo::shell {
namespace {

// A byte of the form 10xxxxxx continues a multi-byte UTF-8 sequence; TextWidth and Abbreviate skip
// such bytes so each code point counts once.
bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Control characters would break the table's lines: show them as blanks.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

void Pad(std::string& out, size_t count) {
  out.append(count, ' ');
}

void TrimTrailingBlanks(std::string& line) {
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
}

enum class TFrame : uint8_t { Plain, Box, Markdown };

// The aligned forms: table, box and markdown.
std::string FormatAligned(const TZrvGrid& grid, const TZrvOutputOptions& options) {
  const TFrame frame = options.Mode == TZrvOutputMode::Box        ? TFrame::Box
                       : options.Mode == TZrvOutputMode::Markdown ? TFrame::Markdown
                                                                  : TFrame::Plain;
  // Markdown always gets a header row, since a pipe table needs one before its rule line.
  const bool headers = options.Headers || frame == TFrame::Markdown;
  const size_t columns = grid.Columns.size();
  const std::string nullText = OneLine(options.NullText);
  std::vector<std::vector<std::string>> texts(grid.Rows.size());
  std::vector<size_t> widths(columns);
  // Every column starts right-aligned and loses it at the first boolean or text cell; the later
  // pass also clears it where no cell is a number, so only columns of numbers and NULLs stay
  // right-aligned.
  std::vector<bool> rightAligned(columns, true);
  for (size_t c = 0; c < columns; ++c)
    widths[c] = headers ? TextWidth(grid.Columns[c]) : 0;
  if (frame == TFrame::Markdown)
    for (size_t& width : widths)
      width = std::max<size_t>(width, 3); // "---" is the shortest rule
  for (size_t r = 0; r < grid.Rows.size(); ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const TZrvCell& cell = grid.Rows[r][c];
      std::string text = cell.Kind == TZrvCellKind::Null ? nullText : OneLine(cell.Value);
      if (frame == TFrame::Markdown) {
        std::string escaped;
        for (char ch : text) {
          // Escaping happens before the width is measured, so the added backslash is counted in
          // the column width.
          if (ch == '|') escaped += '\\';
          escaped += ch;
        }
        text = std::move(escaped);
      }
      texts[r].push_back(std::move(text));
      widths[c] = std::max(widths[c], TextWidth(texts[r].back()));
      if (cell.Kind != TZrvCellKind::Number && cell.Kind != TZrvCellKind::Null)
        rightAligned[c] = false;
    }
  }
  // A column with no value at all reads as text.
  for (size_t c = 0; c < columns; ++c)
    if (std::none_of(grid.Rows.begin(), grid.Rows.end(),
                     [c](const auto& row) { return row[c].Kind == TZrvCellKind::Number; }))
      rightAligned[c] = false;

  const char* gap = frame == TFrame::Plain ? "  " : frame == TFrame::Box ? " \u2502 " : " | ";
  const char* left = frame == TFrame::Plain ? "" : frame == TFrame::Box ? "\u2502 " : "| ";
  const char* right = frame == TFrame::Plain ? "" : frame == TFrame::Box ? " \u2502" : " |";
  std::string out;
  const auto emitLine = [&](const auto& cellText, bool header) {
    std::string line = left;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += gap;
      const std::string text = cellText(c);
      // std::min keeps the subtraction from wrapping should a text be wider than its column; the
      // padding is then zero.
      const size_t padding = widths[c] - std::min(widths[c], TextWidth(text));
      // Header names are left-aligned even over number columns.
      if (rightAligned[c] && !header) {
        Pad(line, padding);
        line += text;
      } else {
        line += text;
        Pad(line, padding);
      }
    }
    line += right;
    // Only the plain frame trims, because box and markdown lines end in a border and their padding
    // sits inside it.
    if (frame == TFrame::Plain) TrimTrailingBlanks(line);
    out += line;
    out += '\n';
  };
  // A box rule: `l`, `m`, `r` are the left, middle and right joints.
  const auto boxRule = [&](const char* l, const char* m, const char* r) {
    out += l;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) out += m;
      // Two extra rule characters cover the blank on each side of the cell text that left, gap and
      // right add.
      for (size_t i = 0; i < widths[c] + 2; ++i)
        out += "\u2500";
    }
    out += r;
    out += '\n';
  };
  if (frame == TFrame::Box) boxRule("\u250c", "\u252c", "\u2510");
  if (headers) {
    emitLine([&](size_t c) { return OneLine(grid.Columns[c]); }, true);
    if (frame == TFrame::Plain)
      emitLine([&](size_t c) { return std::string(widths[c], '-'); }, true);
    else if (frame == TFrame::Box)
      boxRule("\u251c", "\u253c", "\u2524");
    else
      emitLine(
          [&](size_t c) {
            // A number column of width 5 gets "----:"; markdown widths are at least 3, so the rule
            // is never shorter than "--:".
            return rightAligned[c] ? std::string(widths[c] - 1, '-') + ":"
                                   : std::string(widths[c], '-');
          },
          true);
  }
  for (size_t r = 0; r < texts.size(); ++r)
    emitLine([&](size_t c) { return texts[r][c]; }, false);
  if (frame == TFrame::Box) boxRule("\u2514", "\u2534", "\u2518");
  return out;
}

std::string CsvField(std::string_view text, std::string_view separator) {
  // Example with separator ",": a,b becomes "a,b" in quotes, and say "hi" becomes "say ""hi"""
  // with the inner quotes doubled. The empty-separator check keeps find("") from matching every
  // field.
  const bool quote = text.find_first_of("\"\r\n") != std::string_view::npos ||
                     (!separator.empty() && text.find(separator) != std::string_view::npos) ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

// One row (or the header) in csv or list form.
std::string DelimitedLine(const std::vector<std::string>& fields,
                          const TZrvOutputOptions& options) {
  std::string out;
  for (size_t c = 0; c < fields.size(); ++c) {
    if (c > 0) out += options.Separator;
    // List mode writes fields unchanged, so a field holding the separator is not told apart from
    // two fields.
    out += options.Mode == TZrvOutputMode::Csv ? CsvField(fields[c], options.Separator) : fields[c];
  }
  out += options.RowSeparator;
  return out;
}

// Writes one object with a two-space indent and no line break or comma after it; the writer adds
// those between rows. Numbers and booleans go out bare, so their Value text is written as is.
std::string JsonObject(const std::vector<std::string>& columns, const std::vector<TZrvCell>& row) {
  std::string out = "  {";
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out += ", ";
    out += JsonString(columns[c]);
    out += ": ";
    const TZrvCell& cell = row[c];
    switch (cell.Kind) {
    case TZrvCellKind::Null:
      out += "null";
      break;
    case TZrvCellKind::Number:
    case TZrvCellKind::Boolean:
      out += cell.Value;
      break;
    case TZrvCellKind::Text:
      out += JsonString(cell.Value);
      break;
    }
  }
  out += '}';
  return out;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  // substr clamps to the text's size, so input shorter than the prefix simply does not match.
  return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

namespace {

// One table serves both directions: ParseOutputMode looks up by name, OutputModeName by mode,
// falling back to "table" for a mode not listed.
constexpr struct {
  TZrvOutputMode Mode;
  const char* Name;
} kModeNames[] = {
    {TZrvOutputMode::Table, "table"}, {TZrvOutputMode::Csv, "csv"},
    {TZrvOutputMode::Json, "json"},   {TZrvOutputMode::List, "list"},
    {TZrvOutputMode::Line, "line"},   {TZrvOutputMode::Markdown, "markdown"},
    {TZrvOutputMode::Box, "box"},
};

} // namespace

bool ParseOutputMode(std::string_view text, TZrvOutputMode& mode) {
  for (const auto& entry : kModeNames)
    if (text == entry.Name) {
      mode = entry.Mode;
      return true;
    }
  return false;
}

const char* OutputModeName(TZrvOutputMode mode) {
  for (const auto& entry : kModeNames)
    if (mode == entry.Mode) return entry.Name;
  return "table";
}

bool IsAlignedMode(TZrvOutputMode mode) {
  return mode == TZrvOutputMode::Table || mode == TZrvOutputMode::Box ||
         mode == TZrvOutputMode::Markdown;
}

TZrvOutputOptions TZrvOutputOptions::ForMode(TZrvOutputMode mode, const TZrvOutputOptions& base) {
  TZrvOutputOptions options = base;
  options.Mode = mode;
  // The separators are always reset for the mode, while Headers and NullText come from base.
  options.Separator = mode == TZrvOutputMode::Csv ? "," : "|";
  options.RowSeparator = "\n";
  return options;
}

TZrvRowWriter::TZrvRowWriter(std::ostream& out, TZrvOutputOptions options,
                             std::vector<std::string> columns)
    : FOut(out), FOptions(std::move(options)) {
  FGrid.Columns = std::move(columns);
  const TZrvOutputMode mode = FOptions.Mode;
  // Only csv and list write the header here; line repeats names in every record, json writes keys
  // per object, and aligned forms write the header in Finish.
  if ((mode == TZrvOutputMode::Csv || mode == TZrvOutputMode::List) && FOptions.Headers)
    FOut << DelimitedLine(FGrid.Columns, FOptions);
}

void TZrvRowWriter::Row(std::vector<TZrvCell> cells) {
  // Short rows are padded with NULL cells (the default kind) and long ones are cut to the column
  // count.
  cells.resize(FGrid.Columns.size());
  // Counted before writing, so line and json see 1 on the first row.
  ++FRows;
  switch (FOptions.Mode) {
  case TZrvOutputMode::Table:
  case TZrvOutputMode::Box:
  case TZrvOutputMode::Markdown:
    FGrid.Rows.push_back(std::move(cells));
    return;
  case TZrvOutputMode::Csv:
  case TZrvOutputMode::List: {
    std::vector<std::string> fields;
    fields.reserve(cells.size());
    for (TZrvCell& cell : cells)
      fields.push_back(cell.Kind == TZrvCellKind::Null ? FOptions.NullText : std::move(cell.Value));
    FOut << DelimitedLine(fields, FOptions);
    return;
  }
  case TZrvOutputMode::Line: {
    size_t width = 0;
    for (const std::string& name : FGrid.Columns)
      width = std::max(width, TextWidth(name));
    if (FRows > 1) FOut << '\n';
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string& name = FGrid.Columns[c];
      // Names are right-aligned to the longest one: with columns "id" and "title", the lines read
      // "   id = 7" and "title = x".
      FOut << std::string(width - TextWidth(name), ' ') << name << " = "
           << (cells[c].Kind == TZrvCellKind::Null ? FOptions.NullText : cells[c].Value) << '\n';
    }
    return;
  }
  case TZrvOutputMode::Json:
    // The first row opens the array and each later one is preceded by ",\n", so the last object
    // has no trailing comma.
    FOut << (FRows == 1 ? "[\n" : ",\n") << JsonObject(FGrid.Columns, cells);
    return;
  }
}

void TZrvRowWriter::Finish() {
  // The flag makes a second call do nothing, so the aligned output or the closing "]" is written
  // once.
  if (FFinished) return;
  FFinished = true;
  if (IsAlignedMode(FOptions.Mode)) {
    FOut << FormatAligned(FGrid, FOptions);
    FGrid.Rows.clear();
  } else if (FOptions.Mode == TZrvOutputMode::Json) {
    // With no rows json writes "[]" because Row never opened the array.
    FOut << (FRows == 0 ? "[]\n" : "\n]\n");
  }
}

std::string FormatGrid(const TZrvGrid& grid, const TZrvOutputOptions& options) {
  std::ostringstream out;
  TZrvRowWriter writer(out, options, grid.Columns);
  for (const auto& row : grid.Rows)
    writer.Row(row);
  writer.Finish();
  return out.str();
}

std::string FormatGrid(const TZrvGrid& grid, TZrvOutputMode mode) {
  return FormatGrid(grid, TZrvOutputOptions::ForMode(mode));
}

size_t TextWidth(std::string_view text) {
  // Example: "é" is two bytes but one character, so "héllo" has width 5.
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string Abbreviate(std::string_view text, size_t maxChars) {
  // More lines count only when something follows the first line break, so a single trailing "\n"
  // adds no "...".
  const size_t lineEnd = text.find_first_of("\r\n");
  const bool moreLines = lineEnd != std::string_view::npos && lineEnd + 1 < text.size();
  std::string_view line = text.substr(0, lineEnd);
  // Cut at a character boundary after maxChars characters.
  size_t chars = 0;
  size_t cut = 0;
  while (cut < line.size()) {
    // Stops at the start of character number maxChars + 1. Abbreviate("héllo", 3) breaks at the
    // second "l" and gives "hél..."; maxChars 0 gives just "..." for non-empty text.
    if (!IsContinuation(line[cut]) && chars++ == maxChars) break;
    ++cut;
  }
  const bool cutShort = cut < line.size();
  std::string result(line.substr(0, cut));
  if (cutShort || moreLines) result += "...";
  return result;
}

std::string DescribeBlob(std::string_view bytes) {
  const char* format = nullptr;
  // Only the leading signature bytes are checked; a "BM" prefix counts only in a value of 54 bytes
  // or more.
  if (StartsWith(bytes, "\xFF\xD8\xFF"))
    format = "JPEG image";
  else if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a"))
    format = "GIF image";
  else if (StartsWith(bytes, "\x89PNG\r\n\x1A\n"))
    format = "PNG image";
  else if (StartsWith(bytes, "BM") && bytes.size() >= 54)
    format = "BMP image";
  // One byte reads "1 byte", any other size "N bytes", zero included.
  const std::string size = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  return format ? "<" + std::string(format) + ", " + size + ">" : "<blob, " + size + ">";
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20 || u == 0x7F) {
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 15];
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

} // namespace zarvo::shell
