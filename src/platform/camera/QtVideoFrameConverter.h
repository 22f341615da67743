#pragma once

#include "platform/media/PixelBuffer.h"

class QVideoFrame;

namespace kestrel::qtvideoframe {

// Converts a Qt video frame into an NV12 buffer of the same size in one
// pass straight from the mapped frame (no intermediate copy for the YUV and
// RGB formats cameras deliver; anything else goes through QImage). False
// when the frame cannot be mapped or converted.
bool toNV12(const QVideoFrame& frame, PixelBuffer& target);

} // namespace kestrel::qtvideoframe
