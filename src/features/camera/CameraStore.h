#pragma once

// moc cannot read some of the standard library's C++20 headers these pull
// in (concepts); it needs none of them to generate the meta-object code.
#ifndef Q_MOC_RUN
#include "core/capture/CameraEngine.h"
#include "core/capture/CameraLayout.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/capture/FlashMode.h"
#include "core/services/CaptureLifecycleCoordinator.h"
#include "core/services/MediaSaveService.h"
#include "core/services/NetworkMonitor.h"
#include "core/streaming/LivePlatformStore.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "features/camera/PermissionSource.h"
#endif
// Outside the guard: moc reads the parts' declarations, so the enum-typed
// properties they lend the store resolve to their enumerators.
#include "features/camera/CameraSessionController.h"
#include "features/camera/CaptureActions.h"
#include "features/camera/PipLayoutState.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

class AudioSessionInterface;
class HapticsManager;
class HistoryStore;
class LanguageManager;
class LivePlatformStore;
class NotificationCenter;
class Preferences;
class ThermalStateProvider;

// What the camera store needs from its surroundings. Every member has the
// product's default when left empty; tests and the command line replace
// the ones they drive.
struct CameraStoreEnvironment {
    // The run's cameras and microphone (required).
    std::shared_ptr<CaptureDeviceDirectory> devices;
    // Devices asked for that could not be opened (by their id or path); the
    // screen names them.
    QStringList unavailableDevices;
    // Devices chosen in the settings that are not connected (auto took their
    // place); a toast names them.
    QStringList missingRememberedDevices;
    Preferences* preferences = nullptr;                 // Preferences::standard()
    NotificationCenter* notificationCenter = nullptr;   // NotificationCenter::shared()
    const ThermalStateProvider* thermalState = nullptr; // the shared thermal monitor
    const void* audioSessionSender = nullptr;           // the shared audio-session events
    std::shared_ptr<PermissionSource> permissions;      // DevicePermissionSource over `devices`
    // Makes the streamer's RTMP connection and stream.
    std::function<RtmpPublishingClient()> publishingClientFactory; // makeRtmpPublishingClient()
    LiveStreamerOptions streamerOptions; // empty `localized`: the language manager's texts
    // The YouTube ingest host ("host" or "host:port") for this run; none: the
    // preference youTubeIngestHostPreferenceKey, else the platform's primary host.
    std::optional<QString> youTubeIngestHost;
    HistoryStore* history = nullptr;                     // HistoryStore::shared()
    HapticsManager* haptics = nullptr;                   // HapticsManager::shared()
    AudioSessionInterface* audioSession = nullptr;       // AudioSession::shared()
    // The interface texts (for `localized` and the streamer's when those are
    // empty); LanguageManager::shared().
    LanguageManager* languageManager = nullptr;
    std::optional<MediaSaveService> saver;               // MediaSaveService::shared()
    std::function<void(int soundId)> playSystemSound;    // SystemSoundPlayer::play
    std::function<QString(const QString& key)> localized; // the language manager's text
    CameraEngine::Options engineOptions;
    // The main screen's bounds in points (the viewport until it is measured).
    QSizeF screenSize{390, 844};
    // Whether the application is active at construction.
    bool applicationActive = true;
    // Timing.
    std::chrono::milliseconds recordingTimerInterval{1000};
    std::chrono::milliseconds savedToastDuration{1200};
    std::chrono::milliseconds shutterFlashDuration{100};
    // How long a photo asked for before the cameras' first frames waits for them.
    std::chrono::milliseconds photoFrameWait{3000};
    // How often the cameras are checked for pictures, how long "Camera
    // reconnected" shows, and after how long a recording without pictures says so.
    std::chrono::milliseconds deviceCheckInterval{500};
    std::chrono::milliseconds deviceToastDuration{2500};
    std::chrono::milliseconds recordingStallAfter{3000};
    std::function<std::chrono::steady_clock::time_point()> now; // steady_clock::now
};

