/*
 * Works out which part of each camera picture lands on which rectangle of the frame. Each layout
 * starts a fresh Composition and places the main picture with fill. The window path then corrects
 * the rectangle with fittedRect before pipCrop cuts the other picture to match. The only state is
 * the frame size; a frame wider than tall selects the landscape variants.
 */
#include "core/capture/PiPCompositor.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {
double clamp01(double v) { return v > 0 ? std::min(v, 1.0) : 0.0; } // NaN → 0
} // namespace

PiPCompositor::PiPCompositor(SizeF frameSize)
    : frameSize_(frameSize)
{
}

PlacedImage PiPCompositor::fill(const CompositionImage& image, RectF rect)
{
    const SizeF size = image.size();
    PlacedImage placed{image, {}, rect};
    // An empty picture, or a rectangle with a zero, negative or NaN side, keeps an empty crop and
    // avoids dividing by zero below.
    if (size.width <= 0 || size.height <= 0 || !(rect.width > 0) || !(rect.height > 0))
        return placed;
    // The larger ratio makes the picture cover both sides. For 1920 × 1080 into 1080 × 1920, s is
    // 1.778 and the crop is 607.5 × 1080 source pixels at x = 656.25.
    const double s = std::max(rect.width / size.width, rect.height / size.height);
    const double w = rect.width / s;
    const double h = rect.height / s;
    placed.crop = {(size.width - w) / 2, (size.height - h) / 2, w, h};
    return placed;
}

RectF PiPCompositor::fittedRect(RectF rect, UIShape shape, bool landscapeFrame)
{
    const double a = shape != UIShape::portrait ? 1.0 : landscapeFrame ? 1 / kPortraitAspect : kPortraitAspect;
    const double aspect = rect.width / rect.height;
    if (std::abs(aspect - a) < kAspectTolerance)
        return rect;
    // Too wide, so the height is kept: a portrait window rounded to 304 × 540 becomes 303.75 wide
    // and x moves right by 0.125.
    if (a < aspect) {
        const double width = a * rect.height;
        return {rect.x + rect.width / 2 - width / 2, rect.y, width, rect.height};
    }
    const double height = rect.width / a;
    return {rect.x, rect.y + rect.height / 2 - height / 2, rect.width, height};
}

RectF PiPCompositor::pipCrop(SizeF imageSize, RectF window, UIShape shape)
{
    const double c = shape == UIShape::portrait ? std::max(window.width / window.height, 0.0001) : 1.0;
    const double w = imageSize.width;
    const double h = imageSize.height;
    if (!(c > 0) || w <= 0 || h <= 0)
        return {};
    // Crops the sides of a picture wider than c, else top and bottom: 1080 × 1920 with c = 1 keeps
    // 1080 × 1080 at y = 420.
    if (c < w / h)
        return {(w - c * h) / 2, 0, c * h, h};
    return {0, (h - w / c) / 2, w, w / c};
}

Composition PiPCompositor::compose(const CompositionImage& main, const CompositionImage& pip, UIShape shape,
    RgbaColor borderColor, RectF pipRect, double opacity, double borderWidth) const
{
    Composition c;
    c.layout = Composition::Layout::pip;
    c.frameSize = frameSize_;
    c.mainImage = main;
    c.pipImage = pip;
    c.base = fill(main, frameRect());
    c.shape = shape;
    c.window = fittedRect(pipRect, shape, frameSize_.width > frameSize_.height);
    // Needs the fitted window, since a portrait crop takes its aspect from it.
    c.second = {pip, pipCrop(pip.size(), c.window, shape), c.window};
    c.opacity = clamp01(opacity);
    c.borderWidth = borderWidth > 0 ? borderWidth : 0;
    c.borderColor = {clamp01(borderColor.r), clamp01(borderColor.g), clamp01(borderColor.b), clamp01(borderColor.a)};
    return c;
}

Composition PiPCompositor::composeSplit(const CompositionImage& main, const CompositionImage& pip, double splitRatio) const
{
    Composition c;
    c.layout = Composition::Layout::split;
    c.frameSize = frameSize_;
    c.mainImage = main;
    c.pipImage = pip;
    c.opacity = 0;
    c.sideBySide = frameSize_.width > frameSize_.height;
    if (c.sideBySide) {
        const double w = clamp01(splitRatio) * frameSize_.width;
        c.base = fill(main, {0, 0, w, frameSize_.height});
        c.second = fill(pip, {w, 0, frameSize_.width - w, frameSize_.height});
        return c;
    }
    const double h = clamp01(splitRatio) * frameSize_.height;
    c.base = fill(main, {0, 0, frameSize_.width, h});
    // The frame's y grows upwards, so the top part starts at 1920 − 960 = 960 for a ratio of 0.5.
    // Moving it after fill is fine because the crop depends only on the size.
    c.base.destination.y = frameSize_.height - h; // the top h rows of the frame
    c.second = fill(pip, {0, 0, frameSize_.width, frameSize_.height - h});
    return c;
}

Composition PiPCompositor::composeSingle(const CompositionImage& main) const
{
    Composition c;
    c.layout = Composition::Layout::single;
    c.frameSize = frameSize_;
    c.mainImage = main;
    c.base = fill(main, frameRect());
    c.opacity = 0;
    return c;
}

} // namespace kestrel
