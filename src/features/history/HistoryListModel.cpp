/*
 * Turns a list of history entries into rows for a view, reporting each difference between the old
 * and new list in the narrowest form that fits. Titles and dates are not stored: they are worked
 * out on each read from the current language manager, so a language change only has to announce
 * that those roles are stale. The thumbnail role yields just a URL, and the image is loaded later
 * by the provider it names.
 */
#include "HistoryListModel.h"

#include "core/services/LanguageManager.h"
#include "features/history/HistoryThumbnailProvider.h"

namespace kestrel {

HistoryListModel::HistoryListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void HistoryListModel::setEntries(const QList<HistoryEntry>& entries)
{
    // Every reload publishes the whole list, most often unchanged, with
    // deleted entries missing, or with new or restored ones added. Those
    // become no change, row removals or row insertions, so the view keeps its
    // delegates, current row and swipe state; anything else is a reset.
    if (entries == entries_)
        return;
    const qsizetype before = entries_.size();
    // An empty new list also lands here, as a subsequence of anything, and removes the rows one by
    // one. With A, B, C becoming A, C: A matches, B differs from C and is removed at row 1, then C
    // has moved up to row 1 and matches.
    if (isSubsequence(entries, entries_)) {
        qsizetype kept = 0;
        for (qsizetype row = 0; row < entries_.size();) {
            if (kept < entries.size() && entries_.at(row) == entries.at(kept)) {
                ++row;
                ++kept;
                continue;
            }
            // The list changes strictly between the begin and end calls, so the row count agrees
            // with what the view has been told; `row` stays put because the next entry slides into
            // it.
            beginRemoveRows({}, int(row), int(row));
            entries_.removeAt(row);
            endRemoveRows();
        }
    } else if (isSubsequence(entries_, entries)) {
        // Before each step the first `row` entries already equal the new list's, so a mismatch can
        // only mean a missing entry: B becoming A, B inserts A at row 0 and then finds B at row 1.
        for (qsizetype row = 0; row < entries.size(); ++row) {
            if (row < entries_.size() && entries_.at(row) == entries.at(row))
                continue;
            beginInsertRows({}, int(row), int(row));
            entries_.insert(row, entries.at(row));
            endInsertRows();
        }
    } else {
        // Reached when entries were reordered or changed in value, or when some went while others
        // came.
        beginResetModel();
        entries_ = entries;
        endResetModel();
    }
    if (entries_.size() != before)
        emit countChanged();
}

bool HistoryListModel::isSubsequence(const QList<HistoryEntry>& part, const QList<HistoryEntry>& whole)
{
    // One greedy pass that respects order: A, C is found in A, B, C, but C, A stops at one match.
    qsizetype matched = 0;
    for (const HistoryEntry& entry : whole) {
        if (matched < part.size() && entry == part.at(matched))
            ++matched;
    }
    return matched == part.size();
}

void HistoryListModel::setLanguageManager(LanguageManager* languages)
{
    if (languages_ == languages)
        return;
    disconnect(languageConnection_);
    languages_ = languages;
    if (languages) {
        languageConnection_ = connect(languages, &LanguageManager::effectiveLanguageChanged, this, [this] {
            // With no entries the last index would be row -1, which is not a valid range to
            // announce.
            if (!entries_.isEmpty())
                emit dataChanged(index(0), index(int(entries_.size()) - 1), {TitleRole, DateTextRole});
        });
    }
    if (!entries_.isEmpty())
        emit dataChanged(index(0), index(int(entries_.size()) - 1), {TitleRole, DateTextRole});
}

int HistoryListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryEntry& entry = entries_.at(index.row());
    switch (role) {
    case IdRole:
        return entry.idString();
    case KindRole:
        return entry.kind == CaptureKind::video ? Video : Photo;
    case Qt::DisplayRole:
    case TitleRole:
        return title(entry);
    case DateTextRole:
        return dateText(entry);
    case ItemCountRole:
        return int(entry.items.size());
    case ThumbnailUrlRole:
        return thumbnailUrl(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {
        {IdRole, "entryId"},
        {KindRole, "kind"},
        {TitleRole, "title"},
        {DateTextRole, "dateText"},
        {ItemCountRole, "itemCount"},
        {ThumbnailUrlRole, "thumbnailUrl"},
    };
}

QString HistoryListModel::thumbnailUrl(const HistoryEntry& entry)
{
    // Decoded entries have a canonical id and a plain file name, so the path
    // part needs no escaping and stays inside the entry's folder.
    return QStringLiteral("image://%1/%2/%3")
        .arg(QLatin1String(HistoryThumbnailProvider::providerId), entry.idString(), entry.thumbnail);
}

QString HistoryListModel::dateText(const HistoryEntry& entry) const
{
    // The pointer clears itself when the manager is destroyed, so this fallback also covers that
    // case.
    const QLocale locale = languages_ ? languages_->locale() : QLocale::c();
    const QDateTime moment = entry.createdAtDateTime().toLocalTime();
    return locale.toString(moment.date(), QLocale::ShortFormat) + QStringLiteral(" · ")
        + locale.toString(moment.time(), QLocale::ShortFormat);
}

QString HistoryListModel::title(const HistoryEntry& entry) const
{
    const QString key = entry.kind == CaptureKind::video ? QStringLiteral("history.video") : QStringLiteral("history.photo");
    return languages_ ? languages_->localized(key) : key;
}

} // namespace kestrel
