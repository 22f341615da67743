#include "features/camera/CameraPreviewItem.h"

#include "platform/camera/VideoPreviewLayer.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QSGTransformNode>
#include <QtGui/private/qrhi_p.h>

#include <libyuv/convert_argb.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>
#include <cstring>
#include <mutex>
#include <vector>

namespace kestrel {

// One item's end of a layer's frame notifications. The capture thread sets
// the flags; `item` is read on the GUI thread only.
struct PreviewFrameSignal {
    std::atomic<bool> newFrame{false};
    std::atomic<bool> queued{false};
    QPointer<CameraPreviewItem> item;
};

// A layer has one frame listener, but several items may show the same layer
// for a moment (while the cameras swap places): the listener fans out to every
// attached item. Registered per layer on the GUI thread; notify() runs on the
// capture thread.
struct PreviewLayerFanout {
    std::weak_ptr<VideoPreviewLayer> layer;
    std::mutex mutex;
    std::vector<std::shared_ptr<PreviewFrameSignal>> listeners; // guarded by mutex

    void notify()
    {
        std::lock_guard lock(mutex);
        for (const auto& signal : listeners) {
            signal->newFrame.store(true, std::memory_order_release);
            // Coalesced: while one update is queued, later frames only set the flag.
            if (signal->queued.exchange(true, std::memory_order_acq_rel))
                continue;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [signal] {
                    signal->queued.store(false, std::memory_order_release);
                    if (CameraPreviewItem* item = signal->item.data())
                        item->onFrameSignalled();
                },
                Qt::QueuedConnection);
        }
    }
};

// The software path's buffers, re-used between frames; re-allocated only when a size changes.
struct SoftwareScratch {
    std::vector<std::uint8_t> nv12; // the part, scaled down
    std::vector<std::uint8_t> argb; // the same, converted, before turning
};

namespace {

// GUI thread only: the fan-out of each layer that is on screen.
std::vector<std::weak_ptr<PreviewLayerFanout>>& fanouts()
{
    static std::vector<std::weak_ptr<PreviewLayerFanout>> registry;
    return registry;
}

std::shared_ptr<PreviewLayerFanout> fanoutFor(const PreviewLayerRef& layer)
{
    auto& registry = fanouts();
    std::erase_if(registry, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : registry) {
        auto fanout = weak.lock();
        if (fanout && fanout->layer.lock() == layer)
            return fanout;
    }
    auto fanout = std::make_shared<PreviewLayerFanout>();
    fanout->layer = layer;
    // The layer keeps the fan-out alive while it is installed; the last item
    // to leave removes it.
    layer->setFrameListener([fanout] { fanout->notify(); });
    registry.push_back(fanout);
    return fanout;
}

// Where the picture goes in the item and which part of the frame it shows.
struct Placement {
    QRectF target;  // item coordinates
    QRectF source;  // frame pixels
};

Placement place(const QRectF& bounds, int frameWidth, int frameHeight, CameraPreviewItem::Gravity gravity)
{
    const double fw = frameWidth;
    const double fh = frameHeight;
    if (gravity == CameraPreviewItem::Gravity::AspectFit) {
        const double scale = std::min(bounds.width() / fw, bounds.height() / fh);
        const QSizeF size(fw * scale, fh * scale);
        return {QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size), QRectF(0, 0, fw, fh)};
    }
    // Aspect fill: crop the frame's centre to the item's aspect ratio.
    const double scale = std::max(bounds.width() / fw, bounds.height() / fh);
    const QSizeF visible(std::min(fw, bounds.width() / scale), std::min(fh, bounds.height() / scale));
    return {bounds, QRectF((fw - visible.width()) / 2, (fh - visible.height()) / 2, visible.width(), visible.height())};
}

// ---- GPU path -------------------------------------------------------------

// One plane of the frame as a texture of its own, re-used while the size stays.
class PlaneTexture final : public QSGTexture {
public:
    explicit PlaneTexture(QRhiTexture::Format format)
        : format_(format)
    {
        setFiltering(QSGTexture::Linear);
        setHorizontalWrapMode(QSGTexture::ClampToEdge);
        setVerticalWrapMode(QSGTexture::ClampToEdge);
    }
    ~PlaneTexture() override
    {
        if (texture_)
            texture_->deleteLater();
    }

