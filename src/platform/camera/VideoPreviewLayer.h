#pragma once

#include "platform/camera/CaptureOutput.h"

#include <functional>

namespace kestrel {

enum class VideoGravity { resize, resizeAspect, resizeAspectFill };

// The live picture of one camera for the UI: keeps the newest frame and how
// to show it (gravity, rotation). latestFrame() turns it to the connection's
// orientation and mirroring on demand, so a preview nobody looks at costs
// nothing. Thread-safe; the frame listener runs on the capture thread.
class VideoPreviewLayer : public CaptureOutput {
public:
    static std::shared_ptr<VideoPreviewLayer> create();

    VideoGravity videoGravity() const;
    void setVideoGravity(VideoGravity gravity);
    // The layer's rotation transform, radians (positive = counter-clockwise on screen).
    double transformRotation() const;
    void setTransformRotation(double radians);

    // The newest frame as it should appear; empty before the first frame.
    VideoFrame latestFrame();

    // The newest frame as the sensor delivered it, with what latestFrame()
    // would do to it: turn it clockwise by `rotationDegrees` (0, 90, 180,
    // 270), then mirror it left-right when `mirrored`. For a preview that
    // turns the picture while drawing it, without the copy. Any thread.
    struct SensorFrame {
        VideoFrame frame;
        int rotationDegrees = 0;
        bool mirrored = false;
    };
    SensorFrame latestSensorFrame() const;
    void setFrameListener(std::function<void()> listener);

    bool acceptsMediaType(MediaType type) const override { return type == MediaType::video; }
    void consumeVideo(const VideoFrame& frame, const CaptureConnection& connection) override;

private:
    VideoPreviewLayer() = default;

    mutable std::mutex mutex_;
    VideoGravity gravity_ = VideoGravity::resizeAspectFill;
    double rotation_ = 0;
    VideoFrame sensorFrame_;
    VideoOrientation orientation_ = VideoOrientation::portrait;
    bool mirrored_ = false;
    VideoFrame shown_;
    std::unique_ptr<PixelBufferPool> pool_;
    std::function<void()> listener_;
};

} // namespace kestrel
