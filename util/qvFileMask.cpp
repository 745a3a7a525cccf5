#include "util/qvFileMask.h"

#include "util/qvCodePage.h"

namespace zarvo {

namespace {

// Length of the UTF-8 sequence that starts at `text[i]`, never beyond the end.
size_t SequenceLength(std::string_view text, size_t i) {
  const auto lead = uint8_t(text[i]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + length > text.size()) length = text.size() - i;
  for (size_t k = 1; k < length; ++k)
    if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return k;
  return length;
}

// Greedy matching with one backtrack point: on a mismatch after a "*", the
// star takes one more character of the name and matching resumes behind it.
bool Match(std::string_view name, std::string_view mask) {
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = ++m;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += SequenceLength(name, n);
    } else if (m < mask.size() && AnsiUpper(mask[m]) == AnsiUpper(name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask;
      starName += SequenceLength(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

} // namespace

bool MatchFileMask(std::string_view name, std::string_view mask) {
  if (Match(name, mask)) return true;
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return Match(name, mask.substr(0, mask.size() - 2));
  return false;
}

bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

} // namespace zarvo
