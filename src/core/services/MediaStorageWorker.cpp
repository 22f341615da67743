#include "core/services/MediaStorageWorker.h"

#include "core/services/JpegCodec.h"
#include "core/services/VideoStillExtractor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cassert>

namespace kestrel {

namespace {

constexpr qint64 maxRecordBytes = 1024 * 1024;

// Atomic write (temporary file, then rename); false on any error.
bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<HistoryEntry> readRecord(const QString& path)
{
    // A planted pipe or device under this name would block the queue: regular files only.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxRecordBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return HistoryEntry::decode(file.read(maxRecordBytes));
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

QString MediaStorageWorker::folderPath(const QUuid& id) const
{
    return baseDirectory_ + u'/' + HistoryEntry::canonicalId(id);
}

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
        if (stop.stop_requested())
            break;
        const QString child = children.next();
        if (auto entry = readRecord(child + QStringLiteral("/meta.json")))
            entries.push_back(std::move(*entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.createdAt > b.createdAt; });
    return entries;
}

std::pair<std::optional<QUuid>, ConstPixelBufferRef>
MediaStorageWorker::findLatestThumbnail(const std::vector<HistoryEntry>& entries, std::stop_token stop)
{
    assertOnQueue();
    for (const auto& entry : entries) {
        if (stop.stop_requested())
            break;
        // Decoded entries carry plain file names only, so this stays in the entry's folder.
        if (auto image = jpeg::decodeFile(folderPath(entry.id) + u'/' + entry.thumbnail))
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

    for (int slot = 0; slot < sources.size(); ++slot) {
        const QString& source = sources[slot];
        if (source.isEmpty() || !QFileInfo::exists(source))
            continue;
        if (stop.stop_requested())
            return std::nullopt; // the folder stays without a record; loads ignore it
        const QString name = videoItemName(slot);
        const QString destination = folder + u'/' + name;
        QFile::remove(destination);
        QFile::copy(source, destination); // a failed copy still lists the name; the filer checks copies
        entry.items.push_back(name);
    }

    if (!entry.items.isEmpty()) {
        if (auto still = videoThumbnail(folder + u'/' + entry.items.first())) {
            if (auto data = jpeg::encode(*still, thumbnailQuality))
                writeFileAtomically(folder + u'/' + entry.thumbnail, *data);
        }
    }
    entry.createdAt = HistoryEntry::referenceSecondsNow();
    writeRecord(entry, folder);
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

    const std::pair<QString, const ConstPixelBufferRef*> images[] = {
        {QStringLiteral("composed.jpg"), &composed},
        {QStringLiteral("full.jpg"), &full},
        {QStringLiteral("pip.jpg"), &pip},
    };
    for (const auto& [name, image] : images) {
        if (stop.stop_requested())
            return std::nullopt;
        if (!*image)
            continue;
        const auto data = jpeg::encode(**image, photoQuality);
        if (!data)
            continue;
        writeFileAtomically(folder + u'/' + name, *data);
        entry.items.push_back(name);
    }
    if (composed) {
        if (auto data = jpeg::encode(*composed, thumbnailQuality))
            writeFileAtomically(folder + u'/' + entry.thumbnail, *data);
    }
    entry.createdAt = HistoryEntry::referenceSecondsNow();
    writeRecord(entry, folder);
    return entry;
}

void MediaStorageWorker::writeRecord(const HistoryEntry& entry, const QString& folder)
{
    assertOnQueue();
    writeFileAtomically(folder + QStringLiteral("/meta.json"), entry.encode());
}

void MediaStorageWorker::removeEntryFolder(const HistoryEntry& entry)
{
    assertOnQueue();
    const QString folder = folderPath(entry.id);
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        QFile::remove(folder);
        return;
    }
    if (info.isDir())
        QDir(folder).removeRecursively();
}

ConstPixelBufferRef MediaStorageWorker::videoThumbnail(const QString& moviePath)
{
    assertOnQueue();
    return VideoStillExtractor::stillImage(moviePath, thumbnailSeconds);
}

} // namespace kestrel
