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
#include <qcoro/qcorotask.h>
#endif

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>


#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

class AudioSessionInterface;
class HistoryStore;
class LiveEngineSink;
class LivePlatformStore;
class NotificationCenter;
class Preferences;
class ThermalStateProvider;
class VideoPreviewLayer;

// An alert the camera screen shows: a fresh id per alert, a title and a message.
struct LiveAlertItem {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(bool isValid READ isValid)
public:
    QUuid id;
    QString title;
    QString message;
    bool isValid() const { return !id.isNull(); }
    bool operator==(const LiveAlertItem&) const = default;
};

// A camera's allowed zoom factors.
struct ZoomRange {
    Q_GADGET
    Q_PROPERTY(double lower MEMBER lower)
    Q_PROPERTY(double upper MEMBER upper)
public:
    double lower = 1;
    double upper = 1;
    bool operator==(const ZoomRange&) const = default;
};

using PreviewLayerRef = std::shared_ptr<VideoPreviewLayer>;

// What the camera store needs from its surroundings. Every member has the
// product's default when left empty; tests and the command line replace
// the ones they drive.
struct CameraStoreEnvironment {
    // The run's cameras and microphone (required).
    std::shared_ptr<CaptureDeviceDirectory> devices;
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
    std::function<std::chrono::steady_clock::time_point()> now; // steady_clock::now
};

