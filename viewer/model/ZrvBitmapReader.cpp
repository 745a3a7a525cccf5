/*
 * Decodes a BMP file held in memory into a TZrvImage of ARGB pixels. ReadBitmap has ReadHeader
 * check the file and information headers and collect the size, depth, compression, masks and
 * palette position into a THeader. It then checks the size limits and the pixel-data offset before
 * a TBitmapDecoder reads the palette, followed by either the padded uncompressed rows or the
 * run-length stream. The decoder keeps references to the data, header and image, and ReadPalette
 * must run first because PaletteColour relies on FPaletteSize. On any result but dsOk the image is
 * emptied.
 */
#include "viewer/model/ZrvBitmapReader.h"

#include <algorithm>
#include <bit>

namespace zarvo {

namespace {

// Little-endian read; the caller must make sure both bytes lie inside the data.
uint16_t Read16(std::span<const uint8_t> data, size_t offset) {
  return uint16_t(data[offset] | (data[offset + 1] << 8));
}

uint32_t Read32(std::span<const uint8_t> data, size_t offset) {
  return uint32_t(data[offset]) | (uint32_t(data[offset + 1]) << 8) |
         (uint32_t(data[offset + 2]) << 16) | (uint32_t(data[offset + 3]) << 24);
}

// One colour channel of a bit-field pixel, scaled to 0 .. 255.
struct TChannel {
  uint32_t Mask = 0;
  uint32_t Shift = 0;
  uint32_t Max = 0;

