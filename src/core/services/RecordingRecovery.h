#pragma once

#include <QString>
#include <QStringList>

namespace kestrel {

// Finds recordings a process left behind in the temporary folder (killed,
// crashed, or a filing that failed on a full disk) and files them in the
// history instead of letting them be deleted.
//
// A movie is left behind when no process holds its writer's lock (the kernel
// releases it when the writer dies, see MovieEncoder). Such a movie is
// finished in place when it is still in its fragmented recording form,
// filed as a video entry of its own, and removed from the temporary folder
// once the entry holds its copy. A movie that does not play, or that the
// history cannot take (a full disk), stays where it is for the next launch;
// nothing here ever deletes an unfiled movie.
//
// Any thread but the main one (blocking file work: a copy per movie); runs
// to the end, no pending work.
class RecordingRecovery {
public:
    struct Report {
        QStringList recoveredEntries; // history folders made
        QStringList recoveredMovies;  // the temporary movies they came from (now removed)
        QStringList keptMovies;       // left behind but not filed (unplayable, or the history failed)
    };

    static Report recover(const QString& temporaryDirectory, const QString& historyDirectory);

    // "1 recording recovered" / "2 recordings recovered", or empty.
    static QString summary(const Report& report);

    // True when `path` is a movie file whose writer still holds its lock.
    static bool isBeingWritten(const QString& path);
    // Movie files as the writers name them (.mp4, .mov).
    static bool isMovieName(const QString& fileName);
};

} // namespace kestrel
