/*
 * Keeps the capture list and newest thumbnail on the main thread while the worker reads and
 * changes the disk. Changes follow one path: a job goes to the worker, its callback starts a
 * reload, then the future handed to the caller is finished. A reload publishes the new list and
 * then looks up the thumbnail. Callbacks reach the store through a QPointer, so one that arrives
 * after destruction touches no member yet can still finish its promise. Jobs use the raw worker
 * pointer, which relies on the worker joining its queue before it goes away.
 */
#include "core/services/HistoryStore.h"

#include "core/services/MediaStorageWorker.h"
#include "platform/AppPaths.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <cassert>

namespace kestrel {

namespace {
using log::Category;

// QPromise is move-only, so shared ownership lets a copyable lambda carry it. It is started here
// so that the future a caller receives already reports as running.
template <typename T>
std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}
} // namespace

HistoryStore::HistoryStore(QString baseDirectory, QObject* parent)
    : QObject(parent)
    , baseDirectory_(std::move(baseDirectory))
    , worker_(std::make_unique<MediaStorageWorker>(baseDirectory_))
{
    // Posting defers the first load until the event loop runs, which gives the creator time to
    // connect to the signals. The store may be destroyed before then, hence the check inside. The
    // folder is ensured first, and the load is queued only from that job's callback.
    QPointer<HistoryStore> self(this);
    mainthread::post([self] {
        if (!self)
            return;
        MediaStorageWorker* worker = self->worker_.get();
        worker->runWithResult([worker] { worker->ensureBaseDirectory(); },
                              [self] {
                                  if (self)
                                      self->reload();
                              });
    });
}

HistoryStore::~HistoryStore()
{
    // Only the two kinds of read can be cancelled. Queued record, delete, trash and restore jobs
    // hold no stop token and run to their end.
    if (reloadTask_)
        reloadTask_->request_stop();
    if (latestThumbnailTask_)
        latestThumbnailTask_->request_stop();
}

HistoryStore& HistoryStore::shared()
{
    assert(mainthread::isCurrent());
    // Never destroyed: it lives as long as the process, past the application object.
    static HistoryStore* store = new HistoryStore(defaultBaseDirectory());
    return *store;
}

QString HistoryStore::defaultBaseDirectory()
{
    return paths::dataDirectory() + QStringLiteral("/History");
}

QFuture<std::optional<HistoryEntry>> HistoryStore::recordVideo(const QStringList& sources)
{
    auto promise = startedPromise<std::optional<HistoryEntry>>();
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult([worker, sources] { return worker->addVideoEntry(sources); },
                          [self, promise](std::optional<HistoryEntry> entry) {
                              log::notice(Category::history, "History record video success=%{bool}d", entry.has_value());
                              // The reload is requested before the promise finishes, so its read
                              // is queued ahead of any worker job the caller starts on seeing the
                              // future complete. The promise is finished outside the check because
                              // a waiting caller needs an answer even when the store is gone.
                              if (self)
                                  self->reload();
                              promise->addResult(std::move(entry));
                              promise->finish();
                          });
    return promise->future();
}

QFuture<std::optional<HistoryEntry>> HistoryStore::recordPhoto(ConstPixelBufferRef composed, ConstPixelBufferRef full,
                                                               ConstPixelBufferRef pip)
{
    auto promise = startedPromise<std::optional<HistoryEntry>>();
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult(
        [worker, composed = std::move(composed), full = std::move(full), pip = std::move(pip)] {
            return worker->addPhotoEntry(composed, full, pip);
        },
        [self, promise](std::optional<HistoryEntry> entry) {
            log::notice(Category::history, "History record photo success=%{bool}d", entry.has_value());
            if (self)
                self->reload();
            promise->addResult(std::move(entry));
            promise->finish();
        });
    return promise->future();
}

void HistoryStore::reload()
{
    // Example: two quick calls take tokens 1 and 2. The first result returns with token 1 while
    // the member holds 2, so it is dropped, and entriesChanged is emitted once, for the second
    // list.
    const quint64 token = ++reloadToken_;
    if (reloadTask_)
        reloadTask_->request_stop();
    log::info(Category::history, "History reload requested token=%llu", token);

    std::stop_source task;
    reloadTask_ = task;
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult([worker, stop = task.get_token()] { return worker->loadEntries(stop); },
                          [self, task, token](std::vector<HistoryEntry> loaded) {
                              // The stop request lets the worker give up early; the token
                              // comparison decides which result counts. A list read under a
                              // cancelled request may be incomplete and must not be published.
                              if (!self || task.stop_requested() || token != self->reloadToken_)
                                  return; // superseded: a newer reload owns the result
                              self->entries_ = QList<HistoryEntry>(loaded.begin(), loaded.end());
                              emit self->entriesChanged();
                              self->refreshLatestThumbnail(self->entries_);
                              log::notice(Category::history, "History reload completed count=%ld",
                                          static_cast<long>(self->entries_.size()));
                          });
}

