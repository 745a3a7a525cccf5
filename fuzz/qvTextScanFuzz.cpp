// The delimited-list scanner and the line/column translation over arbitrary
// wide text: every element lies inside the text, the position always moves
// forward, and an index is either -1 or inside the text.
#include "util/qvTextScan.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Small alphabet for the separator and bracket so that they occur in the text.
  const char16_t alphabet[] = {u',', u';', u'(', u'[', u'{', u'"', u' ', 0};
  const char16_t separator = alphabet[data[0] % 7];
  const char16_t bracket = alphabet[data[1] % 8];
  const int64_t line = int64_t(data[2]) - 2;
  const int64_t column = int64_t(data[3]) - 2;
  std::u16string text;
  for (size_t i = 4; i + 1 < size; i += 2) {
    const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
    // Map most units onto the interesting ones.
    text.push_back(unit < 0x0100 ? alphabet[unit % 8] ? alphabet[unit % 8] : u'\n'
                                 : char16_t(unit & 0x7F));
  }
  size_t position = 1;
  std::u16string element;
  while (true) {
    const size_t before = position;
    if (!NextListElement(text, separator, bracket, position, element)) break;
    Check(position > before);
    Check(position <= text.size() + 1);
    Check(element.size() <= text.size());
    Check(text.find(element) != std::u16string::npos);
  }
  const int64_t index = LineColumnToIndex(text, line, column);
  Check(index == -1 || (index >= 0 && uint64_t(index) <= text.size()));
  return 0;
}
