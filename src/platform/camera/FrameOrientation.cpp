#include "platform/camera/FrameOrientation.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

namespace kestrel::frameorientation {

int rotationDegrees(int width, int height, VideoOrientation orientation, int mountingDegrees)
{
    const int mounting = ((mountingDegrees % 360) + 360) % 360 / 90 * 90;
    // An upright camera, or one mounted upside down, reads out in the
    // picture's own orientation: at most turned over, never on its side.
    if (mounting % 180 == 0)
        return mounting;
    // A sideways sensor: how far the device is turned from holding its
    // picture upright decides the rest.
    int held = 0;
    switch (orientation) {
    case VideoOrientation::portrait: held = 0; break;
    case VideoOrientation::portraitUpsideDown: held = 180; break;
    case VideoOrientation::landscapeRight: held = 270; break;
    case VideoOrientation::landscapeLeft: held = 90; break;
    }
    if (height > width)
        return held; // already upright portrait
    return (mounting + held) % 360;
}

ConstPixelBufferRef apply(const VideoFrame& frame, VideoOrientation orientation, bool mirrored,
                          std::unique_ptr<PixelBufferPool>& pool, int poolCapacity)
{
    const ConstPixelBufferRef& source = frame.buffer;
    if (!source || source->format() != PixelFormat::nv12)
        return source;
    const int degrees = rotationDegrees(source->width(), source->height(), orientation, frame.mountingDegrees);
    if (degrees == 0 && !mirrored)
        return source;
    const bool swaps = degrees == 90 || degrees == 270;
    const int width = swaps ? source->height() : source->width();
    const int height = swaps ? source->width() : source->height();
    if (!pool || pool->width() != width || pool->height() != height)
        pool = std::make_unique<PixelBufferPool>(PixelFormat::nv12, width, height, poolCapacity);
    auto target = pool->acquire();
    if (!target)
        return nullptr;
    const auto mode = static_cast<libyuv::RotationMode>(degrees);
    const int chromaWidth = (source->width() + 1) / 2;
    const int chromaHeight = (source->height() + 1) / 2;
    if (degrees == 0) {
        libyuv::NV12Mirror(source->data(0), source->stride(0), source->data(1), source->stride(1), target->data(0),
                           target->stride(0), target->data(1), target->stride(1), width, height);
        return target;
    }
    libyuv::RotatePlane(source->data(0), source->stride(0), target->data(0), target->stride(0), source->width(),
                        source->height(), mode);
    // Interleaved UV pairs rotate as 16-bit pixels.
    libyuv::RotatePlane_16(reinterpret_cast<const std::uint16_t*>(source->data(1)), source->stride(1) / 2,
                           reinterpret_cast<std::uint16_t*>(target->data(1)), target->stride(1) / 2, chromaWidth,
                           chromaHeight, mode);
    if (mirrored) {
        // Mirror in place through a second buffer of the pool when needed.
        auto flipped = pool->acquire();
        if (!flipped)
            return target;
        libyuv::NV12Mirror(target->data(0), target->stride(0), target->data(1), target->stride(1), flipped->data(0),
                           flipped->stride(0), flipped->data(1), flipped->stride(1), width, height);
        return flipped;
    }
    return target;
}

} // namespace kestrel::frameorientation
