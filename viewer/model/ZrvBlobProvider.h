// The blob provider: recognises the picture stored in a blob, decodes it for
// the blob window, or describes the placeholder shown instead.
//
// Recognition: the first four bytes of the blob, read as a little-endian
// 32-bit number and combined with a rule's mask by a bitwise and, must equal
// the rule's value; the first matching rule of ImageFormatRules() wins:
//
//   order ext    description          code  mask        value       picture class
//   1     "bmp"  "Windows Bitmap"     1     0xFFFF      0x4D42      bitmap
//   2     "wmf"  "Windows Meta File"  4     0xFFFFFFFF  0x9AC6CDD7  metafile
//   3     "wav"  "Windows Wave"       3     0xFFFFFFFF  0x46464952  none
//   4     "gif"  "Compuserve "        5     0xFFFFFFFF  0x38464947  GIF image
//   5     "jpg"  "JPEG"               6     0xFFFF      0xD8FF      JPEG image
//
// (The GIF description ends with a blank; it is shown and compared as is.)
//
// Loading a blob:
// - fewer than four bytes: nothing is shown (view bvNothing, code 0);
// - otherwise the bytes are offered to OnReadGraphic, then looked up;
// - a rule whose picture class can be decoded here (bitmap, GIF, JPEG):
//   the picture is decoded and shown (bvPicture);
// - a rule without picture class, a metafile (no decoder for it exists on
//   this platform) or a picture that fails to decode (damaged, unsupported
//   or beyond the limits): the placeholder "[Cannot display <description>]";
// - no rule: OnUnknownFormat is told the number, and the placeholder
//   "[Unknown image format]" with code 0.
// The rule's code, description and extension are remembered whenever a rule
// matched. The raw bytes are always kept, so storing a blob writes back
// exactly what was loaded, never a re-encoded picture.
//
// The placeholder is a 120 x 50 white picture with the bracketed text in
// black, word-wrapped inside the rectangle (5,5)-(115,45); drawing it needs
// fonts and is left to the window layer.
//
// Not thread-safe: one provider per blob window.
#pragma once

#include "viewer/model/ZrvImage.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

enum TZrvPictureClass { pcNone, pcBitmap, pcMetafile, pcGifImage, pcJpegImage };

struct TImageFormatRule {
  uint32_t Mask;
  uint32_t Value;
  int32_t Code;
  std::string_view Description;
  std::string_view Extension; // lower case, without dot
  TZrvPictureClass PictureClass;
};

// The registered rules in registration order.
std::span<const TImageFormatRule> ImageFormatRules();
// The first rule matching `signature`; null when none does.
const TImageFormatRule* FindImageFormatRule(uint32_t signature);

inline constexpr size_t kSignatureSize = 4;
inline constexpr std::string_view kCannotDisplayFormat = "Cannot display %s";
inline constexpr std::string_view kUnknownImageFormat = "Unknown image format";
inline constexpr std::string_view kNonEngineBlobLink = "Cannot link blobs to non-ZarvoDB tables";

struct TZrvPlaceholderLayout {
  static constexpr int32_t kWidth = 120;
  static constexpr int32_t kHeight = 50;
  // Text rectangle, left/top inclusive, right/bottom exclusive.
  static constexpr int32_t kTextLeft = 5;
  static constexpr int32_t kTextTop = 5;
  static constexpr int32_t kTextRight = 115;
  static constexpr int32_t kTextBottom = 45;
  static constexpr uint32_t kBackground = 0xFFFFFFFFu;
  static constexpr uint32_t kTextColour = 0xFF000000u;
};

enum TZrvBlobView { bvNothing, bvPicture, bvPlaceholder };

class TZrvBlobProvider {
public:
  using TReadGraphicEvent = std::function<void(std::span<const uint8_t> bytes)>;
  using TUnknownFormatEvent = std::function<void(uint32_t signature)>;

  TReadGraphicEvent OnReadGraphic;
  TUnknownFormatEvent OnUnknownFormat;
  TZrvImageLimits Limits;

  // Takes the blob's bytes and recognises and decodes them (see above).
  void LoadFromBlob(std::vector<uint8_t> bytes);
  // Back to an empty provider (bvNothing).
  void Clear();

  TZrvBlobView View() const { return FView; }
  // 0 when no rule matched.
  int32_t FormatCode() const { return FFormatCode; }
  const std::string& FormatDescription() const { return FDescription; }
  const std::string& FormatExtension() const { return FExtension; }
  bool HasRecognisedFormat() const { return FFormatCode != 0; }
  // The decoded picture (bvPicture only).
  const TZrvImage& Picture() const { return FPicture; }
  // The bracketed placeholder text (bvPlaceholder only).
  const std::string& PlaceholderText() const { return FPlaceholderText; }
  // Why a recognised picture is shown as placeholder (dsOk otherwise).
  TZrvDecodeStatus DecodeStatus() const { return FDecodeStatus; }
  // The bytes as loaded; what storing writes back.
  const std::vector<uint8_t>& RawBytes() const { return FRawBytes; }
  size_t BlobSize() const { return FRawBytes.size(); }

private:
  void ShowPlaceholder(std::string_view text);

  TZrvBlobView FView = bvNothing;
  int32_t FFormatCode = 0;
  std::string FDescription;
  std::string FExtension;
  TZrvImage FPicture;
  std::string FPlaceholderText;
  TZrvDecodeStatus FDecodeStatus = dsOk;
  std::vector<uint8_t> FRawBytes;
};

} // namespace zarvo
