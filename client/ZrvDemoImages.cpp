/*
 * Draws small seeded RGB pictures and encodes them in memory, as JPEG through libjpeg and as GIF
 * through giflib. TJpegEncode keeps all libjpeg state in one object, so Run can setjmp and return
 * on a library error while the destructor releases the compressor and output buffer. EncodeGif
 * maps each pixel to a fixed 216-colour palette and collects giflib's output in a vector through
 * AppendBytes.
 */
#include "client/ZrvDemoImages.h"

#include "client/ZrvJpegErrors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>

namespace zarvo::client {
namespace {

uint8_t Clamp(int value) {
  return uint8_t(std::clamp(value, 0, 255));
}

// --- JPEG --------------------------------------------------------------------

// Holds everything the encoder touches, so that the frame calling setjmp
// (Run) owns no object a longjmp could leave half made.
class TJpegEncode {
public:
  explicit TJpegEncode(const TZrvRgbImage& image) : FImage(image) {
    // Zeroed so the destructor finds null pointers when Run stopped before jpeg_create_compress.
    std::memset(&FInfo, 0, sizeof FInfo);
    std::memset(&FError, 0, sizeof FError);
  }
  ~TJpegEncode() {
    jpeg_destroy_compress(&FInfo);
    std::free(FBuffer); // allocated by the library's memory destination
  }
  TJpegEncode(const TJpegEncode&) = delete;
  TJpegEncode& operator=(const TJpegEncode&) = delete;

  bool Run(int quality) {
    FInfo.err = jpeg_std_error(&FError.Base);
    FError.Base.error_exit = LeaveLibrary;
    FError.Base.output_message = IgnoreMessage;
    // A non-zero return means control came back through FError.Jump after a library error. Run
    // then reports failure and leaves cleanup to the destructor.
    if (setjmp(FError.Jump) != 0) return false;
    jpeg_create_compress(&FInfo);
    // The library allocates and grows FBuffer and sets FSize as it writes; the destructor frees
    // the buffer.
    jpeg_mem_dest(&FInfo, &FBuffer, &FSize);
    FInfo.image_width = JDIMENSION(FImage.Width);
    FInfo.image_height = JDIMENSION(FImage.Height);
    FInfo.input_components = 3;
    FInfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&FInfo);
    jpeg_set_quality(&FInfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&FInfo, TRUE);
    while (FInfo.next_scanline < FInfo.image_height) {
      // The library's row type is non-const. Row 2 of a 96-wide picture starts at byte 2 * 96 * 3
      // = 576.
      JSAMPROW row = const_cast<JSAMPROW>(FImage.Pixels.data() +
                                          size_t(FInfo.next_scanline) * size_t(FImage.Width) * 3);
      jpeg_write_scanlines(&FInfo, &row, 1);
    }
    jpeg_finish_compress(&FInfo);
    return true;
  }

  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(FBuffer, FBuffer + FSize); }

private:
  const TZrvRgbImage& FImage;
  jpeg_compress_struct FInfo;
  TJpegErrorManager FError;
  unsigned char* FBuffer = nullptr;
  unsigned long FSize = 0;
};

// --- GIF ---------------------------------------------------------------------

