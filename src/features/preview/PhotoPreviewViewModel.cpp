/*
 * Holds a list of photo pages and saves, exports or copies the selected one. setImages() turns
 * each input value into a page with either an image or a path, and the view reads the pages
 * through the model roles. Saving converts the page to a pixel buffer, hands it to the save
 * service and ends in saved(), which raises the toast or the error alert. Copying goes through
 * currentFile(), which gives an in-memory page a file on first use and remembers its path in the
 * page.
 */
#include "features/preview/PhotoPreviewViewModel.h"

#include "core/services/JpegCodec.h"
#include "core/services/MediaSaveService.h"
#include "features/app/AppServices.h"
#include "features/preview/MediaShare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <cstring>

namespace kestrel {

namespace {

// A BGRA copy of `image` (premultiplied, as the capture code keeps them).
ConstPixelBufferRef bufferFrom(const QImage& source)
{
    // An unreadable file gives a null image, so the null result is how saveCurrent() notices a
    // failed read.
    if (source.isNull())
        return nullptr;
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::bgra, image.width(), image.height());
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
    // Copied row by row because the two strides may differ; only the width * 4 bytes of pixels are
    // taken, not the padding.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer->data(0) + static_cast<std::ptrdiff_t>(y) * buffer->stride(0), image.constScanLine(y),
                    rowBytes);
    return buffer;
}

} // namespace

PhotoPreviewViewModel::PhotoPreviewViewModel(QObject* parent)
    : QAbstractListModel(parent)
{
    toastTimer_.setSingleShot(true);
    toastTimer_.setInterval(std::chrono::milliseconds(1200));
    connect(&toastTimer_, &QTimer::timeout, this, [this] { setShowSavedToast(false); });
}

PhotoPreviewViewModel::~PhotoPreviewViewModel() = default;

QString PhotoPreviewViewModel::titleKeyAt(int page)
{
    switch (page) {
    case 0:
        return QStringLiteral("export.title.composited");
    case 1:
        return QStringLiteral("export.title.fullscreen");
    case 2:
        return QStringLiteral("export.title.pip");
    default:
        return QStringLiteral("export.title.photo");
    }
}

void PhotoPreviewViewModel::setImages(const QVariantList& images)
{
    beginResetModel();
    input_ = images;
    pages_.clear();
    for (const QVariant& value : images) {
        // Images are recognised by their exact type; any other value is read as a URL or a string.
        if (value.metaType() == QMetaType::fromType<QImage>()) {
            const QImage image = value.value<QImage>();
            if (!image.isNull())
                pages_.push_back(Page{image, {}});
            continue;
        }
        const QString path = value.metaType() == QMetaType::fromType<QUrl>()
                                 ? MediaShare::localPath(value.toUrl().toString())
                                 : MediaShare::localPath(value.toString());
        if (!path.isEmpty())
            pages_.push_back(Page{{}, path});
    }
    endResetModel();
    emit imagesChanged();
    setSelection(0);
}

void PhotoPreviewViewModel::setSelection(int selection)
{
    if (selection_ == selection)
        return;
    // Any value is stored, even one out of range; saveCurrent(), currentFile() and copyCurrent()
    // check hasCurrent() before they index pages_.
    selection_ = selection;
    emit selectionChanged();
}

void PhotoPreviewViewModel::setShowSaveError(bool show)
{
    if (showSaveError_ == show)
        return;
    showSaveError_ = show;
    emit showSaveErrorChanged();
}

int PhotoPreviewViewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PhotoPreviewViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Page& page = pages_[index.row()];
    // Decided by the image, not the path: currentFile() also gives in-memory pages a path, and
    // they must go on being shown from memory.
    const bool isFile = page.image.isNull();
    switch (role) {
    case SourceRole:
        return isFile ? QUrl::fromLocalFile(page.path) : QUrl();
    case ImageRole:
        return page.image;
    case IsFileRole:
        return isFile;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhotoPreviewViewModel::roleNames() const
{
    return {{SourceRole, "source"}, {ImageRole, "image"}, {IsFileRole, "isFile"}};
}

void PhotoPreviewViewModel::saveCurrent()
{
    if (!hasCurrent())
        return;
    const Page& page = pages_[selection_];
    const MediaSaveService* saver = &this->saver();
    // The save may finish after this model is destroyed, so the callbacks hold a guarded pointer
    // and test it before use.
    QPointer<PhotoPreviewViewModel> self(this);
    auto finish = [self](const MediaSaveResult& result) {
        if (self)
            self->saved(result.error);
    };
    if (!page.image.isNull()) {
        saver->saveImage(bufferFrom(page.image)).then(this, finish);
        return;
    }
    // A file page: read and convert on the pool, save from the main thread.
    const QString path = page.path;
    // The task copies the path and does not touch pages_, which may be replaced while it runs.
    QThreadPool::globalInstance()->start([self, saver, path, finish] {
        QImageReader reader(path);
        // Applies the orientation stored in the file, so the pixels handed to the saver are
        // already upright.
        reader.setAutoTransform(true);
        ConstPixelBufferRef buffer = bufferFrom(reader.read());
        // Posted to the application object, since the model may be gone by now; self is tested
        // only once back on the main thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, saver, buffer, finish, path] {
            if (!self)
                return;
            if (!buffer) {
                self->saved(MediaSaveError::saveFailed(QFileInfo(path).fileName()));
                return;
            }
            saver->saveImage(buffer).then(self.data(), finish);
        });
    });
}

QString PhotoPreviewViewModel::currentFile()
{
    if (!hasCurrent())
        return {};
    Page& page = pages_[selection_];
    // True for a file page and for an in-memory page already exported, so repeated sharing uses
    // the same file.
    if (!page.path.isEmpty() || page.image.isNull())
        return page.path;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/share");
    if (!QDir().mkpath(folder))
        return {};
    const ConstPixelBufferRef buffer = bufferFrom(page.image);
    const std::optional<QByteArray> jpeg = buffer ? jpeg::encode(*buffer, 0.92) : std::nullopt;
    if (!jpeg)
        return {};
    // The last part of the title key plus eight random hex digits, such as pip-1a2b3c4d.jpg for
    // page 2, so pages and captures don't overwrite each other.
    const QString path = folder + QStringLiteral("/%1-%2.jpg")
                                      .arg(titleKeyAt(selection_).section(QLatin1Char('.'), -1),
                                           QUuid::createUuid().toString(QUuid::Id128).left(8));
    QFile file(path);
    // A short write counts as failure; page.path stays empty, so the next call tries again with a
    // new name.
    if (!file.open(QIODevice::WriteOnly) || file.write(*jpeg) != jpeg->size())
        return {};
    page.path = path;
    return path;
}

bool PhotoPreviewViewModel::copyCurrent()
{
    if (!hasCurrent())
        return false;
    const QString path = currentFile();
    if (path.isEmpty())
        return false;
    const Page& page = pages_[selection_];
    // A file page is decoded here, on the calling thread. If that fails the image is null, the
    // same as copyFile()'s default, and the path is still passed on.
    const QImage image = page.image.isNull() ? QImage(path) : page.image;
    MediaShare share;
    return share.copyFile(path, image);
}

void PhotoPreviewViewModel::saved(const std::optional<MediaSaveError>& error)
{
    if (error) {
        saveErrorMessage_ = error->localizedDescription();
        // setShowSaveError(true) does nothing while the alert is open, so the signal, which also
        // announces the message, is emitted directly.
        if (showSaveError_)
            emit showSaveErrorChanged(); // a new message in the open alert
        else
            setShowSaveError(true);
        return;
    }
    setShowSavedToast(true);
    // Restarts a running timer: a second save 0.8 s after the first keeps the toast up until 2.0
    // s.
    toastTimer_.start();
}

void PhotoPreviewViewModel::setShowSavedToast(bool show)
{
    if (showSavedToast_ == show)
        return;
    showSavedToast_ = show;
    emit showSavedToastChanged();
}

const MediaSaveService& PhotoPreviewViewModel::saver() const
{
    // Looked up for each save, so a saver set later applies from the next save on.
    if (saver_)
        return *saver_;
    if (AppServices* services = AppServices::instance())
        return services->mediaSaver();
    return MediaSaveService::shared();
}

} // namespace kestrel
