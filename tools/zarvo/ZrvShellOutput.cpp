#include "tools/zarvo/ZrvShellOutput.h"

#include <algorithm>

namespace zarvo::shell {
namespace {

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

std::string FormatTable(const TZrvGrid& grid) {
  const size_t columns = grid.Columns.size();
  std::vector<std::vector<std::string>> texts(grid.Rows.size());
  std::vector<size_t> widths(columns);
  std::vector<bool> rightAligned(columns, true);
  for (size_t c = 0; c < columns; ++c)
    widths[c] = TextWidth(grid.Columns[c]);
  for (size_t r = 0; r < grid.Rows.size(); ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const TZrvCell& cell = grid.Rows[r][c];
      texts[r].push_back(OneLine(cell.Value));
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

  std::string out;
  const auto emitLine = [&](const auto& cellText, bool header) {
    std::string line;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += "  ";
      const std::string text = cellText(c);
      const size_t gap = widths[c] - TextWidth(text);
      if (rightAligned[c] && !header) {
        Pad(line, gap);
        line += text;
      } else {
        line += text;
        Pad(line, gap);
      }
    }
    TrimTrailingBlanks(line);
    out += line;
    out += '\n';
  };
  emitLine([&](size_t c) { return OneLine(grid.Columns[c]); }, true);
  emitLine([&](size_t c) { return std::string(widths[c], '-'); }, true);
  for (size_t r = 0; r < texts.size(); ++r)
    emitLine([&](size_t c) { return texts[r][c]; }, false);
  return out;
}

std::string CsvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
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

std::string FormatCsv(const TZrvGrid& grid) {
  std::string out;
  const auto emit = [&out](size_t count, const auto& field) {
    for (size_t c = 0; c < count; ++c) {
      if (c > 0) out += ',';
      out += field(c);
    }
    out += '\n';
  };
  emit(grid.Columns.size(), [&](size_t c) { return CsvField(grid.Columns[c]); });
  for (const auto& row : grid.Rows)
    emit(row.size(), [&](size_t c) {
      return row[c].Kind == TZrvCellKind::Null ? std::string() : CsvField(row[c].Value);
    });
  return out;
}

std::string FormatJson(const TZrvGrid& grid) {
  if (grid.Rows.empty()) return "[]\n";
  std::string out = "[\n";
  for (size_t r = 0; r < grid.Rows.size(); ++r) {
    out += "  {";
    for (size_t c = 0; c < grid.Columns.size(); ++c) {
      if (c > 0) out += ", ";
      out += JsonString(grid.Columns[c]);
      out += ": ";
      const TZrvCell& cell = grid.Rows[r][c];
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
    out += r + 1 < grid.Rows.size() ? "},\n" : "}\n";
  }
  out += "]\n";
  return out;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

bool ParseOutputMode(std::string_view text, TZrvOutputMode& mode) {
  if (text == "table")
    mode = TZrvOutputMode::Table;
  else if (text == "csv")
    mode = TZrvOutputMode::Csv;
  else if (text == "json")
    mode = TZrvOutputMode::Json;
  else
    return false;
  return true;
}

const char* OutputModeName(TZrvOutputMode mode) {
  switch (mode) {
  case TZrvOutputMode::Table:
    return "table";
  case TZrvOutputMode::Csv:
    return "csv";
  case TZrvOutputMode::Json:
    return "json";
  }
  return "table";
}

std::string FormatGrid(const TZrvGrid& grid, TZrvOutputMode mode) {
  switch (mode) {
  case TZrvOutputMode::Csv:
    return FormatCsv(grid);
  case TZrvOutputMode::Json:
    return FormatJson(grid);
  case TZrvOutputMode::Table:
    break;
  }
  return FormatTable(grid);
}

size_t TextWidth(std::string_view text) {
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string Abbreviate(std::string_view text, size_t maxChars) {
  const size_t lineEnd = text.find_first_of("\r\n");
  const bool moreLines = lineEnd != std::string_view::npos && lineEnd + 1 < text.size();
  std::string_view line = text.substr(0, lineEnd);
  // Cut at a character boundary after maxChars characters.
  size_t chars = 0;
  size_t cut = 0;
  while (cut < line.size()) {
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
  if (StartsWith(bytes, "\xFF\xD8\xFF"))
    format = "JPEG image";
  else if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a"))
    format = "GIF image";
  else if (StartsWith(bytes, "\x89PNG\r\n\x1A\n"))
    format = "PNG image";
  else if (StartsWith(bytes, "BM") && bytes.size() >= 54)
    format = "BMP image";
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
