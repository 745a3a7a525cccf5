// JPEG and GIF decoding on pictures encoded by the libraries themselves.
#include "tests/viewer/model/ImageFixtures.h"
#include "viewer/model/ZrvGifDecoder.h"
#include "viewer/model/ZrvJpegDecoder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace zarvo {
namespace {

using test::Bytes;
using Pixels = std::vector<uint32_t>;

// Compares all four 8-bit channels separately, each allowed to differ by the tolerance, since JPEG
// is lossy.
bool Near(uint32_t actual, uint32_t expected, int tolerance = 12) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = int((actual >> shift) & 0xFF);
    const int e = int((expected >> shift) & 0xFF);
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

// Offset of the first start-of-frame marker (baseline or progressive).
size_t FrameHeader(const Bytes& jpeg) {
  // Starts after the two-byte start marker, and stops early enough that bytes up to offset 9 of a
  // found header exist. 0 means no header was found.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
  return 0;
}

TEST(JpegDecoder, BaselineProgressiveAndGrey) {
  // The left 8 columns are reddish and the right 8 bluish; the pixels checked at columns 2 and 13
  // lie away from the edge between them.
  const auto halves = [](int x, int) { return x < 8 ? 0xE01010u : 0x1010E0u; };
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes jpeg = test::EncodeJpeg(16, 12, 3, progressive, halves);
    TZrvImage image;
    ASSERT_EQ(DecodeJpeg(jpeg, image), dsOk);
    EXPECT_EQ(image.Width, 16u);
    EXPECT_EQ(image.Height, 12u);
    // Decoded pixels come back with alpha 0xFF.
    EXPECT_TRUE(Near(image.Pixel(2, 6), 0xFFE01010)) << std::hex << image.Pixel(2, 6);
    EXPECT_TRUE(Near(image.Pixel(13, 6), 0xFF1010E0)) << std::hex << image.Pixel(13, 6);
  }
  // A single-component picture decodes to equal red, green and blue.
  const Bytes grey = test::EncodeJpeg(8, 8, 1, false, [](int, int) { return 0x80u; });
  TZrvImage image;
  ASSERT_EQ(DecodeJpeg(grey, image), dsOk);
  EXPECT_TRUE(Near(image.Pixel(4, 4), 0xFF808080, 2)) << std::hex << image.Pixel(4, 4);
}

TEST(JpegDecoder, DamagedAndOversizedPicturesFailWithoutLeavingTheProcess) {
  const Bytes jpeg = test::EncodeJpeg(16, 16, 3, false, [](int, int) { return 0x336699u; });
  const size_t frame = FrameHeader(jpeg);
  ASSERT_NE(frame, 0u);

  // Cut 4 bytes into the frame header, past the marker and length but before the size.
  Bytes cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(frame) + 4);
  Bytes garbage = {0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34, 0x56};
  Bytes badTable = jpeg;
  // In the start-of-frame header, offset 9 holds the component count, after marker, length,
  // precision, height and width.
  badTable[frame + 9] = 7; // seven components
  Bytes huge = jpeg;
  huge[frame + 5] = 0xEA; // 60000 x 60000
  huge[frame + 6] = 0x60;
  huge[frame + 7] = 0xEA;
  huge[frame + 8] = 0x60;
  const struct {
    const char* what;
    const Bytes& bytes;
    TZrvDecodeStatus status;
  } cases[] = {
      {"cut inside the frame header", cut, dsDamaged},
      {"garbage after the start marker", garbage, dsDamaged},
      {"impossible component count", badTable, dsDamaged},
      {"absurd size", huge, dsTooLarge},
      {"nothing", Bytes(), dsDamaged},
  };
  for (const auto& c : cases) {
    TZrvImage image;
    EXPECT_EQ(DecodeJpeg(c.bytes, image), c.status) << c.what;
    // Each failure leaves the image without pixels.
    EXPECT_TRUE(image.Pixels.empty()) << c.what;
  }
  TZrvImage image;
  // The 16 x 16 picture has 256 pixels, so the second limit refuses it at 255 and accepts it at
  // 256.
  EXPECT_EQ(DecodeJpeg(jpeg, image, TZrvImageLimits{16, 255}), dsTooLarge);
  EXPECT_EQ(DecodeJpeg(jpeg, image, TZrvImageLimits{16, 256}), dsOk);
}

