/*
 * Wraps an opened camera or microphone as a session input. Each factory checks for null, opens the
 * device and only then constructs the object, so exactly one of the two pointers is set and the
 * other accessors can branch on camera_ alone.
 */
#include "platform/camera/CaptureDeviceInput.h"

namespace kestrel {

CaptureDeviceInput::CaptureDeviceInput(std::shared_ptr<CameraSource> camera, std::shared_ptr<MicrophoneSource> microphone)
    : camera_(std::move(camera))
    , microphone_(std::move(microphone))
{
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CameraSource> camera, std::string* error)
{
    if (!camera) {
        if (error)
            *error = "no camera";
        return nullptr;
    }
    // On failure the device's own message goes to the caller if it passed a string; on success
    // that string is left untouched.
    if (auto status = camera->open(); !status) {
        if (error)
            *error = status.error;
        return nullptr;
    }
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(camera), nullptr));
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<MicrophoneSource> microphone, std::string* error)
{
    if (!microphone) {
        if (error)
            *error = "no microphone";
        return nullptr;
    }
    if (auto status = microphone->open(); !status) {
        if (error)
            *error = status.error;
        return nullptr;
    }
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(nullptr, std::move(microphone)));
}

const std::string& CaptureDeviceInput::uniqueId() const
{
    return camera_ ? camera_->uniqueId() : microphone_->uniqueId();
}

} // namespace kestrel