    qint64 comparisonKey() const override { return qint64(reinterpret_cast<quintptr>(this)); }
    QRhiTexture* rhiTexture() const override { return texture_; }
    QSize textureSize() const override { return size_; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }

    // Render thread. `data` must stay valid until the batch has been submitted.
    void upload(QRhi* rhi, QRhiResourceUpdateBatch* batch, QSize size, const std::uint8_t* data, int stride)
    {
        if (!texture_ || size_ != size) {
            if (!texture_)
                texture_ = rhi->newTexture(format_, size);
            else
                texture_->setPixelSize(size);
            size_ = size;
            if (!texture_->create())
                return;
        }
        QRhiTextureSubresourceUploadDescription plane(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), stride * size.height()));
        plane.setDataStride(quint32(stride));
        batch->uploadTexture(texture_, QRhiTextureUploadEntry(0, 0, plane));
    }

private:
    QRhiTexture::Format format_;
    QRhiTexture* texture_ = nullptr;
    QSize size_;
};

class Nv12Material final : public QSGMaterial {
public:
    // Never merged with other nodes: the shader's corner rounding works in
    // the item's own coordinates, which a merged batch would pre-transform.
    Nv12Material() { setFlag(NoBatching); }

    QSGMaterialType* type() const override
    {
        static QSGMaterialType type;
        return &type;
    }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override
    {
        const auto a = reinterpret_cast<quintptr>(this);
        const auto b = reinterpret_cast<quintptr>(other);
        return a == b ? 0 : (a < b ? -1 : 1);
    }

    // Render thread: uploads the pending frame once, keeping it alive until
    // the next one replaces it (the upload reads it without a copy).
    void commit(QRhi* rhi, QRhiResourceUpdateBatch* batch)
    {
        if (!pending)
            return;
        const PixelBuffer& frame = *pending;
        luma.upload(rhi, batch, QSize(frame.width(), frame.height()), frame.data(0), frame.stride(0));
        chroma.upload(rhi, batch, QSize((frame.width() + 1) / 2, (frame.height() + 1) / 2), frame.data(1),
                      frame.stride(1));
        uploaded = std::move(pending);
    }

    ConstPixelBufferRef pending;
    ConstPixelBufferRef uploaded;
    PlaneTexture luma{QRhiTexture::R8};
    PlaneTexture chroma{QRhiTexture::RG8};
    float radius = 0;
    QRectF clipRect;
};

// Uniform block (std140): mat4 qt_Matrix, float qt_Opacity, float radius,
// vec4 clipRect at 80.
class Nv12Shader final : public QSGMaterialShader {
public:
    Nv12Shader()
    {
        setShaderFileName(VertexStage, QStringLiteral(":/kestrel/shaders/nv12.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/kestrel/shaders/nv12.frag.qsb"));
    }

    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override
    {
        QByteArray* buffer = state.uniformData();
        char* data = buffer->data();
        if (state.isMatrixDirty())
            std::memcpy(data, state.combinedMatrix().constData(), 64);
        if (state.isOpacityDirty()) {
            const float opacity = state.opacity();
            std::memcpy(data + 64, &opacity, 4);
        }
        const auto* material = static_cast<Nv12Material*>(newMaterial);
        const float clip[4] = {float(material->clipRect.x()), float(material->clipRect.y()),
                               float(material->clipRect.width()), float(material->clipRect.height())};
        std::memcpy(data + 68, &material->radius, 4);
        std::memcpy(data + 80, clip, sizeof clip);
        return true;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* newMaterial,
                            QSGMaterial*) override
    {
        auto* material = static_cast<Nv12Material*>(newMaterial);
        material->commit(state.rhi(), state.resourceUpdateBatch());
        *texture = binding == 1 ? static_cast<QSGTexture*>(&material->luma) : &material->chroma;
    }
};

QSGMaterialShader* Nv12Material::createShader(QSGRendererInterface::RenderMode) const
{
    return new Nv12Shader;
}

class Nv12Node final : public QSGGeometryNode {
public:
    Nv12Node()
        : geometry_(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4)
    {
        geometry_.setDrawingMode(QSGGeometry::DrawTriangleStrip);
        setGeometry(&geometry_);
        setMaterial(&material_);
    }

