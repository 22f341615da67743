/*
 * Turns camera frames and microphone chunks into a composed movie, a live stream, sidecar movies
 * and photos. Frames arrive on one queue per camera and hop to the composition queue, where they
 * are rotated, stored in state_, laid out, then passed to the writer and the sink; audio goes from
 * its own queue straight to both. Since state_ belongs to the composition queue, the setters and
 * getters for it go through a sync call there. Liveness runs beside this on atomic timestamps,
 * which decide whether a silent camera is left out. Callbacks that may outlive the engine test
 * alive_ before touching it.
 */
#include "core/capture/CameraEngine.h"

#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/NoiseSuppressor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <libyuv.h>

#include <cmath>

namespace kestrel {

namespace {

// Uses the steady clock so that wall-clock changes cannot make a camera look silent. The values
// are only good for comparing with each other, and the timestamp fields reserve 0 for "none".
std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `work` on the main thread after `seconds`.
void onMainAfter(double seconds, std::function<void()> work)
{
    // The timer is created from the main thread because a single-shot timer needs an event loop,
    // which the calling thread may lack. The delay is rounded to whole milliseconds, so 0.2
    // becomes 200.
    mainthread::post([seconds, work = std::move(work)] {
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), QCoreApplication::instance(), work);
    });
}

// Rounds to the nearest quarter turn and folds the result into 0..3. For -pi/2, turns is -1, -1 %
// 4 stays -1 in C++, and adding 4 gives 3; a full turn gives 0.
int quarterTurns(double radians)
{
    const int turns = static_cast<int>(std::lround(radians / (M_PI / 2)));
    return ((turns % 4) + 4) % 4;
}