// The one observable state object behind the camera screen: it owns the
// capture session coordinator, the camera engine, the live streamer and the
// capture lifecycle coordinator, decides when the capture session runs,
// carries out the screen's actions (record, photo, live, flash) and keeps
// the picture-in-picture layout and zoom state that the engine composes.
//
// Main thread only: every property changes and every operation runs there.
// Long steps (permission check, live start and stop, photo capture, filing
// a finished capture) are coroutines that hold the store weakly and end
// quietly when it is gone; blocking calls (streamer start/stop, photo render)
// run on a worker thread meanwhile.
//
// Destruction cancels the photo task, stops the recording timer, detaches the
// engine's delegate and live sink, the streamer's error callback, the
// lifecycle callback and the notification observers.
class CameraStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString missingPermission READ missingPermissionName NOTIFY missingPermissionChanged)
    Q_PROPERTY(bool isFrontFullScreen READ isFrontFullScreen NOTIFY isFrontFullScreenChanged)
    Q_PROPERTY(PipShape pipShape READ pipShape WRITE setPipShape NOTIFY pipShapeChanged)
    Q_PROPERTY(double pipSize READ pipSize WRITE setPipSize NOTIFY pipSizeChanged)
    Q_PROPERTY(QSizeF pipOffset READ pipOffset WRITE setPipOffset NOTIFY pipOffsetChanged)
    Q_PROPERTY(double pipOpacity READ pipOpacity WRITE setPipOpacity NOTIFY pipOpacityChanged)
    Q_PROPERTY(double pipBorderWidth READ pipBorderWidth WRITE setPipBorderWidth NOTIFY pipBorderWidthChanged)
    Q_PROPERTY(QColor pipBorderColor READ pipBorderColor WRITE setPipBorderColor NOTIFY pipBorderColorChanged)
    Q_PROPERTY(kestrel::CameraLayout cameraLayout READ cameraLayout WRITE setCameraLayout NOTIFY cameraLayoutChanged)
    Q_PROPERTY(double splitRatio READ splitRatio WRITE setSplitRatio NOTIFY splitRatioChanged)
    Q_PROPERTY(CaptureMode captureMode READ captureMode WRITE setCaptureMode NOTIFY captureModeChanged)
    Q_PROPERTY(kestrel::FlashMode flashMode READ flashMode WRITE setFlashMode NOTIFY flashModeChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool showPreview READ showPreview WRITE setShowPreview NOTIFY showPreviewChanged)
    Q_PROPERTY(QStringList previewURLs READ previewURLs NOTIFY previewURLsChanged)
    Q_PROPERTY(bool showPhotoPreview READ showPhotoPreview WRITE setShowPhotoPreview NOTIFY showPhotoPreviewChanged)
    Q_PROPERTY(kestrel::PhotoTriple photoTriple READ photoTripleValue NOTIFY photoTripleChanged)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY showSavedToastChanged)
    Q_PROPERTY(kestrel::LiveAlertItem saveAlert READ saveAlertValue WRITE setSaveAlertValue NOTIFY saveAlertChanged)
    Q_PROPERTY(kestrel::PreviewLayerRef backPreviewLayer READ backPreviewLayer NOTIFY backPreviewLayerChanged)
    Q_PROPERTY(kestrel::PreviewLayerRef frontPreviewLayer READ frontPreviewLayer NOTIFY frontPreviewLayerChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(kestrel::LiveAlertItem liveAlert READ liveAlertValue WRITE setLiveAlertValue NOTIFY liveAlertChanged)
    Q_PROPERTY(double bottomInset READ bottomInset NOTIFY bottomInsetChanged)
    Q_PROPERTY(QString recordingTimeText READ recordingTimeText NOTIFY recordingTimeTextChanged)
    Q_PROPERTY(bool shutterFlashVisible READ shutterFlashVisible NOTIFY shutterFlashVisibleChanged)
    Q_PROPERTY(double backZoom READ backZoom NOTIFY backZoomChanged)
    Q_PROPERTY(double frontZoom READ frontZoom NOTIFY frontZoomChanged)
    Q_PROPERTY(kestrel::ZoomRange backZoomRange READ backZoomRange NOTIFY backZoomRangeChanged)
    Q_PROPERTY(kestrel::ZoomRange frontZoomRange READ frontZoomRange NOTIFY frontZoomRangeChanged)
    Q_PROPERTY(ZoomTarget zoomTarget READ zoomTarget NOTIFY zoomTargetChanged)
    // Derived bindings of the zoom controls.
    Q_PROPERTY(double targetZoom READ targetZoom WRITE setTargetZoom NOTIFY targetZoomChanged)
    Q_PROPERTY(double zoomSliderPosition READ zoomSliderPosition WRITE setZoomSliderPosition NOTIFY targetZoomChanged)
public:
    enum class PermissionKind { camera, microphone };
    Q_ENUM(PermissionKind)
    enum class PipShape { circle, square, portrait };
    Q_ENUM(PipShape)
    enum class CaptureMode { video, photo, live };
    Q_ENUM(CaptureMode)
    enum class ZoomTarget { main, pip };
    Q_ENUM(ZoomTarget)
    enum class SessionStopReason { userStop, systemInterruption, background, thermal, permissions };
    Q_ENUM(SessionStopReason)
    enum class ScenePhase { background, inactive, active };
    Q_ENUM(ScenePhase)

    // The live stream's progress; every asynchronous step compares the
    // identifier it started with and gives up when the state moved on.
    struct LiveState {
        enum class Case { starting, live, stopping, failed, idle };
        Case kind = Case::idle;
        QUuid id;                       // starting, live, stopping
        std::optional<QString> message; // failed
        static LiveState starting(QUuid id) { return {Case::starting, id, {}}; }
        static LiveState live(QUuid id) { return {Case::live, id, {}}; }
        static LiveState stopping(QUuid id) { return {Case::stopping, id, {}}; }
        static LiveState failed(std::optional<QString> message) { return {Case::failed, {}, std::move(message)}; }
        static LiveState idle() { return {}; }
        bool is(Case c, const QUuid& identifier) const { return kind == c && id == identifier; }
        bool operator==(const LiveState&) const = default;
    };

    static constexpr std::int64_t liveVideoBitrateBps = 6'800'000;
    static constexpr auto youTubeIngestHostPreferenceKey = "live.youtube.ingestHost";
    static constexpr auto youTubeDefaultIngestHost = "a.rtmps.youtube.com";

    // `platformStore` null: a store of its own over the shared platform manager.
    CameraStore(LivePlatformStore* platformStore, NetworkMonitor& networkMonitor, CameraStoreEnvironment environment,
                QObject* parent = nullptr);
    ~CameraStore() override;

    // --- published state ---
    std::optional<PermissionKind> missingPermission() const { return missingPermission_; }
    QString missingPermissionName() const;
    bool isFrontFullScreen() const { return isFrontFullScreen_; }
    PipShape pipShape() const { return pipShape_; }
    double pipSize() const { return pipSize_; }
    QSizeF pipOffset() const { return pipOffset_; }
    double pipOpacity() const { return pipOpacity_; }
    double pipBorderWidth() const { return pipBorderWidth_; }
    QColor pipBorderColor() const { return pipBorderColor_; }
    CameraLayout cameraLayout() const { return cameraLayout_; }
    double splitRatio() const { return splitRatio_; }
    CaptureMode captureMode() const { return captureMode_; }
    FlashMode flashMode() const { return flashMode_; }
    bool isRecording() const { return isRecording_; }
    bool showPreview() const { return showPreview_; }
    QStringList previewURLs() const { return previewURLs_; }
    bool showPhotoPreview() const { return showPhotoPreview_; }
    const std::optional<PhotoTriple>& photoTriple() const { return photoTriple_; }
    PhotoTriple photoTripleValue() const { return photoTriple_.value_or(PhotoTriple{}); }
    bool showSavedToast() const { return showSavedToast_; }
    const std::optional<LiveAlertItem>& saveAlert() const { return saveAlert_; }
    LiveAlertItem saveAlertValue() const { return saveAlert_.value_or(LiveAlertItem{}); }
    PreviewLayerRef backPreviewLayer() const { return backPreviewLayer_; }
    PreviewLayerRef frontPreviewLayer() const { return frontPreviewLayer_; }
    bool isStreaming() const { return isStreaming_; }
    const std::optional<LiveAlertItem>& liveAlert() const { return liveAlert_; }
    LiveAlertItem liveAlertValue() const { return liveAlert_.value_or(LiveAlertItem{}); }
    double bottomInset() const { return bottomInset_; }
    // Null while not recording.
    QString recordingTimeText() const { return recordingTimeText_; }
    bool shutterFlashVisible() const { return shutterFlashVisible_; }
    double backZoom() const { return backZoom_; }
    double frontZoom() const { return frontZoom_; }
    ZoomRange backZoomRange() const { return backZoomRange_; }
    ZoomRange frontZoomRange() const { return frontZoomRange_; }
    ZoomTarget zoomTarget() const { return zoomTarget_; }

    // --- plain state (tests, command line) ---
    const LiveState& liveState() const { return liveState_; }
    SessionStopReason lastSessionStopReason() const { return lastSessionStopReason_; }
    bool shouldAutoResumeSession() const { return shouldAutoResumeSession_; }
    bool isAppActive() const { return isAppActive_; }
    bool isCheckingPerms() const { return isCheckingPerms_; }
    bool pendingShowPreview() const { return pendingShowPreview_; }
    QSizeF viewportSize() const { return viewportSize_; }
    bool didPlaceInitialPip() const { return didPlaceInitialPip_; }
    // Whether the last offset change asked the view to animate (spring).
    bool lastOffsetChangeAnimated() const { return lastOffsetChangeAnimated_; }
    bool isSessionRunning() const;
    CameraEngine& engine() { return *engine_; }
    CaptureSessionCoordinator& coordinator() { return *coordinator_; }
    LiveStreamer& liveStreamer() { return *liveStreamer_; }
    LivePlatformStore& platformStore() { return *platformStore_; }
    // rtmps://{ingest host}/live2
    QString youTubeIngestURL() const;

    // --- session, permissions, lifecycle ---
    Q_INVOKABLE void startSession();
    void stopSession(SessionStopReason reason);
    void stopCapture(bool showAlert, const std::optional<QString>& message, SessionStopReason reason);
    void attemptAutoResume(const QString& trigger);
    void handleLifecycleEvent(const CaptureLifecycleCoordinator::Event& event);
    void handleThermalState(ThermalState state);
    Q_INVOKABLE void handleScenePhase(ScenePhase phase);
    // Starts the permission check (callers set isCheckingPerms first, as
    // handleScenePhase does); finishes with isCheckingPerms false.
    QCoro::Task<> checkPermissionsAndStart();
    void applyNoiseCancellationSetting(bool enabled);
    void applyInterfaceOrientation(CaptureSessionCoordinator::InterfaceOrientation orientation);
    void handleReachabilityChange(NetworkMonitor::Status status);

    // --- actions ---
    Q_INVOKABLE void shutterTapped();
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void stopRecording(bool showPreview);
    Q_INVOKABLE void capturePhoto();
    Q_INVOKABLE void cycleFlash();
    Q_INVOKABLE void startLive();
    QCoro::Task<> stopLive(bool showPreview);
    // The streamer's error callback: ends a starting or live stream with the message.
    QCoro::Task<> handleStreamerError(QString message);

    // --- the engine's delegate (main thread) ---
    // The composed movie: filed in the history, saved or previewed.
    void composedMovieFinished(const QString& path);
    // A sidecar movie of one camera: joins the preview list.
    void sidecarMovieFinished(const QString& path);

    // --- setters ---
    void setPipShape(PipShape shape);
    void setPipSize(double points);
    void setPipOffset(QSizeF offset);
    void setPipOpacity(double opacity);
    void setPipBorderWidth(double points);
    void setPipBorderColor(const QColor& color);
    void setCameraLayout(CameraLayout layout);
    void setSplitRatio(double ratio);
    void setCaptureMode(CaptureMode mode);
    // Publishes only; the torches follow at cycleFlash, session start and swap.
    void setFlashMode(FlashMode mode);
    void setShowPreview(bool show);
    void setShowPhotoPreview(bool show);
    void setSaveAlertValue(const LiveAlertItem& alert);
    void setLiveAlertValue(const LiveAlertItem& alert);

    // --- layout and zoom ---
    Q_INVOKABLE void updateViewportSize(double width, double height);
    Q_INVOKABLE void updateBottomInset(double height);
    Q_INVOKABLE void clampPipOffset(bool animated);
    Q_INVOKABLE void swapCameras();
    Q_INVOKABLE void toggleZoomTarget();
    Q_INVOKABLE void stepZoom(double delta);
    double targetZoom() const;
    void setTargetZoom(double zoom);
    double zoomSliderPosition() const;
    void setZoomSliderPosition(double position);

    // The logarithmic zoom slider over [lo, hi].
    static double sliderFactor(double position, double lo, double hi);
    static double sliderPosition(double zoom, double lo, double hi);
    // "00:00", "%02d:%02d" below an hour, "%d:%02d:%02d" from 3600 s on.
    static QString recordingTimeText(long long elapsedSeconds);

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
    void recordingTimeTextChanged();
    void shutterFlashVisibleChanged();
    void backZoomChanged();
    void frontZoomChanged();
    void backZoomRangeChanged();
    void frontZoomRangeChanged();
    void zoomTargetChanged();
    void targetZoomChanged();

private:
    class EngineDelegate;
    struct PhotoTask;

    QCoro::Task<> fileFinishedMovie(QStringList snapshot, bool autoSave);

    QCoro::Task<> photoTask(std::shared_ptr<PhotoTask> task);
    QCoro::Task<> startLiveTask(QUuid identifier, QString streamKey);
    QCoro::Task<> finishStop(QUuid identifier, bool showPreview, std::optional<QString> message);
    QCoro::Task<> stopLiveThenAlert(QString message);
    QCoro::Task<> stopCaptureWhileStreaming(bool showAlert, std::optional<QString> message, SessionStopReason reason);
    // Begins a stop when starting or live; the new identifier, or none.
    std::optional<QUuid> beginStop();

    void startRecordingTimer();
    void stopRecordingTimer();
    void tickRecordingTimer();
    void flashShutter();
    void showSaveAlert(const std::optional<MediaSaveError>& failure);
    void showSavedToastBriefly();
    void playSound(int soundId);
    bool preference(const char* key) const;
    QString text(const char* key) const;
    LiveAlertItem alert(const QString& title, const QString& message) const;
    void raiseLiveAlert(const QString& message);

    void resumeUnlessRunning(const QString& trigger, bool running, std::uint64_t requests);
    void pushMapper();
    void placeInitialPipIfReady();
    void applyTorches();
    void setPipOffsetValue(QSizeF offset, bool animated);
    void setIsRecording(bool value);
    void setIsStreaming(bool value);
    void setPreviewURLs(QStringList urls);
    void setMissingPermission(std::optional<PermissionKind> kind);
    void setBackZoom(double zoom);
    void setFrontZoom(double zoom);
    CameraPosition targetCamera() const;
    ZoomRange targetRange() const;

    void handleNoiseNotification(const Notification& notification);
    void handleMirrorNotification(const Notification& notification);
    void handleReachabilityNotification(const Notification& notification);

    // 1…57, in declaration order where it matters.
    std::optional<PermissionKind> missingPermission_;
    bool isCheckingPerms_ = false;
    bool isFrontFullScreen_ = false;
    PipShape pipShape_ = PipShape::portrait;
    double pipSize_ = 200;
    QSizeF pipOffset_{0, 0};
    double pipOpacity_ = 1.0;
    double pipBorderWidth_ = 2.0;
    QColor pipBorderColor_ = Qt::white;
    CameraLayout cameraLayout_ = CameraLayout::pip;
    double splitRatio_ = 0.5;
    bool didPlaceInitialPip_ = false;
    bool didMeasureViewport_ = false;
    bool didMeasureBottomInset_ = false;
    CaptureMode captureMode_ = CaptureMode::video;
    FlashMode flashMode_ = FlashMode::off;
    bool isRecording_ = false;
    bool showPreview_ = false;
    QStringList previewURLs_;
    bool pendingShowPreview_ = false;
    bool showPhotoPreview_ = false;
    std::optional<PhotoTriple> photoTriple_;
    bool showSavedToast_ = false;
    std::optional<LiveAlertItem> saveAlert_;
    PreviewLayerRef backPreviewLayer_;
    PreviewLayerRef frontPreviewLayer_;
    bool isStreaming_ = false;
    std::optional<LiveAlertItem> liveAlert_;
    LiveState liveState_;
    SessionStopReason lastSessionStopReason_ = SessionStopReason::userStop;
    bool shouldAutoResumeSession_ = false;
    // Counts session starts and stops, so a deferred decision can tell that a
    // newer request has replaced the one it answers.
    std::uint64_t sessionRequests_ = 0;
    bool isAppActive_ = true;

    CameraStoreEnvironment env_;
    Preferences* preferences_;
    NotificationCenter* notificationCenter_;
    std::shared_ptr<LiveStreamer> liveStreamer_;
    std::shared_ptr<LiveEngineSink> liveSink_;
    std::unique_ptr<CaptureLifecycleCoordinator> lifecycleCoordinator_;
    ObserverToken ncObserver_;
    ObserverToken mirrorObserver_;
    ObserverToken networkObserver_;
    std::shared_ptr<CaptureSessionCoordinator> coordinator_;
    std::shared_ptr<CameraEngine> engine_;
    std::shared_ptr<EngineDelegate> engineDelegate_;
    QSizeF viewportSize_;
    double bottomInset_ = 0;
    QString recordingTimeText_;
    bool shutterFlashVisible_ = false;
    std::unique_ptr<QTimer> recordingTimer_;
    std::optional<std::chrono::steady_clock::time_point> recordingStart_;
    std::shared_ptr<PhotoTask> photoCaptureTask_;
    std::unique_ptr<LivePlatformStore> ownPlatformStore_;
    QPointer<LivePlatformStore> platformStore_;
    NetworkMonitor& networkMonitor_;
    double backZoom_ = 1.0;
    double frontZoom_ = 1.0;
    ZoomRange backZoomRange_;
    ZoomRange frontZoomRange_;
    ZoomTarget zoomTarget_ = ZoomTarget::main;

    std::optional<CaptureSessionCoordinator::InterfaceOrientation> interfaceOrientation_;
    bool lastOffsetChangeAnimated_ = false;
};

const char* sessionStopReasonName(CameraStore::SessionStopReason reason);
const char* liveStateName(CameraStore::LiveState::Case kind);

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::CameraLayout)
Q_DECLARE_METATYPE(kestrel::FlashMode)
Q_DECLARE_METATYPE(kestrel::PhotoTriple)
Q_DECLARE_METATYPE(kestrel::PreviewLayerRef)
