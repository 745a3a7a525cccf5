/*
 * Tests TZrvBlobProvider, which keeps a blob's bytes unchanged and names its format from the first
 * four bytes. It decodes bitmaps, GIFs and JPEGs into a picture and otherwise shows placeholder
 * text. Blobs under four bytes show nothing. Events report what is offered for decoding and any
 * unknown signature, and Limits keep large pictures from being decoded.
 */
#include "viewer/model/ZrvBlobProvider.h"

#include "tests/viewer/model/ImageFixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zarvo {
namespace {

using test::Bytes;

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One 24-bit pixel stored blue, green, red, then padding: red.
Bytes SmallBitmap() {
  test::TBitmapFixture bmp;
  bmp.Width = 1;
  bmp.Pixels = {0x00, 0x00, 0xFF, 0x00};
  return bmp.Build();
}

// A 2 by 1 GIF, red then blue.
Bytes SmallGif() {
  test::TGifFixture gif;
  gif.ScreenWidth = gif.Width = 2;
  gif.ScreenHeight = gif.Height = 1;
  gif.Colours = {0xFF0000, 0x0000FF};
  gif.Indices = {0, 1};
  return gif.Encode();
}

TEST(BlobProvider, RecognisesByTheFirstFourBytes) {
  // Four bytes are needed before anything is recognised, and "GIF7a" starts like a GIF but is
  // unknown. A recognised blob that fails to decode keeps its code, description and extension and
  // gets a placeholder. The GIF description ends in a space.
  const struct {
    const char* what;
    Bytes bytes;
    TZrvBlobView view;
    int32_t code;
    const char* description;
    const char* extension;
    const char* placeholder;
  } cases[] = {
      {"empty", {}, bvNothing, 0, "", "", ""},
      {"three bytes of a GIF", Text("GIF"), bvNothing, 0, "", "", ""},
      {"two bytes BM", Text("BM"), bvNothing, 0, "", "", ""},
      {"bitmap", SmallBitmap(), bvPicture, 1, "Windows Bitmap", "bmp", ""},
      {"damaged bitmap", Text("BM\x01\x02garbage"), bvPlaceholder, 1, "Windows Bitmap", "bmp",
       "[Cannot display Windows Bitmap]"},
      {"GIF", SmallGif(), bvPicture, 5, "Compuserve ", "gif", ""},
      {"damaged GIF", Text("GIF89a\x01"), bvPlaceholder, 5, "Compuserve ", "gif",
       "[Cannot display Compuserve ]"},
      {"GIF7 is no GIF", Text("GIF7a"), bvPlaceholder, 0, "", "", "[Unknown image format]"},
      {"JPEG", test::EncodeJpeg(8, 8, 3, false, [](int, int) { return 0x00FF00u; }), bvPicture, 6,
       "JPEG", "jpg", ""},
      {"damaged JPEG", Bytes{0xFF, 0xD8, 0x00, 0x00, 0x01}, bvPlaceholder, 6, "JPEG", "jpg",
       "[Cannot display JPEG]"},
      {"wave", Text("RIFF\x24\x00\x00\x00WAVEfmt "), bvPlaceholder, 3, "Windows Wave", "wav",
       "[Cannot display Windows Wave]"},
      {"metafile", Bytes{0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 1, 2}, bvPlaceholder, 4, "Windows Meta File",
       "wmf", "[Cannot display Windows Meta File]"},
      {"unknown", Text("PK\x03\x04zip"), bvPlaceholder, 0, "", "", "[Unknown image format]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TZrvBlobProvider provider;
    provider.LoadFromBlob(c.bytes);
    EXPECT_EQ(provider.View(), c.view);
    EXPECT_EQ(provider.FormatCode(), c.code);
    EXPECT_EQ(provider.HasRecognisedFormat(), c.code != 0);
    EXPECT_EQ(provider.FormatDescription(), c.description);
    EXPECT_EQ(provider.FormatExtension(), c.extension);
    EXPECT_EQ(provider.PlaceholderText(), c.placeholder);
    EXPECT_EQ(provider.Picture().Empty(), c.view != bvPicture);
    // Storing writes back exactly what was loaded.
    EXPECT_EQ(provider.RawBytes(), c.bytes);
    EXPECT_EQ(provider.BlobSize(), c.bytes.size());
  }
}

TEST(BlobProvider, EventsLimitsAndReloading) {
  TZrvBlobProvider provider;
  std::vector<size_t> offered;
  std::vector<uint32_t> unknown;
  provider.OnReadGraphic = [&](std::span<const uint8_t> bytes) { offered.push_back(bytes.size()); };
  provider.OnUnknownFormat = [&](uint32_t signature) { unknown.push_back(signature); };

  provider.LoadFromBlob(Text("abc"));
  provider.LoadFromBlob(Text("PK\x03\x04"));
  provider.LoadFromBlob(SmallBitmap());
  // "abc" is too short to be offered, yet the unknown four bytes are offered too. Its signature is
  // those bytes read little endian, with 'P' as 0x50 in the low byte.
  EXPECT_EQ(offered, (std::vector<size_t>{4, SmallBitmap().size()}));
  EXPECT_EQ(unknown, std::vector<uint32_t>{0x04034B50});
  ASSERT_EQ(provider.View(), bvPicture);
  EXPECT_EQ(provider.Picture().Pixel(0, 0), 0xFFFF0000u);

  // A picture beyond the limits is described, not decoded.
  provider.Limits = TZrvImageLimits{1, 1};
  // With limits of 1 the 2 by 1 GIF is not decoded; the placeholder matches damaged data, and only
  // DecodeStatus tells the reason.
  provider.LoadFromBlob(SmallGif());
  EXPECT_EQ(provider.View(), bvPlaceholder);
  EXPECT_EQ(provider.DecodeStatus(), dsTooLarge);
  EXPECT_EQ(provider.PlaceholderText(), "[Cannot display Compuserve ]");

  // A short blob clears the format, status and placeholder left by the previous load.
  provider.LoadFromBlob(Text("xy"));
  EXPECT_EQ(provider.View(), bvNothing);
  EXPECT_EQ(provider.FormatCode(), 0);
  EXPECT_EQ(provider.DecodeStatus(), dsOk);
  EXPECT_TRUE(provider.PlaceholderText().empty());
}

} // namespace
} // namespace zarvo
