#pragma once

#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace kestrel {

// Photo-library access, numbered as the phone's photo library numbers it.
// Saving is allowed for `authorized` and `limited` only.
enum class PhotoAuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

// An error with the platform's shape: a domain, a code and a text for the user.
struct PlatformError {
    QString domain;
    long long code = 0;
    QString localizedDescription;
};

// What one change transaction asks for; filled by the caller's change block.
class PhotoLibraryChangeRequest {
public:
    struct Asset {
        enum class Kind { image, video } kind;
        QByteArray jpegData; // image: stored as is
        QString filePath;    // video: copied
    };

    void createImageAsset(QByteArray jpegData) { assets_.push_back({Asset::Kind::image, std::move(jpegData), {}}); }
    void createVideoAsset(QString filePath) { assets_.push_back({Asset::Kind::video, {}, std::move(filePath)}); }
    const std::vector<Asset>& assets() const { return assets_; }

private:
    std::vector<Asset> assets_;
};

// The user's photo library on a desktop: images go to the Pictures folder and
// videos to the Videos folder, each under "Kestrel/".
//
// There is no prompt: the status is `authorized` when both folders exist or
// can be created and are writable, `denied` otherwise, never `notDetermined`.
// A change transaction writes each new file under a free name (an existing
// file is never overwritten) through a temporary file and a rename, so a
// reader never sees a half-written picture; when one asset of a transaction
// fails, the ones already written are removed again.
//
// Thread-safe. Completions run on the library's own queue.
class PhotoLibrary {
public:
    PhotoLibrary(QString picturesDirectory, QString videosDirectory);

    // The library on the user's folders (QStandardPaths), created on first use.
    static PhotoLibrary& shared();

    const QString& picturesDirectory() const { return picturesDirectory_; }
    const QString& videosDirectory() const { return videosDirectory_; }

    // Creates the folders when missing.
    PhotoAuthorizationStatus authorizationStatus() const;
    void requestAuthorization(std::function<void(PhotoAuthorizationStatus)> completion);

    // Runs `changes` on the library's queue to collect the assets, writes them,
    // then calls `completion(success, error)` there. `savedFiles` (if given)
    // receives the paths written. Errors use the domain "PhotoLibrary".
    void performChanges(std::function<void(PhotoLibraryChangeRequest&)> changes,
                        std::function<void(bool, std::optional<PlatformError>)> completion,
                        std::function<void(const QStringList&)> savedFiles = {});

private:
    QString picturesDirectory_;
    QString videosDirectory_;
    SerialQueue queue_;
};

} // namespace kestrel