    // `placement` is in the turned picture's pixels (`pictureSize`); the
    // texture coordinates undo the turn and the left-right flip.
    void update(const ConstPixelBufferRef& frame, bool fresh, const Placement& placement, QSizeF pictureSize,
                int rotationDegrees, bool flip, float radius)
    {
        if (fresh)
            material_.pending = frame;
        const double u0 = placement.source.left() / pictureSize.width();
        const double u1 = placement.source.right() / pictureSize.width();
        const double v0 = placement.source.top() / pictureSize.height();
        const double v1 = placement.source.bottom() / pictureSize.height();
        // A point of the shown picture to the sensor frame: the picture is the
        // frame turned clockwise, then flipped.
        auto sensor = [&](double u, double v) {
            if (flip)
                u = 1 - u;
            switch (rotationDegrees) {
            case 90: return QPointF(v, 1 - u);
            case 180: return QPointF(1 - u, 1 - v);
            case 270: return QPointF(1 - v, u);
            default: return QPointF(u, v);
            }
        };
        const QRectF& t = placement.target;
        auto* vertices = geometry_.vertexDataAsTexturedPoint2D();
        const QPointF corners[4] = {sensor(u0, v0), sensor(u0, v1), sensor(u1, v0), sensor(u1, v1)};
        const QPointF positions[4] = {t.topLeft(), t.bottomLeft(), t.topRight(), t.bottomRight()};
        for (int i = 0; i < 4; ++i)
            vertices[i].set(float(positions[i].x()), float(positions[i].y()), float(corners[i].x()),
                            float(corners[i].y()));
        material_.radius = radius;
        material_.clipRect = placement.target;
        material_.setFlag(QSGMaterial::Blending, radius > 0);
        markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    }

private:
    QSGGeometry geometry_;
    Nv12Material material_;
};

// ---- software path --------------------------------------------------------

// The part of the sensor frame a shown part (normalized, in the picture the
// frame becomes when turned clockwise by `degrees` and then flipped) comes
// from, normalized.
QRectF sensorPart(const QRectF& shown, int degrees, bool flip)
{
    double u0 = shown.left();
    double u1 = shown.right();
    if (flip)
        std::tie(u0, u1) = std::pair(1 - u1, 1 - u0);
    const double v0 = shown.top();
    const double v1 = shown.bottom();
    switch (degrees) {
    case 90: return QRectF(QPointF(v0, 1 - u1), QPointF(v1, 1 - u0));
    case 180: return QRectF(QPointF(1 - u1, 1 - v1), QPointF(1 - u0, 1 - v0));
    case 270: return QRectF(QPointF(1 - v1, u0), QPointF(1 - v0, u1));
    default: return QRectF(QPointF(u0, v0), QPointF(u1, v1));
    }
}

// Converts `part` (frame pixels) of the sensor frame into `image`: scaled down
// to `pixels` (its size on screen once turned; never scaled up, the painter
// does that for free), turned clockwise by `degrees`, the corners outside
// `radius` (image pixels) cleared. Left-right flipping is the node's job.
void convertPart(const PixelBuffer& frame, const QRectF& part, int degrees, QSize pixels, double radius,
                 SoftwareScratch& scratch, QImage& image)
{
    // Even-aligned for the chroma.
    const int x = std::clamp(int(part.x()) & ~1, 0, frame.width() - 2);
    const int y = std::clamp(int(part.y()) & ~1, 0, frame.height() - 2);
    const int w = std::clamp((int(std::ceil(part.width())) + 1) & ~1, 2, frame.width() - x);
    const int h = std::clamp((int(std::ceil(part.height())) + 1) & ~1, 2, frame.height() - y);
    const std::uint8_t* lumaIn = frame.data(0) + y * frame.stride(0) + x;
    const std::uint8_t* chromaIn = frame.data(1) + (y / 2) * frame.stride(1) + x;
    int lumaStride = frame.stride(0);
    int chromaStride = frame.stride(1);
    const bool turned = degrees == 90 || degrees == 270;
    const QSize unturned = turned ? pixels.transposed() : pixels;
    const int outW = std::clamp((unturned.width() + 1) & ~1, 2, w);
    const int outH = std::clamp((unturned.height() + 1) & ~1, 2, h);
    if (outW < w || outH < h) {
        scratch.nv12.resize(std::size_t(outW) * outH * 3 / 2);
        std::uint8_t* luma = scratch.nv12.data();
        std::uint8_t* chroma = luma + std::size_t(outW) * outH;
        libyuv::NV12Scale(lumaIn, lumaStride, chromaIn, chromaStride, w, h, luma, outW, chroma, outW, outW, outH,
                          libyuv::kFilterBilinear);
        lumaIn = luma;
        chromaIn = chroma;
        lumaStride = chromaStride = outW;
    }
    const QSize shown = turned ? QSize(outH, outW) : QSize(outW, outH);
    if (image.size() != shown)
        image = QImage(shown, QImage::Format_ARGB32_Premultiplied);
    if (degrees == 0) {
        libyuv::NV12ToARGBMatrix(lumaIn, lumaStride, chromaIn, chromaStride, image.bits(), int(image.bytesPerLine()),
                                 &libyuv::kYuvH709Constants, outW, outH);
    } else {
        scratch.argb.resize(std::size_t(outW) * outH * 4);
        libyuv::NV12ToARGBMatrix(lumaIn, lumaStride, chromaIn, chromaStride, scratch.argb.data(), outW * 4,
                                 &libyuv::kYuvH709Constants, outW, outH);
        libyuv::ARGBRotate(scratch.argb.data(), outW * 4, image.bits(), int(image.bytesPerLine()), outW, outH,
                           static_cast<libyuv::RotationMode>(degrees));
    }
    if (radius > 0) {
        const QRectF all(0, 0, shown.width(), shown.height());
        QPainterPath outside;
        outside.addRect(all);
        QPainterPath inside;
        inside.addRoundedRect(all, radius, radius);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(outside.subtracted(inside), Qt::transparent);
    }
}

