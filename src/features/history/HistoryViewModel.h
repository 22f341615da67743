#pragma once

#ifndef Q_MOC_RUN
#include "features/app/CoreQmlTypes.h"
#endif
#include "features/history/HistoryListModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrel {

class HistoryStore;
class LanguageManager;

// The history screen's state: the rows (following the store's published
// list), and the preview the screen asks to present. Each open() gives the
// preview a new identity, so opening the same entry twice presents a new
// sheet; the preview keeps the file URLs it was opened with, whatever
// happens to the list later.
//
// A delete moves the entry's folder to the desktop's Trash and raises the
// delete toast for `deleteToastSeconds`; while it shows, undoDelete() puts the
// newest delete back. Where there is no Trash the folder is removed for good
// and the toast says so, without an undo. Deleting again replaces what the
// toast undoes (the earlier folders stay in the desktop's Trash).
//
// Main thread only. Deletes and restores run on the store's worker and
// outlive the view model; the rows change only when the store publishes its
// reloaded list.
class HistoryViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::HistoryStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(kestrel::LanguageManager* languageManager READ languageManager WRITE setLanguageManager NOTIFY
                   languageManagerChanged FINAL)
    Q_PROPERTY(kestrel::HistoryListModel* model READ model CONSTANT FINAL)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged FINAL)
    Q_PROPERTY(int previewId READ previewId NOTIFY previewChanged FINAL)
    Q_PROPERTY(bool previewOpen READ previewOpen NOTIFY previewChanged FINAL)
    Q_PROPERTY(kestrel::HistoryListModel::Kind previewKind READ previewKind NOTIFY previewChanged FINAL)
    Q_PROPERTY(QStringList previewUrls READ previewUrls NOTIFY previewChanged FINAL)
    Q_PROPERTY(double deleteToastSeconds READ deleteToastSeconds WRITE setDeleteToastSeconds NOTIFY
                   deleteToastSecondsChanged FINAL)
    Q_PROPERTY(bool deleteToastShown READ deleteToastShown NOTIFY deleteToastChanged FINAL)
    // What the shown toast reports: moved to the Trash, or removed for good.
    Q_PROPERTY(bool deleteToastMovedToTrash READ deleteToastMovedToTrash NOTIFY deleteToastChanged FINAL)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY deleteToastChanged FINAL)
public:
    static constexpr double defaultDeleteToastSeconds = 5.0;

    explicit HistoryViewModel(QObject* parent = nullptr);

    HistoryStore* store() const { return store_; }
    void setStore(HistoryStore* store);
    LanguageManager* languageManager() const { return languages_; }
    void setLanguageManager(LanguageManager* languages);
    HistoryListModel* model() { return &model_; }
    bool isEmpty() const { return model_.rowCount() == 0; }

    // 0 before the first open(); a new value for every open().
    int previewId() const { return previewId_; }
    bool previewOpen() const { return previewOpen_; }
    HistoryListModel::Kind previewKind() const { return previewKind_; }
    QStringList previewUrls() const { return previewUrls_; }

    double deleteToastSeconds() const { return deleteToastSeconds_; }
    void setDeleteToastSeconds(double seconds);
    bool deleteToastShown() const { return deleteToastShown_; }
    bool deleteToastMovedToTrash() const { return deleteToastMovedToTrash_; }
    bool canUndo() const { return deleteToastShown_ && undoable_.has_value(); }

    // The screen became visible: the store rereads its records.
    Q_INVOKABLE void shown();
    // Presents the preview of the row's entry (file URLs in item order, no
    // existence check). Out-of-range rows are ignored.
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void closePreview();
    // Deletes the row's entry through the store (to the Trash on its worker,
    // then a reload); the toast shows once the folder has left the history.
    // Out-of-range rows are ignored.
    Q_INVOKABLE void deleteRow(int row);
    // Puts the newest delete back from the Trash and hides the toast; nothing
    // unless canUndo.
    Q_INVOKABLE void undoDelete();
    // While held (the pointer over the toast, the keyboard on its button) the
    // toast stays; on release it shows for the full time again.
    Q_INVOKABLE void holdDeleteToast(bool held);
    Q_INVOKABLE void dismissDeleteToast();

signals:
    void storeChanged();
    void languageManagerChanged();
    void emptyChanged();
    void previewChanged();
    void deleteToastSecondsChanged();
    void deleteToastChanged();

private:
    void syncEntries();
    void deleted(const EntryDeletion& deletion);
    void restartDeleteToastTimer();

    QPointer<HistoryStore> store_;
    QPointer<LanguageManager> languages_;
    QMetaObject::Connection storeConnection_;
    HistoryListModel model_;
    int previewId_ = 0;
    bool previewOpen_ = false;
    HistoryListModel::Kind previewKind_ = HistoryListModel::Video;
    QStringList previewUrls_;
    double deleteToastSeconds_ = defaultDeleteToastSeconds;
    bool deleteToastShown_ = false;
    bool deleteToastMovedToTrash_ = false;
    bool deleteToastHeld_ = false;
    QTimer deleteToastTimer_;
    // The newest delete, while its toast shows.
    std::optional<EntryDeletion> undoable_;
};

} // namespace kestrel
