#pragma once

#include "platform/camera/CaptureConnection.h"
#include "platform/media/PixelBuffer.h"

#include <memory>

namespace kestrel::frameorientation {

// Clockwise rotation in degrees (0, 90, 180, 270) that turns a sensor frame
// of `width` × `height`, from a camera mounted `mountingDegrees` (see
// VideoFrame), into `orientation`. An upright camera's picture (0) is never
// turned: a desktop's webcam, a movie file or a screen reads the right way up
// as it is, and the compositor fits it to the frame; one mounted upside down
// (180) is turned over. A sideways sensor (90, 270) reads out in
// landscapeRight for 90; a frame from it that is already taller than wide is
// taken as upright portrait.
int rotationDegrees(int width, int height, VideoOrientation orientation, int mountingDegrees);

// The frame's picture turned to `orientation` (and mirrored left-right when asked).
// With nothing to do the same buffer is returned, without a copy; otherwise
// the result comes from `pool` (re-created when the size changes), and an
// empty buffer when the pool has none free. NV12 only.
ConstPixelBufferRef apply(const VideoFrame& source, VideoOrientation orientation, bool mirrored,
                          std::unique_ptr<PixelBufferPool>& pool, int poolCapacity = 4);

} // namespace kestrel::frameorientation
