#include "platform/SerialQueue.h"

#include <cassert>
#include <pthread.h>

namespace kestrel {

namespace {
thread_local SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
{
    worker_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    assert(!isCurrent() && "a serial queue cannot be destroyed from its own worker");
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void SerialQueue::async(std::function<void()> work)
{
    enqueue(std::move(work), false);
}

bool SerialQueue::enqueue(std::function<void()> work, bool mustRun)
{
    {
        std::lock_guard lock(mutex_);
        // A sync() caller is blocked on the result, so its work runs even while
        // the queue drains for destruction; late async() work is dropped.
        if (stopping_ && !mustRun)
            return false;
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
}

bool SerialQueue::isCurrent() const
{
    return currentQueue == this;
}

SerialQueue* SerialQueue::current()
{
    return currentQueue;
}

void SerialQueue::run()
{
    currentQueue = this;
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (pending_.empty())
                break; // stopping and drained
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
    currentQueue = nullptr;
}

} // namespace kestrel
