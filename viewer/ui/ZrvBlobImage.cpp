/*
 * Converts the blob provider's current view into a QImage. BlobProviderImage dispatches on the
 * view kind: a decoded picture is copied through ToQImage, placeholder text is painted through
 * RenderPlaceholder, and nothing gives a null image.
 */
#include "viewer/ui/ZrvBlobImage.h"

#include <QPainter>
#include <cstring>

namespace zarvo {

QImage ToQImage(const TZrvImage& image) {
  if (image.Empty()) return QImage();
  QImage result(int(image.Width), int(image.Height), QImage::Format_ARGB32);
  if (result.isNull()) return QImage(); // no memory for it
  // Source pixels are packed row after row, so row y starts at offset y * Width. The size_t casts
  // keep that product from overflowing 32 bits on large pictures.
  for (uint32_t y = 0; y < image.Height; ++y)
    std::memcpy(result.scanLine(int(y)), image.Pixels.data() + size_t(y) * image.Width,
                size_t(image.Width) * sizeof(uint32_t));
  return result;
}

QImage RenderPlaceholder(const QString& text) {
  using L = TZrvPlaceholderLayout;
  QImage image(L::kWidth, L::kHeight, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(L::kBackground));
  QPainter painter(&image);
  painter.setPen(QColor::fromRgba(L::kTextColour));
  const QRect textRect(L::kTextLeft, L::kTextTop, L::kTextRight - L::kTextLeft,
                       L::kTextBottom - L::kTextTop);
  painter.setClipRect(textRect);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  painter.end();
  return image;
}

QImage BlobProviderImage(const TZrvBlobProvider& provider) {
  switch (provider.View()) {
  case bvPicture:
    return ToQImage(provider.Picture());
  case bvPlaceholder:
    return RenderPlaceholder(QString::fromStdString(provider.PlaceholderText()));
  case bvNothing:
    break;
  }
  return QImage();
}

} // namespace zarvo
