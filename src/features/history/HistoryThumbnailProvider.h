#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <atomic>

class QThread;

namespace kestrel {

// Row thumbnails of the history list, "image://kestrel-thumb/{ID}/{file}",
// read from {base}/{ID}/{file}.
//
// Decoding runs on the provider's own pool (two threads), never on the
// caller's. Images are scaled while they are decoded so that neither side
// exceeds `maxEdge` (a planted 8192×8192 file decodes at most maxEdge²
// pixels), and the results are kept in a cache bounded by bytes. An id that is
// not exactly one canonical folder and one plain file name yields a null image.
//
// Thread: the engine calls requestImageResponse from its loader thread; the
// other members may be called from any thread. On destruction the pool is
// waited for; responses still running finish before the provider is gone.
class HistoryThumbnailProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char* providerId = "kestrel-thumb";
    static constexpr int defaultMaxEdge = 256;

    explicit HistoryThumbnailProvider(QString baseDirectory, int maxEdge = defaultMaxEdge,
                                      qsizetype cacheBytes = 16 * 1024 * 1024);
    ~HistoryThumbnailProvider() override;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // The decode itself, on the calling thread (the cache is consulted and
    // filled). Null when the id is rejected or the file does not decode.
    QImage load(const QString& id, const QSize& requestedSize);

    int maxEdge() const { return maxEdge_; }
    // The thread the most recent decode ran on (for checking where work runs).
    QThread* lastDecodeThread() const { return lastDecodeThread_.load(); }
    int decodeCount() const { return decodeCount_.load(); }

private:
    QString resolve(const QString& id) const;

    const QString baseDirectory_;
    const int maxEdge_;
    QThreadPool pool_;
    QMutex cacheMutex_;
    QCache<QString, QImage> cache_;
    std::atomic<QThread*> lastDecodeThread_{nullptr};
    std::atomic<int> decodeCount_{0};
};

} // namespace kestrel
