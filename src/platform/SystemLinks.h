#pragma once

#include <QUrl>

#include <functional>

namespace kestrel::systemlinks {

// Links from the media screens to the rest of the desktop. Main thread.

// The photo library's two folders: images go to Pictures/Kestrel, videos to
// Videos/Kestrel (PhotoLibrary).
enum class LibraryFolder { pictures, videos };

// Opens that folder of the photo library in the desktop's file manager when
// it exists or can be created; otherwise does nothing.
void openPhotosApp(LibraryFolder folder);

// Opens `url` with the desktop's handler (browser, mail client, ...);
// fire-and-forget: the outcome is not reported.
void openUrl(const QUrl& url);

// Opens this app's settings; the UI installs the handler (nothing until then).
void openAppSettings();

// Hooks: how a URL is opened (default: QDesktopServices), and what opening
// the app's settings does.
void setUrlOpener(std::function<bool(const QUrl&)> opener);
void setAppSettingsHandler(std::function<void()> handler);

} // namespace kestrel::systemlinks
