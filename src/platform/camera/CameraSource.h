#pragma once

#include "platform/camera/CameraTypes.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {

// One camera device: what the capture session needs of it.
//
// A source produces sensor frames (NV12, full range, BT.709 matrix — Qt cameras
// that deliver RGB are converted with BT.601 — as the sensor reads out, with
// how the sensor is mounted: upright for webcams and files) stamped on the capture clock
// (captureclock::now()). Frames reach frame observers on the source's own
// capture thread; the capture session's outputs are such observers and turn
// a sideways-mounted sensor's frames upright on a serial queue (VideoDataOutput).
//
// Configuration (active format, frame durations, zoom, torch) requires the
// configuration lock, as on the phone: lockForConfiguration() can fail (the
// device is gone or in use). Every method is thread-safe.
//
// Backends derive from this class: they fill the format list, implement the
// device hooks and call deliverFrame() for every frame.
class CameraSource {
public:
    using FrameObserver = std::function<void(const VideoFrame&)>;
    using EventHandler = std::function<void(SourceEvent)>;

    virtual ~CameraSource();
    CameraSource(const CameraSource&) = delete;
    CameraSource& operator=(const CameraSource&) = delete;

    // Identity. `backendName` is "synthetic", "qt" or "file".
    const std::string& uniqueId() const { return uniqueId_; }
    const std::string& localizedName() const { return localizedName_; }
    const std::string& backendName() const { return backendName_; }
    CameraPosition position() const { return position_; }
    CameraDeviceType deviceType() const { return deviceType_; }
    // How the device is mounted (see VideoFrame::mountingDegrees); every
    // delivered frame carries it. 0 unless the backend says otherwise.
    int mountingDegrees() const { return mountingDegrees_; }

    // Formats in the device's order, and the active one.
    const std::vector<CameraFormat>& formats() const { return formats_; }
    CameraFormat activeFormat() const;
    // Frame durations bound the frame rate: 1/30 s for both means 30 fps.
    MediaTime activeVideoMinFrameDuration() const;
    MediaTime activeVideoMaxFrameDuration() const;

    // The configuration lock. The setters below fail (return false, change
    // nothing) unless the caller holds it.
    SourceStatus lockForConfiguration();
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;
    // `format` must be one of formats(); resets the frame durations to the
    // fastest rate of its first frame-rate range.
    bool setActiveFormat(const CameraFormat& format);
    bool setActiveVideoMinFrameDuration(MediaTime duration);
    bool setActiveVideoMaxFrameDuration(MediaTime duration);

    // Zoom. A ramp changes the factor smoothly: it doubles (or halves) every
    // 1/rate seconds until it reaches the target.
    double minAvailableVideoZoomFactor() const { return minZoom_; }
    double maxAvailableVideoZoomFactor() const { return maxZoom_; }
    double videoZoomFactor() const;
    bool setVideoZoomFactor(double factor);
    bool rampToVideoZoomFactor(double factor, double rate);
    bool cancelVideoZoomRamp();
    bool isRampingVideoZoom() const;

    // Torch.
    bool hasTorch() const { return hasTorch_; }
    bool isTorchModeSupported(TorchMode mode) const;
    static constexpr float maxAvailableTorchLevel = 1.0f;
    TorchMode torchMode() const;
    float torchLevel() const; // 0 when off
    bool setTorchMode(TorchMode mode);
    SourceStatus setTorchModeOn(float level);

    // Running. open() acquires the device without streaming (a capture session
    // does it when the input is added); start() opens if needed and begins
    // streaming; stop() ends it and returns once no more frames are delivered.
    SourceStatus open();
    SourceStatus start();
    void stop();
    bool isRunning() const;

    // Whether the device is connected now (a device known to be unplugged
    // is not), and whether a capture session should start it again by itself
    // after it failed or left: only devices that can come back.
    virtual bool isPresent() const { return true; }
    virtual bool reconnects() const { return false; }
    // Why a device that is not present is not: "refused" when the user
    // declined to share it (the screen), "" otherwise.
    virtual std::string absenceReason() const { return {}; }
    // When the newest frame was handed on (steady clock); none yet: the epoch.
    std::chrono::steady_clock::time_point lastDelivery() const;

    // Sensor frames on the capture thread. An observer must be quick and must
    // not add or remove observers; once removeFrameObserver() returns it is
    // not called again.
    int addFrameObserver(FrameObserver observer);
    void removeFrameObserver(int id);

    // Device events (stopped delivering, disappeared, returned); called on any thread.
    void setEventHandler(EventHandler handler);

protected:
    struct Identity {
        std::string uniqueId;
        std::string localizedName;
        std::string backendName;
        CameraPosition position = CameraPosition::unspecified;
        CameraDeviceType deviceType = CameraDeviceType::builtInWideAngleCamera;
        int mountingDegrees = 0;
    };
    struct Capabilities {
        std::vector<CameraFormat> formats; // at least one
        std::size_t activeFormatIndex = 0;
        double minZoom = 1;
        double maxZoom = 1;
        bool hasTorch = false;
    };
    CameraSource(Identity identity, Capabilities capabilities);

    // Device hooks, called with no lock held and never concurrently with each
    // other (start/stop/open are serialised).
    virtual SourceStatus openDevice() { return SourceStatus::ok(); }
    // Whether the device can be configured now (it may be gone or in use).
    virtual SourceStatus checkConfigurable() { return SourceStatus::ok(); }
    virtual SourceStatus startDevice() = 0;
    virtual void stopDevice() = 0;
    // Configuration changed; backends that drive real hardware apply it.
    virtual void configurationDidChange() {}

    // For backends: hand a sensor frame to the observers.
    void deliverFrame(const VideoFrame& frame);
    void reportEvent(SourceEvent event);
    // The frame interval the backend should run at (the min frame duration).
    std::chrono::nanoseconds frameInterval() const;

private:
    double zoomAt(std::chrono::steady_clock::time_point when) const; // needs mutex_

    const std::string uniqueId_;
    const std::string localizedName_;
    const std::string backendName_;
    const CameraPosition position_;
    const CameraDeviceType deviceType_;
    const int mountingDegrees_;
    const std::vector<CameraFormat> formats_;
    const double minZoom_;
    const double maxZoom_;
    const bool hasTorch_;

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::size_t activeFormatIndex_;
    MediaTime minFrameDuration_;
    MediaTime maxFrameDuration_;
    // Zoom: a fixed factor, or a ramp from `zoomStart_` at `rampStart_`.
    double zoomStart_ = 1;
    double zoomTarget_ = 1;
    double rampRate_ = 0;
    std::chrono::steady_clock::time_point rampStart_{};
    TorchMode torchMode_ = TorchMode::off;
    float torchLevel_ = 0;
    EventHandler eventHandler_;

    std::mutex runMutex_; // serialises open/start/stop
    bool opened_ = false;
    std::atomic<bool> running_{false};

    std::mutex observersMutex_;
    std::map<int, FrameObserver> observers_;
    int nextObserverId_ = 1;
    std::atomic<std::chrono::steady_clock::rep> lastDelivery_{0};
};

} // namespace kestrel
