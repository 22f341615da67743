/*
 * Hands a local file to the desktop through the clipboard or a D-Bus call, and passes folder and
 * settings requests on to systemlinks. The file methods first reduce their argument to a path with
 * localPath(). openWith() and showInFolder() then build a message and give it to callOr() with a
 * simpler way to open the same thing, which runs if the bus call fails.
 */
#include "features/preview/MediaShare.h"

#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QUrl>
#include <QUuid>

namespace kestrel {

namespace {

// Sends `message` on the session bus; runs `fallback` when it cannot be sent
// or answers with an error.
void callOr(const QDBusMessage& message, QObject* context, std::function<void()> fallback)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus the fallback runs at once, before callOr() returns.
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    // A missing answer counts as an error after 5000 ms. The watcher is a child of `context`, so
    // destroying that object drops the pending fallback too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, fallback = std::move(fallback)] {
                         if (watcher->isError())
                             fallback();
                         // Deferred, because the watcher is still emitting the signal that runs
                         // this lambda.
                         watcher->deleteLater();
                     });
}

} // namespace

MediaShare::MediaShare(QObject* parent)
    : QObject(parent)
{
}

MediaShare* MediaShare::create(QQmlEngine*, QJSEngine*)
{
    return new MediaShare; // owned by the engine
}

QString MediaShare::localPath(const QString& pathOrUrl)
{
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

bool MediaShare::copyFile(const QString& pathOrUrl, const QImage& image)
{
    const QString path = localPath(pathOrUrl);
    if (path.isEmpty())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // Allocated after the early returns, so it always reaches the clipboard that will own it.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())});
    data->setText(path);
    if (!image.isNull())
        data->setImageData(image);
    clipboard->setMimeData(data); // takes ownership
    return true;
}

void MediaShare::openWith(const QString& pathOrUrl)
{
    const QString path = QFileInfo(localPath(pathOrUrl)).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(path);
    // The portal takes a local file as an open descriptor (OpenFile), which
    // it duplicates; ours closes with `file`.
    QFile file(path);
    // A file that cannot be opened gives no descriptor to send, so its URL goes straight to the
    // default handler.
    if (!file.open(QIODevice::ReadOnly)) {
        QDesktopServices::openUrl(url);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    options.insert(QStringLiteral("handle_token"),
                   QStringLiteral("kestrel%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
    // The arguments are positional: parent window (empty for none), descriptor, options.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.handle())) << options;
    callOr(call, this, [url] { QDesktopServices::openUrl(url); });
}

void MediaShare::showInFolder(const QString& pathOrUrl)
{
    const QFileInfo file(localPath(pathOrUrl));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
    // The fallback opens the parent folder, since opening the file's own URL would launch a viewer
    // instead.
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    callOr(call, this, [folder] { QDesktopServices::openUrl(folder); });
}

void MediaShare::openLibraryFolder(LibraryFolder folder)
{
    systemlinks::openPhotosApp(folder == LibraryFolder::Videos ? systemlinks::LibraryFolder::videos
                                                               : systemlinks::LibraryFolder::pictures);
}

void MediaShare::openAppSettings()
{
    systemlinks::openAppSettings();
}

} // namespace kestrel
