#pragma once

#include <QByteArrayView>
#include <QString>

namespace tessaly {

// The image format that a file's first bytes announce, by the signatures PNG, JPEG, GIF, BMP, WebP, AVIF and
// JPEG XL files begin with ("PNG", "JPEG", ...); empty when they announce none. Enough bytes to tell: 32.
QString imageFormatOf(QByteArrayView head);

// Why a body that begins with `head` and came with the Content-Type `contentType` is not a slide image,
// in words for the user; empty when it is one. A web page (what a lecture service answers with once
// a session or ticket expired) is named as such, and so is an image in a format this program does not
// read (TIFF, HEIF, JPEG 2000, ICO, Photoshop).
QString whyNotAnImage(QByteArrayView head, QByteArrayView contentType);

} // namespace tessaly