// The random UUID keeps the names of successive recordings apart, so a new sidecar does not land
// on an earlier one.
QString sidecarPath(const char* prefix)
{
    return QDir(paths::temporaryDirectory()).filePath(QString::fromLatin1(prefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mov"));
}

} // namespace

CameraEngine::CameraEngine(std::shared_ptr<CaptureSessionCoordinator> coordinator, SizeF screenSize)
    : CameraEngine(std::move(coordinator), screenSize, Options{})
{
}

// writer_ reads options_ rather than the moved-from parameter. This relies on options_ being
// declared before writer_ in the class, because members are initialised in declaration order.
CameraEngine::CameraEngine(std::shared_ptr<CaptureSessionCoordinator> coordinator, SizeF screenSize, Options options)
    : coordinator_(std::move(coordinator))
    , options_(std::move(options))
    , writer_(std::make_unique<AssetWriterController>(options_.writer))
    , sessionQueue_(std::make_unique<SerialQueue>("capture.session.queue"))
    , compositionQueue_(std::make_unique<SerialQueue>("capture.composition.queue"))
    , backQueue_(std::make_unique<SerialQueue>("back.frame.queue"))
    , frontQueue_(std::make_unique<SerialQueue>("front.frame.queue"))
    , audioQueue_(std::make_unique<SerialQueue>("pip.audio.queue"))
{
    // The mapper has to match the frame orientation held in state_; it starts with no bottom inset
    // until setMapper supplies one.
    state_.mapper = GeometryMapper(frameSizeFor(state_.frameOrientation), screenSize, 0);
}

CameraEngine::~CameraEngine()
{
    // Cleared first, so composition jobs already queued return early and late sidecar or writer
    // callbacks do nothing.
    alive_->store(false);
    if (coordinator_) {
        // Handlers capture a raw `this`, so they are detached before the queues they run on go
        // away.
        coordinator_->backVideoOutput()->setSampleBufferHandler(nullptr, nullptr);
        coordinator_->frontVideoOutput()->setSampleBufferHandler(nullptr, nullptr);
        coordinator_->audioDataOutput()->setSampleBufferHandler(nullptr, nullptr);
    }
    // Frame queues feed the composition queue, which feeds the writer.
    backQueue_.reset();
    frontQueue_.reset();
    audioQueue_.reset();
    compositionQueue_.reset();
    sessionQueue_.reset();
    // The writer goes last because jobs on the audio and composition queues call it.
    writer_.reset();
}

void CameraEngine::setDelegate(std::weak_ptr<CameraEngineDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void CameraEngine::setLiveSink(std::weak_ptr<CameraEngineOutputSink> sink)
{
    // The sink is read on the audio and composition queues, so both the write here and those reads
    // take the mutex.
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

// Runs on the session queue, from startSession. It installs the frame and audio handlers, each
// bound to its own queue, so one camera's deliveries do not wait behind the other's.
void CameraEngine::configure()
{
    coordinator_->configure();
    coordinator_->backVideoOutput()->setSampleBufferHandler(
        [this](const VideoFrame& frame) { handleFrame(frame, false); }, backQueue_.get());
    coordinator_->frontVideoOutput()->setSampleBufferHandler(
        [this](const VideoFrame& frame) { handleFrame(frame, true); }, frontQueue_.get());
    coordinator_->audioDataOutput()->setSampleBufferHandler(
        [this](const AudioChunkRef& chunk) { handleAudio(chunk); }, audioQueue_.get());
    isConfigured_ = true;
    // isFrontFullScreen waits for the composition queue while the session queue is held, so
    // startSession must not be called from the composition queue for the first time: each queue
    // would wait for the other.
    coordinator_->updatePreviewGravity(isFrontFullScreen());
}

void CameraEngine::startSession()
{
    // Synchronous, so that the handlers are in place before the start is queued below. Later calls
    // skip it.
    if (!isConfigured_)
        sessionQueue_->sync([this] { configure(); });
    log::notice(log::Category::capture, "Camera engine session start requested");
    const std::int64_t now = steadyNowNs();
    // Without this refresh, a camera that worked before a 60 s pause would have a 60 s old
    // timestamp and count as missing at once under the default 1.5 s limit. The exchange uses the
    // flag up, so it serves one restart.
    if (backDeliveredAtStop_.exchange(false))
        lastBackFrameNs_ = now;
    if (frontDeliveredAtStop_.exchange(false))
        lastFrontFrameNs_ = now;
    std::int64_t never = 0;
    // Succeeds only while the field is still 0, so restarts keep the time of the very first start.
    firstStartNs_.compare_exchange_strong(never, now);
    sessionStartNs_ = now;
    sessionQueue_->async([this] { coordinator_->start(); });
}

void CameraEngine::stopSession()
{
    log::notice(log::Category::capture, "Camera engine session stop requested");
    const std::int64_t now = steadyNowNs();
    // Must be worked out before sessionStartNs_ is zeroed: after that isMissing answers false for
    // a connected camera, and a silent one would pass as delivering. A camera that never sent a
    // picture is excluded by the zero test.
    backDeliveredAtStop_ = lastBackFrameNs_ != 0 && !isMissing(false, now);
    frontDeliveredAtStop_ = lastFrontFrameNs_ != 0 && !isMissing(true, now);
    sessionStartNs_ = 0;
    sessionQueue_->async([this] { coordinator_->stop(); });
}

void CameraEngine::whenSessionSettled(std::function<void(bool running)> done)
{
    // The serial queue runs jobs in order, so this one sees the result of the earlier starts and
    // stops. It captures the coordinator instead of the engine, so it needs nothing from `this`.
    sessionQueue_->async([coordinator = coordinator_, done = std::move(done)] {
        const bool running = coordinator->session().isRunning();
        mainthread::post([done, running] { done(running); });
    });
}

// Frame routing -----------------------------------------------------------

void CameraEngine::handleAudio(const AudioChunkRef& incoming)
{
    if (!incoming)
        return;
    AudioChunkRef chunk = incoming;
    // Voice processing: while the audio session runs in voice-chat mode the
    // recorded and streamed sound goes through the noise suppressor.
    if (AudioSession::shared().noiseSuppressionWanted() && incoming->channels == 1) {
        // The suppressor is kept from chunk to chunk and rebuilt only when the sample rate
        // changes, for example from 44100 to 48000, since it is constructed for one rate.
        if (!noiseSuppressor_ || noiseSuppressorRate_ != incoming->sampleRate) {
            noiseSuppressor_ = std::make_unique<NoiseSuppressor>(incoming->sampleRate);
            noiseSuppressorRate_ = incoming->sampleRate;
        }
        // Processing happens in place, so it works on a copy and leaves the incoming shared chunk
        // as it was.
        auto processed = std::make_shared<AudioChunk>(*incoming);
        noiseSuppressor_->process(processed->samples.data(), static_cast<int>(processed->samples.size()));
        chunk = processed;
    }
    writer_->appendAudio(*chunk);
    std::shared_ptr<CameraEngineOutputSink> sink;
    {
        std::lock_guard lock(sinkMutex_);
        // The weak pointer is locked under the mutex but the sink is called after releasing it.
        // The local shared_ptr keeps the sink alive through the call, and a sink that calls
        // setLiveSink from inside does not deadlock.
        sink = sink_.lock();
    }
    if (sink)
        sink->cameraEngineDidCaptureAudio(chunk);
}

// Checks run in order of certainty: device absence, stopped session, no picture yet, then age of
// the newest picture. Both time limits are strict, so an age of exactly the limit is not yet
// missing.
bool CameraEngine::isMissing(const CameraSource& camera, bool isFront, std::int64_t nowNs) const
{
    const auto ns = [](std::chrono::milliseconds ms) { return std::chrono::nanoseconds(ms).count(); };
    const std::int64_t last = (isFront ? lastFrontFrameNs_ : lastBackFrameNs_).load();
    // Comes before the stopped test, so an unplugged camera is reported missing even while the
    // session is stopped.
    if (!camera.isPresent())
        return true;
    if (sessionStartNs_.load() == 0)
        return false; // stopped: no picture is expected
    // Measured from the first start, not the latest one. A camera silent since a start at 0 s,
    // with a restart at 20 s, is missing straight away at 20 s and gets no second grace period.
    if (last == 0)
        return nowNs - firstStartNs_.load() > ns(options_.firstFrameGrace);
    // With the default of 1500 ms, a picture 1400 ms old still counts as delivering and one 1600
    // ms old does not.
    return nowNs - last > ns(options_.missingAfter);
}

bool CameraEngine::isMissing(bool isFront, std::int64_t nowNs) const
{
    // Per frame: no copies, the slot's input under the coordinator's lock only.
    const auto input = !coordinator_ ? nullptr : isFront ? coordinator_->frontInput() : coordinator_->backInput();
    // An empty slot or an absent coordinator yields false, so "not missing" does not prove that a
    // camera exists; callers also check isSingleCamera or the configured flag.
    return input && input->camera() && isMissing(*input->camera(), isFront, nowNs);
}

CameraEngine::CameraStatus CameraEngine::cameraStatus(bool isFront, std::int64_t nowNs) const
{
    CameraStatus status;
    const auto input = !coordinator_ ? nullptr : isFront ? coordinator_->frontInput() : coordinator_->backInput();
    // An empty slot keeps the defaults: not configured, not missing, and connected still true.
    // Read configured before the other fields.
    if (!input || !input->camera())
        return status;
    status.configured = true;
    status.name = input->camera()->localizedName();
    status.connected = input->camera()->isPresent();
    // A refusal is a kind of absence, so refused implies connected is false.
    status.refused = !status.connected && input->camera()->absenceReason() == "refused";
    status.missing = isMissing(*input->camera(), isFront, nowNs);
    return status;
}

CameraEngine::CameraStatuses CameraEngine::cameraStatuses() const
{
    // One timestamp serves both cameras, so they are judged at the same instant.
    const std::int64_t now = steadyNowNs();
    return {cameraStatus(false, now), cameraStatus(true, now), sessionStartNs_.load() != 0};
}

void CameraEngine::handleFrame(const VideoFrame& frame, bool isFront)
{
    if (!frame.buffer)
        return;
    (isFront ? lastFrontFrameNs_ : lastBackFrameNs_).store(steadyNowNs());
    // One asynchronous hop per frame; the frame's buffer is shared, not copied.
    compositionQueue_->async([this, frame, isFront, alive = std::weak_ptr(alive_)] {
        // The job may run after destruction has begun. Holding the weak pointer and testing the
        // flag makes it stop before it reads state_.
        auto flag = alive.lock();
        if (!flag || !flag->load())
            return;
        // Rotation is applied before the picture is stored, so a later change of contentRotation
        // affects new frames only and the stored picture keeps its old turn.
        CompositionImage image = rotated(frame, isFront);
        // The front picture is always mirrored in what we compose, photograph and stream.
        image.mirrored = isFront;
        if (isFront) {
            state_.latestFront = image;
            state_.gotFront = true;
        } else {
            state_.latestBack = image;
            state_.gotBack = true;
        }
        // With one camera its own pictures drive the composition; with two,
        // both must have arrived and the main camera's drive it. A second
        // camera that sends nothing (unplugged, or not there yet) leaves this
        // one alone in the frame, so the capture goes on with what delivers.
        const bool single = isSingleCamera() || isMissing(!isFront, steadyNowNs());
        // At startup the first camera to deliver waits here for the other. If the other stays
        // silent beyond firstFrameGrace (3 s by default), isMissing makes `single` true and this
        // camera is composed alone.
        if (!single && (!state_.latestBack || !state_.latestFront))
            return;
        std::shared_ptr<CameraEngineOutputSink> sink;
        {
            std::lock_guard lock(sinkMutex_);
            sink = sink_.lock();
        }
        // The latest pictures were stored above this point, so photos work without a recording or
        // a stream.
        if (!writer_->isActive() && !sink)
            return; // nobody needs a composed frame
        // Without this, two cameras at 30 frames per second would produce 60 composed frames
        // instead of 30. The other camera's picture has been stored and appears in the main
        // camera's next frame.
        if (!single && isFront != state_.isFrontFullScreen)
            return; // only the main camera drives composition

        // Must precede appendVideo, so that the writer is started with the time of the first frame
        // it is given.
        writer_->startIfNeeded(frame.pts);
        const Composition composition = composeFrom(state_, single ? isFront : state_.isFrontFullScreen, single);
        // The lambda refers to the local composition, which is valid only because the writer calls
        // it before appendVideo returns.
        writer_->appendVideo([this, &composition](PixelBuffer& target) { return renderer_.render(composition, target); },
                             frame.pts);
        // Counts each composition that gets this far, for the writer or only for the sink,
        // whatever the append or the render returned.
        ++composedFrames_;
        if (sink)
            sink->cameraEngineDidCompose(composition, frame.pts);
    });
}

CompositionImage CameraEngine::rotated(const VideoFrame& frame, bool)
{
    // The default result shares the source buffer. It is returned as is for no turn, for formats
    // other than NV12, and when no output buffer can be had.
    CompositionImage image{frame.buffer, ColorRange::full, false};
    const int turns = quarterTurns(state_.contentRotation);
    const auto& src = *frame.buffer;
    if (turns == 0 || src.format() != PixelFormat::nv12)
        return image;
    // Odd quarter turns swap the sides: a 1920x1080 source with turns 1 or 3 needs a 1080x1920
    // target, while turns 2 keeps 1920x1080.
    const int w = turns % 2 ? src.height() : src.width();
    const int h = turns % 2 ? src.width() : src.height();
    // A pool serves one size only, so it is replaced when the rotated dimensions change.
    if (!rotationPool_ || rotationPool_->width() != w || rotationPool_->height() != h)
        rotationPool_ = std::make_unique<PixelBufferPool>(PixelFormat::nv12, w, h, 6);
    // If the pool has no buffer to give, the frame goes on unrotated rather than being dropped.
    auto out = rotationPool_->acquire();
    if (!out)
        return image;
    // Counter-clockwise radians in a y-up frame are clockwise turns of memory rows.
    const auto mode = turns == 1 ? libyuv::kRotate270 : turns == 2 ? libyuv::kRotate180 : libyuv::kRotate90;
    // NV12 interleaves U and V, but the rotation writes them as separate planes, so they need
    // scratch space. Each is half size rounded up: 540x960 for a 1080x1920 target, and a width of
    // 1081 needs 541.
    std::vector<std::uint8_t> u(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2));
    std::vector<std::uint8_t> v(u.size());
    // The width and height passed here are those of the source before turning; the strides of the
    // outputs follow the rotated size.
    libyuv::NV12ToI420Rotate(src.data(0), src.stride(0), src.data(1), src.stride(1), out->data(0), out->stride(0),
                             u.data(), (w + 1) / 2, v.data(), (w + 1) / 2, src.width(), src.height(), mode);
    // Interleaves the two chroma planes again, so the result is NV12 like the source.
    libyuv::MergeUVPlane(u.data(), (w + 1) / 2, v.data(), (w + 1) / 2, out->data(1), out->stride(1), (w + 1) / 2,
                         (h + 1) / 2);
    image.buffer = out;
    return image;
}

// Dereferences the main picture without a test, and the other one too unless `single` is set, so
// callers must first make sure those pictures exist. It takes its inputs from the state passed in
// and changes nothing.
Composition CameraEngine::composeFrom(const CompositionState& state, bool frontIsMain, bool single) const
{
    const PiPCompositor compositor(frameSizeFor(state.frameOrientation));
    const CompositionImage& main = frontIsMain ? *state.latestFront : *state.latestBack;
    if (single)
        return compositor.composeSingle(main);
    const CompositionImage& pip = frontIsMain ? *state.latestBack : *state.latestFront;
    // A split uses only the two pictures and the ratio; the window's shape, offset, opacity and
    // border have no effect on it.
    if (state.cameraLayout == CameraLayout::split)
        return compositor.composeSplit(main, pip, state.splitRatio);
    // The border width is in screen points like the window's size and
    // offset, so it is scaled the same way: the movie shows the border as
    // thick, relative to the window, as the screen does.
    return compositor.compose(main, pip, state.pipShape, state.pipBorderColor,
                               state.mapper.pipRect(state.pipShape, state.pipSize, state.pipOffset), state.pipOpacity,
                               state.pipBorderWidth * state.mapper.scaleX());
}

// Recording ---------------------------------------------------------------

void CameraEngine::startRecording()
{
    log::notice(log::Category::capture, "Recording start requested");
    try {
        // The writer is prepared for the current frame size, and setFrameOrientation then refuses
        // a change while the writer is active.
        const SizeF size = frameSize();
        writer_->prepare(static_cast<int>(size.width), static_cast<int>(size.height));
    } catch (const WriterError& error) {
        log::error(log::Category::capture, "Writer prepare failed: %{public}s", error.what());
        // Rethrown before any sidecar has been started, so a failed prepare leaves no sidecar
        // recording behind.
        throw;
    }
    // The movie outputs can call back after the engine is gone, so their callbacks carry this weak
    // flag alongside `this`.
    const std::weak_ptr<std::atomic<bool>> alive = alive_;
    auto startSidecar = [&](const std::shared_ptr<MovieFileOutput>& output, const char* prefix, bool isFront) {
        const QString path = sidecarPath(prefix);
        QFile::remove(path);
        output->startRecording(QFile::encodeName(path).toStdString(),
                               [this, alive, isFront](const std::string& file, const std::string& error) {
                                   auto flag = alive.lock();
                                   if (flag && flag->load())
                                       sidecarFinished(file, error, isFront);
                               });
    };
    if (coordinator_->isBackMovieAttached())
        startSidecar(coordinator_->backMovieOutput(), "Back_", false);
    if (coordinator_->isFrontMovieAttached())
        startSidecar(coordinator_->frontMovieOutput(), "Front_", true);
}

// The delegate is told of the file whether or not there was an error; an error is only logged
// here, so the delegate cannot tell from the call that the movie may be incomplete.
void CameraEngine::sidecarFinished(const std::string& path, const std::string& error, bool isFront)
{
    if (!error.empty())
        log::error(log::Category::capture, "Recording output finished with error: %{public}s", error);
    else
        log::info(log::Category::capture, "Recording output finished successfully");
    // Reverses the encodeName done when the sidecar was started, so the delegate gets the path in
    // its original form.
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    // Captures a copy of the weak delegate and not `this`, so the posted job stays valid if the
    // engine is destroyed first.
    mainthread::post([delegate = delegate_, file, isFront] {
        if (auto d = delegate.lock()) {
            if (isFront)
                d->cameraEngineDidFinishFrontMovie(file);
            else
                d->cameraEngineDidFinishBackMovie(file);
        }
    });
}

// Sidecars are stopped at once, while the composed movie is finished after finishDelaySeconds,
// which leaves time for frames still on their way through the queues.
void CameraEngine::stopRecording()
{
    log::notice(log::Category::capture, "Recording stop requested");
    if (coordinator_->isBackMovieAttached())
        coordinator_->backMovieOutput()->stopRecording();
    if (coordinator_->isFrontMovieAttached())
        coordinator_->frontMovieOutput()->stopRecording();

    // The writer starts with the first composed frame. If none came there is no movie to finish:
    // the recording is discarded and the delegate gets no call about a composed movie.
    if (writer_->hasStarted()) {
        const std::weak_ptr<std::atomic<bool>> alive = alive_;
        onMainAfter(options_.finishDelaySeconds, [this, alive] {
            auto flag = alive.lock();
            if (!flag || !flag->load())
                return;
            writer_->finish([this, alive](std::optional<QString> file) {
                // Checked a second time because finishing takes place later and the engine may
                // have been destroyed since the delayed job ran.
                auto flag = alive.lock();
                if (!flag || !flag->load())
                    return;
                // Forgets the pictures on success and failure alike. Until new frames arrive,
                // capturePhoto reports framesUnavailable, and a two-camera session waits for both
                // cameras again.
                resetFrames();
                if (!file) {
                    mainthread::post([delegate = delegate_] {
                        if (auto d = delegate.lock())
                            d->cameraEngineComposedMovieFailed();
                    });
                    return;
                }
                mainthread::post([delegate = delegate_, path = *file] {
                    if (auto d = delegate.lock())
                        d->cameraEngineDidFinishComposedMovie(path);
                });
            });
        });
    } else {
        writer_->discardIfUnstarted();
        resetFrames();
    }
}

// Photos ------------------------------------------------------------------

PhotoTriple CameraEngine::capturePhoto()
{
    // Taken once, before going to the composition queue, so every decision about this shot rests
    // on the same view of the cameras.
    const auto cameras = cameraStatuses();
    const bool backMissing = cameras.back.missing;
    const bool frontMissing = cameras.front.missing;
    const bool single = isSingleCamera() || backMissing || frontMissing;
    const auto composition = renderOnCompositionQueue([this, single, backMissing, frontMissing] {
        if (single) {
            // The one camera is whichever has pictures (and sends them); the
            // front one only in a front-only session.
            if ((backMissing && (frontMissing || !state_.latestFront)) || (frontMissing && !state_.latestBack))
                throw PhotoCaptureError(PhotoCaptureError::Kind::framesUnavailable);
            // With the back missing the front is chosen, as its presence was checked above.
            // Otherwise the back wins whenever it has a picture, so a session where only the front
            // has delivered uses the front.
            const bool front = backMissing ? state_.latestFront.has_value() : !state_.latestBack && state_.latestFront;
            if (!state_.latestBack && !state_.latestFront)
                throw PhotoCaptureError(PhotoCaptureError::Kind::framesUnavailable);
            return composeFrom(state_, front, true);
        }
        if (!state_.latestBack || !state_.latestFront)
            throw PhotoCaptureError(PhotoCaptureError::Kind::framesUnavailable);
        return composeFrom(state_, state_.isFrontFullScreen, false);
    });
    // A second job on the same queue, since renderer_ must not be used elsewhere. Frames may
    // arrive between the two jobs, but this one draws the composition already built.
    return renderOnCompositionQueue([this, &composition] {
        const int w = static_cast<int>(std::lround(composition.frameSize.width));
        const int h = static_cast<int>(std::lround(composition.frameSize.height));
        // Decides whether the pip picture is allocated; for a single layout a null pointer is
        // passed to renderPhoto.
        const bool hasOther = composition.layout != Composition::Layout::single;
        PhotoTriple photo{std::make_shared<PixelBuffer>(PixelFormat::bgra, w, h),
                          hasOther ? std::make_shared<PixelBuffer>(PixelFormat::bgra, w, h) : nullptr,
                          std::make_shared<PixelBuffer>(PixelFormat::bgra, w, h)};
        if (!renderer_.renderPhoto(composition, *photo.full, photo.pip.get(), *photo.composed))
            throw PhotoCaptureError(PhotoCaptureError::Kind::renderFailed);
        return photo;
    });
}

// Composition state -------------------------------------------------------

void CameraEngine::updateComposition(const std::function<void(CompositionState&)>& change)
{
    // Waits until the change has been made, so `change` may refer to the caller's locals. It must
    // not keep the reference to state_ afterwards.
    compositionQueue_->sync([&] { change(state_); });
}

SizeF CameraEngine::clampedPipOffset(SizeF offset)
{
    // Only computes the offset for the current shape and size; the caller stores it with
    // setPipOffset.
    return compositionQueue_->sync([&] { return state_.mapper.clampedOffset(state_.pipShape, offset, state_.pipSize); });
}

// This setter and those below store values as given, without range checks, and take effect from
// the next composed frame. Separate calls are separate jobs, so a frame may fall between them; use
// one updateComposition call for values that must change together.
void CameraEngine::setPipSize(double points) { updateComposition([=](auto& s) { s.pipSize = points; }); }
void CameraEngine::setPipOffset(SizeF offset) { updateComposition([=](auto& s) { s.pipOffset = offset; }); }
void CameraEngine::setPipOpacity(double opacity) { updateComposition([=](auto& s) { s.pipOpacity = opacity; }); }
void CameraEngine::setPipBorderWidth(double width) { updateComposition([=](auto& s) { s.pipBorderWidth = width; }); }
void CameraEngine::setPipBorderColor(RgbaColor color) { updateComposition([=](auto& s) { s.pipBorderColor = color; }); }
void CameraEngine::setPipShape(UIShape shape) { updateComposition([=](auto& s) { s.pipShape = shape; }); }
void CameraEngine::setContentRotation(double radians) { updateComposition([=](auto& s) { s.contentRotation = radians; }); }
void CameraEngine::setCameraLayout(CameraLayout layout) { updateComposition([=](auto& s) { s.cameraLayout = layout; }); }
// Also changes which camera's frames drive the composition, because handleFrame compares each
// frame with this flag.
void CameraEngine::setFrontFullScreen(bool frontIsMain) { updateComposition([=](auto& s) { s.isFrontFullScreen = frontIsMain; }); }
void CameraEngine::setSplitRatio(double ratio) { updateComposition([=](auto& s) { s.splitRatio = ratio; }); }
void CameraEngine::setMapper(const GeometryMapper& mapper) { updateComposition([&](auto& s) { s.mapper = mapper; }); }

SizeF CameraEngine::frameSize()
{
    return frameSizeFor(frameOrientation());
}

FrameOrientation CameraEngine::frameOrientation()
{
    return compositionQueue_->sync([&] { return state_.frameOrientation; });
}

bool CameraEngine::setFrameOrientation(FrameOrientation orientation)
{
    return compositionQueue_->sync([&] {
        // Asking for the current orientation succeeds even during a recording or a stream, as
        // nothing has to change.
        if (state_.frameOrientation == orientation)
            return true;
        std::shared_ptr<CameraEngineOutputSink> sink;
        {
            std::lock_guard lock(sinkMutex_);
            sink = sink_.lock();
        }
        // The test and the change happen in one job on the composition queue, so no frame can be
        // composed between them.
        if (writer_->isActive() || sink)
            return false;
        state_.frameOrientation = orientation;
        // Rebuilt together with the orientation, because a mapper for the old frame size would
        // place the window wrongly.
        state_.mapper = GeometryMapper(frameSizeFor(orientation), state_.mapper.screenSize(), state_.mapper.bottomInset());
        return true;
    });
}

bool CameraEngine::isSingleCamera() const
{
    // Without a coordinator the answer is false, not true.
    return coordinator_ && coordinator_->mode() != CaptureSessionCoordinator::Mode::multiCam;
}

bool CameraEngine::isFrontFullScreen()
{
    return compositionQueue_->sync([&] { return state_.isFrontFullScreen; });
}

CameraEngine::CompositionState CameraEngine::compositionState()
{
    // Returns a copy, so later frames and setters do not alter what the caller holds.
    return compositionQueue_->sync([&] { return state_; });
}

void CameraEngine::resetFrames()
{
    // Queued behind frames already waiting, so those are handled first and then cleared too.
    compositionQueue_->async([this] {
        state_.latestBack.reset();
        state_.latestFront.reset();
        state_.gotBack = false;
        state_.gotFront = false;
    });
}

} // namespace kestrel
