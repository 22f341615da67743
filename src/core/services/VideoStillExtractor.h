#pragma once

#include "platform/media/PixelBuffer.h"

#include <QString>

namespace kestrel {

// One still picture of a movie file, through FFmpeg.
//
// The still is the first frame shown at or after `atSeconds` (the last frame
// when the movie is shorter), at the full size of the video track, turned
// upright by the track's display rotation (multiples of 90°). Returns a BGRA
// buffer, or nullptr when the file cannot be opened or holds no decodable
// video. Thread-safe; blocking.
class VideoStillExtractor {
public:
    static ConstPixelBufferRef stillImage(const QString& moviePath, double atSeconds);
};

} // namespace kestrel
