#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QFileInfo;

namespace kestrel {

// Empties the app's temporary folder at launch.
//
// Keeping a recording safe while the clean-up still runs: the cleaner lists
// the folder once and removes only what that listing held, and it keeps every
// entry modified at or after `keepModifiedAfter` — the launch time less a
// minute. A recording started by this process gets a fresh name after the
// listing and is touched after launch; a recording another Kestrel process is
// writing right now is touched every few milliseconds. Leftovers of an
// earlier run are older than that and go — except movies: a movie left here
// was never filed (a crash, a full disk), so it stays for recovery
// (RecordingRecovery), whatever its age.
class TempCleaner {
public:
    struct Report {
        QStringList removed;
        QStringList failed; // entries that could not be removed, clean-up went on
        QStringList kept;   // entries too recent to be leftovers
        QStringList movies; // unfiled recordings, never removed here
        bool listed = true;
    };

    // Fire-and-forget: cleans the app's temporary folder on a background thread.
    static void cleanAll();

    // Copies made for sharing (paths::shareDirectory()) live this long: long
    // enough for the application they were handed to, then the next launch
    // removes them with clean(folder, now - shareCopyLifetime).
    static constexpr std::chrono::hours shareCopyLifetime{24};

    // The work itself, synchronously, on `directory`. Hidden entries are left alone.
    // `remove` deletes one entry and says whether it went (the default removes
    // files, links and whole folders).
    using Remover = std::function<bool(const QFileInfo& entry)>;
    static Report clean(const QString& directory, const QDateTime& keepModifiedAfter, const Remover& remove = {});
    static bool removeEntry(const QFileInfo& entry);
    // A movie file as the writers name them (.mp4, .mov), not a symbolic link;
    // a half-written ".finishing." rewrite is not one (it goes).
    static bool isMovie(const QFileInfo& entry);
};

} // namespace kestrel
