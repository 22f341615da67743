/*
 * Takes video frames from a sink and paints the newest one inside the item. frameArrived() stores
 * the frame in pending_ and requests a repaint; paint() takes it out, has convert() turn it into
 * image_, and draws that. Frames that arrive between two paints replace each other, so only the
 * last is converted. When nothing new is pending, paint() draws image_ again.
 */
#include "features/preview/MovieFrameItem.h"

#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QVideoSink>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace kestrel {

MovieFrameItem::MovieFrameItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , sink_(new QVideoSink(this))
{
    setOpaquePainting(false);
    // Direct, so frameArrived() runs on the delivering thread; a queued connection would post one
    // event per frame.
    connect(sink_, &QVideoSink::videoFrameChanged, this, &MovieFrameItem::frameArrived, Qt::DirectConnection);
}

MovieFrameItem::~MovieFrameItem()
{
    // The sink is a child that ~QObject deletes, after mutex_ and pending_ are gone, so it must
    // stop calling frameArrived() here.
    disconnect(sink_, nullptr, this, nullptr);
}

void MovieFrameItem::frameArrived(const QVideoFrame& frame)
{
    {
        QMutexLocker lock(&mutex_);
        pending_ = frame;
    }
    if (updateQueued_.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [self = QPointer<MovieFrameItem>(this)] {
        if (!self)
            return;
        // Cleared before update(), so a frame arriving from now on queues its own repaint.
        self->updateQueued_ = false;
        if (!self->hasFrame_) {
            self->hasFrame_ = true;
            emit self->hasFrameChanged();
        }
        self->update();
    }, Qt::QueuedConnection);
}

void MovieFrameItem::convert(QVideoFrame frame)
{
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly))
        return;
    const int w = frame.width(), h = frame.height();
    // Reallocates only when the frame size changes; otherwise the conversion overwrites the
    // previous picture in place.
    if (image_.width() != w || image_.height() != h)
        image_ = QImage(w, h, QImage::Format_RGB32);
    uchar* out = image_.bits();
    const int outStride = int(image_.bytesPerLine());
    bool done = true;
    switch (frame.pixelFormat()) {
    case QVideoFrameFormat::Format_NV12:
        libyuv::NV12ToARGBMatrix(frame.bits(0), frame.bytesPerLine(0), frame.bits(1), frame.bytesPerLine(1), out,
                                 outStride, &libyuv::kYuvH709Constants, w, h);
        break;
    case QVideoFrameFormat::Format_YUV420P:
        libyuv::I420ToARGBMatrix(frame.bits(0), frame.bytesPerLine(0), frame.bits(1), frame.bytesPerLine(1),
                                 frame.bits(2), frame.bytesPerLine(2), out, outStride, &libyuv::kYuvH709Constants, w, h);
        break;
    case QVideoFrameFormat::Format_BGRA8888:
    case QVideoFrameFormat::Format_BGRX8888:
        // B, G, R, A in memory: the layout of RGB32 on little-endian machines.
        libyuv::ARGBCopy(frame.bits(0), frame.bytesPerLine(0), out, outStride, w, h);
        break;
    case QVideoFrameFormat::Format_RGBA8888:
    case QVideoFrameFormat::Format_RGBX8888:
        libyuv::ABGRToARGB(frame.bits(0), frame.bytesPerLine(0), out, outStride, w, h);
        break;
    default:
        done = false;
        break;
    }
    frame.unmap();
    if (!done)
        image_ = frame.toImage().convertToFormat(QImage::Format_RGB32); // unusual formats only
}

void MovieFrameItem::paint(QPainter* painter)
{
    QVideoFrame frame;
    {
        QMutexLocker lock(&mutex_);
        // Taking the frame out under the lock and converting it outside keeps the delivering
        // thread from waiting for the conversion.
        frame = std::exchange(pending_, QVideoFrame());
    }
    if (frame.isValid())
        convert(std::move(frame));
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    // A 1920x1080 frame in a 400x400 item becomes 400x225, drawn 87.5 below the top edge.
    const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}

} // namespace kestrel
