#include "platform/camera/QtMediaThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>

namespace kestrel::qtmedia {

namespace {
struct MediaThread {
    QThread thread;
    QObject* object = nullptr;

    MediaThread()
    {
        thread.setObjectName(QStringLiteral("qt.media"));
        thread.start();
        object = new QObject;
        object->moveToThread(&thread);
        // Stop with the application; objects on the thread are deleted by their owners first.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [this] { shutDown(); });
    }
    void shutDown()
    {
        if (!thread.isRunning())
            return;
        QObject* o = object;
        QMetaObject::invokeMethod(o, [o] { delete o; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

MediaThread& instance()
{
    static MediaThread* shared = new MediaThread; // lives as long as the application
    return *shared;
}
} // namespace

bool isAvailable()
{
    return QCoreApplication::instance() != nullptr;
}

QObject* context()
{
    return instance().object;
}

void run(const std::function<void()>& work)
{
    auto& media = instance();
    if (QThread::currentThread() == &media.thread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(media.object, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

} // namespace kestrel::qtmedia
