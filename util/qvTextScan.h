// Small scanners over text: trimming, the next element of a delimited list
// (option strings such as "a, (b,c), d") and the translation of a line and
// column into a character index.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// Reads the element of `text` that starts at the 1-based `position`:
// 1. skips tab, LF, CR and space;
// 2. if `bracket` (0 for none) stands there, steps over it; its partner
//    closes the element: "(" with ")", "[" with "]", "{" with "}", any other
//    character with itself (a quote);
// 3. scans forward, toggling "inside brackets" at each closing character
//    (the element starts inside), and stops at a `separator` outside
//    brackets or at the end of the text;
// 4. the element is the text scanned, with trailing white space and then
//    one closing character removed.
// `position` becomes the 1-based position after the separator (the length
// plus 1 when the text ended). Returns false, changing nothing, when
// `position` is below 1 or past the end of the text.
bool NextListElement(std::u16string_view text, char16_t separator, char16_t bracket,
                     size_t& position, std::u16string& element);

// The 0-based index of the character at the 1-based `line` and `column`.
// Lines end with CR, LF or CR LF. Column 1 .. length + 1 of a line exist
// (length + 1 is the end of the line); -1 when the line or column does not.
int64_t LineColumnToIndex(std::u16string_view text, int64_t line, int64_t column);
int64_t LineColumnToIndex(std::string_view text, int64_t line, int64_t column);

// `text` without leading and trailing spaces.
template <class Char> std::basic_string_view<Char> TrimSpaces(std::basic_string_view<Char> text) {
  while (!text.empty() && text.front() == Char(' '))
    text.remove_prefix(1);
  while (!text.empty() && text.back() == Char(' '))
    text.remove_suffix(1);
  return text;
}

// `text` without leading and trailing blanks (spaces and tabs).
inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

} // namespace zarvo
