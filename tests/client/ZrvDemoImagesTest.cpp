// The demo pictures: what the encoders write must decode again to the
// picture's size (the workbench shows them with the same libraries).
#include "client/ZrvDemoImages.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

namespace zarvo::test {
namespace {

struct TGifReader {
  const std::vector<uint8_t>* Bytes;
  size_t Position = 0;
};

// Giflib read callback: copies at most `length` bytes from Position and returns how many it
// copied. At the end of the buffer that count is clipped to what remains, so Position never passes
// the size and a read there returns 0.
int ReadGifBytes(GifFileType* file, GifByteType* out, int length) {
  auto* reader = static_cast<TGifReader*>(file->UserData);
  const size_t count = std::min(size_t(length), reader->Bytes->size() - reader->Position);
  std::memcpy(out, reader->Bytes->data() + reader->Position, count);
  reader->Position += count;
  return int(count);
}

TEST(DemoImagesTest, GifDecodesToThePictureSize) {
  const client::TZrvRgbImage image = client::DrawDemoPicture(40, 30, 7);
  const std::vector<uint8_t> gif = client::EncodeGif(image);
  // Thirteen bytes are the GIF signature (6) plus the logical screen descriptor (7), the least a
  // readable file can hold before DGifOpen parses it.
  ASSERT_GT(gif.size(), 13u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  TGifReader reader{&gif};
  int error = 0;
  // `reader` reaches ReadGifBytes as file->UserData, so it must outlive `file` until
  // DGifCloseFile.
  GifFileType* file = DGifOpen(&reader, ReadGifBytes, &error);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(DGifSlurp(file), GIF_OK);
  EXPECT_EQ(file->SWidth, 40);
  EXPECT_EQ(file->SHeight, 30);
  ASSERT_EQ(file->ImageCount, 1);
  // A pixel of the palette reproduces the drawn colour to the palette's step.
  const GifColorType colour = file->SColorMap->Colors[file->SavedImages[0].RasterBits[0]];
  EXPECT_NEAR(colour.Red, image.Pixels[0], 26);
  EXPECT_NEAR(colour.Green, image.Pixels[1], 26);
  EXPECT_NEAR(colour.Blue, image.Pixels[2], 26);
  DGifCloseFile(file, &error);
}

// Base is the first member, so the jpeg_error_mgr pointer libjpeg hands back in info->err can be
// cast to the whole TJpegError in JpegFailed.
struct TJpegError {
  jpeg_error_mgr Base;
  std::jmp_buf Jump;
};

// Replaces libjpeg's default error_exit, which would end the process. It jumps back to the setjmp
// in the test instead, and never returns.
[[noreturn]] void JpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

TEST(DemoImagesTest, JpegDecodesToThePictureSize) {
  const std::vector<uint8_t> jpeg = client::EncodeJpeg(client::DrawDemoPicture(48, 36, 2), 80);
  ASSERT_GT(jpeg.size(), 4u);
  jpeg_decompress_struct info;
  TJpegError error;
  // Zeroed first, so the struct holds no stray values if an error jumps back before
  // jpeg_create_decompress.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&error.Base);
  error.Base.error_exit = JpegFailed;
  // setjmp returns nonzero only when JpegFailed jumps here. The decompressor is then destroyed and
  // FAIL returns from the test.
  if (setjmp(error.Jump) != 0) {
    jpeg_destroy_decompress(&info);
    FAIL() << "the encoded picture does not decode";
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  // Reading the header alone gives size and component count; the image data itself is never
  // decoded.
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(info.image_width, 48u);
  EXPECT_EQ(info.image_height, 36u);
  EXPECT_EQ(info.num_components, 3);
  jpeg_destroy_decompress(&info);
}

// The pixel buffer must hold Width * Height * 3 bytes; when it is shorter, each encoder returns an
// empty vector rather than throwing.
TEST(DemoImagesTest, EncodersRefuseInconsistentPictures) {
  client::TZrvRgbImage broken;
  broken.Width = 10;
  broken.Height = 10;
  broken.Pixels.resize(10); // far fewer than 10 x 10 x 3 bytes
  EXPECT_TRUE(client::EncodeJpeg(broken, 80).empty());
  EXPECT_TRUE(client::EncodeGif(broken).empty());
}

} // namespace
} // namespace zarvo::test
