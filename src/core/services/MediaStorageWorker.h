#pragma once

#include "core/services/HistoryEntry.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/media/PixelBuffer.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrel {

// Does all file-system work of the history on one private serial queue
// ("history.storage.worker.queue"): creates capture folders, copies or encodes
// the files into them, writes and reads the records, finds the newest
// thumbnail, and deletes folders (to the desktop's Trash) and puts them back.
//
// Layout under `baseDirectory` ({data}/History):
//   {ID}/meta.json   the record (HistoryEntry::encode)
//   {ID}/thumb.jpg   thumbnail, JPEG 0.85, full size of its source
//   {ID}/pip.mp4, back.mp4, front.mp4, extra_{n}.mp4   video items, named by slot
//   {ID}/composed.jpg, full.jpg, pip.jpg               photo items, JPEG 0.92
//
// Every operation except runWithResult() must run on queue(); they take the
// requester's stop token and check it between items. File-system errors are
// swallowed as described per operation: a broken capture never hides others.
//
// Destruction runs the jobs already queued, then joins the queue's thread;
// their completions are posted to the main thread and must guard their owner.
class MediaStorageWorker {
public:
    explicit MediaStorageWorker(QString baseDirectory);

    const QString& baseDirectory() const { return baseDirectory_; }
    SerialQueue& queue() { return queue_; }

    // Runs `job` on the queue; `completion` receives its result (if any) on
    // the main thread. The only way the store reaches the worker.
    template <typename Job, typename Completion>
    void runWithResult(Job job, Completion completion)
    {
        queue_.async([job = std::move(job), completion = std::move(completion)]() mutable {
            using R = std::invoke_result_t<Job&>;
            if constexpr (std::is_void_v<R>) {
                job();
                mainthread::post(std::move(completion));
            } else {
                auto result = std::make_shared<R>(job());
                mainthread::post([completion = std::move(completion), result]() mutable { completion(std::move(*result)); });
            }
        });
    }

    // Creates the base folder with its parents; errors are ignored.
    void ensureBaseDirectory();

    // All readable records, newest first; records with equal times keep the
    // directory's listing order. Folders without a readable record, records
    // that are symbolic links, records whose id is not their folder's name,
    // symbolic links and plain files are ignored. Empty when cancelled or unlistable.
    std::vector<HistoryEntry> loadEntries(std::stop_token stop = {});

    // The first entry (in the given order) whose thumbnail file loads.
    std::pair<std::optional<QUuid>, ConstPixelBufferRef> findLatestThumbnail(const std::vector<HistoryEntry>& entries,
                                                                              std::stop_token stop = {});

    // Copies the movies into a new capture folder, named by slot (a missing
    // source leaves a gap), makes the thumbnail from the first item and writes
    // the record. Nothing — and no folder left behind — when there is no
    // movie, the folder cannot be made, a copy or the record cannot be written
    // completely (a full disk), or on cancellation.
    std::optional<HistoryEntry> addVideoEntry(const QStringList& sources, std::stop_token stop = {});

    // Encodes the three images into a new capture folder ("composed.jpg",
    // "full.jpg", "pip.jpg"; an image that cannot be encoded is left out) and
    // a thumbnail from the composed image, then writes the record.
    std::optional<HistoryEntry> addPhotoEntry(const ConstPixelBufferRef& composed, const ConstPixelBufferRef& full,
                                              const ConstPixelBufferRef& pip, std::stop_token stop = {});

    // Writes {folder}/meta.json atomically and durably; false (and the old
    // record untouched) on any error.
    bool writeRecord(const HistoryEntry& entry, const QString& folder);

    // True when `path` itself is a regular file: symbolic links (even to a
    // regular file), folders, pipes and devices are not. Items and thumbnails
    // are trusted only when this holds.
    static bool isRegularFile(const QString& path);

    // Removes {base}/{ID}/ with everything in it; errors are ignored. A
    // symbolic link in its place is removed, never followed.
    void removeEntryFolder(const HistoryEntry& entry);

    // Moves {base}/{ID}/ to the desktop's Trash, with the record the desktop
    // needs to put it back from its own Trash view. Where that filesystem has
    // no usable Trash, removes it as removeEntryFolder() does. A symbolic link
    // in its place is removed, never followed nor trashed.
    EntryDeletion trashEntryFolder(const HistoryEntry& entry);

    // Moves a folder trashEntryFolder() put in the Trash back to {base}/{ID}/
    // and drops its Trash record. The destination comes from the entry's id
    // alone, never from the Trash. False, touching nothing, when the folder is
    // no longer in the Trash (emptied, or restored by the desktop) or
    // {base}/{ID} exists again.
    bool restoreEntryFolder(const EntryDeletion& deletion);

    // Still at 0.1 s, upright; nullptr on any error.
    ConstPixelBufferRef videoThumbnail(const QString& moviePath);

    QString folderPath(const QUuid& id) const;

    // File name for a video source at `slot`: pip.mp4, back.mp4, front.mp4, extra_{slot}.mp4.
    static QString videoItemName(int slot);

    static constexpr double photoQuality = 0.92;
    static constexpr double thumbnailQuality = 0.85;
    static constexpr double thumbnailSeconds = 0.1;
    // Longer edge a thumbnail is decoded at most (the composed frame's 1920
    // fits unscaled); larger ones are decoded scaled down, or skipped.
    static constexpr int maxThumbnailEdge = 1920;

private:
    void assertOnQueue() const;

    QString baseDirectory_;
    SerialQueue queue_;
};

} // namespace kestrel
