/*
 * Thin wrappers that expose the util code-page, UTF conversion, name comparison and number-text
 * routines under the dataset layer's names. Stored text in code page 850 is first mapped byte by
 * byte to Windows-1252 and then widened; the reverse path narrows to Windows-1252 and maps the
 * bytes back in place.
 */
#include "client/ZrvClientText.h"

#include "util/qvCodePage.h"
#include "util/qvFloatText.h"
#include "util/qvTextScan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zarvo::client {
uint8_t OemToAnsiByte(uint8_t c) {
  return OemToAnsiChar(c);
}
uint8_t AnsiToOemByte(uint8_t c) {
  return AnsiToOemChar(c);
}

std::u16string StoredToWide(std::string_view stored, TZrvCodePage codePage) {
  if (codePage == TZrvCodePage::Windows1252) return AnsiToWide(stored);
  return AnsiToWide(OemToAnsi(stored));
}

std::string StoredToUtf8(std::string_view stored, TZrvCodePage codePage) {
  return WideToUtf8(StoredToWide(stored, codePage));
}

bool WideToStored(std::u16string_view text, TZrvCodePage codePage, std::string& out) {
  if (!WideToAnsi(text, out)) return false;
  // The mapping runs in place over the narrowed bytes, and only after WideToAnsi succeeded.
  if (codePage == TZrvCodePage::Oem850) AnsiToOem(out.data(), out.size());
  return true;
}

bool Utf8ToStored(std::string_view text, TZrvCodePage codePage, std::string& out) {
  std::u16string wide;
  return Utf8ToWide(text, wide) && WideToStored(wide, codePage, out);
}

bool Utf8ToWide(std::string_view text, std::u16string& out) {
  return Utf8ToWideChecked(text, out);
}

std::u16string Utf8ToWide(std::string_view text) {
  // Qualified with zarvo:: so that it calls the util version rather than this namespace's overload
  // of the same name.
  return zarvo::Utf8ToWide(text);
}

std::string WideToUtf8(std::u16string_view text) {
  return zarvo::WideToUtf8(text);
}

bool SameName(std::string_view a, std::string_view b) {
  return SameText(a, b);
}

std::string FloatText(double value) {
  return FloatToText(value);
}

std::string FloatText(double value, int32_t decimals) {
  if (decimals <= 0 || !std::isfinite(value)) return FloatToText(value);
  char buffer[400]; // the largest double in fixed form has 309 digits
  // Decimals are capped at 30; FloatText(24.9, 2) gives "24.90". A to_chars error falls back to
  // the general form.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    std::min(decimals, 30));
  if (result.ec != std::errc()) return FloatToText(value);
  return std::string(buffer, result.ptr);
}

bool TryParseFloat(std::string_view text, double& value) {
  // Infinity and NaN are refused even when TryTextToFloat reads them.
  return TryTextToFloat(text, value) && std::isfinite(value);
}

bool TryParseInteger(std::string_view text, int64_t& value) {
  text = TrimSpaces(text);
  // from_chars accepts a leading '-' but not '+', so a single '+' is stripped here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false; // one sign at most
  }
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be consumed ("12abc" fails), and a value outside int64_t gives
  // result_out_of_range and so false.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

} // namespace zarvo::client
