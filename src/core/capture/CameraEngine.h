#pragma once

#include "core/capture/AssetWriterController.h"
#include "core/capture/CameraLayout.h"
#include "core/capture/Composition.h"
#include "core/capture/CompositionRenderer.h"
#include "core/capture/GeometryMapper.h"
#include "core/capture/PiPCompositor.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrel {

class CameraSource;
class CaptureSessionCoordinator;
class NoiseSuppressor;
class SerialQueue;

// Told about finished movies; every call arrives on the main thread.
class CameraEngineDelegate {
public:
    virtual ~CameraEngineDelegate() = default;
    virtual void cameraEngineDidFinishComposedMovie(const QString& path) = 0;
    virtual void cameraEngineDidFinishBackMovie(const QString& path) = 0;
    virtual void cameraEngineDidFinishFrontMovie(const QString& path) = 0;
    // The composed movie of a stopped recording could not be finished (its
    // writer failed); nothing more comes for it. Main thread.
    virtual void cameraEngineComposedMovieFailed() {}
};

// Receives every composed frame and microphone chunk while a stream runs.
// Called inline on the composition queue (video) and the audio queue
// (audio): it must not block. The composition is a description; the sink
// renders it itself, in the format its encoder wants.
class CameraEngineOutputSink {
public:
    virtual ~CameraEngineOutputSink() = default;
    virtual void cameraEngineDidCompose(const Composition& composition, MediaTime pts) = 0;
    virtual void cameraEngineDidCaptureAudio(const AudioChunkRef& chunk) = 0;
};

// The BGRA pictures of one shot, each of the frame's size.
struct PhotoTriple {
    PixelBufferRef full;     // the main camera
    PixelBufferRef pip;      // the other camera; null in a one-camera session
    PixelBufferRef composed; // the layout (the main camera alone with one camera)
};

class PhotoCaptureError : public std::runtime_error {
public:
    enum class Kind { framesUnavailable, renderFailed };
    explicit PhotoCaptureError(Kind kind)
        : std::runtime_error(kind == Kind::framesUnavailable ? "framesUnavailable" : "renderFailed"), kind(kind) {}
    Kind kind;
};

// The hub between the capture session and everything that consumes
// pictures: keeps the latest frame of each camera with the composition
// parameters, composes one frame per main-camera frame, and hands it to the
// movie writer while recording and to the live sink while streaming. Also
// records the sidecar movies and takes photos.
//
// Threads: frames arrive on "back.frame.queue" / "front.frame.queue", audio on
// "pip.audio.queue"; composition state lives on "capture.composition.queue";
// session work runs on "capture.session.queue". The public operations are
// for the main thread unless noted; the composition setters may be called
// from anywhere (inline when already on the composition queue).
//
// Destruction detaches the frame handlers, lets queued work finish and
// discards an unfinished recording.
class CameraEngine {
public:
    struct CompositionState {
        std::optional<CompositionImage> latestBack;
        std::optional<CompositionImage> latestFront;
        GeometryMapper mapper{{1080, 1920}, {390, 844}, 0};
        double pipSize = 200;
        SizeF pipOffset{0, 0};
        double pipOpacity = 1;
        double pipBorderWidth = 2;
        RgbaColor pipBorderColor{1, 1, 1, 1};
        UIShape pipShape = UIShape::portrait;
        bool isFrontFullScreen = false;
        bool gotBack = false;
        bool gotFront = false;
        double contentRotation = 0; // radians; quarter turns are applied
        CameraLayout cameraLayout = CameraLayout::pip;
        double splitRatio = 0.5;
        FrameOrientation frameOrientation = FrameOrientation::portrait;
    };

    struct Options {
        double finishDelaySeconds = 0.2;
        AssetWriterController::Options writer;
        // A camera of the session counts as missing when it has sent no
        // picture for `missingAfter`, or none at all for `firstFrameGrace`
        // after the session started (or at once when its device is known to
        // be unplugged). The composition then goes on with what delivers.
        std::chrono::milliseconds missingAfter{1500};
        std::chrono::milliseconds firstFrameGrace{3000};
    };

    // One camera slot of the session, as the screen and the shutter see it.
    struct CameraStatus {
        bool configured = false; // the session has a camera in this slot
        bool missing = false;    // configured, and sends no picture (see Options)
        bool connected = true;   // false: its device is known to be unplugged
        std::string name;        // what the system calls the device
        bool refused = false;    // the user declined to share it (the screen)
    };
    struct CameraStatuses {
        CameraStatus back;
        CameraStatus front;
        bool sessionStarted = false; // started and not stopped since
        // Configured cameras that are not missing (an empty slot is never missing).
        int delivering() const { return (back.configured && !back.missing) + (front.configured && !front.missing); }
    };

    CameraEngine(std::shared_ptr<CaptureSessionCoordinator> coordinator, SizeF screenSize);
    CameraEngine(std::shared_ptr<CaptureSessionCoordinator> coordinator, SizeF screenSize, Options options);
    ~CameraEngine();

