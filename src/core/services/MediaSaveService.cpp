/*
 * Runs a photo library save as a chain of callbacks and exposes the outcome as a QFuture.
 * saveImage and saveVideo build a change block and pass it to save, which authorises first, then
 * runs the block through change, and turns any error into a MediaSaveError. authorize and change
 * are the places where the injected hooks are called, and both shield the caller from a hook that
 * completes twice. The public methods differ mainly in which of these steps they wrap in a future.
 */
#include "core/services/MediaSaveService.h"

#include "core/services/JpegCodec.h"
#include "core/services/MediaStorageWorker.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QPromise>

#include <atomic>
#include <memory>

namespace kestrel {

namespace {
using log::Category;

// Limited access counts as enough; any other status ends the save as permissionDenied.
bool allowsSaving(PhotoAuthorizationStatus status)
{
    return status == PhotoAuthorizationStatus::authorized || status == PhotoAuthorizationStatus::limited;
}

// Wraps a completion so that only its first call gets through.
template <typename... Args>
std::function<void(Args...)> once(std::function<void(Args...)> completion)
{
    // The flag is shared because std::function may be copied, and all copies must count as one.
    // The atomic exchange lets a single caller through even when two threads complete at the same
    // moment.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, completion = std::move(completion)](Args... args) {
        if (!called->exchange(true))
            completion(std::move(args)...);
    };
}

template <typename T>
std::pair<QFuture<T>, std::function<void(T)>> futureAndFulfil()
{
    // QPromise can only be moved, while std::function needs a target it can copy, hence the shared
    // pointer. The promise lives as long as some copy of the callback does.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto future = promise->future();
    return {future, [promise](T value) {
                promise->addResult(std::move(value));
                promise->finish();
            }};
}

// Stands in when a change fails without an error, so that a failure is not mistaken for the empty
// optional that means success.
PlatformError unspecifiedError()
{
    return {QStringLiteral("MediaSaveService"), -1,
            QStringLiteral("The operation couldn\u2019t be completed. (MediaSaveService error -1.)")};
}

} // namespace

MediaSaveService::MediaSaveService(AuthorizationStatusProvider authorizationStatusProvider,
                                   AuthorizationRequester authorizationRequester,
                                   PerformChangesHandler performChangesHandler)
    : authorizationStatusProvider_(std::move(authorizationStatusProvider))
    , authorizationRequester_(std::move(authorizationRequester))
    , performChangesHandler_(std::move(performChangesHandler))
{
}

MediaSaveService MediaSaveService::forLibrary(PhotoLibrary& library)
{
    // The hooks hold the library by reference, so it must outlive this service and its copies,
    // including the copy that save keeps for a pending callback.
    return MediaSaveService([&library] { return library.authorizationStatus(); },
                            [&library](std::function<void(PhotoAuthorizationStatus)> completion) {
                                library.requestAuthorization(std::move(completion));
                            },
                            [&library](ChangeBlock changes,
                                       std::function<void(bool, std::optional<PlatformError>)> completion) {
                                library.performChanges(std::move(changes), std::move(completion));
                            });
}

const MediaSaveService& MediaSaveService::shared()
{
    static const MediaSaveService service = forLibrary(PhotoLibrary::shared());
    return service;
}

void MediaSaveService::authorize(std::function<void(PhotoAuthorizationStatus)> completion) const
{
    // A status that is already determined completes on the calling thread before this returns, so
    // callers must be ready for their callback to run at once. Only the requester's path needs the
    // once guard.
    const auto status = authorizationStatusProvider_();
    if (status != PhotoAuthorizationStatus::notDetermined) {
        completion(status);
        return;
    }
    authorizationRequester_(once(std::move(completion)));
}

