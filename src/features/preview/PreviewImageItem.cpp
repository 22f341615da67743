/*
 * Keeps one image and paints it at the largest size that fits the item without distortion, leaving
 * the margins unpainted.
 */
#include "features/preview/PreviewImageItem.h"

#include <QPainter>

namespace kestrel {

PreviewImageItem::PreviewImageItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void PreviewImageItem::setImage(const QImage& image)
{
    // Copies of a QImage share their cache key, so setting the same image again causes no repaint;
    // equal pixels in separate storage count as new.
    if (image_.cacheKey() == image.cacheKey())
        return;
    image_ = image;
    setImplicitSize(image_.width(), image_.height());
    emit imageChanged();
    update();
}

void PreviewImageItem::paint(QPainter* painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}

} // namespace kestrel
