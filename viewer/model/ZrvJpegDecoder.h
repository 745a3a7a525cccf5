// JPEG pictures held in memory, decoded through libjpeg.
//
// libjpeg reports fatal errors through a callback that must not return; the
// decoder leaves the library through longjmp back into the frame that
// started the decode (never through C++ frames with destructors), and
// reports dsDamaged. Warnings about corrupt data are tolerated silently, as
// the library recovers from them.
//
// Bounds: the size from the frame header is checked against the limits
// before decoding starts; the library's working memory is capped (large
// progressive pictures keep every coefficient in memory); a stream with more
// than kMaxJpegScans scans is refused (each scan costs a pass over the
// picture, and a few bytes make a scan).
//
// Grey, YCbCr and RGB pictures are converted to RGB by the library; CMYK and
// YCCK pictures are converted here (inverted CMYK when an Adobe marker says
// so).
//
// Thread-safe: each call has its own decoder state.
#pragma once

#include "viewer/model/ZrvImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvo {

inline constexpr int kMaxJpegScans = 1000;

// Decodes `data` into `image`; on any result but dsOk `image` is empty.
TZrvDecodeStatus DecodeJpeg(std::span<const uint8_t> data, TZrvImage& image,
                            const TZrvImageLimits& limits = {});

} // namespace zarvo
