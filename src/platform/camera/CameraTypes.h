#pragma once

#include "platform/media/MediaTime.h"

#include <string>
#include <vector>

namespace kestrel {

// Where a camera faces. The numbers are the ones the capture code passes
// around as "position": 1 = back, 2 = front.
enum class CameraPosition { unspecified = 0, back = 1, front = 2 };
const char* cameraPositionName(CameraPosition position);

// The kinds of camera device discovery asks for, in the order it prefers them.
enum class CameraDeviceType { builtInWideAngleCamera, builtInDualWideCamera, builtInUltraWideCamera };

enum class TorchMode { off, on, automatic };

// Frames per second a format can run at.
struct FrameRateRange {
    double minFrameRate = 1;
    double maxFrameRate = 30;
    bool operator==(const FrameRateRange&) const = default;
};

// One sensor format: landscape dimensions as the sensor reads them out.
struct CameraFormat {
    int width = 0;
    int height = 0;
    bool isMultiCamSupported = false;
    std::vector<FrameRateRange> videoSupportedFrameRateRanges;
    bool operator==(const CameraFormat&) const = default;
    std::string toString() const; // "1920x1080 [1-60 fps] multiCam"
};

// The outcome of a device operation that can fail: empty error means success.
struct SourceStatus {
    std::string error;
    static SourceStatus ok() { return {}; }
    static SourceStatus failure(std::string message) { return {std::move(message)}; }
    explicit operator bool() const { return error.empty(); }
};

// Things a running source tells its owner about (the capture lifecycle wires
// these up): it stopped delivering (an error or interruption), its device
// disappeared, the device returned, or the system's default input changed.
enum class SourceEvent { stoppedDelivering, disappeared, returned, defaultInputChanged };
const char* sourceEventName(SourceEvent event);

} // namespace kestrel
