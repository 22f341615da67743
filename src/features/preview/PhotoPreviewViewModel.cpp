/*
 * Presents a set of photos, given as images in memory or as files, as a list of titled pages, and
 * saves or copies the selected one. setImages() sorts the input into pages; if files are among
 * them, a pool job tests that they decode before showPages() publishes the list. Saving runs
 * asynchronously and reports through saved(), which drives the toast and the error alert. Each
 * setImages() call raises generation_, and late results carry the number they started with, so
 * they cannot touch a newer list. Pool jobs work on copies and post back to the main thread before
 * using the model.
 */
#include "features/preview/PhotoPreviewViewModel.h"

#include "core/services/JpegCodec.h"
#include "core/services/MediaSaveService.h"
#include "features/app/AppServices.h"
#include "features/preview/MediaShare.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <cstring>

namespace kestrel {

namespace {

// A BGRA copy of `image` (premultiplied, as the capture code keeps them).
ConstPixelBufferRef bufferFrom(const QImage& source)
{
    if (source.isNull())
        return nullptr;
    // The conversion guarantees 4 bytes per pixel, which the row size below relies on.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::bgra, image.width(), image.height());
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 4;
    // Copied row by row, because the two sides may pad their rows differently.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer->data(0) + static_cast<std::ptrdiff_t>(y) * buffer->stride(0), image.constScanLine(y),
                    rowBytes);
    return buffer;
}

// Whether the file holds a picture that decodes: its header and its data,
// read at a reduced size (JPEG decodes scaled), the file left as it is.
bool decodes(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // A 4000×3000 picture is read at 256×192. Smaller pictures, and those whose size the header
    // does not tell, are read unscaled.
    if (size.isValid() && (size.width() > 256 || size.height() > 256))
        reader.setScaledSize(size.scaled(256, 256, Qt::KeepAspectRatio));
    return !reader.read().isNull();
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

QString PhotoPreviewViewModel::titleKeyForFile(const QString& path)
{
    // The comparison ignores case and the last suffix only: "Full.JPG" matches "full", but
    // "full.v2.jpg" does not. The empty result lets showPages() choose the general photo title.
    const QString name = QFileInfo(path).completeBaseName().toLower();
    if (name == QLatin1String("composed"))
        return QStringLiteral("export.title.composited");
    if (name == QLatin1String("full"))
        return QStringLiteral("export.title.fullscreen");
    if (name == QLatin1String("pip"))
        return QStringLiteral("export.title.pip");
    return {};
}

void PhotoPreviewViewModel::setImages(const QVariantList& images)
{
    input_ = images;
    // Raised even for a list without files, so that a decode check still running for the previous
    // list is discarded.
    const int generation = ++generation_;
    std::vector<Page> pages;
    bool anyFile = false;
    for (const QVariant& value : images) {
        if (value.metaType() == QMetaType::fromType<QImage>()) {
            const QImage image = value.value<QImage>();
            if (!image.isNull()) {
                Page page;
                page.image = image;
                pages.push_back(std::move(page));
            }
            continue;
        }
        const QString path = value.metaType() == QMetaType::fromType<QUrl>()
                                 ? MediaShare::localPath(value.toUrl().toString())
                                 : MediaShare::localPath(value.toString());
        if (!path.isEmpty()) {
            Page page;
            page.path = path;
            pages.push_back(std::move(page));
            anyFile = true;
        }
    }
    if (!anyFile) {
        showPages(std::move(pages));
        return;
    }
    // Nothing shows until every file is known to decode: a blank page never
    // shows, and no page moves under another's title once shown.
    beginResetModel();
    pages_.clear();
    loading_ = true;
    endResetModel();
    emit imagesChanged();
    QPointer<PhotoPreviewViewModel> self(this);
    // The job owns its pages and only passes `self` along; the model itself is not touched on the
    // pool thread.
    QThreadPool::globalInstance()->start([self, generation, pages = std::move(pages)]() mutable {
        std::vector<Page> kept;
        for (Page& page : pages) {
            // Pages already in memory need no check, and the order of those kept is unchanged.
            if (!page.image.isNull() || decodes(page.path))
                kept.push_back(std::move(page));
        }
        // Posting to the application object gets the result to the main thread even if the model
        // is gone by then; `self` is tested there.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, kept = std::move(kept)]() mutable {
            if (self && self->generation_ == generation)
                self->showPages(std::move(kept));
        });
    });
}

void PhotoPreviewViewModel::showPages(std::vector<Page> pages)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Page& page = pages[i];
        // A file is titled by its name wherever it stands, an image by its position: "full.jpg" in
        // row 0 is the full-screen page, while an image in row 0 is the composited one.
        if (page.image.isNull()) {
            page.titleKey = titleKeyForFile(page.path);
            if (page.titleKey.isEmpty())
                page.titleKey = titleKeyAt(-1); // a photo
        } else {
            page.titleKey = titleKeyAt(static_cast<int>(i));
        }
    }
    beginResetModel();
    pages_ = std::move(pages);
    loading_ = false;
    endResetModel();
    emit imagesChanged();
    // Either branch emits selectionChanged once, since setSelection() stays silent when the value
    // is the same.
    if (selection_ != 0)
        setSelection(0);
    else
        emit selectionChanged(); // the title of page 0 may be another now
}

