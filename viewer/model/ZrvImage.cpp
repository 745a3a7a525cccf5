/*
 * Gives a picture its size and sets every pixel to one fill value.
 */
#include "viewer/model/ZrvImage.h"

namespace zarvo {

void ResetImage(TZrvImage& image, uint32_t width, uint32_t height, uint32_t fill) {
  image.Width = width;
  image.Height = height;
  // Widening to size_t first keeps width * height from wrapping in 32 bits.
  image.Pixels.assign(size_t(width) * height, fill);
}

} // namespace zarvo
