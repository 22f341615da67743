#pragma once

#include <QObject>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

// Outlines for PathShape as SVG path data, in the coordinates of `rect`.
// Stateless; any thread.
class ShapePaths : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static QString capsule(const QRectF& rect);
    Q_INVOKABLE static QString circle(const QRectF& rect); // the largest, centred
    Q_INVOKABLE static QString ellipse(const QRectF& rect);
    // A rounded rectangle whose corners ease into the sides (no kink in
    // curvature where the straight edge meets the corner, unlike a circular
    // arc); each corner spans about 1.5 × `radius` of its sides.
    Q_INVOKABLE static QString continuousRect(const QRectF& rect, double radius);
};

} // namespace kestrel
