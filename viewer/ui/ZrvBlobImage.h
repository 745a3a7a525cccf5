// Turns what the blob provider shows into a QImage for the blob window: the
// decoded picture, or the placeholder drawn with the application's font.
//
// Must run on a thread where QGuiApplication exists (fonts); not
// thread-safe beyond that.
#pragma once

#include "viewer/model/ZrvBlobProvider.h"
#include "viewer/model/ZrvImage.h"

#include <QImage>
#include <QString>

namespace zarvo {

// A copy of `image` as 32-bit ARGB; a null image when it is empty.
QImage ToQImage(const TZrvImage& image);

// The placeholder picture: a white 120 x 50 image with `text` in black,
// word-wrapped inside the text rectangle of TZrvPlaceholderLayout.
QImage RenderPlaceholder(const QString& text);

// What `provider` shows: its picture, its placeholder, or a null image when
// it shows nothing.
QImage BlobProviderImage(const TZrvBlobProvider& provider);

} // namespace zarvo
