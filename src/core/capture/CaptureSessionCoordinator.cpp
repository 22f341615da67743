/*
 * Builds and runs a capture graph in which inputs, outputs and preview layers join the session
 * unconnected and are then tied together by explicit CaptureConnection objects. configure() tries
 * the two-camera graph when the session kind permits it; if that fails, it clears the session and
 * builds a one-camera graph instead. start() can make the same retreat later, when the front
 * camera is configured but fails to run. The set-up steps hand their results on through the input
 * and layer members, so a camera's input has to be added before its preview, video or movie
 * connection. Those members, the mode and the two callbacks are guarded by one non-recursive
 * mutex, held for short reads and writes and released before a callback runs.
 */
#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/camera/SourceFactory.h"

#include "platform/Log.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>

namespace kestrel {

namespace {
constexpr auto category = log::Category::capture;

// Device types passed to the directory for both the back and the front search.
const std::vector<CameraDeviceType> discoveryTypes = {CameraDeviceType::builtInWideAngleCamera,
                                                      CameraDeviceType::builtInDualWideCamera,
                                                      CameraDeviceType::builtInUltraWideCamera};

bool isSixteenByNine(const CameraFormat& format)
{
    return format.height > 0 && std::abs(static_cast<double>(format.width) / format.height - 16.0 / 9.0) < 0.05;
}
} // namespace

const char* captureModeName(CaptureSessionCoordinator::Mode mode)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added mode. The "?" below is reached only by a value outside the enumerators.
    switch (mode) {
    case CaptureSessionCoordinator::Mode::multiCam: return "multiCam";
    case CaptureSessionCoordinator::Mode::singleBack: return "singleBack";
    case CaptureSessionCoordinator::Mode::singleFront: return "singleFront";
    }
    return "?";
}

// The session kind is fixed here for the life of the object, and a null directory gives an
// ordinary session. The initialiser reads devices_, not the parameter, which has already been
// moved from; this relies on devices_ being declared before session_. The preferences are kept by
// reference and read again later, so they must outlive this object.
CaptureSessionCoordinator::CaptureSessionCoordinator(std::shared_ptr<CaptureDeviceDirectory> devices, Preferences& preferences)
    : devices_(std::move(devices))
    , preferences_(preferences)
    , session_(std::make_unique<CaptureSession>(devices_ && devices_->isMultiCamSupported() ? CaptureSession::Kind::multiCam
                                                                                             : CaptureSession::Kind::ordinary))
    , backVideoOutput_(VideoDataOutput::create())
    , frontVideoOutput_(VideoDataOutput::create())
    , audioDataOutput_(AudioDataOutput::create())
    , backMovieOutput_(MovieFileOutput::create())
    , frontMovieOutput_(MovieFileOutput::create())
    , frontMirroringEnabled_(preferences.boolValue(prefs::mirrorFrontCamera))
{
}

CaptureSessionCoordinator::~CaptureSessionCoordinator()
{
    // Members are destroyed in reverse order of declaration, so the layers, inputs and outputs are
    // released before session_. Stopping in the destructor body ends the run while they are still
    // held.
    session_->stopRunning();
}

CaptureSessionCoordinator::Mode CaptureSessionCoordinator::mode() const
{
    // The mutex is not recursive, so code that already holds it must not call this or the other
    // locking getters.
    std::lock_guard lock(mutex_);
    return mode_;
}

bool CaptureSessionCoordinator::frontMirroringEnabled() const
{
    std::lock_guard lock(mutex_);
    return frontMirroringEnabled_;
}

std::shared_ptr<VideoPreviewLayer> CaptureSessionCoordinator::backPreviewLayer() const
{
    // Returns a shared_ptr copy, so the caller's layer stays alive even if tearDown() resets the
    // member right afterwards. The input getters work the same way.
    std::lock_guard lock(mutex_);
    return backPreviewLayer_;
}

std::shared_ptr<VideoPreviewLayer> CaptureSessionCoordinator::frontPreviewLayer() const
{
    std::lock_guard lock(mutex_);
    return frontPreviewLayer_;
}