    // The composed frame's size in the current orientation (any thread).
    SizeF frameSize();
    FrameOrientation frameOrientation();
    // Turns the composed frame; the mapper keeps its screen and inset. Refused
    // (false) while a recording or a stream takes frames of the current size.
    bool setFrameOrientation(FrameOrientation orientation);
    // Whether the session runs one camera only: its picture alone fills the frame.
    bool isSingleCamera() const;
    // The session's cameras now (any thread; cheap: atomics and a lock).
    CameraStatuses cameraStatuses() const;

    void setDelegate(std::weak_ptr<CameraEngineDelegate> delegate);
    void setLiveSink(std::weak_ptr<CameraEngineOutputSink> sink);

    void startSession();
    void stopSession();
    // Calls `done` on the main thread with whether the session runs once the
    // starts and stops requested before this call have taken effect.
    void whenSessionSettled(std::function<void(bool running)> done);
    bool isConfigured() const { return isConfigured_; }

    // Throws WriterError when the movie cannot be prepared.
    void startRecording();
    void stopRecording();

    // Throws PhotoCaptureError. Blocks the caller while the composition queue
    // renders. With one camera the shot is that camera alone (no pip picture).
    PhotoTriple capturePhoto();

    // Runs `work` on the composition queue (inline when already there) and
    // returns its result or rethrows its exception.
    template <typename F>
    auto renderOnCompositionQueue(F&& work) -> decltype(work());

    SizeF clampedPipOffset(SizeF offset);

    // Composition setters (any thread).
    void updateComposition(const std::function<void(CompositionState&)>& change);
    void setPipSize(double points);
    void setPipOffset(SizeF offset);
    void setPipOpacity(double opacity);
    void setPipBorderWidth(double width);
    void setPipBorderColor(RgbaColor color);
    void setPipShape(UIShape shape);
    void setContentRotation(double radians);
    void setCameraLayout(CameraLayout layout);
    void setFrontFullScreen(bool frontIsMain);
    void setSplitRatio(double ratio);
    void setMapper(const GeometryMapper& mapper);
    bool isFrontFullScreen();
    CompositionState compositionState();

    // Clears the latest frames (asynchronously, on the composition queue).
    void resetFrames();

    AssetWriterController& writer() { return *writer_; }
    SerialQueue& compositionQueue() { return *compositionQueue_; }
    long composedFrameCount() const { return composedFrames_.load(); }

private:
    void configure();
    void handleFrame(const VideoFrame& frame, bool isFront);
    void handleAudio(const AudioChunkRef& chunk);
    CompositionImage rotated(const VideoFrame& frame, bool isFront);
    Composition composeFrom(const CompositionState& state, bool frontIsMain, bool single) const;
    CameraStatus cameraStatus(bool isFront, std::int64_t nowNs) const;
    bool isMissing(bool isFront, std::int64_t nowNs) const;
    bool isMissing(const CameraSource& camera, bool isFront, std::int64_t nowNs) const;
    void sidecarFinished(const std::string& path, const std::string& error, bool isFront);

    std::shared_ptr<CaptureSessionCoordinator> coordinator_;
    Options options_;
    std::unique_ptr<AssetWriterController> writer_;
    CompositionRenderer renderer_; // composition queue only (writer renders run synchronously from it)
    std::unique_ptr<PixelBufferPool> rotationPool_;
    std::unique_ptr<NoiseSuppressor> noiseSuppressor_; // audio queue only
    int noiseSuppressorRate_ = 0;

    std::unique_ptr<SerialQueue> sessionQueue_;
    std::unique_ptr<SerialQueue> compositionQueue_;
    std::unique_ptr<SerialQueue> backQueue_;
    std::unique_ptr<SerialQueue> frontQueue_;
    std::unique_ptr<SerialQueue> audioQueue_;

    CompositionState state_; // composition queue only
    std::weak_ptr<CameraEngineDelegate> delegate_;
    std::weak_ptr<CameraEngineOutputSink> sink_;
    std::mutex sinkMutex_;
    std::atomic<bool> isConfigured_{false};
    std::atomic<long> composedFrames_{0};
    // Steady-clock nanoseconds of each camera's newest picture (0: none
    // yet), of the running session's start (0: stopped) and of the first
    // start. A camera that delivered when the session stopped starts the
    // next run as delivering, so a restart does not count it missing.
    std::atomic<std::int64_t> lastBackFrameNs_{0};
    std::atomic<std::int64_t> lastFrontFrameNs_{0};
    std::atomic<std::int64_t> sessionStartNs_{0};
    std::atomic<std::int64_t> firstStartNs_{0};
    std::atomic<bool> backDeliveredAtStop_{false};
    std::atomic<bool> frontDeliveredAtStop_{false};
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace kestrel

#include "platform/SerialQueue.h"

namespace kestrel {

template <typename F>
auto CameraEngine::renderOnCompositionQueue(F&& work) -> decltype(work())
{
    return compositionQueue_->sync(std::forward<F>(work));
}

} // namespace kestrel
