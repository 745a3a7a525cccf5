// GIF pictures held in memory, decoded through giflib. The first frame is
// decoded onto a canvas the size of the logical screen, widened when the
// frame reaches beyond it; what the frame does not cover is transparent, and
// so is the frame's transparent colour (from a graphic control extension
// before the frame). Interlaced frames are put back in row order.
//
// Hostile input: the canvas and frame sizes are checked against the limits
// before anything is allocated (the library's whole-file reader would
// allocate whatever the header claims, so frames are read line by line);
// a frame without colour table, an empty frame, a stream without frame and
// every library error give dsDamaged. A pixel index beyond the colour table
// is black.
//
// Thread-safe: each call has its own decoder state.
#pragma once

#include "viewer/model/ZrvImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvo {

// Decodes the first frame of `data` into `image`; on any result but dsOk
// `image` is empty.
TZrvDecodeStatus DecodeGif(std::span<const uint8_t> data, TZrvImage& image,
                           const TZrvImageLimits& limits = {});

} // namespace zarvo
