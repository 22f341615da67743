/*
 * Drives the camera screen's shutter: recordings, photos and a live stream, from the tap to the
 * filed result or an alert. Slow work runs in coroutines started through tasks_; after a wait they
 * test their guard, and where needed a state identifier or superseded flag, before touching this
 * object again. A recording passes from startRecording to stopRecording, then to the
 * composed-movie callbacks, which file it. A stream moves through liveState_, and going live also
 * starts a recording. awaitingMovies_ and filingsRunning_ count captures not yet filed, so each
 * increment needs its matching decrement.
 */
#include "features/camera/CaptureActions.h"

#include <cmath>

#include "core/services/CaptureFiler.h"
#include "core/services/HapticsManager.h"
#include "core/services/HistoryStore.h"
#include "core/services/LocalizedFormat.h"
#include "core/streaming/LiveEngineSink.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/BlockingWork.h"
#include "platform/Log.h"
#include "platform/Preferences.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <thread>

namespace kestrel {

namespace {
using log::Category;
} // namespace

// Gives each state a fixed name. The switch has no default label, so a compiler with switch
// warnings on can point out a newly added state; the final return covers only values outside the
// enum.
const char* liveStateName(CaptureActions::LiveState::Case kind)
{
    using Case = CaptureActions::LiveState::Case;
    switch (kind) {
    case Case::starting: return "starting";
    case Case::live: return "live";
    case Case::stopping: return "stopping";
    case Case::failed: return "failed";
    case Case::idle: return "idle";
    }
    return "?";
}

// One photo capture; a newer capture supersedes it.
struct CaptureActions::PhotoTask {
    // Set by a newer capturePhoto or by shutdown, and read by photoTask once its render returns.
    // The coroutine shares ownership of this object, so the flag stays readable after the member
    // pointer moves on.
    bool superseded = false;
};

CaptureActions::CaptureActions(Services services, Hooks hooks, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , hooks_(std::move(hooks))
    , platformStore_(services_.platformStore)
{
    // Built from services_, not from the constructor parameter, which has already been moved from
    // by the time the body runs.
    liveStreamer_ = LiveStreamer::create(services_.publishingClient.connection, services_.publishingClient.stream,
                                         services_.streamerOptions);
    liveSink_ = std::make_shared<LiveEngineSink>(liveStreamer_);
    // Streamer failures arrive on the main thread.
    QPointer<CaptureActions> self(this);
    // The callback holds a QPointer rather than a bare this, so a failure reported after this
    // object is destroyed finds null and does nothing.
    liveStreamer_->setOnError([self](const LiveStreamerError& error) {
        if (self)
            self->handleStreamerError(QString::fromStdString(error.message));
    });
}

CaptureActions::~CaptureActions()
{
    // A repeat call does nothing, so an owner may shut down early and still destroy the object
    // normally.
    shutdown();
}

void CaptureActions::shutdown()
{
    if (shutDown_)
        return;
    // Set first, so that a nested or later call returns at once and the teardown below happens a
    // single time.
    shutDown_ = true;
    // Mark the task before dropping the pointer: a running photoTask keeps its own reference and
    // would otherwise see an unsuperseded capture.
    if (photoCaptureTask_)
        photoCaptureTask_->superseded = true;
    photoCaptureTask_.reset();
    recordingTimer_.reset();
    // The engine and the streamer are detached before the tasks are cancelled, so neither keeps a
    // route for frames or errors into a screen that is going away.
    services_.engine->setLiveSink({});
    liveStreamer_->setOnError({});
    tasks_.cancel();
}

// Helpers -------------------------------------------------------------------------

bool CaptureActions::preference(const char* key) const
{
    return services_.preferences->boolValue(QString::fromLatin1(key));
}

QString CaptureActions::text(const char* key) const
{
    return services_.localized(QString::fromLatin1(key));
}

void CaptureActions::raiseAlert(AlertKind kind, const QString& message)
{
    // The live streaming title is the starting value, which is why its case below only breaks. A
    // new kind without a case would get this title too.
    const char* title = "camera.alert.live_streaming_error";
    switch (kind) {
    case AlertKind::liveStreaming: break;
    case AlertKind::recording: title = "camera.alert.recording_error"; break;
    case AlertKind::photo: title = "camera.alert.photo_error"; break;
    case AlertKind::captureStopped: title = "camera.alert.capture_stopped"; break;
    }
    // Each alert gets a new id, so the same message raised twice still makes two distinct items.
    liveAlert_ = LiveAlertItem{QUuid::createUuid(), text(title), message};
    emit liveAlertChanged();
}

void CaptureActions::changeUnfiled(int& counter, int delta)
{
    // The counter is one of awaitingMovies_ or filingsRunning_. It is held at zero or above: a
    // stray -1 on 0 gives max(0, -1) = 0, so it cannot cancel out a later capture's +1. The signal
    // goes out even when the value did not change.
    counter = std::max(0, counter + delta);
    emit unfiledCapturesChanged();
}

// Supplies only the -1. The caller must have added the +1 to filingsRunning_ before starting the
// coroutine, as composedMovieFinished and capturePhoto do.
std::function<void()> CaptureActions::unfiledUntilDone()
{
    // Held by a filing coroutine's frame: the capture counts as filed once
    // the coroutine ends, by any path; nothing happens after teardown.
    return [self = QPointer<CaptureActions>(this)] {
        if (self)
            self->changeUnfiled(self->filingsRunning_, -1);
    };
}

QString CaptureActions::youTubeIngestURL() const
{
    // A host given in the services wins over the stored preference, and the preference wins over
    // the default. The scheme and path are added below, so each source must hold a bare host.
    const QString host = services_.youTubeIngestHost
        ? *services_.youTubeIngestHost
        : services_.preferences->stringValue(QString::fromLatin1(youTubeIngestHostPreferenceKey))
              .value_or(QString::fromLatin1(youTubeDefaultIngestHost));
    return QStringLiteral("rtmps://") + host + QStringLiteral("/live2");
}

void CaptureActions::applyTorches()
{
    auto& coordinator = *services_.coordinator;
    auto back = coordinator.backInput();
    auto front = coordinator.frontInput();
    // Only the back camera follows flashMode_; the front one is set to off whatever the mode. A
    // missing input is passed on as a null camera.
    coordinator.setTorch(back ? back->camera().get() : nullptr, flashMode_);
    coordinator.setTorch(front ? front->camera().get() : nullptr, FlashMode::off);
}

// Shutter and recording -------------------------------------------------------------

void CaptureActions::shutterTapped()
{
    // Video and live toggle on their published flags. Live needs a stored key to start; without
    // one the tap leads to the setup instead.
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

// Reached from the shutter in video mode and from startLiveTask once a stream is publishing, so
// the checks here guard both routes.
void CaptureActions::startRecording()
{
    if (isRecording_) {
        log::info(Category::capture, "Ignoring startRecording; already recording");
        return;
    }
    log::notice(Category::capture, "CameraStore startRecording");
    // Checked before the engine is touched, so a refusal leaves no half-started recording and the
    // previous preview list intact.
    if (const auto refusal = missingCamerasRefusal()) {
        log::error(Category::capture, "Not recording: no camera sends pictures");
        raiseAlert(AlertKind::recording, *refusal);
        return;
    }
    try {
        services_.engine->startRecording();
    } catch (const std::exception& error) {
        log::error(Category::capture, "Failed to start recording: %{public}s", error.what());
        setIsRecording(false);
        // The engine may have got part of the way before it threw, so it is told to stop as well.
        // The published flag stays false throughout, and no timer has started yet.
        services_.engine->stopRecording();
        raiseAlert(AlertKind::recording, text("camera.alert.unknown_streaming_error"));
        return;
    }
    setIsRecording(true);
    // Movies are appended to this list as they finish and the whole list is handed to filing, so
    // it must start empty or an earlier recording's paths would be filed again.
    setPreviewURLs({});
    if (preference(prefs::cameraSoundEnabled))
        services_.playSystemSound(1117);
    if (preference(prefs::hapticsEnabled))
        services_.haptics->impact(HapticsManager::ImpactStyle::medium);
    startRecordingTimer();
}

void CaptureActions::stopRecording(bool showPreview)
{
    if (!isRecording_) {
        log::info(Category::capture, "Ignoring stopRecording; not currently recording");
        return;
    }
    log::notice(Category::capture, "CameraStore stopRecording showPreview=%{bool}d", showPreview);
    // Cleared before the engine stops, so a second call in the meantime is turned away by the
    // check above.
    setIsRecording(false);
    // A writer that never received a frame has nothing to finish; otherwise
    // the composed movie (or its failure) is on its way and counts as unfiled.
    const bool wroteFrames = services_.engine->writer().hasStarted();
    // The writer is asked before the engine stops it, and the movie is counted before it can be
    // reported. composedMovieFinished or composedMovieFailed later takes this count back; with no
    // frames written no count is added.
    if (wroteFrames)
        changeUnfiled(awaitingMovies_, +1);
    services_.engine->stopRecording();
    // (A stream's local copy has its own check: a stream that sent no video fails saying so.)
    if (!wroteFrames && services_.engine->cameraStatuses().sessionStarted && liveState_.kind == LiveState::Case::idle
        && !isStreaming_) {
        // Nothing to file: say why, instead of ending without a word.
        const QString names = missingCameraNames();
        log::error(Category::capture, "The recording ended without a picture; nothing to file");
        raiseAlert(AlertKind::recording,
                   names.isEmpty() ? text("camera.alert.nothing_recorded")
                                   : LocalizedFormat::format(text("camera.alert.nothing_recorded_from"), {names}, QLocale()));
    }
    if (preference(prefs::cameraSoundEnabled))
        services_.playSystemSound(1118);
    if (preference(prefs::hapticsEnabled))
        services_.haptics->notify(HapticsManager::NotificationType::success);
    // Remembered rather than acted on, because the movie does not exist yet. fileFinishedMovie
    // reads it once filing is done, and does not open the preview if auto-save is on.
    pendingShowPreview_ = showPreview;
    stopRecordingTimer();
    if (hooks_.restartSession)
        hooks_.restartSession();
}

QString CaptureActions::recordingTimeText(long long elapsedSeconds)
{
    // A start time later than now, as after a clock change, shows as 00:00 instead of negative
    // digits.
    const long long s = std::max(0LL, elapsedSeconds);
    // Hours appear only when needed: 3599 gives 59:59 and 3600 gives 1:00:00. The hour is not
    // padded.
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

std::optional<QString> CaptureActions::missingCamerasRefusal() const
{
    // Before its session started the engine knows of no pictures yet (a
    // photo asked for then waits for them).
    const auto cameras = services_.engine->cameraStatuses();
    // One delivering camera is enough to go ahead, so with two cameras and one silent there is no
    // refusal. Only a started session with none delivering is refused.
    if (!cameras.sessionStarted || cameras.delivering() > 0)
        return std::nullopt;
    const QString names = missingCameraNames();
    // None delivers, yet none is marked missing either, so there is no name to put in the message.
    if (names.isEmpty())
        return text("camera.alert.no_camera");
    return LocalizedFormat::format(text("camera.alert.no_picture_from"), {names}, QLocale());
}

QString CaptureActions::missingCameraNames() const
{
    const auto cameras = services_.engine->cameraStatuses();
    QStringList names;
    // The back camera is listed first, so the order in messages stays the same. With none missing
    // the join gives an empty string, which callers take as the cue for a message without names.
    for (const auto* camera : {&cameras.back, &cameras.front}) {
        if (camera->missing)
            names << QString::fromStdString(camera->name);
    }
    return names.join(QStringLiteral(", "));
}

void CaptureActions::setRecordingNotice(const QString& notice)
{
    // The timer clears the notice each time new frames arrive; this check keeps those repeats from
    // sending signals.
    if (notice == recordingNotice_)
        return;
    recordingNotice_ = notice;
    emit recordingNoticeChanged();
}

void CaptureActions::startRecordingTimer()
{
    // The engine's count is not assumed to start at zero for this recording, so its present value
    // is the baseline for later comparisons.
    recordedFrames_ = services_.engine->composedFrameCount();
    // The start counts as progress. A recording that never gets a frame is thus reported once
    // recordingStallAfter has passed, not on the first tick.
    lastRecordingProgress_ = services_.now();
    setRecordingNotice({});
    recordingStart_ = services_.now();
    recordingTimeText_ = QStringLiteral("00:00");
    emit recordingTimeTextChanged();
    // Assigning a new timer destroys any earlier one together with its connection, so at most one
    // timer ticks.
    recordingTimer_ = std::make_unique<QTimer>();
    recordingTimer_->setTimerType(Qt::PreciseTimer);
    recordingTimer_->setInterval(services_.recordingTimerInterval);
    connect(recordingTimer_.get(), &QTimer::timeout, this, &CaptureActions::tickRecordingTimer);
    recordingTimer_->start();
}

void CaptureActions::tickRecordingTimer()
{
    if (!recordingStart_)
        return;
    // Elapsed time is measured against the start rather than counted in ticks, so late or dropped
    // ticks do not add up to an error. Fractions are cut off: 1.9 seconds still shows 00:01.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(services_.now() - *recordingStart_).count();
    const QString next = recordingTimeText(elapsed);
    // The interval may be shorter than a second; comparing the text limits the signal to visible
    // changes.
    if (next != recordingTimeText_) {
        recordingTimeText_ = next;
        emit recordingTimeTextChanged();
    }
    // A recording that takes no pictures says so, and stops saying it once they come.
    const long frames = services_.engine->composedFrameCount();
    const auto now = services_.now();
    // Any change in the count is progress, and it restarts the stall period from this tick.
    if (frames != recordedFrames_) {
        recordedFrames_ = frames;
        lastRecordingProgress_ = now;
        setRecordingNotice({});
    } else if (now - lastRecordingProgress_ >= services_.recordingStallAfter && recordingNotice_.isEmpty()) {
        // The branch needs an empty notice, so one stall is logged and announced once, not at
        // every tick. New frames clear the notice, and a later stall is then reported again.
        log::error(Category::capture, "No picture has reached the recording for %lld ms",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRecordingProgress_).count()));
        const QString names = missingCameraNames();
        setRecordingNotice(names.isEmpty() ? text("camera.notice.recording_no_picture")
                                           : LocalizedFormat::format(text("camera.notice.recording_no_picture_from"), {names}, QLocale()));
    }
}

void CaptureActions::stopRecordingTimer()
{
    recordingTimer_.reset();
    recordingStart_.reset();
    setRecordingNotice({});
    // Null means no recording time is shown, which differs from the text 00:00. Testing for it
    // avoids a signal when nothing was shown.
    if (!recordingTimeText_.isNull()) {
        recordingTimeText_ = QString();
        emit recordingTimeTextChanged();
    }
}

// Finished movies ---------------------------------------------------------------------

void CaptureActions::sidecarMovieFinished(const QString& path)
{
    previewURLs_.push_back(path);
    emit previewURLsChanged();
}

void CaptureActions::composedMovieFinished(const QString& path)
{
    // The composed movie goes to the front and sidecar movies to the back, so the composed one
    // leads the list whichever finishes first.
    previewURLs_.push_front(path);
    emit previewURLsChanged();
    // Counted as filing before it stops counting as awaited, so the total
    // never touches zero on the way (a held quit would go ahead).
    changeUnfiled(filingsRunning_, +1);
    changeUnfiled(awaitingMovies_, -1);
    // The coroutine takes the list and the auto-save choice by value. Later changes to either do
    // not affect a filing already under way.
    tasks_.start(fileFinishedMovie(tasks_.guard(), previewURLs_, preference(prefs::autoSaveToPhotos)));
}

void CaptureActions::composedMovieFailed()
{
    // What was written stays in the temporary folder; the next launch files it.
    log::error(Category::capture, "The composed movie could not be finished; it is kept for the next launch");
    // Takes back the count added by stopRecording. No filing starts on this path, so
    // filingsRunning_ is left alone.
    changeUnfiled(awaitingMovies_, -1);
    setPreviewURLs({});
    // Without this, the request for a preview would linger and could open one for a later movie.
    pendingShowPreview_ = false;
    raiseAlert(AlertKind::recording, text("camera.alert.recording_not_finished"));
}

QCoro::Task<> CaptureActions::fileFinishedMovie(TaskScope::Guard guard, QStringList snapshot, bool autoSave)
{
    // Filing copies the movies into a history entry, saves them when asked,
    // and removes the temporary recordings once their copies check out. It
    // goes on after teardown (the history outlives the screen); only the
    // screen's part is skipped.
    const auto countedAsUnfiled = qScopeGuard(unfiledUntilDone());
    // The filer is a local of the coroutine, so it lives in the coroutine's frame and outlasts the
    // wait below.
    CaptureFiler filer(*services_.history, *services_.saver);
    auto filing = resultOf(
        filer.fileMovies(snapshot, autoSave ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    const std::optional<FiledCapture> result = co_await filing;
    // The guard comes first: after teardown no member may be touched. An empty result means there
    // is no outcome to show.
    if (!guard || !result)
        co_return;
    const FiledCapture& filed = *result;
    if (!filed.entry) {
        // The history could not take it (a full disk): the movies stay in the
        // temporary folder, where the next launch's recovery files them.
        log::error(Category::history, "A finished recording could not be filed in the history");
        showFilingAlert(true);
    }
    // With auto-save on, a toast or an alert reports the result and no preview opens, even if one
    // was asked for.
    if (autoSave) {
        setPreviewURLs({});
        pendingShowPreview_ = false;
        if (filed.firstSaveFailure)
            showSaveAlert(filed.firstSaveFailure);
        else
            showSavedToastBriefly(true);
    } else if (pendingShowPreview_) {
        pendingShowPreview_ = false;
        // The preview gets the filed copies, since the temporary paths in the list may be gone by
        // now. They are set before it opens, so it never opens on the old paths.
        setPreviewURLs(filed.files);
        setShowPreview(true);
    } else {
        setPreviewURLs({});
        pendingShowPreview_ = false;
    }
}

void CaptureActions::showSaveAlert(const std::optional<MediaSaveError>& failure)
{
    // A missing failure, or one without a description, falls back to a general message, so the
    // alert is never blank.
    QString message = failure ? failure->localizedDescription() : QString();
    if (message.isEmpty())
        message = text("media.save.failed_to_save_photos");
    saveAlert_ = LiveAlertItem{QUuid::createUuid(), text("common.photos"), message};
    emit saveAlertChanged();
}

void CaptureActions::showFilingAlert(bool isMovie)
{
    // Shares saveAlert_ with showSaveAlert, so whichever is raised last is the one held.
    saveAlert_ = LiveAlertItem{QUuid::createUuid(), text("history.title"),
                               text(isMovie ? "history.error.movie_not_filed" : "history.error.photo_not_filed")};
    emit saveAlertChanged();
}

void CaptureActions::showSavedToastBriefly(bool movie)
{
    const QString key = movie ? QStringLiteral("common.saved_to_videos") : QStringLiteral("common.saved_to_photos");
    // A toast already visible signals again only when its wording changes, from photos to videos
    // or back.
    if (!showSavedToast_ || key != savedToastKey_) {
        showSavedToast_ = true;
        savedToastKey_ = key;
        emit showSavedToastChanged();
    }
    // Passing this as the context makes Qt drop the callback if the object is destroyed first. The
    // callback tests the flag, so a toast already hidden causes no second signal.
    QTimer::singleShot(services_.savedToastDuration, this, [this] {
        if (showSavedToast_) {
            showSavedToast_ = false;
            emit showSavedToastChanged();
        }
    });
}

// Photo and flash ----------------------------------------------------------------------

void CaptureActions::flashShutter()
{
    if (!shutterFlashVisible_) {
        shutterFlashVisible_ = true;
        emit shutterFlashVisibleChanged();
    }
    QTimer::singleShot(services_.shutterFlashDuration, this, [this] {
        if (shutterFlashVisible_) {
            shutterFlashVisible_ = false;
            emit shutterFlashVisibleChanged();
        }
    });
}

void CaptureActions::capturePhoto()
{
    if (const auto refusal = missingCamerasRefusal()) {
        log::error(Category::capture, "No photo: no camera sends pictures");
        raiseAlert(AlertKind::photo, *refusal);
        return;
    }
    // Flash, haptics and sound come before the render, so the tap is answered at once even if the
    // photo waits for frames.
    flashShutter();
    if (preference(prefs::hapticsEnabled))
        services_.haptics->impact(HapticsManager::ImpactStyle::rigid);
    if (preference(prefs::cameraSoundEnabled))
        services_.playSystemSound(1108);
    // Only the latest tap may still produce a photo. The earlier render is not interrupted; its
    // result is discarded when it returns.
    if (photoCaptureTask_)
        photoCaptureTask_->superseded = true;
    photoCaptureTask_ = std::make_shared<PhotoTask>();
    // Counted before the coroutine starts, so there is no moment in which the capture exists but
    // is not included in the unfiled total.
    changeUnfiled(filingsRunning_, +1);
    tasks_.start(photoTask(tasks_.guard(), photoCaptureTask_));
}

QCoro::Task<> CaptureActions::photoTask(TaskScope::Guard guard, std::shared_ptr<PhotoTask> task)
{
    // Runs on every way out, so a superseded, failed or unfiled photo gives its count back too.
    const auto countedAsUnfiled = qScopeGuard(unfiledUntilDone());
    // Either triple is set or error says why not. failure is filled only for a PhotoCaptureError,
    // so any other exception leaves it empty and gets the general message.
    struct Shot {
        std::optional<PhotoTriple> triple;
        std::optional<PhotoCaptureError::Kind> failure;
        std::string error;
    };
    // The render blocks while the composition queue works: off the main
    // thread. A photo asked for before the cameras delivered their first
    // frame (right after the session started) waits a little for them. With
    // one camera the shot is that camera alone.
    auto render = [engine = services_.engine, wait = services_.photoFrameWait]() -> Shot {
        // The deadline is tested after a failed try, so there is at least one try even with no
        // wait. With a wait of 120 ms and instant failures, tries fall near 0, 50, 100 and 150 ms,
        // and the last one gives up. Other errors end the loop at once.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            try {
                return {engine->capturePhoto(), {}, {}};
            } catch (const PhotoCaptureError& error) {
                if (error.kind != PhotoCaptureError::Kind::framesUnavailable
                    || std::chrono::steady_clock::now() >= deadline)
                    return {std::nullopt, error.kind, error.what()};
            } catch (const std::exception& error) {
                return {std::nullopt, std::nullopt, error.what()};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    auto rendering = resultOf(runBlocking(std::move(render)));
    const std::optional<Shot> rendered = co_await rendering;
    // The superseded flag is tested only here. Once filing has begun, a newer photo no longer
    // holds this one back, so both are kept.
    if (!guard || task->superseded || !rendered)
        co_return;
    const Shot& shot = *rendered;
    if (!shot.triple) {
        log::error(Category::capture, "Photo capture failed: %{public}s", shot.error);
        const bool notReady = shot.failure == PhotoCaptureError::Kind::framesUnavailable;
        raiseAlert(AlertKind::photo,
                   text(notReady ? "camera.alert.photo_no_frames" : "camera.alert.unknown_streaming_error"));
        co_return;
    }
    // Copied out because both the filing and the preview use it from here on.
    const PhotoTriple triple = *shot.triple;
    CaptureFiler filer(*services_.history, *services_.saver);
    const bool autoSave = preference(prefs::autoSaveToPhotos);
    // The photo is filed in the history with either setting; the setting decides on saving to the
    // photo library and on whether the preview opens.
    auto filing = resultOf(filer.filePhoto(triple.composed, triple.full, triple.pip,
                                           autoSave ? CaptureFiler::AutoSave::on : CaptureFiler::AutoSave::off));
    if (!autoSave) {
        // The preview opens at once; the filing goes on behind it.
        photoTriple_ = triple;
        emit photoTripleChanged();
        setShowPhotoPreview(true);
    }
    const std::optional<FiledCapture> result = co_await filing;
    if (!guard || !result)
        co_return;
    const FiledCapture& filed = *result;
    if (!filed.entry) {
        log::error(Category::history, "A photo could not be filed in the history");
        // With auto-save off the preview is already open by now, so this alert may appear over it.
        showFilingAlert(false);
        co_return;
    }
    if (!autoSave)
        co_return;
    if (filed.firstSaveFailure)
        showSaveAlert(filed.firstSaveFailure);
    else
        showSavedToastBriefly(false);
}

void CaptureActions::cycleFlash()
{
    // The order is off, on, automatic, and back to off.
    switch (flashMode_) {
    case FlashMode::off: setFlashMode(FlashMode::on); break;
    case FlashMode::on: setFlashMode(FlashMode::automatic); break;
    case FlashMode::automatic: setFlashMode(FlashMode::off); break;
    }
    // The mode alone changes no hardware; this passes the new value to the cameras.
    applyTorches();
}

// Live -------------------------------------------------------------------------------

void CaptureActions::startLive()
{
    log::trace("🔹 Starting live...");
    // Only a definite lack of network blocks the start. Any other status lets the attempt go on,
    // and the streamer then decides.
    if (services_.networkMonitor->status() == NetworkMonitor::Status::unsatisfied) {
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
    // Idle and failed are the states a stream can start from, so a failed attempt can be retried
    // without a reset.
    if (liveState_.kind == LiveState::Case::starting || liveState_.kind == LiveState::Case::live
        || liveState_.kind == LiveState::Case::stopping) {
        log::info(Category::streaming, "Ignoring live start request while state is active");
        return;
    }
    if (const auto refusal = missingCamerasRefusal()) {
        log::error(Category::streaming, "Not going live: no camera sends pictures");
        raiseLiveAlert(*refusal);
        return;
    }
    const QUuid identifier = QUuid::createUuid();
    // Set before the coroutine starts, so a second tap is ignored by the check above. The
    // identifier ties the coroutine to this attempt alone.
    liveState_ = LiveState::starting(identifier);
    services_.engine->setLiveSink(liveSink_);
    tasks_.start(startLiveTask(tasks_.guard(), identifier, *key));
}

QCoro::Task<> CaptureActions::startLiveTask(TaskScope::Guard guard, QUuid identifier, QString streamKey)
{
    // The worker lambdas copy this handle instead of capturing this, so the blocking calls do not
    // reach into the screen's object from another thread.
    auto streamer = liveStreamer_;
    // The stream has the composed frame's shape: 1080 × 1920 or 1920 × 1080.
    const SizeF frame = services_.engine->frameSize();
    // Rounded rather than cut off, so a height held as 1919.9999 becomes 1920 and not 1919.
    const int width = int(std::lround(frame.width)), height = int(std::lround(frame.height));
    auto configuring = runBlocking([streamer, width, height] { streamer->configure(width, height, liveVideoBitrateBps); });
    co_await configuring;
    // A stop during the wait changes both the state and the identifier, so this attempt ends
    // quietly. stopTask then stops the streamer and removes the sink, so no cleanup is needed
    // here.
    if (!guard || !liveState_.is(LiveState::Case::starting, identifier))
        co_return;
    const std::string url = youTubeIngestURL().toStdString();
    const std::string key = streamKey.toStdString();
    auto starting = runBlocking([streamer, url, key] { streamer->start(url, key); });
    co_await starting;
    if (!guard || !liveState_.is(LiveState::Case::starting, identifier))
        co_return;
    // start hands back no result to this coroutine, so the streamer's own publishing state tells
    // success from failure.
    if (streamer->isPublishing()) {
        liveState_ = LiveState::live(identifier);
        setIsStreaming(true);
        // A live stream is always recorded locally as well.
        startRecording();
    } else {
        liveState_ = LiveState::failed(std::nullopt);
        // The sink was attached before the attempt; a failed one must detach it, or frames would
        // keep going to a streamer that is not publishing.
        services_.engine->setLiveSink({});
        stopRecording(false);
    }
}

// The single way into the stopping state, shared by the user's stop and streamer errors. Whichever
// comes first gets an identifier and the other gets nothing, so one stop is run and not two.
std::optional<QUuid> CaptureActions::beginStop()
{
    if (liveState_.kind != LiveState::Case::starting && liveState_.kind != LiveState::Case::live)
        return std::nullopt;
    const QUuid identifier = QUuid::createUuid();
    // Replacing the identifier also makes a startLiveTask still waiting on the old one give up.
    liveState_ = LiveState::stopping(identifier);
    setIsStreaming(false);
    return identifier;
}

void CaptureActions::stopLive(bool showPreview)
{
    stopLive(showPreview, {});
}

void CaptureActions::stopLive(bool showPreview, std::function<void()> then)
{
    log::trace("🔹 Stopping live...");
    const auto identifier = beginStop();
    // Nothing to begin: the stream is idle, failed or already stopping. The continuation runs at
    // once, so a caller waiting on it is not left hanging.
    if (!identifier) {
        if (then)
            then();
        return;
    }
    tasks_.start(stopTask(tasks_.guard(), *identifier, showPreview, std::nullopt, std::move(then)));
}

// The message is passed on to stopTask, which then ends in the failed state with an alert instead
// of in idle.
void CaptureActions::handleStreamerError(const QString& message)
{
    const auto identifier = beginStop();
    if (!identifier)
        return; // stopping, failed or idle: the user has moved on
    tasks_.start(stopTask(tasks_.guard(), *identifier, false, message, {}));
}

QCoro::Task<> CaptureActions::stopTask(TaskScope::Guard guard, QUuid identifier, bool showPreview,
                                       std::optional<QString> message, std::function<void()> then)
{
    if (liveState_.is(LiveState::Case::stopping, identifier)) {
        // The local recording ends before the blocking stop, so its movie does not wait for the
        // network to wind down. The state is stopping here, so stopRecording does not raise its
        // alert for an empty recording.
        if (isRecording_)
            stopRecording(showPreview);
        auto streamer = liveStreamer_;
        auto stopping = runBlocking([streamer] { streamer->stop(); });
        co_await stopping;
        // After teardown the continuation is not called either, so callers must not rely on it
        // across a shutdown.
        if (!guard)
            co_return;
        // Tested again because the state may have changed during the wait; only the stop that
        // still owns it may write the final state.
        if (liveState_.is(LiveState::Case::stopping, identifier)) {
            services_.engine->setLiveSink({});
            setIsStreaming(false);
            if (message) {
                liveState_ = LiveState::failed(message);
                raiseLiveAlert(*message);
            } else {
                liveState_ = LiveState::idle();
            }
        }
    }
    if (then)
        then();
}

// Published setters ----------------------------------------------------------------

void CaptureActions::setIsRecording(bool value)
{
    // The setters in this part signal only on a real change, so they may be called freely with the
    // present value.
    if (isRecording_ == value)
        return;
    isRecording_ = value;
    emit isRecordingChanged();
}

void CaptureActions::setIsStreaming(bool value)
{
    if (isStreaming_ == value)
        return;
    isStreaming_ = value;
    emit isStreamingChanged();
}

void CaptureActions::setPreviewURLs(QStringList urls)
{
    if (previewURLs_ == urls)
        return;
    previewURLs_ = std::move(urls);
    emit previewURLsChanged();
}

void CaptureActions::setShowPreview(bool show)
{
    if (showPreview_ != show) {
        showPreview_ = show;
        emit showPreviewChanged();
    }
    // Closing the preview drops its list and any pending request. This runs even if the preview
    // was already closed, so a call with false also works as a reset.
    if (!showPreview_) {
        pendingShowPreview_ = false;
        setPreviewURLs({});
    }
}

void CaptureActions::setShowPhotoPreview(bool show)
{
    if (showPhotoPreview_ != show) {
        showPhotoPreview_ = show;
        emit showPhotoPreviewChanged();
    }
    // Closing lets go of the images. Opening does not supply them, so photoTriple_ must be set
    // first, as photoTask does.
    if (!showPhotoPreview_ && photoTriple_) {
        photoTriple_.reset();
        emit photoTripleChanged();
    }
}

void CaptureActions::setSaveAlertValue(const LiveAlertItem& item)
{
    std::optional<LiveAlertItem> next;
    // An item that is not valid stands for no alert, which lets the view dismiss one by passing an
    // empty item.
    if (item.isValid())
        next = item;
    if (saveAlert_ == next)
        return;
    saveAlert_ = next;
    emit saveAlertChanged();
}

void CaptureActions::dismissCaptureStoppedAlert(const QString& message)
{
    // Both message and title must match, so an alert of another kind, or a newer stop with another
    // reason, stays up.
    if (liveAlert_ && liveAlert_->message == message && liveAlert_->title == text("camera.alert.capture_stopped"))
        setLiveAlertValue({});
}

void CaptureActions::setLiveAlertValue(const LiveAlertItem& item)
{
    std::optional<LiveAlertItem> next;
    if (item.isValid())
        next = item;
    if (liveAlert_ == next)
        return;
    liveAlert_ = next;
    emit liveAlertChanged();
}

void CaptureActions::setCaptureMode(CaptureMode mode)
{
    if (captureMode_ == mode)
        return;
    captureMode_ = mode;
    emit captureModeChanged();
}

void CaptureActions::setFlashMode(FlashMode mode)
{
    if (flashMode_ == mode)
        return;
    flashMode_ = mode;
    emit flashModeChanged();
}

} // namespace kestrel
