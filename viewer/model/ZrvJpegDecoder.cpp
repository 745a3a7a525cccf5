#include "viewer/model/ZrvJpegDecoder.h"

#include "client/ZrvJpegErrors.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <vector>

namespace zarvo {

namespace {

void LimitScans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
    LeaveLibrary(info);
}

// Holds everything the decode touches, so that the frame that calls setjmp
// (Run) owns no object whose value a longjmp could leave indeterminate.
class TJpegDecode {
public:
  TJpegDecode(std::span<const uint8_t> data, const TZrvImageLimits& limits, TZrvImage& image)
      : FData(data), FLimits(limits), FImage(image) {
    std::memset(&FInfo, 0, sizeof FInfo);
    std::memset(&FError, 0, sizeof FError);
    std::memset(&FProgress, 0, sizeof FProgress);
  }

  ~TJpegDecode() { jpeg_destroy_decompress(&FInfo); }
  TJpegDecode(const TJpegDecode&) = delete;
  TJpegDecode& operator=(const TJpegDecode&) = delete;

  TZrvDecodeStatus Run() {
    FInfo.err = jpeg_std_error(&FError.Base);
    FError.Base.error_exit = LeaveLibrary;
    FError.Base.output_message = IgnoreMessage;
    if (setjmp(FError.Jump) != 0) return dsDamaged;
    jpeg_create_decompress(&FInfo);
    FProgress.progress_monitor = LimitScans;
    FInfo.progress = &FProgress;
    jpeg_mem_src(&FInfo, FData.data(), static_cast<unsigned long>(FData.size()));
    if (jpeg_read_header(&FInfo, TRUE) != JPEG_HEADER_OK) return dsDamaged;
    if (!FLimits.Allow(FInfo.image_width, FInfo.image_height)) return dsTooLarge;
    // Room for a progressive picture's coefficients (2 bytes per sample)
    // and the library's row buffers; beyond it the library would need a
    // backing store, which it does not have, and fails.
    FInfo.mem->max_memory_to_use = static_cast<long>(
        uint64_t(FInfo.image_width) * FInfo.image_height * uint64_t(FInfo.num_components) * 2 +
        16 * 1024 * 1024);
    const bool cmyk = FInfo.jpeg_color_space == JCS_CMYK || FInfo.jpeg_color_space == JCS_YCCK;
    FInfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&FInfo);
    const uint32_t width = FInfo.output_width;
    const uint32_t height = FInfo.output_height;
    if (!FLimits.Allow(width, height)) return dsTooLarge;
    const size_t components = size_t(FInfo.output_components);
    if (components != (cmyk ? 4u : 3u)) return dsUnsupported;
    FRow.resize(size_t(width) * components);
    ResetImage(FImage, width, height, kOpaque);
    const bool inverted = FInfo.saw_Adobe_marker;
    while (FInfo.output_scanline < height) {
      const uint32_t y = FInfo.output_scanline;
      JSAMPROW row = FRow.data();
      if (jpeg_read_scanlines(&FInfo, &row, 1) != 1) return dsDamaged;
      uint32_t* target = FImage.Pixels.data() + size_t(y) * width;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = FRow.data() + size_t(x) * components;
        if (!cmyk) {
          target[x] = Argb(255, p[0], p[1], p[2]);
          continue;
        }
        uint32_t c = p[0], m = p[1], ye = p[2], k = p[3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          ye = 255 - ye;
          k = 255 - k;
        }
        target[x] = Argb(255, c * k / 255, m * k / 255, ye * k / 255);
      }
    }
    // Every row is there: whatever follows the last scan (a missing end
    // marker, trailing bytes) does not matter, so the stream is not read on.
    return dsOk;
  }

private:
  std::span<const uint8_t> FData;
  const TZrvImageLimits& FLimits;
  TZrvImage& FImage;
  jpeg_decompress_struct FInfo;
  TJpegErrorManager FError;
  jpeg_progress_mgr FProgress;
  std::vector<JSAMPLE> FRow;
};

} // namespace

TZrvDecodeStatus DecodeJpeg(std::span<const uint8_t> data, TZrvImage& image,
                            const TZrvImageLimits& limits) {
  image = TZrvImage();
  if (data.empty()) return dsDamaged;
  TZrvDecodeStatus status;
  {
    TJpegDecode decode(data, limits, image);
    status = decode.Run();
  }
  if (status != dsOk) image = TZrvImage();
  return status;
}

} // namespace zarvo
