/*
 * Builds SVG path text for four outlines from a rectangle. The circle and ellipse share one
 * two-arc helper, while the capsule is the rounded rectangle with a radius of half its short side.
 * All coordinates pass through one formatter.
 */
#include "features/shared/ShapePaths.h"

#include <algorithm>

namespace kestrel {

namespace {

// Fixed notation with two decimals and a dot in every locale, as SVG path data needs.
QString number(double value)
{
    return QString::number(value, 'f', 2);
}

// Two half-ellipse arcs: SVG arcs need two to close a full turn.
QString ellipsePath(double cx, double cy, double rx, double ry)
{
    // Both arcs sweep the same way, from the left end to the right and back, so they cover
    // opposite halves.
    return QStringLiteral("M %1 %2 A %3 %4 0 1 1 %5 %2 A %3 %4 0 1 1 %1 %2 Z")
        .arg(number(cx - rx), number(cy), number(rx), number(ry), number(cx + rx));
}

} // namespace

QString ShapePaths::capsule(const QRectF& rect)
{
    // This radius times 1.5 exceeds the limit in continuousRect(), so the curves use up the short
    // side: 100 × 40 asks for 30 and gets 20.
    return continuousRect(rect, std::min(rect.width(), rect.height()) / 2);
}

QString ShapePaths::circle(const QRectF& rect)
{
    const double r = std::max(0.0, std::min(rect.width(), rect.height()) / 2);
    return ellipsePath(rect.center().x(), rect.center().y(), r, r);
}

QString ShapePaths::ellipse(const QRectF& rect)
{
    return ellipsePath(rect.center().x(), rect.center().y(), std::max(0.0, rect.width() / 2),
        std::max(0.0, rect.height() / 2));
}

QString ShapePaths::continuousRect(const QRectF& rect, double radius)
{
    const double x0 = rect.left();
    const double y0 = rect.top();
    const double x1 = rect.right();
    const double y1 = rect.bottom();
    const double half = std::min(rect.width(), rect.height()) / 2;
    // The corner curve starts `extent` from the corner; its control points
    // sit close to the corner so curvature grows from zero along the side.
    const double extent = std::clamp(radius * 1.5, 0.0, half);
    // For 100 × 40 with radius 10, extent is 15 and pull 4.2: the top side runs from x 15 to 85,
    // and the next curve is steered by (95.8, 0) and (100, 4.2).
    const double pull = extent * 0.28;
    if (extent <= 0)
        return QStringLiteral("M %1 %2 H %3 V %4 H %1 Z").arg(number(x0), number(y0), number(x1), number(y1));

    QString path = QStringLiteral("M %1 %2 ").arg(number(x0 + extent), number(y0));
    const auto side = [&](double x, double y) { path += QStringLiteral("L %1 %2 ").arg(number(x), number(y)); };
    const auto corner = [&](double c1x, double c1y, double c2x, double c2y, double x, double y) {
        path += QStringLiteral("C %1 %2 %3 %4 %5 %6 ")
                    .arg(number(c1x), number(c1y), number(c2x), number(c2y), number(x), number(y));
    };
    // Clockwise from the top edge; each call starts at the point where the previous one ended, so
    // the order matters.
    side(x1 - extent, y0);
    corner(x1 - pull, y0, x1, y0 + pull, x1, y0 + extent);
    side(x1, y1 - extent);
    corner(x1, y1 - pull, x1 - pull, y1, x1 - extent, y1);
    side(x0 + extent, y1);
    corner(x0 + pull, y1, x0, y1 - pull, x0, y1 - extent);
    side(x0, y0 + extent);
    corner(x0, y0 + pull, x0 + pull, y0, x0 + extent, y0);
    path += QLatin1Char('Z');
    return path;
}

} // namespace kestrel
