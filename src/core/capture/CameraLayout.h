#pragma once

namespace kestrel {

// How the two cameras share the output frame.
enum class CameraLayout { split, pip };

inline const char* cameraLayoutName(CameraLayout layout)
{
    return layout == CameraLayout::split ? "split" : "pip";
}

} // namespace kestrel
