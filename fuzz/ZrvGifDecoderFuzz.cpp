// The GIF decoder over arbitrary bytes: it either refuses them, leaving an
// empty picture, or yields a picture within the limits with one pixel per
// point.
#include "viewer/model/ZrvGifDecoder.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace zarvo;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small limits keep each run fast; the checks are the same at any size.
  const TZrvImageLimits limits{4096, 1 << 20};
  TZrvImage image;
  const TZrvDecodeStatus status = DecodeGif(std::span<const uint8_t>(data, size), image, limits);
  if (status == dsOk) {
    Check(limits.Allow(image.Width, image.Height));
    Check(image.Pixels.size() == size_t(image.Width) * image.Height);
  } else {
    Check(image.Empty() && image.Pixels.empty());
  }
  return 0;
}
