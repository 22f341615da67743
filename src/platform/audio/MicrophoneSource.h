#pragma once

#include "platform/camera/CameraTypes.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kestrel {

// One microphone: 48 kHz mono 32-bit float PCM in chunks, each stamped with
// the capture-clock time of its first sample (the clock the cameras use, so
// audio and video line up). Chunks reach observers on the source's own
// thread; the capture session's AudioDataOutput moves them to a serial queue.
// Every method is thread-safe.
class MicrophoneSource {
public:
    using ChunkObserver = std::function<void(const AudioChunkRef&)>;
    using EventHandler = std::function<void(SourceEvent)>;

    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 1;

    virtual ~MicrophoneSource();
    MicrophoneSource(const MicrophoneSource&) = delete;
    MicrophoneSource& operator=(const MicrophoneSource&) = delete;

    const std::string& uniqueId() const { return uniqueId_; }
    const std::string& localizedName() const { return localizedName_; }
    const std::string& backendName() const { return backendName_; }

    // open() acquires the device (a session does it when the input is
    // created); start() opens if needed and begins; stop() returns once no
    // more chunks are delivered.
    SourceStatus open();
    SourceStatus start();
    void stop();
    bool isRunning() const { return running_; }

    // Whether the device is connected now (a device known to be unplugged
    // is not), and whether a capture session should start it again by itself
    // after it failed or left: only devices that can come back.
    virtual bool isPresent() const { return true; }
    virtual bool reconnects() const { return false; }
    // When the newest chunk was handed on (steady clock); none yet: the epoch.
    std::chrono::steady_clock::time_point lastDelivery() const;

    // An observer must be quick and must not add or remove observers; once
    // removeChunkObserver() returns it is not called again.
    int addChunkObserver(ChunkObserver observer);
    void removeChunkObserver(int id);

    // Stopped delivering, disappeared, returned, default input changed; any thread.
    void setEventHandler(EventHandler handler);

protected:
    MicrophoneSource(std::string uniqueId, std::string localizedName, std::string backendName);

    virtual SourceStatus openDevice() { return SourceStatus::ok(); }
    virtual SourceStatus startDevice() = 0;
    virtual void stopDevice() = 0;

    void deliverChunk(const AudioChunkRef& chunk);
    void reportEvent(SourceEvent event);

private:
    const std::string uniqueId_;
    const std::string localizedName_;
    const std::string backendName_;
    std::mutex runMutex_;
    bool opened_ = false;
    std::atomic<bool> running_{false};
    std::mutex observersMutex_;
    std::map<int, ChunkObserver> observers_;
    int nextObserverId_ = 1;
    std::atomic<std::chrono::steady_clock::rep> lastDelivery_{0};
    std::mutex eventMutex_;
    EventHandler eventHandler_;
};

} // namespace kestrel