// The item's node: black behind the picture where the picture does not
// cover the item (no frame, aspect-fit bars), and the picture. A transform
// node (identity) rather than a plain one: the software renderer places
// children added later under a plain node at the window's origin.
class PreviewRootNode final : public QSGTransformNode {
public:
    QSGRectangleNode* backdrop = nullptr;
    QSGNode* picture = nullptr;
};

} // namespace

CameraPreviewItem::CameraPreviewItem(QQuickItem* parent)
    : QQuickItem(parent)
    , signal_(std::make_shared<PreviewFrameSignal>())
    , softwareScratch_(std::make_unique<SoftwareScratch>())
{
    signal_->item = this;
    setFlag(ItemHasContents, true);
}

CameraPreviewItem::~CameraPreviewItem()
{
    detach();
}

void CameraPreviewItem::setPreviewLayer(const PreviewLayerRef& layer)
{
    if (layer == layer_)
        return;
    detach();
    layer_ = layer;
    attach();
    signal_->newFrame.store(true, std::memory_order_release);
    if (hasFrame_) {
        hasFrame_ = false;
        emit hasFrameChanged();
    }
    emit previewLayerChanged();
    update();
}

void CameraPreviewItem::attach()
{
    if (!layer_)
        return;
    fanout_ = fanoutFor(layer_);
    std::lock_guard lock(fanout_->mutex);
    fanout_->listeners.push_back(signal_);
}

void CameraPreviewItem::detach()
{
    if (!fanout_)
        return;
    bool last = false;
    {
        std::lock_guard lock(fanout_->mutex);
        std::erase(fanout_->listeners, signal_);
        last = fanout_->listeners.empty();
    }
    if (last) {
        if (auto layer = fanout_->layer.lock())
            layer->setFrameListener({});
    }
    fanout_.reset();
}

void CameraPreviewItem::setGravity(Gravity gravity)
{
    if (gravity == gravity_)
        return;
    gravity_ = gravity;
    emit gravityChanged();
    update();
}

void CameraPreviewItem::setMirrored(bool mirrored)
{
    if (mirrored == mirrored_)
        return;
    mirrored_ = mirrored;
    emit mirroredChanged();
    update();
}

