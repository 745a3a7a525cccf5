// Text conversions of the dataset layer, over the project's own code pages
// and number texts (util/qvCodePage.h, util/qvFloatText.h).
//
// The dataset layer hands text to its callers as UTF-8 (std::string) or
// UTF-16 (std::u16string). Record images hold the engine's 8-bit text:
// Windows-1252, or code page 850 in level 1 tables, where the engine maps
// the 256 byte values of code page 850 one to one onto byte values of
// Windows-1252 (characters that 1252 lacks take the byte values that 850
// leaves free), so every stored byte survives a round trip. Conversions
// here never consult the process locale. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::client {

// The 8-bit code page of stored text.
enum class TZrvCodePage : uint8_t { Windows1252, Oem850 };

// 8-bit stored text -> UTF-16 / UTF-8. Every byte value has a character.
std::u16string StoredToWide(std::string_view stored, TZrvCodePage codePage);
std::string StoredToUtf8(std::string_view stored, TZrvCodePage codePage);

// UTF-16 / UTF-8 -> 8-bit stored text. False (and `out` unspecified) when a
// character has no 8-bit form, or the UTF-8 is malformed.
bool WideToStored(std::u16string_view text, TZrvCodePage codePage, std::string& out);
bool Utf8ToStored(std::string_view text, TZrvCodePage codePage, std::string& out);

// UTF-8 <-> UTF-16. Utf8ToWide returns false on malformed input (overlong
// forms, surrogates, truncated sequences); Utf16ToUtf8 writes U+FFFD for an
// unpaired surrogate.
bool Utf8ToWide(std::string_view text, std::u16string& out);
std::u16string Utf8ToWide(std::string_view text); // malformed bytes become U+FFFD
std::string WideToUtf8(std::u16string_view text);

// The byte permutation between code page 850 and Windows-1252 used by
// level 1 tables.
uint8_t OemToAnsiByte(uint8_t c);
uint8_t AnsiToOemByte(uint8_t c);

// Compares names as the engine does: only a..z and A..Z fold.
bool SameName(std::string_view a, std::string_view b);

// The general number form of a float: 15 significant digits without
// trailing zeros or a final "."; magnitudes of 1E15 and above and non-zero
// magnitudes below 1E-4 in exponent form ("1E20", "1.5E-7").
std::string FloatText(double value);
// With `decimals` > 0 (a Float column's precision): fixed-point text with
// that many decimals ("24.90"), as the workbench's grid and the shell show
// such columns; otherwise, and for a value that is not finite, the general
// form.
std::string FloatText(double value, int32_t decimals);

// Reads a decimal number ("-12", "3.5", "1E-3"; "." is the decimal
// separator, surrounding blanks allowed). False when the text is not one.
bool TryParseFloat(std::string_view text, double& value);
bool TryParseInteger(std::string_view text, int64_t& value);

} // namespace zarvo::client
