#pragma once

#include "platform/SerialQueue.h"
#include "platform/camera/CaptureOutput.h"

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

namespace kestrel {

// Hands a camera's frames to a handler on a serial queue, upright: a
// sideways-mounted sensor's turned to the connection's orientation (a
// portrait connection delivers portrait frames), an upright camera's as they come.
//
// The hand-off is bounded: one frame may wait while the handler works on
// the previous one. With alwaysDiscardsLateVideoFrames (the default) a newer
// frame replaces the waiting one, which is dropped and counted; otherwise up
// to `lateFrameBacklog` frames wait and older ones are dropped beyond that.
// Turning happens on the handler's queue, only for frames that are delivered.
//
// The queue must outlive the output, or the handler must be cleared first.
// Frames are NV12 full range ("420f"), the only format offered.
class VideoDataOutput : public CaptureOutput, public std::enable_shared_from_this<VideoDataOutput> {
public:
    using Handler = std::function<void(const VideoFrame&)>;
    static constexpr int lateFrameBacklog = 4;
    static constexpr const char* pixelFormatFullRangeNV12 = "420f";

    static std::shared_ptr<VideoDataOutput> create();

    void setSampleBufferHandler(Handler handler, SerialQueue* queue);
    // Only "420f" is accepted.
    bool setVideoPixelFormat(const std::string& fourCC);
    std::string videoPixelFormat() const { return pixelFormatFullRangeNV12; }
    void setAlwaysDiscardsLateVideoFrames(bool discards) { discardsLate_ = discards; }
    bool alwaysDiscardsLateVideoFrames() const { return discardsLate_; }

    long long deliveredFrameCount() const { return delivered_; }
    long long droppedFrameCount() const { return dropped_; }

    bool acceptsMediaType(MediaType type) const override { return type == MediaType::video; }
    void consumeVideo(const VideoFrame& frame, const CaptureConnection& connection) override;
    // The same hand-off for a frame that does not come through a session.
    void offer(const VideoFrame& frame, VideoOrientation orientation);

private:
    VideoDataOutput() = default;
    void drain();

    struct Pending {
        VideoFrame frame;
        VideoOrientation orientation;
    };
    std::mutex mutex_;
    Handler handler_;
    SerialQueue* queue_ = nullptr;
    std::deque<Pending> pending_;
    bool drainScheduled_ = false;
    std::atomic<bool> discardsLate_{true};
    std::atomic<long long> delivered_{0};
    std::atomic<long long> dropped_{0};
    std::unique_ptr<PixelBufferPool> rotationPool_; // used on the handler's queue only
};

} // namespace kestrel
