/*
 * Converts lists of strings to and from comma text. On writing, an item is quoted when it is empty
 * or holds a blank, a control character, a quote or a comma, and any quote inside is doubled. On
 * reading, quoted items are taken as they are, while unquoted items end at a comma or at a run of
 * blanks. The column-list helpers wrap this pair and add or strip one leading "$" on each name.
 */
#include "engine/ZrvNamedDef.h"

namespace zarvo {
namespace {

bool IsSpace(char c) {
  // Every byte up to 0x20 counts as a blank, so control characters also split unquoted items. The
  // uint8_t cast keeps bytes above 127 from reading as negative and passing as blanks.
  return uint8_t(c) <= ' ';
}

bool NeedsQuotes(std::string_view item) {
  // An empty item is quoted, so it comes back as "" instead of vanishing between two commas.
  if (item.empty()) return true;
  for (char c : item)
    if (IsSpace(c) || c == '"' || c == ',') return true;
  return false;
}

} // namespace

std::string ToCommaText(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ',';
    const std::string& item = items[i];
    if (!NeedsQuotes(item)) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) {
      // Each inner quote is written twice: a"b becomes "a""b".
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

std::vector<std::string> FromCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  const auto skipSpace = [&] {
    while (pos < text.size() && IsSpace(text[pos]))
      ++pos;
  };
  skipSpace();
  while (pos < text.size()) {
    std::string item;
    if (text[pos] == '"') {
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          // Two quotes in a row inside a quoted item give one quote; a single quote ends the item.
          // An unclosed quote takes the rest of the text.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
    } else {
      // Blanks also end an unquoted item, and no comma is needed between items, so "a b" reads as
      // two items. A leading comma gives an empty first item.
      while (pos < text.size() && text[pos] != ',' && !IsSpace(text[pos]))
        item += text[pos++];
    }
    items.push_back(std::move(item));
    skipSpace();
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      skipSpace();
      if (pos == text.size()) items.emplace_back(); // a trailing comma ends with an empty item
    }
  }
  return items;
}

std::vector<std::string> LoadColumnList(std::string_view stored, bool dollarPrefix) {
  std::vector<std::string> columns = FromCommaText(stored);
  if (dollarPrefix)
    for (std::string& column : columns)
      column.insert(column.begin(), '$');
  return columns;
}

std::string StoreColumnList(const std::vector<std::string>& columns, bool dollarPrefix) {
  if (!dollarPrefix) return ToCommaText(columns);
  std::vector<std::string> stored;
  stored.reserve(columns.size());
  for (const std::string& column : columns)
    stored.push_back(!column.empty() && column[0] == '$' ? column.substr(1) : column);
  return ToCommaText(stored);
}

} // namespace zarvo
