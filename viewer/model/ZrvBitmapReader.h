// Reader of device-independent bitmap files (".bmp") held in memory.
//
// All numbers little-endian. File header, 14 bytes:
//
//   offset size meaning
//   0      2    "BM"
//   2      4    file size (not trusted: often wrong; the buffer size counts)
//   6      4    reserved
//   10     4    offset of the pixel data from the file start
//
// Information header at 14; its first four bytes give its size:
//
//   12 (core form)     4 width u16, 6 height u16, 8 planes u16, 10 bits per pixel u16;
//                      palette entries of 3 bytes (blue, green, red)
//   40, 52, 56, 64,    4 width i32, 8 height i32 (negative: rows top to bottom),
//   108, 124           12 planes u16, 14 bits per pixel u16, 16 compression u32,
//                      20 image size, 24/28 resolution, 32 colours used u32,
//                      36 important colours; from 52 on the red, green, blue
//                      masks at 40, 44, 48 and from 56 on the alpha mask at 52;
//                      palette entries of 4 bytes (blue, green, red, unused)
//
// A 40-byte header with compression 3 (bit fields) is followed by three masks
// (four with compression 6); the palette follows the header and masks.
//
// Accepted: 1, 4 and 8 bits per pixel with a palette of "colours used"
// entries (0 means 2^bits; more than 2^bits are read as 2^bits), 16 bits
// (5-5-5 or bit fields), 24 bits, 32 bits (no alpha, or alpha through a
// mask); compression 0 (none), 1 (run-length, 8 bits), 2 (run-length, 4
// bits), 3 and 6 (bit fields, 16 and 32 bits). Rows are padded to four bytes
// and stored bottom to top unless the height is negative.
//
// Checks, each failing with dsDamaged: signature; header size one of the
// above and inside the buffer; planes 1; width above 0, height not 0
// (core: both above 0); compression fitting the bit depth; run-length only
// bottom to top; palette and masks inside the buffer; pixel offset inside
// the buffer; uncompressed rows wholly inside the buffer. Other header sizes,
// bit depths and compressions (embedded JPEG or PNG, Huffman) give
// dsUnsupported; sizes beyond the limits dsTooLarge, before any allocation.
// Run-length data may skip pixels (those stay transparent), runs beyond the
// row or image are clipped, and data ending before its end-of-bitmap mark
// leaves the rest transparent. A palette index beyond the palette is black.
//
// Pure function; thread-safe.
#pragma once

#include "viewer/model/ZrvImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvo {

inline constexpr size_t kBitmapFileHeaderSize = 14;
inline constexpr size_t kBitmapPixelOffsetField = 10;
inline constexpr size_t kBitmapCoreHeaderSize = 12;
inline constexpr size_t kBitmapInfoHeaderSize = 40;
inline constexpr uint32_t kBitmapMaxPalette = 256;
static_assert(kBitmapFileHeaderSize == kBitmapPixelOffsetField + 4);

enum TZrvBitmapCompression : uint32_t {
  bcRgb = 0,
  bcRle8 = 1,
  bcRle4 = 2,
  bcBitFields = 3,
  bcAlphaBitFields = 6,
};

// Decodes `data` into `image`. On any result but dsOk `image` is left empty.
TZrvDecodeStatus ReadBitmap(std::span<const uint8_t> data, TZrvImage& image,
                            const TZrvImageLimits& limits = {});

} // namespace zarvo