std::shared_ptr<CaptureDeviceInput> CaptureSessionCoordinator::backInput() const
{
    std::lock_guard lock(mutex_);
    return backInput_;
}

std::shared_ptr<CaptureDeviceInput> CaptureSessionCoordinator::frontInput() const
{
    std::lock_guard lock(mutex_);
    return frontInput_;
}

std::shared_ptr<CaptureDeviceInput> CaptureSessionCoordinator::audioInput() const
{
    std::lock_guard lock(mutex_);
    return audioInput_;
}

// MARK: configuration

CaptureSessionCoordinator::Mode CaptureSessionCoordinator::configure()
{
    // Both branches reach the commit at the end, so the changes of a failed two-camera attempt,
    // its removal and the one-camera graph fall within a single configuration.
    session_->beginConfiguration();
    if (session_->kind() == CaptureSession::Kind::multiCam) {
        {
            std::lock_guard lock(mutex_);
            mode_ = Mode::multiCam;
        }
        if (!configureMultiCam()) {
            log::notice(category, "Multi-camera configuration failed; using the back camera alone");
            // The failed attempt may have left inputs and outputs attached. They have to go first,
            // because the one-camera set-up adds the same video output objects to the session
            // again.
            tearDown();
            const CameraPosition position = singleCameraPosition();
            {
                std::lock_guard lock(mutex_);
                mode_ = position == CameraPosition::front ? Mode::singleFront : Mode::singleBack;
            }
            singleCameraSetUp(position);
        }
    } else {
        const CameraPosition position = singleCameraPosition();
        {
            std::lock_guard lock(mutex_);
            mode_ = position == CameraPosition::front ? Mode::singleFront : Mode::singleBack;
        }
        singleCameraSetUp(position);
    }
    session_->commitConfiguration();
    return mode();
}

// Empties the session and forgets the inputs and layers made for it, but keeps the data and movie
// outputs, which are const members reused by the next graph. The mode is left alone, so the caller
// sets it. Both callers run this between beginConfiguration() and commitConfiguration().
void CaptureSessionCoordinator::tearDown()
{
    for (const auto& input : session_->inputs())
        session_->removeInput(input);
    for (const auto& output : session_->outputs())
        session_->removeOutput(output);
    std::lock_guard lock(mutex_);
    backInput_.reset();
    frontInput_.reset();
    audioInput_.reset();
    backPreviewLayer_.reset();
    frontPreviewLayer_.reset();
}

bool CaptureSessionCoordinator::configureMultiCam()
{
    // With a null directory both searches return null and the function leaves below, so the later
    // direct use of devices_ for the microphone is reached only with a directory present.
    auto back = discover(CameraPosition::back);
    auto front = discover(CameraPosition::front);
    if (!back || !front) {
        log::trace("❌ [MultiCam] Could not discover both devices");
        log::notice(category, "Multi-camera: could not discover both cameras (back=%{bool}d front=%{bool}d)", back != nullptr,
                    front != nullptr);
        return false;
    }
    // Both results are computed before either is tested, so when neither camera has a usable
    // format the log names both.
    const bool backFormat = selectMultiCamFormat(*back, "Back");
    const bool frontFormat = selectMultiCamFormat(*front, "Front");
    if (!backFormat || !frontFormat)
        return false;

    // The || chain stops at the first failure, and its order matters: addCameraInput() stores the
    // input that the two connection steps read back.
    if (!addCameraInput(CameraPosition::back, back) || !addPreviewConnection(CameraPosition::back)
        || !connectVideoOutput(CameraPosition::back))
        return false;
    // Starts as true so that a graph without movie outputs counts as connected. If the back movie
    // output is refused, the front camera is not attempted at all.
    bool sidecarsConnected = true;
    if (allowSidecarMoviesInMultiCam_)
        sidecarsConnected = connectMovieOutput(CameraPosition::back);

    bool frontConnected = false;
    if (sidecarsConnected) {
        frontConnected = addCameraInput(CameraPosition::front, front) && addPreviewConnection(CameraPosition::front)
            && connectVideoOutput(CameraPosition::front);
        if (frontConnected && allowSidecarMoviesInMultiCam_)
            sidecarsConnected = connectMovieOutput(CameraPosition::front);
    }
    if (!frontConnected || !sidecarsConnected) {
        log::notice(category, "Multi-camera: the front camera could not be connected");
        return false;
    }
    // A desktop may have no microphone at all (or the user chose none): both
    // cameras still run, without sound. A microphone that is refused fails.
    if (!devices_->defaultMicrophone()) {
        log::notice(category, "No microphone: capturing without sound");
        return true;
    }
    // Audio comes last because setUpAudio() links the microphone to those movie outputs that are
    // already in the session.
    return setUpAudio();
}

