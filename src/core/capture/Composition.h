#pragma once

#include "core/capture/Geometry.h"
#include "platform/media/PixelBuffer.h"

namespace kestrel {

// How an NV12 camera picture encodes its values (BT.709 matrix either way).
// Cameras deliver full range; our own NV12 (encoder input) is video range.
enum class ColorRange { video, full };

// One camera picture as the compositor sees it: the buffer is shared, never
// copied. `mirrored` flips it left-right within itself (the front camera);
// the flip happens while rendering, so wrapping a frame costs nothing.
struct CompositionImage {
    ConstPixelBufferRef buffer; // BGRA or NV12; null = an empty image
    ColorRange range = ColorRange::full;
    bool mirrored = false;

    bool empty() const { return buffer == nullptr; }
    SizeF size() const { return buffer ? SizeF{double(buffer->width()), double(buffer->height())} : SizeF{}; }
};

// A colour with straight (not premultiplied) alpha, components 0…1.
struct RgbaColor {
    double r = 1;
    double g = 1;
    double b = 1;
    double a = 1;
    bool operator==(const RgbaColor&) const = default;
};

// An image placed in the output frame: the part `crop` of the image (image
// pixels, x right, y down from the top row, as if already mirrored) scaled to
// cover `destination` (output pixels, origin bottom-left, y up) exactly.
struct PlacedImage {
    CompositionImage image;
    RectF crop;
    RectF destination;
};

// What one composed frame is made of: a cheap description (two shared
// buffer references and a few numbers) built on the composition queue.
// CompositionRenderer turns it into pixels, once per target format.
struct Composition {
    // `single`: one camera alone fills the frame (a session with one camera);
    // pipImage is empty and nothing is drawn over the base.
    enum class Layout { pip, split, single };

    Layout layout = Layout::pip;
    SizeF frameSize{1080, 1920};
    CompositionImage mainImage; // full frame (pip, single) or first part (split)
    CompositionImage pipImage;  // the window (pip) or second part (split)
    PlacedImage base;           // mainImage filled into the frame / first part
    PlacedImage second;         // pipImage in the window / second part
    // Split only: the parts sit side by side (main on the left, a vertical
    // divider; landscape frames) instead of stacked (main on top).
    bool sideBySide = false;

    // PiP window (layout pip only).
    UIShape shape = UIShape::portrait;
    RectF window;               // the window's exact rectangle, fitted to the shape's aspect
    double opacity = 1;         // 0…1, window content only
    double borderWidth = 0;     // pixels, ≥ 0
    RgbaColor borderColor;
};

} // namespace kestrel
