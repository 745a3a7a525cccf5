/*
 * Converts doubles to and from locale-independent text with std::to_chars and std::from_chars.
 * Rendering writes the general 15-digit form and rewrites only the exponent; parsing validates the
 * text into a normalized copy using '.' and 'e', so from_chars never sees the session's separator.
 */
#include "util/qvFloatText.h"

#include "util/qvExceptions.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zarvo {

size_t FloatToText(double value, char* buffer) {
  if (std::isnan(value)) {
    std::memcpy(buffer, "NAN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-INF" : "INF";
    size_t n = std::strlen(text);
    std::memcpy(buffer, text, n);
    return n;
  }
  if (value == 0) value = 0; // -0 renders as "0"
  char raw[40];
  auto [end, ec] = std::to_chars(raw, raw + sizeof raw, value, std::chars_format::general, 15);
  (void)ec;
  // to_chars' general form removes trailing zeros itself and switches to the
  // exponent form exactly at 10^15 and below 10^-4; only the exponent's
  // spelling differs ("1e+20" -> "1E20", "1.5e-07" -> "1.5E-7").
  size_t n = 0;
  for (char* p = raw; p < end; ++p) {
    // The exponent loses its '+', keeps a '-' and drops leading zeros but keeps at least one
    // digit: "e-07" becomes "E-7", "e+00" would become "E0".
    if (*p == 'e') {
      buffer[n++] = 'E';
      ++p;
      if (*p == '-') buffer[n++] = '-';
      if (*p == '+' || *p == '-') ++p;
      while (p + 1 < end && *p == '0')
        ++p;
      while (p < end)
        buffer[n++] = *p++;
      break;
    }
    buffer[n++] = *p;
  }
  return n;
}

std::string FloatToText(double value) {
  char buffer[40];
  return std::string(buffer, FloatToText(value, buffer));
}

bool TryTextToFloat(std::string_view text, double& value, char decimalSeparator) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  // Each accepted character adds at most one byte to the copy, so 400 characters always fit in
  // buffer.
  if (text.empty() || text.size() > 400) return false;
  char buffer[401];
  size_t n = 0;
  bool negative = false;
  size_t i = 0;
  // The sign is applied after parsing because from_chars rejects a leading '+'.
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  bool digits = false;
  bool point = false;
  bool exponent = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      buffer[n++] = c;
    } else if (c == decimalSeparator && !point && !exponent) {
      point = true;
      buffer[n++] = '.';
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      exponent = true;
      buffer[n++] = 'e';
      if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-'))
        buffer[n++] = text[++i];
      if (i + 1 >= text.size()) return false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double result = 0;
  auto [end, ec] = std::from_chars(buffer, buffer + n, result, std::chars_format::general);
  if (end != buffer + n) return false;
  // Out of range with a negative exponent is underflow, so 1e-400 reads as 0 (signed by the text);
  // 1e400 is refused.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is not a number we can hold.
    const char* e = static_cast<const char*>(std::memchr(buffer, 'e', n));
    if (e == nullptr || e[1] != '-') return false;
    result = 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  value = negative ? -result : result;
  return true;
}

double TextToFloat(std::string_view text, char decimalSeparator) {
  double value = 0;
  if (!TryTextToFloat(text, value, decimalSeparator))
    throw EqvConvertError(std::string(text) + " is not a valid floating point number");
  return value;
}

} // namespace zarvo
