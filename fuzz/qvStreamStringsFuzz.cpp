// The stream string readers over a memory stream of arbitrary bytes: damaged
// lengths must give EqvInOutError, never a large allocation or an overread;
// whatever is read must write back to the same bytes.
#include "util/qvExceptions.h"
#include "util/qvMemoryStream.h"
#include "util/qvStreamStrings.h"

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
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const size_t width = data[1];
  TqvMemoryStream stream;
  stream.Write(data + 2, int64_t(size - 2));
  stream.SetPosition(0);
  for (int step = 0; step < 64; ++step) {
    const int64_t start = stream.Position();
    const int which = (selector >> (2 * (step % 4))) & 3;
    try {
      TqvMemoryStream echo;
      switch (which) {
      case 0:
        WriteAnsiString32(echo, ReadAnsiString32(stream));
        break;
      case 1:
        WriteWideString32(echo, ReadWideString32(stream));
        break;
      case 2:
        WriteWideString16(echo, ReadWideString16(stream));
        break;
      default: {
        const std::u16string text = ReadFixedWideString(stream, width);
        Check(text.size() <= width);
        Check(stream.Position() - start == int64_t(2 + 2 * width));
        WriteWideString16(echo, text); // the padding is not compared
        break;
      }
      }
      Check(stream.Position() <= stream.GetSize());
      Check(echo.GetSize() <= stream.Position() - start);
      Check(std::memcmp(echo.Memory(), data + 2 + start, size_t(echo.GetSize())) == 0);
    } catch (const EqvInOutError&) {
      return 0;
    }
    if (stream.Position() == start) return 0;
  }
  return 0;
}
