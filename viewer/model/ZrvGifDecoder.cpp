/*
 * Decodes the first frame of a GIF held in memory through giflib into a TZrvImage. DecodeGif opens
 * the library on a TMemoryReader read callback and walks the records. Extensions go to
 * ReadExtension, which records a transparent index from a graphic control block. The first image
 * descriptor goes to ReadFrame, which checks the canvas size against the limits before allocating,
 * builds a 256-entry palette and copies rows line by line. A library error or a stream without a
 * frame gives dsDamaged and an empty image.
 */
#include "viewer/model/ZrvGifDecoder.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <memory>
#include <vector>

namespace zarvo {

namespace {

struct TMemoryReader {
  std::span<const uint8_t> Data;
  size_t Position = 0;
};

// The read callback giflib calls for input. It copies at most what remains from Position, so a
// read past the end returns a short count instead of running beyond the span.
int ReadFromMemory(GifFileType* file, GifByteType* buffer, int length) {
  auto* reader = static_cast<TMemoryReader*>(file->UserData);
  if (length <= 0) return 0;
  const size_t count = std::min(size_t(length), reader->Data.size() - reader->Position);
  std::memcpy(buffer, reader->Data.data() + reader->Position, count);
  reader->Position += count;
  return int(count);
}

struct TGifCloser {
  void operator()(GifFileType* file) const {
    int error = 0;
    // DGifCloseFile needs an error out-parameter; the value is not looked at here.
    DGifCloseFile(file, &error);
  }
};

using TGifFile = std::unique_ptr<GifFileType, TGifCloser>;

// Skips the sub-blocks of an extension, remembering a graphic control block.
bool ReadExtension(GifFileType* file, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(file, &code, &block) == GIF_ERROR) return false;
  // block[0] is the sub-block's length and its data follows, which is the form DGifExtensionToGCB
  // takes. A transparent index seen here stays in force for the frame that follows.
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
    GraphicsControlBlock control;
    if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      transparent = control.TransparentColor;
  }
  // Every remaining sub-block must be consumed; otherwise the next record type would be read from
  // inside the extension.
  while (block != nullptr)
    if (DGifGetExtensionNext(file, &block) == GIF_ERROR) return false;
  return true;
}

TZrvDecodeStatus ReadFrame(GifFileType* file, int transparent, TZrvImage& image,
                           const TZrvImageLimits& limits) {
  if (DGifGetImageDesc(file) == GIF_ERROR) return dsDamaged;
  const GifImageDesc& frame = file->Image;
  // Negative offsets and empty frames count as damaged. This also keeps the unsigned canvas
  // arithmetic below free of negative values.
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return dsDamaged;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : file->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr || colours->ColorCount <= 0)
    return dsDamaged;
  // The canvas is the logical screen, grown to cover the frame. A 10 x 10 screen with a 4 x 4
  // frame at (8,8) gives a 12 x 12 canvas.
  const uint64_t canvasWidth =
      std::max<uint64_t>(uint64_t(file->SWidth), uint64_t(frame.Left) + uint64_t(frame.Width));
  const uint64_t canvasHeight =
      std::max<uint64_t>(uint64_t(file->SHeight), uint64_t(frame.Top) + uint64_t(frame.Height));
  if (!limits.Allow(canvasWidth, canvasHeight)) return dsTooLarge;

  // Indices beyond the colour table map to kOpaque, so every byte value the library returns has a
  // palette entry.
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    if (i < colours->ColorCount) {
      const GifColorType& c = colours->Colors[i];
      palette[i] = Argb(255, c.Red, c.Green, c.Blue);
    } else {
      palette[i] = kOpaque;
    }
  }
  // The transparent colour becomes 0, fully transparent. A transparent index outside 0..255, such
  // as NO_TRANSPARENT_COLOR, changes nothing.
  if (transparent >= 0 && transparent < 256) palette[transparent] = 0;

  ResetImage(image, uint32_t(canvasWidth), uint32_t(canvasHeight), 0);
  std::vector<GifPixelType> line(size_t(frame.Width));
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th
  // from 4, every 4th from 2, every 2nd from 1.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kPassStart[pass] : 0;
    const int step = frame.Interlace ? kPassStep[pass] : 1;
    // For an interlaced 10-row frame the lines arrive as rows 0 and 8, then 4, then 2 and 6, then
    // 1, 3, 5, 7 and 9.
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(file, line.data(), frame.Width) == GIF_ERROR) return dsDamaged;
      // Rows are laid out with the canvas width, not the frame width, so the frame lands at (Left,
      // Top) inside the larger canvas.
      uint32_t* target = image.Pixels.data() + (size_t(frame.Top) + size_t(row)) * canvasWidth +
                         size_t(frame.Left);
      for (int x = 0; x < frame.Width; ++x)
        target[x] = palette[line[size_t(x)]];
    }
  }
  return dsOk;
}

} // namespace

TZrvDecodeStatus DecodeGif(std::span<const uint8_t> data, TZrvImage& image,
                           const TZrvImageLimits& limits) {
  // Emptied first, so an early return never leaves a picture from an earlier call.
  image = TZrvImage();
  TMemoryReader reader{data, 0};
  int error = 0;
  TGifFile file(DGifOpen(&reader, ReadFromMemory, &error));
  if (!file) return dsDamaged;
  int transparent = NO_TRANSPARENT_COLOR;
  // Each record consumes input, so the loop ends with the data.
  while (true) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(file.get(), &type) == GIF_ERROR) return dsDamaged;
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(file.get(), transparent)) return dsDamaged;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      const TZrvDecodeStatus status = ReadFrame(file.get(), transparent, image, limits);
      // A frame that fails halfway may have filled part of the canvas; it is dropped so failures
      // always return an empty image.
      if (status != dsOk) image = TZrvImage();
      return status;
    } else {
      return dsDamaged; // the end of the stream, or a record type the library does not know
    }
  }
}

} // namespace zarvo