// The one observable state object behind the camera screen. It owns the
// capture session coordinator and the camera engine, and three parts that
// each keep one concern:
//   CameraSessionController  whether the capture session runs (permissions,
//                            lifecycle, thermal state, reachability);
//   CaptureActions           recording, photo, flash and live stream, and
//                            what becomes of each finished capture;
//   PipLayoutState           the picture-in-picture layout and the zoom.
// The store's properties and operations forward to them under the names the
// screen, the command line and the tests use; each part's change signals are
// re-emitted here under the same names. The parts reach each other through
// hooks the store wires, never through the store itself.
//
// Main thread only: every property changes and every operation runs there.
// Long steps (permission check, live start and stop, photo capture, filing
// a finished capture) are coroutines owned by the part that starts them.
//
// Destruction cancels those coroutines (each ends quietly at its next
// resume), stops the recording timer, detaches the engine's delegate and live
// sink, the streamer's error callback, the lifecycle callback, the
// notification observers and the reachability connection.
class CameraStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString missingPermission READ missingPermissionName NOTIFY missingPermissionChanged FINAL)
    Q_PROPERTY(bool isFrontFullScreen READ isFrontFullScreen NOTIFY isFrontFullScreenChanged FINAL)
    Q_PROPERTY(kestrel::PipLayoutState::PipShape pipShape READ pipShape WRITE setPipShape NOTIFY pipShapeChanged FINAL)
    Q_PROPERTY(double pipSize READ pipSize WRITE setPipSize NOTIFY pipSizeChanged FINAL)
    Q_PROPERTY(QSizeF pipOffset READ pipOffset WRITE setPipOffset NOTIFY pipOffsetChanged FINAL)
    Q_PROPERTY(double pipOpacity READ pipOpacity WRITE setPipOpacity NOTIFY pipOpacityChanged FINAL)
    Q_PROPERTY(double pipBorderWidth READ pipBorderWidth WRITE setPipBorderWidth NOTIFY pipBorderWidthChanged FINAL)
    Q_PROPERTY(QColor pipBorderColor READ pipBorderColor WRITE setPipBorderColor NOTIFY pipBorderColorChanged FINAL)
    Q_PROPERTY(kestrel::CameraLayout cameraLayout READ cameraLayout WRITE setCameraLayout NOTIFY cameraLayoutChanged FINAL)
    Q_PROPERTY(double splitRatio READ splitRatio WRITE setSplitRatio NOTIFY splitRatioChanged FINAL)
    Q_PROPERTY(kestrel::CaptureActions::CaptureMode captureMode READ captureMode WRITE setCaptureMode NOTIFY captureModeChanged FINAL)
    Q_PROPERTY(kestrel::FlashMode flashMode READ flashMode WRITE setFlashMode NOTIFY flashModeChanged FINAL)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged FINAL)
    Q_PROPERTY(bool showPreview READ showPreview WRITE setShowPreview NOTIFY showPreviewChanged FINAL)
    Q_PROPERTY(QStringList previewURLs READ previewURLs NOTIFY previewURLsChanged FINAL)
    Q_PROPERTY(bool showPhotoPreview READ showPhotoPreview WRITE setShowPhotoPreview NOTIFY showPhotoPreviewChanged FINAL)
    Q_PROPERTY(kestrel::PhotoTriple photoTriple READ photoTripleValue NOTIFY photoTripleChanged FINAL)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY showSavedToastChanged FINAL)
    Q_PROPERTY(QString savedToastKey READ savedToastKey NOTIFY showSavedToastChanged FINAL)
    Q_PROPERTY(kestrel::LiveAlertItem saveAlert READ saveAlertValue WRITE setSaveAlertValue NOTIFY saveAlertChanged FINAL)
    Q_PROPERTY(kestrel::PreviewLayerRef backPreviewLayer READ backPreviewLayer NOTIFY backPreviewLayerChanged FINAL)
    Q_PROPERTY(kestrel::PreviewLayerRef frontPreviewLayer READ frontPreviewLayer NOTIFY frontPreviewLayerChanged FINAL)
    // What the screen shows: the main picture, and the other one in the
    // window or the split (none with one camera sending pictures).
    Q_PROPERTY(kestrel::PreviewLayerRef mainPreviewLayer READ mainPreviewLayer NOTIFY previewLayersChanged FINAL)
    Q_PROPERTY(kestrel::PreviewLayerRef otherPreviewLayer READ otherPreviewLayer NOTIFY previewLayersChanged FINAL)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged FINAL)
    // Captures stopped but not yet filed in the history.
    Q_PROPERTY(int unfiledCaptures READ unfiledCaptures NOTIFY unfiledCapturesChanged FINAL)
    Q_PROPERTY(kestrel::LiveAlertItem liveAlert READ liveAlertValue WRITE setLiveAlertValue NOTIFY liveAlertChanged FINAL)
    Q_PROPERTY(double bottomInset READ bottomInset NOTIFY bottomInsetChanged FINAL)
    // Whether both cameras run; with one, its picture alone is the frame and
    // the controls of the second picture (swap, layout, PiP settings) do not apply.
    Q_PROPERTY(bool hasTwoCameras READ hasTwoCameras NOTIFY cameraCountChanged FINAL)
    Q_PROPERTY(QString deviceNotice READ deviceNotice NOTIFY deviceNoticeChanged FINAL)
    Q_PROPERTY(QString deviceToast READ deviceToast NOTIFY deviceToastChanged FINAL)
    Q_PROPERTY(QString recordingNotice READ recordingNotice NOTIFY recordingNoticeChanged FINAL)
    // Whether a running camera has a torch (the flash control applies).
    Q_PROPERTY(bool hasTorch READ hasTorch NOTIFY cameraCountChanged FINAL)
    // The composed frame's shape (the "frameOrientation" preference) and its size in layout points.
    Q_PROPERTY(bool isLandscapeFrame READ isLandscapeFrame NOTIFY frameOrientationChanged FINAL)
    Q_PROPERTY(QSizeF frameLayoutSize READ frameLayoutSize NOTIFY frameOrientationChanged FINAL)
    Q_PROPERTY(QString recordingTimeText READ recordingTimeText NOTIFY recordingTimeTextChanged FINAL)
    Q_PROPERTY(bool shutterFlashVisible READ shutterFlashVisible NOTIFY shutterFlashVisibleChanged FINAL)
    Q_PROPERTY(double backZoom READ backZoom NOTIFY backZoomChanged FINAL)
    Q_PROPERTY(double frontZoom READ frontZoom NOTIFY frontZoomChanged FINAL)
    Q_PROPERTY(kestrel::ZoomRange backZoomRange READ backZoomRange NOTIFY backZoomRangeChanged FINAL)
    Q_PROPERTY(kestrel::ZoomRange frontZoomRange READ frontZoomRange NOTIFY frontZoomRangeChanged FINAL)
    Q_PROPERTY(kestrel::PipLayoutState::ZoomTarget zoomTarget READ zoomTarget NOTIFY zoomTargetChanged FINAL)
    // Derived bindings of the zoom controls.
    Q_PROPERTY(double targetZoom READ targetZoom WRITE setTargetZoom NOTIFY targetZoomChanged FINAL)
    Q_PROPERTY(double zoomSliderPosition READ zoomSliderPosition WRITE setZoomSliderPosition NOTIFY targetZoomChanged FINAL)
