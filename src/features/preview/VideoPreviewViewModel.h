#pragma once

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kestrel {

class MediaSaveService;

// The movies of one recording as pages: the composed movie, then each
// camera's own (slot order as given). Holds per page what the view shows
// and what a test should see: duration, last known position, whether it
// plays. The players themselves are the view's (one per page); they report
// durations, positions and their end to this model and follow its
// isPlaying and seekRequested.
//
// Main thread only. Clips exist between prepareClips() and teardownClips();
// a save in flight when the model goes away is dropped on completion.
class VideoPreviewViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // File paths or file URLs; only those whose file exists when they are
    // set are kept, order unchanged.
    Q_PROPERTY(QStringList urls READ urls WRITE setUrls NOTIFY urlsChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    Q_PROPERTY(int selection READ selection NOTIFY selectionChanged FINAL)
    // The current page's title: a localisation key, or (when the file name
    // names no camera) empty, with the file name in currentFileName.
    Q_PROPERTY(QString currentTitleKey READ currentTitleKey NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentChanged FINAL)
    Q_PROPERTY(double currentDuration READ currentDuration NOTIFY currentChanged FINAL)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool currentPlaying READ currentPlaying NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY showSavedToastChanged FINAL)
    // What the saved toast tells: the movie was written to the videos folder,
    // or this screen had saved it already and nothing was written.
    Q_PROPERTY(SaveOutcome saveOutcome READ saveOutcome NOTIFY showSavedToastChanged FINAL)
    Q_PROPERTY(bool showSaveError READ showSaveError WRITE setShowSaveError NOTIFY showSaveErrorChanged FINAL)
    Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY showSaveErrorChanged FINAL)
public:
    enum class SaveOutcome { Saved, AlreadySaved };
    Q_ENUM(SaveOutcome)

    enum Role { ClipIdRole = Qt::UserRole + 1, UrlRole, PathRole, DurationRole, CurrentTimeRole, IsPlayingRole };

    struct Clip {
        QUuid id;
        QString path;
        double duration = 0;
        double currentTime = 0;
        bool isPlaying = false;
    };

    explicit VideoPreviewViewModel(QObject* parent = nullptr);

    // "export.title.combined" / "export.title.back_camera" /
    // "export.title.front_camera" when the last path component contains
    // "pip" / "back" / "front" (case-insensitive, tested in that order);
    // empty otherwise.
    static QString titleKey(const QString& fileName);
    // What seekCurrent lands on: t clamped to [0, duration].
    static double clampedSeek(double seconds, double duration);

    QStringList urls() const { return urls_; }
    void setUrls(const QStringList& urls);
    int count() const { return static_cast<int>(clips_.size()); }
    int selection() const { return selection_; }
    const std::vector<Clip>& clips() const { return clips_; }
    QString currentTitleKey() const;
    QString currentFileName() const;
    QString currentPath() const;
    double currentDuration() const;
    double currentTime() const;
    bool currentPlaying() const;
    bool showSavedToast() const { return showSavedToast_; }
    SaveOutcome saveOutcome() const { return saveOutcome_; }
    bool showSaveError() const { return showSaveError_; }
    void setShowSaveError(bool show);
    QString saveErrorMessage() const { return saveErrorMessage_; }

    // The service saves go through (default: the application's, else the
    // process-wide one). `saver` outlives this.
    void setMediaSaver(const MediaSaveService* saver) { saver_ = saver; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The screen was shown: one clip per kept URL, all paused, the first
    // selected and rewound. Nothing when the clips exist already. Readies Qt
    // Multimedia for the view's players (qtmedia::startBackend).
    Q_INVOKABLE void prepareClips();
    // The screen was hidden: everything paused and the clips dropped.
    Q_INVOKABLE void teardownClips();
    Q_INVOKABLE void pauseAll();
    // Seeks the current clip to `seconds`, clamped to its duration (so to 0
    // before the duration is known).
    Q_INVOKABLE void seekCurrent(double seconds);
    // The pager moved: everything pauses, the new page is rewound.
    Q_INVOKABLE void selectPage(int index);
    // Plays the current clip (from the start when it stood at its end), or
    // pauses it.
    Q_INVOKABLE void togglePlayback();

    // Reports from the players. A duration is written to the clip at
    // `index` whenever it arrives (non-finite counts as 0); a position only
    // counts for the current clip; an end only clears the current clip's
    // isPlaying (no rewind, no advance).
    Q_INVOKABLE void setDuration(int index, double seconds);
    Q_INVOKABLE void tick(int index, double seconds);
    Q_INVOKABLE void itemDidEnd(int index);

    // Saves the current clip's movie to the photo library's videos folder:
    // the toast on success (1.2 s), the save-error alert on failure. A movie
    // this screen saved already is not written again; the toast says so. A
    // second press while its save is under way does nothing more.
    Q_INVOKABLE void saveCurrentClip();

signals:
    void urlsChanged();
    void countChanged();
    void selectionChanged();
    void currentChanged();
    void showSavedToastChanged();
    void showSaveErrorChanged();
    // The player of page `index` is to go to `milliseconds`.
    void seekRequested(int index, qint64 milliseconds);

private:
    bool hasCurrent() const { return selection_ >= 0 && selection_ < count(); }
    void setPlaying(int index, bool playing);
    void setCurrentTime(int index, double seconds);
    void changed(int index, const QList<int>& roles);
    void setShowSavedToast(bool show);
    void presentSavedToast(SaveOutcome outcome);
    const MediaSaveService& saver() const;

    QStringList urls_;
    std::vector<Clip> clips_;
    int selection_ = 0;
    bool showSavedToast_ = false;
    SaveOutcome saveOutcome_ = SaveOutcome::Saved;
    bool showSaveError_ = false;
    QString saveErrorMessage_;
    QTimer toastTimer_;
    const MediaSaveService* saver_ = nullptr;
    // Movies (by path) saved from this screen, and those being saved; kept
    // across teardownClips(), for as long as the screen.
    QSet<QString> savedPaths_;
    QSet<QString> savingPaths_;
};

} // namespace kestrel
