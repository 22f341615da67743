#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::paths {

namespace {

// Whether XDG_RUNTIME_DIR was set by ensureRuntimeDirectory() rather than by the session.
bool runtimeDirectoryChosenHere = false;

// `path` is (or is made) a real folder of `uid`'s, mode 0700.
bool ownPrivateDirectory(const std::string& path, uid_t uid)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat: a symbolic link planted there is not followed.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid)
        return false;
    return (info.st_mode & 07777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

} // namespace

bool makePrivateDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    // Applied even when the folder already existed, so looser permissions on an older folder are
    // tightened again.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString temporaryDirectory()
{
    QString base;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && !runtimeDirectoryChosenHere && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()
        && QFileInfo(QString::fromLocal8Bit(runtime)).isWritable()
        && !QStandardPaths::isTestModeEnabled()) {
        base = QString::fromLocal8Bit(runtime) + QStringLiteral("/kestrel");
    } else {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Kestrel/tmp");
    }
    makePrivateDirectory(base);
    return base;
}

QString shareDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/share");
}

void ensureRuntimeDirectory()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const uid_t uid = ::geteuid();
    const passwd* account = ::getpwuid(uid);
    const std::string user = account && account->pw_name && *account->pw_name ? account->pw_name : std::to_string(uid);
    std::string temp = qEnvironmentVariableIsEmpty("TMPDIR") ? std::string("/tmp") : std::string(std::getenv("TMPDIR"));
    while (temp.size() > 1 && temp.back() == '/')
        temp.pop_back();
    std::string path = temp + "/runtime-" + user;
    if (!ownPrivateDirectory(path, uid)) {
        // Someone else's, or not a folder: one of our own beside it (mkdtemp makes it 0700).
        std::string pattern = path + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return; // Qt looks for itself, and says what it finds
        path = pattern;
    }
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    runtimeDirectoryChosenHere = true;
}

QString dataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrel");
    QDir().mkpath(dir);
    return dir;
}

} // namespace kestrel::paths