public:
    using PermissionKind = CameraSessionController::PermissionKind;
    using SessionStopReason = CameraSessionController::SessionStopReason;
    using ScenePhase = CameraSessionController::ScenePhase;
    using PipShape = PipLayoutState::PipShape;
    using ZoomTarget = PipLayoutState::ZoomTarget;
    using CaptureMode = CaptureActions::CaptureMode;
    using LiveState = CaptureActions::LiveState;

    static constexpr std::int64_t liveVideoBitrateBps = CaptureActions::liveVideoBitrateBps;
    static constexpr auto youTubeIngestHostPreferenceKey = CaptureActions::youTubeIngestHostPreferenceKey;
    static constexpr auto youTubeDefaultIngestHost = CaptureActions::youTubeDefaultIngestHost;

    // `platformStore` null: a store of its own over the shared platform manager.
    CameraStore(LivePlatformStore* platformStore, NetworkMonitor& networkMonitor, CameraStoreEnvironment environment,
                QObject* parent = nullptr);
    ~CameraStore() override;

    // --- the parts ---
    CameraSessionController& session() { return *session_; }
    CaptureActions& actions() { return *actions_; }
    PipLayoutState& layout() { return *layout_; }

    // --- published state ---
    std::optional<PermissionKind> missingPermission() const { return session_->missingPermission(); }
    QString missingPermissionName() const { return session_->missingPermissionName(); }
    bool isFrontFullScreen() const { return layout_->isFrontFullScreen(); }
    PipShape pipShape() const { return layout_->pipShape(); }
    double pipSize() const { return layout_->pipSize(); }
    QSizeF pipOffset() const { return layout_->pipOffset(); }
    double pipOpacity() const { return layout_->pipOpacity(); }
    double pipBorderWidth() const { return layout_->pipBorderWidth(); }
    QColor pipBorderColor() const { return layout_->pipBorderColor(); }
    CameraLayout cameraLayout() const { return layout_->cameraLayout(); }
    double splitRatio() const { return layout_->splitRatio(); }
    CaptureMode captureMode() const { return actions_->captureMode(); }
    FlashMode flashMode() const { return actions_->flashMode(); }
    bool isRecording() const { return actions_->isRecording(); }
    bool showPreview() const { return actions_->showPreview(); }
    QStringList previewURLs() const { return actions_->previewURLs(); }
    bool showPhotoPreview() const { return actions_->showPhotoPreview(); }
    const std::optional<PhotoTriple>& photoTriple() const { return actions_->photoTriple(); }
    PhotoTriple photoTripleValue() const { return actions_->photoTripleValue(); }
    bool showSavedToast() const { return actions_->showSavedToast(); }
    QString savedToastKey() const { return actions_->savedToastKey(); }
    const std::optional<LiveAlertItem>& saveAlert() const { return actions_->saveAlert(); }
    LiveAlertItem saveAlertValue() const { return actions_->saveAlertValue(); }
    PreviewLayerRef backPreviewLayer() const { return session_->backPreviewLayer(); }
    PreviewLayerRef frontPreviewLayer() const { return session_->frontPreviewLayer(); }
    bool isStreaming() const { return actions_->isStreaming(); }
    const std::optional<LiveAlertItem>& liveAlert() const { return actions_->liveAlert(); }
    LiveAlertItem liveAlertValue() const { return actions_->liveAlertValue(); }
    double bottomInset() const { return layout_->bottomInset(); }
    bool hasTwoCameras() const { return backPreviewLayer() != nullptr && frontPreviewLayer() != nullptr; }
    PreviewLayerRef mainPreviewLayer() const
    {
        if (!hasTwoCameras())
            return backPreviewLayer() ? backPreviewLayer() : frontPreviewLayer();
        return isFrontFullScreen() ? frontPreviewLayer() : backPreviewLayer();
    }
    PreviewLayerRef otherPreviewLayer() const
    {
        if (!hasTwoCameras())
            return nullptr;
        return isFrontFullScreen() ? backPreviewLayer() : frontPreviewLayer();
    }
    QString deviceNotice() const { return session_->deviceNotice(); }
    QString deviceToast() const { return session_->deviceToast(); }
    QString recordingNotice() const { return actions_->recordingNotice(); }
    bool hasTorch() const;
    bool isLandscapeFrame() const { return layout_->isLandscapeFrame(); }
    QSizeF frameLayoutSize() const { return layout_->frameLayoutSize(); }
    // Reads the "frameOrientation" preference into the layout; while a
    // recording or a stream runs the change waits for it to end.
    void applyFrameOrientationPreference();
    // Null while not recording.
    QString recordingTimeText() const { return actions_->recordingTimeText(); }
    bool shutterFlashVisible() const { return actions_->shutterFlashVisible(); }
    double backZoom() const { return layout_->backZoom(); }
    double frontZoom() const { return layout_->frontZoom(); }
    ZoomRange backZoomRange() const { return layout_->backZoomRange(); }
    ZoomRange frontZoomRange() const { return layout_->frontZoomRange(); }
    ZoomTarget zoomTarget() const { return layout_->zoomTarget(); }

    // --- plain state (tests, command line) ---
    const LiveState& liveState() const { return actions_->liveState(); }
    SessionStopReason lastSessionStopReason() const { return session_->lastSessionStopReason(); }
    bool shouldAutoResumeSession() const { return session_->shouldAutoResumeSession(); }
    bool isAppActive() const { return session_->isAppActive(); }
    bool isCheckingPerms() const { return session_->isCheckingPerms(); }
    bool pendingShowPreview() const { return actions_->pendingShowPreview(); }
    QSizeF viewportSize() const { return layout_->viewportSize(); }
    bool didPlaceInitialPip() const { return layout_->didPlaceInitialPip(); }
    // Whether the last offset change asked the view to animate (spring).
    bool lastOffsetChangeAnimated() const { return layout_->lastOffsetChangeAnimated(); }
    bool isSessionRunning() const { return session_->isSessionRunning(); }
    // Captures taken or stopped but not in the history yet (see CaptureActions).
    int unfiledCaptures() const { return actions_->unfiledCaptures(); }
    CameraEngine& engine() { return *engine_; }
    CaptureSessionCoordinator& coordinator() { return *coordinator_; }
    LiveStreamer& liveStreamer() { return actions_->liveStreamer(); }
    LivePlatformStore& platformStore() { return actions_->platformStore(); }
    // rtmps://{ingest host}/live2
    QString youTubeIngestURL() const { return actions_->youTubeIngestURL(); }

    // --- session, permissions, lifecycle ---
    Q_INVOKABLE void startSession() { session_->startSession(); }
    void stopSession(SessionStopReason reason) { session_->stopSession(reason); }
    void stopCapture(bool showAlert, const std::optional<QString>& message, SessionStopReason reason)
    {
        session_->stopCapture(showAlert, message, reason);
    }
    void attemptAutoResume(const QString& trigger) { session_->attemptAutoResume(trigger); }
    void handleLifecycleEvent(const CaptureLifecycleCoordinator::Event& event) { session_->handleLifecycleEvent(event); }
    void handleThermalState(ThermalState state) { session_->handleThermalState(state); }
    Q_INVOKABLE void handleScenePhase(ScenePhase phase) { session_->handleScenePhase(phase); }
    // Starts the permission check, owned by the store (callers set
    // isCheckingPerms first, as handleScenePhase does); finishes with
    // isCheckingPerms false.
    Q_INVOKABLE void checkPermissionsAndStart() { session_->checkPermissionsAndStart(); }
    void applyNoiseCancellationSetting(bool enabled) { session_->applyNoiseCancellationSetting(enabled); }
    void applyInterfaceOrientation(CaptureSessionCoordinator::InterfaceOrientation orientation)
    {
        session_->applyInterfaceOrientation(orientation);
    }
    void handleReachabilityChange(NetworkMonitor::Status status) { session_->handleReachabilityChange(status); }

    // --- actions ---
    Q_INVOKABLE void shutterTapped() { actions_->shutterTapped(); }
    Q_INVOKABLE void startRecording() { actions_->startRecording(); }
    Q_INVOKABLE void stopRecording(bool showPreview) { actions_->stopRecording(showPreview); }
    Q_INVOKABLE void capturePhoto() { actions_->capturePhoto(); }
    Q_INVOKABLE void cycleFlash() { actions_->cycleFlash(); }
    Q_INVOKABLE void startLive() { actions_->startLive(); }
    // Ends a starting or live stream; the stop is owned by the store.
    void stopLive(bool showPreview) { actions_->stopLive(showPreview); }
    // The streamer's error callback: ends a starting or live stream with the message.
    void handleStreamerError(const QString& message) { actions_->handleStreamerError(message); }

    // --- the engine's delegate (main thread) ---
    // The composed movie: filed in the history, saved or previewed.
    void composedMovieFinished(const QString& path) { actions_->composedMovieFinished(path); }
    // A sidecar movie of one camera: joins the preview list.
    void sidecarMovieFinished(const QString& path) { actions_->sidecarMovieFinished(path); }

    // --- setters ---
    void setPipShape(PipShape shape) { layout_->setPipShape(shape); }
    void setPipSize(double points) { layout_->setPipSize(points); }
    void setPipOffset(QSizeF offset) { layout_->setPipOffset(offset); }
    void setPipOpacity(double opacity) { layout_->setPipOpacity(opacity); }
    void setPipBorderWidth(double points) { layout_->setPipBorderWidth(points); }
    void setPipBorderColor(const QColor& color) { layout_->setPipBorderColor(color); }
    void setCameraLayout(CameraLayout cameraLayout) { layout_->setCameraLayout(cameraLayout); }
    void setSplitRatio(double ratio) { layout_->setSplitRatio(ratio); }
    void setCaptureMode(CaptureMode mode) { actions_->setCaptureMode(mode); }
    // Publishes only; the torches follow at cycleFlash, session start and swap.
    void setFlashMode(FlashMode mode) { actions_->setFlashMode(mode); }
    void setShowPreview(bool show) { actions_->setShowPreview(show); }
    void setShowPhotoPreview(bool show) { actions_->setShowPhotoPreview(show); }
    void setSaveAlertValue(const LiveAlertItem& alert) { actions_->setSaveAlertValue(alert); }
    void setLiveAlertValue(const LiveAlertItem& alert) { actions_->setLiveAlertValue(alert); }

    // --- layout and zoom ---
    Q_INVOKABLE void updateViewportSize(double width, double height) { layout_->updateViewportSize(width, height); }
    // The other camera in a circle in the frame's lower trailing corner.
    Q_INVOKABLE void placePipCircleInLowerCorner();
    Q_INVOKABLE void updateBottomInset(double height) { layout_->updateBottomInset(height); }
    Q_INVOKABLE void clampPipOffset(bool animated) { layout_->clampPipOffset(animated); }
    Q_INVOKABLE QSizeF clampedPipOffset(QSizeF offset) const { return layout_->clampedPipOffset(offset); }
    Q_INVOKABLE void swapCameras() { layout_->swapCameras(); }
    Q_INVOKABLE void toggleZoomTarget() { layout_->toggleZoomTarget(); }
    Q_INVOKABLE void stepZoom(double delta) { layout_->stepZoom(delta); }
    double targetZoom() const { return layout_->targetZoom(); }
    void setTargetZoom(double zoom) { layout_->setTargetZoom(zoom); }
    double zoomSliderPosition() const { return layout_->zoomSliderPosition(); }
    void setZoomSliderPosition(double position) { layout_->setZoomSliderPosition(position); }

    // The logarithmic zoom slider over [lo, hi].
    static double sliderFactor(double position, double lo, double hi)
    {
        return PipLayoutState::sliderFactor(position, lo, hi);
    }
    static double sliderPosition(double zoom, double lo, double hi)
    {
        return PipLayoutState::sliderPosition(zoom, lo, hi);
    }
    // "00:00", "%02d:%02d" below an hour, "%d:%02d:%02d" from 3600 s on.
    static QString recordingTimeText(long long elapsedSeconds) { return CaptureActions::recordingTimeText(elapsedSeconds); }

