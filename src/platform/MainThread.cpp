/*
 * Checks for the Qt application's thread and gets work onto it, directly or through its event
 * queue.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kestrel::mainthread {

bool isCurrent()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    return QThread::currentThread() == app->thread();
}

void post(std::function<void()> work)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even when the caller is on the main thread, so the work never runs inside post()
    // itself.
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void run(std::function<void()> work)
{
    if (isCurrent())
        work();
    else
        post(std::move(work));
}

} // namespace kestrel::mainthread
