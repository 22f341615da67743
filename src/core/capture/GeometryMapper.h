#pragma once

#include "core/capture/Geometry.h"

namespace kestrel {

// Converts the on-screen PiP placement (points, y down, offset of the
// window's centre from the centre of the preview area) into a rectangle of the
// output frame (pixels, origin bottom-left, y up), and keeps the on-screen
// placement inside the preview area (the screen minus the bottom controls
// strip). An immutable value: replace it whole when the screen or inset
// changes. Pure functions only; safe on any thread.
class GeometryMapper {
public:
    GeometryMapper(SizeF videoSize, SizeF screenSize, double bottomInset);

    SizeF videoSize() const { return videoSize_; }
    SizeF screenSize() const { return screenSize_; }
    double bottomInset() const { return bottomInset_; }

    // Output pixels per screen point. The divisors are never below 1, so a
    // screen that has not been laid out yet (0 × 0) divides by 1.
    double scaleX() const;
    double scaleY() const;

    // Whether the frame is landscape (wider than tall).
    bool isLandscape() const;
    // The window's size in screen points: `pipSize` square for circle and
    // square; for portrait 9:16 with `pipSize` its height, or in a landscape
    // frame, turned, 16:9 with `pipSize` its width.
    SizeF windowSize(UIShape shape, double pipSize) const;

    // The window's rectangle in output pixels. Its width and height are
    // rounded (halves away from zero); x and y are not.
    RectF pipRect(UIShape shape, double pipSize, SizeF pipOffset) const;

    // `offset` kept inside the preview area for a window of this shape and
    // size. The upper bound is applied last, so a window larger than the area
    // ends at the upper bound.
    SizeF clampedOffset(UIShape shape, SizeF offset, double pipSize) const;

private:
    double previewHeight() const;

    SizeF videoSize_;
    SizeF screenSize_;
    double bottomInset_;
};

} // namespace kestrel
