/*
 * Saves images and videos into two user folders, treating each group of assets as one transaction.
 * The caller's block fills a request on the library's queue, then each asset is written to a
 * hidden temporary file and renamed to a free, time-stamped name. The paths finished so far are
 * remembered, so a failure on a later asset can remove them. Success reports the paths first and
 * the completion after.
 */
#include "platform/PhotoLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

namespace kestrel {

namespace {

bool usableDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

PlatformError libraryError(long long code, const QString& description)
{
    return {QStringLiteral("PhotoLibrary"), code, description};
}

// Moves `temporary` to a free name "<stem>[ N].<suffix>" in `folder` without
// replacing anything (a rename never overwrites here). Empty on failure.
QString moveToFreeName(const QString& temporary, const QString& folder, const QString& stem, const QString& suffix)
{
    // The first try has no number: "stem.jpg", then "stem 2.jpg", up to "stem 1000.jpg". After
    // that the result is empty and the caller treats it as a failed write.
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? QStringLiteral("%1.%2").arg(stem, suffix)
                                    : QStringLiteral("%1 %2.%3").arg(stem).arg(n).arg(suffix);
        const QString candidate = folder + u'/' + name;
        // exists() follows links and reports false for a dangling one, so links are tested
        // separately to keep their names from counting as free.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        // QFile::rename refuses an existing target, so a name taken since the check above just
        // leads to the next number.
        if (QFile::rename(temporary, candidate))
            return candidate;
    }
    return {};
}

// Keeps a short alphanumeric extension in lower case, so "clip.MOV" gives "mov"; a missing, longer
// or unusual one becomes "mp4".
QString videoSuffix(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,5}$"));
    const QString suffix = QFileInfo(path).suffix().toLower();
    return plain.match(suffix).hasMatch() ? suffix : QStringLiteral("mp4");
}

} // namespace

PhotoLibrary::PhotoLibrary(QString picturesDirectory, QString videosDirectory)
    : picturesDirectory_(std::move(picturesDirectory))
    , videosDirectory_(std::move(videosDirectory))
    , queue_("photo.library.queue")
{
}

PhotoLibrary& PhotoLibrary::shared()
{
    static PhotoLibrary library(
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Kestrel"),
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Kestrel"));
    return library;
}

// Not a pure query: checking a folder creates it when it is missing. The videos folder isn't tried
// when the pictures folder already fails.
PhotoAuthorizationStatus PhotoLibrary::authorizationStatus() const
{
    return usableDirectory(picturesDirectory_) && usableDirectory(videosDirectory_) ? PhotoAuthorizationStatus::authorized
                                                                                    : PhotoAuthorizationStatus::denied;
}

void PhotoLibrary::requestAuthorization(std::function<void(PhotoAuthorizationStatus)> completion)
{
    queue_.async([this, completion = std::move(completion)] { completion(authorizationStatus()); });
}

void PhotoLibrary::performChanges(std::function<void(PhotoLibraryChangeRequest&)> changes,
                                  std::function<void(bool, std::optional<PlatformError>)> completion,
                                  std::function<void(const QStringList&)> savedFiles)
{
    queue_.async([this, changes = std::move(changes), completion = std::move(completion),
                  savedFiles = std::move(savedFiles)] {
        PhotoLibraryChangeRequest request;
        // Runs before the authorization check, so the caller's block is executed even when saving
        // is then refused.
        changes(request);
        QStringList written;
        // Undoes the transaction by deleting the files already renamed into place, then reports
        // the error. Each caller must return right after it, or the completion would run twice.
        const auto fail = [&](const PlatformError& error) {
            for (const auto& path : written)
                QFile::remove(path);
            completion(false, error);
        };
        if (authorizationStatus() != PhotoAuthorizationStatus::authorized) {
            fail(libraryError(2, QStringLiteral("The photo library folders cannot be written.")));
            return;
        }
        // Taken once, so all assets of a transaction share the stem; two images become "stem.jpg"
        // and "stem 2.jpg" if those names are free.
        const QString stem = QStringLiteral("Kestrel ")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
        for (const auto& asset : request.assets()) {
            const bool image = asset.kind == PhotoLibraryChangeRequest::Asset::Kind::image;
            const QString folder = image ? picturesDirectory_ : videosDirectory_;
            // Hidden temporary name in the destination folder, so the final rename is atomic.
            const QString temporary = folder + QStringLiteral("/.kestrel-")
                + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
            bool ok = false;
            if (image) {
                if (asset.jpegData.isEmpty()) {
                    fail(libraryError(3, QStringLiteral("The image could not be encoded.")));
                    return;
                }
                QFile file(temporary);
                // NewOnly refuses to open an existing file. A short write or a failed flush counts
                // as failure, so a truncated image never gets a final name. The file closes at the
                // end of this block, before the rename.
                ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                    && file.write(asset.jpegData) == asset.jpegData.size() && file.flush();
            } else {
                if (!QFileInfo(asset.filePath).isFile()) {
                    fail(libraryError(4, QStringLiteral("The video file is missing.")));
                    return;
                }
                ok = QFile::copy(asset.filePath, temporary);
            }
            // An empty name stands for both a failed write and a failed rename, so the cleanup
            // below covers the two cases.
            const QString final = ok ? moveToFreeName(temporary, folder, stem,
                                                      image ? QStringLiteral("jpg") : videoSuffix(asset.filePath))
                                     : QString();
            if (final.isEmpty()) {
                // The temporary file isn't in the written list, so fail() wouldn't remove it.
                QFile::remove(temporary);
                fail(libraryError(5, QStringLiteral("The file could not be written to %1.").arg(folder)));
                return;
            }
            written.push_back(final);
        }
        if (savedFiles)
            savedFiles(written);
        // A request without assets also ends here, as a success with no paths.
        completion(true, std::nullopt);
    });
}

} // namespace kestrel
