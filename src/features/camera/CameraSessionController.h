#pragma once

// moc cannot read some of the standard library's C++20 headers these pull
// in (concepts); it needs none of them to generate the meta-object code.
#ifndef Q_MOC_RUN
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/capture/CameraEngine.h"
#include "core/services/CaptureLifecycleCoordinator.h"
#include "core/services/NetworkMonitor.h"
#include "features/camera/PermissionSource.h"
#include "features/camera/TaskScope.h"
#endif

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

class AudioSessionInterface;
class NotificationCenter;
class Preferences;
class VideoPreviewLayer;

using PreviewLayerRef = std::shared_ptr<VideoPreviewLayer>;

// Decides whether the capture session runs: start and stop with a recorded
// reason, the automatic resume after a system interruption, the camera and
// microphone permission check, every lifecycle event (app activity, audio
// interruptions and route changes, capture-session interruptions, thermal
// state), the scene phase, the noise-cancellation and front-mirroring
// preferences, reachability and the previews' counter-rotation.
//
// Main thread only. What it needs of the recording, the live stream and the
// layout it asks through Hooks. Destruction (or shutdown()) ends the
// permission check at its next resume, drops the lifecycle callback, the
// preference observers and the reachability connection, and stops the
// lifecycle coordinator; a queued lifecycle event or settle answer finds it gone.
class CameraSessionController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString missingPermission READ missingPermissionName NOTIFY missingPermissionChanged FINAL)
    Q_PROPERTY(kestrel::PreviewLayerRef backPreviewLayer READ backPreviewLayer NOTIFY backPreviewLayerChanged FINAL)
    Q_PROPERTY(kestrel::PreviewLayerRef frontPreviewLayer READ frontPreviewLayer NOTIFY frontPreviewLayerChanged FINAL)
    Q_PROPERTY(QString deviceNotice READ deviceNotice NOTIFY deviceNoticeChanged FINAL)
    Q_PROPERTY(QString deviceToast READ deviceToast NOTIFY deviceToastChanged FINAL)
public:
    enum class PermissionKind { camera, microphone };
    Q_ENUM(PermissionKind)
    enum class SessionStopReason { userStop, systemInterruption, background, thermal, permissions };
    Q_ENUM(SessionStopReason)
    enum class ScenePhase { background, inactive, active };
    Q_ENUM(ScenePhase)

    // What the session needs of the rest of the screen. Every hook is called
    // on the main thread; an empty one is skipped (reads as false).
    struct Hooks {
        // Before the engine starts: the composition's geometry for the viewport.
        std::function<void()> sessionWillStart;
        // After the engine was told to start: zoom ranges and factors, torches.
        std::function<void()> sessionDidStart;
        std::function<bool()> isStreaming;
        std::function<bool()> isRecording;
        // Ends the local recording without opening the preview.
        std::function<void()> stopRecording;
        // Ends a starting or live stream (no preview) and calls `then` once
        // it has ended, at once when there is none; never after teardown.
        std::function<void(std::function<void()> then)> stopLive;
        // The stream failed (title: live streaming).
        std::function<void(const QString& message)> raiseLiveAlert;
        // Capture was stopped by the system (an interruption, heat, a lost
        // audio device); none: raiseLiveAlert.
        std::function<void(const QString& message)> raiseCaptureStoppedAlert;
        // On the turn after an orientation change: re-clamp the PiP.
        std::function<void()> orientationApplied;
        // The interruption that raised the capture-stopped alert with
        // `message` is over: the alert closes, if it is still open.
        std::function<void(const QString& message)> dismissCaptureStoppedAlert;
    };

    struct Services {
        std::shared_ptr<CaptureSessionCoordinator> coordinator;
        std::shared_ptr<CameraEngine> engine;
        std::unique_ptr<CaptureLifecycleCoordinator> lifecycle;
        std::shared_ptr<PermissionSource> permissions;
        Preferences* preferences = nullptr;
        NotificationCenter* notificationCenter = nullptr; // the preference notifications
        AudioSessionInterface* audioSession = nullptr;
        NetworkMonitor* networkMonitor = nullptr;
        std::function<QString(const QString& key)> localized;
        // How often the cameras are checked for pictures (the missing-device
        // notice, the previews of missing cameras), and how long the
        // "reconnected" toast stays.
        std::chrono::milliseconds deviceCheckInterval{500};
        // Devices asked for that could not be opened: named by the notice for the whole run.
        QStringList unavailableDevices;
        QStringList missingRememberedDevices;
        std::chrono::milliseconds deviceToastDuration{2500};
    };

    // Publishes the coordinator's preview layers and applies the mirroring
    // preference. Observing starts with startObserving().
    CameraSessionController(Services services, Hooks hooks, bool applicationActive, QObject* parent = nullptr);
    ~CameraSessionController() override;

    // Installs the preference observers, the reachability connection and the
    // lifecycle callback, and starts the lifecycle coordinator.
    void startObserving();
    // Teardown, in order: the permission check, the lifecycle callback, the
    // observers, the lifecycle coordinator. Idempotent.
    void shutdown();

    std::optional<PermissionKind> missingPermission() const { return missingPermission_; }
    QString missingPermissionName() const;
    PreviewLayerRef backPreviewLayer() const { return backPreviewLayer_; }
    PreviewLayerRef frontPreviewLayer() const { return frontPreviewLayer_; }
    // What the screen says about the session's missing cameras ("Cam1 is not
    // connected", one line each); empty when every camera sends pictures.
    QString deviceNotice() const { return deviceNotice_; }
    // A short message when a missing camera is back; empty otherwise.
    QString deviceToast() const { return deviceToast_; }
    // Checks the cameras now, as the periodic check does.
    void checkDevices();
    SessionStopReason lastSessionStopReason() const { return lastSessionStopReason_; }
    bool shouldAutoResumeSession() const { return shouldAutoResumeSession_; }
    bool isAppActive() const { return isAppActive_; }
    bool isCheckingPerms() const { return isCheckingPerms_; }
    bool isSessionRunning() const;

    void startSession();
    void stopSession(SessionStopReason reason);
    // Ends streaming (then stops, then alerts) or recording, stops the session
    // with `reason` and, when asked, raises the live alert with `message`.
    void stopCapture(bool showAlert, const std::optional<QString>& message, SessionStopReason reason);
    void attemptAutoResume(const QString& trigger);
    void handleLifecycleEvent(const CaptureLifecycleCoordinator::Event& event);
    void handleThermalState(ThermalState state);
    void handleScenePhase(ScenePhase phase);
    // Starts the permission check, owned by this controller (callers set
    // isCheckingPerms first, as handleScenePhase does); it finishes with
    // isCheckingPerms false, or ends quietly at teardown.
    void checkPermissionsAndStart();
    void applyNoiseCancellationSetting(bool enabled);
    void applyInterfaceOrientation(CaptureSessionCoordinator::InterfaceOrientation orientation);
    void handleReachabilityChange(NetworkMonitor::Status status);