std::vector<CameraFormat> CaptureSessionCoordinator::sortedMultiCamFormats(const std::vector<CameraFormat>& formats)
{
    std::vector<CameraFormat> candidates;
    std::copy_if(formats.begin(), formats.end(), std::back_inserter(candidates),
                 [](const auto& format) { return format.isMultiCamSupported; });
    // The shape outranks the size: 1280x720 sorts ahead of 1920x1440 although it has fewer pixels.
    // The sort is stable, so formats with equal shape class and area keep the order in which the
    // device listed them.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CameraFormat& a, const CameraFormat& b) {
        const bool a169 = isSixteenByNine(a), b169 = isSixteenByNine(b);
        if (a169 != b169)
            return a169;
        // Widening before the multiplication keeps the pixel count of very large formats from
        // overflowing int.
        return static_cast<long long>(a.width) * a.height > static_cast<long long>(b.width) * b.height;
    });
    return candidates;
}

std::optional<CameraFormat> CaptureSessionCoordinator::chooseMultiCamFormat(const std::vector<CameraFormat>& formats)
{
    const auto candidates = sortedMultiCamFormats(formats);
    if (candidates.empty())
        return std::nullopt;
    // The candidates are already ranked, so the first one within 1920x1080 is the best that fits.
    // From 3840x2160, 1920x1080 and 1280x720 this takes 1920x1080. If none fits, the front of the
    // list is used, which is the largest 16:9 format, or the largest of the others when there is
    // no 16:9 one.
    auto chosen = std::find_if(candidates.begin(), candidates.end(),
                               [](const auto& format) { return format.width <= 1920 && format.height <= 1080; });
    return chosen != candidates.end() ? *chosen : candidates.front();
}

std::optional<int> CaptureSessionCoordinator::multiCamFrameRate(const CameraFormat& format)
{
    if (format.videoSupportedFrameRateRanges.empty())
        return std::nullopt;
    // The first range alone decides the rate. A maximum of 60 is capped to 30, 29.97 rounds to 30,
    // 24 stays 24, and a value that would round to 0 becomes 1, which keeps the {1, rate} frame
    // duration from having a zero denominator.
    const double top = format.videoSupportedFrameRateRanges.front().maxFrameRate;
    return std::max(1, static_cast<int>(std::lround(std::min(top, 30.0))));
}

// The size and rate chosen for this camera in the settings, when it offers them.
std::optional<std::pair<CameraFormat, int>> CaptureSessionCoordinator::rememberedFormat(const CameraSource& device) const
{
    const auto wanted = SourceFactory::rememberedFormat(preferences_, device.uniqueId());
    if (!wanted)
        return std::nullopt;
    // The size must match exactly, and the first format with a suitable range wins. The range
    // limits are widened to whole numbers because the remembered rate is an int: with a maximum of
    // 29.97, a remembered 30 is still accepted since the ceiling is 30.
    for (const auto& format : device.formats()) {
        if (format.width != wanted->width || format.height != wanted->height)
            continue;
        for (const auto& range : format.videoSupportedFrameRateRanges)
            if (wanted->rate >= std::floor(range.minFrameRate) && wanted->rate <= std::ceil(range.maxFrameRate))
                return std::pair{format, wanted->rate};
    }
    log::notice(category, "Camera %{public}s does not offer the remembered %dx%d at %d fps", device.uniqueId().c_str(),
                wanted->width, wanted->height, wanted->rate);
    return std::nullopt;
}

