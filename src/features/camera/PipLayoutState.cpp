/*
 * Keeps the state of the picture-in-picture window, the camera layout and the zoom, and passes it
 * on to the engine and the coordinator. The appearance and layout setters emit only on a real
 * change but send the value to the engine regardless. Geometry flows one way: a measurement
 * updates the viewport or inset, pushMapper hands it to the engine, and the engine's clamp then
 * corrects the offset. Zoom is kept per camera, and a target (main or pip) selects which of the
 * two the controls act on.
 */
#include "features/camera/PipLayoutState.h"

#include "core/services/HapticsManager.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

UIShape engineShape(PipLayoutState::PipShape shape)
{
    switch (shape) {
    case PipLayoutState::PipShape::circle: return UIShape::circle;
    case PipLayoutState::PipShape::square: return UIShape::square;
    case PipLayoutState::PipShape::portrait: break;
    }
    return UIShape::portrait;
}

RgbaColor rgba(const QColor& color)
{
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

// The composed border stops at 5 points whatever the screen shows.
double composedBorderWidth(double points)
{
    // Only the engine gets the limited value. The property keeps what was set: a width of 8 still
    // reads 8 on screen while the composed border gets 5, and a negative width is composed as 0.
    return std::clamp(points, 0.0, 5.0);
}

} // namespace

PipLayoutState::PipLayoutState(std::shared_ptr<CameraEngine> engine,
                               std::shared_ptr<CaptureSessionCoordinator> coordinator, Preferences& preferences,
                               HapticsManager& haptics, QSizeF screenSize, Hooks hooks, QObject* parent)
    : QObject(parent)
    , engine_(std::move(engine))
    , coordinator_(std::move(coordinator))
    , preferences_(preferences)
    , haptics_(haptics)
    , hooks_(std::move(hooks))
    , viewportSize_(screenSize)
{
    // Gives the engine the starting appearance, so both sides agree before any setter is called.
    // The offset is left to placeInitialPipIfReady, which needs measurements first.
    engine_->setPipSize(pipSize_);
    engine_->setPipShape(engineShape(pipShape_));
    engine_->setPipOpacity(pipOpacity_);
    engine_->setPipBorderWidth(composedBorderWidth(pipBorderWidth_));
    engine_->setPipBorderColor(rgba(pipBorderColor_));
}

PipLayoutState::~PipLayoutState() = default;

void PipLayoutState::lightImpact()
{
    // The preference is read at each call, so switching haptics off takes effect without
    // rebuilding this object.
    if (preferences_.boolValue(QString::fromLatin1(prefs::hapticsEnabled)))
        haptics_.impact(HapticsManager::ImpactStyle::light);
}

// Setters -------------------------------------------------------------------

void PipLayoutState::setPipShape(PipShape shape)
{
    if (pipShape_ != shape) {
        pipShape_ = shape;
        emit pipShapeChanged();
    }
    engine_->setPipShape(engineShape(shape));
    // The clamp asks the engine for the allowed offset, so it has to follow the call that tells
    // the engine the new shape. The size setter keeps the same order.
    clampPipOffset(true);
}

void PipLayoutState::setPipSize(double points)
{
    if (pipSize_ != points) {
        pipSize_ = points;
        emit pipSizeChanged();
    }
    engine_->setPipSize(points);
    clampPipOffset(true);
}

void PipLayoutState::setPipOffsetValue(QSizeF offset, bool animated)
{
    // Stored before the signal, so a handler of pipOffsetChanged can already tell whether this
    // move is to be animated.
    lastOffsetChangeAnimated_ = animated;
    if (pipOffset_ != offset) {
        pipOffset_ = offset;
        emit pipOffsetChanged();
    }
    engine_->setPipOffset({offset.width(), offset.height()});
}

void PipLayoutState::setPipOffset(QSizeF offset)
{
    // The offset is taken as given. A caller that wants it inside the allowed area passes it
    // through clampedPipOffset first or calls clampPipOffset afterwards.
    setPipOffsetValue(offset, false);
}

