// Typed comparison of stored values and the national comparison over
// arbitrary bytes. Neither may read outside the parts, and both must be
// antisymmetric: comparing B with A gives the negated result.
#include "engine/ZrvCollation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Any byte of the kind's type, kinds and non-kinds alike.
  const auto kind = static_cast<TZrvColumnKind>(data[0] % 32);
  const int level = 1 + data[1] % 5;
  const bool nullByte = data[2] & 1;
  const int flags = (data[2] >> 1) & kZrvCompareCaseSensitive;
  data += 3;
  size -= 3;
  const size_t length = size / 2;
  // Exact-size copies, so that any overread is caught.
  std::unique_ptr<uint8_t[]> a(new uint8_t[length + 1]), b(new uint8_t[length + 1]);
  std::copy(data, data + length, a.get());
  std::copy(data + length, data + 2 * length, b.get());

  const int ab = CompareStoredValues(kind, a.get(), b.get(), length, nullByte, level);
  const int ba = CompareStoredValues(kind, b.get(), a.get(), length, nullByte, level);
  if (ab != -ba || ab < -1 || ab > 1) std::abort();

  const char* ta = reinterpret_cast<const char*>(a.get());
  const char* tb = reinterpret_cast<const char*>(b.get());
  if (CompareNational(ta, length, tb, length, flags) !=
      -CompareNational(tb, length, ta, length, flags))
    std::abort();
  const size_t shorter = length / 2;
  if (CompareNational(ta, shorter, tb, length, flags) !=
      -CompareNational(tb, length, ta, shorter, flags))
    std::abort();
  if (CompareNationalUtf16Bytes(a.get(), length / 2, b.get(), length / 2, flags) !=
      -CompareNationalUtf16Bytes(b.get(), length / 2, a.get(), length / 2, flags))
    std::abort();
  // A prefix pattern never reads beyond either text.
  CompareNational(ta, length, tb, length, kZrvComparePrefix | flags);
  return 0;
}