bool CaptureSessionCoordinator::applyRememberedFormat(CameraSource& device)
{
    // False covers both no usable remembered format and a device that refuses the lock.
    // selectMultiCamFormat() then goes on to its own choice, while singleCameraSetUp() leaves the
    // camera as it is.
    const auto chosen = rememberedFormat(device);
    if (!chosen || !device.lockForConfiguration())
        return false;
    device.setActiveFormat(chosen->first);
    // Equal minimum and maximum durations pin the frame rate: a rate of 25 gives 1/25 s for both.
    // They follow the format because the rate was matched against that format's ranges.
    device.setActiveVideoMinFrameDuration({1, chosen->second});
    device.setActiveVideoMaxFrameDuration({1, chosen->second});
    device.unlockForConfiguration();
    return true;
}

// The remembered setting wins over the automatic choice, which is made only when that setting is
// missing, not offered or could not be applied.
bool CaptureSessionCoordinator::selectMultiCamFormat(CameraSource& device, const std::string& label)
{
    if (applyRememberedFormat(device))
        return true;
    const auto format = chooseMultiCamFormat(device.formats());
    if (!format) {
        log::trace("❌ [MultiCam] %{public}s: no formats", label.c_str());
        log::notice(category, "Multi-camera: %{public}s camera has no multi-camera format", label.c_str());
        return false;
    }
    if (auto status = device.lockForConfiguration(); !status) {
        log::trace("❌ [MultiCam] %{public}s lockForConfiguration failed: %{public}s", label.c_str(), status.error.c_str());
        log::notice(category, "Multi-camera: %{public}s camera refused configuration: %{public}s", label.c_str(),
                    status.error.c_str());
        return false;
    }
    device.setActiveFormat(*format);
    // A format that lists no frame rate ranges is still used; the durations are then left
    // untouched.
    if (const auto rate = multiCamFrameRate(*format)) {
        device.setActiveVideoMinFrameDuration({1, *rate});
        device.setActiveVideoMaxFrameDuration({1, *rate});
    }
    device.unlockForConfiguration();
    return true;
}

std::shared_ptr<CameraSource> CaptureSessionCoordinator::discover(CameraPosition position) const
{
    return devices_ ? devices_->discoverCamera(discoveryTypes, position) : nullptr;
}

bool CaptureSessionCoordinator::addCameraInput(CameraPosition position, const std::shared_ptr<CameraSource>& device)
{
    if (!device)
        return false;
    std::string error;
    auto input = CaptureDeviceInput::create(device, &error);
    if (!input) {
        log::notice(category, "Camera %{public}s could not be opened: %{public}s", device->localizedName().c_str(), error.c_str());
        return false;
    }
    // The input is stored only once the session has accepted it, so a non-null backInput_ or
    // frontInput_ means that the input was added to the session.
    if (!session_->canAddInput(input) || !session_->addInputWithNoConnections(input))
        return false;
    std::lock_guard lock(mutex_);
    (position == CameraPosition::front ? frontInput_ : backInput_) = input;
    return true;
}

// Reads the current setting through the locking getter, so it must be called without the mutex
// held. Automatic adjustment is switched off first, so that the explicit value is the one in
// charge. Connections that do not support mirroring are left unchanged.
void CaptureSessionCoordinator::applyFrontMirroring(CaptureConnection& connection) const
{
    if (connection.isVideoMirroringSupported()) {
        connection.setAutomaticallyAdjustsVideoMirroring(false);
        connection.setVideoMirrored(frontMirroringEnabled());
    }
}

bool CaptureSessionCoordinator::addPreviewConnection(CameraPosition position)
{
    auto input = position == CameraPosition::front ? frontInput() : backInput();
    if (!input)
        return false;
    auto layer = VideoPreviewLayer::create();
    layer->setVideoGravity(VideoGravity::resizeAspectFill);
    if (!session_->addOutputWithNoConnections(layer))
        return false;
    auto connection = std::make_shared<CaptureConnection>(input, MediaType::video, layer);
    connection->setVideoOrientation(VideoOrientation::portrait);
    if (position == CameraPosition::front)
        applyFrontMirroring(*connection);
    // A refused connection takes the new layer out of the session again. The member is set only
    // after success, so a published layer has been connected to its camera.
    if (!session_->canAddConnection(connection) || !session_->addConnection(connection)) {
        session_->removeOutput(layer);
        return false;
    }
    std::lock_guard lock(mutex_);
    (position == CameraPosition::front ? frontPreviewLayer_ : backPreviewLayer_) = layer;
    return true;
}

