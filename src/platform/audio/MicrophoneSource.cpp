/*
 * Runs the life cycle that microphone backends share and fans their chunks out to observers, while
 * derived classes supply the device hooks. Separate mutexes guard the running state, the observer
 * map and the event handler, so a chunk can be delivered while a start or stop is still in
 * progress.
 */
#include "platform/audio/MicrophoneSource.h"

namespace kestrel {

MicrophoneSource::MicrophoneSource(std::string uniqueId, std::string localizedName, std::string backendName)
    : uniqueId_(std::move(uniqueId))
    , localizedName_(std::move(localizedName))
    , backendName_(std::move(backendName))
{
}

MicrophoneSource::~MicrophoneSource() = default;

SourceStatus MicrophoneSource::open()
{
    std::lock_guard lock(runMutex_);
    if (opened_)
        return SourceStatus::ok();
    auto status = openDevice();
    opened_ = static_cast<bool>(status);
    return status;
}

SourceStatus MicrophoneSource::start()
{
    std::lock_guard lock(runMutex_);
    if (running_)
        return SourceStatus::ok();
    if (!opened_) {
        if (auto status = openDevice(); !status)
            return status;
        // Stays set even if startDevice() then fails, so a retry goes straight to startDevice().
        opened_ = true;
    }
    auto status = startDevice();
    running_ = static_cast<bool>(status);
    return status;
}

void MicrophoneSource::stop()
{
    std::lock_guard lock(runMutex_);
    if (!running_)
        return;
    stopDevice();
    running_ = false;
}

int MicrophoneSource::addChunkObserver(ChunkObserver observer)
{
    std::lock_guard lock(observersMutex_);
    const int id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void MicrophoneSource::removeChunkObserver(int id)
{
    // Waits for a delivery in progress, because deliverChunk() holds this mutex while it calls the
    // observers; an observer calling in here would lock it twice on one thread.
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void MicrophoneSource::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(eventMutex_);
    eventHandler_ = std::move(handler);
}

std::chrono::steady_clock::time_point MicrophoneSource::lastDelivery() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastDelivery_.load()));
}

void MicrophoneSource::deliverChunk(const AudioChunkRef& chunk)
{
    lastDelivery_ = std::chrono::steady_clock::now().time_since_epoch().count();
    std::lock_guard lock(observersMutex_);
    for (auto& [id, observer] : observers_)
        observer(chunk);
}

void MicrophoneSource::reportEvent(SourceEvent event)
{
    // The handler is called on a copy, outside the lock, so it may itself call setEventHandler().
    EventHandler handler;
    {
        std::lock_guard lock(eventMutex_);
        handler = eventHandler_;
    }
    if (handler)
        handler(event);
}

} // namespace kestrel