void PipLayoutState::setPipOpacity(double opacity)
{
    if (pipOpacity_ != opacity) {
        pipOpacity_ = opacity;
        emit pipOpacityChanged();
    }
    engine_->setPipOpacity(opacity);
}

void PipLayoutState::setPipBorderWidth(double points)
{
    if (pipBorderWidth_ != points) {
        pipBorderWidth_ = points;
        emit pipBorderWidthChanged();
    }
    engine_->setPipBorderWidth(composedBorderWidth(points));
}

void PipLayoutState::setPipBorderColor(const QColor& color)
{
    if (pipBorderColor_ != color) {
        pipBorderColor_ = color;
        emit pipBorderColorChanged();
    }
    engine_->setPipBorderColor(rgba(color));
}

void PipLayoutState::setCameraLayout(CameraLayout layout)
{
    if (cameraLayout_ != layout) {
        cameraLayout_ = layout;
        emit cameraLayoutChanged();
    }
    engine_->setCameraLayout(layout);
}

void PipLayoutState::setSplitRatio(double ratio)
{
    if (splitRatio_ != ratio) {
        splitRatio_ = ratio;
        emit splitRatioChanged();
    }
    engine_->setSplitRatio(ratio);
}

// Measurements and placement ------------------------------------------------

QSizeF PipLayoutState::frameLayoutSize(FrameOrientation orientation)
{
    // The shorter side is fixed at 390 and the longer one follows the frame's aspect: a 1080 by
    // 1920 frame gives 390 * 1920 / 1080, about 693.3. Landscape puts the longer side in the
    // width.
    const SizeF frame = frameSizeFor(orientation);
    constexpr double shorterSide = 390;
    const double longerSide = shorterSide * std::max(frame.width, frame.height) / std::min(frame.width, frame.height);
    return orientation == FrameOrientation::landscape ? QSizeF(longerSide, shorterSide) : QSizeF(shorterSide, longerSide);
}

bool PipLayoutState::setFrameOrientation(FrameOrientation orientation)
{
    if (frameOrientation_ == orientation)
        return true;
    // The engine may refuse the change. It is asked before any member is touched, so a false
    // result leaves the orientation, viewport and placement as they were.
    if (!engine_->setFrameOrientation(orientation))
        return false;
    // The screen lays the frame out at its layout size; that viewport turns
    // with it, and the window goes back to its first place in the turned frame.
    if (viewportSize_ == frameLayoutSize(frameOrientation_))
        viewportSize_ = frameLayoutSize(orientation);
    // Assigned only after the comparison above, which needs the old orientation, and before
    // pushMapper, which reads the new one.
    frameOrientation_ = orientation;
    didPlaceInitialPip_ = false;
    pushMapper();
    placeInitialPipIfReady();
    // Covers the case where the placement still waits for a measurement: the old offset is then at
    // least fitted to the turned frame.
    clampPipOffset(false);
    emit frameOrientationChanged();
    return true;
}

void PipLayoutState::pushMapper()
{
    engine_->setMapper(GeometryMapper(frameSizeFor(frameOrientation_), {viewportSize_.width(), viewportSize_.height()},
                                      bottomInset_));
}

void PipLayoutState::updateViewportSize(double width, double height)
{
    // Written as a negated test so that NaN is rejected along with zero and negative sizes. The
    // previous viewport then stays in use.
    if (!(width > 0 && height > 0))
        return;
    viewportSize_ = QSizeF(width, height);
    didMeasureViewport_ = true;
    pushMapper();
    placeInitialPipIfReady();
    clampPipOffset(true);
}

void PipLayoutState::updateBottomInset(double height)
{
    if (bottomInset_ != height) {
        bottomInset_ = height;
        emit bottomInsetChanged();
    }
    // Set even when the height did not change: a measured inset equal to the stored one still
    // counts, otherwise the first placement would wait for a different value.
    didMeasureBottomInset_ = true;
    pushMapper();
    placeInitialPipIfReady();
    clampPipOffset(true);
}

