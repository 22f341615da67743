#pragma once

#include "platform/audio/MicrophoneSource.h"
#include "platform/camera/CameraSource.h"

#include <memory>
#include <vector>

namespace kestrel {

// The cameras and microphones this run may use (chosen by the source
// factory from the machine's devices and the user's options), with device
// discovery as the capture session coordinator asks for it.
class CaptureDeviceDirectory {
public:
    CaptureDeviceDirectory(std::vector<std::shared_ptr<CameraSource>> cameras,
                           std::vector<std::shared_ptr<MicrophoneSource>> microphones);

    const std::vector<std::shared_ptr<CameraSource>>& cameras() const { return cameras_; }
    const std::vector<std::shared_ptr<MicrophoneSource>>& microphones() const { return microphones_; }

    // The first camera at `position` whose type is in `types`, trying the
    // types in the order given; null when there is none.
    std::shared_ptr<CameraSource> discoverCamera(const std::vector<CameraDeviceType>& types, CameraPosition position) const;
    // The first microphone (the system default comes first); null when none.
    std::shared_ptr<MicrophoneSource> defaultMicrophone() const;

    // Whether two cameras can run at once: there is a back and a front
    // camera and each offers a format that supports multi-camera capture.
    // (Whether they really start together is only known when they do: the
    // coordinator falls back to the back camera when the second fails.)
    bool isMultiCamSupported() const;

private:
    std::vector<std::shared_ptr<CameraSource>> cameras_;
    std::vector<std::shared_ptr<MicrophoneSource>> microphones_;
};

} // namespace kestrel
