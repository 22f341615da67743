#include "features/camera/CameraStore.h"

#include "core/audio/AudioSessionController.h"
#include "core/services/CaptureFiler.h"
#include "core/services/HapticsManager.h"
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "core/streaming/LiveEngineSink.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/BlockingWork.h"
#include "features/camera/SystemSoundPlayer.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioSession.h"
#include "platform/lifecycle/ThermalStateMonitor.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

using log::Category;
using Kind = CaptureLifecycleCoordinator::Event::Kind;

const QString noiseCancellationDidChange = QStringLiteral("NoiseCancellationPreferenceDidChange");
const QString mirrorFrontCameraDidChange = QStringLiteral("MirrorFrontCameraPreferenceDidChange");

UIShape engineShape(CameraStore::PipShape shape)
{
    switch (shape) {
    case CameraStore::PipShape::circle: return UIShape::circle;
    case CameraStore::PipShape::square: return UIShape::square;
    case CameraStore::PipShape::portrait: break;
    }
    return UIShape::portrait;
}

RgbaColor rgba(const QColor& color)
{
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

std::optional<NetworkMonitor::Status> statusFromRawValue(const QString& raw)
{
    for (auto status : {NetworkMonitor::Status::unknown, NetworkMonitor::Status::satisfied,
                        NetworkMonitor::Status::unsatisfied, NetworkMonitor::Status::requiresConnection}) {
        if (NetworkMonitor::rawValue(status) == raw)
            return status;
    }
    return std::nullopt;
}

// The Bool under "enabled" in a preference notification, else the preference itself.
bool enabledValue(const Notification& notification, const Preferences& preferences, const char* key)
{
    const auto it = notification.userInfo.constFind(QStringLiteral("enabled"));
    if (it != notification.userInfo.cend() && it->typeId() == QMetaType::Bool)
        return it->toBool();
    return preferences.boolValue(QString::fromLatin1(key));
}

// The result of a future, or none when it ended without one (cancelled
// because whoever was to fulfil it went away). Awaiting the future itself
// would read a result that is not there.
template <typename T>
QCoro::Task<std::optional<T>> resultOf(QFuture<T> future)
{
    const QFuture<void> finished(future);
    co_await finished;
    if (future.isCanceled() || future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

// A request's answer; one that ends without an answer counts as refused.
QCoro::Task<bool> answerOf(QFuture<bool> request)
{
    auto answer = resultOf(std::move(request));
    co_return (co_await answer).value_or(false);
}

} // namespace

const char* sessionStopReasonName(CameraStore::SessionStopReason reason)
{
    switch (reason) {
    case CameraStore::SessionStopReason::userStop: return "userStop";
    case CameraStore::SessionStopReason::systemInterruption: return "systemInterruption";
    case CameraStore::SessionStopReason::background: return "background";
    case CameraStore::SessionStopReason::thermal: return "thermal";
    case CameraStore::SessionStopReason::permissions: return "permissions";
    }
    return "?";
}

const char* liveStateName(CameraStore::LiveState::Case kind)
{
    switch (kind) {
    case CameraStore::LiveState::Case::starting: return "starting";
    case CameraStore::LiveState::Case::live: return "live";
    case CameraStore::LiveState::Case::stopping: return "stopping";
    case CameraStore::LiveState::Case::failed: return "failed";
    case CameraStore::LiveState::Case::idle: return "idle";
    }
    return "?";
}

// The engine holds its delegate weakly; this forwarder is owned by the store
// and finds the store gone after teardown.
class CameraStore::EngineDelegate final : public CameraEngineDelegate {
public:
    explicit EngineDelegate(CameraStore* store) : store_(store) {}
    void cameraEngineDidFinishComposedMovie(const QString& path) override
    {
        if (store_)
            store_->composedMovieFinished(path);
    }
    void cameraEngineDidFinishBackMovie(const QString& path) override
    {
        if (store_)
            store_->sidecarMovieFinished(path);
    }
    void cameraEngineDidFinishFrontMovie(const QString& path) override
    {
        if (store_)
            store_->sidecarMovieFinished(path);
    }

private:
    QPointer<CameraStore> store_;
};

// One photo capture; a newer capture cancels it.
struct CameraStore::PhotoTask {
    bool cancelled = false;
};

// Construction and teardown -------------------------------------------------

CameraStore::CameraStore(LivePlatformStore* platformStore, NetworkMonitor& networkMonitor,
                         CameraStoreEnvironment environment, QObject* parent)
    : QObject(parent)
    , env_(std::move(environment))
    , networkMonitor_(networkMonitor)
{
    preferences_ = env_.preferences ? env_.preferences : &Preferences::standard();
    notificationCenter_ = env_.notificationCenter ? env_.notificationCenter : &NotificationCenter::shared();
    if (!env_.permissions)
        env_.permissions = std::make_shared<DevicePermissionSource>(env_.devices);
    if (!env_.history)
        env_.history = &HistoryStore::shared();
    if (!env_.saver)
        env_.saver = MediaSaveService::shared();
    if (!env_.playSystemSound)
        env_.playSystemSound = &SystemSoundPlayer::play;
    if (!env_.localized)
        env_.localized = [](const QString& key) { return LanguageManager::shared().localized(key); };
    if (!env_.now)
        env_.now = [] { return std::chrono::steady_clock::now(); };
    if (!env_.publishingClientFactory)
        env_.publishingClientFactory = [] { return makeRtmpPublishingClient(); };
    if (!env_.streamerOptions.localized) {
        // The streamer words its failures in the interface language. The
        // manager is created here, on the main thread; its tables are only read later.
        LanguageManager::shared();
        env_.streamerOptions.localized = [](const std::string& key, const std::vector<std::string>& arguments) {
            QVariantList values;
            for (const auto& argument : arguments)
                values << QString::fromStdString(argument);
            return LanguageManager::shared().localized(QString::fromStdString(key), values).toStdString();
        };
    }
    isAppActive_ = env_.applicationActive;
    viewportSize_ = env_.screenSize;

    if (platformStore) {
        platformStore_ = platformStore;
    } else {
        ownPlatformStore_ = std::make_unique<LivePlatformStore>();
        platformStore_ = ownPlatformStore_.get();
    }
    auto client = env_.publishingClientFactory();
    liveStreamer_ = LiveStreamer::create(client.connection, client.stream, env_.streamerOptions);
    liveSink_ = std::make_shared<LiveEngineSink>(liveStreamer_);
    if (env_.notificationCenter || env_.thermalState) {
        lifecycleCoordinator_ = std::make_unique<CaptureLifecycleCoordinator>(
            *notificationCenter_, env_.thermalState ? *env_.thermalState : ThermalStateMonitor::shared(),
            env_.audioSessionSender);
    } else {
        lifecycleCoordinator_ = std::make_unique<CaptureLifecycleCoordinator>();
    }
    coordinator_ = std::make_shared<CaptureSessionCoordinator>(env_.devices, *preferences_);

    // 1. The engine, with the store as its delegate.
    engine_ = std::make_shared<CameraEngine>(coordinator_, SizeF{viewportSize_.width(), viewportSize_.height()},
                                             env_.engineOptions);
    engineDelegate_ = std::make_shared<EngineDelegate>(this);
    engine_->setDelegate(engineDelegate_);
    // 2. The initial PiP values.
    engine_->setPipSize(pipSize_);
    engine_->setPipShape(engineShape(pipShape_));
    engine_->setPipOpacity(pipOpacity_);
    engine_->setPipBorderWidth(std::clamp(pipBorderWidth_, 0.0, 5.0));
    engine_->setPipBorderColor(rgba(pipBorderColor_));
    // 3., 4., 5. Previews, their gravity, front mirroring.
    backPreviewLayer_ = coordinator_->backPreviewLayer();
    frontPreviewLayer_ = coordinator_->frontPreviewLayer();
    coordinator_->updatePreviewGravity(isFrontFullScreen_);
    coordinator_->setFrontMirroring(preference(prefs::mirrorFrontCamera));
    // 6. Streamer failures (delivered on the main thread).
    QPointer<CameraStore> self(this);
    liveStreamer_->setOnError([self](const LiveStreamerError& error) {
        if (self)
            self->handleStreamerError(QString::fromStdString(error.message));
    });
    // 7. Preference and reachability notifications.
    ncObserver_ = notificationCenter_->addObserver({noiseCancellationDidChange}, nullptr,
                                                   [self](const Notification& n) {
                                                       if (self)
                                                           self->handleNoiseNotification(n);
                                                   });
    mirrorObserver_ = notificationCenter_->addObserver({mirrorFrontCameraDidChange}, nullptr,
                                                       [self](const Notification& n) {
                                                           if (self)
                                                               self->handleMirrorNotification(n);
                                                       });
    networkObserver_ = notificationCenter_->addObserver(NetworkMonitor::pathDidChange, &networkMonitor_,
                                                        [self](const Notification& n) {
                                                            if (self)
                                                                self->handleReachabilityNotification(n);
                                                        });
    // 8., 9. Lifecycle events, each handled on a later turn of the main loop.
    lifecycleCoordinator_->onEvent = [self](const CaptureLifecycleCoordinator::Event& event) {
        if (!self)
            return;
        QTimer::singleShot(0, self.data(), [self, event] {
            if (self)
                self->handleLifecycleEvent(event);
        });
    };
    lifecycleCoordinator_->startObserving(&coordinator_->session());
}

CameraStore::~CameraStore()
{
    if (photoCaptureTask_)
        photoCaptureTask_->cancelled = true;
    photoCaptureTask_.reset();
    recordingTimer_.reset();
    engine_->setDelegate({});
    engine_->setLiveSink({});
    liveStreamer_->setOnError({});
    lifecycleCoordinator_->onEvent = nullptr;
    ncObserver_.reset();
    mirrorObserver_.reset();
    networkObserver_.reset();
    lifecycleCoordinator_->stopObserving();
}

// Small helpers ----------------------------------------------------------------

bool CameraStore::preference(const char* key) const
{
    return preferences_->boolValue(QString::fromLatin1(key));
}

QString CameraStore::text(const char* key) const
{
    return env_.localized(QString::fromLatin1(key));
}

LiveAlertItem CameraStore::alert(const QString& title, const QString& message) const
{
    return LiveAlertItem{QUuid::createUuid(), title, message};
}

void CameraStore::raiseLiveAlert(const QString& message)
{
    liveAlert_ = alert(text("camera.alert.live_streaming_error"), message);
    emit liveAlertChanged();
}

void CameraStore::playSound(int soundId)
{
    env_.playSystemSound(soundId);
}

QString CameraStore::missingPermissionName() const
{
    if (!missingPermission_)
        return {};
    return *missingPermission_ == PermissionKind::camera ? QStringLiteral("camera") : QStringLiteral("microphone");
}

void CameraStore::setMissingPermission(std::optional<PermissionKind> kind)
{
    if (missingPermission_ == kind)
        return;
    missingPermission_ = kind;
    emit missingPermissionChanged();
}

bool CameraStore::isSessionRunning() const
{
    return coordinator_->session().isRunning();
}

QString CameraStore::youTubeIngestURL() const
{
    const QString host = env_.youTubeIngestHost
        ? *env_.youTubeIngestHost
        : preferences_->stringValue(QString::fromLatin1(youTubeIngestHostPreferenceKey))
              .value_or(QString::fromLatin1(youTubeDefaultIngestHost));
    return QStringLiteral("rtmps://") + host + QStringLiteral("/live2");
}

void CameraStore::applyTorches()
{
    auto back = coordinator_->backInput();
    auto front = coordinator_->frontInput();
    coordinator_->setTorch(back ? back->camera().get() : nullptr, flashMode_);
    coordinator_->setTorch(front ? front->camera().get() : nullptr, FlashMode::off);
}

// Session ----------------------------------------------------------------------

void CameraStore::startSession()
{
    log::notice(Category::capture, "CameraStore startSession");
    ++sessionRequests_;
    lastSessionStopReason_ = SessionStopReason::userStop;
    shouldAutoResumeSession_ = false;
    pushMapper();
    coordinator_->setFrontMirroring(preference(prefs::mirrorFrontCamera));
    try {
        AudioSessionController().activateForRecording(preference(prefs::noiseCancellationEnabled));
    } catch (const AudioSessionError&) {
        // The session runs without the preferred audio configuration.
    }
    engine_->startSession();

    const auto [backLo, backHi] = coordinator_->zoomRange(CameraPosition::back);
    const auto [frontLo, frontHi] = coordinator_->zoomRange(CameraPosition::front);
    if (backPreviewLayer_ != coordinator_->backPreviewLayer()) {
        backPreviewLayer_ = coordinator_->backPreviewLayer();
        emit backPreviewLayerChanged();
    }
    if (frontPreviewLayer_ != coordinator_->frontPreviewLayer()) {
        frontPreviewLayer_ = coordinator_->frontPreviewLayer();
        emit frontPreviewLayerChanged();
    }
    const ZoomRange back{backLo, backHi};
    const ZoomRange front{frontLo, frontHi};
    if (!(backZoomRange_ == back)) {
        backZoomRange_ = back;
        emit backZoomRangeChanged();
        emit targetZoomChanged();
    }
    if (!(frontZoomRange_ == front)) {
        frontZoomRange_ = front;
        emit frontZoomRangeChanged();
        emit targetZoomChanged();
    }
    if (backZoom_ == 1.0)
        setBackZoom(coordinator_->currentZoom(CameraPosition::back));
    if (frontZoom_ == 1.0)
        setFrontZoom(coordinator_->currentZoom(CameraPosition::front));
    coordinator_->setZoom(backZoom_, CameraPosition::back, 0);
    coordinator_->setZoom(frontZoom_, CameraPosition::front, 0);
    applyTorches();
    if (interfaceOrientation_) {
        coordinator_->applyPreviewRotation(*interfaceOrientation_);
        engine_->setContentRotation(coordinator_->rotationAngle(*interfaceOrientation_));
    } else {
        log::trace("🔁 [PreviewRot] No window to apply counter-rotation right after startSession.");
    }
}

void CameraStore::stopSession(SessionStopReason reason)
{
    log::notice(Category::capture, "CameraStore stopSession");
    ++sessionRequests_;
    lastSessionStopReason_ = reason;
    shouldAutoResumeSession_ = reason == SessionStopReason::systemInterruption;
    auto back = coordinator_->backInput();
    auto front = coordinator_->frontInput();
    coordinator_->setTorch(back ? back->camera().get() : nullptr, FlashMode::off);
    coordinator_->setTorch(front ? front->camera().get() : nullptr, FlashMode::off);
    coordinator_->resetZoom(CameraPosition::back);
    coordinator_->resetZoom(CameraPosition::front);
    engine_->stopSession();
    AudioSessionController().deactivate();
}

void CameraStore::stopCapture(bool showAlert, const std::optional<QString>& message, SessionStopReason reason)
{
    if (isStreaming_) {
        stopCaptureWhileStreaming(showAlert, message, reason);
        return;
    }
    if (isRecording_)
        stopRecording(false);
    stopSession(reason);
    if (showAlert && message)
        raiseLiveAlert(*message);
}

QCoro::Task<> CameraStore::stopCaptureWhileStreaming(bool showAlert, std::optional<QString> message,
                                                     SessionStopReason reason)
{
    QPointer<CameraStore> self(this);
    auto stopping = stopLive(false);
    co_await stopping;
    if (!self)
        co_return;
    stopSession(reason);
    if (showAlert && message)
        raiseLiveAlert(*message);
}

void CameraStore::attemptAutoResume(const QString& trigger)
{
    if (!shouldAutoResumeSession_)
        return;
    if (!isAppActive_) {
        log::info(Category::capture, "Deferring capture auto-resume trigger=%{public}s reason=appInactive",
                  trigger.toStdString());
        return;
    }
    if (env_.permissions->cameraAuthorization() == CameraAuthorization::authorized
        && env_.permissions->recordPermission() == RecordPermission::granted) {
        // The stop this resume answers runs on the session queue and may not
        // have run yet (an interruption that ends at once): asking now would
        // see a running session, skip the restart, and leave the camera dark
        // once the stop lands. Decide when the queue has caught up.
        QPointer<CameraStore> self(this);
        engine_->whenSessionSettled([self, trigger, requests = sessionRequests_](bool running) {
            if (self)
                self->resumeUnlessRunning(trigger, running, requests);
        });
        return;
    }
    log::notice(Category::capture, "Skipping capture auto-resume trigger=%{public}s reason=missingPermissions",
                trigger.toStdString());
    shouldAutoResumeSession_ = false;
}

void CameraStore::resumeUnlessRunning(const QString& trigger, bool running, std::uint64_t requests)
{
    // A start or stop since the question, or the app leaving the foreground,
    // has already decided.
    if (requests != sessionRequests_ || !shouldAutoResumeSession_ || !isAppActive_)
        return;
    if (!running) {
        log::notice(Category::capture, "Auto-resuming capture session trigger=%{public}s lastStop=%{public}s",
                    trigger.toStdString(), sessionStopReasonName(lastSessionStopReason_));
        startSession();
        return;
    }
    shouldAutoResumeSession_ = false;
}

void CameraStore::handleLifecycleEvent(const CaptureLifecycleCoordinator::Event& event)
{
    switch (event.kind) {
    case Kind::appWillResignActive:
    case Kind::appDidEnterBackground:
        isAppActive_ = false;
        stopCapture(false, std::nullopt, SessionStopReason::background);
        break;
    case Kind::appWillEnterForeground:
        log::trace("Lifecycle: will enter foreground.");
        break;
    case Kind::appDidBecomeActive:
        log::trace("Lifecycle: did become active.");
        isAppActive_ = true;
        attemptAutoResume(QStringLiteral("appDidBecomeActive"));
        break;
    case Kind::audioInterruptionBegan:
        log::trace("Lifecycle: audio interruption began.");
        stopCapture(true, text("camera.alert.audio_session_interrupted"), SessionStopReason::systemInterruption);
        break;
    case Kind::audioInterruptionEnded:
        log::trace("Lifecycle: audio interruption ended. shouldResume=%{bool}d", event.shouldResume);
        if (event.shouldResume)
            attemptAutoResume(QStringLiteral("audioInterruptionEnded"));
        break;
    case Kind::audioRouteChanged:
        log::trace("Lifecycle: audio route changed (%llu).", event.reason);
        if (event.reason == 2)
            stopCapture(true, text("camera.alert.audio_route_changed"), SessionStopReason::systemInterruption);
        break;
    case Kind::captureSessionInterrupted:
        log::trace("Lifecycle: capture session interrupted.");
        stopCapture(true, text("camera.alert.session_interrupted"), SessionStopReason::systemInterruption);
        break;
    case Kind::captureSessionInterruptionEnded:
        log::trace("Lifecycle: capture session interruption ended.");
        attemptAutoResume(QStringLiteral("captureSessionInterruptionEnded"));
        break;
    case Kind::thermalStateChanged:
        handleThermalState(event.thermalState);
        break;
    }
}

void CameraStore::handleThermalState(ThermalState state)
{
    log::trace("Lifecycle: thermal state changed to %d.", static_cast<int>(state));
    switch (state) {
    case ThermalState::nominal:
    case ThermalState::fair:
        break;
    case ThermalState::serious: {
        auto back = coordinator_->backInput();
        auto front = coordinator_->frontInput();
        coordinator_->setTorch(back ? back->camera().get() : nullptr, FlashMode::off);
        coordinator_->setTorch(front ? front->camera().get() : nullptr, FlashMode::off);
        break;
    }
    case ThermalState::critical:
        stopCapture(true, text("camera.alert.thermal_stopped"), SessionStopReason::thermal);
        break;
    }
}

void CameraStore::handleScenePhase(ScenePhase phase)
{
    switch (phase) {
    case ScenePhase::background:
    case ScenePhase::inactive:
        isAppActive_ = false;
        stopCapture(false, std::nullopt, SessionStopReason::background);
        break;
    case ScenePhase::active:
        isAppActive_ = true;
        if (!isCheckingPerms_) {
            isCheckingPerms_ = true;
            checkPermissionsAndStart();
        }
        attemptAutoResume(QStringLiteral("scenePhaseActive"));
        break;
    }
}

QCoro::Task<> CameraStore::checkPermissionsAndStart()
{
    QPointer<CameraStore> self(this);
    bool cameraGranted = false;
    switch (env_.permissions->cameraAuthorization()) {
    case CameraAuthorization::denied:
    case CameraAuthorization::restricted:
        log::notice(Category::permissions, "Camera permission denied/restricted");
        setMissingPermission(PermissionKind::camera);
        break;
    case CameraAuthorization::notDetermined: {
        auto request = answerOf(env_.permissions->requestCameraAccess());
        const bool granted = co_await request;
        if (!self)
            co_return;
        log::notice(Category::permissions, "Camera permission requested granted=%{bool}d", granted);
        if (!granted)
            setMissingPermission(PermissionKind::camera);
        cameraGranted = granted;
        break;
    }
    case CameraAuthorization::authorized:
        log::info(Category::permissions, "Camera permission authorized");
        cameraGranted = true;
        break;
    case CameraAuthorization::unknown:
        log::notice(Category::permissions, "Camera permission unknown status");
        setMissingPermission(PermissionKind::camera);
        break;
    }
    if (!cameraGranted) {
        log::notice(Category::permissions, "Permissions missing camera=%{bool}d microphone=%{bool}d", false, false);
        stopSession(SessionStopReason::permissions);
        isCheckingPerms_ = false;
        co_return;
    }

    bool microphoneGranted = false;
    switch (env_.permissions->recordPermission()) {
    case RecordPermission::denied:
        log::notice(Category::permissions, "Microphone permission denied");
        setMissingPermission(PermissionKind::microphone);
        break;
    case RecordPermission::undetermined: {
        auto request = answerOf(env_.permissions->requestRecordAccess());
        const bool granted = co_await request;
        if (!self)
            co_return;
        log::notice(Category::permissions, "Microphone permission requested granted=%{bool}d", granted);
        if (!granted)
            setMissingPermission(PermissionKind::microphone);
        microphoneGranted = granted;
        break;
    }
    case RecordPermission::granted:
        log::info(Category::permissions, "Microphone permission granted");
        microphoneGranted = true;
        break;
    case RecordPermission::unknown:
        log::notice(Category::permissions, "Microphone permission unknown status");
        setMissingPermission(PermissionKind::microphone);
        break;
    }
    if (microphoneGranted) {
        log::notice(Category::permissions, "Permissions satisfied camera=true microphone=true");
        setMissingPermission(std::nullopt);
        startSession();
    } else {
        log::notice(Category::permissions, "Permissions missing camera=%{bool}d microphone=%{bool}d", true, false);
        stopSession(SessionStopReason::permissions);
    }
    isCheckingPerms_ = false;
}

void CameraStore::applyNoiseCancellationSetting(bool enabled)
{
    if (auto error = AudioSession::shared().setActive(false, true)) {
        log::trace("❌ [Audio] Reconfigure failed: %{public}s", error->message);
        return;
    }
    try {
        AudioSessionController().activateForRecording(enabled);
    } catch (const AudioSessionError& error) {
        log::trace("❌ [Audio] Reconfigure failed: %{public}s", error.what());
    }
}

void CameraStore::applyInterfaceOrientation(CaptureSessionCoordinator::InterfaceOrientation orientation)
{
    interfaceOrientation_ = orientation;
    coordinator_->applyPreviewRotation(orientation);
    engine_->setContentRotation(coordinator_->rotationAngle(orientation));
    QTimer::singleShot(0, this, [this] { clampPipOffset(true); });
}

void CameraStore::handleNoiseNotification(const Notification& notification)
{
    const bool enabled = enabledValue(notification, *preferences_, prefs::noiseCancellationEnabled);
    QTimer::singleShot(0, this, [this, enabled] { applyNoiseCancellationSetting(enabled); });
}

void CameraStore::handleMirrorNotification(const Notification& notification)
{
    const bool enabled = enabledValue(notification, *preferences_, prefs::mirrorFrontCamera);
    QTimer::singleShot(0, this, [this, enabled] { coordinator_->setFrontMirroring(enabled); });
}

void CameraStore::handleReachabilityNotification(const Notification& notification)
{
    QString raw = QStringLiteral("unsatisfied");
    const auto it = notification.userInfo.constFind(QStringLiteral("status"));
    if (it != notification.userInfo.cend() && it->typeId() == QMetaType::QString)
        raw = it->toString();
    const auto status = statusFromRawValue(raw);
    if (!status)
        return;
    QTimer::singleShot(0, this, [this, status = *status] { handleReachabilityChange(status); });
}

void CameraStore::handleReachabilityChange(NetworkMonitor::Status status)
{
    log::info(Category::network, "Reachability status changed to %{public}s", NetworkMonitor::rawValue(status).toStdString());
    if (status == NetworkMonitor::Status::satisfied)
        return;
    if (isStreaming_)
        stopLiveThenAlert(text("stream.error.failed_connect_ingest"));
}

QCoro::Task<> CameraStore::stopLiveThenAlert(QString message)
{
    QPointer<CameraStore> self(this);
    auto stopping = stopLive(false);
    co_await stopping;
    if (!self)
        co_return;
    raiseLiveAlert(message);
}

// Actions ----------------------------------------------------------------------

void CameraStore::shutterTapped()
{
    switch (captureMode_) {
    case CaptureMode::video:
        if (isRecording_)
            stopRecording(true);
        else
            startRecording();
        break;
    case CaptureMode::photo:
        capturePhoto();
        break;
    case CaptureMode::live:
        if (isStreaming_)
            stopLive(true);
        else if (platformStore_->checkYouTubeKey())
            startLive();
        else
            platformStore_->presentSetupIfNeeded();
        break;
    }
}

void CameraStore::startRecording()
{
    if (isRecording_) {
        log::info(Category::capture, "Ignoring startRecording; already recording");
        return;
    }
    log::notice(Category::capture, "CameraStore startRecording");
    try {
        engine_->startRecording();
    } catch (const std::exception& error) {
        log::error(Category::capture, "Failed to start recording: %{public}s", error.what());
        setIsRecording(false);
        engine_->stopRecording();
        raiseLiveAlert(text("camera.alert.unknown_streaming_error"));
        return;
    }
    setIsRecording(true);
    setPreviewURLs({});
    if (preference(prefs::cameraSoundEnabled))
        playSound(1117);
    if (preference(prefs::hapticsEnabled))
        HapticsManager::shared().impact(HapticsManager::ImpactStyle::medium);
    startRecordingTimer();
}

void CameraStore::stopRecording(bool showPreview)
{
    if (!isRecording_) {
        log::info(Category::capture, "Ignoring stopRecording; not currently recording");
        return;
    }
    log::notice(Category::capture, "CameraStore stopRecording showPreview=%{bool}d", showPreview);
    setIsRecording(false);
    engine_->stopRecording();
    if (preference(prefs::cameraSoundEnabled))
        playSound(1118);
    if (preference(prefs::hapticsEnabled))
        HapticsManager::shared().notify(HapticsManager::NotificationType::success);
    pendingShowPreview_ = showPreview;
    stopRecordingTimer();
    // Every recording ends with a fresh capture session.
    stopSession(SessionStopReason::userStop);
    startSession();
}

QString CameraStore::recordingTimeText(long long elapsedSeconds)
{
    const long long s = std::max(0LL, elapsedSeconds);
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

void CameraStore::startRecordingTimer()
{
    recordingStart_ = env_.now();
    recordingTimeText_ = QStringLiteral("00:00");
    emit recordingTimeTextChanged();
    recordingTimer_ = std::make_unique<QTimer>();
    recordingTimer_->setTimerType(Qt::PreciseTimer);
    recordingTimer_->setInterval(env_.recordingTimerInterval);
    connect(recordingTimer_.get(), &QTimer::timeout, this, &CameraStore::tickRecordingTimer);
    recordingTimer_->start();
}

void CameraStore::tickRecordingTimer()
{
    if (!recordingStart_)
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(env_.now() - *recordingStart_).count();
    const QString next = recordingTimeText(elapsed);
    if (next != recordingTimeText_) {
        recordingTimeText_ = next;
        emit recordingTimeTextChanged();
    }
}

void CameraStore::stopRecordingTimer()
{
    recordingTimer_.reset();
    recordingStart_.reset();
    if (!recordingTimeText_.isNull()) {
        recordingTimeText_ = QString();
        emit recordingTimeTextChanged();
    }
}

void CameraStore::sidecarMovieFinished(const QString& path)
{
    previewURLs_.push_back(path);
    emit previewURLsChanged();
}

void CameraStore::composedMovieFinished(const QString& path)
{
    previewURLs_.push_front(path);
    emit previewURLsChanged();
    fileFinishedMovie(previewURLs_, preference(prefs::autoSaveToPhotos));
}

QCoro::Task<> CameraStore::fileFinishedMovie(QStringList snapshot, bool autoSave)
{
    QPointer<CameraStore> self(this);
    // Filing copies the movies into a history entry, saves them when asked,
    // and removes the temporary recordings once their copies check out.
    CaptureFiler filer(*env_.history, *env_.saver);
    auto filing = resultOf(
        filer.fileMovies(snapshot, autoSave ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    const std::optional<FiledCapture> result = co_await filing;
    if (!self || !result)
        co_return;
    const FiledCapture& filed = *result;
    if (autoSave) {
        setPreviewURLs({});
        pendingShowPreview_ = false;
        if (filed.firstSaveFailure)
            showSaveAlert(filed.firstSaveFailure);
        else
            showSavedToastBriefly();
    } else if (pendingShowPreview_) {
        pendingShowPreview_ = false;
        setPreviewURLs(filed.files);
        setShowPreview(true);
    } else {
        setPreviewURLs({});
        pendingShowPreview_ = false;
    }
}

void CameraStore::showSaveAlert(const std::optional<MediaSaveError>& failure)
{
    QString message = failure ? failure->localizedDescription() : QString();
    if (message.isEmpty())
        message = text("media.save.failed_to_save_photos");
    saveAlert_ = alert(text("common.photos"), message);
    emit saveAlertChanged();
}

void CameraStore::showSavedToastBriefly()
{
    if (!showSavedToast_) {
        showSavedToast_ = true;
        emit showSavedToastChanged();
    }
    QTimer::singleShot(env_.savedToastDuration, this, [this] {
        if (showSavedToast_) {
            showSavedToast_ = false;
            emit showSavedToastChanged();
        }
    });
}

void CameraStore::flashShutter()
{
    if (!shutterFlashVisible_) {
        shutterFlashVisible_ = true;
        emit shutterFlashVisibleChanged();
    }
    QTimer::singleShot(env_.shutterFlashDuration, this, [this] {
        if (shutterFlashVisible_) {
            shutterFlashVisible_ = false;
            emit shutterFlashVisibleChanged();
        }
    });
}

void CameraStore::capturePhoto()
{
    flashShutter();
    if (preference(prefs::hapticsEnabled))
        HapticsManager::shared().impact(HapticsManager::ImpactStyle::rigid);
    if (preference(prefs::cameraSoundEnabled))
        playSound(1108);
    if (photoCaptureTask_)
        photoCaptureTask_->cancelled = true;
    photoCaptureTask_ = std::make_shared<PhotoTask>();
    photoTask(photoCaptureTask_);
}

QCoro::Task<> CameraStore::photoTask(std::shared_ptr<PhotoTask> task)
{
    QPointer<CameraStore> self(this);
    struct Shot {
        std::optional<PhotoTriple> triple;
        std::string error;
    };
    // The render blocks while the composition queue works: off the main thread.
    auto render = [engine = engine_]() -> Shot {
        try {
            return {engine->capturePhoto(), {}};
        } catch (const std::exception& error) {
            return {std::nullopt, error.what()};
        }
    };
    auto rendering = resultOf(runBlocking(std::move(render)));
    const std::optional<Shot> rendered = co_await rendering;
    if (!self || task->cancelled || !rendered)
        co_return;
    const Shot& shot = *rendered;
    if (!shot.triple) {
        log::error(Category::capture, "Photo capture failed: %{public}s", shot.error);
        raiseLiveAlert(text("camera.alert.unknown_streaming_error"));
        co_return;
    }
    const PhotoTriple triple = *shot.triple;
    CaptureFiler filer(*env_.history, *env_.saver);
    if (!preference(prefs::autoSaveToPhotos)) {
        filer.filePhoto(triple.composed, triple.full, triple.pip, CaptureFiler::AutoSave::off);
        photoTriple_ = triple;
        emit photoTripleChanged();
        setShowPhotoPreview(true);
        co_return;
    }
    auto filing = resultOf(filer.filePhoto(triple.composed, triple.full, triple.pip, CaptureFiler::AutoSave::on));
    const std::optional<FiledCapture> result = co_await filing;
    if (!self || !result)
        co_return;
    const FiledCapture& filed = *result;
    if (filed.firstSaveFailure)
        showSaveAlert(filed.firstSaveFailure);
    else
        showSavedToastBriefly();
}

void CameraStore::cycleFlash()
{
    switch (flashMode_) {
    case FlashMode::off: setFlashMode(FlashMode::on); break;
    case FlashMode::on: setFlashMode(FlashMode::automatic); break;
    case FlashMode::automatic: setFlashMode(FlashMode::off); break;
    }
    applyTorches();
}

// Live -------------------------------------------------------------------------

void CameraStore::startLive()
{
    log::trace("🔹 Starting live...");
    if (networkMonitor_.status() == NetworkMonitor::Status::unsatisfied) {
        raiseLiveAlert(text("stream.error.failed_connect_ingest"));
        log::notice(Category::network, "Blocked live start because network is unavailable");
        return;
    }
    const auto key = platformStore_->loadYouTubeKey();
    if (!key) {
        log::trace("🚫 No YouTube stream key. Presenting setup.");
        platformStore_->setShowKeySheetForYouTube(true);
        return;
    }
    if (liveState_.kind == LiveState::Case::starting || liveState_.kind == LiveState::Case::live
        || liveState_.kind == LiveState::Case::stopping) {
        log::info(Category::streaming, "Ignoring live start request while state is active");
        return;
    }
    const QUuid identifier = QUuid::createUuid();
    liveState_ = LiveState::starting(identifier);
    engine_->setLiveSink(liveSink_);
    startLiveTask(identifier, *key);
}

QCoro::Task<> CameraStore::startLiveTask(QUuid identifier, QString streamKey)
{
    QPointer<CameraStore> self(this);
    auto streamer = liveStreamer_;
    auto configuring = runBlocking([streamer] { streamer->configure(1080, 1920, liveVideoBitrateBps); });
    co_await configuring;
    if (!self || !liveState_.is(LiveState::Case::starting, identifier))
        co_return;
    const std::string url = youTubeIngestURL().toStdString();
    const std::string key = streamKey.toStdString();
    auto starting = runBlocking([streamer, url, key] { streamer->start(url, key); });
    co_await starting;
    if (!self || !liveState_.is(LiveState::Case::starting, identifier))
        co_return;
    if (streamer->isPublishing()) {
        liveState_ = LiveState::live(identifier);
        setIsStreaming(true);
        // A live stream is always recorded locally as well.
        startRecording();
    } else {
        liveState_ = LiveState::failed(std::nullopt);
        engine_->setLiveSink({});
        stopRecording(false);
    }
}

std::optional<QUuid> CameraStore::beginStop()
{
    if (liveState_.kind != LiveState::Case::starting && liveState_.kind != LiveState::Case::live)
        return std::nullopt;
    const QUuid identifier = QUuid::createUuid();
    liveState_ = LiveState::stopping(identifier);
    setIsStreaming(false);
    return identifier;
}

QCoro::Task<> CameraStore::stopLive(bool showPreview)
{
    log::trace("🔹 Stopping live...");
    const auto identifier = beginStop();
    if (!identifier)
        co_return;
    auto finishing = finishStop(*identifier, showPreview, std::nullopt);
    co_await finishing;
}

QCoro::Task<> CameraStore::finishStop(QUuid identifier, bool showPreview, std::optional<QString> message)
{
    QPointer<CameraStore> self(this);
    if (!liveState_.is(LiveState::Case::stopping, identifier))
        co_return;
    if (isRecording_)
        stopRecording(showPreview);
    auto streamer = liveStreamer_;
    auto stopping = runBlocking([streamer] { streamer->stop(); });
    co_await stopping;
    if (!self || !liveState_.is(LiveState::Case::stopping, identifier))
        co_return;
    engine_->setLiveSink({});
    setIsStreaming(false);
    if (message) {
        liveState_ = LiveState::failed(message);
        raiseLiveAlert(*message);
    } else {
        liveState_ = LiveState::idle();
    }
}

QCoro::Task<> CameraStore::handleStreamerError(QString message)
{
    const auto identifier = beginStop();
    if (!identifier)
        co_return; // stopping, failed or idle: the user has moved on
    auto finishing = finishStop(*identifier, false, message);
    co_await finishing;
}

// Published setters ------------------------------------------------------------

void CameraStore::setIsRecording(bool value)
{
    if (isRecording_ == value)
        return;
    isRecording_ = value;
    emit isRecordingChanged();
}

void CameraStore::setIsStreaming(bool value)
{
    if (isStreaming_ == value)
        return;
    isStreaming_ = value;
    emit isStreamingChanged();
}

void CameraStore::setPreviewURLs(QStringList urls)
{
    if (previewURLs_ == urls)
        return;
    previewURLs_ = std::move(urls);
    emit previewURLsChanged();
}

void CameraStore::setShowPreview(bool show)
{
    if (showPreview_ != show) {
        showPreview_ = show;
        emit showPreviewChanged();
    }
    if (!showPreview_) {
        pendingShowPreview_ = false;
        setPreviewURLs({});
    }
}

void CameraStore::setShowPhotoPreview(bool show)
{
    if (showPhotoPreview_ != show) {
        showPhotoPreview_ = show;
        emit showPhotoPreviewChanged();
    }
    if (!showPhotoPreview_ && photoTriple_) {
        photoTriple_.reset();
        emit photoTripleChanged();
    }
}

void CameraStore::setSaveAlertValue(const LiveAlertItem& item)
{
    std::optional<LiveAlertItem> next;
    if (item.isValid())
        next = item;
    if (saveAlert_ == next)
        return;
    saveAlert_ = next;
    emit saveAlertChanged();
}

void CameraStore::setLiveAlertValue(const LiveAlertItem& item)
{
    std::optional<LiveAlertItem> next;
    if (item.isValid())
        next = item;
    if (liveAlert_ == next)
        return;
    liveAlert_ = next;
    emit liveAlertChanged();
}

void CameraStore::setCaptureMode(CaptureMode mode)
{
    if (captureMode_ == mode)
        return;
    captureMode_ = mode;
    emit captureModeChanged();
}

void CameraStore::setFlashMode(FlashMode mode)
{
    if (flashMode_ == mode)
        return;
    flashMode_ = mode;
    emit flashModeChanged();
}

// Layout -----------------------------------------------------------------------

void CameraStore::setPipShape(PipShape shape)
{
    if (pipShape_ != shape) {
        pipShape_ = shape;
        emit pipShapeChanged();
    }
    engine_->setPipShape(engineShape(shape));
    clampPipOffset(true);
}

void CameraStore::setPipSize(double points)
{
    if (pipSize_ != points) {
        pipSize_ = points;
        emit pipSizeChanged();
    }
    engine_->setPipSize(points);
    clampPipOffset(true);
}

void CameraStore::setPipOffsetValue(QSizeF offset, bool animated)
{
    lastOffsetChangeAnimated_ = animated;
    if (pipOffset_ != offset) {
        pipOffset_ = offset;
        emit pipOffsetChanged();
    }
    engine_->setPipOffset({offset.width(), offset.height()});
}

void CameraStore::setPipOffset(QSizeF offset)
{
    setPipOffsetValue(offset, false);
}

void CameraStore::setPipOpacity(double opacity)
{
    if (pipOpacity_ != opacity) {
        pipOpacity_ = opacity;
        emit pipOpacityChanged();
    }
    engine_->setPipOpacity(opacity);
}

void CameraStore::setPipBorderWidth(double points)
{
    if (pipBorderWidth_ != points) {
        pipBorderWidth_ = points;
        emit pipBorderWidthChanged();
    }
    // The screen may show a wider border; the composed picture stops at 5.
    engine_->setPipBorderWidth(std::clamp(points, 0.0, 5.0));
}

void CameraStore::setPipBorderColor(const QColor& color)
{
    if (pipBorderColor_ != color) {
        pipBorderColor_ = color;
        emit pipBorderColorChanged();
    }
    engine_->setPipBorderColor(rgba(color));
}

void CameraStore::setCameraLayout(CameraLayout layout)
{
    if (cameraLayout_ != layout) {
        cameraLayout_ = layout;
        emit cameraLayoutChanged();
    }
    engine_->setCameraLayout(layout);
}

void CameraStore::setSplitRatio(double ratio)
{
    if (splitRatio_ != ratio) {
        splitRatio_ = ratio;
        emit splitRatioChanged();
    }
    engine_->setSplitRatio(ratio);
}

void CameraStore::pushMapper()
{
    engine_->setMapper(GeometryMapper(CameraEngine::videoSize, {viewportSize_.width(), viewportSize_.height()},
                                      bottomInset_));
}

void CameraStore::updateViewportSize(double width, double height)
{
    if (!(width > 0 && height > 0))
        return;
    viewportSize_ = QSizeF(width, height);
    didMeasureViewport_ = true;
    pushMapper();
    placeInitialPipIfReady();
    clampPipOffset(true);
}

void CameraStore::updateBottomInset(double height)
{
    if (bottomInset_ != height) {
        bottomInset_ = height;
        emit bottomInsetChanged();
    }
    didMeasureBottomInset_ = true;
    pushMapper();
    placeInitialPipIfReady();
    clampPipOffset(true);
}

void CameraStore::placeInitialPipIfReady()
{
    if (didPlaceInitialPip_ || !didMeasureViewport_ || !didMeasureBottomInset_)
        return;
    // The top-right corner of the allowed area, then 12 in and 17 down.
    const SizeF corner = engine_->clampedPipOffset({10000, -10000});
    setPipOffsetValue(QSizeF(corner.width - 12, corner.height + 17), false);
    didPlaceInitialPip_ = true;
}

void CameraStore::clampPipOffset(bool animated)
{
    const SizeF clamped = engine_->clampedPipOffset({pipOffset_.width(), pipOffset_.height()});
    if (clamped.width == pipOffset_.width() && clamped.height == pipOffset_.height())
        return;
    setPipOffsetValue(QSizeF(clamped.width, clamped.height), animated);
}

void CameraStore::swapCameras()
{
    isFrontFullScreen_ = !isFrontFullScreen_;
    emit isFrontFullScreenChanged();
    engine_->setFrontFullScreen(isFrontFullScreen_);
    coordinator_->updatePreviewGravity(isFrontFullScreen_);
    // The torch stays with the back camera, whichever picture it is.
    applyTorches();
    if (preference(prefs::hapticsEnabled))
        HapticsManager::shared().impact(HapticsManager::ImpactStyle::light);
    emit targetZoomChanged();
}

void CameraStore::toggleZoomTarget()
{
    zoomTarget_ = zoomTarget_ == ZoomTarget::main ? ZoomTarget::pip : ZoomTarget::main;
    emit zoomTargetChanged();
    if (preference(prefs::hapticsEnabled))
        HapticsManager::shared().impact(HapticsManager::ImpactStyle::light);
    emit targetZoomChanged();
}

// Zoom -------------------------------------------------------------------------

void CameraStore::setBackZoom(double zoom)
{
    if (backZoom_ == zoom)
        return;
    backZoom_ = zoom;
    emit backZoomChanged();
    emit targetZoomChanged();
}

void CameraStore::setFrontZoom(double zoom)
{
    if (frontZoom_ == zoom)
        return;
    frontZoom_ = zoom;
    emit frontZoomChanged();
    emit targetZoomChanged();
}

CameraPosition CameraStore::targetCamera() const
{
    const CameraPosition main = isFrontFullScreen_ ? CameraPosition::front : CameraPosition::back;
    const CameraPosition other = isFrontFullScreen_ ? CameraPosition::back : CameraPosition::front;
    return zoomTarget_ == ZoomTarget::main ? main : other;
}

ZoomRange CameraStore::targetRange() const
{
    return targetCamera() == CameraPosition::front ? frontZoomRange_ : backZoomRange_;
}

double CameraStore::targetZoom() const
{
    return targetCamera() == CameraPosition::front ? frontZoom_ : backZoom_;
}

void CameraStore::setTargetZoom(double zoom)
{
    // The device clamps into its range; the published value is the request.
    if (targetCamera() == CameraPosition::front) {
        setFrontZoom(zoom);
        coordinator_->setZoom(zoom, CameraPosition::front, 6.0);
    } else {
        setBackZoom(zoom);
        coordinator_->setZoom(zoom, CameraPosition::back, 6.0);
    }
}

void CameraStore::stepZoom(double delta)
{
    const double current = targetZoom();
    const ZoomRange range = targetRange();
    double next = current + delta;
    next = std::max(next, range.lower);
    next = std::min(next, range.upper);
    if (std::abs(next - current) > 0.0001)
        setTargetZoom(next);
}

double CameraStore::sliderFactor(double position, double lo, double hi)
{
    const double low = std::max(lo, 0.1);
    const double high = std::max(hi, low + 0.0001);
    const double ratio = high / low;
    if (!(ratio > 1.0001))
        return low;
    return low * std::pow(ratio, std::clamp(position, 0.0, 1.0));
}

double CameraStore::sliderPosition(double zoom, double lo, double hi)
{
    const double high = std::max(hi, std::max(lo, 0.1) + 0.0001);
    auto over = [&](double base) {
        if (high / base <= 1.0001)
            return 0.0;
        return std::log(std::min(std::max(zoom, base), high) / base) / std::log(high / base);
    };
    if (lo >= 0.1)
        return over(lo);
    if (hi >= 0.1001)
        return over(0.1);
    return std::log(std::min(0.1001, std::max(zoom, 0.1)) / 0.1) / std::log(1.001);
}

double CameraStore::zoomSliderPosition() const
{
    const ZoomRange range = targetRange();
    return sliderPosition(targetZoom(), range.lower, range.upper);
}

void CameraStore::setZoomSliderPosition(double position)
{
    const ZoomRange range = targetRange();
    setTargetZoom(sliderFactor(position, range.lower, range.upper));
}

} // namespace kestrel
