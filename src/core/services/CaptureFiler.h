#pragma once

#include "core/services/HistoryEntry.h"
#include "core/services/MediaSaveService.h"
#include "platform/media/PixelBuffer.h"

#include <QFuture>
#include <QStringList>

#include <optional>

namespace kestrel {

class HistoryStore;

// What became of one finished capture.
struct FiledCapture {
    std::optional<HistoryEntry> entry; // nothing when the history could not file it
    QStringList files;                 // the history's copies, or the sources when there is no entry
    bool autoSaveRequested = false;
    std::optional<MediaSaveError> firstSaveFailure; // first failed save, in save order
    QStringList removedSources;                     // temporary files discarded after filing
    QStringList keptSources;                        // temporary files kept: their copy did not check out
};

// Files finished captures into the history the way the camera store does,
// for every caller that produces captures (camera store, command line).
//
// Movies: the composed movie first, then the back and front sidecars (an
// empty path keeps a missing slot's gap). Once the history returned an entry,
// the temporary recordings are removed — each only when its copy in the entry
// folder exists with the same size, so a failed copy never loses a
// recording. With auto-save, every filed file is saved to the photo library
// in order. Photos: the three images are filed; with auto-save the full, the
// pip and the composed image are saved, in this order.
//
// Main thread. The store must outlive the returned futures.
class CaptureFiler {
public:
    enum class AutoSave { off, on };
    enum class Sources { removeOnceFiled, keep };

    CaptureFiler(HistoryStore& store, MediaSaveService saver);

    QFuture<FiledCapture> fileMovies(const QStringList& movies, AutoSave autoSave,
                                     Sources sources = Sources::removeOnceFiled);
    QFuture<FiledCapture> filePhoto(ConstPixelBufferRef composed, ConstPixelBufferRef full, ConstPixelBufferRef pip,
                                    AutoSave autoSave);

private:
    HistoryStore& store_;
    MediaSaveService saver_;
};

} // namespace kestrel
