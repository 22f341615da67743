#pragma once

#include "core/services/HistoryEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class LanguageManager;

// The history's rows for a list view: one row per entry, in the order given
// (the store's, newest first). Dates are formatted in the language manager's
// effective locale and titles are its localised kind names; both are
// re-evaluated when the effective language changes.
//
// Main thread only. Holds no pending work.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by HistoryViewModel")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged FINAL)
public:
    // The kind of a row, nameable from QML (HistoryListModel.Video).
    enum Kind { Video, Photo };
    Q_ENUM(Kind)

    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        TitleRole,
        DateTextRole,
        ItemCountRole,
        ThumbnailUrlRole,
    };
    Q_ENUM(Role)

    explicit HistoryListModel(QObject* parent = nullptr);

    // Takes the store's new list: nothing when unchanged, row removals when
    // only entries went away, row insertions when only entries came (a
    // capture filed, a delete undone), otherwise a reset.
    void setEntries(const QList<HistoryEntry>& entries);
    const QList<HistoryEntry>& entries() const { return entries_; }
    // Null: dates in the C locale, titles are the keys.
    void setLanguageManager(LanguageManager* languages);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "image://kestrel-thumb/{ID}/{thumbnail}": resolved by HistoryThumbnailProvider.
    static QString thumbnailUrl(const HistoryEntry& entry);

signals:
    void countChanged();

private:
    static bool isSubsequence(const QList<HistoryEntry>& part, const QList<HistoryEntry>& whole);
    QString dateText(const HistoryEntry& entry) const;
    QString title(const HistoryEntry& entry) const;

    QList<HistoryEntry> entries_;
    QPointer<LanguageManager> languages_;
    QMetaObject::Connection languageConnection_;
};

} // namespace kestrel
