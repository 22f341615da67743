/*
 * Starts and stops the camera session in answer to app phase, permissions, interruptions, heat and
 * devices, and keeps the notices and preview layers the screen shows. startObserving() wires the
 * event sources and shutdown() undoes it; most events are handled on a later turn of the main
 * loop. stopCapture() ends a stream or recording before stopSession(), which arms
 * shouldAutoResumeSession_ only for a system interruption; attemptAutoResume() reads that flag
 * later. Starts and stops both count up sessionRequests_, so a late answer from the engine can
 * tell that it was overtaken. Streaming, recording and alerts are reached through hooks, which may
 * be empty.
 */
#include "features/camera/CameraSessionController.h"

#include "core/audio/AudioSessionController.h"
#include "core/services/LocalizedFormat.h"
#include "features/camera/BlockingWork.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/audio/AudioSession.h"

#include <QTimer>

namespace kestrel {

namespace {

using log::Category;
using Kind = CaptureLifecycleCoordinator::Event::Kind;

// Posted by the settings screen after it wrote the preference; no typed
// sender exists for them.
const QString noiseCancellationDidChange = QStringLiteral("NoiseCancellationPreferenceDidChange");
const QString mirrorFrontCameraDidChange = QStringLiteral("MirrorFrontCameraPreferenceDidChange");

// The Bool under "enabled" in a preference notification, else the preference itself.
bool enabledValue(const Notification& notification, const Preferences& preferences, const char* key)
{
    // Only a value stored as a real bool counts: a number or a text under "enabled" is passed over
    // and the saved preference is used.
    const auto it = notification.userInfo.constFind(QStringLiteral("enabled"));
    if (it != notification.userInfo.cend() && it->typeId() == QMetaType::Bool)
        return it->toBool();
    return preferences.boolValue(QString::fromLatin1(key));
}

// A request's answer; one that ends without an answer counts as refused.
QCoro::Task<bool> answerOf(QFuture<bool> request)
{
    auto answer = resultOf(std::move(request));
    co_return (co_await answer).value_or(false);
}

} // namespace

const char* sessionStopReasonName(CameraSessionController::SessionStopReason reason)
{
    using Reason = CameraSessionController::SessionStopReason;
    // There is no default label, so a compiler can warn when an enumerator has no case; a value
    // without one ends at the "?" below.
    switch (reason) {
    case Reason::userStop: return "userStop";
    case Reason::systemInterruption: return "systemInterruption";
    case Reason::background: return "background";
    case Reason::thermal: return "thermal";
    case Reason::permissions: return "permissions";
    }
    return "?";
}

CameraSessionController::CameraSessionController(Services services, Hooks hooks, bool applicationActive,
                                                 QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , hooks_(std::move(hooks))
    , isAppActive_(applicationActive)
{
    // Set without a change signal, as nothing can be connected to this object yet.
    backPreviewLayer_ = services_.coordinator->backPreviewLayer();
    frontPreviewLayer_ = services_.coordinator->frontPreviewLayer();
    services_.coordinator->setFrontMirroring(preference(prefs::mirrorFrontCamera));
    // Only configured here; the periodic check starts in startObserving().
    deviceCheck_.setInterval(services_.deviceCheckInterval);
    connect(&deviceCheck_, &QTimer::timeout, this, &CameraSessionController::checkDevices);
    deviceToastTimer_.setSingleShot(true);
    deviceToastTimer_.setInterval(services_.deviceToastDuration);
    // The empty message clears the toast and, being empty, does not start the timer again.
    connect(&deviceToastTimer_, &QTimer::timeout, this, [this] { showDeviceToast({}); });
}

CameraSessionController::~CameraSessionController()
{
    // May follow an explicit shutdown(): its steps can be repeated, and observing_ keeps
    // stopObserving() from being called twice.
    shutdown();
}

void CameraSessionController::startObserving()
{
    // A second call would register every observer and connection again.
    if (observing_)
        return;
    observing_ = true;
    // The callbacks are stored in services and could be called after this object is gone; the
    // QPointer then reads as null.
    QPointer<CameraSessionController> self(this);
    // Both preference handlers act on a later turn of the main loop.
    ncObserver_ = services_.notificationCenter->addObserver(
        {noiseCancellationDidChange}, nullptr, [self](const Notification& n) {
            if (!self)
                return;
            const bool enabled = enabledValue(n, *self->services_.preferences, prefs::noiseCancellationEnabled);
            // The value is read when the notification arrives, not when it is applied. The
            // controller is the timer's context object, so Qt drops the call if it is destroyed
            // first, and the lambda needs no test of its own.
            QTimer::singleShot(0, self.data(), [self, enabled] { self->applyNoiseCancellationSetting(enabled); });
        });
    mirrorObserver_ = services_.notificationCenter->addObserver(
        {mirrorFrontCameraDidChange}, nullptr, [self](const Notification& n) {
            if (!self)
                return;
            const bool enabled = enabledValue(n, *self->services_.preferences, prefs::mirrorFrontCamera);
            QTimer::singleShot(0, self.data(), [self, enabled] { self->services_.coordinator->setFrontMirroring(enabled); });
        });
    if (services_.networkMonitor) {
        NetworkMonitor* monitor = services_.networkMonitor;
        networkConnection_ = connect(monitor, &NetworkMonitor::statusChanged, this, [this, monitor] {
            // Copied now, so the handler sees the status that raised the signal even if the
            // monitor has moved on by the next turn.
            const auto status = monitor->status();
            QTimer::singleShot(0, this, [this, status] { handleReachabilityChange(status); });
        });
    }
    // Lifecycle events, each handled on a later turn of the main loop.
    services_.lifecycle->onEvent = [self](const CaptureLifecycleCoordinator::Event& event) {
        if (!self)
            return;
        QTimer::singleShot(0, self.data(), [self, event] {
            if (self)
                self->handleLifecycleEvent(event);
        });
    };
    // Comes after onEvent is set, so an event raised while observing starts already has a handler.
    services_.lifecycle->startObserving(&services_.coordinator->session());
    deviceCheck_.start();
    // A device chosen in the settings that is not here: auto took its place.
    // Said once the session runs, for long enough to be read.
    if (!services_.missingRememberedDevices.isEmpty())
        rememberedMissingToast_ = LocalizedFormat::format(text("camera.toast.remembered_missing"),
                                                          {services_.missingRememberedDevices.join(QStringLiteral(", "))},
                                                          QLocale());
}

void CameraSessionController::shutdown()
{
    // Cancelled first, so that a permission check still waiting for the user's answer does not go
    // on to start or stop the session.
    tasks_.cancel();
    deviceCheck_.stop();
    deviceToastTimer_.stop();
    services_.lifecycle->onEvent = nullptr;
    ncObserver_.reset();
    mirrorObserver_.reset();
    disconnect(networkConnection_);
    // Pairs one stopObserving() with one startObserving(), and lets startObserving() run again
    // later.
    if (observing_) {
        observing_ = false;
        services_.lifecycle->stopObserving();
    }
}

// Helpers -------------------------------------------------------------------------

bool CameraSessionController::preference(const char* key) const
{
    return services_.preferences->boolValue(QString::fromLatin1(key));
}

QString CameraSessionController::text(const char* key) const
{
    return services_.localized(QString::fromLatin1(key));
}

void CameraSessionController::raiseLiveAlert(const QString& message)
{
    if (hooks_.raiseLiveAlert)
        hooks_.raiseLiveAlert(message);
}

void CameraSessionController::raiseCaptureStoppedAlert(const QString& message)
{
    // An owner without a hook for stopped captures still gets the message, as a live alert.
    if (hooks_.raiseCaptureStoppedAlert)
        hooks_.raiseCaptureStoppedAlert(message);
    else
        raiseLiveAlert(message);
}

QString CameraSessionController::missingPermissionName() const
{
    // Empty while nothing is missing; otherwise a fixed, untranslated word.
    if (!missingPermission_)
        return {};
    return *missingPermission_ == PermissionKind::camera ? QStringLiteral("camera") : QStringLiteral("microphone");
}

void CameraSessionController::setMissingPermission(std::optional<PermissionKind> kind)
{
    if (missingPermission_ == kind)
        return;
    missingPermission_ = kind;
    emit missingPermissionChanged();
}

bool CameraSessionController::isSessionRunning() const
{
    return services_.coordinator->session().isRunning();
}

void CameraSessionController::publishPreviewLayers()
{
    // A camera that sends no picture shows none: the screen lays out the
    // others as if it were not there, instead of freezing its last frame.
    const auto back = backMissing_ ? nullptr : services_.coordinator->backPreviewLayer();
    const auto front = frontMissing_ ? nullptr : services_.coordinator->frontPreviewLayer();
    // Each side is compared on its own, so startSession() and checkDevices() can call this freely:
    // only the layer that really changed is announced.
    if (backPreviewLayer_ != back) {
        backPreviewLayer_ = back;
        emit backPreviewLayerChanged();
    }
    if (frontPreviewLayer_ != front) {
        frontPreviewLayer_ = front;
        emit frontPreviewLayerChanged();
    }
}

// Runs on each tick of deviceCheck_. It rebuilds the whole notice from the current camera statuses
// and compares it with the last one, so polling leads to signals only when something changed.
void CameraSessionController::checkDevices()
{
    if (!rememberedMissingToast_.isEmpty() && isSessionRunning()) {
        // The exchange empties the member while handing its text over, so this toast appears once.
        // It stays twice the usual time: a configured 3 s becomes 6 s.
        showDeviceToast(std::exchange(rememberedMissingToast_, QString()), services_.deviceToastDuration * 2);
    }
    const auto cameras = services_.engine->cameraStatuses();
    QStringList lines;
    for (const QString& device : services_.unavailableDevices)
        lines << LocalizedFormat::format(text("camera.notice.unavailable"), {device}, QLocale());
    for (const auto* camera : {&cameras.back, &cameras.front}) {
        if (!camera->missing)
            continue;
        // The first match wins: a camera that is refused and connected is reported as refused, one
        // that is only connected as giving no picture, and one that is neither as not connected.
        const char* key = camera->refused     ? "camera.notice.sharing_refused"
                          : camera->connected ? "camera.notice.no_picture"
                                              : "camera.notice.not_connected";
        lines << LocalizedFormat::format(text(key), {QString::fromStdString(camera->name)}, QLocale());
    }
    const bool backMissing = cameras.back.missing;
    const bool frontMissing = cameras.front.missing;
    // Must be worked out before the members are overwritten below. With backMissing_ true and
    // backMissing false it is true, even if the front camera went missing in the same tick; a
    // camera that only went missing leaves it false.
    const bool cameBack = (backMissing_ && !backMissing) || (frontMissing_ && !frontMissing);
    if (backMissing != backMissing_ || frontMissing != frontMissing_) {
        log::notice(Category::capture, "Cameras sending pictures: back=%{bool}d front=%{bool}d", !backMissing, !frontMissing);
        backMissing_ = backMissing;
        frontMissing_ = frontMissing;
        publishPreviewLayers();
    }
    // No lines give an empty string, which takes an earlier notice off the screen.
    const QString notice = lines.join(u'\n');
    if (notice != deviceNotice_) {
        deviceNotice_ = notice;
        emit deviceNoticeChanged();
    }
    // The alert is named by its text, the same one handleSourceInterruption() raised it with, so
    // both places must use the same key.
    if (cameBack) {
        if (hooks_.dismissCaptureStoppedAlert)
            hooks_.dismissCaptureStoppedAlert(text("camera.alert.session_interrupted"));
        showDeviceToast(text("camera.toast.reconnected"));
    }
}

void CameraSessionController::showDeviceToast(const QString& message, std::chrono::milliseconds duration)
{
    // An empty message clears the toast without starting the timer. A zero or negative duration
    // stands for the configured one. Repeating the message on show restarts its time but emits
    // nothing, because the comparison comes afterwards.
    if (!message.isEmpty())
        deviceToastTimer_.start(duration.count() > 0 ? duration : services_.deviceToastDuration);
    if (message == deviceToast_)
        return;
    deviceToast_ = message;
    emit deviceToastChanged();
}

void CameraSessionController::handleSourceInterruption()
{
    // Only the capture ends: the session keeps the devices that still run,
    // and starts the lost one again by itself once it is back. With nothing
    // being captured the notice on the screen says enough: no alert.
    const QString message = text("camera.alert.session_interrupted");
    // The stream is looked at first, and its alert waits for the callback, so it appears once
    // stopLive has reported back. The return below keeps the recording branch from raising a
    // second alert.
    if (hooks_.isStreaming && hooks_.isStreaming() && hooks_.stopLive) {
        QPointer<CameraSessionController> self(this);
        hooks_.stopLive([self, message] {
            if (self)
                self->raiseCaptureStoppedAlert(message);
        });
        return;
    }
    // stopRecording takes no callback, so the alert follows it directly.
    if (hooks_.isRecording && hooks_.isRecording() && hooks_.stopRecording) {
        hooks_.stopRecording();
        raiseCaptureStoppedAlert(message);
    }
}

void CameraSessionController::torchesOff()
{
    auto& coordinator = *services_.coordinator;
    auto back = coordinator.backInput();
    auto front = coordinator.frontInput();
    coordinator.setTorch(back ? back->camera().get() : nullptr, FlashMode::off);
    coordinator.setTorch(front ? front->camera().get() : nullptr, FlashMode::off);
}

// Session ----------------------------------------------------------------------

void CameraSessionController::startSession()
{
    log::notice(Category::capture, "CameraStore startSession");
    // Counted before anything else, so an answer still on its way from whenSessionSettled() no
    // longer matches and is ignored.
    ++sessionRequests_;
    lastSessionStopReason_ = SessionStopReason::userStop;
    // This start fulfils any pending resume; left set, a later trigger would ask the engine again
    // for no reason.
    shouldAutoResumeSession_ = false;
    if (hooks_.sessionWillStart)
        hooks_.sessionWillStart();
    // Read again on each start, which also picks up a change made while no observer was
    // registered.
    services_.coordinator->setFrontMirroring(preference(prefs::mirrorFrontCamera));
    try {
        AudioSessionController(*services_.audioSession).activateForRecording(preference(prefs::noiseCancellationEnabled));
    } catch (const AudioSessionError&) {
        // The session runs without the preferred audio configuration.
    }
    services_.engine->startSession();
    // Follows the engine's start, so a layer that the start replaced is picked up.
    publishPreviewLayers();
    if (hooks_.sessionDidStart)
        hooks_.sessionDidStart();
    // Empty until applyInterfaceOrientation() has been called once; from then on each start
    // applies the last known orientation again.
    if (interfaceOrientation_) {
        services_.coordinator->applyPreviewRotation(*interfaceOrientation_);
        services_.engine->setContentRotation(services_.coordinator->rotationAngle(*interfaceOrientation_));
    } else {
        log::trace("🔁 [PreviewRot] No window to apply counter-rotation right after startSession.");
    }
}

void CameraSessionController::stopSession(SessionStopReason reason)
{
    log::notice(Category::capture, "CameraStore stopSession");
    ++sessionRequests_;
    lastSessionStopReason_ = reason;
    // The latest stop decides: an interruption sets this to true, but a background stop after it
    // sets it back to false, and the session then returns through the permission check in
    // handleScenePhase() instead.
    shouldAutoResumeSession_ = reason == SessionStopReason::systemInterruption;
    torchesOff();
    services_.coordinator->resetZoom(CameraPosition::back);
    services_.coordinator->resetZoom(CameraPosition::front);
    services_.engine->stopSession();
    AudioSessionController(*services_.audioSession).deactivate();
}

void CameraSessionController::stopCapture(bool showAlert, const std::optional<QString>& message,
                                          SessionStopReason reason)
{
    if (hooks_.isStreaming && hooks_.isStreaming() && hooks_.stopLive) {
        // The stream ends first, then the session, then the alert.
        QPointer<CameraSessionController> self(this);
        // Everything is captured by value, because the callback may run after this call has
        // returned and its arguments are gone.
        hooks_.stopLive([self, showAlert, message, reason] {
            if (!self)
                return;
            self->stopSession(reason);
            if (showAlert && message)
                self->raiseCaptureStoppedAlert(*message);
        });
        return;
    }
    // There is no callback to wait for here: the recording is told to stop, and the session stop
    // follows in the same call.
    if (hooks_.isRecording && hooks_.isRecording() && hooks_.stopRecording)
        hooks_.stopRecording();
    stopSession(reason);
    // Background stops pass false and no message, so they end without an alert.
    if (showAlert && message)
        raiseCaptureStoppedAlert(*message);
}

void CameraSessionController::attemptAutoResume(const QString& trigger)
{
    if (!shouldAutoResumeSession_)
        return;
    // The flag stays set on this way out, so the next trigger after the app becomes active tries
    // again.
    if (!isAppActive_) {
        log::info(Category::capture, "Deferring capture auto-resume trigger=%{public}s reason=appInactive",
                  trigger.toStdString());
        return;
    }
    if (services_.permissions->cameraAuthorization() == CameraAuthorization::authorized
        && services_.permissions->recordPermission() == RecordPermission::granted) {
        // The stop this resume answers runs on the session queue and may not
        // have run yet (an interruption that ends at once): asking now would
        // see a running session, skip the restart, and leave the camera dark
        // once the stop lands. Decide when the queue has caught up.
        QPointer<CameraSessionController> self(this);
        // The stop being answered is already in the captured count. If the count is 7 now and a
        // start makes it 8 before the answer comes, resumeUnlessRunning() sees the difference and
        // does nothing.
        services_.engine->whenSessionSettled([self, trigger, requests = sessionRequests_](bool running) {
            if (self)
                self->resumeUnlessRunning(trigger, running, requests);
        });
        return;
    }
    log::notice(Category::capture, "Skipping capture auto-resume trigger=%{public}s reason=missingPermissions",
                trigger.toStdString());
    // Unlike in the inactive case the request is given up; the permission check run for an active
    // scene phase can still start the session.
    shouldAutoResumeSession_ = false;
}

void CameraSessionController::resumeUnlessRunning(const QString& trigger, bool running, std::uint64_t requests)
{
    // A start or stop since the question, or the app leaving the foreground,
    // has already decided.
    if (requests != sessionRequests_ || !shouldAutoResumeSession_ || !isAppActive_)
        return;
    if (!running) {
        log::notice(Category::capture, "Auto-resuming capture session trigger=%{public}s lastStop=%{public}s",
                    trigger.toStdString(), sessionStopReasonName(lastSessionStopReason_));
        // Clears the flag itself, so this branch does not have to.
        startSession();
        return;
    }
    // The session already runs, so there is nothing left to resume.
    shouldAutoResumeSession_ = false;
}

void CameraSessionController::handleLifecycleEvent(const CaptureLifecycleCoordinator::Event& event)
{
    switch (event.kind) {
    case Kind::appWillResignActive:
    case Kind::appDidEnterBackground:
        // Set before the stop, so a resume question still waiting for its answer finds the app
        // inactive.
        isAppActive_ = false;
        stopCapture(false, std::nullopt, SessionStopReason::background);
        break;
    // Only logged: resuming waits for appDidBecomeActive, as attemptAutoResume() would put it off
    // while isAppActive_ is false.
    case Kind::appWillEnterForeground:
        log::trace("Lifecycle: will enter foreground.");
        break;
    case Kind::appDidBecomeActive:
        log::trace("Lifecycle: did become active.");
        isAppActive_ = true;
        // Resumes only if the last stop was a system interruption, for example one that began
        // while the app was inactive. After a background stop the flag is false and this returns
        // at once.
        attemptAutoResume(QStringLiteral("appDidBecomeActive"));
        break;
    case Kind::audioInterruptionBegan:
        log::trace("Lifecycle: audio interruption began.");
        stopCapture(true, text("camera.alert.audio_session_interrupted"), SessionStopReason::systemInterruption);
        break;
    case Kind::audioInterruptionEnded:
        log::trace("Lifecycle: audio interruption ended. shouldResume=%{bool}d", event.shouldResume);
        // Without shouldResume the flag stays armed, so a later trigger, such as the scene
        // becoming active, can still resume.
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
        handleSourceInterruption();
        break;
    case Kind::captureSessionInterruptionEnded:
        log::trace("Lifecycle: capture session interruption ended.");
        if (hooks_.dismissCaptureStoppedAlert)
            hooks_.dismissCaptureStoppedAlert(text("camera.alert.session_interrupted"));
        // handleSourceInterruption() leaves the session alone and does not arm the flag, so this
        // has an effect only when another stop had armed it.
        attemptAutoResume(QStringLiteral("captureSessionInterruptionEnded"));
        break;
    case Kind::thermalStateChanged:
        handleThermalState(event.thermalState);
        break;
    }
}

// Serious heat costs only the torches and capture goes on; critical heat stops everything. The
// thermal reason does not arm the auto-resume, so cooling down to fair does not restart the
// session.
void CameraSessionController::handleThermalState(ThermalState state)
{
    log::trace("Lifecycle: thermal state changed to %d.", static_cast<int>(state));
    switch (state) {
    case ThermalState::nominal:
    case ThermalState::fair:
        break;
    case ThermalState::serious:
        torchesOff();
        break;
    case ThermalState::critical:
        stopCapture(true, text("camera.alert.thermal_stopped"), SessionStopReason::thermal);
        break;
    }
}

void CameraSessionController::handleScenePhase(ScenePhase phase)
{
    switch (phase) {
    case ScenePhase::background:
    case ScenePhase::inactive:
        isAppActive_ = false;
        stopCapture(false, std::nullopt, SessionStopReason::background);
        break;
    case ScenePhase::active:
        isAppActive_ = true;
        // One check at a time: becoming active again while a permission question is open must not
        // ask a second time.
        if (!isCheckingPerms_) {
            // Set before the check begins, because a check that needs no answer from the user can
            // finish within the call and clear it again.
            isCheckingPerms_ = true;
            checkPermissionsAndStart();
        }
        // If the check above has already started the session, startSession() has cleared the flag
        // and this does nothing.
        attemptAutoResume(QStringLiteral("scenePhaseActive"));
        break;
    }
}

// Permissions ------------------------------------------------------------------

void CameraSessionController::checkPermissionsAndStart()
{
    tasks_.start(permissionCheck(tasks_.guard()));
}

// Asks for the camera first and for the microphone only once the camera is granted. The session
// starts only with both; any other outcome stops it and leaves missingPermission_ naming what was
// found missing.
QCoro::Task<> CameraSessionController::permissionCheck(TaskScope::Guard guard)
{
    auto& permissions = *services_.permissions;
    bool cameraGranted = false;
    switch (permissions.cameraAuthorization()) {
    case CameraAuthorization::denied:
    case CameraAuthorization::restricted:
        log::notice(Category::permissions, "Camera permission denied/restricted");
        setMissingPermission(PermissionKind::camera);
        break;
    case CameraAuthorization::notDetermined: {
        auto request = answerOf(permissions.requestCameraAccess());
        const bool granted = co_await request;
        // The wait can last as long as the user takes. If the guard no longer holds afterwards,
        // the check ends before it touches any member.
        if (!guard)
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
        // The microphone is logged as false because it has not been looked at yet at this point.
        log::notice(Category::permissions, "Permissions missing camera=%{bool}d microphone=%{bool}d", false, false);
        stopSession(SessionStopReason::permissions);
        // This early way out has to clear it as well; left set, it would keep handleScenePhase()
        // from starting another check.
        isCheckingPerms_ = false;
        co_return;
    }

    bool microphoneGranted = false;
    switch (permissions.recordPermission()) {
    case RecordPermission::denied:
        log::notice(Category::permissions, "Microphone permission denied");
        setMissingPermission(PermissionKind::microphone);
        break;
    case RecordPermission::undetermined: {
        auto request = answerOf(permissions.requestRecordAccess());
        const bool granted = co_await request;
        if (!guard)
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
        // A kind recorded by an earlier check is cleared only here, once both permissions are
        // there.
        setMissingPermission(std::nullopt);
        startSession();
    } else {
        log::notice(Category::permissions, "Permissions missing camera=%{bool}d microphone=%{bool}d", true, false);
        stopSession(SessionStopReason::permissions);
    }
    isCheckingPerms_ = false;
}

// Preferences, orientation, reachability ---------------------------------------------

void CameraSessionController::applyNoiseCancellationSetting(bool enabled)
{
    // A returned error means the audio session could not be deactivated, and the change is then
    // given up. It is not lost for good: startSession() reads the saved preference again.
    if (auto error = services_.audioSession->setActive(false, true)) {
        log::trace("❌ [Audio] Reconfigure failed: %{public}s", error->message);
        return;
    }
    try {
        AudioSessionController(*services_.audioSession).activateForRecording(enabled);
    } catch (const AudioSessionError& error) {
        log::trace("❌ [Audio] Reconfigure failed: %{public}s", error.what());
    }
}

void CameraSessionController::applyInterfaceOrientation(CaptureSessionCoordinator::InterfaceOrientation orientation)
{
    // Kept for startSession(), which applies it again, so an orientation set before the first
    // start is not lost.
    interfaceOrientation_ = orientation;
    services_.coordinator->applyPreviewRotation(orientation);
    services_.engine->setContentRotation(services_.coordinator->rotationAngle(orientation));
    // The hook runs on a later turn, after the caller has finished its own work; with this as
    // context it is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (hooks_.orientationApplied)
            hooks_.orientationApplied();
    });
}

void CameraSessionController::handleReachabilityChange(NetworkMonitor::Status status)
{
    log::info(Category::network, "Reachability status changed to %{public}s",
              NetworkMonitor::rawValue(status).toStdString());
    // Any status other than satisfied ends a live stream. A recording and the session itself go
    // on, as neither is touched here.
    if (status == NetworkMonitor::Status::satisfied)
        return;
    if (!(hooks_.isStreaming && hooks_.isStreaming() && hooks_.stopLive))
        return;
    QPointer<CameraSessionController> self(this);
    // The alert waits for the callback, so it is raised after stopLive has reported back and only
    // if the controller still exists.
    hooks_.stopLive([self] {
        if (self)
            self->raiseLiveAlert(self->text("stream.error.failed_connect_ingest"));
    });
}

} // namespace kestrel
