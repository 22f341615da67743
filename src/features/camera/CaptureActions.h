#pragma once

// moc cannot read some of the standard library's C++20 headers these pull
// in (concepts); it needs none of them to generate the meta-object code.
#ifndef Q_MOC_RUN
#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "core/capture/FlashMode.h"
#include "core/services/MediaSaveService.h"
#include "core/services/NetworkMonitor.h"
#include "core/streaming/LiveStreamer.h"
#include "core/streaming/RtmpPublishingClient.h"
#include "features/camera/TaskScope.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrel {

class HapticsManager;
class HistoryStore;
class LiveEngineSink;
class LivePlatformStore;
class Preferences;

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

// What the user does on the camera screen: the shutter by capture mode, a
// recording with its on-screen timer, sounds and haptics, a photo, the flash,
// going live and ending a stream, and what becomes of every finished capture
// (history entry, optional save to the photo library, preview, toast or alert).
//
// Main thread only. The long steps (photo, live start and stop, filing a
// finished movie) are coroutines owned by this object; blocking calls run on
// the blocking-work pool meanwhile. Destruction (or shutdown()) cancels them,
// so each ends quietly at its next resume, stops the recording timer, clears
// the engine's live sink and the streamer's error callback.
class CaptureActions : public QObject {
    Q_OBJECT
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
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged FINAL)
    Q_PROPERTY(kestrel::LiveAlertItem liveAlert READ liveAlertValue WRITE setLiveAlertValue NOTIFY liveAlertChanged FINAL)
    Q_PROPERTY(QString recordingTimeText READ recordingTimeText NOTIFY recordingTimeTextChanged FINAL)
    Q_PROPERTY(bool shutterFlashVisible READ shutterFlashVisible NOTIFY shutterFlashVisibleChanged FINAL)
    Q_PROPERTY(QString recordingNotice READ recordingNotice NOTIFY recordingNoticeChanged FINAL)
