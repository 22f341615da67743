#pragma once

#include "core/capture/FlashMode.h"
#include "platform/audio/AudioDataOutput.h"
#include "platform/camera/CaptureDeviceDirectory.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/MovieFileOutput.h"
#include "platform/camera/VideoDataOutput.h"
#include "platform/camera/VideoPreviewLayer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrel {

class Preferences;

// Owns the capture session and everything attached to it: the back and
// front camera inputs, the microphone input, one video frame output per
// camera, the audio sample output, one movie-file output per camera (the
// sidecar movies) and one preview layer per camera. It decides between
// running both cameras (multiCam) and one camera alone (singleBack, or
// singleFront when the only camera is in the front slot),
// picks each camera's format and frame rate, and offers the per-camera
// controls of the camera screen. It never touches frames: the camera engine
// sets itself as the handler of the three sample outputs.
//
// Threads: configure(), start() and stop() run on the engine's session
// queue; the controls (zoom, torch, mirroring, rotation, gravity) on the main
// thread, after configuration. Camera failures never throw: they end in the
// back-camera fallback or a partial graph, with a log line.
class CaptureSessionCoordinator {
public:
    enum class Mode { multiCam, singleBack, singleFront };

    // Interface orientations as the screen reports them; 0 = unknown.
    enum class InterfaceOrientation { unknown = 0, portrait = 1, portraitUpsideDown = 2, landscapeLeft = 3, landscapeRight = 4 };
    // The device's physical orientation (used when the interface's is unknown).
    enum class DeviceOrientation { unknown = 0, portrait, portraitUpsideDown, landscapeLeft, landscapeRight, faceUp, faceDown };

    // Preference: whether this device counts as a tablet for preview rotation (default false).
    static constexpr auto isTabletPreferenceKey = "device.isTablet";

    CaptureSessionCoordinator(std::shared_ptr<CaptureDeviceDirectory> devices, Preferences& preferences);
    ~CaptureSessionCoordinator();

    Mode mode() const;
    bool allowSidecarMoviesInMultiCam() const { return allowSidecarMoviesInMultiCam_; }
    void setAllowSidecarMoviesInMultiCam(bool allow) { allowSidecarMoviesInMultiCam_ = allow; }
    // With one camera the composed movie is that camera alone, so by default
    // no movie of the camera by itself is recorded beside it.
    bool allowSidecarMovieInSingleCamera() const { return allowSidecarMovieInSingleCamera_; }
    void setAllowSidecarMovieInSingleCamera(bool allow) { allowSidecarMovieInSingleCamera_ = allow; }
    bool frontMirroringEnabled() const;

    CaptureSession& session() { return *session_; }
    const std::shared_ptr<VideoDataOutput>& backVideoOutput() const { return backVideoOutput_; }
    const std::shared_ptr<VideoDataOutput>& frontVideoOutput() const { return frontVideoOutput_; }
    const std::shared_ptr<AudioDataOutput>& audioDataOutput() const { return audioDataOutput_; }
    const std::shared_ptr<MovieFileOutput>& backMovieOutput() const { return backMovieOutput_; }
    const std::shared_ptr<MovieFileOutput>& frontMovieOutput() const { return frontMovieOutput_; }
    std::shared_ptr<VideoPreviewLayer> backPreviewLayer() const;
    std::shared_ptr<VideoPreviewLayer> frontPreviewLayer() const;
    std::shared_ptr<CaptureDeviceInput> backInput() const;
    std::shared_ptr<CaptureDeviceInput> frontInput() const;
    std::shared_ptr<CaptureDeviceInput> audioInput() const;