bool CaptureSessionCoordinator::connectVideoOutput(CameraPosition position)
{
    // The output object lasts as long as the coordinator, while the connection is made anew for
    // each graph. That lets the fallback attach the same output again without the engine having to
    // fetch a different one.
    auto input = position == CameraPosition::front ? frontInput() : backInput();
    const auto& output = position == CameraPosition::front ? frontVideoOutput_ : backVideoOutput_;
    if (!input)
        return false;
    output->setVideoPixelFormat(VideoDataOutput::pixelFormatFullRangeNV12);
    output->setAlwaysDiscardsLateVideoFrames(true);
    if (!session_->canAddOutput(output) || !session_->addOutputWithNoConnections(output))
        return false;
    auto connection = std::make_shared<CaptureConnection>(input, MediaType::video, output);
    connection->setVideoOrientation(VideoOrientation::portrait);
    // Never mirrored here: the engine mirrors the front picture itself.
    connection->setAutomaticallyAdjustsVideoMirroring(false);
    connection->setVideoMirrored(false);
    return session_->canAddConnection(connection) && session_->addConnection(connection);
}

bool CaptureSessionCoordinator::connectMovieOutput(CameraPosition position)
{
    auto input = position == CameraPosition::front ? frontInput() : backInput();
    const auto& output = position == CameraPosition::front ? frontMovieOutput_ : backMovieOutput_;
    if (!input)
        return false;
    if (!session_->canAddOutput(output) || !session_->addOutputWithNoConnections(output))
        return false;
    auto connection = std::make_shared<CaptureConnection>(input, MediaType::video, output);
    connection->setVideoOrientation(VideoOrientation::portrait);
    if (position == CameraPosition::front)
        applyFrontMirroring(*connection);
    return session_->canAddConnection(connection) && session_->addConnection(connection);
}

// Links one microphone input to the audio sample output and to each movie output already attached.
// A false result can leave part of this in the session: the two-camera path then tears everything
// down, while the one-camera path keeps what was added.
bool CaptureSessionCoordinator::setUpAudio()
{
    auto microphone = devices_ ? devices_->defaultMicrophone() : nullptr;
    if (!microphone) {
        log::notice(category, "No microphone: capturing without sound");
        return false;
    }
    std::string error;
    auto input = CaptureDeviceInput::create(microphone, &error);
    if (!input) {
        log::notice(category, "Microphone %{public}s could not be opened: %{public}s", microphone->localizedName().c_str(),
                    error.c_str());
        return false;
    }
    if (!session_->canAddInput(input) || !session_->addInputWithNoConnections(input))
        return false;
    {
        std::lock_guard lock(mutex_);
        audioInput_ = input;
    }
    if (!session_->canAddOutput(audioDataOutput_) || !session_->addOutputWithNoConnections(audioDataOutput_))
        return false;
    auto connection = std::make_shared<CaptureConnection>(input, MediaType::audio, audioDataOutput_);
    if (!session_->canAddConnection(connection) || !session_->addConnection(connection))
        return false;
    // Movie outputs are optional, so one that is not in the session is skipped and does not count
    // as a failure.
    for (const auto& movie : {backMovieOutput_, frontMovieOutput_}) {
        if (!session_->containsOutput(movie.get()))
            continue;
        auto movieAudio = std::make_shared<CaptureConnection>(input, MediaType::audio, movie);
        if (!session_->canAddConnection(movieAudio) || !session_->addConnection(movieAudio))
            return false;
    }
    return true;
}

