/*
 * Keeps a camera's configuration and running state, and passes the frames of its backend on to
 * observers. Setters check and store values under mutex_ while the configuration flag is set;
 * several of them, and the unlock, then call configurationDidChange() with mutex_ released so that
 * a backend can read the new values back. Opening, starting and stopping go through runMutex_
 * instead, and frame delivery through observersMutex_, so neither waits for a configuration
 * change. A zoom ramp has no timer: its factor is computed from the clock whenever it is asked
 * for.
 */
#include "platform/camera/CameraSource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrel {

namespace {
// Rounds to whole frames per second, at least 1, so the timescale is never zero: 29.97 gives 1/30
// s and 0.2 gives 1/1 s.
MediaTime durationForRate(double framesPerSecond)
{
    const double rate = std::max(1.0, std::round(framesPerSecond));
    return {1, static_cast<std::int32_t>(rate)};
}
} // namespace

// Mounting degrees are wrapped into 0 to 359 and then cut down to a quarter turn: -90 becomes 270,
// and 100 becomes 90. The upper zoom limit is raised to the lower one if it is below it, because
// std::clamp in the zoom setters needs an ordered range.
CameraSource::CameraSource(Identity identity, Capabilities capabilities)
    : uniqueId_(std::move(identity.uniqueId))
    , localizedName_(std::move(identity.localizedName))
    , backendName_(std::move(identity.backendName))
    , position_(identity.position)
    , deviceType_(identity.deviceType)
    , mountingDegrees_(((identity.mountingDegrees % 360) + 360) % 360 / 90 * 90)
    , formats_(std::move(capabilities.formats))
    , minZoom_(capabilities.minZoom)
    , maxZoom_(std::max(capabilities.minZoom, capabilities.maxZoom))
    , hasTorch_(capabilities.hasTorch)
    , activeFormatIndex_(capabilities.activeFormatIndex)
{
    // Later code indexes formats_ without checking. The list is const and setActiveFormat() only
    // stores positions found in it, so this one test keeps the index valid for the object's
    // lifetime.
    if (formats_.empty() || activeFormatIndex_ >= formats_.size())
        throw std::invalid_argument("a camera source needs at least one format");
    const auto& ranges = formats_[activeFormatIndex_].videoSupportedFrameRateRanges;
    // The initial rate is capped at 30 fps, so a format whose first range reaches 60 starts at
    // 1/30 s. setActiveFormat() has no such cap and would pick 1/60 s for it.
    minFrameDuration_ = maxFrameDuration_ = durationForRate(ranges.empty() ? 30 : std::min(ranges.front().maxFrameRate, 30.0));
    zoomStart_ = zoomTarget_ = std::max(1.0, minZoom_);
}

CameraSource::~CameraSource() = default;

CameraFormat CameraSource::activeFormat() const
{
    std::lock_guard lock(mutex_);
    return formats_[activeFormatIndex_];
}

MediaTime CameraSource::activeVideoMinFrameDuration() const
{
    std::lock_guard lock(mutex_);
    return minFrameDuration_;
}

MediaTime CameraSource::activeVideoMaxFrameDuration() const
{
    std::lock_guard lock(mutex_);
    return maxFrameDuration_;
}

SourceStatus CameraSource::lockForConfiguration()
{
    // The hook runs before mutex_ is taken, so a backend may call the locking getters from it.
    if (auto status = checkConfigurable(); !status)
        return status;
    std::lock_guard lock(mutex_);
    // One owner at a time would need an owner token; like the phone we only
    // track that a configuration is in progress.
    locked_ = true;
    return SourceStatus::ok();
}

void CameraSource::unlockForConfiguration()
{
    {
        std::lock_guard lock(mutex_);
        if (!locked_)
            return;
        locked_ = false;
    }
    // Called outside the block above because mutex_ is not recursive: a backend that reads
    // activeFormat() or frameInterval() here would otherwise deadlock. An unlock without a lock
    // returns earlier and never gets here.
    configurationDidChange();
}

bool CameraSource::isLockedForConfiguration() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