    // Builds the whole session graph; returns the resulting mode.
    Mode configure();
    // The multi-camera graph; false leaves a partial graph that configure() tears down.
    bool configureMultiCam();
    // Chooses and applies a multi-camera format (and frame rate) for one camera.
    bool selectMultiCamFormat(CameraSource& device, const std::string& label);
    std::optional<std::pair<CameraFormat, int>> rememberedFormat(const CameraSource& device) const;
    bool applyRememberedFormat(CameraSource& device);
    // Multi-camera formats in order of preference: 16:9 before others, then larger first.
    static std::vector<CameraFormat> sortedMultiCamFormats(const std::vector<CameraFormat>& formats);
    // The format selectMultiCamFormat applies (none without multi-camera
    // formats), and the frame rate it runs that format at.
    static std::optional<CameraFormat> chooseMultiCamFormat(const std::vector<CameraFormat>& formats);
    static std::optional<int> multiCamFrameRate(const CameraFormat& format);

    // Starts the session when it is not running. When a camera fails to start
    // in multiCam the session falls back to the back camera alone and the
    // mode-change handler hears of it (on the calling thread).
    void start();
    void stop();
    void setModeChangedHandler(std::function<void(Mode)> handler);

    bool isBackMovieAttached() const;
    bool isFrontMovieAttached() const;

    void setFrontMirroring(bool enabled);
    void updatePreviewGravity(bool isFrontFullScreen);

    std::pair<double, double> zoomRange(CameraPosition position) const;
    double currentZoom(CameraPosition position) const;
    void setZoom(double factor, CameraPosition position, double rate);
    void resetZoom(CameraPosition position);
    void setTorch(CameraSource* device, FlashMode mode);

    // Rotates both preview layers; returns the angle in whole degrees.
    int applyPreviewRotation(InterfaceOrientation orientation);
    // The same angle in radians without touching the layers.
    double rotationAngle(InterfaceOrientation orientation) const;
    void setDeviceOrientationProvider(std::function<DeviceOrientation()> provider);

private:
    std::shared_ptr<CameraSource> discover(CameraPosition position) const;
    std::shared_ptr<CameraSource> deviceFor(CameraPosition position) const;
    bool addCameraInput(CameraPosition position, const std::shared_ptr<CameraSource>& device);
    bool addPreviewConnection(CameraPosition position);
    bool connectVideoOutput(CameraPosition position);
    bool connectMovieOutput(CameraPosition position);
    bool setUpAudio();
    void singleCameraSetUp(CameraPosition position);
    // The slot of the one camera: the back one, else the front one when only it exists.
    CameraPosition singleCameraPosition() const;
    void tearDown();
    void applyFrontMirroring(CaptureConnection& connection) const;

    const std::shared_ptr<CaptureDeviceDirectory> devices_;
    Preferences& preferences_;
    std::unique_ptr<CaptureSession> session_;
    const std::shared_ptr<VideoDataOutput> backVideoOutput_;
    const std::shared_ptr<VideoDataOutput> frontVideoOutput_;
    const std::shared_ptr<AudioDataOutput> audioDataOutput_;
    const std::shared_ptr<MovieFileOutput> backMovieOutput_;
    const std::shared_ptr<MovieFileOutput> frontMovieOutput_;
    bool allowSidecarMoviesInMultiCam_ = false;
    bool allowSidecarMovieInSingleCamera_ = false;

    // Written during configuration (session queue), read by the controls
    // (main thread): guarded so a fallback at start cannot race a control.
    mutable std::mutex mutex_;
    Mode mode_ = Mode::multiCam;
    bool frontMirroringEnabled_ = false;
    std::shared_ptr<CaptureDeviceInput> backInput_;
    std::shared_ptr<CaptureDeviceInput> frontInput_;
    std::shared_ptr<CaptureDeviceInput> audioInput_;
    std::shared_ptr<VideoPreviewLayer> backPreviewLayer_;
    std::shared_ptr<VideoPreviewLayer> frontPreviewLayer_;
    std::function<void(Mode)> modeChanged_;
    std::function<DeviceOrientation()> deviceOrientation_;
};

const char* captureModeName(CaptureSessionCoordinator::Mode mode);

} // namespace kestrel
