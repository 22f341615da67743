#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrel {

// Owns the coroutines an object starts and ends them quietly with it.
//
// A coroutine started here receives a Guard (by value, as a parameter) and
// checks it after every co_await: once the scope is gone or cancelled the
// guard reads false and the coroutine returns without touching its owner.
// The scope keeps each task until it has finished; destroying it cancels the
// guards and lets go of the tasks still suspended, which then run to their
// next resume (a blocking call ending, a request answered), see the
// cancelled guard and end, freeing their frames.
//
// Main thread only, like the owners that use it.
class TaskScope {
public:
    class Guard {
    public:
        Guard() = default;
        // True while the scope that made the guard is alive and not cancelled.
        explicit operator bool() const { return state_ && !*state_; }

    private:
        friend class TaskScope;
        explicit Guard(std::shared_ptr<const bool> cancelled) : state_(std::move(cancelled)) {}
        std::shared_ptr<const bool> state_;
    };

    TaskScope();
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    Guard guard() const { return Guard(cancelled_); }

    // Keeps `task` until it has finished (a task that finished while starting
    // is dropped at once).
    void start(QCoro::Task<> task);

    // Cancels every guard handed out so far; guards handed out later are live.
    void cancel();

    // Tasks started here that have not finished yet.
    std::size_t running();

private:
    void prune();

    std::shared_ptr<bool> cancelled_;
    std::vector<QCoro::Task<>> tasks_;
};

} // namespace kestrel