void MediaSaveService::change(ChangeBlock changes, std::function<void(std::optional<PlatformError>)> completion) const
{
    performChangesHandler_(std::move(changes),
                           once(std::function<void(bool, std::optional<PlatformError>)>(
                               [completion = std::move(completion)](bool success, std::optional<PlatformError> error) {
                                   // The success flag decides: an error delivered along with
                                   // success is dropped.
                                   if (success)
                                       completion(std::nullopt);
                                   else
                                       completion(error ? std::move(error) : unspecifiedError());
                               })));
}

QFuture<PhotoAuthorizationStatus> MediaSaveService::ensureReadWriteAuthorization() const
{
    auto [future, fulfil] = futureAndFulfil<PhotoAuthorizationStatus>();
    // With a determined status the future is already finished when it is returned.
    authorize(fulfil);
    return future;
}

QFuture<std::optional<PlatformError>> MediaSaveService::performChanges(ChangeBlock changes) const
{
    auto [future, fulfil] = futureAndFulfil<std::optional<PlatformError>>();
    change(std::move(changes), fulfil);
    return future;
}

// Steps shared by both saves once the source is known to be there:
// authorise, run the change, map and log the outcome.
void MediaSaveService::save(const char* what, ChangeBlock changes, std::function<void(MediaSaveResult)> completion) const
{
    // The hooks may complete after this value is gone: the continuation keeps its own copy.
    auto self = std::make_shared<MediaSaveService>(*this);
    // Owned copy of the name, since the callbacks may run later. It is joined into the log format
    // strings below, so it must not contain a percent sign.
    const std::string subject = what;
    // The lambda is mutable because it moves the change block out when it runs. It can therefore
    // work only once, which authorize ensures.
    authorize([self, subject, changes = std::move(changes), completion = std::move(completion)](
                  PhotoAuthorizationStatus status) mutable {
        log::info(Category::media, "Photos authorization status=%{public}ld", static_cast<long>(status));
        if (!allowsSaving(status)) {
            completion({MediaSaveError::permissionDenied()});
            return;
        }
        self->change(std::move(changes), [subject, completion](std::optional<PlatformError> error) {
            if (error) {
                log::error(Category::media, "Save " + subject + " failed domain=%{public}s code=%ld",
                           error->domain.toStdString(), static_cast<long>(error->code));
                // The platform's domain and code go to the log only; the user's message is built
                // from its description.
                completion({MediaSaveError::saveFailed(error->localizedDescription)});
                return;
            }
            log::notice(Category::media, "Save " + subject + " succeeded");
            completion({});
        });
    });
}

QFuture<MediaSaveResult> MediaSaveService::saveImage(ConstPixelBufferRef image) const
{
    auto [future, fulfil] = futureAndFulfil<MediaSaveResult>();
    log::info(Category::media, "Save image requested");
    // Encoding happens inside the change block, so a denied save never pays for it. The captured
    // reference keeps the pixels alive until then.
    save("image",
         [image = std::move(image)](PhotoLibraryChangeRequest& request) {
             // An image that cannot be encoded becomes an empty asset, which the library refuses.
             auto data = image ? jpeg::encode(*image, imageQuality) : std::nullopt;
             request.createImageAsset(data.value_or(QByteArray()));
         },
         fulfil);
    return future;
}

QFuture<MediaSaveResult> MediaSaveService::saveVideo(const QString& filePath) const
{
    auto [future, fulfil] = futureAndFulfil<MediaSaveResult>();
    log::info(Category::media, "Save video requested");
    // The movie itself, never what a symbolic link in its place points at:
    // history items are read back from disk and are not trusted.
    if (filePath.isEmpty() || !MediaStorageWorker::isRegularFile(filePath)) {
        log::error(Category::media, "Save video failed: source file missing or not a regular file");
        fulfil({MediaSaveError::invalidVideo()});
        return future;
    }
    // The block captures the path by value because it may run after the caller's string is gone.
    save("video", [filePath](PhotoLibraryChangeRequest& request) { request.createVideoAsset(filePath); }, fulfil);
    return future;
}

} // namespace kestrel
