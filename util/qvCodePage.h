// Text encodings of ZarvoDB.
//
// 8-bit text inside the engine and in every file it writes is Windows-1252
// ("ANSI"). Level-1 tables store their text in code page 850 ("OEM") and
// convert it character by character through a pair of 256-entry tables that
// form a bijection, so a round trip never loses a byte: characters present in
// both code pages map onto each other, and the 31 characters of each page that
// have no counterpart in the other are paired in code order. Wide text is
// UTF-16 (`std::u16string`). Names that reach the operating system and text at
// the public C interface are UTF-8.
//
// The tables are our own; the C library's locale is never consulted.
// Every function here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// Windows-1252 byte -> UTF-16 code unit. The five bytes that 1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same
// value so that every byte has a wide form.
char16_t AnsiCharToWide(uint8_t c);

// UTF-16 code unit -> Windows-1252 byte. Returns false when the unit has no
// 1252 form; `out` is then '?'.
bool WideCharToAnsi(char16_t c, uint8_t& out);

std::u16string AnsiToWide(std::string_view text);

// Converts wide text to 1252. Returns false (and puts '?' in place of each
// unconvertible unit) when some unit has no 1252 form.
bool WideToAnsi(std::u16string_view text, std::string& out);
std::string WideToAnsiLossy(std::u16string_view text);

// UTF-8 <-> UTF-16. Malformed UTF-8 sequences become U+FFFD in the lossy form;
// the checked form returns false for them. Unpaired surrogates are written to
// UTF-8 as U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
bool Utf8ToWideChecked(std::string_view text, std::u16string& out);
// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsWellFormedUtf8(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// UTF-8 <-> Windows-1252. `Utf8ToAnsi` returns false when the text is not
// valid UTF-8 or holds a character without a 1252 form.
std::string AnsiToUtf8(std::string_view text);
bool Utf8ToAnsi(std::string_view text, std::string& out);

// Code page 850 <-> 1252, one byte at a time and in place.
uint8_t OemToAnsiChar(uint8_t c);
uint8_t AnsiToOemChar(uint8_t c);
void OemToAnsi(char* text, size_t length);
void AnsiToOem(char* text, size_t length);
std::string OemToAnsi(std::string_view text);
std::string AnsiToOem(std::string_view text);

// Upper- and lower-casing of the engine: only 'a'..'z' / 'A'..'Z' change.
constexpr char AnsiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
constexpr char AnsiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}
constexpr char16_t WideUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Case-insensitive equality of names (only a..z fold).
bool SameText(std::string_view a, std::string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);

} // namespace zarvo
