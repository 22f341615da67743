#pragma once

#include "core/services/MediaSaveError.h"
#include "platform/PhotoLibrary.h"
#include "platform/media/PixelBuffer.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace kestrel {

// Success, or the reason saving failed.
struct MediaSaveResult {
    std::optional<MediaSaveError> error;
    bool succeeded() const { return !error; }
};

// Writes captured media into the photo library.
//
// The three platform hooks are injected so that the save logic (authorisation,
// file checks, error mapping, logging) runs without a photo library in tests;
// shared() uses PhotoLibrary::shared(). Holds no mutable state: any thread may
// call it. Results finish on whatever thread the hooks complete on (the
// library's queue for the real one); callers hop to the main thread themselves.
// A hook's completion is honoured once; later calls are ignored.
class MediaSaveService {
public:
    using ChangeBlock = std::function<void(PhotoLibraryChangeRequest&)>;
    using AuthorizationStatusProvider = std::function<PhotoAuthorizationStatus()>;
    using AuthorizationRequester = std::function<void(std::function<void(PhotoAuthorizationStatus)>)>;
    using PerformChangesHandler =
        std::function<void(ChangeBlock, std::function<void(bool, std::optional<PlatformError>)>)>;

    MediaSaveService(AuthorizationStatusProvider authorizationStatusProvider,
                     AuthorizationRequester authorizationRequester, PerformChangesHandler performChangesHandler);

    static const MediaSaveService& shared();
    // A service on `library`'s hooks.
    static MediaSaveService forLibrary(PhotoLibrary& library);

    // The current status; asks once through the requester only while it is not determined.
    QFuture<PhotoAuthorizationStatus> ensureReadWriteAuthorization() const;

    // Runs `changes` as one transaction. Nothing on success; the error on
    // failure ("MediaSaveService", -1 when the handler gives none).
    QFuture<std::optional<PlatformError>> performChanges(ChangeBlock changes) const;

    // Saves one image (encoded as JPEG at quality 0.92).
    QFuture<MediaSaveResult> saveImage(ConstPixelBufferRef image) const;
    // Saves one video file; a missing file fails with invalidVideo before any authorisation.
    QFuture<MediaSaveResult> saveVideo(const QString& filePath) const;

    static constexpr double imageQuality = 0.92;

private:
    void authorize(std::function<void(PhotoAuthorizationStatus)> completion) const;
    void change(ChangeBlock changes, std::function<void(std::optional<PlatformError>)> completion) const;
    void save(const char* what, ChangeBlock changes, std::function<void(MediaSaveResult)> completion) const;

    AuthorizationStatusProvider authorizationStatusProvider_;
    AuthorizationRequester authorizationRequester_;
    PerformChangesHandler performChangesHandler_;
};

} // namespace kestrel
