/*
 * Passes audio chunks from the thread that offers them to a handler on a SerialQueue. offer()
 * stores a chunk and schedules drain() unless one is already scheduled; drain() then empties the
 * backlog one chunk at a time.
 */
#include "platform/audio/AudioDataOutput.h"

namespace kestrel {

std::shared_ptr<AudioDataOutput> AudioDataOutput::create()
{
    return std::shared_ptr<AudioDataOutput>(new AudioDataOutput());
}

void AudioDataOutput::setSampleBufferHandler(Handler handler, SerialQueue* queue)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    queue_ = queue;
    if (!handler_ || !queue_)
        pending_.clear();
}

void AudioDataOutput::consumeAudio(const AudioChunkRef& chunk, const CaptureConnection&)
{
    offer(chunk);
}

void AudioDataOutput::offer(const AudioChunkRef& chunk)
{
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!handler_ || !queue_)
            return;
        // Makes room before adding: with 64 waiting, the oldest goes and the count returns to 64.
        while (pending_.size() >= backlogChunks) {
            pending_.pop_front();
            ++dropped_;
        }
        pending_.push_back(chunk);
        if (!drainScheduled_) {
            drainScheduled_ = true;
            queue = queue_;
        }
    }
    if (queue) {
        std::weak_ptr<AudioDataOutput> weak = weak_from_this();
        queue->async([weak] {
            if (auto self = weak.lock())
                self->drain();
        });
    }
}

void AudioDataOutput::drain()
{
    for (;;) {
        AudioChunkRef next;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty() || !handler_) {
                // Cleared under the same lock as the emptiness test, so a chunk offered next
                // schedules a new drain instead of being left behind.
                drainScheduled_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            handler = handler_;
        }
        // Called without the lock, so a slow handler does not hold up offer().
        handler(next);
    }
}

} // namespace kestrel