TEST(JpegDecoder, StreamsWithEndlessScansAreRefused) {
  // A repeated scan only draws a warning, so a few bytes can make the
  // decoder pass over the picture again and again.
  const Bytes jpeg = test::EncodeJpeg(16, 16, 3, true, [](int x, int) { return uint32_t(x * 15); });
  size_t lastScan = 0;
  // Finds the last start-of-scan marker, FF DA.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
  ASSERT_NE(lastScan, 0u);
  const Bytes scan(jpeg.begin() + ptrdiff_t(lastScan), jpeg.end() - 2); // without the end marker
  // The copied scan is appended 10 times and then kMaxJpegScans times, followed by the end marker;
  // only the stream that reaches the limit is refused as damaged.
  for (const int repeats : {10, kMaxJpegScans}) {
    Bytes stream(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < repeats; ++i)
      stream.insert(stream.end(), scan.begin(), scan.end());
    stream.push_back(0xFF);
    stream.push_back(0xD9);
    TZrvImage image;
    EXPECT_EQ(DecodeJpeg(stream, image), repeats < kMaxJpegScans ? dsOk : dsDamaged) << repeats;
  }
}

// The expected colours are opaque ARGB, while the fixture's palette is plain RGB.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST(GifDecoder, FirstFrameWithTransparencyOffsetAndInterlace) {
  test::TGifFixture gif;
  gif.ScreenWidth = 3;
  gif.ScreenHeight = 2;
  gif.Width = 3;
  gif.Height = 2;
  gif.Colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  gif.Transparent = 3;
  gif.Indices = {0, 1, 2, 3, 0, 1};
  TZrvImage image;
  ASSERT_EQ(DecodeGif(gif.Encode(), image), dsOk);
  EXPECT_EQ(image.Width, 3u);
  // Index 3 is the transparent one, so that pixel is 0.
  EXPECT_EQ(image.Pixels, Pixels({kRed, kGreen, kBlue, 0, kRed, kGreen}));

  // A frame smaller than the screen; the rest stays transparent.
  gif.ScreenWidth = 4;
  gif.ScreenHeight = 3;
  gif.Left = 1;
  gif.Top = 1;
  gif.Width = 2;
  gif.Height = 1;
  gif.Transparent = -1;
  gif.Indices = {2, 3};
  ASSERT_EQ(DecodeGif(gif.Encode(), image), dsOk);
  // On the 4 x 3 screen, the frame fills columns 1 and 2 of row 1, which are pixels 5 and 6. With
  // no transparent index, white stays opaque and every other pixel is 0.
  EXPECT_EQ(image.Pixels, Pixels({0, 0, 0, 0, 0, kBlue, 0xFFFFFFFF, 0, 0, 0, 0, 0}));

  // Interlaced rows come back in order.
  test::TGifFixture interlaced;
  interlaced.ScreenWidth = interlaced.Width = 1;
  interlaced.ScreenHeight = interlaced.Height = 11;
  interlaced.Interlace = true;
  interlaced.Colours = {0xFF0000, 0x00FF00, 0x0000FF};
  for (int row = 0; row < 11; ++row)
    interlaced.Indices.push_back(uint8_t(row % 3));
  ASSERT_EQ(DecodeGif(interlaced.Encode(), image), dsOk);
  // Colours cycle by row, so rows returned out of order would show.
  for (uint32_t row = 0; row < 11; ++row)
    EXPECT_EQ(image.Pixel(0, row), (Pixels{kRed, kGreen, kBlue}[row % 3])) << row;
}

TEST(GifDecoder, DamagedAndOversizedPictures) {
  test::TGifFixture gif;
  gif.ScreenWidth = gif.Width = 8;
  gif.ScreenHeight = gif.Height = 8;
  gif.Colours = {0xFF0000, 0x00FF00};
  gif.Indices.assign(64, 1);
  const Bytes good = gif.Encode();

  Bytes hugeScreen = good; // logical screen 65535 x 65535
  // Bytes 6 to 9 hold the logical screen's width and height, following the six-byte signature.
  hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;
  // Screen descriptor, colour table (13 + 6 bytes) and the trailer only.
  Bytes noFrame(good.begin(), good.begin() + 13 + 6);
  noFrame.push_back(0x3B);
  const Bytes cut(good.begin(), good.begin() + ptrdiff_t(good.size() / 2 + 4));
  const Bytes header = {'G', 'I', 'F', '8', '9', 'a'};
  const struct {
    const char* what;
    const Bytes& bytes;
    TZrvDecodeStatus status;
  } cases[] = {
      {"absurd screen", hugeScreen, dsTooLarge},
      {"no frame", noFrame, dsDamaged},
      {"cut in the pixel data", cut, dsDamaged},
      {"signature only", header, dsDamaged},
  };
  for (const auto& c : cases) {
    TZrvImage image;
    EXPECT_EQ(DecodeGif(c.bytes, image), c.status) << c.what;
    EXPECT_TRUE(image.Pixels.empty()) << c.what;
  }
  TZrvImage image;
  // The first limit is 7, below the 8-pixel width, so the picture is refused.
  EXPECT_EQ(DecodeGif(good, image, TZrvImageLimits{7, 1000}), dsTooLarge);
  EXPECT_EQ(DecodeGif(good, image), dsOk);
}

} // namespace
} // namespace zarvo
