/*
 * Builds picture files in memory for the reader tests. Bitmaps are written field by field in
 * little-endian order, JPEG comes from libjpeg compressing into a buffer it allocates, and GIF
 * from giflib, whose output callback appends to a byte vector. Put16 and Put32 append, while
 * Poke32 overwrites bytes already built, so a test can damage a file at a known offset.
 */
#include "tests/viewer/model/ImageFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <stdexcept>

namespace zarvo::test {

// Only the low 16 bits are kept, low byte first.
void Put16(Bytes& bytes, uint32_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

void Put32(Bytes& bytes, uint32_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, value >> 16);
}

// The four bytes from offset must already exist; the value goes in low byte first.
void Poke32(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// The information part comes first because its length fixes the pixel offset: a 40-byte header
// with no masks or palette gives 14 + 40 = 54.
Bytes TBitmapFixture::Build() const {
  Bytes info;
  Put32(info, HeaderSize);
  // The 12-byte core header has 16-bit width and height, and its palette entries are three bytes.
  if (HeaderSize == 12) {
    Put16(info, uint32_t(Width));
    Put16(info, uint32_t(Height));
    Put16(info, Planes);
    Put16(info, Bits);
  } else {
    Put32(info, uint32_t(Width));
    Put32(info, uint32_t(Height));
    Put16(info, Planes);
    Put16(info, Bits);
    Put32(info, Compression);
    Put32(info, uint32_t(Pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, ColoursUsed);
    Put32(info, 0);
    // Header masks start at offset 40, and the resize pads with zeros up to HeaderSize: four masks
    // end at 56, so a 108-byte header gets 52 zero bytes.
    for (uint32_t mask : HeaderMasks)
      Put32(info, mask);
    info.resize(HeaderSize, 0);
  }
  for (uint32_t mask : ExtraMasks)
    Put32(info, mask);
  // Entries are written blue, green, red, then a zero byte unless the header is the core one.
  for (uint32_t colour : Palette) {
    info.push_back(uint8_t(colour));
    info.push_back(uint8_t(colour >> 8));
    info.push_back(uint8_t(colour >> 16));
    if (HeaderSize != 12) info.push_back(0);
  }
  Bytes file = {'B', 'M'};
  // The 14-byte file header holds the signature, file size, a zero field and the pixel offset.
  const uint32_t offset = uint32_t(14 + info.size());
  Put32(file, offset + uint32_t(Pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), Pixels.begin(), Pixels.end());
  return file;
}

Bytes EncodeJpeg(int width, int height, int components, bool progressive,
                 const std::function<uint32_t(int x, int y)>& colour) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error); // the fixture is well-formed: errors abort the test
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates buffer and sets size as it writes; both are read only after finishing,
  // and the buffer is released with free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // A row holds width * components samples: RGB takes red from bits 16 to 23 of the colour, and
  // grey takes its low byte.
  std::vector<JSAMPLE> row(size_t(width) * size_t(components));
  while (info.next_scanline < info.image_height) {
    const int y = int(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      if (components == 1) {
        row[size_t(x)] = JSAMPLE(c & 0xFF);
      } else {
        row[3 * size_t(x)] = JSAMPLE(c >> 16);
        row[3 * size_t(x) + 1] = JSAMPLE(c >> 8);
        row[3 * size_t(x) + 2] = JSAMPLE(c);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

namespace {

// UserData is the vector given to EGifOpen; returning length reports every byte as written.
int WriteToBytes(GifFileType* file, const GifByteType* data, int length) {
  auto* bytes = static_cast<Bytes*>(file->UserData);
  bytes->insert(bytes->end(), data, data + length);
  return length;
}

void Check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("GIF fixture: ") + step);
}

} // namespace

Bytes TGifFixture::Encode() const {
  Bytes bytes;
  int error = 0;
  GifFileType* file = EGifOpen(&bytes, WriteToBytes, &error);
  Check(file != nullptr, "open");
  // The map count is a power of two of at least 2, so three colours give 4 entries, the extra one
  // black.
  int count = 2;
  while (count < int(Colours.size()))
    count *= 2;
  ColorMapObject* map = GifMakeMapObject(count, nullptr);
  for (size_t i = 0; i < size_t(count); ++i) {
    const uint32_t c = i < Colours.size() ? Colours[i] : 0;
    map->Colors[i] = GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)};
  }
  EGifSetGifVersion(file, true);
  Check(EGifPutScreenDesc(file, ScreenWidth, ScreenHeight, 8, 0, map) == GIF_OK, "screen");
  // A negative Transparent writes no graphics control block.
  if (Transparent >= 0) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.TransparentColor = Transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    Check(EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK, "gcb");
  }
  Check(EGifPutImageDesc(file, Left, Top, Width, Height, Interlace, nullptr) == GIF_OK, "frame");
  // Interlaced rows go out in four passes; for Height 5 the order is 0, 4, 2, 1, 3.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  std::vector<GifPixelType> line(static_cast<size_t>(Width));
  for (int pass = 0; pass < (Interlace ? 4 : 1); ++pass)
    for (int row = Interlace ? kStart[pass] : 0; row < Height; row += Interlace ? kStep[pass] : 1) {
      // Indices must hold Width * Height entries, row after row.
      std::memcpy(line.data(), Indices.data() + size_t(row) * size_t(Width), size_t(Width));
      Check(EGifPutLine(file, line.data(), Width) == GIF_OK, "line");
    }
  GifFreeMapObject(map);
  Check(EGifCloseFile(file, &error) == GIF_OK, "close");
  return bytes;
}

} // namespace zarvo::test
