#pragma once

#include "platform/SerialQueue.h"
#include "platform/camera/CaptureOutput.h"

#include <atomic>
#include <deque>
#include <functional>

namespace kestrel {

// Hands microphone chunks to a handler on a serial queue. At most
// `backlogChunks` wait (about 1.4 s of audio); beyond that the oldest is
// dropped and counted, so a stalled consumer never grows memory.
// The queue must outlive the output, or the handler must be cleared first.
class AudioDataOutput : public CaptureOutput, public std::enable_shared_from_this<AudioDataOutput> {
public:
    using Handler = std::function<void(const AudioChunkRef&)>;
    static constexpr std::size_t backlogChunks = 64;

    static std::shared_ptr<AudioDataOutput> create();

    void setSampleBufferHandler(Handler handler, SerialQueue* queue);
    long long droppedChunkCount() const { return dropped_; }

    bool acceptsMediaType(MediaType type) const override { return type == MediaType::audio; }
    void consumeAudio(const AudioChunkRef& chunk, const CaptureConnection& connection) override;
    void offer(const AudioChunkRef& chunk);

private:
    AudioDataOutput() = default;
    void drain();

    std::mutex mutex_;
    Handler handler_;
    SerialQueue* queue_ = nullptr;
    std::deque<AudioChunkRef> pending_;
    bool drainScheduled_ = false;
    std::atomic<long long> dropped_{0};
};

} // namespace kestrel
