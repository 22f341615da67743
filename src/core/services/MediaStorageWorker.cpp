#include "core/services/MediaStorageWorker.h"

#include "core/services/JpegCodec.h"
#include "core/services/VideoStillExtractor.h"
#include "platform/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {

namespace {

// Limits both the size check and the read in readRecord, so a file that grows between the two
// still cannot be read beyond it.
constexpr qint64 maxRecordBytes = 1024 * 1024;

using log::Category;

// Durable atomic write: a unique temporary name in the same folder, every
// byte checked, fsync, then rename over `path`, then fsync of the folder. On
// any error the temporary file goes and `path` is untouched, so a full disk
// never leaves an empty or cut record behind.
bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QByteArray target = QFile::encodeName(path);
    // mkostemp fills in the X characters in place, so temporary holds the real name afterwards.
    // Staying in the target's folder keeps the rename within one file system, where it is atomic.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype written = 0; ok && written < data.size();) {
        // A write may take only part of the data: if 6 of 10 bytes go through, the next round
        // writes 4 from offset 6. An interrupted call is repeated, and a result of 0 counts as
        // failure so that the loop cannot spin.
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += n;
    }
    // mkostemp creates the file readable by its owner alone, so the mode is widened here. The sync
    // must precede the rename, or a crash could leave the final name on data that never reached
    // the disk.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Best effort: the rename has already taken effect, so a failed folder sync does not turn the
    // write into a failure.
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<HistoryEntry> readRecord(const QString& path)
{
    // O_NOFOLLOW: a record linked in from outside the history is not read;
    // O_NONBLOCK with the S_ISREG check: nor is a planted pipe or device.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QFile file;
    // Opening the QFile comes last, so after a failed check the descriptor is still ours to close.
    // Once it succeeds, AutoCloseHandle passes that duty to the QFile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxRecordBytes
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return HistoryEntry::decode(file.read(maxRecordBytes));
}

// Copies `source` to `destination` through a temporary name; false (and
// nothing left behind) unless every byte arrived.
bool copyFileChecked(const QString& source, const QString& destination)
{
    const QString temporary = destination + QStringLiteral(".partial");
    // QFile::copy refuses to overwrite, so a leftover from an earlier attempt would make every
    // later copy fail.
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary)) {
        QFile::remove(temporary);
        return false;
    }
    const QFileInfo from(source), to(temporary);
    QFile copied(temporary);
    const bool synced = copied.open(QIODevice::ReadWrite) && ::fsync(copied.handle()) == 0;
    copied.close();
    // The rename comes after the sync and size checks, so the final name appears only on a full
    // copy. QFile::rename does not replace an existing file either, so destination must be free.
    if (!synced || !to.isFile() || to.size() != from.size() || !QFile::rename(temporary, destination)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// Whether the desktop's home Trash ({data}/Trash) is there or can be made.
// QFile::moveToTrash falls back to the working folder when it can establish
// no Trash at all, so it is not asked then.
bool homeTrashUsable()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QFileInfo trash(data + QStringLiteral("/Trash"));
    const QFileInfo parent(data);
    return trash.isDir() || (!trash.exists() && parent.isDir() && parent.isWritable());
}

} // namespace

MediaStorageWorker::MediaStorageWorker(QString baseDirectory)
    : baseDirectory_(std::move(baseDirectory))
    , queue_("history.storage.worker.queue")
{
}

void MediaStorageWorker::assertOnQueue() const
{
    assert(queue_.isCurrent() && "MediaStorageWorker operations run on its queue");
}

// loadEntries compares the folder name with the record's id, so changing how the name is formed
// would hide existing entries.
QString MediaStorageWorker::folderPath(const QUuid& id) const
{
    return baseDirectory_ + u'/' + HistoryEntry::canonicalId(id);
}

// The slot is the movie's index in the list given to addVideoEntry; slot 3, for example, becomes
// extra_3.mp4.
QString MediaStorageWorker::videoItemName(int slot)
{
    switch (slot) {
    case 0: return QStringLiteral("pip.mp4");
    case 1: return QStringLiteral("back.mp4");
    case 2: return QStringLiteral("front.mp4");
    default: return QStringLiteral("extra_%1.mp4").arg(slot);
    }
}

void MediaStorageWorker::ensureBaseDirectory()
{
    assertOnQueue();
    QDir().mkpath(baseDirectory_);
}