bool CameraSource::setActiveFormat(const CameraFormat& format)
{
    std::lock_guard lock(mutex_);
    if (!locked_)
        return false;
    const auto found = std::find(formats_.begin(), formats_.end(), format);
    if (found == formats_.end())
        return false;
    activeFormatIndex_ = static_cast<std::size_t>(found - formats_.begin());
    const auto& ranges = found->videoSupportedFrameRateRanges;
    minFrameDuration_ = maxFrameDuration_ = durationForRate(ranges.empty() ? 30 : ranges.front().maxFrameRate);
    return true;
}

bool CameraSource::setActiveVideoMinFrameDuration(MediaTime duration)
{
    std::lock_guard lock(mutex_);
    if (!locked_ || !duration.isValid() || duration.value <= 0)
        return false;
    minFrameDuration_ = duration;
    return true;
}

bool CameraSource::setActiveVideoMaxFrameDuration(MediaTime duration)
{
    std::lock_guard lock(mutex_);
    if (!locked_ || !duration.isValid() || duration.value <= 0)
        return false;
    maxFrameDuration_ = duration;
    return true;
}

// The factor changes exponentially, by rampRate_ doublings or halvings per second. From 1 to 4 at
// rate 2 it is 2 after half a second and 4 after one; from then on the min or max holds it at
// exactly the target.
double CameraSource::zoomAt(std::chrono::steady_clock::time_point when) const
{
    if (rampRate_ <= 0 || zoomStart_ == zoomTarget_)
        return zoomTarget_;
    const double elapsed = std::chrono::duration<double>(when - rampStart_).count();
    const double factor = zoomStart_ * std::pow(2.0, (zoomTarget_ > zoomStart_ ? 1 : -1) * rampRate_ * elapsed);
    return zoomTarget_ > zoomStart_ ? std::min(factor, zoomTarget_) : std::max(factor, zoomTarget_);
}

double CameraSource::videoZoomFactor() const
{
    std::lock_guard lock(mutex_);
    return zoomAt(std::chrono::steady_clock::now());
}

bool CameraSource::setVideoZoomFactor(double factor)
{
    {
        std::lock_guard lock(mutex_);
        if (!locked_ || !std::isfinite(factor))
            return false;
        zoomStart_ = zoomTarget_ = std::clamp(factor, minZoom_, maxZoom_);
        rampRate_ = 0;
    }
    configurationDidChange();
    return true;
}

bool CameraSource::rampToVideoZoomFactor(double factor, double rate)
{
    {
        std::lock_guard lock(mutex_);
        // Written as !(rate > 0) so that NaN is refused along with zero and negative rates.
        if (!locked_ || !std::isfinite(factor) || !(rate > 0))
            return false;
        const auto now = std::chrono::steady_clock::now();
        // Must come before the target, rate and start time are overwritten, since zoomAt() reads
        // all of them. A ramp begun during another one thus continues from the factor reached so
        // far, without a jump.
        zoomStart_ = zoomAt(now);
        zoomTarget_ = std::clamp(factor, minZoom_, maxZoom_);
        rampRate_ = rate;
        rampStart_ = now;
    }
    configurationDidChange();
    return true;
}

bool CameraSource::cancelVideoZoomRamp()
{
    std::lock_guard lock(mutex_);
    if (!locked_)
        return false;
    // Freezes the zoom where the ramp has got to; zoomAt() has to run before the rate is cleared,
    // or it would return the old target.
    zoomStart_ = zoomTarget_ = zoomAt(std::chrono::steady_clock::now());
    rampRate_ = 0;
    return true;
}

bool CameraSource::isRampingVideoZoom() const
{
    std::lock_guard lock(mutex_);
    // Nothing resets rampRate_ when a ramp completes, so the end is recognised by the factor
    // having reached the target.
    return rampRate_ > 0 && zoomAt(std::chrono::steady_clock::now()) != zoomTarget_;
}

bool CameraSource::isTorchModeSupported(TorchMode mode) const
{
    return mode == TorchMode::off || hasTorch_;
}

