/*
 * Folders and URLs go out through one replaceable opener, settings requests through a handler that
 * starts empty; both live in function-local statics.
 */
#include "platform/SystemLinks.h"

#include "platform/PhotoLibrary.h"

#include <QDesktopServices>
#include <QDir>

namespace kestrel::systemlinks {

namespace {
// Returns a reference, so setUrlOpener() replaces the stored function itself.
std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}
std::function<void()>& appSettingsHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void openPhotosApp(LibraryFolder which)
{
    const PhotoLibrary& library = PhotoLibrary::shared();
    const QString folder = which == LibraryFolder::videos ? library.videosDirectory() : library.picturesDirectory();
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return;
    if (auto& opener = urlOpener())
        opener(QUrl::fromLocalFile(folder));
}

void openUrl(const QUrl& url)
{
    // Calling an empty std::function would throw, so it is tested first.
    if (auto& opener = urlOpener(); opener && url.isValid())
        opener(url);
}

void openAppSettings()
{
    if (auto& handler = appSettingsHandler())
        handler();
}

// An empty `opener` turns opening off; it does not bring back the QDesktopServices default.
void setUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener() = std::move(opener); }
void setAppSettingsHandler(std::function<void()> handler) { appSettingsHandler() = std::move(handler); }

} // namespace kestrel::systemlinks
