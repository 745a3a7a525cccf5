/*
 * Scans UTF-16 and 8-bit text: it splits a delimited list one element per call, where an optional
 * bracket shields separators, and maps a line and column to an index through one template shared
 * by both character types.
 */
#include "util/qvTextScan.h"

namespace zarvo {
namespace {

constexpr bool IsBlank(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// Any other character closes itself, so a quote delimits an element.
constexpr char16_t ClosingPartner(char16_t bracket) {
  switch (bracket) {
  case u'(':
    return u')';
  case u'[':
    return u']';
  case u'{':
    return u'}';
  default:
    return bracket;
  }
}

template <typename Char>
int64_t LineColumnToIndexOf(std::basic_string_view<Char> text, int64_t line, int64_t column) {
  if (line < 1 || column < 1) return -1;
  const size_t n = text.size();
  size_t start = 0;
  for (int64_t current = 1; current < line; ++current) {
    size_t i = start;
    while (i < n && text[i] != Char('\r') && text[i] != Char('\n'))
      ++i;
    // The text ended before the requested line began.
    if (i == n) return -1;
    if (text[i] == Char('\r') && i + 1 < n && text[i + 1] == Char('\n')) ++i;
    start = i + 1;
  }
  size_t end = start;
  while (end < n && text[end] != Char('\r') && text[end] != Char('\n'))
    ++end;
  if (uint64_t(column - 1) > end - start) return -1;
  return int64_t(start) + column - 1;
}

} // namespace

bool NextListElement(std::u16string_view text, char16_t separator, char16_t bracket,
                     size_t& position, std::u16string& element) {
  const size_t n = text.size();
  if (position < 1 || position > n) return false;
  size_t i = position - 1;
  while (i < n && IsBlank(text[i]))
    ++i;
  char16_t closing = 0;
  bool inside = false;
  if (bracket != 0 && i < n && text[i] == bracket) {
    closing = ClosingPartner(bracket);
    inside = true;
    ++i;
  }
  const size_t start = i;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (closing != 0 && c == closing)
      inside = !inside;
    else if (c == separator && !inside)
      break;
  }
  size_t end = i;
  while (end > start && IsBlank(text[end - 1]))
    --end;
  if (closing != 0 && end > start && text[end - 1] == closing) --end;
  element.assign(text.substr(start, end - start));
  // Trace for "(b,c), d" from 1: the bracket sets inside, ")" at 4 clears it, "," at 5 stops, ")"
  // is cut to leave "b,c", and position becomes 7; the next call gives "d" and 9.
  position = i < n ? i + 2 : n + 1; // 1-based, after the separator
  return true;
}

int64_t LineColumnToIndex(std::u16string_view text, int64_t line, int64_t column) {
  return LineColumnToIndexOf(text, line, column);
}

int64_t LineColumnToIndex(std::string_view text, int64_t line, int64_t column) {
  return LineColumnToIndexOf(text, line, column);
}

} // namespace zarvo
