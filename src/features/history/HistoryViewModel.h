#pragma once

#ifndef Q_MOC_RUN
#include "features/app/CoreQmlTypes.h"
#endif
#include "features/history/HistoryListModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class HistoryStore;
class LanguageManager;

// The history screen's state: the rows (following the store's published
// list), and the preview the screen asks to present. Each open() gives the
// preview a new identity, so opening the same entry twice presents a new
// sheet; the preview keeps the file URLs it was opened with, whatever
// happens to the list later.
//
// Main thread only. Deletes run on the store's worker and outlive the view
// model; the rows change only when the store publishes its reloaded list.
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
public:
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

    // The screen became visible: the store rereads its records.
    Q_INVOKABLE void shown();
    // Presents the preview of the row's entry (file URLs in item order, no
    // existence check). Out-of-range rows are ignored.
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void closePreview();
    // Deletes the row's entry through the store (folder removal on its
    // worker, then a reload). Out-of-range rows are ignored.
    Q_INVOKABLE void deleteRow(int row);

signals:
    void storeChanged();
    void languageManagerChanged();
    void emptyChanged();
    void previewChanged();

private:
    void syncEntries();

    QPointer<HistoryStore> store_;
    QPointer<LanguageManager> languages_;
    QMetaObject::Connection storeConnection_;
    HistoryListModel model_;
    int previewId_ = 0;
    bool previewOpen_ = false;
    HistoryListModel::Kind previewKind_ = HistoryListModel::Video;
    QStringList previewUrls_;
};

} // namespace kestrel
