#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace kestrel {

// One worker thread running submitted work in FIFO order.
//
// Any thread may call async() and sync(). sync() from the queue's own thread
// runs the work inline (the queue is already "inside" itself), so nested sync
// calls never deadlock. State that a service confines to its queue is read and
// written only from work running on that queue; isCurrent() tells whether the
// caller already is there.
//
// Destruction stops accepting work, runs what is already queued, then joins the
// thread. Destroying a queue from its own worker thread is a programming error.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues `work`; returns at once. Work queued after destruction began is dropped.
    void async(std::function<void()> work);

    // Runs `work` on the queue and returns its result; inline when isCurrent().
    template <typename F>
    auto sync(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        enqueue([&task] { task(); }, /*mustRun=*/true);
        return result.get();
    }

    // True when the calling thread is this queue's worker.
    bool isCurrent() const;

    // The queue whose worker is the calling thread, or nullptr.
    static SerialQueue* current();

private:
    bool enqueue(std::function<void()> work, bool mustRun);
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace kestrel
