// A decoded picture as plain pixels, the limits every decoder checks before
// it allocates, and the result of a decode.
//
// Pixels are 32-bit 0xAARRGGBB values, rows top to bottom, no padding.
// Thread-safe as a value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo {

struct TZrvImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels; // Width * Height

  bool Empty() const { return Width == 0 || Height == 0; }
  uint32_t Pixel(uint32_t x, uint32_t y) const { return Pixels[size_t(y) * Width + x]; }
};

inline constexpr uint32_t kOpaque = 0xFF000000u;

inline constexpr uint32_t Argb(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
  return (alpha << 24) | (red << 16) | (green << 8) | blue;
}

// Pictures larger than this are refused before any pixel memory is taken: a
// few header bytes can claim billions of pixels.
struct TZrvImageLimits {
  uint32_t MaxSide = 32768;
  uint64_t MaxPixels = uint64_t(64) * 1024 * 1024; // 256 MiB of pixels

  bool Allow(uint64_t width, uint64_t height) const {
    return width > 0 && height > 0 && width <= MaxSide && height <= MaxSide &&
           width * height <= MaxPixels;
  }
};

enum TZrvDecodeStatus {
  dsOk,
  dsDamaged,     // the bytes contradict the format or end too early
  dsUnsupported, // a valid variant this decoder does not handle
  dsTooLarge,    // refused by TZrvImageLimits
};

// Gives `image` its size with every pixel set to `fill`. Requires the size
// to be allowed by the limits the caller checked.
void ResetImage(TZrvImage& image, uint32_t width, uint32_t height, uint32_t fill);

} // namespace zarvo