int AppendBytes(GifFileType* file, const GifByteType* bytes, int length) {
  // UserData is the vector that EncodeGif passed to EGifOpen.
  auto* out = static_cast<std::vector<uint8_t>*>(file->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

constexpr int kLevels = 6; // per channel: 6 x 6 x 6 = 216 palette entries

int Level(uint8_t value) {
  // Rounds 0..255 to a level 0..5. For example, 128 gives 767 / 255 = 3, whose palette colour is 3
  // * 51 = 153.
  return (value * (kLevels - 1) + 127) / 255;
}

} // namespace

TZrvRgbImage DrawDemoPicture(int32_t width, int32_t height, uint32_t seed) {
  TZrvRgbImage image;
  // Sizes outside 1..4096 are clamped, not refused.
  image.Width = std::clamp(width, 1, 4096);
  image.Height = std::clamp(height, 1, 4096);
  image.Pixels.resize(size_t(image.Width) * size_t(image.Height) * 3);
  const int hue = int(seed % 3);
  for (int32_t y = 0; y < image.Height; ++y) {
    for (int32_t x = 0; x < image.Width; ++x) {
      const int across = 255 * x / std::max(image.Width - 1, 1);
      const int down = 255 * y / std::max(image.Height - 1, 1);
      int rgb[3] = {60 + across / 2, 90 + down / 2, 200 - down / 3};
      if (hue == 1) rgb[0] = 220 - across / 4, rgb[1] = 120 + down / 3, rgb[2] = 40;
      if (hue == 2) rgb[0] = 50 + down / 4, rgb[1] = 170 - across / 5, rgb[2] = 80 + across / 3;
      // Three circles whose places follow from the seed.
      for (uint32_t c = 0; c < 3; ++c) {
        // Circle c is centred by seed arithmetic and has radius min(width, height) / (4 + c), at
        // least 3. For a 96 x 72 picture the radii are 18, 14 and 12.
        const int cx = int((seed * 37 + c * 53) % uint32_t(image.Width));
        const int cy = int((seed * 19 + c * 29) % uint32_t(image.Height));
        const int r = std::max(3, std::min(image.Width, image.Height) / int(4 + c));
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy <= r * r) {
          // Inside circle c, channel c is brightened and the next channel halved. Later circles
          // apply on top of earlier ones.
          rgb[c] = 255 - rgb[c] / 3;
          rgb[(c + 1) % 3] /= 2;
        }
      }
      uint8_t* pixel = image.Pixels.data() + (size_t(y) * size_t(image.Width) + size_t(x)) * 3;
      for (int i = 0; i < 3; ++i)
        pixel[i] = Clamp(rgb[i]);
    }
  }
  return image;
}

std::vector<uint8_t> EncodeJpeg(const TZrvRgbImage& image, int quality) {
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Pixels.size() != size_t(image.Width) * size_t(image.Height) * 3)
    return {};
  TJpegEncode encode(image);
  if (!encode.Run(quality)) return {};
  return encode.Bytes();
}

std::vector<uint8_t> EncodeGif(const TZrvRgbImage& image) {
  // GIF stores width and height in 16 bits, hence the 0xFFFF limit, and the pixel count must match
  // the size.
  if (image.Width <= 0 || image.Height <= 0 || image.Width > 0xFFFF || image.Height > 0xFFFF ||
      image.Pixels.size() != size_t(image.Width) * size_t(image.Height) * 3)
    return {};
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b)
        colours[size_t((r * kLevels + g) * kLevels + b)] =
            GifColorType{GifByteType(r * 51), GifByteType(g * 51), GifByteType(b * 51)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  if (map == nullptr) return {};

  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* file = EGifOpen(&out, AppendBytes, &error);
  if (file == nullptr) {
    GifFreeMapObject(map);
    return {};
  }
  EGifSetGifVersion(file, true);
  // Sets 8 bits of colour resolution and background index 0. One non-interlaced image covers the
  // whole screen.
  bool ok = EGifPutScreenDesc(file, image.Width, image.Height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(file, 0, 0, image.Width, image.Height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(size_t(image.Width));
  for (int32_t y = 0; ok && y < image.Height; ++y) {
    for (int32_t x = 0; x < image.Width; ++x) {
      const uint8_t* p = image.Pixels.data() + (size_t(y) * size_t(image.Width) + size_t(x)) * 3;
      line[size_t(x)] = GifPixelType((Level(p[0]) * kLevels + Level(p[1])) * kLevels + Level(p[2]));
    }
    ok = EGifPutLine(file, line.data(), image.Width) == GIF_OK;
  }
  // Closing writes the trailer and frees the file whether or not it worked.
  ok = EGifCloseFile(file, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) return {};
  return out;
}

} // namespace zarvo::client
