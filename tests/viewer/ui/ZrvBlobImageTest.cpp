#include "viewer/ui/ZrvBlobImage.h"

#include "tests/viewer/support/ViewerTestApp.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(BlobImage, PlaceholderIsWhiteWithBlackTextInsideItsRectangle) {
  test::ViewerApplication();
  TZrvBlobProvider provider;
  const std::string wave = "RIFF\x24\x00\x00\x00WAVE";
  provider.LoadFromBlob(std::vector<uint8_t>(wave.begin(), wave.end()));
  const QImage image = BlobProviderImage(provider);
  ASSERT_EQ(image.width(), 120);
  ASSERT_EQ(image.height(), 50);
  using L = TZrvPlaceholderLayout;
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      const bool inside =
          x >= L::kTextLeft && x < L::kTextRight && y >= L::kTextTop && y < L::kTextBottom;
      if (!inside) {
        ASSERT_EQ(pixel, 0xFFFFFFFFu) << x << "," << y;
      } else if (qGray(pixel) < 96) {
        ++dark;
      }
    }
  // "[Cannot display Windows Wave]" needs two lines at 110 pixels: plenty of ink.
  EXPECT_GT(dark, 60);

  // A decoded picture keeps its pixels; nothing shown is a null image.
  TZrvImage picture;
  ResetImage(picture, 2, 1, 0xFF102030);
  picture.Pixels[1] = 0x80FFFFFF;
  const QImage converted = ToQImage(picture);
  EXPECT_EQ(converted.pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(converted.pixel(1, 0), 0x80FFFFFFu);
  provider.LoadFromBlob({1, 2});
  EXPECT_TRUE(BlobProviderImage(provider).isNull());
}

} // namespace
} // namespace zarvo