void CameraPreviewItem::setRadius(double radius)
{
    if (qFuzzyCompare(radius, radius_))
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void CameraPreviewItem::onFrameSignalled()
{
    if (!hasFrame_ && layer_) {
        hasFrame_ = true;
        emit hasFrameChanged();
    }
    update();
}

void CameraPreviewItem::releaseResources()
{
    // The window's scene graph is going away; the nodes go with it.
    shownBuffer_.reset();
}

QSGNode* CameraPreviewItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    QQuickWindow* win = window();
    auto* root = static_cast<PreviewRootNode*>(oldNode);
    if (!root) {
        root = new PreviewRootNode;
        shownBuffer_.reset();
    }
    const QRectF bounds = boundingRect();

    // Both paths start from the sensor frame and turn it while drawing: the
    // GPU path in its texture coordinates, the software path after scaling
    // it down to its size on screen. Neither asks the layer for a turned copy.
    ConstPixelBufferRef frame;
    if (layer_) {
        if (signal_->newFrame.exchange(false, std::memory_order_acq_rel) || !shownBuffer_) {
            const auto sensor = layer_->latestSensorFrame();
            frame = sensor.frame.buffer;
            shownRotation_ = sensor.rotationDegrees;
            shownLayerMirrors_ = sensor.mirrored;
        } else {
            frame = shownBuffer_;
        }
    }
    if (!frame || frame->format() != PixelFormat::nv12 || bounds.isEmpty()) {
        if (root->picture) {
            root->removeChildNode(root->picture);
            delete root->picture;
            root->picture = nullptr;
        }
        shownBuffer_.reset();
        updateBackdrop(root, bounds, QRectF());
        return root;
    }
    bool fresh = frame != shownBuffer_;
    shownBuffer_ = frame;
    const bool turned = shownRotation_ == 90 || shownRotation_ == 270;
    const QSizeF pictureSize = turned ? QSizeF(frame->height(), frame->width()) : QSizeF(frame->width(), frame->height());
    const Placement placement = place(bounds, int(pictureSize.width()), int(pictureSize.height()), gravity_);
    const double radius = std::min({radius_, placement.target.width() / 2, placement.target.height() / 2});
    // The connection's mirroring, else the item's; the sensor frame has neither yet.
    const bool flip = shownLayerMirrors_ || mirrored_;
    updateBackdrop(root, bounds, placement.target);

    const bool created = !root->picture;
    if (win->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        auto* node = static_cast<QSGImageNode*>(root->picture);
        if (created) {
            node = win->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        const QSize pixels = (placement.target.size() * win->effectiveDevicePixelRatio()).toSize();
        if (fresh || created || placement.source != softwareSource_ || radius != softwareRadius_
            || pixels != softwarePixels_) {
            const QRectF shown(placement.source.x() / pictureSize.width(), placement.source.y() / pictureSize.height(),
                               placement.source.width() / pictureSize.width(),
                               placement.source.height() / pictureSize.height());
            const QRectF part = sensorPart(shown, shownRotation_, flip);
            convertPart(*frame,
                        QRectF(part.x() * frame->width(), part.y() * frame->height(), part.width() * frame->width(),
                               part.height() * frame->height()),
                        shownRotation_, pixels, radius * pixels.width() / placement.target.width(), *softwareScratch_,
                        softwareImage_);
            softwareSource_ = placement.source;
            softwareRadius_ = radius;
            softwarePixels_ = pixels;
            node->setTexture(win->createTextureFromImage(softwareImage_));
            node->setSourceRect(QRectF(QPointF(0, 0), softwareImage_.size()));
        }
        node->setRect(placement.target);
        node->setTextureCoordinatesTransform(flip ? QSGImageNode::MirrorHorizontally : QSGImageNode::NoTransform);
        if (created) {
            // Appended once it has its texture: the software renderer reads it at once.
            root->picture = node;
            root->appendChildNode(node);
        }
        return root;
    }

    auto* node = static_cast<Nv12Node*>(root->picture);
    if (created)
        node = new Nv12Node;
    node->update(frame, fresh || created, placement, pictureSize, shownRotation_, flip, float(radius));
    if (created) {
        root->picture = node;
        root->appendChildNode(node);
    }
    return root;
}

void CameraPreviewItem::updateBackdrop(QSGNode* rootNode, const QRectF& bounds, const QRectF& picture)
{
    auto* root = static_cast<PreviewRootNode*>(rootNode);
    // A rounded picture leaves its corners to what lies below; a covering
    // one needs nothing behind it (and drawing nothing there saves a fill).
    const bool needed = radius_ <= 0 && !picture.contains(bounds);
    if (!needed) {
        if (root->backdrop) {
            root->removeChildNode(root->backdrop);
            delete root->backdrop;
            root->backdrop = nullptr;
        }
        return;
    }
    if (!root->backdrop) {
        root->backdrop = window()->createRectangleNode();
        root->backdrop->setColor(Qt::black);
        root->backdrop->setRect(bounds);
        root->prependChildNode(root->backdrop);
    }
    root->backdrop->setRect(bounds);
}

} // namespace kestrel
