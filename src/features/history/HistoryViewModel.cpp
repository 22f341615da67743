/*
 * Feeds the list model from the store and keeps the state of one preview beside it. Requests such
 * as shown() and deleteRow() go to the store, and the rows follow when its entriesChanged signal
 * reaches syncEntries(). Row numbers from the screen are checked against the model before use.
 */
#include "HistoryViewModel.h"

#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"

#include <QUrl>

namespace kestrel {

HistoryViewModel::HistoryViewModel(QObject* parent)
    : QObject(parent)
{
}

void HistoryViewModel::setStore(HistoryStore* store)
{
    if (store_ == store)
        return;
    disconnect(storeConnection_);
    store_ = store;
    if (store)
        storeConnection_ = connect(store, &HistoryStore::entriesChanged, this, &HistoryViewModel::syncEntries);
    // Must follow the assignment to store_, which it reads; a null store empties the rows.
    syncEntries();
    emit storeChanged();
}

void HistoryViewModel::setLanguageManager(LanguageManager* languages)
{
    if (languages_ == languages)
        return;
    languages_ = languages;
    model_.setLanguageManager(languages);
    emit languageManagerChanged();
}

void HistoryViewModel::syncEntries()
{
    // Taken before the rows are replaced: going from 0 to 3 entries emits emptyChanged, going from
    // 3 to 5 does not.
    const bool wasEmpty = isEmpty();
    model_.setEntries(store_ ? store_->entries() : QList<HistoryEntry>{});
    if (wasEmpty != isEmpty())
        emit emptyChanged();
}

void HistoryViewModel::shown()
{
    if (store_)
        store_->reload();
}

void HistoryViewModel::open(int row)
{
    if (!store_ || row < 0 || row >= model_.rowCount())
        return;
    const HistoryEntry& entry = model_.entries().at(row);
    QStringList urls;
    for (const QString& path : store_->fileURLs(entry))
        urls.append(QUrl::fromLocalFile(path).toString());
    previewUrls_ = urls;
    previewKind_ = entry.kind == CaptureKind::photo ? HistoryListModel::Photo : HistoryListModel::Video;
    previewOpen_ = true;
    ++previewId_;
    // One signal serves all four preview properties, so it is sent once they hold their new
    // values.
    emit previewChanged();
}

void HistoryViewModel::closePreview()
{
    if (!previewOpen_)
        return;
    previewOpen_ = false;
    previewUrls_.clear();
    emit previewChanged();
}

void HistoryViewModel::deleteRow(int row)
{
    if (!store_ || row < 0 || row >= model_.rowCount())
        return;
    // A copy: the store's reload may replace the list this row came from.
    const HistoryEntry entry = model_.entries().at(row);
    store_->deleteEntry(entry);
}

} // namespace kestrel
