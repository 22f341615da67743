/*
 * Turns camera enums and formats into text. The two name functions return string literals, which
 * callers may keep but must not free.
 */
#include "platform/camera/CameraTypes.h"

#include <cstdio>

namespace kestrel {

const char* cameraPositionName(CameraPosition position)
{
    // No default label, so a compiler can warn when an enumerator has no case; unspecified and
    // out-of-range values share the final return.
    switch (position) {
    case CameraPosition::back: return "back";
    case CameraPosition::front: return "front";
    case CameraPosition::unspecified: break;
    }
    return "unspecified";
}

const char* sourceEventName(SourceEvent event)
{
    switch (event) {
    case SourceEvent::stoppedDelivering: return "stoppedDelivering";
    case SourceEvent::disappeared: return "disappeared";
    case SourceEvent::returned: return "returned";
    case SourceEvent::defaultInputChanged: return "defaultInputChanged";
    }
    return "?";
}

std::string CameraFormat::toString() const
{
    std::string text = std::to_string(width) + "x" + std::to_string(height) + " [";
    for (std::size_t i = 0; i < videoSupportedFrameRateRanges.size(); ++i) {
        char range[64];
        const auto& r = videoSupportedFrameRateRanges[i];
        // %g drops trailing zeros, so ranges 1-30 and 1-60 print as "[1-30 fps, 1-60 fps]". With
        // no ranges the brackets stay empty.
        std::snprintf(range, sizeof range, "%s%g-%g fps", i ? ", " : "", r.minFrameRate, r.maxFrameRate);
        text += range;
    }
    text += "]";
    if (isMultiCamSupported)
        text += " multiCam";
    return text;
}

} // namespace kestrel