std::vector<HistoryEntry> MediaStorageWorker::loadEntries(std::stop_token stop)
{
    assertOnQueue();
    std::vector<HistoryEntry> entries;
    if (stop.stop_requested())
        return entries;
    const QFileInfo base(baseDirectory_);
    if (!base.isDir())
        return entries;
    // Listing order is kept for equal times (stable sort below). Symbolic links
    // are skipped: an entry's folder is always a real folder inside the history.
    QDirIterator children(baseDirectory_, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (children.hasNext()) {
        // A stop here ends the listing early; the entries read so far are still sorted and
        // returned.
        if (stop.stop_requested())
            break;
        const QString child = children.next();
        auto entry = readRecord(child + QStringLiteral("/meta.json"));
        if (!entry)
            continue;
        // The folder is the entry's identity: a record naming another folder
        // (a copied folder, or one planted to reach another entry) is not one.
        if (children.fileName() != entry->idString()) {
            log::error(Category::history, "Skipping history folder %{public}s: its record names %{public}s",
                       children.fileName().toStdString(), entry->idString().toStdString());
            continue;
        }
        entries.push_back(std::move(*entry));
    }
    // Newest first, the order that findLatestThumbnail relies on to find the latest.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.createdAt > b.createdAt; });
    return entries;
}

std::pair<std::optional<QUuid>, ConstPixelBufferRef>
MediaStorageWorker::findLatestThumbnail(const std::vector<HistoryEntry>& entries, std::stop_token stop)
{
    assertOnQueue();
    // Returns the first thumbnail that decodes, so an entry whose thumbnail is missing or damaged
    // is passed over for the next. A stop gives the same empty result as finding none.
    for (const auto& entry : entries) {
        if (stop.stop_requested())
            break;
        // Decoded entries carry plain file names only, so this stays in the entry's folder.
        if (auto image = jpeg::decodeFileScaled(folderPath(entry.id) + u'/' + entry.thumbnail, maxThumbnailEdge))
            return {entry.id, std::move(image)};
    }
    return {std::nullopt, nullptr};
}

std::optional<HistoryEntry> MediaStorageWorker::addVideoEntry(const QStringList& sources, std::stop_token stop)
{
    assertOnQueue();
    if (stop.stop_requested() || sources.isEmpty())
        return std::nullopt;
    HistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = CaptureKind::video;
    const QString folder = folderPath(entry.id);
    if (!QDir().mkpath(folder))
        return std::nullopt;

    // Any failure removes the half-made folder: an entry either lists every
    // movie it was given, complete, or does not exist (and the caller keeps
    // the sources).
    auto abandon = [&folder](const char* why) -> std::optional<HistoryEntry> {
        log::error(Category::history, "Filing a recording failed (%{public}s); nothing was filed", why);
        QDir(folder).removeRecursively();
        return std::nullopt;
    };
    for (int slot = 0; slot < sources.size(); ++slot) {
        const QString& source = sources[slot];
        // A skipped source leaves its slot unused and does not shift the others: with the second
        // of three missing, the items are pip.mp4 and front.mp4.
        if (source.isEmpty() || !QFileInfo::exists(source))
            continue;
        if (stop.stop_requested())
            return abandon("cancelled");
        const QString name = videoItemName(slot);
        if (!copyFileChecked(source, folder + u'/' + name))
            return abandon("a movie could not be copied");
        entry.items.push_back(name);
    }

    if (!entry.items.isEmpty()) {
        // The still comes from the first movie filed. Failing to make or write it does not fail
        // the entry, because the movies matter more than the preview.
        if (auto still = videoThumbnail(folder + u'/' + entry.items.first())) {
            if (auto data = jpeg::encode(*still, thumbnailQuality))
                writeFileAtomically(folder + u'/' + entry.thumbnail, *data);
        }
    }
    entry.createdAt = HistoryEntry::referenceSecondsNow();
    if (!writeRecord(entry, folder))
        return abandon("the record could not be written");
    return entry;
}

std::optional<HistoryEntry> MediaStorageWorker::addPhotoEntry(const ConstPixelBufferRef& composed,
                                                              const ConstPixelBufferRef& full,
                                                              const ConstPixelBufferRef& pip, std::stop_token stop)
{
    assertOnQueue();
    if (stop.stop_requested())
        return std::nullopt;
    HistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = CaptureKind::photo;
    const QString folder = folderPath(entry.id);
    if (!QDir().mkpath(folder))
        return std::nullopt;

    // Pointers avoid copying the references. The array's order is also the order of the names in
    // the entry's items.
    const std::pair<QString, const ConstPixelBufferRef*> images[] = {
        {QStringLiteral("composed.jpg"), &composed},
        {QStringLiteral("full.jpg"), &full},
        {QStringLiteral("pip.jpg"), &pip},
    };
    for (const auto& [name, image] : images) {
        if (stop.stop_requested())
            return std::nullopt;
        // An absent image, or one that cannot be encoded, is left out of the items; a failed write
        // instead gives up the whole entry.
        if (!*image)
            continue;
        const auto data = jpeg::encode(**image, photoQuality);
        if (!data)
            continue;
        if (!writeFileAtomically(folder + u'/' + name, *data)) {
            log::error(Category::history, "Filing a photo failed: an image could not be written");
            QDir(folder).removeRecursively();
            return std::nullopt;
        }
        entry.items.push_back(name);
    }
    if (composed) {
        // No scaling is requested here; findLatestThumbnail asks for the smaller size when it
        // decodes.
        if (auto data = jpeg::encode(*composed, thumbnailQuality))
            writeFileAtomically(folder + u'/' + entry.thumbnail, *data);
    }
    entry.createdAt = HistoryEntry::referenceSecondsNow();
    if (!writeRecord(entry, folder)) {
        log::error(Category::history, "Filing a photo failed: the record could not be written");
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    return entry;
}

bool MediaStorageWorker::writeRecord(const HistoryEntry& entry, const QString& folder)
{
    assertOnQueue();
    // The atomic write means that rewriting a record leaves either the old or the new one, not a
    // mixture.
    return writeFileAtomically(folder + QStringLiteral("/meta.json"), entry.encode());
}

bool MediaStorageWorker::isRegularFile(const QString& path)
{
    struct stat info {};
    // lstat looks at the link itself, so a symbolic link is refused even when it points to a
    // regular file, as is a missing path. It needs no queue, which lets MediaSaveService call it
    // from any thread.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

void MediaStorageWorker::removeEntryFolder(const HistoryEntry& entry)
{
    assertOnQueue();
    const QString folder = folderPath(entry.id);
    const QFileInfo info(folder);
    // This must come before isDir, which follows links. Removing just the link leaves the folder
    // it points at untouched; a folder that is already gone needs no action.
    if (info.isSymLink()) {
        QFile::remove(folder);
        return;
    }
    if (info.isDir())
        QDir(folder).removeRecursively();
}

EntryDeletion MediaStorageWorker::trashEntryFolder(const HistoryEntry& entry)
{
    assertOnQueue();
    EntryDeletion deletion;
    deletion.entry = entry;
    const QString folder = folderPath(entry.id);
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        // Never an entry (loadEntries skips links); what it points at is not ours.
        QFile::remove(folder);
    } else if (info.isDir()) {
        QString inTrash;
        if (homeTrashUsable() && QFile::moveToTrash(folder, &inTrash)) {
            log::notice(Category::history, "History entry %{public}s moved to the Trash", entry.idString().toStdString());
            deletion.outcome = EntryDeletion::Outcome::movedToTrash;
            deletion.pathInTrash = inTrash;
            return deletion;
        }
        // No Trash on this filesystem (or none can be made): the folder is
        // untouched, so it goes the way deletes went before there was a Trash.
        log::error(Category::history, "History entry %{public}s could not be moved to the Trash; removing it",
                   entry.idString().toStdString());
        QDir(folder).removeRecursively();
    }
    const QFileInfo after(folder);
    deletion.outcome = after.exists() || after.isSymLink() ? EntryDeletion::Outcome::failed
                                                            : EntryDeletion::Outcome::removed;
    return deletion;
}

bool MediaStorageWorker::restoreEntryFolder(const EntryDeletion& deletion)
{
    assertOnQueue();
    if (deletion.outcome != EntryDeletion::Outcome::movedToTrash || deletion.pathInTrash.isEmpty())
        return false;
    const QString id = deletion.entry.idString();
    // {trash}/files/{name}, as the move reported it. A real folder still
    // holding this entry's record: the Trash may have been emptied and the
    // name reused since.
    const QFileInfo trashed(deletion.pathInTrash);
    const QDir filesFolder = trashed.dir();
    const auto record = readRecord(deletion.pathInTrash + QStringLiteral("/meta.json"));
    if (trashed.isSymLink() || !trashed.isDir() || filesFolder.dirName() != QLatin1String("files") || !record
        || record->id != deletion.entry.id) {
        log::error(Category::history, "History entry %{public}s is no longer in the Trash", id.toStdString());
        return false;
    }
    // The way back is the entry's own folder, named by its id: nothing read
    // from the Trash decides where it goes.
    const QString folder = folderPath(deletion.entry.id);
    QDir().mkpath(baseDirectory_);
    const QByteArray from = QFile::encodeName(deletion.pathInTrash);
    const QByteArray to = QFile::encodeName(folder);
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL && !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
        moved = ::rename(from.constData(), to.constData()); // a filesystem without RENAME_NOREPLACE
    if (moved != 0) {
        const int why = errno;
        log::error(Category::history, "History entry %{public}s could not be put back: errno %d", id.toStdString(), why);
        return false;
    }
    // The Trash's note of where it came from: {trash}/info/{name}.trashinfo.
    QDir trash = filesFolder;
    if (trash.cdUp())
        QFile::remove(trash.filePath(QStringLiteral("info/") + trashed.fileName() + QStringLiteral(".trashinfo")));
    log::notice(Category::history, "History entry %{public}s restored from the Trash", id.toStdString());
    return true;
}

ConstPixelBufferRef MediaStorageWorker::videoThumbnail(const QString& moviePath)
{
    assertOnQueue();
    return VideoStillExtractor::stillImage(moviePath, thumbnailSeconds);
}

} // namespace kestrel