// With neither camera found this still answers back. singleCameraSetUp() then gets no device,
// fails at its first step and logs that the set-up is incomplete.
CameraPosition CaptureSessionCoordinator::singleCameraPosition() const
{
    return !discover(CameraPosition::back) && discover(CameraPosition::front) ? CameraPosition::front
                                                                              : CameraPosition::back;
}

void CaptureSessionCoordinator::singleCameraSetUp(CameraPosition position)
{
    if (auto camera = discover(position))
        applyRememberedFormat(*camera);
    // The chain stops at the first failure and keeps the steps already done, so a camera whose
    // microphone fails still has its preview and video output. The movie step counts as passed
    // when the sidecar is not allowed.
    const bool complete = addCameraInput(position, discover(position)) && addPreviewConnection(position)
        && connectVideoOutput(position) && (!allowSidecarMovieInSingleCamera_ || connectMovieOutput(position))
        && setUpAudio();
    if (!complete)
        log::notice(category, "Single-camera set-up of the %{public}s camera is incomplete", cameraPositionName(position));
    std::lock_guard lock(mutex_);
    (position == CameraPosition::front ? backPreviewLayer_ : frontPreviewLayer_).reset();
}

// MARK: running

void CaptureSessionCoordinator::setModeChangedHandler(std::function<void(Mode)> handler)
{
    std::lock_guard lock(mutex_);
    modeChanged_ = std::move(handler);
}

// Does nothing while the session runs. A failed start of the front camera in multiCam mode
// rebuilds the graph around the back camera, unless that camera reports that it can reconnect.
// Other failures are only logged, and the session stays as startRunning() left it.
void CaptureSessionCoordinator::start()
{
    if (session_->isRunning())
        return;
    auto failures = session_->startRunning();
    const auto front = frontInput();
    const bool frontFailed = std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.input == front; });
    // A device that can come back (unplugged, or not plugged in yet) keeps
    // its place: the session starts it when it is there.
    const bool frontComesBack = front && front->camera() && front->camera()->reconnects();
    if (mode() == Mode::multiCam && front && frontFailed && !frontComesBack) {
        // Both cameras configured but the second cannot run alongside the
        // first: the device is not multi-camera capable after all.
        for (const auto& failure : failures)
            log::notice(category, "Camera %{public}s failed to start: %{public}s", failure.input->uniqueId().c_str(),
                        failure.error.c_str());
        log::notice(category, "Falling back to the back camera alone");
        // The session is stopped before its graph is replaced, then started again. The failures
        // are overwritten by the second start, so the error log further down reports only what
        // still fails in the one-camera graph.
        session_->stopRunning();
        session_->beginConfiguration();
        tearDown();
        {
            std::lock_guard lock(mutex_);
            mode_ = Mode::singleBack;
        }
        singleCameraSetUp(CameraPosition::back);
        session_->commitConfiguration();
        failures = session_->startRunning();
        std::function<void(Mode)> handler;
        {
            std::lock_guard lock(mutex_);
            // The handler is copied under the lock and called after its release, so it can call
            // mode() or the other locking getters without deadlocking.
            handler = modeChanged_;
        }
        if (handler)
            handler(Mode::singleBack);
    }
    for (const auto& failure : failures)
        log::error(category, "Capture device %{public}s failed to start: %{public}s", failure.input->uniqueId().c_str(),
                   failure.error.c_str());
    if (session_->isRunning())
        log::info(category, "Capture session started");
}

void CaptureSessionCoordinator::stop()
{
    if (!session_->isRunning())
        return;
    session_->stopRunning();
    log::info(category, "Capture session stopped");
}

bool CaptureSessionCoordinator::isBackMovieAttached() const
{
    return session_->containsOutput(backMovieOutput_.get());
}

bool CaptureSessionCoordinator::isFrontMovieAttached() const
{
    return session_->containsOutput(frontMovieOutput_.get());
}

// MARK: controls

