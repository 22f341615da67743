#pragma once

#include "platform/audio/MicrophoneSource.h"
#include "platform/camera/CameraSource.h"

#include <memory>

namespace kestrel {

enum class MediaType { video, audio };

// A camera or microphone as an input of a capture session. Creating one
// acquires (opens) the device; a device that cannot be opened gives no input.
class CaptureDeviceInput {
public:
    static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CameraSource> camera, std::string* error = nullptr);
    static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<MicrophoneSource> microphone, std::string* error = nullptr);

    MediaType mediaType() const { return camera_ ? MediaType::video : MediaType::audio; }
    const std::shared_ptr<CameraSource>& camera() const { return camera_; }
    const std::shared_ptr<MicrophoneSource>& microphone() const { return microphone_; }
    const std::string& uniqueId() const;

private:
    CaptureDeviceInput(std::shared_ptr<CameraSource> camera, std::shared_ptr<MicrophoneSource> microphone);
    std::shared_ptr<CameraSource> camera_;
    std::shared_ptr<MicrophoneSource> microphone_;
};

} // namespace kestrel
