/*
 * Clears leftovers from a folder in one pass and reports what became of each listed entry.
 * cleanAll fixes the folder and the age limit, then runs clean on a detached thread and drops its
 * report. In clean each entry meets two tests in turn, movie and then age, and what neither spares
 * is deleted. A failed deletion is recorded and the pass goes on.
 */
#include "core/utilities/TempCleaner.h"

#include "platform/AppPaths.h"
#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace kestrel {

void TempCleaner::cleanAll()
{
    const QString dir = paths::temporaryDirectory();
    // Taken before the thread starts, so a late start does not move the limit: a launch at
    // 12:00:00 gives 11:59:00, and an entry modified at exactly 11:59:00 stays.
    const QDateTime keepAfter = QDateTime::currentDateTimeUtc().addSecs(-60);
    std::thread([dir, keepAfter] { clean(dir, keepAfter); }).detach();
}

bool TempCleaner::isMovie(const QFileInfo& entry)
{
    const QString name = entry.fileName();
    return entry.isFile() && !entry.isSymLink()
        && (name.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)
            || name.endsWith(QStringLiteral(".mov"), Qt::CaseInsensitive))
        && !name.contains(QStringLiteral(".finishing."));
}

bool TempCleaner::removeEntry(const QFileInfo& entry)
{
    // isDir follows links, so without the second test a link to a folder would have its target's
    // contents deleted.
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.absoluteFilePath()).removeRecursively();
    return QFile::remove(entry.absoluteFilePath());
}

TempCleaner::Report TempCleaner::clean(const QString& directory, const QDateTime& keepModifiedAfter, const Remover& remove)
{
    Report report;
    QDir dir(directory);
    if (!dir.exists()) {
        report.listed = false;
        log::trace("⚠️ [TempCleaner] Could not enumerate temp dir: ", directory.toStdString());
        return report;
    }
    // Hidden entries are not listed (QDir::Hidden is not set); nor are . and ..
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // A movie here is a recording that was never filed (a crash, a full
        // disk): recovery files it; the clean-up never deletes one.
        if (isMovie(entry)) {
            // Sorted out before the age test, so a fresh movie is reported here and not under
            // kept.
            report.movies << entry.fileName();
            continue;
        }
        if (entry.lastModified().toUTC() >= keepModifiedAfter) {
            report.kept << entry.fileName();
            continue;
        }
        const bool ok = remove ? remove(entry) : removeEntry(entry);
        if (ok) {
            report.removed << entry.fileName();
        } else {
            report.failed << entry.fileName();
            log::trace("⚠️ [TempCleaner] Failed to remove ", entry.fileName().toStdString());
        }
    }
    log::trace("✅ [TempCleaner] Temporary directory cleaned.");
    return report;
}

} // namespace kestrel