public:
    enum class CaptureMode { video, photo, live };
    Q_ENUM(CaptureMode)

    // What an alert is about; its title says so.
    enum class AlertKind { liveStreaming, recording, photo, captureStopped };
    Q_ENUM(AlertKind)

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

    struct Hooks {
        // Stops the capture session (user stop) and starts it again: every
        // recording ends with a fresh session.
        std::function<void()> restartSession;
    };

    // Everything here must be set; the referenced objects outlive this one.
    struct Services {
        std::shared_ptr<CameraEngine> engine;
        std::shared_ptr<CaptureSessionCoordinator> coordinator;
        LivePlatformStore* platformStore = nullptr;
        NetworkMonitor* networkMonitor = nullptr;
        Preferences* preferences = nullptr;
        HapticsManager* haptics = nullptr;
        HistoryStore* history = nullptr;
        std::optional<MediaSaveService> saver;
        std::function<void(int soundId)> playSystemSound;
        std::function<QString(const QString& key)> localized;
        RtmpPublishingClient publishingClient;
        LiveStreamerOptions streamerOptions;
        // none: the preference youTubeIngestHostPreferenceKey, else the primary host.
        std::optional<QString> youTubeIngestHost;
        std::chrono::milliseconds recordingTimerInterval{1000};
        std::chrono::milliseconds savedToastDuration{1200};
        std::chrono::milliseconds shutterFlashDuration{100};
        // How long a photo asked for before the cameras' first frames waits for them.
        std::chrono::milliseconds photoFrameWait{3000};
        // A recording that has taken no picture for this long says so on screen.
        std::chrono::milliseconds recordingStallAfter{3000};
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    // Creates the live streamer and installs its error callback.
    CaptureActions(Services services, Hooks hooks, QObject* parent = nullptr);
    ~CaptureActions() override;

    // Teardown, in order: the photo task, the recording timer, the engine's
    // live sink, the streamer's error callback, every running task. Idempotent.
    void shutdown();

    CaptureMode captureMode() const { return captureMode_; }
    FlashMode flashMode() const { return flashMode_; }
    bool isRecording() const { return isRecording_; }
    bool showPreview() const { return showPreview_; }
    QStringList previewURLs() const { return previewURLs_; }
    bool showPhotoPreview() const { return showPhotoPreview_; }
    const std::optional<PhotoTriple>& photoTriple() const { return photoTriple_; }
    PhotoTriple photoTripleValue() const { return photoTriple_.value_or(PhotoTriple{}); }
    bool showSavedToast() const { return showSavedToast_; }
    // The saved toast's text: where the capture went (videos or photos).
    QString savedToastKey() const { return savedToastKey_; }
    const std::optional<LiveAlertItem>& saveAlert() const { return saveAlert_; }
    LiveAlertItem saveAlertValue() const { return saveAlert_.value_or(LiveAlertItem{}); }
    bool isStreaming() const { return isStreaming_; }
    const std::optional<LiveAlertItem>& liveAlert() const { return liveAlert_; }
    LiveAlertItem liveAlertValue() const { return liveAlert_.value_or(LiveAlertItem{}); }
    // Null while not recording.
    QString recordingTimeText() const { return recordingTimeText_; }
    bool shutterFlashVisible() const { return shutterFlashVisible_; }
    // While recording: what the screen says when no picture has reached the
    // movie for a while; empty otherwise.
    QString recordingNotice() const { return recordingNotice_; }
    const LiveState& liveState() const { return liveState_; }
    bool pendingShowPreview() const { return pendingShowPreview_; }
    LiveStreamer& liveStreamer() { return *liveStreamer_; }
    LivePlatformStore& platformStore() { return *platformStore_; }
    // rtmps://{ingest host}/live2
    QString youTubeIngestURL() const;
    // Tasks of this object that have not finished (photo, live, filing).
    std::size_t runningTasks() { return tasks_.running(); }
    // Captures that were taken or stopped but are not in the history yet: a
    // stopped recording whose movie is still being finished, a movie or a
    // photo being filed. Quitting waits for this to reach zero
    // (unfiledCapturesChanged says when it moves).
    int unfiledCaptures() const { return awaitingMovies_ + filingsRunning_; }

    void shutterTapped();
    void startRecording();
    void stopRecording(bool showPreview);
    void capturePhoto();
    void cycleFlash();
    // The back torch follows the flash mode, the front torch stays off.
    void applyTorches();
    void startLive();
    // Ends a starting or live stream; owned by this object.
    void stopLive(bool showPreview);
    // As stopLive, then calls `then` once the stream has ended (at once when
    // there was none); `then` never runs after teardown.
    void stopLive(bool showPreview, std::function<void()> then);
    // The streamer's error callback: ends a starting or live stream with the message.
    void handleStreamerError(const QString& message);
    // Raises the screen's alert (the `liveAlert` property) titled by its kind:
    // "camera.alert.live_streaming_error", "camera.alert.recording_error",
    // "camera.alert.photo_error" or "camera.alert.capture_stopped".
    void raiseAlert(AlertKind kind, const QString& message);
    void raiseLiveAlert(const QString& message) { raiseAlert(AlertKind::liveStreaming, message); }
    // Closes the capture-stopped alert with `message`, if it is the one open.
    void dismissCaptureStoppedAlert(const QString& message);

    // The engine's finished movies (main thread).
    void composedMovieFinished(const QString& path);
    void sidecarMovieFinished(const QString& path);
    // The composed movie of a stopped recording could not be finished.
    void composedMovieFailed();

    void setCaptureMode(CaptureMode mode);
    // Publishes only; the torches follow at cycleFlash, session start and swap.
    void setFlashMode(FlashMode mode);
    // false also drops the pending preview and its list.
    void setShowPreview(bool show);
    // false also drops the photo.
    void setShowPhotoPreview(bool show);
    void setSaveAlertValue(const LiveAlertItem& alert);
    void setLiveAlertValue(const LiveAlertItem& alert);

    // "00:00", "%02d:%02d" below an hour, "%d:%02d:%02d" from 3600 s on.
    static QString recordingTimeText(long long elapsedSeconds);

signals:
    void captureModeChanged();
    void flashModeChanged();
    void isRecordingChanged();
    void showPreviewChanged();
    void previewURLsChanged();
    void showPhotoPreviewChanged();
    void photoTripleChanged();
    void showSavedToastChanged();
    void saveAlertChanged();
    void isStreamingChanged();
    void liveAlertChanged();
    void recordingTimeTextChanged();
    void shutterFlashVisibleChanged();
    void unfiledCapturesChanged();
    void recordingNoticeChanged();

private:
    struct PhotoTask;

    QCoro::Task<> photoTask(TaskScope::Guard guard, std::shared_ptr<PhotoTask> task);
    QCoro::Task<> fileFinishedMovie(TaskScope::Guard guard, QStringList snapshot, bool autoSave);
    QCoro::Task<> startLiveTask(TaskScope::Guard guard, QUuid identifier, QString streamKey);
    QCoro::Task<> stopTask(TaskScope::Guard guard, QUuid identifier, bool showPreview, std::optional<QString> message,
                           std::function<void()> then);
    // Begins a stop when starting or live; the new identifier, or none.
    std::optional<QUuid> beginStop();

    void startRecordingTimer();
    void stopRecordingTimer();
    void tickRecordingTimer();
    void flashShutter();
    void showSaveAlert(const std::optional<MediaSaveError>& failure);
    // The history could not take a capture (a full disk).
    void showFilingAlert(bool isMovie);
    void changeUnfiled(int& counter, int delta);
    // Ends one filing's count when called (never after teardown).
    std::function<void()> unfiledUntilDone();
    void showSavedToastBriefly(bool movie);
    bool preference(const char* key) const;
    QString text(const char* key) const;
    void setIsRecording(bool value);
    void setIsStreaming(bool value);
    void setPreviewURLs(QStringList urls);
    void setRecordingNotice(const QString& notice);
    // Why a capture cannot start: no camera of the session sends pictures
    // (the message names them). None when at least one does.
    std::optional<QString> missingCamerasRefusal() const;
    // The cameras that send no picture, by name ("Cam1, Cam2"); empty when none.
    QString missingCameraNames() const;

    Services services_;
    Hooks hooks_;
    CaptureMode captureMode_ = CaptureMode::video;
    FlashMode flashMode_ = FlashMode::off;
    bool isRecording_ = false;
    bool showPreview_ = false;
    QStringList previewURLs_;
    bool pendingShowPreview_ = false;
    bool showPhotoPreview_ = false;
    std::optional<PhotoTriple> photoTriple_;
    bool showSavedToast_ = false;
    QString savedToastKey_ = QStringLiteral("common.saved_to_photos");
    std::optional<LiveAlertItem> saveAlert_;
    bool isStreaming_ = false;
    std::optional<LiveAlertItem> liveAlert_;
    LiveState liveState_;
    QString recordingTimeText_;
    bool shutterFlashVisible_ = false;
    std::unique_ptr<QTimer> recordingTimer_;
    std::optional<std::chrono::steady_clock::time_point> recordingStart_;
    long recordedFrames_ = 0; // composed frames counted at the last progress
    std::chrono::steady_clock::time_point lastRecordingProgress_{};
    QString recordingNotice_;
    std::shared_ptr<PhotoTask> photoCaptureTask_;
    std::shared_ptr<LiveStreamer> liveStreamer_;
    std::shared_ptr<LiveEngineSink> liveSink_;
    QPointer<LivePlatformStore> platformStore_;
    bool shutDown_ = false;
    int awaitingMovies_ = 0; // stopped recordings whose composed movie has not come yet
    int filingsRunning_ = 0; // captures being filed
    TaskScope tasks_;
};

const char* liveStateName(CaptureActions::LiveState::Case kind);

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::FlashMode)
Q_DECLARE_METATYPE(kestrel::PhotoTriple)
