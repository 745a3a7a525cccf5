/*
 * Tests ReadBitmap on bitmaps built by TBitmapFixture. It covers 24-bit rows, palette depths, 16-
 * and 32-bit pixels with and without masks, 4- and 8-bit run-length data, and damaged, unsupported
 * or oversized headers. Decoded pixels are 0xAARRGGBB values, top row first, and every failed read
 * must leave the image empty.
 */
#include "viewer/model/ZrvBitmapReader.h"

#include "tests/viewer/model/ImageFixtures.h"

#include <climits>
#include <gtest/gtest.h>
#include <vector>

namespace zarvo {
namespace {

using test::Bytes;
using test::TBitmapFixture;
using Pixels = std::vector<uint32_t>;

// kClear is what run-length data leaves where it writes nothing.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000, kClear = 0;

// A wrong status is reported without stopping the test, so the image can still be checked.
TZrvImage Decode(const Bytes& bytes, TZrvDecodeStatus expected = dsOk) {
  TZrvImage image;
  EXPECT_EQ(ReadBitmap(bytes, image), expected);
  return image;
}

TEST(BitmapReader, TrueColourRowsBottomUpWithPadding) {
  TBitmapFixture bmp;
  bmp.Width = 3;
  bmp.Height = 2;
  // Each row is 3 * 3 = 9 bytes padded to 12, pixels stored blue, green, red, bottom row first. So
  // the top row reads red, green, blue, and 56 34 12 gives 0xFF123456.
  bmp.Pixels = {0xFF, 0xFF, 0xFF, 0, 0,    0, 0x56, 0x34, 0x12, 0, 0, 0,  // bottom row
                0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0,    0,    0, 0, 0}; // top row
  const TZrvImage image = Decode(bmp.Build());
  EXPECT_EQ(image.Width, 3u);
  EXPECT_EQ(image.Height, 2u);
  EXPECT_EQ(image.Pixels, Pixels({kRed, kGreen, kBlue, kWhite, kBlack, 0xFF123456}));
}

TEST(BitmapReader, PaletteDepthsAndOrientations) {
  const uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
  struct Case {
    const char* what;
    TBitmapFixture bmp;
    Pixels expected;
  };
  auto make = [](uint32_t header, int32_t w, int32_t h, uint16_t bits, uint32_t used,
                 std::vector<uint32_t> palette, Bytes pixels) {
    TBitmapFixture f;
    f.HeaderSize = header;
    f.Width = w;
    f.Height = h;
    f.Bits = bits;
    f.ColoursUsed = used;
    f.Palette = std::move(palette);
    f.Pixels = std::move(pixels);
    return f;
  };
  // Traces: 0xB3 0x80 gives the bits 1011 0011 10, most significant first. 0x12 0x05 gives indices
  // 1, 2, 0, 5, and 5 lies past the three entries. Height -2 stores rows top first, 2 bytes each
  // padded to 4. 0x40 gives indices 0 then 1, and with 300 colours announced those two entries
  // still map.
  const Case cases[] = {
      {"1 bit, row over two bytes",
       make(40, 10, 1, 1, 0, {0x000000, 0xFFFFFF}, {0xB3, 0x80, 0, 0}),
       {kWhite, kBlack, kWhite, kWhite, kBlack, kBlack, kWhite, kWhite, kWhite, kBlack}},
      {"4 bits, short palette, index beyond it is black",
       make(40, 4, 1, 4, 3, {red, green, blue}, {0x12, 0x05, 0, 0}),
       {kGreen, kBlue, kRed, kBlack}},
      {"8 bits top down",
       make(40, 2, -2, 8, 3, {red, green, blue}, {0, 1, 0, 0, 2, 0, 0, 0}),
       {kRed, kGreen, kBlue, kRed}},
      {"core header, 3-byte palette",
       make(12, 2, 1, 1, 0, {red, blue}, {0x40, 0, 0, 0}),
       {kRed, kBlue}},
      {"colours used above the depth read as the depth",
       make(40, 2, 1, 1, 300, {red, blue}, {0x40, 0, 0, 0}),
       {kRed, kBlue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TZrvImage image = Decode(c.bmp.Build());
    EXPECT_EQ(image.Pixels, c.expected);
  }
}

TEST(BitmapReader, SixteenAndThirtyTwoBitsWithAndWithoutMasks) {
  struct Case {
    const char* what;
    uint32_t header;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> extraMasks, headerMasks;
    Bytes pixels;
    Pixels expected;
  };
  const std::vector<uint32_t> argbMasks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // 00 7C is 0x7C00, full red, and 10 42 is 0x4210, three fields of 16 that come out as 0x84. In
  // 5-6-5, E0 07 is full green and 1F F8 is red plus blue. With an alpha mask, 00 00 FF 80 becomes
  // 0x80FF0000, while zero alpha in every pixel reads as opaque.
  const Case cases[] = {
      {"16 bits 5-5-5", 40, 16, bcRgb, {}, {}, {0x00, 0x7C, 0x10, 0x42}, {kRed, 0xFF848484}},
      {"16 bits 5-6-5 fields",
       40,
       16,
       bcBitFields,
       {0xF800, 0x07E0, 0x001F},
       {},
       {0xE0, 0x07, 0x1F, 0xF8},
       {kGreen, 0xFFFF00FF}},
      {"32 bits plain: fourth byte ignored",
       40,
       32,
       bcRgb,
       {},
       {},
       {0x10, 0x20, 0x30, 0x00, 0x01, 0x02, 0x03, 0x7F},
       {0xFF302010, 0xFF030201}},
      {"32 bits with alpha mask in the header",
       108,
       32,
       bcBitFields,
       {},
       argbMasks,
       {0, 0, 0xFF, 0x80, 0xFF, 0, 0, 0xFF},
       {0x80FF0000, kBlue}},
      {"32 bits alpha all zero means opaque",
       108,
       32,
       bcBitFields,
       {},
       argbMasks,
       {0, 0, 0xFF, 0, 0xFF, 0, 0, 0},
       {kRed, kBlue}},
      {"32 bits alpha fields after a short header",
       40,
       32,
       bcAlphaBitFields,
       argbMasks,
       {},
       {0, 0xFF, 0, 0x40, 0, 0, 0, 0xFF},
       {0x4000FF00, kBlack}},
  };
  // Height stays 1, so each case is one row of two pixels, 4 or 8 bytes, needing no padding.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBitmapFixture bmp;
    bmp.HeaderSize = c.header;
    bmp.Width = 2;
    bmp.Bits = c.bits;
    bmp.Compression = c.compression;
    bmp.ExtraMasks = c.extraMasks;
    bmp.HeaderMasks = c.headerMasks;
    bmp.Pixels = c.pixels;
    EXPECT_EQ(Decode(bmp.Build()).Pixels, c.expected);
  }
}

TEST(BitmapReader, RunLengthRunsMovesLiteralsAndClipping) {
  TBitmapFixture bmp;
  bmp.Width = 4;
  bmp.Height = 3;
  bmp.Bits = 8;
  bmp.Compression = bcRle8;
  bmp.ColoursUsed = 4;
  bmp.Palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Trace: the run of six fills the four-pixel bottom row, and end of row moves to the middle row.
  // The move then reaches x 1 on the top row, and the literals fill x 1 to 3. Everything skipped
  // stays clear.
  bmp.Pixels = {
      0x06, 0x01,                   // six red pixels on the bottom row: two are clipped
      0x00, 0x00,                   // end of row
      0x00, 0x02, 0x01, 0x01,       // move one right and one up
      0x00, 0x03, 0x02, 0x03, 0x01, // three literal pixels
      0x00,                         // padding to an even count
      0x00, 0x01,                   // end of bitmap
      0x05, 0x02,                   // never read
  };
  const TZrvImage image = Decode(bmp.Build());
  EXPECT_EQ(image.Pixels, Pixels({kClear, kGreen, kBlue, kRed, // top
                                  kClear, kClear, kClear, kClear, kRed, kRed, kRed, kRed}));

  // Four-bit runs alternate the two nibbles; data ending early leaves the rest clear.
  TBitmapFixture rle4;
  // Trace: the run 03 12 gives indices 1, 2, 1, the literal 03 20 10 gives 2, 0, 1, and the last
  // 00 has no partner and adds nothing.
  rle4.Width = 6;
  rle4.Height = 1;
  rle4.Bits = 4;
  rle4.Compression = bcRle4;
  rle4.ColoursUsed = 3;
  rle4.Palette = {0xFF0000, 0x00FF00, 0x0000FF};
  // A run of 1,2,1, then the literals 2,0,1, then a lone byte that is no pair.
  rle4.Pixels = {0x03, 0x12, 0x00, 0x03, 0x20, 0x10, 0x00};
  EXPECT_EQ(Decode(rle4.Build()).Pixels, Pixels({kGreen, kBlue, kGreen, kBlue, kRed, kGreen}));
  // Not all of the literal is present, so none of it is written, and the status is still dsOk.
  rle4.Pixels = {0x03, 0x12, 0x00, 0x05, 0x20}; // five literals announced, two there
  EXPECT_EQ(Decode(rle4.Build()).Pixels, Pixels({kGreen, kBlue, kGreen, kClear, kClear, kClear}));
}

TEST(BitmapReader, DamagedUnsupportedAndOversizedHeaders) {
  TBitmapFixture good;
  good.Width = 2;
  good.Height = 2;
  // Two rows of 6 bytes, each padded to 8.
  good.Pixels = Bytes(16, 0x7F);
  ASSERT_EQ(Decode(good.Build()).Pixels.size(), 4u);

  struct Case {
    const char* what;
    std::function<void(TBitmapFixture&)> change;
    std::function<void(Bytes&)> patch;
    TZrvDecodeStatus status;
  };
  auto none = [](TBitmapFixture&) {};
  auto keep = [](Bytes&) {};
  // Offset 1 is the second signature byte, 10 the pixel offset and 14 the header size; 17 ends
  // three bytes into the header. 8 is below the 12-byte smallest header, while 20 is a size the
  // reader rejects as unsupported.
  const Case cases[] = {
      {"signature", none, [](Bytes& b) { b[1] = 'A'; }, dsDamaged},
      {"cut inside the header", none, [](Bytes& b) { b.resize(17); }, dsDamaged},
      {"header size beyond the data", none, [](Bytes& b) { test::Poke32(b, 14, 1000); }, dsDamaged},
      {"header size below the smallest", none, [](Bytes& b) { test::Poke32(b, 14, 8); }, dsDamaged},
      {"unknown header size", none, [](Bytes& b) { test::Poke32(b, 14, 20); }, dsUnsupported},
      {"two planes", [](TBitmapFixture& f) { f.Planes = 2; }, keep, dsDamaged},
      {"width 0", [](TBitmapFixture& f) { f.Width = 0; }, keep, dsDamaged},
      {"negative width", [](TBitmapFixture& f) { f.Width = -2; }, keep, dsDamaged},
      {"height 0", [](TBitmapFixture& f) { f.Height = 0; }, keep, dsDamaged},
      {"2 bits", [](TBitmapFixture& f) { f.Bits = 2; }, keep, dsUnsupported},
      {"embedded JPEG", [](TBitmapFixture& f) { f.Compression = 4; }, keep, dsUnsupported},
      {"runs at 24 bits", [](TBitmapFixture& f) { f.Compression = bcRle8; }, keep, dsDamaged},
      {"runs top down",
       [](TBitmapFixture& f) {
         f.Compression = bcRle8;
         f.Bits = 8;
         f.Height = -2;
       },
       keep, dsDamaged},
      {"fields at 24 bits", [](TBitmapFixture& f) { f.Compression = bcBitFields; }, keep,
       dsDamaged},
      {"fields beyond the data",
       [](TBitmapFixture& f) {
         // Three masks should follow the 40-byte header; none are written and only four bytes are
         // added, so they run past the end.
         f.Compression = bcBitFields;
         f.Bits = 32;
         f.Pixels.clear();
       },
       [](Bytes& b) { b.resize(b.size() + 4); }, dsDamaged},
      {"palette beyond the data",
       [](TBitmapFixture& f) {
         // 200 four-byte entries are far more than the file holds.
         f.Bits = 8;
         f.ColoursUsed = 200;
       },
       keep, dsDamaged},
      {"pixel offset beyond the data", none, [](Bytes& b) { test::Poke32(b, 10, 0xFFFFFFF0); },
       dsDamaged},
      {"pixels cut short", none, [](Bytes& b) { b.pop_back(); }, dsDamaged},
      {"wider than the limit",
       [](TBitmapFixture& f) {
         f.Width = 40000;
         f.Pixels.clear();
       },
       keep, dsTooLarge},
      {"more pixels than the limit",
       [](TBitmapFixture& f) {
         f.Width = 30000;
         f.Height = 30000;
         f.Pixels.clear();
       },
       keep, dsTooLarge},
      {"most negative height",
       [](TBitmapFixture& f) {
         // INT32_MIN has no positive int32 counterpart, and must read as too large.
         f.Height = INT32_MIN;
         f.Pixels.clear();
       },
       keep, dsTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBitmapFixture bmp = good;
    c.change(bmp);
    Bytes bytes = bmp.Build();
    c.patch(bytes);
    TZrvImage image;
    // A width set beforehand shows that a failed read clears earlier content.
    image.Width = 9;
    EXPECT_EQ(ReadBitmap(bytes, image), c.status);
    EXPECT_TRUE(image.Empty());
    EXPECT_TRUE(image.Pixels.empty());
  }

  TZrvImage image;
  // The good image is 2 by 2: a first limit of 1 is below its sides, and a second of 3 is below
  // its 4 pixels.
  EXPECT_EQ(ReadBitmap(good.Build(), image, TZrvImageLimits{1, 100}), dsTooLarge);
  EXPECT_EQ(ReadBitmap(good.Build(), image, TZrvImageLimits{100, 3}), dsTooLarge);
}

} // namespace
} // namespace zarvo
