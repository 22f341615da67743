#pragma once

#include "core/capture/Composition.h"
#include "core/capture/Geometry.h"

#include <cstdint>
#include <vector>

namespace kestrel {

// Everything the PiP window adds on top of the main picture, reduced to three
// coefficients per pixel of one rectangle of the frame:
//
//   out = main × a + window × b + borderColour(premultiplied) × ring + shadow × s
//
// a folds in the shadow (black 0.55, Gaussian σ = 8, 2 px down), the window's
// coverage (shape mask × opacity) and the border's coverage; b is the window
// content's weight after the border; ring is the border ring's coverage. The
// masks are analytic coverages (rounded rectangle with radius 12, circle with
// a ±0.5 px soft edge), so edges are anti-aliased without supersampling.
//
// They depend on the geometry only, not on the camera pictures, so they are
// computed when the window resizes or restyles and then reused for every
// frame. A window that only moves (a drag) keeps its coefficients: they are
// moved by the nearest even number of pixels, at most one pixel from the
// exact place, and computed exactly again on the first frame the window
// holds still. So a drag costs what a still window costs. Buffers grow and
// are kept: a still window costs no allocation.
// Not thread-safe: one per renderer.
class PiPWindowOverlay {
public:
    struct Key {
        SizeF frameSize;
        UIShape shape = UIShape::portrait;
        RectF window;           // output pixels, y up, already fitted to the shape
        double opacity = 1;
        double borderWidth = 0;
        RgbaColor borderColor;
        bool hasContent = true; // false: the window's picture is empty (transparent)
        bool operator==(const Key&) const = default;
    };

    // Recomputes (or, for a move, moves) the coefficients when `key` differs
    // from the last one, and recomputes them exactly once a moved window
    // holds still; returns true if anything changed.
    bool update(const Key& key);
    // The coefficients stand for a window up to a pixel from `key().window`
    // (it moved since they were computed).
    bool approximate() const { return approximate_; }

    // Rectangle of the frame (memory rows) the overlay touches; even-aligned
    // so NV12 targets can convert it as a block. Empty: nothing to draw.
    PixelRect region() const { return region_; }
    // Part of the frame where the window content can show (b may be > 0).
    PixelRect contentRegion() const { return content_; }

    // Columns of one row (relative to region().x) that need work: outside
    // [begin, end) the main picture stays as it is; inside [copyBegin,
    // copyEnd) the opaque window covers it (a plain copy of the content).
    struct RowSpan {
        int begin = 0, copyBegin = 0, copyEnd = 0, end = 0;
    };
    const RowSpan& span(int y) const { return spans_[std::size_t(y - region_.y)]; }

    // Coefficient rows for frame row `y` (inside region()), starting at region().x.
    const std::uint8_t* a(int y) const { return a_.data() + offset(y); }
    const std::uint8_t* b(int y) const { return b_.data() + offset(y); }
    const std::uint8_t* ring(int y) const { return ring_.data() + offset(y); }
    const std::uint8_t* shadow(int y) const { return shadow_.data() + offset(y); } // black: alpha only
    // Border colour premultiplied, 0…255, in BGRA order.
    const std::uint8_t* borderPremultiplied() const { return border_; }

private:
    std::size_t offset(int y) const { return std::size_t(y - region_.y) * region_.width; }
    void build();
    // Moves the coefficients built for `built_` to `key`'s window when only
    // the position differs and nothing is clipped by the frame before or
    // after; false when a rebuild is needed.
    bool translate(const Key& key);

    Key key_;
    Key builtKey_;            // the key the coefficients were computed for
    int movedX_ = 0, movedY_ = 0; // memory pixels they were moved by since
    bool approximate_ = false;
    bool unclipped_ = false;  // nothing of the last build was cut by the frame
    bool built_ = false;
    PixelRect region_;
    PixelRect content_;
    std::uint8_t border_[4] = {0, 0, 0, 0};
    std::vector<std::uint8_t> a_, b_, ring_, shadow_;
    std::vector<RowSpan> spans_;
    std::vector<float> mask_, ringCoverage_, horizontal_, blurred_, padded_;
};

} // namespace kestrel
