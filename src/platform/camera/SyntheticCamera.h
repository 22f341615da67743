#pragma once

#include "platform/camera/CameraSource.h"
#include "platform/camera/SyntheticScene.h"

#include <condition_variable>
#include <memory>
#include <thread>

namespace kestrel {

// The built-in camera used when the machine has none: a deterministic
// animated scene (bars and a clock at the back, a face at the front), with
// the usual phone formats, zoom by cropping and a torch that brightens.
//
// Frames are produced on the source's own thread, either in real time at the
// active frame rate or as fast as possible (benchmarks). The scene time of
// frame n is n × the frame duration, so a run is reproducible frame by frame.
//
// The fault switches let tests act out devices that refuse to be configured,
// fail to start or lack multi-camera formats.
class SyntheticCamera : public CameraSource {
public:
    enum class Pacing { realTime, asFastAsPossible };

    struct Options {
        explicit Options(CameraPosition at = CameraPosition::back) : position(at) {}
        CameraPosition position;
        Pacing pacing = Pacing::realTime;
        bool isMultiCamSupported = true;
        bool failsToStart = false;
        bool refusesConfigurationLock = false;
        std::string uniqueId; // empty: "synthetic:back" / "synthetic:front"
    };

    explicit SyntheticCamera(Options options);
    ~SyntheticCamera() override;

    // The formats a synthetic camera offers at a position.
    static std::vector<CameraFormat> standardFormats(CameraPosition position, bool multiCam);

    // Acts out an interruption: frames stop and the source reports
    // stoppedDelivering; resumeAfterInterruption() brings them back (returned).
    void simulateInterruption();
    void resumeAfterInterruption();

    long long framesProduced() const { return framesProduced_; }

protected:
    SourceStatus checkConfigurable() override;
    SourceStatus startDevice() override;
    void stopDevice() override;

private:
    void run();

    const Options options_;
    const SyntheticScene::Kind scene_;
    std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    bool interrupted_ = false;
    std::thread thread_;
    std::unique_ptr<PixelBufferPool> pool_;
    std::atomic<long long> framesProduced_{0};
    long long frameNumber_ = 0; // continues across restarts
    MediaTime lastPts_;
};

} // namespace kestrel