  // Shift is the position of the mask's lowest set bit and Max is the mask moved down to bit 0, so
  // mask 0x03E0 gives Shift 5 and Max 31. A zero mask leaves Max at 0, and Value then returns
  // `absent`.
  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = uint32_t(std::countr_zero(mask));
    Max = mask >> Shift;
  }
  uint32_t Value(uint32_t pixel, uint32_t absent) const {
    if (Max == 0) return absent;
    // Rounds to the nearest 0..255 step, computed in 64 bits because a full 32-bit Max times 255
    // would overflow. For example, field 16 of Max 31 gives (4080 + 15) / 31 = 132.
    return uint32_t((uint64_t((pixel & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

struct THeader {
  uint32_t HeaderSize = 0;
  uint64_t Width = 0;
  uint64_t Height = 0;
  bool TopDown = false;
  uint32_t Bits = 0;
  uint32_t Compression = bcRgb;
  uint32_t ColoursUsed = 0;
  size_t PaletteOffset = 0;
  size_t PaletteEntrySize = 4;
  uint32_t Masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
  bool HeaderMasks = false;         // the masks came with the header
};

bool IsKnownHeaderSize(uint32_t size) {
  switch (size) {
  case 12:
  case 40:
  case 52:
  case 56:
  case 64:
  case 108:
  case 124:
    return true;
  default:
    return false;
  }
}

TZrvDecodeStatus ReadHeader(std::span<const uint8_t> data, THeader& header) {
  // Eighteen bytes are needed: the file header plus the four bytes that hold the information
  // header's size.
  if (data.size() < kBitmapFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') return dsDamaged;
  header.HeaderSize = Read32(data, kBitmapFileHeaderSize);
  // Keeping the whole information header inside the buffer makes every fixed-offset read below (up
  // to base + 56) in range.
  if (header.HeaderSize < kBitmapCoreHeaderSize ||
      header.HeaderSize > data.size() - kBitmapFileHeaderSize)
    return dsDamaged;
  if (!IsKnownHeaderSize(header.HeaderSize)) return dsUnsupported;
  const size_t base = kBitmapFileHeaderSize;
  uint32_t planes;
  if (header.HeaderSize == kBitmapCoreHeaderSize) {
    header.Width = Read16(data, base + 4);
    header.Height = Read16(data, base + 6);
    planes = Read16(data, base + 8);
    header.Bits = Read16(data, base + 10);
    header.PaletteEntrySize = 3;
  } else {
    // These are signed fields; a negative height marks rows stored top to bottom.
    const int32_t width = int32_t(Read32(data, base + 4));
    const int32_t height = int32_t(Read32(data, base + 8));
    if (width <= 0) return dsDamaged;
    header.Width = uint64_t(width);
    header.TopDown = height < 0;
    // The negation is done in 64 bits so that INT32_MIN becomes 2147483648 instead of overflowing.
    header.Height = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    planes = Read16(data, base + 12);
    header.Bits = Read16(data, base + 14);
    header.Compression = Read32(data, base + 16);
    header.ColoursUsed = Read32(data, base + 32);
  }
  if (header.Width == 0 || header.Height == 0 || planes != 1) return dsDamaged;
  // The palette starts right after the information header, unless masks follow a 40-byte header
  // (see below).
  header.PaletteOffset = base + header.HeaderSize;

  const bool bitFields =
      header.Compression == bcBitFields || header.Compression == bcAlphaBitFields;
  if (header.HeaderSize == 64 && header.Compression > bcRle4)
    return dsUnsupported; // the same numbers mean Huffman and 24-bit runs here
  // Header sizes 52, 56, 108 and 124 carry the masks inside the header; 56 and above also carry
  // the alpha mask.
  if (header.HeaderSize >= 52 && header.HeaderSize != 64) {
    const size_t maskCount = header.HeaderSize >= 56 ? 4 : 3;
    for (size_t i = 0; i < maskCount; ++i)
      header.Masks[i] = Read32(data, base + 40 + 4 * i);
    header.HeaderMasks = true;
  } else if (header.HeaderSize == kBitmapInfoHeaderSize && bitFields) {
    const size_t maskCount = header.Compression == bcAlphaBitFields ? 4 : 3;
    if (data.size() - header.PaletteOffset < 4 * maskCount) return dsDamaged;
    for (size_t i = 0; i < maskCount; ++i)
      header.Masks[i] = Read32(data, header.PaletteOffset + 4 * i);
    header.PaletteOffset += 4 * maskCount;
  }

  switch (header.Compression) {
  case bcRgb:
    switch (header.Bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return dsOk;
    default:
      return dsUnsupported;
    }
  case bcRle8:
    // Run-length data must match its bit depth and may only be stored bottom to top.
    return header.Bits == 8 && !header.TopDown ? dsOk : dsDamaged;
  case bcRle4:
    return header.Bits == 4 && !header.TopDown ? dsOk : dsDamaged;
  case bcBitFields:
  case bcAlphaBitFields:
    return header.Bits == 16 || header.Bits == 32 ? dsOk : dsDamaged;
  default:
    return dsUnsupported;
  }
}

class TBitmapDecoder {
public:
  TBitmapDecoder(std::span<const uint8_t> data, const THeader& header, TZrvImage& image)
      : FData(data), FHeader(header), FImage(image) {}

  TZrvDecodeStatus ReadPalette() {
    // Depths above 8 bits have no palette, and FPaletteSize stays 0.
    if (FHeader.Bits > 8) return dsOk;
    const uint32_t possible = 1u << FHeader.Bits;
    // The count is capped at 2^bits, so at most 256 entries fit FPalette: 4 bits with 20 colours
    // used reads 16.
    const uint32_t count =
        FHeader.ColoursUsed == 0 ? possible : std::min(FHeader.ColoursUsed, possible);
    // The check divides instead of multiplying, so a huge count cannot overflow the comparison.
    if (FHeader.PaletteOffset > FData.size() ||
        (FData.size() - FHeader.PaletteOffset) / FHeader.PaletteEntrySize < count)
      return dsDamaged;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = FHeader.PaletteOffset + i * FHeader.PaletteEntrySize;
      // Entries are stored blue, green, red, and Argb takes alpha, red, green, blue.
      FPalette[i] = Argb(255, FData[entry + 2], FData[entry + 1], FData[entry]);
    }
    FPaletteSize = count;
    return dsOk;
  }

  TZrvDecodeStatus ReadUncompressed(size_t offset) {
    // Rows are padded to four bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes per
    // row.
    const uint64_t stride = (FHeader.Width * FHeader.Bits + 31) / 32 * 4;
    // ReadBitmap has already checked that offset < size, so this subtraction cannot wrap.
    if (stride * FHeader.Height > FData.size() - offset) return dsDamaged;
    uint32_t masks[4] = {FHeader.Masks[0], FHeader.Masks[1], FHeader.Masks[2], FHeader.Masks[3]};
    if (FHeader.Compression == bcRgb) {
      // Plain 16 and 32 bits: 5-5-5 and 8-8-8 without alpha, whatever the header says.
      if (FHeader.Bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        masks[3] = 0;
      } else {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
        masks[3] = 0;
      }
    }
    const TChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    ResetImage(FImage, uint32_t(FHeader.Width), uint32_t(FHeader.Height), kOpaque);
    for (uint64_t row = 0; row < FHeader.Height; ++row) {
      const uint8_t* source = FData.data() + offset + row * stride;
      // Bottom-up files store the lowest displayed row first, so file row 0 fills the last image
      // row.
      uint32_t* target =
          FImage.Pixels.data() + (FHeader.TopDown ? row : FHeader.Height - 1 - row) * FHeader.Width;
      for (uint64_t x = 0; x < FHeader.Width; ++x) {
        uint32_t pixel;
        switch (FHeader.Bits) {
        case 1:
          // The leftmost pixel is the byte's most significant bit; at 4 bits it is the high
          // nibble.
          pixel = PaletteColour((source[x >> 3] >> (7 - (x & 7))) & 1);
          break;
        case 4:
          pixel = PaletteColour((source[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
          break;
        case 8:
          pixel = PaletteColour(source[x]);
          break;
        case 24:
          pixel = Argb(255, source[3 * x + 2], source[3 * x + 1], source[3 * x]);
          break;
        default: {
          const uint32_t value =
              FHeader.Bits == 16
                  ? uint32_t(source[2 * x] | (source[2 * x + 1] << 8))
                  : uint32_t(source[4 * x]) | (uint32_t(source[4 * x + 1]) << 8) |
                        (uint32_t(source[4 * x + 2]) << 16) | (uint32_t(source[4 * x + 3]) << 24);
          // A missing alpha mask yields 255 (opaque), and a missing colour mask yields 0.
          pixel = Argb(alpha.Value(value, 255), red.Value(value, 0), green.Value(value, 0),
                       blue.Value(value, 0));
        }
        }
        target[x] = pixel;
      }
    }
    // An alpha mask over bytes that are all zero is a writer's habit, not a
    // wholly transparent picture.
    if (alpha.Max != 0 && std::all_of(FImage.Pixels.begin(), FImage.Pixels.end(),
                                      [](uint32_t p) { return (p >> 24) == 0; }))
      for (uint32_t& p : FImage.Pixels)
        p |= kOpaque;
    return dsOk;
  }

  // Run-length data: pairs of count and value; count 0 escapes: 0 end of
  // row, 1 end of bitmap, 2 a move by the next two bytes (right, up), n >= 3
  // n literal pixels padded to an even number of bytes.
  TZrvDecodeStatus ReadRunLength(size_t offset) {
    // The image starts at 0 (transparent), so pixels skipped by moves or early end-of-row marks
    // stay transparent.
    ResetImage(FImage, uint32_t(FHeader.Width), uint32_t(FHeader.Height), 0);
    const bool four = FHeader.Compression == bcRle4;
    uint64_t x = 0;
    uint64_t y = 0;
    size_t at = offset;
    while (FData.size() - at >= 2 && y < FHeader.Height) {
      const uint8_t count = FData[at];
      const uint8_t value = FData[at + 1];
      at += 2;
      if (count > 0) {
        for (uint32_t i = 0; i < count; ++i, ++x)
          Put(x, y, four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
        continue;
      }
      if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (FData.size() - at < 2) break;
        // Both deltas are unsigned: x moves right, and y moves up because y counts rows from the
        // bottom.
        x += FData[at];
        y += FData[at + 1];
        at += 2;
      } else {
        // A literal of n 4-bit pixels takes (n + 1) / 2 bytes: 5 pixels take 3 bytes, and 3 padded
        // to even makes 4 consumed.
        const size_t bytes = four ? (value + 1u) / 2 : value;
        if (FData.size() - at < bytes) break;
        for (uint32_t i = 0; i < value; ++i, ++x) {
          const uint8_t byte = FData[at + (four ? i / 2 : i)];
          Put(x, y, four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte);
        }
        at += bytes + (bytes & 1);
        if (at > FData.size()) break;
      }
    }
    return dsOk;
  }

private:
  uint32_t PaletteColour(uint32_t index) const {
    // An index past the palette (or any index when there is no palette) gives kOpaque.
    return index < FPaletteSize ? FPalette[index] : kOpaque;
  }

  // Row y counts from the bottom; pixels outside the picture are dropped.
  void Put(uint64_t x, uint64_t y, uint32_t index) {
    if (x >= FHeader.Width || y >= FHeader.Height) return;
    // Flips the row because image row 0 is the top one.
    FImage.Pixels[(FHeader.Height - 1 - y) * FHeader.Width + x] = PaletteColour(index);
  }

  std::span<const uint8_t> FData;
  // References, not copies: the header and image must outlive the decoder.
  const THeader& FHeader;
  TZrvImage& FImage;
  uint32_t FPalette[kBitmapMaxPalette] = {};
  uint32_t FPaletteSize = 0;
};

} // namespace

TZrvDecodeStatus ReadBitmap(std::span<const uint8_t> data, TZrvImage& image,
                            const TZrvImageLimits& limits) {
  image = TZrvImage();
  THeader header;
  TZrvDecodeStatus status = ReadHeader(data, header);
  if (status != dsOk) return status;
  // The limits are checked before ReadPalette or the readers allocate the image.
  if (!limits.Allow(header.Width, header.Height)) return dsTooLarge;
  // ReadHeader guaranteed at least 18 bytes, so the offset field at 10..13 is inside the buffer.
  const uint32_t offset = Read32(data, kBitmapPixelOffsetField);
  if (offset >= data.size()) return dsDamaged;
  TBitmapDecoder decoder(data, header, image);
  status = decoder.ReadPalette();
  if (status == dsOk)
    status = header.Compression == bcRle8 || header.Compression == bcRle4
                 ? decoder.ReadRunLength(offset)
                 : decoder.ReadUncompressed(offset);
  // Clears any partly filled image so that failures never return pixels.
  if (status != dsOk) image = TZrvImage();
  return status;
}

} // namespace zarvo
