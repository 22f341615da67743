/*
 * Passes camera frames from whichever thread offers them to a handler on its serial queue. offer()
 * stores the frame in a short backlog under the mutex and schedules a drain if none is pending;
 * drain() then empties the backlog one frame at a time, turning each and calling the handler with
 * the lock released.
 */
#include "platform/camera/VideoDataOutput.h"

#include "platform/camera/FrameOrientation.h"

namespace kestrel {

std::shared_ptr<VideoDataOutput> VideoDataOutput::create()
{
    return std::shared_ptr<VideoDataOutput>(new VideoDataOutput());
}

void VideoDataOutput::setSampleBufferHandler(Handler handler, SerialQueue* queue)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    queue_ = queue;
    // Frames cleared here are not counted as dropped.
    if (!handler_ || !queue_)
        pending_.clear();
}

bool VideoDataOutput::setVideoPixelFormat(const std::string& fourCC)
{
    return fourCC == pixelFormatFullRangeNV12;
}

void VideoDataOutput::consumeVideo(const VideoFrame& frame, const CaptureConnection& connection)
{
    offer(frame, connection.videoOrientation());
}

void VideoDataOutput::offer(const VideoFrame& frame, VideoOrientation orientation)
{
    SerialQueue* queue = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!handler_ || !queue_)
            return;
        const std::size_t capacity = discardsLate_ ? 1 : lateFrameBacklog;
        // A loop, since several frames may wait when discarding is switched on: with four waiting
        // and a capacity of 1, all four go before the new one enters.
        while (pending_.size() >= capacity) {
            pending_.pop_front();
            ++dropped_;
        }
        pending_.push_back({frame, orientation});
        if (!drainScheduled_) {
            drainScheduled_ = true;
            queue = queue_;
        }
    }
    if (queue) {
        std::weak_ptr<VideoDataOutput> weak = weak_from_this();
        queue->async([weak] {
            if (auto self = weak.lock())
                self->drain();
        });
    }
}

void VideoDataOutput::drain()
{
    for (;;) {
        std::optional<Pending> next;
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // The flag is cleared under the lock that finds the backlog empty, so a concurrent
            // offer() is either seen by this loop or schedules a new drain.
            if (pending_.empty() || !handler_) {
                drainScheduled_ = false;
                return;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
            handler = handler_;
        }
        auto buffer = frameorientation::apply(next->frame, next->orientation, false, rotationPool_, 6);
        if (!buffer) {
            ++dropped_; // the handler still holds every rotated buffer
            continue;
        }
        ++delivered_;
        handler(VideoFrame{std::move(buffer), next->frame.pts});
    }
}

} // namespace kestrel
