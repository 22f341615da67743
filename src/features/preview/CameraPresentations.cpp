/*
 * Turns the closing of previews and alerts into updates of the camera store and, for previews, a
 * delayed review request. The store pointer may be null: its updates are then skipped, while the
 * review request is still made. Captured photos are handed to QML as images laid over the store's
 * buffers, without copying pixels.
 */
#include "features/preview/CameraPresentations.h"

#include "features/app/AppServices.h"
#include "features/camera/CameraStore.h"
#include "platform/SystemLinks.h"
#include "platform/Preferences.h"

#include <QImage>

namespace kestrel {

namespace {

// An image over a BGRA buffer's pixels, keeping the buffer alive as long as
// the image (and its copies) exist.
QImage imageOver(const PixelBufferRef& buffer)
{
    // A missing or unsuitable buffer gives a null image, which photoImages() leaves out.
    if (!buffer || buffer->format() != PixelFormat::bgra || buffer->width() <= 0 || buffer->height() <= 0)
        return {};
    // A QImage over foreign memory does not own it, so this heap-held reference does; the cleanup
    // function deletes it when the last image sharing the data goes.
    auto* keep = new PixelBufferRef(buffer);
    return QImage(
        buffer->data(0), buffer->width(), buffer->height(), buffer->stride(0), QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<PixelBufferRef*>(info); }, keep);
}

} // namespace

CameraPresentations::CameraPresentations(QObject* parent)
    : QObject(parent)
{
    // Read once, at construction: a later change to the preference does not reach this helper.
    if (AppServices* services = AppServices::instance())
        reviewHelper_.setReviewPageUrl(services->preferences().stringValue(QLatin1String(reviewPageUrlKey)).value_or(QString()));
    // The handler is held outside this object, so it captures a guarded pointer and does nothing
    // once the object is gone.
    QPointer<CameraPresentations> self(this);
    systemlinks::setAppSettingsHandler([self] {
        if (self)
            emit self->appSettingsRequested();
    });
}

CameraPresentations::~CameraPresentations()
{
    systemlinks::setAppSettingsHandler({});
}

void CameraPresentations::setStore(CameraStore* store)
{
    if (store_ == store)
        return;
    store_ = store;
    emit storeChanged();
}

void CameraPresentations::setReviewDelay(double seconds)
{
    if (reviewDelay_ == seconds)
        return;
    reviewDelay_ = seconds;
    emit reviewDelayChanged();
}

void CameraPresentations::videoPreviewDismissed()
{
    if (store_)
        store_->setShowPreview(false);
    reviewHelper_.triggerAfterDelay(reviewDelay_);
}

void CameraPresentations::photoPreviewDismissed()
{
    if (store_)
        store_->setShowPhotoPreview(false);
    reviewHelper_.triggerAfterDelay(reviewDelay_);
}

void CameraPresentations::liveAlertDismissed()
{
    if (store_)
        store_->setLiveAlertValue(LiveAlertItem{});
}

void CameraPresentations::saveAlertDismissed()
{
    if (store_)
        store_->setSaveAlertValue(LiveAlertItem{});
}

QVariantList CameraPresentations::photoImages() const
{
    QVariantList images;
    if (!store_ || !store_->photoTriple())
        return images;
    const PhotoTriple& triple = *store_->photoTriple();
    for (const PixelBufferRef& buffer : {triple.composed, triple.full, triple.pip}) {
        // Pages close up over gaps: with no full image, the PiP becomes the second page instead of
        // the third.
        const QImage image = imageOver(buffer);
        if (!image.isNull())
            images.append(image);
    }
    return images;
}

} // namespace kestrel
