/*
 * Keeps the applied direction in an atomic, so it can be read back without a GUI application, and
 * passes it to Qt only when a QGuiApplication exists.
 */
#include "platform/LayoutDirection.h"

#include <QGuiApplication>

#include <atomic>

namespace kestrel::layoutdirection {

namespace {
std::atomic<Qt::LayoutDirection> applied{Qt::LeftToRight};
}

void apply(Qt::LayoutDirection direction)
{
    applied = direction;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(direction);
}

Qt::LayoutDirection current()
{
    return applied;
}

} // namespace kestrel::layoutdirection
