/*
 * Turns a numeric sound identifier into a sound name and hands it to the first external player
 * that can be launched, without waiting for playback.
 */
#include "features/camera/SystemSoundPlayer.h"

#include "platform/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kestrel {

QString SystemSoundPlayer::soundName(int soundId)
{
    switch (soundId) {
    case 1108:
    case 1117: return QStringLiteral("camera-shutter");
    case 1118: return QStringLiteral("complete");
    default: return {};
    }
}

void SystemSoundPlayer::play(int soundId)
{
    const QString name = soundName(soundId);
    if (name.isEmpty())
        return;
    // Static locals, so the executables are searched for once, on the first known identifier; a
    // player installed later goes unnoticed until the program restarts.
    static const QString canberra = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    static const QString paplay = QStandardPaths::findExecutable(QStringLiteral("paplay"));
    // A successful launch ends the attempt: startDetached reports that the process started, not
    // that the sound was heard.
    if (!canberra.isEmpty() && QProcess::startDetached(canberra, {QStringLiteral("-i"), name}))
        return;
    const QString file = QStringLiteral("/usr/share/sounds/freedesktop/stereo/") + name + QStringLiteral(".oga");
    if (!paplay.isEmpty() && QFileInfo::exists(file) && QProcess::startDetached(paplay, {file}))
        return;
    static bool reported = false;
    if (!reported) {
        reported = true;
        log::info(log::Category::app, "No sound player available; system sound %d (%{public}s) and later ones are silent",
                  soundId, name.toStdString());
    }
}

} // namespace kestrel
