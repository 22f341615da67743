/*
 * Keeps the playback state of the movie pages and passes it between the view's players and its
 * controls. setUrls() only stores the list; prepareClips() turns it into rows, which the players'
 * reports then update. Duration, position and play state are written only when they differ, and
 * each such change is announced through changed(), which also refreshes the current-page
 * properties for the selected row. Saves are tracked by path, not by row, so their result still
 * counts after the clips are dropped.
 */
#include "features/preview/VideoPreviewViewModel.h"

#include "core/services/MediaSaveService.h"
#include "features/app/AppServices.h"
#include "platform/camera/QtMediaBackend.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

// In seconds: a 10 s clip counts as ended from 9.99 s on, so a player that stops just short of the
// duration is still at its end.
constexpr double endTolerance = 0.01;

QString localPath(const QString& urlOrPath)
{
    // A plain path such as /a/b.mp4 has no file scheme, so it is not a local-file URL and comes
    // back unchanged.
    const QUrl url(urlOrPath);
    if (url.isLocalFile())
        return url.toLocalFile();
    return urlOrPath;
}

} // namespace

VideoPreviewViewModel::VideoPreviewViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
    toastTimer_.setSingleShot(true);
    toastTimer_.setInterval(std::chrono::milliseconds(1200));
    connect(&toastTimer_, &QTimer::timeout, this, [this] { setShowSavedToast(false); });
}

QString VideoPreviewViewModel::titleKey(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    // The first match wins: "back_pip.mp4" is titled as the combined movie, not as the back
    // camera.
    if (name.contains(QLatin1String("pip"), Qt::CaseInsensitive))
        return QStringLiteral("export.title.combined");
    if (name.contains(QLatin1String("back"), Qt::CaseInsensitive))
        return QStringLiteral("export.title.back_camera");
    if (name.contains(QLatin1String("front"), Qt::CaseInsensitive))
        return QStringLiteral("export.title.front_camera");
    return {};
}

double VideoPreviewViewModel::clampedSeek(double seconds, double duration)
{
    if (!std::isfinite(seconds))
        seconds = 0;
    // With a duration of 10, 12 becomes 10 and -3 becomes 0. Infinity was turned into 0 above, so
    // it lands at the start, not the end.
    return std::max(0.0, std::min(seconds, duration));
}

void VideoPreviewViewModel::setUrls(const QStringList& urls)
{
    QStringList kept;
    for (const QString& url : urls) {
        if (QFileInfo(localPath(url)).isFile())
            kept.append(url);
    }
    // Compared after filtering, so a list that differs only by missing files changes nothing.
    // Clips that exist already are not rebuilt; a new list shows after teardownClips() and the
    // next prepareClips().
    if (kept == urls_)
        return;
    urls_ = kept;
    emit urlsChanged();
}

QString VideoPreviewViewModel::currentTitleKey() const
{
    return hasCurrent() ? titleKey(clips_[selection_].path) : QString();
}

QString VideoPreviewViewModel::currentFileName() const
{
    return hasCurrent() ? QFileInfo(clips_[selection_].path).fileName() : QString();
}

QString VideoPreviewViewModel::currentPath() const
{
    return hasCurrent() ? clips_[selection_].path : QString();
}

double VideoPreviewViewModel::currentDuration() const
{
    return hasCurrent() ? clips_[selection_].duration : 0;
}

double VideoPreviewViewModel::currentTime() const
{
    return hasCurrent() ? clips_[selection_].currentTime : 0;
}

bool VideoPreviewViewModel::currentPlaying() const
{
    return hasCurrent() && clips_[selection_].isPlaying;
}

void VideoPreviewViewModel::setShowSaveError(bool show)
{
    if (showSaveError_ == show)
        return;
    showSaveError_ = show;
    emit showSaveErrorChanged();
}

int VideoPreviewViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant VideoPreviewViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Clip& clip = clips_[index.row()];
    switch (role) {
    case ClipIdRole:
        return clip.id.toString(QUuid::WithoutBraces);
    case UrlRole:
        return QUrl::fromLocalFile(clip.path);
    case PathRole:
        return clip.path;
    case DurationRole:
        return clip.duration;
    case CurrentTimeRole:
        return clip.currentTime;
    case IsPlayingRole:
        return clip.isPlaying;
    default:
        return {};
    }
}

QHash<int, QByteArray> VideoPreviewViewModel::roleNames() const
{
    return {{ClipIdRole, "clipId"},       {UrlRole, "url"},
            {PathRole, "path"},           {DurationRole, "duration"},
            {CurrentTimeRole, "currentTime"}, {IsPlayingRole, "isPlaying"}};
}

void VideoPreviewViewModel::prepareClips()
{
    // Showing the screen again keeps the clips with their ids, durations and positions.
    if (!clips_.empty())
        return;
    if (!urls_.isEmpty()) {
        // The view makes a movie player per clip next: Qt Multimedia's
        // backend first, readied for the devices its sound comes and goes as.
        qtmedia::startBackend();
        beginResetModel();
        for (const QString& url : std::as_const(urls_))
            clips_.push_back(Clip{QUuid::createUuid(), localPath(url)});
        endResetModel();
        emit countChanged();
    }
    pauseAll();
    // Reached without URLs too: the selection still returns to 0 and currentChanged goes out,
    // while the seek does nothing for lack of a clip.
    selectPage(0);
}

void VideoPreviewViewModel::teardownClips()
{
    // Pausing comes before the reset, while the rows still exist, so players that follow isPlaying
    // are told to stop. The selection keeps its value; with no clips left, hasCurrent() is false
    // and the current-page getters return empty values.
    pauseAll();
    if (clips_.empty())
        return;
    beginResetModel();
    clips_.clear();
    endResetModel();
    emit countChanged();
    emit currentChanged();
}

void VideoPreviewViewModel::pauseAll()
{
    for (int i = 0; i < count(); ++i)
        setPlaying(i, false);
}

void VideoPreviewViewModel::seekCurrent(double seconds)
{
    if (!hasCurrent())
        return;
    Clip& clip = clips_[selection_];
    const double target = clampedSeek(seconds, clip.duration);
    // Sent even when the stored position is already the target, since the player itself may stand
    // elsewhere. 2.5 s goes out as 2500 ms.
    emit seekRequested(selection_, static_cast<qint64>(std::llround(target * 1000.0)));
    setCurrentTime(selection_, target);
    // Landing at the end stops playback. While the duration is still 0 the target is 0 as well, so
    // a seek then also pauses the clip.
    if (target >= clip.duration - endTolerance)
        setPlaying(selection_, false);
}

void VideoPreviewViewModel::selectPage(int index)
{
    pauseAll();
    if (selection_ != index) {
        selection_ = index;
        emit selectionChanged();
    }
    // Emitted even for the same index, because after prepareClips() a new clip can stand behind
    // it.
    emit currentChanged();
    seekCurrent(0);
}

void VideoPreviewViewModel::togglePlayback()
{
    if (!hasCurrent())
        return;
    const Clip& clip = clips_[selection_];
    if (clip.isPlaying) {
        setPlaying(selection_, false);
        return;
    }
    // Without the duration check, a clip of unknown length at position 0 would count as ended (0
    // >= -0.01). The rewind comes before setPlaying(), because seekCurrent() can itself clear
    // isPlaying on a clip no longer than the tolerance.
    if (clip.duration > 0 && clip.currentTime >= clip.duration - endTolerance)
        seekCurrent(0);
    setPlaying(selection_, true);
}

void VideoPreviewViewModel::setDuration(int index, double seconds)
{
    if (index < 0 || index >= count())
        return;
    const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    if (clips_[index].duration == value)
        return;
    clips_[index].duration = value;
    changed(index, {DurationRole});
}