QString PhotoPreviewViewModel::titleKey() const
{
    // The fallback gives a title while there is no current page, for example during loading.
    return hasCurrent() ? pages_[selection_].titleKey : titleKeyAt(selection_);
}

void PhotoPreviewViewModel::setSelection(int selection)
{
    if (selection_ == selection)
        return;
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
    // The image decides, not the path: currentFile() also gives an image page a path, and that
    // page must still be shown from memory.
    const bool isFile = page.image.isNull();
    switch (role) {
    case SourceRole:
        return isFile ? QUrl::fromLocalFile(page.path) : QUrl();
    case ImageRole:
        return page.image;
    case IsFileRole:
        return isFile;
    case TitleKeyRole:
        return page.titleKey;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhotoPreviewViewModel::roleNames() const
{
    return {{SourceRole, "source"}, {ImageRole, "image"}, {IsFileRole, "isFile"}, {TitleKeyRole, "titleKey"}};
}

void PhotoPreviewViewModel::saveCurrent()
{
    if (!hasCurrent())
        return;
    Page& page = pages_[selection_];
    // The flag belongs to the page, so a new list starts with nothing marked as saved.
    if (page.saved) {
        presentSavedToast(SaveOutcome::AlreadySaved);
        return;
    }
    if (page.saving)
        return; // the save under way tells how it went
    // Set before any asynchronous work, so that a second press returns above; saved() clears it on
    // success and on failure.
    page.saving = true;
    const MediaSaveService* saver = &this->saver();
    QPointer<PhotoPreviewViewModel> self(this);
    // Generation and row are captured by value, because the user may turn the page or the list may
    // be replaced before the save ends.
    auto finish = [self, generation = generation_, index = selection_](const MediaSaveResult& result) {
        if (self)
            self->saved(generation, index, result.error);
    };
    if (!page.image.isNull()) {
        saver->saveImage(bufferFrom(page.image)).then(this, finish);
        return;
    }
    // A file page: read and convert on the pool, save from the main thread.
    const QString path = page.path;
    QThreadPool::globalInstance()->start([self, saver, path, finish] {
        QImageReader reader(path);
        // Applies the orientation stored in the file, since the pixel buffer carries no such
        // metadata.
        reader.setAutoTransform(true);
        ConstPixelBufferRef buffer = bufferFrom(reader.read());
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, saver, buffer, finish, path] {
            if (!self)
                return;
            // An unreadable file takes the same route as a failed save, so the page's saving flag
            // is cleared and the alert appears.
            if (!buffer) {
                finish(MediaSaveResult{MediaSaveError::saveFailed(QFileInfo(path).fileName())});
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
    // Covers file pages and image pages exported earlier, so repeated copies reuse one JPEG.
    if (!page.path.isEmpty() || page.image.isNull())
        return page.path;
    const QString folder = paths::shareDirectory();
    if (!QDir().mkpath(folder))
        return {};
    const ConstPixelBufferRef buffer = bufferFrom(page.image);
    const std::optional<QByteArray> jpeg = buffer ? jpeg::encode(*buffer, 0.92) : std::nullopt;
    if (!jpeg)
        return {};
    // The last part of the title key and eight hex digits form the name, such as
    // "pip-1a2b3c4d.jpg", so that exports of different pages do not collide.
    const QString path = folder + QStringLiteral("/%1-%2.jpg")
                                      .arg(titleKeyAt(selection_).section(QLatin1Char('.'), -1),
                                           QUuid::createUuid().toString(QUuid::Id128).left(8));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*jpeg) != jpeg->size())
        return {};
    // Remembered only after the write above succeeded; after a failure the next call tries again
    // under a new name.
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
    // A file page is decoded here, on the calling thread, so that the clipboard gets pixels as
    // well as the path.
    const QImage image = page.image.isNull() ? QImage(path) : page.image;
    // A temporary is enough because copyFile() finishes before it returns and leaves no callback
    // tied to the object.
    MediaShare share;
    return share.copyFile(path, image);
}

void PhotoPreviewViewModel::saved(int generation, int index, const std::optional<MediaSaveError>& error)
{
    // The page, unless the list was replaced meanwhile.
    Page* page = generation == generation_ && index >= 0 && index < count() ? &pages_[index] : nullptr;
    if (page)
        page->saving = false;
    // The outcome is reported even when the page is gone, since the user did ask for that save.
    if (error) {
        saveErrorMessage_ = error->localizedDescription();
        if (showSaveError_)
            emit showSaveErrorChanged(); // a new message in the open alert
        else
            setShowSaveError(true);
        return;
    }
    if (page)
        page->saved = true;
    presentSavedToast(SaveOutcome::Saved);
}

void PhotoPreviewViewModel::presentSavedToast(SaveOutcome outcome)
{
    // With the toast already visible, setShowSavedToast(true) emits nothing, so a change of
    // outcome has to be signalled here.
    if (saveOutcome_ != outcome) {
        saveOutcome_ = outcome;
        if (showSavedToast_)
            emit showSavedToastChanged(); // the shown toast's text changes
    }
    setShowSavedToast(true);
    // Starting a running timer begins its 1200 ms again, so each save shows the toast for the full
    // time.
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
    // A saver set on this object comes first, then the one of the running app's services, then the
    // shared one.
    if (saver_)
        return *saver_;
    if (AppServices* services = AppServices::instance())
        return services->mediaSaver();
    return MediaSaveService::shared();
}

} // namespace kestrel
