/*
 * Walks the temporary folder once and takes each left-behind movie through probing, finishing,
 * filing and removal. A step that fails records the movie as kept and goes on to the next file, so
 * one bad movie does not hold up the others. The history work runs on a MediaStorageWorker's
 * queue, and recover() waits for each result before it touches the source file.
 */
#include "core/services/RecordingRecovery.h"

#include "core/services/MediaStorageWorker.h"
#include "platform/Log.h"
#include "platform/media/MovieFinisher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrel {

namespace {
using log::Category;
}

bool RecordingRecovery::isMovieName(const QString& fileName)
{
    return fileName.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)
        || fileName.endsWith(QStringLiteral(".mov"), Qt::CaseInsensitive);
}

bool RecordingRecovery::isBeingWritten(const QString& path)
{
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a pipe without a writer
    // from blocking the call. A file that cannot be opened is reported as not being written.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Shared is enough to test: it conflicts only with the writer's exclusive lock.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    // Any failure of flock() counts as locked, not just a conflict, which makes recover() leave
    // the file alone. Closing the descriptor has already given up a shared lock that was obtained.
    return locked;
}

RecordingRecovery::Report RecordingRecovery::recover(const QString& temporaryDirectory, const QString& historyDirectory)
{
    Report report;
    // QDir::Time sorts newest first, so Reversed files the oldest recording first and the history
    // entries are made in the order of the movies' modification times.
    const QFileInfoList files =
        QDir(temporaryDirectory).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    MediaStorageWorker* worker = nullptr;
    std::unique_ptr<MediaStorageWorker> owned;
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        // Files skipped here appear in no list of the report, as they are not left-behind movies.
        // The cheap name tests come first, so other files are never opened for the lock test.
        if (!isMovieName(file.fileName()) || file.fileName().contains(QStringLiteral(".finishing."))
            || !MediaStorageWorker::isRegularFile(path) || isBeingWritten(path))
            continue;
        const std::string native = QFile::encodeName(path).toStdString();
        const movie::Probe probe = movie::probe(native);
        if (!probe.playable) {
            log::error(Category::history, "Left-behind recording %{public}s does not play; kept",
                       file.fileName().toStdString());
            report.keptMovies << path;
            continue;
        }
        std::string why;
        if (probe.fragmented) {
            QElapsedTimer finishing;
            finishing.start();
            if (!movie::finishInPlace(native, &why)) {
                log::error(Category::history,
                           "Left-behind recording %{public}s could not be finished (%{public}s); kept",
                           file.fileName().toStdString(), why);
                report.keptMovies << path;
                continue;
            }
            log::info(Category::history, "Finished %{public}s in place (%{public}.1f s of movie) in %{public}lld ms",
                      file.fileName().toStdString(), probe.durationSeconds,
                      static_cast<long long>(finishing.elapsed()));
        }
        // Made for the first movie that gets this far and reused for the rest, so a run with
        // nothing to file starts no queue and creates no history folder.
        if (!owned) {
            owned = std::make_unique<MediaStorageWorker>(historyDirectory);
            worker = owned.get();
            worker->queue().sync([worker] { worker->ensureBaseDirectory(); });
        }
        // addVideoEntry() has to run on the worker's queue. Waiting with sync() means the outcome
        // is known before the source is removed below.
        const auto entry = worker->queue().sync([worker, path] { return worker->addVideoEntry({path}); });
        if (!entry) {
            log::error(Category::history, "Left-behind recording %{public}s could not be filed; kept",
                       file.fileName().toStdString());
            report.keptMovies << path;
            continue;
        }
        // Reached only with an entry in hand, which addVideoEntry() returns only after the copy
        // and the record are completely written. Moving this line up could destroy the only copy.
        QFile::remove(path);
        report.recoveredMovies << path;
        report.recoveredEntries << worker->folderPath(entry->id);
        log::notice(Category::history, "Recovered recording %{public}s (%{public}.1f s) into history entry %{public}s",
                    file.fileName().toStdString(), probe.durationSeconds, entry->idString().toStdString());
    }
    return report;
}

// Kept movies are not mentioned: two recovered and one kept gives "2 recordings recovered".
QString RecordingRecovery::summary(const Report& report)
{
    const auto count = report.recoveredEntries.size();
    if (count == 0)
        return {};
    return count == 1 ? QStringLiteral("1 recording recovered") : QStringLiteral("%1 recordings recovered").arg(count);
}

} // namespace kestrel