void HistoryStore::refreshLatestThumbnail(const QList<HistoryEntry>& list)
{
    // The token moves on before the early returns below. Otherwise a lookup still running for an
    // older list could overwrite the empty or cached thumbnail set here.
    const quint64 token = ++thumbnailToken_;
    if (latestThumbnailTask_)
        latestThumbnailTask_->request_stop();

    if (list.isEmpty()) {
        cachedLatestThumbnailEntryId_.reset();
        cachedLatestThumbnail_.reset();
        setLatestThumbnail(nullptr);
        return;
    }
    // The cache is keyed by the entry whose thumbnail was found, which need not be the newest.
    // With the list B, A and a thumbnail found only for A, the cached id is A: each reload
    // searches again while B is in front, and once B is deleted A is shown without decoding.
    if (cachedLatestThumbnailEntryId_ == list.front().id && cachedLatestThumbnail_) {
        setLatestThumbnail(cachedLatestThumbnail_);
        return;
    }

    std::stop_source task;
    latestThumbnailTask_ = task;
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    // The worker gets its own copy, since a later reload can replace the list on the main thread
    // while the search runs.
    std::vector<HistoryEntry> snapshot(list.begin(), list.end());
    worker->runWithResult(
        [worker, snapshot = std::move(snapshot), stop = task.get_token()] {
            return worker->findLatestThumbnail(snapshot, stop);
        },
        [self, task, token](std::pair<std::optional<QUuid>, ConstPixelBufferRef> found) {
            if (!self || task.stop_requested() || token != self->thumbnailToken_)
                return;
            // An unsuccessful search is stored too, but the cache test also requires an image, so
            // the next reload tries again.
            self->cachedLatestThumbnailEntryId_ = found.first;
            self->cachedLatestThumbnail_ = found.second;
            self->setLatestThumbnail(std::move(found.second));
        });
}

void HistoryStore::setLatestThumbnail(ConstPixelBufferRef image)
{
    // The signal goes out on every call, even when the image is the same one as before.
    latestThumbnail_ = std::move(image);
    emit latestThumbnailChanged();
}

QString HistoryStore::folderPath(const HistoryEntry& entry) const
{
    return baseDirectory_ + u'/' + entry.idString();
}

QStringList HistoryStore::fileURLs(const HistoryEntry& entry) const
{
    QStringList files;
    const QString folder = folderPath(entry);
    for (const auto& item : entry.items)
        files.push_back(folder + u'/' + item);
    return files;
}

QString HistoryStore::thumbnailPath(const HistoryEntry& entry) const
{
    return folderPath(entry) + u'/' + entry.thumbnail;
}

QFuture<void> HistoryStore::deleteEntry(const HistoryEntry& entry)
{
    auto promise = startedPromise<void>();
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult([worker, entry] { worker->removeEntryFolder(entry); },
                          [self, promise] {
                              if (self)
                                  self->reload();
                              promise->finish();
                          });
    return promise->future();
}

QFuture<EntryDeletion> HistoryStore::moveEntryToTrash(const HistoryEntry& entry)
{
    auto promise = startedPromise<EntryDeletion>();
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult([worker, entry] { return worker->trashEntryFolder(entry); },
                          [self, promise](EntryDeletion deletion) {
                              if (self)
                                  self->reload();
                              promise->addResult(std::move(deletion));
                              promise->finish();
                          });
    return promise->future();
}

QFuture<bool> HistoryStore::restoreEntry(const EntryDeletion& deletion)
{
    auto promise = startedPromise<bool>();
    QPointer<HistoryStore> self(this);
    MediaStorageWorker* worker = worker_.get();
    worker->runWithResult([worker, deletion] { return worker->restoreEntryFolder(deletion); },
                          [self, promise](bool restored) {
                              // A failed restore skips the reload, so the published list stays as
                              // it is and the caller learns of the failure from the result alone.
                              if (self && restored)
                                  self->reload();
                              promise->addResult(restored);
                              promise->finish();
                          });
    return promise->future();
}

QFuture<void> HistoryStore::removeFiles(const QStringList& paths, std::stop_token stop)
{
    auto promise = startedPromise<void>();
    // This runs on the global thread pool, not on the worker's queue, so it has no fixed order
    // relative to history jobs. Callers must wait until the copies exist before discarding their
    // sources.
    QThreadPool::globalInstance()->start([paths, stop, promise] {
        for (const auto& path : paths) {
            // exists() follows symbolic links and is false for a dangling one; the second test
            // keeps such a link eligible for removal. Removing a link leaves its target alone.
            if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
                continue;
            // Checked between files: a stop leaves the remaining files in place, and the future
            // still finishes normally, so completion does not mean that every path is gone.
            if (stop.stop_requested())
                break;
            QFile::remove(path);
        }
        promise->finish();
    });
    return promise->future();
}

} // namespace kestrel
