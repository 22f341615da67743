#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace kestrel {

// Thrown by withTimeout's timer.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("The operation timed out.") {}
};

// Runs `operation(stopToken)` on the calling thread against a timer of
// max(0, seconds). Whichever finishes first decides: the operation's value is
// returned or its error rethrown; when the timer fires first the operation is
// asked to stop through its token, awaited, and TimeoutError is thrown. A stop
// requested on `outer` is passed on to the operation as well (its result then
// stands as it is). The operation must honour its token promptly.
template <typename Operation>
auto withTimeout(double seconds, std::stop_token outer, Operation&& operation)
    -> decltype(operation(std::stop_token{}))
{
    std::stop_source operationStop;
    std::stop_callback forwardOuter(outer, [&operationStop] { operationStop.request_stop(); });
    bool timedOut = false; // written by the timer before it asks the operation to stop

    const auto duration = std::chrono::duration<double>(seconds > 0 ? seconds : 0.0);
    std::jthread timer([&](std::stop_token timerStop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, timerStop, duration, [] { return false; });
        if (!timerStop.stop_requested()) {
            timedOut = true;
            operationStop.request_stop();
        }
    });

    auto finishTimer = [&timer] {
        timer.request_stop();
        timer.join();
    };
    try {
        auto result = operation(operationStop.get_token());
        finishTimer();
        return result; // the operation finished with a value first
    } catch (...) {
        finishTimer();
        if (timedOut)
            throw TimeoutError();
        throw;
    }
}

} // namespace kestrel
