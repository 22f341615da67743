#pragma once

#include "platform/audio/MicrophoneSource.h"
#include "platform/camera/CameraSource.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrel::test {

// The backends the conformance suites run over. `make` returns null (with
// the reason) when this machine cannot provide that backend.
struct CameraBackend {
    std::string name;
    std::string backendName;
    std::function<std::shared_ptr<CameraSource>(std::string& why)> make;
};
struct MicrophoneBackend {
    std::string name;
    std::string backendName;
    std::function<std::shared_ptr<MicrophoneSource>(std::string& why)> make;
};

inline void PrintTo(const CameraBackend& backend, std::ostream* os) { *os << backend.name; }
inline void PrintTo(const MicrophoneBackend& backend, std::ostream* os) { *os << backend.name; }

std::vector<CameraBackend> cameraBackends();
std::vector<MicrophoneBackend> microphoneBackends();

// The virtual-device rig of this test program (scripts/virtual-devices),
// started on first use: false, with why, when this machine cannot run it.
// A camera plugged in is a YUY2 1280 x 720 one at 30 fps.
bool startVirtualDevices(std::string& why);
bool plugVirtualCamera(const std::string& name, std::string& why);
// One in a format and size of its own (at 30 fps).
bool plugVirtualCamera(const std::string& name, const std::string& format, int width, int height, std::string& why);
void unplugVirtualDevice(const std::string& name);

// The test movie every file backend plays (made once with ffmpeg).
std::string testMoviePath();

} // namespace kestrel::test
