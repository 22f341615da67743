#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrel {

// The pool that runs the camera screen's blocking calls (streamer start and
// stop, photo renders, device opening) off the main thread. Its own pool, so
// a stream start waiting on the network never starves Qt's global one. Its
// destruction at exit waits for the calls still running.
QThreadPool& blockingWorkPool();

// Runs `work` on the pool; the future carries its result. `work` must not
// throw and must hold what it uses (shared pointers), never the caller.
template <typename F>
auto runBlocking(F work) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    auto future = promise->future();
    promise->start();
    blockingWorkPool().start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<R>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}

// The result of a future, or none when it ended without one (cancelled
// because whoever was to fulfil it went away). Awaiting the future itself
// would read a result that is not there.
template <typename T>
QCoro::Task<std::optional<T>> resultOf(QFuture<T> future)
{
    const QFuture<void> finished(future);
    co_await finished;
    if (future.isCanceled() || future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

} // namespace kestrel
