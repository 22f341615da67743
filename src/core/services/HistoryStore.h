#pragma once

#include "core/services/HistoryEntry.h"
#include "platform/media/PixelBuffer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kestrel {

class MediaStorageWorker;

// The capture history as the rest of the app sees it: the list of entries
// (newest first) and the thumbnail of the newest capture that has one.
//
// Main thread only. Disk work runs on the worker's serial queue; results come
// back to the main thread and are applied only when their request is still the
// newest one (a generation token per kind of request) and was not cancelled.
// The newest thumbnail is cached by entry id, so reloads that keep the same
// newest entry do not decode it again.
//
// Pending work on destruction: jobs already queued still run (the worker joins
// its queue); their results are dropped. Futures handed out still finish.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrel::HistoryEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(kestrel::ConstPixelBufferRef latestThumbnail READ latestThumbnail NOTIFY latestThumbnailChanged)
public:
    // A store on `baseDirectory`; creates it and loads the history shortly
    // after construction (from the event loop).
    explicit HistoryStore(QString baseDirectory = defaultBaseDirectory(), QObject* parent = nullptr);
    ~HistoryStore() override;

    // The process-wide store on the default folder, created on first use.
    static HistoryStore& shared();
    // {application data}/History
    static QString defaultBaseDirectory();

    const QList<HistoryEntry>& entries() const { return entries_; }
    // BGRA; nullptr when no entry has a thumbnail.
    ConstPixelBufferRef latestThumbnail() const { return latestThumbnail_; }
    const QString& baseDirectory() const { return baseDirectory_; }

    // Files the movies (slot order: composed, back, front, extras; an empty or
    // missing path leaves its slot's gap). The future finishes once the files
    // and the record are on disk, with the new entry or nothing; the list
    // refresh it starts is not awaited.
    QFuture<std::optional<HistoryEntry>> recordVideo(const QStringList& sources);
    // Files a photo's three images (nullptr: cannot be encoded, left out).
    QFuture<std::optional<HistoryEntry>> recordPhoto(ConstPixelBufferRef composed, ConstPixelBufferRef full,
                                                     ConstPixelBufferRef pip);

    // Rereads every record; returns at once. A newer reload supersedes this one.
    void reload();

    // {base}/{ID}/{item} for each item, in item order; no existence check.
    QStringList fileURLs(const HistoryEntry& entry) const;
    // {base}/{ID}/{thumbnail}.
    QString thumbnailPath(const HistoryEntry& entry) const;
    QString folderPath(const HistoryEntry& entry) const;

    // Removes the entry's folder for good, then reloads. Finishes when the folder is gone.
    QFuture<void> deleteEntry(const HistoryEntry& entry);
    // Moves the entry's folder to the desktop's Trash (removes it where there
    // is no Trash), then reloads. Finishes once the folder has left the
    // history, saying where it went; the reload it starts is not awaited.
    QFuture<EntryDeletion> moveEntryToTrash(const HistoryEntry& entry);
    // Puts a folder moveEntryToTrash() sent to the Trash back, then reloads.
    // Finishes with false when it could not (see MediaStorageWorker).
    QFuture<bool> restoreEntry(const EntryDeletion& deletion);

    // Removes each existing file in order off the main thread, ignoring errors;
    // stops early once `stop` is requested. Used to discard temporary
    // recordings once the history holds copies.
    static QFuture<void> removeFiles(const QStringList& paths, std::stop_token stop = {});

    // The worker, for callers that must run file work in the history's order (tests, benchmarks).
    MediaStorageWorker& worker() { return *worker_; }

signals:
    // Emitted each time a reload publishes its list (also when unchanged).
    void entriesChanged();
    void latestThumbnailChanged();

private:
    void refreshLatestThumbnail(const QList<HistoryEntry>& list);
    void setLatestThumbnail(ConstPixelBufferRef image);

    QList<HistoryEntry> entries_;
    ConstPixelBufferRef latestThumbnail_;
    QString baseDirectory_;
    std::unique_ptr<MediaStorageWorker> worker_;
    std::optional<std::stop_source> reloadTask_;
    std::optional<std::stop_source> latestThumbnailTask_;
    quint64 reloadToken_ = 0;
    quint64 thumbnailToken_ = 0;
    std::optional<QUuid> cachedLatestThumbnailEntryId_;
    ConstPixelBufferRef cachedLatestThumbnail_;
};

} // namespace kestrel
