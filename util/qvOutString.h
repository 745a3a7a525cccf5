// TqvOutString: receives text from an operation that may deliver it either as
// 8-bit (Windows-1252) or as wide (UTF-16) text, and gives it back in the form
// the caller wants.
//
// The callee asks for a buffer of n characters of its form, fills it, and may
// leave it NUL-terminated early; the reader cuts at the first NUL. When both
// forms were filled the reader's own form wins.
//
// Thread-safety: none.
#pragma once

#include <cstddef>
#include <string>

namespace zarvo {

class TqvOutString {
public:
  // Sets the 8-bit member to n characters (NULs) and returns it for filling;
  // valid until the next call on this object.
  char* AnsiBuffer(size_t n);
  char16_t* WideBuffer(size_t n);

  // The 8-bit member up to its first NUL when it was set, else the wide
  // member converted (characters without an 8-bit form become "?"), else "".
  std::string AsString() const;
  // The wide member up to its first NUL when it was set, else the 8-bit
  // member converted, else empty.
  std::u16string AsWideString() const;

private:
  std::string FAnsi;
  std::u16string FWide;
};

} // namespace zarvo