void PipLayoutState::placeInitialPipIfReady()
{
    // The size given to the constructor does not count as a measurement, so placement waits for
    // both updates, in either order. Once it has happened, later measurements only clamp, and a
    // window the user moved is not sent back to the corner.
    if (didPlaceInitialPip_ || !didMeasureViewport_ || !didMeasureBottomInset_)
        return;
    // The top-right corner of the allowed area, then 12 in and 17 down.
    const SizeF corner = engine_->clampedPipOffset({10000, -10000});
    // The far-off request makes the clamp return the corner itself; negative heights point up. A
    // corner of (120, -250) places the window at (108, -233).
    setPipOffsetValue(QSizeF(corner.width - 12, corner.height + 17), false);
    didPlaceInitialPip_ = true;
}

void PipLayoutState::clampPipOffset(bool animated)
{
    const SizeF clamped = engine_->clampedPipOffset({pipOffset_.width(), pipOffset_.height()});
    // An offset already inside the area returns early, which also keeps lastOffsetChangeAnimated_
    // from the previous move. The unanimated first placement therefore stays unanimated when a
    // clamp(true) follows it.
    if (clamped.width == pipOffset_.width() && clamped.height == pipOffset_.height())
        return;
    setPipOffsetValue(QSizeF(clamped.width, clamped.height), animated);
}

QSizeF PipLayoutState::clampedPipOffset(QSizeF offset) const
{
    const SizeF clamped = engine_->clampedPipOffset({offset.width(), offset.height()});
    return {clamped.width, clamped.height};
}

void PipLayoutState::swapCameras()
{
    isFrontFullScreen_ = !isFrontFullScreen_;
    emit isFrontFullScreenChanged();
    engine_->setFrontFullScreen(isFrontFullScreen_);
    coordinator_->updatePreviewGravity(isFrontFullScreen_);
    // The torch stays with the back camera, whichever picture it is.
    if (hooks_.applyTorches)
        hooks_.applyTorches();
    lightImpact();
    // Neither stored zoom changed, but the target did: with the target on main, the controls now
    // act on the other camera.
    emit targetZoomChanged();
}

void PipLayoutState::toggleZoomTarget()
{
    zoomTarget_ = zoomTarget_ == ZoomTarget::main ? ZoomTarget::pip : ZoomTarget::main;
    emit zoomTargetChanged();
    lightImpact();
    emit targetZoomChanged();
}

// Zoom ------------------------------------------------------------------------

void PipLayoutState::applySessionZoom()
{
    const auto [backLo, backHi] = coordinator_->zoomRange(CameraPosition::back);
    const auto [frontLo, frontHi] = coordinator_->zoomRange(CameraPosition::front);
    const ZoomRange back{backLo, backHi};
    const ZoomRange front{frontLo, frontHi};
    // Ranges are published before the zooms, so a listener that reacts to a zoom change below
    // already reads the new limits.
    if (!(backZoomRange_ == back)) {
        backZoomRange_ = back;
        emit backZoomRangeChanged();
        emit targetZoomChanged();
    }
    if (!(frontZoomRange_ == front)) {
        frontZoomRange_ = front;
        emit frontZoomRangeChanged();
        emit targetZoomChanged();
    }
    // A stored zoom of exactly 1.0 is treated as not chosen and takes the camera's current value.
    // With 2.0 stored and the camera at 1.0, the 2.0 is kept and sent to the session below.
    if (backZoom_ == 1.0)
        setBackZoom(coordinator_->currentZoom(CameraPosition::back));
    if (frontZoom_ == 1.0)
        setFrontZoom(coordinator_->currentZoom(CameraPosition::front));
    coordinator_->setZoom(backZoom_, CameraPosition::back, 0);
    coordinator_->setZoom(frontZoom_, CameraPosition::front, 0);
}

void PipLayoutState::setBackZoom(double zoom)
{
    if (backZoom_ == zoom)
        return;
    backZoom_ = zoom;
    emit backZoomChanged();
    // Sent even when this camera is not the target; a reader of targetZoom then just gets the same
    // value again.
    emit targetZoomChanged();
}

