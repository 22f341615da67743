#pragma once

#include "platform/media/PixelBuffer.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrel::jpeg {

// JPEG encoding and decoding through libjpeg-turbo. Thread-safe (each call
// uses its own codec handle).

// Encodes `image` (BGRA, or BT.709 video-range NV12/I420) with 4:2:0 chroma.
// `quality` runs from 0 to 1 as the capture code speaks of it (0.92 is
// libjpeg quality 92). Nothing when the image cannot be encoded.
std::optional<QByteArray> encode(const PixelBuffer& image, double quality);

// Decodes JPEG data into a BGRA buffer. Input is treated as untrusted:
// pictures above `maxDecodedPixels` are refused rather than allocated.
inline constexpr long long maxDecodedPixels = 64LL * 1024 * 1024;
ConstPixelBufferRef decode(const QByteArray& data);

// Reads and decodes a JPEG file (refused above 64 MiB). nullptr on any error.
ConstPixelBufferRef decodeFile(const QString& path);

// Decodes a JPEG file for display at most `maxEdge` pixels on its longer
// side, using the decoder's own DCT scaling (1/2 … 1/8), so a huge picture
// never costs its full size in memory. nullptr when even 1/8 does not fit,
// when the path is not a regular file (symbolic links are not followed) or
// on any error.
ConstPixelBufferRef decodeFileScaled(const QString& path, int maxEdge);

} // namespace kestrel::jpeg
