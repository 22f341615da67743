#pragma once

#include "core/services/CaptureKind.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrel {

// One capture in the history: the record kept as "meta.json" in the capture's
// folder {History}/{ID}/.
//
// Records are read back from disk, so they are untrusted: decode() accepts
// only a record whose "id" is a canonical upper-case UUID and whose item and
// thumbnail names are plain file names. Every path built from a decoded entry
// therefore stays inside its own folder.
struct HistoryEntry {
    QUuid id;
    // Seconds since 2001-01-01 00:00:00 UTC, fraction kept: the record's own
    // encoding, so a record read and written again keeps its exact value.
    double createdAt = 0;
    CaptureKind kind = CaptureKind::video;
    QStringList items;
    QString thumbnail = QStringLiteral("thumb.jpg");

    bool operator==(const HistoryEntry&) const = default;

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case: also the folder name.
    QString idString() const;
    QDateTime createdAtDateTime() const;

    // Compact UTF-8 JSON with exactly the keys "id", "createdAt", "kind",
    // "items" and "thumbnail".
    QByteArray encode() const;
    // Nothing when the data is not JSON, a key is missing or has the wrong
    // type, "kind" is unknown, or an id or a name fails the checks above.
    // Unknown keys are ignored.
    static std::optional<HistoryEntry> decode(const QByteArray& json);

    static QString canonicalId(const QUuid& id);
    static bool isCanonicalId(const QString& text);
    // A name that addresses a file directly inside a folder: not empty, not
    // "." or "..", no path separator or NUL, at most 255 bytes.
    static bool isPlainFileName(const QString& name);
    // Seconds since 2001-01-01 00:00:00 UTC for a moment in time.
    static double referenceSeconds(const QDateTime& moment);
    static double referenceSecondsNow();
};

// What became of an entry's folder when it was deleted.
struct EntryDeletion {
    enum class Outcome {
        movedToTrash, // in the desktop's Trash, at pathInTrash: it can be put back
        removed,      // no Trash for its filesystem: removed for good
        failed,       // still in the history
    };
    HistoryEntry entry;
    Outcome outcome = Outcome::failed;
    // The folder's path inside the Trash ({trash}/files/{name}), as the move
    // gave it; empty unless movedToTrash.
    QString pathInTrash;
};

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::HistoryEntry)
