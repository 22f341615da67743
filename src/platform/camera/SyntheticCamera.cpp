/*
 * Produces frames on a thread of its own: each round waits for its due time, draws the scene into
 * a pooled buffer, stamps it and passes it to deliverFrame(). startDevice() launches the thread;
 * stopDevice() raises a flag, wakes the thread and joins it. threadMutex_ guards the stop and
 * interruption flags, and wake_ announces their changes. The pool, the frame number and the last
 * timestamp are used by run() alone, so they need no lock.
 */
#include "platform/camera/SyntheticCamera.h"

#include "platform/camera/CaptureClock.h"

namespace kestrel {

namespace {
CameraFormat format(int width, int height, bool multiCam, double maxRate)
{
    return {width, height, multiCam, {{1, maxRate}}};
}
} // namespace

// The largest format of each position is never offered for multi-camera use, whatever `multiCam`
// says.
std::vector<CameraFormat> SyntheticCamera::standardFormats(CameraPosition position, bool multiCam)
{
    if (position == CameraPosition::front) {
        return {format(1280, 720, multiCam, 60), format(1920, 1080, multiCam, 30), format(1920, 1440, multiCam, 30),
                format(3088, 2316, false, 30)};
    }
    return {format(1280, 720, multiCam, 60), format(1920, 1080, multiCam, 60), format(1920, 1440, multiCam, 30),
            format(3840, 2160, multiCam, 24), format(4032, 3024, false, 30)};
}

// The base class is initialised before options_, so its arguments read the parameter `options`,
// not the member.
SyntheticCamera::SyntheticCamera(Options options)
    : CameraSource(
          Identity{options.uniqueId.empty() ? std::string("synthetic:") + cameraPositionName(options.position) : options.uniqueId,
                   options.position == CameraPosition::front ? "Synthetic Front Camera" : "Synthetic Back Camera",
                   "synthetic", options.position, CameraDeviceType::builtInWideAngleCamera,
                   // Built to stand in for a phone's cameras: a landscape
                   // sensor mounted sideways, its picture turned to portrait.
                   90},
          Capabilities{standardFormats(options.position, options.isMultiCamSupported), 1,
                       1, options.position == CameraPosition::front ? 4.0 : 6.0,
                       options.position != CameraPosition::front})
    , options_(options)
    , scene_(options.position == CameraPosition::front ? SyntheticScene::Kind::face : SyntheticScene::Kind::bars)
{
}

SyntheticCamera::~SyntheticCamera()
{
    // Has to happen here, while the overrides and the thread's members still exist; destroying a
    // std::thread that is still joinable ends the process.
    stop();
}

SourceStatus SyntheticCamera::checkConfigurable()
{
    if (options_.refusesConfigurationLock)
        return SourceStatus::failure("the synthetic camera refuses configuration");
    return SourceStatus::ok();
}

SourceStatus SyntheticCamera::startDevice()
{
    if (options_.failsToStart)
        return SourceStatus::failure("the synthetic camera failed to start");
    {
        std::lock_guard lock(threadMutex_);
        // Cleared before the thread starts, or a restart would find the flag of the last stop and
        // return at once.
        stopRequested_ = false;
    }
    thread_ = std::thread([this] { run(); });
    return SourceStatus::ok();
}

void SyntheticCamera::stopDevice()
{
    {
        // Under the mutex the change can't fall between the thread's check of the flag and its
        // sleep. The lock is released before join(), because run() needs it to see the flag.
        std::lock_guard lock(threadMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SyntheticCamera::simulateInterruption()
{
    {
        std::lock_guard lock(threadMutex_);
        interrupted_ = true;
    }
    reportEvent(SourceEvent::stoppedDelivering);
}

void SyntheticCamera::resumeAfterInterruption()
{
    {
        std::lock_guard lock(threadMutex_);
        interrupted_ = false;
    }
    // While interrupted the thread sleeps without a deadline, so it has to be woken.
    wake_.notify_all();
    reportEvent(SourceEvent::returned);
}

void SyntheticCamera::run()
{
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const auto format = activeFormat();
        const auto interval = frameInterval();
        {
            std::unique_lock lock(threadMutex_);
            if (options_.pacing == Pacing::realTime)
                wake_.wait_until(lock, next, [this] { return stopRequested_; });
            wake_.wait(lock, [this] { return stopRequested_ || !interrupted_; });
            if (stopRequested_)
                return;
        }
        // Counting from the previous due time, not from now, keeps drawing time from adding up as
        // drift.
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now - interval * 4)
            next = now; // fell far behind (debugger, overload): do not burst
        if (!pool_ || pool_->width() != format.width || pool_->height() != format.height)
            pool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, format.width, format.height, 6);
        auto buffer = pool_->acquire();
        // The number is used up even when no buffer is free, so the scene doesn't slow down: if
        // frame 10 is dropped, the next picture shows frame 11.
        const long long number = frameNumber_++;
        if (!buffer)
            continue; // consumers still hold every buffer: this frame is dropped
        const auto duration = activeVideoMinFrameDuration();
        SyntheticScene::Parameters parameters;
        parameters.frameNumber = number;
        // The product is formed in double before the division: frame 45 with a duration of 1/30
        // gives 1.5 s.
        parameters.timeSeconds = static_cast<double>(number) * duration.value / duration.timescale;
        parameters.zoomFactor = videoZoomFactor();
        parameters.torchLevel = torchLevel();
        SyntheticScene::render(scene_, parameters, *buffer);
        auto pts = captureclock::now();
        // Timestamps have to rise strictly, so if the clock hasn't moved on, the new frame gets
        // one tick more than the last.
        if (lastPts_.isValid() && pts <= lastPts_)
            pts = {lastPts_.value + 1, lastPts_.timescale};
        lastPts_ = pts;
        ++framesProduced_;
        deliverFrame(VideoFrame{std::move(buffer), pts});
    }
}

} // namespace kestrel
