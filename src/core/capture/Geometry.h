#pragma once

// Plain geometry values shared by the composition code. Sizes and rectangles
// are 64-bit floating point; their unit (screen points or output pixels) is
// named where they are used.

namespace kestrel {

struct SizeF {
    double width = 0;
    double height = 0;
    bool operator==(const SizeF&) const = default;
};

// x, y is the corner with the smallest coordinates: the bottom-left corner in
// the output frame (origin bottom-left, y up).
struct RectF {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const RectF&) const = default;
};

// A rectangle of whole pixels in memory order: x right, y down from the top
// row (row 0 of a PixelBuffer).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

// The engine's copy of the PiP window shape. `portrait` is 9:16 (width =
// 0.5625 × height).
enum class UIShape { circle, square, portrait };

inline constexpr double kPortraitAspect = 0.5625;

// The shape of the composed frame: portrait 1080 × 1920 (the default) or
// landscape 1920 × 1080. Every layout rule is written for portrait and turned
// for landscape: the frame's longer side runs across instead of down.
enum class FrameOrientation { portrait, landscape };

constexpr SizeF frameSizeFor(FrameOrientation orientation)
{
    return orientation == FrameOrientation::landscape ? SizeF{1920, 1080} : SizeF{1080, 1920};
}

// "portrait" / "landscape", as the preference and the command line spell them.
constexpr const char* frameOrientationName(FrameOrientation orientation)
{
    return orientation == FrameOrientation::landscape ? "landscape" : "portrait";
}

} // namespace kestrel
