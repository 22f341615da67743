/*
 * Feeds the list model from the store and turns row numbers from the screen into store calls.
 * Opening a row copies what the preview needs, while deleting one starts an asynchronous store
 * call whose result arrives in deleted(). The toast methods share one single-shot timer and one
 * optional undo record: a delete that leaves the history raises the toast and restarts the timer,
 * a hold suspends it, and dismissal clears both.
 */
#include "HistoryViewModel.h"

#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrel {

HistoryViewModel::HistoryViewModel(QObject* parent)
    : QObject(parent)
{
    deleteToastTimer_.setSingleShot(true);
    connect(&deleteToastTimer_, &QTimer::timeout, this, &HistoryViewModel::dismissDeleteToast);
}

void HistoryViewModel::setStore(HistoryStore* store)
{
    if (store_ == store)
        return;
    // Dropped before the pointer changes, because a replaced store that is still alive would
    // otherwise keep calling syncEntries().
    disconnect(storeConnection_);
    store_ = store;
    if (store)
        storeConnection_ = connect(store, &HistoryStore::entriesChanged, this, &HistoryViewModel::syncEntries);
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
    // Read before the rows are replaced, so that going from 0 to 3 rows or back signals, while 3
    // to 2 does not.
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
    // With `this` as context the continuation runs on this object's thread and is dropped if the
    // object is destroyed first.
    store_->moveEntryToTrash(entry).then(this, [this](const EntryDeletion& deletion) { deleted(deletion); });
}

void HistoryViewModel::deleted(const EntryDeletion& deletion)
{
    // Completions arrive in the order the deletes were asked for (one worker
    // queue), so the last one here is the newest delete.
    switch (deletion.outcome) {
    case EntryDeletion::Outcome::failed:
        return; // still listed once the store reloads
    case EntryDeletion::Outcome::removed:
        // An older undo must not stay behind a toast that reports a permanent removal.
        undoable_.reset();
        break;
    case EntryDeletion::Outcome::movedToTrash:
        undoable_ = deletion;
        break;
    }
    deleteToastShown_ = true;
    deleteToastMovedToTrash_ = deletion.outcome == EntryDeletion::Outcome::movedToTrash;
    restartDeleteToastTimer();
    emit deleteToastChanged();
}

void HistoryViewModel::undoDelete()
{
    if (!canUndo() || !store_)
        return;
    // Copied first, because dismissDeleteToast() resets undoable_.
    const EntryDeletion deletion = *undoable_;
    dismissDeleteToast();
    store_->restoreEntry(deletion);
}

void HistoryViewModel::holdDeleteToast(bool held)
{
    if (deleteToastHeld_ == held)
        return;
    deleteToastHeld_ = held;
    restartDeleteToastTimer();
}

void HistoryViewModel::dismissDeleteToast()
{
    deleteToastTimer_.stop();
    undoable_.reset();
    if (!deleteToastShown_)
        return;
    deleteToastShown_ = false;
    emit deleteToastChanged();
}

void HistoryViewModel::setDeleteToastSeconds(double seconds)
{
    if (deleteToastSeconds_ == seconds)
        return;
    // A countdown already running keeps its old length; the new value counts from the next
    // restart.
    deleteToastSeconds_ = seconds;
    emit deleteToastSecondsChanged();
}

void HistoryViewModel::restartDeleteToastTimer()
{
    // Stopping first leaves no old deadline when the conditions below fail, as during a hold. A
    // value of 2.5 gives 2500 ms, and anything above a day is capped at 86,400,000 ms.
    deleteToastTimer_.stop();
    // As with ToastPresenter, 0 or less never hides.
    if (deleteToastShown_ && !deleteToastHeld_ && deleteToastSeconds_ > 0 && std::isfinite(deleteToastSeconds_))
        deleteToastTimer_.start(std::chrono::milliseconds(std::lround(std::min(deleteToastSeconds_, 86400.0) * 1000)));
}

} // namespace kestrel