void CaptureSessionCoordinator::setFrontMirroring(bool enabled)
{
    std::shared_ptr<VideoPreviewLayer> layer;
    {
        // The flag is stored and the layer fetched in one locked step; the connections are changed
        // afterwards, outside the lock. The flag also serves graphs built later, through
        // applyFrontMirroring(). The preference itself is not written here.
        std::lock_guard lock(mutex_);
        frontMirroringEnabled_ = enabled;
        layer = frontPreviewLayer_;
    }
    for (const std::shared_ptr<CaptureOutput>& output : {std::shared_ptr<CaptureOutput>(layer), std::shared_ptr<CaptureOutput>(frontMovieOutput_)}) {
        if (!output)
            continue;
        if (auto connection = output->connection(MediaType::video)) {
            connection->setVideoOrientation(VideoOrientation::portrait);
            if (connection->isVideoMirroringSupported()) {
                connection->setAutomaticallyAdjustsVideoMirroring(false);
                connection->setVideoMirrored(enabled);
            }
        }
    }
    log::info(category, "Front mirroring updated enabled=%{bool}d", enabled);
}

// The full-screen picture fills its area and may be cropped, while the other one is fitted whole.
// A layer that does not exist, as with one camera, is skipped.
void CaptureSessionCoordinator::updatePreviewGravity(bool isFrontFullScreen)
{
    auto main = isFrontFullScreen ? frontPreviewLayer() : backPreviewLayer();
    auto pip = isFrontFullScreen ? backPreviewLayer() : frontPreviewLayer();
    if (main)
        main->setVideoGravity(VideoGravity::resizeAspectFill);
    if (pip)
        pip->setVideoGravity(VideoGravity::resizeAspect);
}

// Null when that slot has no input or the position is neither front nor back. The zoom getters
// then report a neutral 1, and the zoom setters do nothing.
std::shared_ptr<CameraSource> CaptureSessionCoordinator::deviceFor(CameraPosition position) const
{
    auto input = position == CameraPosition::front ? frontInput() : position == CameraPosition::back ? backInput() : nullptr;
    return input ? input->camera() : nullptr;
}

std::pair<double, double> CaptureSessionCoordinator::zoomRange(CameraPosition position) const
{
    auto device = deviceFor(position);
    if (!device)
        return {1, 1};
    // The lower end is at least 1 and the upper end at least the lower, so the pair is an ordered
    // range. A device offering 0.5 to 8 is reported as 1 to 8.
    const double minimum = std::max(device->minAvailableVideoZoomFactor(), 1.0);
    return {minimum, std::max(device->maxAvailableVideoZoomFactor(), minimum)};
}

double CaptureSessionCoordinator::currentZoom(CameraPosition position) const
{
    auto device = deviceFor(position);
    return device ? device->videoZoomFactor() : 1.0;
}

void CaptureSessionCoordinator::setZoom(double factor, CameraPosition position, double rate)
{
    auto device = deviceFor(position);
    if (!device)
        return;
    const auto [minimum, maximum] = zoomRange(position);
    // With a range of 1 to 8, a request for 12 becomes 8 and one for 0.5 becomes 1.
    const double clamped = std::max(minimum, std::min(maximum, factor));
    if (auto status = device->lockForConfiguration(); !status) {
        log::trace("⚠️ Zoom config error (%{public}s): %{public}s", cameraPositionName(position), status.error.c_str());
        return;
    }
    // A positive rate glides to the target, replacing a ramp that may still be under way. A rate
    // of zero or less sets the factor at once.
    if (rate > 0) {
        device->cancelVideoZoomRamp();
        device->rampToVideoZoomFactor(clamped, rate);
    } else {
        device->setVideoZoomFactor(clamped);
    }
    device->unlockForConfiguration();
}

void CaptureSessionCoordinator::resetZoom(CameraPosition position)
{
    auto device = deviceFor(position);
    if (!device)
        return;
    if (auto status = device->lockForConfiguration(); !status) {
        std::cout << "Failed to lock camera for zoom reset: " << status.error << std::endl;
        return;
    }
    // The ramp is cancelled before the factor is compared; otherwise one in progress could move
    // the zoom on after the reset. The target is 1 where the device allows it, or the nearest
    // limit: a minimum of 2 gives 2.
    device->cancelVideoZoomRamp();
    const double target = std::min(device->maxAvailableVideoZoomFactor(), std::max(device->minAvailableVideoZoomFactor(), 1.0));
    if (device->videoZoomFactor() != target)
        device->setVideoZoomFactor(target);
    device->unlockForConfiguration();
}