signals:
    void missingPermissionChanged();
    void isFrontFullScreenChanged();
    void pipShapeChanged();
    void pipSizeChanged();
    void pipOffsetChanged();
    void pipOpacityChanged();
    void pipBorderWidthChanged();
    void pipBorderColorChanged();
    void cameraLayoutChanged();
    void splitRatioChanged();
    void captureModeChanged();
    void flashModeChanged();
    void isRecordingChanged();
    void showPreviewChanged();
    void previewURLsChanged();
    void showPhotoPreviewChanged();
    void photoTripleChanged();
    void showSavedToastChanged();
    void saveAlertChanged();
    void backPreviewLayerChanged();
    void frontPreviewLayerChanged();
    void isStreamingChanged();
    void liveAlertChanged();
    void bottomInsetChanged();
    void cameraCountChanged();
    void previewLayersChanged();
    void deviceNoticeChanged();
    void deviceToastChanged();
    void recordingNoticeChanged();
    void frameOrientationChanged();
    void recordingTimeTextChanged();
    void shutterFlashVisibleChanged();
    void backZoomChanged();
    void frontZoomChanged();
    void backZoomRangeChanged();
    void frontZoomRangeChanged();
    void zoomTargetChanged();
    void targetZoomChanged();
    void unfiledCapturesChanged();

private:
    class EngineDelegate;

    void forwardSignals();

    CameraStoreEnvironment env_;
    std::unique_ptr<LivePlatformStore> ownPlatformStore_;
    std::shared_ptr<CaptureSessionCoordinator> coordinator_;
    std::shared_ptr<CameraEngine> engine_;
    std::shared_ptr<EngineDelegate> engineDelegate_;
    // Declared last: destroyed first, while the engine and coordinator they use still exist.
    std::unique_ptr<PipLayoutState> layout_;
    std::unique_ptr<CaptureActions> actions_;
    std::unique_ptr<CameraSessionController> session_;
};

} // namespace kestrel
