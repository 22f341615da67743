#pragma once

#include "platform/camera/CaptureConnection.h"
#include "platform/media/PixelBuffer.h"

#include <memory>

namespace kestrel::frameorientation {

// Clockwise rotation in degrees (0, 90, 180, 270) that turns a sensor frame
// of `width` × `height` into `orientation`. A landscape frame's native
// orientation is landscapeRight; a frame that is already taller than wide is
// taken as upright portrait (a portrait video file, say).
int rotationDegrees(int width, int height, VideoOrientation orientation);

// The frame turned to `orientation` (and mirrored left-right when asked).
// With nothing to do the same buffer is returned, without a copy; otherwise
// the result comes from `pool` (re-created when the size changes), and an
// empty buffer when the pool has none free. NV12 only.
ConstPixelBufferRef apply(const ConstPixelBufferRef& source, VideoOrientation orientation, bool mirrored,
                          std::unique_ptr<PixelBufferPool>& pool, int poolCapacity = 4);

} // namespace kestrel::frameorientation