void CaptureSessionCoordinator::setTorch(CameraSource* device, FlashMode mode)
{
    if (!device || !device->hasTorch())
        return;
    if (auto status = device->lockForConfiguration(); !status) {
        log::trace("⚠️ Torch config error: %{public}s", status.error.c_str());
        return;
    }
    // Modes the torch lacks are replaced where possible: on falls back to automatic, and automatic
    // falls back to off. If no substitute is supported either, the torch keeps its state. All
    // paths reach the unlock below.
    switch (mode) {
    case FlashMode::on:
        if (device->isTorchModeSupported(TorchMode::on))
            (void)device->setTorchModeOn(std::min(CameraSource::maxAvailableTorchLevel, 1.0f)); // a failure is ignored
        else if (device->isTorchModeSupported(TorchMode::automatic))
            device->setTorchMode(TorchMode::automatic);
        break;
    case FlashMode::automatic:
        if (device->isTorchModeSupported(TorchMode::automatic))
            device->setTorchMode(TorchMode::automatic);
        else if (device->isTorchModeSupported(TorchMode::off))
            device->setTorchMode(TorchMode::off);
        break;
    case FlashMode::off:
        if (device->isTorchModeSupported(TorchMode::off))
            device->setTorchMode(TorchMode::off);
        break;
    }
    device->unlockForConfiguration();
}

void CaptureSessionCoordinator::setDeviceOrientationProvider(std::function<DeviceOrientation()> provider)
{
    std::lock_guard lock(mutex_);
    deviceOrientation_ = std::move(provider);
}

// Gives the preview angle in radians. A known interface orientation decides alone; otherwise the
// device orientation is asked for, and without a provider the angle is 0. The tablet preference is
// read on each call, so a change takes effect at the next rotation.
double CaptureSessionCoordinator::rotationAngle(InterfaceOrientation orientation) const
{
    constexpr double pi = std::numbers::pi;
    double angle = 0;
    switch (orientation) {
    case InterfaceOrientation::portrait: angle = 0; break;
    case InterfaceOrientation::portraitUpsideDown: angle = pi; break;
    case InterfaceOrientation::landscapeLeft: angle = -pi / 2; break;
    case InterfaceOrientation::landscapeRight: angle = pi / 2; break;
    default: {
        std::function<DeviceOrientation()> provider;
        {
            std::lock_guard lock(mutex_);
            provider = deviceOrientation_;
        }
        // The landscape signs are the reverse of the interface cases above: device landscapeLeft
        // gives +pi/2 where interface landscapeLeft gives -pi/2. Portrait, face up, face down and
        // unknown all end at 0.
        switch (provider ? provider() : DeviceOrientation::unknown) {
        case DeviceOrientation::portraitUpsideDown: angle = pi; break;
        case DeviceOrientation::landscapeLeft: angle = pi / 2; break;
        case DeviceOrientation::landscapeRight: angle = -pi / 2; break;
        default: angle = 0; break;
        }
    }
    }
    const bool isTablet = preferences_.boolValue(isTabletPreferenceKey);
    // The sign is flipped for devices that are not tablets. Interface landscapeRight starts as
    // pi/2, so a tablet gets pi/2 and other devices get -pi/2, which applyPreviewRotation()
    // returns as 90 and -90.
    return isTablet ? angle : -angle;
}

int CaptureSessionCoordinator::applyPreviewRotation(InterfaceOrientation orientation)
{
    const double angle = rotationAngle(orientation);
    for (const auto& layer : {backPreviewLayer(), frontPreviewLayer()}) {
        if (!layer)
            continue;
        layer->setTransformRotation(angle);
        // Puts both layers on aspect fill, replacing the fit that updatePreviewGravity() gives the
        // smaller picture, so the later of the two calls decides the gravity.
        layer->setVideoGravity(VideoGravity::resizeAspectFill);
    }
    return static_cast<int>(std::lround(angle * 180 / std::numbers::pi));
}

} // namespace kestrel
