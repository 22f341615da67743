/*
 * Turns a finished capture into a history entry, optional library saves and, for movies, the
 * removal of the temporary recordings, and reports the outcome through one future. A shared Filing
 * travels along the chain: the store records, the continuation fills in the result, saveNext()
 * works through toSave one by one, and its last callback leads to finish(). The lambdas hold the
 * Filing, so it outlives the call that made it. Removal waits for the saves, and the promise waits
 * for both.
 */
#include "core/services/CaptureFiler.h"

#include "core/services/HistoryStore.h"
#include "core/services/MediaStorageWorker.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QPromise>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace kestrel {

namespace {
using log::Category;

// One filing in progress; lives until its promise is fulfilled.
struct Filing {
    QPromise<FiledCapture> promise;
    FiledCapture result;
    // What auto-save writes, in order: a movie path or an image.
    std::vector<std::variant<QString, ConstPixelBufferRef>> toSave;
    QStringList toRemove;

    void finish()
    {
        // The result has to be added first: a QPromise ignores results that arrive after finish().
        promise.addResult(result);
        promise.finish();
    }
};

// Saves toSave[index...] one after another, then calls `done` (on the thread a save finished on).
void saveNext(const std::shared_ptr<Filing>& filing, const MediaSaveService& saver, std::size_t index,
              std::function<void()> done)
{
    if (index >= filing->toSave.size()) {
        done();
        return;
    }
    const auto& next = filing->toSave[index];
    QFuture<MediaSaveResult> saved = std::holds_alternative<QString>(next)
        ? saver.saveVideo(std::get<QString>(next))
        : saver.saveImage(std::get<ConstPixelBufferRef>(next));
    // The next save starts from the continuation of this one, so two saves of one filing do not
    // overlap. done is moved along the chain, hence the mutable lambda.
    saved.then([filing, saver, index, done = std::move(done)](MediaSaveResult result) mutable {
        // A failure does not end the chain. If saves 1 and 2 both fail, the error of save 1 stays
        // and save 3 still runs.
        if (result.error && !filing->result.firstSaveFailure)
            filing->result.firstSaveFailure = result.error;
        saveNext(filing, saver, index + 1, std::move(done));
    });
}

} // namespace

CaptureFiler::CaptureFiler(HistoryStore& store, MediaSaveService saver)
    : store_(store)
    , saver_(std::move(saver))
{
}

QFuture<FiledCapture> CaptureFiler::fileMovies(const QStringList& movies, AutoSave autoSave, Sources sources)
{
    auto filing = std::make_shared<Filing>();
    filing->promise.start();
    auto future = filing->promise.future();
    filing->result.autoSaveRequested = autoSave == AutoSave::on;

    // The continuation captures these locals instead of this, so the filer itself may be gone when
    // it runs; the store may not.
    HistoryStore* store = &store_;
    const MediaSaveService saver = saver_;
    store_.recordVideo(movies).then(&store_, [=](std::optional<HistoryEntry> entry) {
        filing->result.entry = entry;
        if (entry) {
            filing->result.files = store->fileURLs(*entry);
        } else {
            for (const auto& movie : movies) {
                if (!movie.isEmpty() && QFileInfo::exists(movie))
                    filing->result.files.push_back(movie);
            }
        }
        // Temporary recordings go once the history holds copies of them.
        if (entry && sources == Sources::removeOnceFiled) {
            const QString folder = store->folderPath(*entry);
            // Empty slots are skipped inside the loop, not filtered out before, because the copy's
            // name derives from the slot. With {a, empty, c}, c is compared with videoItemName(2).
            for (int slot = 0; slot < movies.size(); ++slot) {
                const QFileInfo source(movies[slot]);
                if (movies[slot].isEmpty() || !source.exists())
                    continue;
                const QFileInfo copy(folder + u'/' + MediaStorageWorker::videoItemName(slot));
                if (copy.isFile() && copy.size() == source.size()) {
                    filing->toRemove.push_back(movies[slot]);
                } else {
                    log::error(Category::history, "History copy of a recording is incomplete; keeping %{public}s",
                               movies[slot].toStdString());
                    filing->result.keptSources.push_back(movies[slot]);
                }
            }
        }
        if (autoSave == AutoSave::on) {
            for (const auto& file : filing->result.files)
                filing->toSave.emplace_back(file);
        }
        saveNext(filing, saver, 0, [filing] {
            // Removal runs after the saves: a save without an entry reads the sources themselves.
            if (filing->toRemove.isEmpty()) {
                filing->finish();
                return;
            }
            filing->result.removedSources = filing->toRemove;
            // The future finishes after the removal has run on the thread pool, so a receiver of
            // the result does not race with it.
            HistoryStore::removeFiles(filing->toRemove).then([filing] { filing->finish(); });
        });
    });
    return future;
}

QFuture<FiledCapture> CaptureFiler::filePhoto(ConstPixelBufferRef composed, ConstPixelBufferRef full,
                                              ConstPixelBufferRef pip, AutoSave autoSave)
{
    auto filing = std::make_shared<Filing>();
    filing->promise.start();
    auto future = filing->promise.future();
    filing->result.autoSaveRequested = autoSave == AutoSave::on;
    // Queued before the history answers, since the images come from memory and not from the
    // entry's files: a failed filing still saves them.
    if (autoSave == AutoSave::on) {
        // A one-camera shot has no other picture.
        for (const ConstPixelBufferRef& image : {full, pip, composed})
            if (image)
                filing->toSave.emplace_back(image);
    }

    HistoryStore* store = &store_;
    const MediaSaveService saver = saver_;
    store_.recordPhoto(composed, full, pip).then(&store_, [=](std::optional<HistoryEntry> entry) {
        filing->result.entry = entry;
        // Without an entry files stays empty; a photo has no source files to fall back on.
        if (entry)
            filing->result.files = store->fileURLs(*entry);
        saveNext(filing, saver, 0, [filing] { filing->finish(); });
    });
    return future;
}

} // namespace kestrel
