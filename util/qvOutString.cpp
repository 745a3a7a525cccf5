/*
 * Holds text an operation wrote into an 8-bit or a UTF-16 buffer and returns it cut at the first
 * NUL, converting to the other form when needed.
 */
#include "util/qvOutString.h"

#include "util/qvCodePage.h"

namespace zarvo {

namespace {

// Without a NUL, find gives npos and substr keeps the whole text.
template <class Text> Text UpToNul(const Text& text) {
  return text.substr(0, text.find(typename Text::value_type(0)));
}

} // namespace

char* TqvOutString::AnsiBuffer(size_t n) {
  FAnsi.assign(n, '\0');
  return FAnsi.data();
}

char16_t* TqvOutString::WideBuffer(size_t n) {
  FWide.assign(n, u'\0');
  return FWide.data();
}

std::string TqvOutString::AsString() const {
  if (!FAnsi.empty()) return UpToNul(FAnsi);
  if (!FWide.empty()) return WideToAnsiLossy(UpToNul(FWide));
  return std::string();
}

std::u16string TqvOutString::AsWideString() const {
  if (!FWide.empty()) return UpToNul(FWide);
  if (!FAnsi.empty()) return AnsiToWide(UpToNul(FAnsi));
  return std::u16string();
}

} // namespace zarvo
