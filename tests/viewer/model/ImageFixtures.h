// Small pictures made inside the tests: bitmaps written byte by byte, JPEG
// through libjpeg's compressor and GIF through giflib's encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zarvo::test {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& bytes, uint32_t value);
void Put32(Bytes& bytes, uint32_t value);
void Poke32(Bytes& bytes, size_t offset, uint32_t value);

// A bitmap file: file header, information header, masks, palette, pixels.
struct TBitmapFixture {
  uint32_t HeaderSize = 40;
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t Planes = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t ColoursUsed = 0;
  std::vector<uint32_t> ExtraMasks;  // written after a 40-byte header
  std::vector<uint32_t> HeaderMasks; // written inside a larger header from offset 40
  std::vector<uint32_t> Palette;     // 0x00RRGGBB
  Bytes Pixels;

  Bytes Build() const;
};

// A JPEG of `width` x `height` whose pixels come from `colour` (0xRRGGBB);
// grey when `components` is 1.
Bytes EncodeJpeg(int width, int height, int components, bool progressive,
                 const std::function<uint32_t(int x, int y)>& colour);

struct TGifFixture {
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Interlace = false;
  int Transparent = -1;
  std::vector<uint32_t> Colours; // 0xRRGGBB; the count is rounded up to a power of two
  std::vector<uint8_t> Indices;  // Width * Height, rows top to bottom

  Bytes Encode() const;
};

} // namespace zarvo::test
