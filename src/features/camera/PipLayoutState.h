#pragma once

// moc cannot read some of the standard library's C++20 headers these pull
// in (concepts); it needs none of them to generate the meta-object code.
#ifndef Q_MOC_RUN
#include "core/capture/CameraEngine.h"
#include "core/capture/CameraLayout.h"
#include "core/capture/CaptureSessionCoordinator.h"
#endif

#include <QColor>
#include <QObject>
#include <QSizeF>

#include <functional>
#include <memory>

namespace kestrel {

class HapticsManager;
class Preferences;

// A camera's allowed zoom factors.
struct ZoomRange {
    Q_GADGET
    Q_PROPERTY(double lower MEMBER lower)
    Q_PROPERTY(double upper MEMBER upper)
public:
    double lower = 1;
    double upper = 1;
    bool operator==(const ZoomRange&) const = default;
};

// The picture-in-picture layout and the per-camera zoom of the camera
// screen: the PiP window's shape, size, offset, opacity and border, the split
// ratio, which camera is main, and the zoom the controls aim at. Every change
// is published, then written into the engine's composition state so the
// recorded and streamed picture matches the screen. Nothing here persists.
//
// Main thread only. Holds no tasks or timers: destruction leaves nothing pending.
class PipLayoutState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isFrontFullScreen READ isFrontFullScreen NOTIFY isFrontFullScreenChanged FINAL)
    Q_PROPERTY(kestrel::PipLayoutState::PipShape pipShape READ pipShape WRITE setPipShape NOTIFY pipShapeChanged FINAL)
    Q_PROPERTY(double pipSize READ pipSize WRITE setPipSize NOTIFY pipSizeChanged FINAL)
    Q_PROPERTY(QSizeF pipOffset READ pipOffset WRITE setPipOffset NOTIFY pipOffsetChanged FINAL)
    Q_PROPERTY(double pipOpacity READ pipOpacity WRITE setPipOpacity NOTIFY pipOpacityChanged FINAL)
    Q_PROPERTY(double pipBorderWidth READ pipBorderWidth WRITE setPipBorderWidth NOTIFY pipBorderWidthChanged FINAL)
    Q_PROPERTY(QColor pipBorderColor READ pipBorderColor WRITE setPipBorderColor NOTIFY pipBorderColorChanged FINAL)
    Q_PROPERTY(kestrel::CameraLayout cameraLayout READ cameraLayout WRITE setCameraLayout NOTIFY cameraLayoutChanged FINAL)
    Q_PROPERTY(double splitRatio READ splitRatio WRITE setSplitRatio NOTIFY splitRatioChanged FINAL)
    Q_PROPERTY(bool isLandscapeFrame READ isLandscapeFrame NOTIFY frameOrientationChanged FINAL)
    Q_PROPERTY(QSizeF frameLayoutSize READ frameLayoutSize NOTIFY frameOrientationChanged FINAL)
    Q_PROPERTY(double bottomInset READ bottomInset NOTIFY bottomInsetChanged FINAL)
    Q_PROPERTY(double backZoom READ backZoom NOTIFY backZoomChanged FINAL)
    Q_PROPERTY(double frontZoom READ frontZoom NOTIFY frontZoomChanged FINAL)
    Q_PROPERTY(kestrel::ZoomRange backZoomRange READ backZoomRange NOTIFY backZoomRangeChanged FINAL)
    Q_PROPERTY(kestrel::ZoomRange frontZoomRange READ frontZoomRange NOTIFY frontZoomRangeChanged FINAL)
    Q_PROPERTY(kestrel::PipLayoutState::ZoomTarget zoomTarget READ zoomTarget NOTIFY zoomTargetChanged FINAL)
    Q_PROPERTY(double targetZoom READ targetZoom WRITE setTargetZoom NOTIFY targetZoomChanged FINAL)
    Q_PROPERTY(double zoomSliderPosition READ zoomSliderPosition WRITE setZoomSliderPosition NOTIFY targetZoomChanged FINAL)
