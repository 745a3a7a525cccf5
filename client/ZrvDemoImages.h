// Small pictures for the demo database, drawn in code and encoded in
// memory: JPEG through libjpeg, GIF through giflib.
//
// Pure functions; thread-safe (each call has its own encoder state).
#pragma once

#include <cstdint>
#include <vector>

namespace zarvo::client {

// An RGB picture, 3 bytes per pixel, rows top to bottom.
struct TZrvRgbImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
};

// A gradient with a few circles; `seed` varies colours and positions.
// Requires 1 <= width, height <= 4096.
TZrvRgbImage DrawDemoPicture(int32_t width, int32_t height, uint32_t seed);

// The picture as a baseline JPEG file of `quality` (1..100). Empty when the
// encoder fails.
std::vector<uint8_t> EncodeJpeg(const TZrvRgbImage& image, int quality);

// The picture as a GIF89a file, its colours reduced to a 6x6x6 palette.
// Empty when the encoder fails.
std::vector<uint8_t> EncodeGif(const TZrvRgbImage& image);

} // namespace zarvo::client
