#pragma once

#include "platform/camera/CaptureDeviceInput.h"

#include <atomic>
#include <memory>

namespace kestrel {

class CaptureOutput;

// How a connection turns a sideways-mounted sensor's image (see
// VideoFrame::mountingDegrees): portrait is upright on a phone held upright
// (a landscape sensor frame is rotated 90° clockwise). An upright camera's
// image is not turned.
enum class VideoOrientation { portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };

// One wire of a capture session: an input's video or audio port to an
// output. Orientation and mirroring are read for every frame, so they may be
// changed while the session runs.
class CaptureConnection {
public:
    CaptureConnection(std::shared_ptr<CaptureDeviceInput> input, MediaType mediaType, std::shared_ptr<CaptureOutput> output);

    const std::shared_ptr<CaptureDeviceInput>& input() const { return input_; }
    const std::shared_ptr<CaptureOutput>& output() const { return output_; }
    MediaType mediaType() const { return mediaType_; }

    bool isVideoOrientationSupported() const { return mediaType_ == MediaType::video; }
    VideoOrientation videoOrientation() const { return orientation_; }
    void setVideoOrientation(VideoOrientation orientation) { orientation_ = orientation; }

    bool isVideoMirroringSupported() const { return mediaType_ == MediaType::video; }
    // With automatic adjustment on, a front camera is mirrored and a back one
    // is not; setVideoMirrored() is ignored until it is turned off.
    bool automaticallyAdjustsVideoMirroring() const { return automaticMirroring_; }
    void setAutomaticallyAdjustsVideoMirroring(bool automatic) { automaticMirroring_ = automatic; }
    bool isVideoMirrored() const;
    bool setVideoMirrored(bool mirrored);

    // Bookkeeping of the session: the observer id on the input's source.
    int observerId = 0;

private:
    std::shared_ptr<CaptureDeviceInput> input_;
    MediaType mediaType_;
    std::shared_ptr<CaptureOutput> output_;
    std::atomic<VideoOrientation> orientation_{VideoOrientation::landscapeRight};
    std::atomic<bool> automaticMirroring_{true};
    std::atomic<bool> mirrored_{false};
};

} // namespace kestrel
