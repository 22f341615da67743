#include "HistoryThumbnailProvider.h"

#include "core/services/HistoryEntry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutexLocker>
#include <QQuickTextureFactory>
#include <QRunnable>
#include <QThread>

namespace kestrel {

namespace {

// One request: decoded on the provider's pool, then finished() from that
// thread (the engine connects to it queued and only then reads the image).
// Not auto-deleted: the engine owns the response.
class ThumbnailResponse : public QQuickImageResponse, public QRunnable {
public:
    ThumbnailResponse(HistoryThumbnailProvider& provider, QString id, QSize requestedSize)
        : provider_(provider)
        , id_(std::move(id))
        , requestedSize_(requestedSize)
    {
        setAutoDelete(false);
    }

    void run() override
    {
        image_ = provider_.load(id_, requestedSize_);
        emit finished();
    }

    QQuickTextureFactory* textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(image_); }
    // A missing or undecodable file is an error, so the Image shows its
    // placeholder rather than an empty picture.
    QString errorString() const override { return image_.isNull() ? QStringLiteral("no thumbnail") : QString(); }

private:
    HistoryThumbnailProvider& provider_;
    const QString id_;
    const QSize requestedSize_;
    QImage image_;
};

} // namespace

HistoryThumbnailProvider::HistoryThumbnailProvider(QString baseDirectory, int maxEdge, qsizetype cacheBytes)
    : baseDirectory_(std::move(baseDirectory))
    , maxEdge_(std::max(1, maxEdge))
    , cache_(std::max<qsizetype>(1, cacheBytes / 1024)) // cost unit: KiB
{
    pool_.setMaxThreadCount(2);
    pool_.setObjectName(QStringLiteral("kestrel-thumb"));
}

HistoryThumbnailProvider::~HistoryThumbnailProvider()
{
    pool_.waitForDone();
}

QQuickImageResponse* HistoryThumbnailProvider::requestImageResponse(const QString& id, const QSize& requestedSize)
{
    auto* response = new ThumbnailResponse(*this, id, requestedSize);
    pool_.start(response);
    return response;
}

QImage HistoryThumbnailProvider::load(const QString& id, const QSize& requestedSize)
{
    const QString path = resolve(id);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile())
        return {};

    // The bound for this request: the size asked for, never above the cap.
    QSize bound(maxEdge_, maxEdge_);
    if (requestedSize.width() > 0)
        bound.setWidth(std::min(maxEdge_, requestedSize.width()));
    if (requestedSize.height() > 0)
        bound.setHeight(std::min(maxEdge_, requestedSize.height()));

    const QString key = QStringLiteral("%1|%2|%3x%4")
                            .arg(path)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(bound.width())
                            .arg(bound.height());
    {
        QMutexLocker lock(&cacheMutex_);
        if (const QImage* cached = cache_.object(key))
            return *cached;
    }

    lastDecodeThread_.store(QThread::currentThread());
    decodeCount_.fetch_add(1);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (source.isValid() && (source.width() > bound.width() || source.height() > bound.height()))
        // Scaled while decoding (the JPEG decoder reduces by DCT scaling), so
        // the full-size image is never held.
        reader.setScaledSize(source.scaled(bound, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > bound.width() || image.height() > bound.height())
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QMutexLocker lock(&cacheMutex_);
    cache_.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

QString HistoryThumbnailProvider::resolve(const QString& id) const
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 2 || !HistoryEntry::isCanonicalId(parts[0]) || !HistoryEntry::isPlainFileName(parts[1]))
        return {};
    return baseDirectory_ + QLatin1Char('/') + parts[0] + QLatin1Char('/') + parts[1];
}

} // namespace kestrel