void VideoPreviewViewModel::tick(int index, double seconds)
{
    // A late report from a page that was left is dropped, so it cannot alter that page's stored
    // position.
    if (!hasCurrent() || index != selection_ || !std::isfinite(seconds))
        return;
    const Clip& clip = clips_[selection_];
    setCurrentTime(selection_, seconds);
    // The end may be noticed here and again in itemDidEnd(); the second call finds the clip paused
    // and emits nothing.
    if (clip.duration > 0 && seconds >= clip.duration - endTolerance)
        setPlaying(selection_, false);
}

void VideoPreviewViewModel::itemDidEnd(int index)
{
    if (hasCurrent() && index == selection_)
        setPlaying(index, false);
}

void VideoPreviewViewModel::saveCurrentClip()
{
    if (!hasCurrent())
        return;
    // A copy, since the clips may be gone or the selection moved by the time the save completes.
    const QString path = clips_[selection_].path;
    if (savedPaths_.contains(path)) {
        presentSavedToast(SaveOutcome::AlreadySaved);
        return;
    }
    if (savingPaths_.contains(path))
        return; // the save under way tells how it went
    savingPaths_.insert(path);
    QPointer<VideoPreviewViewModel> self(this);
    // Passing this as context runs the continuation on this object's thread, where members may be
    // touched and signals emitted.
    saver().saveVideo(path).then(this, [self, path](const MediaSaveResult& result) {
        if (!self)
            return;
        // Cleared on success and failure alike. After a failure the path is in neither set, so the
        // next press tries again.
        self->savingPaths_.remove(path);
        if (result.error) {
            self->saveErrorMessage_ = result.error->localizedDescription();
            if (self->showSaveError_)
                emit self->showSaveErrorChanged(); // a new message in the open alert
            else
                self->setShowSaveError(true);
            return;
        }
        self->savedPaths_.insert(path);
        self->presentSavedToast(SaveOutcome::Saved);
    });
}

void VideoPreviewViewModel::setPlaying(int index, bool playing)
{
    // The index is not checked here or in setCurrentTime(); callers pass only rows that exist.
    if (clips_[index].isPlaying == playing)
        return;
    clips_[index].isPlaying = playing;
    changed(index, {IsPlayingRole});
}

void VideoPreviewViewModel::setCurrentTime(int index, double seconds)
{
    if (clips_[index].currentTime == seconds)
        return;
    clips_[index].currentTime = seconds;
    changed(index, {CurrentTimeRole});
}

void VideoPreviewViewModel::changed(int index, const QList<int>& roles)
{
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, roles);
    // The current-page properties mirror the selected row and share one signal, so a change to
    // another row leaves them alone.
    if (index == selection_)
        emit currentChanged();
}

void VideoPreviewViewModel::setShowSavedToast(bool show)
{
    if (showSavedToast_ == show)
        return;
    showSavedToast_ = show;
    emit showSavedToastChanged();
}

void VideoPreviewViewModel::presentSavedToast(SaveOutcome outcome)
{
    if (saveOutcome_ != outcome) {
        // Stored before the toast is raised, so a toast that was hidden appears with the right
        // text through the signal of setShowSavedToast().
        saveOutcome_ = outcome;
        if (showSavedToast_)
            emit showSavedToastChanged(); // the shown toast's text changes
    }
    setShowSavedToast(true);
    // Restarts a running timer, so a repeated save keeps the toast up for the full 1.2 s from the
    // latest outcome.
    toastTimer_.start();
}

const MediaSaveService& VideoPreviewViewModel::saver() const
{
    // Looked up at each save, so a service set later applies from the next save on.
    if (saver_)
        return *saver_;
    if (AppServices* services = AppServices::instance())
        return services->mediaSaver();
    return MediaSaveService::shared();
}

} // namespace kestrel
