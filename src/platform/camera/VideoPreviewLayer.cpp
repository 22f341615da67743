/*
 * Keeps the newest camera frame for a UI that fetches it when it draws. consumeVideo() overwrites
 * the stored frame, orientation and mirroring together, then calls the listener; the UI pulls
 * either the raw frame with its turning instructions or a turned picture cached in shown_. One
 * mutex guards the whole state.
 */
#include "platform/camera/VideoPreviewLayer.h"

#include "platform/camera/FrameOrientation.h"

namespace kestrel {

std::shared_ptr<VideoPreviewLayer> VideoPreviewLayer::create()
{
    return std::shared_ptr<VideoPreviewLayer>(new VideoPreviewLayer());
}

VideoGravity VideoPreviewLayer::videoGravity() const
{
    std::lock_guard lock(mutex_);
    return gravity_;
}

void VideoPreviewLayer::setVideoGravity(VideoGravity gravity)
{
    std::lock_guard lock(mutex_);
    gravity_ = gravity;
}

double VideoPreviewLayer::transformRotation() const
{
    std::lock_guard lock(mutex_);
    return rotation_;
}

void VideoPreviewLayer::setTransformRotation(double radians)
{
    std::lock_guard lock(mutex_);
    rotation_ = radians;
}

void VideoPreviewLayer::setFrameListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void VideoPreviewLayer::consumeVideo(const VideoFrame& frame, const CaptureConnection& connection)
{
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        sensorFrame_ = frame;
        orientation_ = connection.videoOrientation();
        mirrored_ = connection.isVideoMirrored();
        // Copied so that it runs after the lock is released: the mutex is not recursive, and a
        // listener calling latestFrame() directly would otherwise lock it twice.
        listener = listener_;
    }
    if (listener)
        listener();
}

VideoPreviewLayer::SensorFrame VideoPreviewLayer::latestSensorFrame() const
{
    std::lock_guard lock(mutex_);
    if (!sensorFrame_.buffer)
        return {};
    return {sensorFrame_,
            frameorientation::rotationDegrees(sensorFrame_.buffer->width(), sensorFrame_.buffer->height(), orientation_,
                                              sensorFrame_.mountingDegrees),
            mirrored_};
}

VideoFrame VideoPreviewLayer::latestFrame()
{
    std::lock_guard lock(mutex_);
    if (!sensorFrame_.buffer)
        return {};
    // The timestamp tells whether the cached picture belongs to the stored frame, so repeated
    // calls for one frame turn it once.
    if (shown_.pts != sensorFrame_.pts || !shown_.buffer) {
        // The pool is re-created when the previous picture is still held
        // elsewhere and no buffer is free; a preview never blocks capture.
        auto buffer = frameorientation::apply(sensorFrame_, orientation_, mirrored_, pool_, 3);
        // Without a buffer the previous picture stays and is returned; its timestamp still
        // differs, so the next call tries again.
        if (buffer)
            shown_ = {std::move(buffer), sensorFrame_.pts};
    }
    return shown_;
}

} // namespace kestrel
