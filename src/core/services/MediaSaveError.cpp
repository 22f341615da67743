/*
 * Maps each kind of save failure to a localisation key and resolves it through one process-wide
 * lookup, which a mutex guards against being replaced while another thread fetches it.
 */
#include "core/services/MediaSaveError.h"

#include <mutex>

namespace kestrel {

namespace {
std::mutex lookupMutex;
MediaSaveError::LocalizedStringLookup& installedLookup()
{
    static MediaSaveError::LocalizedStringLookup lookup;
    return lookup;
}
} // namespace

QString MediaSaveError::descriptionKey() const
{
    switch (kind_) {
    case Kind::saveFailed: return QStringLiteral("media.save.could_not_save");
    case Kind::permissionDenied: return QStringLiteral("media.save.permission_denied");
    case Kind::invalidVideo: return QStringLiteral("media.save.invalid_video");
    }
    return {};
}

QString MediaSaveError::localizedDescription() const
{
    return localizedString(descriptionKey(), kind_ == Kind::saveFailed ? QStringList{message_} : QStringList{});
}

void MediaSaveError::setLocalizedStringLookup(LocalizedStringLookup lookup)
{
    std::lock_guard lock(lookupMutex);
    installedLookup() = std::move(lookup);
}

QString MediaSaveError::localizedString(const QString& key, const QStringList& arguments)
{
    // The lookup is copied under the lock and called after its release, so a slow one holds up no
    // other thread and one that calls back into this class does not deadlock.
    LocalizedStringLookup lookup;
    {
        std::lock_guard lock(lookupMutex);
        lookup = installedLookup();
    }
    return lookup ? lookup(key, arguments) : key;
}

} // namespace kestrel
