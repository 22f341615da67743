#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>

#include <functional>

namespace kestrel::cli {

// Spins the Qt event loop until `done` holds or `timeoutMs` passes; returns done().
// Work that reports back on the main thread (stores, engine delegates) needs it.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 600000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

template <typename T>
T await(QFuture<T> future)
{
    spinUntil([&] { return future.isFinished(); });
    return future.result();
}

inline void await(QFuture<void> future)
{
    spinUntil([&] { return future.isFinished(); });
}

} // namespace kestrel::cli
