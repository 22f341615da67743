/*
 * Adapts the camera store to what the PiP flyouts bind to. Getters read the store on each call and
 * nothing is cached, so the store's change signals are simply forwarded as this object's own.
 * Without a store the getters fall back to portrait, 100 percent, a width of 0.0 and no selected
 * swatch, and writes are dropped.
 */
#include "features/camera/PipFlyoutModel.h"

#include "features/camera/CameraStore.h"
#include "features/shared/Theme.h"

#include <cmath>

namespace kestrel {

namespace {

using StoreShape = PipLayoutState::PipShape;

// Portrait leaves the switch and shares the final return, so a value outside the enum also maps to
// portrait rather than leaving the function without a result.
StoreShape toStore(PipFlyoutModel::Shape shape)
{
    switch (shape) {
    case PipFlyoutModel::Shape::Circle:
        return StoreShape::circle;
    case PipFlyoutModel::Shape::Square:
        return StoreShape::square;
    case PipFlyoutModel::Shape::Portrait:
        break;
    }
    return StoreShape::portrait;
}

} // namespace

PipFlyoutModel::PipFlyoutModel(QObject* parent) : QObject(parent) {}

CameraStore* PipFlyoutModel::store() const
{
    return store_;
}

void PipFlyoutModel::setStore(CameraStore* store)
{
    if (store_ == store)
        return;
    // The previous store's connections have to go first, or its changes would keep announcing
    // values that the getters now read from another store.
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    store_ = store;
    if (store) {
        connections_ << connect(store, &CameraStore::pipShapeChanged, this, &PipFlyoutModel::shapeChanged)
                     << connect(store, &CameraStore::pipOpacityChanged, this, &PipFlyoutModel::opacityChanged)
                     << connect(store, &CameraStore::pipBorderWidthChanged, this, &PipFlyoutModel::borderWidthChanged)
                     << connect(store, &CameraStore::pipBorderColorChanged, this, &PipFlyoutModel::borderColorChanged);
    }
    // Everything derived from the store may differ now, so each signal is sent, also when the new
    // store is null and the getters switch to their fallbacks.
    emit storeChanged();
    emit shapeChanged();
    emit opacityChanged();
    emit borderWidthChanged();
    emit borderColorChanged();
}

PipFlyoutModel::Shape PipFlyoutModel::shape() const
{
    // The pointer is a QPointer, so this also covers a store that has been destroyed since it was
    // set.
    if (!store_)
        return Shape::Portrait;
    switch (store_->pipShape()) {
    case StoreShape::circle:
        return Shape::Circle;
    case StoreShape::square:
        return Shape::Square;
    case StoreShape::portrait:
        break;
    }
    return Shape::Portrait;
}

void PipFlyoutModel::setShape(Shape shape)
{
    if (store_)
        store_->setPipShape(toStore(shape));
}

QString PipFlyoutModel::symbolFor(Shape shape)
{
    switch (shape) {
    case Shape::Circle:
        return QStringLiteral("circle");
    case Shape::Square:
        return QStringLiteral("square");
    case Shape::Portrait:
        break;
    }
    return QStringLiteral("rectangle.portrait");
}

QString PipFlyoutModel::textKeyFor(Shape shape)
{
    switch (shape) {
    case Shape::Circle:
        return QStringLiteral("camera.shape.circle");
    case Shape::Square:
        return QStringLiteral("camera.shape.square");
    case Shape::Portrait:
        break;
    }
    return QStringLiteral("camera.shape.portrait");
}

int PipFlyoutModel::percentFor(double opacity)
{
    // Truncated, not rounded: 0.999 reads 99. The small epsilon keeps values
    // the slider's 0.001 steps land on (0.29 = 0.28999…) from reading one less.
    return static_cast<int>(std::floor(opacity * 100.0 + 1e-9));
}

QString PipFlyoutModel::widthText(double width)
{
    // One decimal is kept even for whole widths: 2 reads "2.0".
    return QString::number(width, 'f', 1);
}

int PipFlyoutModel::opacityPercent() const
{
    return store_ ? percentFor(store_->pipOpacity()) : 100;
}

QString PipFlyoutModel::opacityText() const
{
    return QString::number(opacityPercent()) + u'%';
}

QString PipFlyoutModel::borderWidthText() const
{
    return widthText(store_ ? store_->pipBorderWidth() : 0.0);
}

QColor PipFlyoutModel::swatchColor(int index)
{
    // An index from QML may lie outside the palette. The cast value then matches no case and the
    // function returns an invalid QColor, which selectSwatch relies on to reject it.
    switch (static_cast<Swatch>(index)) {
    case Swatch::White:
        return QColor::fromRgbF(1, 1, 1, 1);
    case Swatch::Black:
        return QColor::fromRgbF(0, 0, 0, 1);
    case Swatch::Yellow:
        return QColor::fromRgbF(1, 1, 0, 1);
    case Swatch::Red:
        return QColor::fromRgbF(1, 0, 0, 1);
    case Swatch::Blue:
        return Theme::named(Theme::Named::systemBlue, true);
    case Swatch::Green:
        return Theme::named(Theme::Named::systemGreen, true);
    case Swatch::White50:
        return QColor::fromRgbF(1, 1, 1, 0.5);
    case Swatch::Black50:
        return QColor::fromRgbF(0, 0, 0, 0.5);
    }
    return {};
}

int PipFlyoutModel::selectedSwatch() const
{
    if (!store_)
        return -1;
    // Compared in 8-bit components: the store may hold the colour in another
    // spec (a colour read back from preferences) with the same value.
    const QRgb current = store_->pipBorderColor().rgba();
    // The alpha is part of the comparison, so White and White50 stay distinct. A colour that is
    // not in the palette gives -1, and no swatch is marked.
    for (int i = 0; i < swatchCount; ++i) {
        if (swatchColor(i).rgba() == current)
            return i;
    }
    return -1;
}

void PipFlyoutModel::selectSwatch(int index)
{
    const QColor color = swatchColor(index);
    // A bad index ends here without touching the store. After a valid write the selection is not
    // updated directly: the store's pipBorderColorChanged comes back through the forwarded signal
    // and selectedSwatch is read again.
    if (store_ && color.isValid())
        store_->setPipBorderColor(color);
}

} // namespace kestrel