public:
    enum class PipShape { circle, square, portrait };
    Q_ENUM(PipShape)
    enum class ZoomTarget { main, pip };
    Q_ENUM(ZoomTarget)

    struct Hooks {
        // Puts the torches where the flash mode says (after a swap).
        std::function<void()> applyTorches;
    };

    // Pushes the initial size, shape, opacity, border width and colour into
    // the engine's composition. `haptics` and `preferences` outlive this.
    PipLayoutState(std::shared_ptr<CameraEngine> engine, std::shared_ptr<CaptureSessionCoordinator> coordinator,
                   Preferences& preferences, HapticsManager& haptics, QSizeF screenSize, Hooks hooks,
                   QObject* parent = nullptr);
    ~PipLayoutState() override;

    bool isFrontFullScreen() const { return isFrontFullScreen_; }
    PipShape pipShape() const { return pipShape_; }
    double pipSize() const { return pipSize_; }
    QSizeF pipOffset() const { return pipOffset_; }
    double pipOpacity() const { return pipOpacity_; }
    double pipBorderWidth() const { return pipBorderWidth_; }
    QColor pipBorderColor() const { return pipBorderColor_; }
    CameraLayout cameraLayout() const { return cameraLayout_; }
    double splitRatio() const { return splitRatio_; }
    FrameOrientation frameOrientation() const { return frameOrientation_; }
    bool isLandscapeFrame() const { return frameOrientation_ == FrameOrientation::landscape; }
    // The composed frame in layout points, the unit of the window's size and
    // offset and of the split's panes: its shorter side is 390 points, the
    // width the sizes were chosen for. The screen scales this whole to fit,
    // so the layout, and with it the recording, does not change when the
    // window is resized.
    QSizeF frameLayoutSize() const { return frameLayoutSize(frameOrientation_); }
    static QSizeF frameLayoutSize(FrameOrientation orientation);
    double bottomInset() const { return bottomInset_; }
    double backZoom() const { return backZoom_; }
    double frontZoom() const { return frontZoom_; }
    ZoomRange backZoomRange() const { return backZoomRange_; }
    ZoomRange frontZoomRange() const { return frontZoomRange_; }
    ZoomTarget zoomTarget() const { return zoomTarget_; }
    QSizeF viewportSize() const { return viewportSize_; }
    bool didPlaceInitialPip() const { return didPlaceInitialPip_; }
    // Whether the last offset change asked the view to animate (spring).
    bool lastOffsetChangeAnimated() const { return lastOffsetChangeAnimated_; }

    // Publish, then write the composition; shape and size re-clamp the offset.
    void setPipShape(PipShape shape);
    void setPipSize(double points);
    void setPipOffset(QSizeF offset);
    void setPipOpacity(double opacity);
    // Published as set; composed clamped into 0…5.
    void setPipBorderWidth(double points);
    void setPipBorderColor(const QColor& color);
    void setCameraLayout(CameraLayout layout);
    void setSplitRatio(double ratio);
    // Turns the frame; the window is placed afresh in the turned frame. False
    // (nothing changes) while a recording or a stream runs.
    bool setFrameOrientation(FrameOrientation orientation);

    // Measurements from the screen; the first of each, together, place the
    // PiP once. A viewport with a dimension ≤ 0 is ignored.
    void updateViewportSize(double width, double height);
    void updateBottomInset(double height);
    void clampPipOffset(bool animated);
    // The nearest offset the window may take for the current shape and size;
    // changes nothing.
    QSizeF clampedPipOffset(QSizeF offset) const;
    // The composition's geometry for the current viewport and inset.
    void pushMapper();

    void swapCameras();
    void toggleZoomTarget();
    // Adds `delta` to the target zoom within the target range.
    void stepZoom(double delta);
    double targetZoom() const;
    // Published unclamped; the device clamps into its range.
    void setTargetZoom(double zoom);
    double zoomSliderPosition() const;
    void setZoomSliderPosition(double position);

    // After a session start: the cameras' ranges, a zoom of exactly 1.0
    // replaced by the camera's own factor, both zooms applied at once.
    void applySessionZoom();

    // The logarithmic zoom slider over [lo, hi].
    static double sliderFactor(double position, double lo, double hi);
    static double sliderPosition(double zoom, double lo, double hi);

signals:
    void isFrontFullScreenChanged();
    void pipShapeChanged();
    void pipSizeChanged();
    void pipOffsetChanged();
    void pipOpacityChanged();
    void pipBorderWidthChanged();
    void pipBorderColorChanged();
    void cameraLayoutChanged();
    void splitRatioChanged();
    void frameOrientationChanged();
    void bottomInsetChanged();
    void backZoomChanged();
    void frontZoomChanged();
    void backZoomRangeChanged();
    void frontZoomRangeChanged();
    void zoomTargetChanged();
    void targetZoomChanged();

private:
    void placeInitialPipIfReady();
    void setPipOffsetValue(QSizeF offset, bool animated);
    void setBackZoom(double zoom);
    void setFrontZoom(double zoom);
    CameraPosition targetCamera() const;
    ZoomRange targetRange() const;
    void lightImpact();

    std::shared_ptr<CameraEngine> engine_;
    std::shared_ptr<CaptureSessionCoordinator> coordinator_;
    Preferences& preferences_;
    HapticsManager& haptics_;
    Hooks hooks_;

    bool isFrontFullScreen_ = false;
    PipShape pipShape_ = PipShape::portrait;
    double pipSize_ = 200;
    QSizeF pipOffset_{0, 0};
    double pipOpacity_ = 1.0;
    double pipBorderWidth_ = 2.0;
    QColor pipBorderColor_ = Qt::white;
    CameraLayout cameraLayout_ = CameraLayout::pip;
    double splitRatio_ = 0.5;
    FrameOrientation frameOrientation_ = FrameOrientation::portrait;
    bool didPlaceInitialPip_ = false;
    bool didMeasureViewport_ = false;
    bool didMeasureBottomInset_ = false;
    QSizeF viewportSize_;
    double bottomInset_ = 0;
    double backZoom_ = 1.0;
    double frontZoom_ = 1.0;
    ZoomRange backZoomRange_;
    ZoomRange frontZoomRange_;
    ZoomTarget zoomTarget_ = ZoomTarget::main;
    bool lastOffsetChangeAnimated_ = false;
};

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::CameraLayout)
