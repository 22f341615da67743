#pragma once

#include "core/capture/Composition.h"

namespace kestrel {

// Lays out a composed frame: the main camera filling the frame with the other
// camera as a shaped, bordered, shadowed window on top (`compose`), the two
// cameras split (`composeSplit`), or one camera alone (`composeSingle`). Builds a description only; pixels are made
// by CompositionRenderer. An immutable value, safe on any thread.
class PiPCompositor {
public:
    static constexpr double kCornerRadius = 12;      // square and portrait windows
    static constexpr double kAspectTolerance = 0.0001;
    static constexpr double kShadowAlpha = 0.55;     // black
    static constexpr double kShadowBlurRadius = 8;   // Gaussian standard deviation, pixels
    static constexpr double kShadowOffset = 2;       // pixels downwards

    explicit PiPCompositor(SizeF frameSize = {1080, 1920});

    RectF frameRect() const { return {0, 0, frameSize_.width, frameSize_.height}; }
    double edgeAA() const { return 0.5; } // half-width of the soft edge of circles

    // `pipRect` in output pixels (GeometryMapper::pipRect); opacity is clamped
    // to 0…1, a negative or NaN border width counts as 0.
    Composition compose(const CompositionImage& main, const CompositionImage& pip, UIShape shape,
        RgbaColor borderColor, RectF pipRect, double opacity, double borderWidth) const;

    // Main camera in the first `splitRatio` (clamped to 0…1) of the frame, the
    // other camera in the rest: stacked (main on top) in a portrait frame,
    // side by side (main on the left) in a landscape one.
    Composition composeSplit(const CompositionImage& main, const CompositionImage& pip, double splitRatio) const;

    // One camera alone, filling the frame.
    Composition composeSingle(const CompositionImage& main) const;

    // Aspect fill: `image` scaled to cover `rect`, centred on it, cropped to it.
    static PlacedImage fill(const CompositionImage& image, RectF rect);

    // `rect` narrowed or shortened about its centre to the shape's aspect:
    // 1 for circle and square, 9:16 for portrait, turned to 16:9 in a
    // landscape frame.
    static RectF fittedRect(RectF rect, UIShape shape, bool landscapeFrame = false);

    // The centred part of an image of `imageSize` that fills `window` without
    // stretching (aspect 1 for circle and square, the window's for portrait).
    static RectF pipCrop(SizeF imageSize, RectF window, UIShape shape);

private:
    SizeF frameSize_;
};

} // namespace kestrel