void PipLayoutState::setFrontZoom(double zoom)
{
    if (frontZoom_ == zoom)
        return;
    frontZoom_ = zoom;
    emit frontZoomChanged();
    emit targetZoomChanged();
}

CameraPosition PipLayoutState::targetCamera() const
{
    // The main picture is the full-screen camera. With the front camera full screen and the target
    // on pip, the result is the back camera.
    const CameraPosition main = isFrontFullScreen_ ? CameraPosition::front : CameraPosition::back;
    const CameraPosition other = isFrontFullScreen_ ? CameraPosition::back : CameraPosition::front;
    return zoomTarget_ == ZoomTarget::main ? main : other;
}

ZoomRange PipLayoutState::targetRange() const
{
    return targetCamera() == CameraPosition::front ? frontZoomRange_ : backZoomRange_;
}

double PipLayoutState::targetZoom() const
{
    return targetCamera() == CameraPosition::front ? frontZoom_ : backZoom_;
}

void PipLayoutState::setTargetZoom(double zoom)
{
    // The zoom is not checked against the range here; stepZoom and the slider bound it before
    // calling.
    if (targetCamera() == CameraPosition::front) {
        setFrontZoom(zoom);
        coordinator_->setZoom(zoom, CameraPosition::front, 6.0);
    } else {
        setBackZoom(zoom);
        coordinator_->setZoom(zoom, CameraPosition::back, 6.0);
    }
}

void PipLayoutState::stepZoom(double delta)
{
    const double current = targetZoom();
    const ZoomRange range = targetRange();
    double next = current + delta;
    next = std::max(next, range.lower);
    next = std::min(next, range.upper);
    // A step against a limit changes nothing and is dropped. With an upper limit of 2.0, a step of
    // 0.5 from 1.9 sets 2.0, and the next one sends nothing.
    if (std::abs(next - current) > 0.0001)
        setTargetZoom(next);
}

double PipLayoutState::sliderFactor(double position, double lo, double hi)
{
    // Maps the position geometrically, so equal slider distances multiply the zoom by equal
    // factors: in the range 1 to 4 the middle gives 1 * 4^0.5 = 2. The lower bound is raised to at
    // least 0.1 to keep the division valid, and the upper one is held just above it.
    const double low = std::max(lo, 0.1);
    const double high = std::max(hi, low + 0.0001);
    const double ratio = high / low;
    if (!(ratio > 1.0001))
        return low;
    return low * std::pow(ratio, std::clamp(position, 0.0, 1.0));
}

double PipLayoutState::sliderPosition(double zoom, double lo, double hi)
{
    // The inverse of sliderFactor, with the same floor of 0.1 and the same minimum gap: zoom 2 in
    // the range 1 to 4 gives log 2 / log 4 = 0.5. The zoom is first limited to the range, so the
    // result stays between 0 and 1.
    const double high = std::max(hi, std::max(lo, 0.1) + 0.0001);
    auto over = [&](double base) {
        // A practically flat range such as 2 to 2 has no meaningful position, and its logarithm
        // would be a divisor close to zero, so the slider rests at 0.
        if (high / base <= 1.0001)
            return 0.0;
        return std::log(std::min(std::max(zoom, base), high) / base) / std::log(high / base);
    };
    if (lo >= 0.1)
        return over(lo);
    if (hi >= 0.1001)
        return over(0.1);
    // Both bounds lie under the floor here, so the range shrinks to 0.1 up to 0.1001, the same one
    // sliderFactor uses, with a ratio of 1.001.
    return std::log(std::min(0.1001, std::max(zoom, 0.1)) / 0.1) / std::log(1.001);
}

double PipLayoutState::zoomSliderPosition() const
{
    const ZoomRange range = targetRange();
    return sliderPosition(targetZoom(), range.lower, range.upper);
}

void PipLayoutState::setZoomSliderPosition(double position)
{
    const ZoomRange range = targetRange();
    // sliderFactor limits the position to 0 through 1, so a drag past either end gives that end's
    // zoom.
    setTargetZoom(sliderFactor(position, range.lower, range.upper));
}

} // namespace kestrel
