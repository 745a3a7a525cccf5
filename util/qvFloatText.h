// Floating point numbers as text, independent of the process locale.
//
// The general number form: 15 significant digits, trailing zeros and a final
// "." removed (1234.57 -> "1234.57", 0.1 -> "0.1", 100 -> "100"); magnitudes
// of 10^15 and above and non-zero magnitudes below 10^-4 use the exponent
// form ("1E20", "1.5E-7"). Every place that renders a float as text uses it.
// Thread-safe; no allocation beyond the returned string.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// Renders `value` in the general number form. NaN renders as "NAN",
// infinities as "INF" and "-INF".
std::string FloatToText(double value);

// Writes the general number form into `buffer` (at least 32 bytes) and
// returns the number of characters written. Allocates nothing.
size_t FloatToText(double value, char* buffer);

// Parses a decimal number with an optional sign, fraction and exponent
// ("E" or "e"); `decimalSeparator` replaces "." (the session's setting).
// Leading and trailing blanks are ignored. Returns false for anything else.
bool TryTextToFloat(std::string_view text, double& value, char decimalSeparator = '.');

// As TryTextToFloat, but raises EqvConvertError with the message
// "<text> is not a valid floating point number".
double TextToFloat(std::string_view text, char decimalSeparator = '.');

} // namespace zarvo