TorchMode CameraSource::torchMode() const
{
    std::lock_guard lock(mutex_);
    return torchMode_;
}

float CameraSource::torchLevel() const
{
    std::lock_guard lock(mutex_);
    // torchLevel_ keeps its last value when the torch leaves the on mode, hence the test of the
    // mode here.
    return torchMode_ == TorchMode::on ? torchLevel_ : 0.0f;
}

bool CameraSource::setTorchMode(TorchMode mode)
{
    {
        std::lock_guard lock(mutex_);
        if (!locked_ || !isTorchModeSupported(mode))
            return false;
        torchMode_ = mode;
        if (mode == TorchMode::on)
            torchLevel_ = maxAvailableTorchLevel;
    }
    configurationDidChange();
    return true;
}

SourceStatus CameraSource::setTorchModeOn(float level)
{
    {
        std::lock_guard lock(mutex_);
        if (!locked_)
            return SourceStatus::failure("the device is not locked for configuration");
        if (!hasTorch_)
            return SourceStatus::failure("the device has no torch");
        // The negated comparison also turns away NaN; a level of 0 is refused too, as switching
        // off goes through setTorchMode().
        if (!(level > 0.0f) || level > maxAvailableTorchLevel)
            return SourceStatus::failure("torch level out of range");
        torchMode_ = TorchMode::on;
        torchLevel_ = level;
    }
    configurationDidChange();
    return SourceStatus::ok();
}

SourceStatus CameraSource::open()
{
    std::lock_guard lock(runMutex_);
    if (opened_)
        return SourceStatus::ok();
    auto status = openDevice();
    opened_ = static_cast<bool>(status);
    return status;
}

SourceStatus CameraSource::start()
{
    std::lock_guard lock(runMutex_);
    if (running_)
        return SourceStatus::ok();
    if (!opened_) {
        if (auto status = openDevice(); !status)
            return status;
        // Remembered separately from running_: if startDevice() fails, the next start() does not
        // open the device again.
        opened_ = true;
    }
    auto status = startDevice();
    running_ = static_cast<bool>(status);
    return status;
}

void CameraSource::stop()
{
    std::lock_guard lock(runMutex_);
    if (!running_)
        return;
    // runMutex_ is held throughout, so a concurrent start() waits until the device has stopped,
    // and isRunning() stays true until then.
    stopDevice();
    running_ = false;
}

bool CameraSource::isRunning() const
{
    return running_;
}

int CameraSource::addFrameObserver(FrameObserver observer)
{
    std::lock_guard lock(observersMutex_);
    const int id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void CameraSource::removeFrameObserver(int id)
{
    // Blocks while deliverFrame() is calling observers, which is why the removed one cannot be
    // called after this returns.
    std::lock_guard lock(observersMutex_);
    observers_.erase(id);
}

void CameraSource::setEventHandler(EventHandler handler)
{
    std::lock_guard lock(mutex_);
    eventHandler_ = std::move(handler);
}

std::chrono::steady_clock::time_point CameraSource::lastDelivery() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastDelivery_.load()));
}

void CameraSource::deliverFrame(const VideoFrame& frame)
{
    lastDelivery_ = std::chrono::steady_clock::now().time_since_epoch().count();
    // The frame is const, so the mounting angle goes on a copy, replacing whatever the backend had
    // set.
    VideoFrame stamped = frame;
    stamped.mountingDegrees = mountingDegrees_;
    std::lock_guard lock(observersMutex_);
    for (auto& [id, observer] : observers_)
        observer(stamped);
}

void CameraSource::reportEvent(SourceEvent event)
{
    // Copied so that the handler runs without mutex_ and can query or configure this source.
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = eventHandler_;
    }
    if (handler)
        handler(event);
}

std::chrono::nanoseconds CameraSource::frameInterval() const
{
    const auto duration = activeVideoMinFrameDuration();
    // Starting from 1e9 makes the arithmetic floating point; 1/30 in integers would be 0. For 1/30
    // s the result is 33333333 ns, with the fraction dropped.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * duration.value / duration.timescale));
}

} // namespace kestrel
