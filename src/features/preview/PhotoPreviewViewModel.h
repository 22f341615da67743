#pragma once

#include "core/services/MediaSaveError.h"

#include <QAbstractListModel>
#include <QImage>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kestrel {

class MediaSaveService;

// The images of one photo capture as pages (composed, full, PiP for a fresh
// capture; the entry's items in order from the history). A page is either
// an image in memory (a fresh capture) or a file (the history).
//
// Titles: an image in memory is titled by its position among the pages (a
// missing image shifts the others under the next title). A file is titled by
// the image its name says it is ("composed", "full", "pip"), else as a
// photo, so a page left out never shifts the titles of the others.
//
// A file that is missing or does not decode is left out. Whether each file
// decodes is found out on the thread pool when the list is set; until then
// `loading` holds and there are no pages, and then all of them come at once,
// in order. A list set meanwhile replaces the one being checked.
//
// Main thread only. File pages are decoded by the view (asynchronously) and,
// for saving, on the thread pool; a check or save in flight when the model
// goes away is dropped on completion.
class PhotoPreviewViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // QImage values and/or file paths or URLs; null images and empty strings
    // are left out.
    Q_PROPERTY(QVariantList images READ images WRITE setImages NOTIFY imagesChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY imagesChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY imagesChanged FINAL)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString titleKey READ titleKey NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY showSavedToastChanged FINAL)
    // What the saved toast tells: the image was written to the pictures
    // folder, or this screen had saved it already and nothing was written.
    Q_PROPERTY(SaveOutcome saveOutcome READ saveOutcome NOTIFY showSavedToastChanged FINAL)
    Q_PROPERTY(bool showSaveError READ showSaveError WRITE setShowSaveError NOTIFY showSaveErrorChanged FINAL)
    Q_PROPERTY(QString saveErrorMessage READ saveErrorMessage NOTIFY showSaveErrorChanged FINAL)
public:
    enum class SaveOutcome { Saved, AlreadySaved };
    Q_ENUM(SaveOutcome)

    enum Role { SourceRole = Qt::UserRole + 1, ImageRole, IsFileRole, TitleKeyRole };

    explicit PhotoPreviewViewModel(QObject* parent = nullptr);
    ~PhotoPreviewViewModel() override;

    // "export.title.composited", "export.title.fullscreen", "export.title.pip"
    // for pages 0, 1, 2; "export.title.photo" for any other.
    Q_INVOKABLE static QString titleKeyAt(int page);
    // "export.title.composited", "export.title.fullscreen", "export.title.pip"
    // for a file named "composed", "full", "pip" (any extension, any case);
    // empty for any other name.
    static QString titleKeyForFile(const QString& path);

    QVariantList images() const { return input_; }
    void setImages(const QVariantList& images);
    int count() const { return static_cast<int>(pages_.size()); }
    bool loading() const { return loading_; }
    int selection() const { return selection_; }
    void setSelection(int selection);
    // The shown page's title key (by position while there is no page).
    QString titleKey() const;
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

    // Saves the shown image to the photo library's pictures folder: the toast
    // for 1.2 s, or the save-error alert. Nothing when no page is shown. A
    // page this screen saved already is not written again; the toast says so.
    // A second press while its save is under way does nothing more.
    Q_INVOKABLE void saveCurrent();
    // The shown image as a file for sharing: the file itself, or for an
    // image in memory a JPEG written once into the cache folder. Empty when
    // no page is shown or the file cannot be written.
    Q_INVOKABLE QString currentFile();
    // Copies the shown image: its file as a URI plus the image data.
    Q_INVOKABLE bool copyCurrent();

signals:
    void imagesChanged();
    void selectionChanged();
    void showSavedToastChanged();
    void showSaveErrorChanged();

private:
    struct Page {
        QImage image;     // in memory, or null
        QString path;     // the file, or (in memory) the cached share copy
        QString titleKey; // set when the pages are shown
        bool saved = false;  // by this screen
        bool saving = false; // a save under way
    };
    bool hasCurrent() const { return selection_ >= 0 && selection_ < count(); }
    void showPages(std::vector<Page> pages);
    void saved(int generation, int page, const std::optional<MediaSaveError>& error);
    void presentSavedToast(SaveOutcome outcome);
    void setShowSavedToast(bool show);
    const MediaSaveService& saver() const;

    QVariantList input_;
    std::vector<Page> pages_;
    int generation_ = 0; // of the list the pages come from
    bool loading_ = false;
    int selection_ = 0;
    bool showSavedToast_ = false;
    SaveOutcome saveOutcome_ = SaveOutcome::Saved;
    bool showSaveError_ = false;
    QString saveErrorMessage_;
    QTimer toastTimer_;
    const MediaSaveService* saver_ = nullptr;
};

} // namespace kestrel
