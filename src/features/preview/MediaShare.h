#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kestrel {

// The desktop's stand-ins for a phone's share sheet and system links, for the
// preview screens: open a file with an application the user picks, copy it
// for pasting into a chat or a file manager, show it in its folder, open the
// photo-library folder and the app's own settings.
//
// Main thread only. The D-Bus calls are asynchronous; their fallbacks run
// from the reply (or its error) on the main thread, and nothing waits.
class MediaShare : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Where a preview's captures are saved: its Photos button opens that folder.
    enum class LibraryFolder { Pictures, Videos };
    Q_ENUM(LibraryFolder)

    explicit MediaShare(QObject* parent = nullptr);
    static MediaShare* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Puts the file on the clipboard as text/uri-list (plus its path as text),
    // and `image` as image data when it is given (photos).
    Q_INVOKABLE bool copyFile(const QString& pathOrUrl, const QImage& image = QImage());
    // The desktop portal's OpenFile with the application chooser; the
    // default handler when there is no portal or it refuses.
    Q_INVOKABLE void openWith(const QString& pathOrUrl);
    // The file manager's ShowItems (selecting the file); the containing
    // folder when no file manager answers.
    Q_INVOKABLE void showInFolder(const QString& pathOrUrl);
    // The photo library's folder for pictures or for videos.
    Q_INVOKABLE void openLibraryFolder(kestrel::MediaShare::LibraryFolder folder);
    // The app's settings (the camera screen's settings sheet).
    Q_INVOKABLE void openAppSettings();

    // A file path from a path or a file URL.
    static QString localPath(const QString& pathOrUrl);
};

} // namespace kestrel
