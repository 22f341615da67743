/*
 * Converts between the on-screen window placement and the frame's pixels. Points are multiplied by
 * the frame size over the preview size to give the output rectangle, while the limits on the
 * offset are worked out in points alone. Both paths take the window's point size from windowSize.
 */
#include "core/capture/GeometryMapper.h"

#include <cmath>

namespace kestrel {

namespace {
// A divisor that is not greater than 1 (including NaN) is replaced by 1.
double guardedDivisor(double value) { return value > 1 ? value : 1; }
} // namespace

GeometryMapper::GeometryMapper(SizeF videoSize, SizeF screenSize, double bottomInset)
    : videoSize_(videoSize)
    , screenSize_(screenSize)
    , bottomInset_(bottomInset)
{
}

double GeometryMapper::previewHeight() const { return screenSize_.height - bottomInset_; }

double GeometryMapper::scaleX() const { return videoSize_.width / guardedDivisor(screenSize_.width); }

double GeometryMapper::scaleY() const { return videoSize_.height / guardedDivisor(previewHeight()); }

bool GeometryMapper::isLandscape() const { return videoSize_.width > videoSize_.height; }

SizeF GeometryMapper::windowSize(UIShape shape, double pipSize) const
{
    if (shape != UIShape::portrait)
        return {pipSize, pipSize};
    // The 9:16 window of a portrait frame is 16:9 in a landscape one.
    return isLandscape() ? SizeF{pipSize, pipSize * kPortraitAspect} : SizeF{pipSize * kPortraitAspect, pipSize};
}

RectF GeometryMapper::pipRect(UIShape shape, double pipSize, SizeF pipOffset) const
{
    const double sx = scaleX();
    const double sy = scaleY();
    // Circle and square use the horizontal scale for both sides, so the window stays square when
    // sx and sy differ: 100 points at sx 2.7 give 270 × 270.
    const double side = std::round(pipSize * sx); // std::round: halves away from zero
    const bool portrait = shape == UIShape::portrait;
    const SizeF points = windowSize(shape, pipSize);
    const double width = portrait ? std::round(points.width * sx) : side;
    const double height = portrait ? std::round(points.height * sy) : side;
    // Goes from the centre back by half the rounded width: frame width 1080, offset 10, sx 2.7 and
    // width 270 give 540 + 27 − 135 = 432.
    const double x = videoSize_.width * 0.5 + pipOffset.width * sx - width * 0.5;
    // The screen's y grows downwards, the frame's upwards.
    const double y = videoSize_.height * 0.5 - pipOffset.height * sy - height * 0.5;
    return {x, y, width, height};
}

SizeF GeometryMapper::clampedOffset(UIShape shape, SizeF offset, double pipSize) const
{
    const SizeF points = windowSize(shape, pipSize);
    const double hh = points.height * 0.5;
    const double hw = points.width * 0.5;
    const double bx = screenSize_.width * 0.5 - hw;
    const double by = guardedDivisor(previewHeight()) * 0.5 - hh;
    double x = offset.width;
    // A 400-point screen and a 100-point window give bx = 150, so x stays within −150…150.
    if (x <= -bx)
        x = -bx;
    if (bx < x)
        x = bx;
    double y = offset.height;
    if (y <= -by)
        y = -by;
    if (by < y)
        y = by;
    return {x, y};
}

} // namespace kestrel
