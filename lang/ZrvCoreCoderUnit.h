// Internals shared by the source files of TZrvCoreCoder: the failure that
// unwinds a compilation, the unit of code being produced and the character
// classes of the scanner. Not part of the compiler's interface.
#pragma once

#include "lang/ZrvCoreCoder.h"

#include <string>

namespace zarvo {

struct TZrvCoreCoder::TFailure {
  int Number;
  std::u16string Argument;
  size_t Position;
};

// The code produced for the source range [Pos, End).
struct TZrvCoreCoder::TUnit {
  std::string Code;
  size_t Pos = 0;
  size_t End = 0;
  size_t LastItem = std::string::npos; // where the last emitted item begins
  bool Separators = false;
};

namespace coder {

// Letters: A-Z, a-z and the umlauts Ä Ö Ü ä ö ü with ß (Latin-1 codes).
inline bool IsLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 0xC4 || c == 0xD6 ||
         c == 0xDC || c == 0xE4 || c == 0xF6 || c == 0xFC || c == 0xDF;
}
inline bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
inline bool IsNameChar(char16_t c) {
  return IsLetter(c) || IsDigit(c) || c == u'_';
}
inline bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace coder
} // namespace zarvo