signals:
    void missingPermissionChanged();
    void backPreviewLayerChanged();
    void frontPreviewLayerChanged();
    void deviceNoticeChanged();
    void deviceToastChanged();

private:
    QCoro::Task<> permissionCheck(TaskScope::Guard guard);
    void resumeUnlessRunning(const QString& trigger, bool running, std::uint64_t requests);
    void setMissingPermission(std::optional<PermissionKind> kind);
    void publishPreviewLayers();
    void torchesOff();
    bool preference(const char* key) const;
    QString text(const char* key) const;
    void raiseLiveAlert(const QString& message);
    void raiseCaptureStoppedAlert(const QString& message);
    // A camera or microphone of the session stopped or left: what was being
    // captured ends (and is filed) and the alert says so; the session runs on.
    void handleSourceInterruption();
    void showDeviceToast(const QString& message, std::chrono::milliseconds duration = {});

    Services services_;
    Hooks hooks_;
    std::optional<PermissionKind> missingPermission_;
    bool isCheckingPerms_ = false;
    PreviewLayerRef backPreviewLayer_;
    PreviewLayerRef frontPreviewLayer_;
    SessionStopReason lastSessionStopReason_ = SessionStopReason::userStop;
    bool shouldAutoResumeSession_ = false;
    // Counts session starts and stops, so a deferred decision can tell that a
    // newer request has replaced the one it answers.
    std::uint64_t sessionRequests_ = 0;
    bool isAppActive_ = true;
    std::optional<CaptureSessionCoordinator::InterfaceOrientation> interfaceOrientation_;
    ObserverToken ncObserver_;
    ObserverToken mirrorObserver_;
    QMetaObject::Connection networkConnection_;
    bool observing_ = false;
    QString deviceNotice_;
    QString deviceToast_;
    QString rememberedMissingToast_; // said once the session runs
    bool backMissing_ = false;
    bool frontMissing_ = false;
    QTimer deviceCheck_;
    QTimer deviceToastTimer_;
    TaskScope tasks_;
};

const char* sessionStopReasonName(CameraSessionController::SessionStopReason reason);

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::PreviewLayerRef)
