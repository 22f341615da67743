#pragma once

#ifndef Q_MOC_RUN
#include "features/camera/CameraStore.h"
#endif

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrel {

class VideoPreviewLayer;
struct PreviewFrameSignal;
struct PreviewLayerFanout;
struct SoftwareScratch;

// Shows a camera preview layer's newest frame, black without a layer or
// before its first frame.
//
// With a hardware scene graph the sensor frame's NV12 planes go to the GPU
// as two textures (R8 luma, RG8 chroma; re-used while the size stays), the
// texture coordinates turn and mirror it as the layer's connection says, and
// a fragment shader converts it (BT.709 video range): no copy on the CPU.
// With the software scene graph the visible part of the sensor frame is
// scaled down to its size on screen, converted and turned on the CPU into a
// re-used image.
//
// Threads: properties are set on the GUI thread. The layer's frame listener
// runs on the capture thread; it only marks a new frame and queues one
// update() to the GUI thread (at most one pending). updatePaintNode() (render
// thread, GUI blocked) takes the layer's latest frame. Destruction detaches
// from the layer; an update still queued finds the item gone and does nothing.
class CameraPreviewItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::PreviewLayerRef previewLayer READ previewLayer WRITE setPreviewLayer NOTIFY previewLayerChanged FINAL)
    Q_PROPERTY(Gravity gravity READ gravity WRITE setGravity NOTIFY gravityChanged FINAL)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged FINAL)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged FINAL)
public:
    enum class Gravity { AspectFill, AspectFit };
    Q_ENUM(Gravity)

    explicit CameraPreviewItem(QQuickItem* parent = nullptr);
    ~CameraPreviewItem() override;

    PreviewLayerRef previewLayer() const { return layer_; }
    // Attaching the layer already shown does nothing; null shows black.
    void setPreviewLayer(const PreviewLayerRef& layer);
    Gravity gravity() const { return gravity_; }
    void setGravity(Gravity gravity);
    // Mirror left-right, unless the layer's connection already mirrors.
    bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);
    // Corner radius of the picture in item units (half the shorter side: a circle).
    double radius() const { return radius_; }
    void setRadius(double radius);
    // Whether the current layer has delivered a frame since it was attached
    // (the next paint shows it).
    bool hasFrame() const { return hasFrame_; }

signals:
    void previewLayerChanged();
    void gravityChanged();
    void mirroredChanged();
    void radiusChanged();
    void hasFrameChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void releaseResources() override;

private:
    friend struct PreviewLayerFanout;
    void attach();
    void detach();
    void onFrameSignalled(); // GUI thread, from the queued listener call

    PreviewLayerRef layer_;
    Gravity gravity_ = Gravity::AspectFill;
    bool mirrored_ = false;
    double radius_ = 0;
    bool hasFrame_ = false;
    std::shared_ptr<PreviewFrameSignal> signal_;
    std::shared_ptr<PreviewLayerFanout> fanout_;

    // Render thread (GUI blocked) only.
    void updateBackdrop(QSGNode* root, const QRectF& bounds, const QRectF& picture);
    ConstPixelBufferRef shownBuffer_;
    int shownRotation_ = 0;          // clockwise degrees still to apply to shownBuffer_
    bool shownLayerMirrors_ = false; // the layer's connection mirrors
    QImage softwareImage_;
    QRectF softwareSource_;
    double softwareRadius_ = 0;
    QSize softwarePixels_;
    std::unique_ptr<SoftwareScratch> softwareScratch_;
};

} // namespace kestrel
