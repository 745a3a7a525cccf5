/*
 * Recognises the picture format of a blob from its first four bytes, decodes the picture when a
 * decoder exists, and otherwise builds bracketed placeholder text. LoadFromBlob clears the
 * provider and keeps the raw bytes. It then matches the little-endian signature against the rule
 * table through FindImageFormatRule and picks a decoder with DecoderOf. A missing decoder or a
 * failed decode ends in ShowPlaceholder, which also drops any partly decoded picture.
 */
#include "viewer/model/ZrvBlobProvider.h"

#include "viewer/model/ZrvBitmapReader.h"
#include "viewer/model/ZrvGifDecoder.h"
#include "viewer/model/ZrvJpegDecoder.h"
#include "viewer/model/ZrvViewerTexts.h"

namespace zarvo {

namespace {

// Order matters because FindImageFormatRule returns the first match. The bmp and jpg rules mask
// off all but the first two bytes, so any blob starting with 'B','M' counts as a bitmap whatever
// follows.
constexpr TImageFormatRule kRules[] = {
    {0xFFFF, 0x4D42, 1, "Windows Bitmap", "bmp", pcBitmap},
    {0xFFFFFFFF, 0x9AC6CDD7, 4, "Windows Meta File", "wmf", pcMetafile},
    {0xFFFFFFFF, 0x46464952, 3, "Windows Wave", "wav", pcNone},
    {0xFFFFFFFF, 0x38464947, 5, "Compuserve ", "gif", pcGifImage},
    {0xFFFF, 0xD8FF, 6, "JPEG", "jpg", pcJpegImage},
};

// The signatures are the first bytes of each format read little-endian.
static_assert(kRules[0].Value == ('B' | 'M' << 8));
static_assert(kRules[2].Value == uint32_t('R' | 'I' << 8 | 'F' << 16 | 'F' << 24));
static_assert(kRules[3].Value == uint32_t('G' | 'I' << 8 | 'F' << 16 | '8' << 24));
static_assert(kRules[4].Value == (0xFF | 0xD8 << 8));

using TDecoder = TZrvDecodeStatus (*)(std::span<const uint8_t>, TZrvImage&, const TZrvImageLimits&);

// Only bitmap, GIF and JPEG have a decoder. Metafile and pcNone give null, which LoadFromBlob
// turns into the "Cannot display" placeholder while keeping the rule's code and names.
TDecoder DecoderOf(TZrvPictureClass pictureClass) {
  switch (pictureClass) {
  case pcBitmap:
    return ReadBitmap;
  case pcGifImage:
    return DecodeGif;
  case pcJpegImage:
    return DecodeJpeg;
  case pcMetafile:
  case pcNone:
    break;
  }
  return nullptr;
}

} // namespace

std::span<const TImageFormatRule> ImageFormatRules() {
  return kRules;
}

const TImageFormatRule* FindImageFormatRule(uint32_t signature) {
  for (const TImageFormatRule& rule : kRules)
    if ((signature & rule.Mask) == rule.Value) return &rule;
  return nullptr;
}

void TZrvBlobProvider::Clear() {
  FView = bvNothing;
  FFormatCode = 0;
  FDescription.clear();
  FExtension.clear();
  FPicture = TZrvImage();
  FPlaceholderText.clear();
  FDecodeStatus = dsOk;
  FRawBytes.clear();
}

void TZrvBlobProvider::LoadFromBlob(std::vector<uint8_t> bytes) {
  Clear();
  FRawBytes = std::move(bytes);
  // A blob shorter than the signature stays at bvNothing and code 0 but still keeps its raw bytes,
  // and OnReadGraphic is not called for it.
  if (FRawBytes.size() < kSignatureSize) return;
  if (OnReadGraphic) OnReadGraphic(FRawBytes);
  // Byte 0 is the lowest byte, so a blob starting 'G','I','F','8' gives 0x38464947, which matches
  // the gif rule.
  const uint32_t signature = uint32_t(FRawBytes[0]) | uint32_t(FRawBytes[1]) << 8 |
                             uint32_t(FRawBytes[2]) << 16 | uint32_t(FRawBytes[3]) << 24;
  const TImageFormatRule* rule = FindImageFormatRule(signature);
  if (rule == nullptr) {
    if (OnUnknownFormat) OnUnknownFormat(signature);
    ShowPlaceholder(kUnknownImageFormat);
    return;
  }
  FFormatCode = rule->Code;
  FDescription = rule->Description;
  FExtension = rule->Extension;
  const TDecoder decoder = DecoderOf(rule->PictureClass);
  if (decoder != nullptr) {
    // The status is kept even on failure, so DecodeStatus can tell why a recognised picture ends
    // up as a placeholder.
    FDecodeStatus = decoder(FRawBytes, FPicture, Limits);
    if (FDecodeStatus == dsOk) {
      FView = bvPicture;
      return;
    }
  }
  ShowPlaceholder(FormatText(kCannotDisplayFormat, {rule->Description}));
}

void TZrvBlobProvider::ShowPlaceholder(std::string_view text) {
  FView = bvPlaceholder;
  FPicture = TZrvImage();
  // For example, "Unknown image format" becomes "[Unknown image format]".
  FPlaceholderText = "[";
  FPlaceholderText += text;
  FPlaceholderText += "]";
}

} // namespace zarvo
