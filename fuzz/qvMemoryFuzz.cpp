// Typed buffer access over arbitrary bytes: the string getters must stay
// inside the buffer whatever lengths it holds, and the 6-byte real must
// convert both ways without loss or silent overflow.
#include "util/qvMemory.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using zarvo::TqvMemory;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void Real48Properties(const uint8_t* six) {
  uint8_t bytes[6];
  std::memcpy(bytes, six, 6);
  const double d = TqvMemory::Real48ToDouble(bytes);
  uint8_t back[6];
  Check(TqvMemory::DoubleToReal48(d, back));
  if (bytes[0] != 0)
    Check(std::memcmp(back, bytes, 6) == 0);
  else
    Check(d == 0.0);
}

void DoubleProperties(const uint8_t* eight) {
  double d;
  std::memcpy(&d, eight, 8);
  uint8_t r[6] = {1, 2, 3, 4, 5, 6};
  const double max = std::ldexp(2.0 - std::ldexp(1.0, -39), 126);
  if (!TqvMemory::DoubleToReal48(d, r)) {
    Check(std::isnan(d) || std::fabs(d) > max);
    Check(r[0] == 1 && r[5] == 6); // untouched
    return;
  }
  const double back = TqvMemory::Real48ToDouble(r);
  if (back == 0.0) {
    Check(std::fabs(d) < std::ldexp(1.0, -128));
  } else {
    Check(std::signbit(back) == std::signbit(d));
    Check(std::fabs(back - d) <= std::ldexp(std::fabs(d), -39)); // half a unit, with margin
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TqvMemory::TBytes buffer(data, size);
  std::string text;
  std::u16string wide;
  const size_t offsets[] = {0, 1, size / 2, size ? size - 1 : 0, size, size + 1, SIZE_MAX};
  for (size_t offset : offsets) {
    TqvMemory::GetShortString(buffer, offset, text);
    Check(text.size() <= size);
    TqvMemory::GetWordString(buffer, offset, text);
    Check(text.size() <= size);
    TqvMemory::GetWordWideString(buffer, offset, wide);
    Check(wide.size() * 2 <= size);
    TqvMemory::GetZString(buffer, offset, text);
    Check(text.size() <= size);
  }
  for (size_t i = 0; i + 6 <= size; i += 6)
    Real48Properties(data + i);
  for (size_t i = 0; i + 8 <= size; i += 8)
    DoubleProperties(data + i);
  return 0;
}
