/*
 * Joins three sources into what the live screens show: the destination from preferences, the
 * stream key from the keychain, and the flags that raise the setup sheets. Keychain answers take
 * one route, blocking or not: runKeyCheck turns an item into a KeyCheck, and storeKeyCheck puts it
 * in the cache and signals a change. Background checks make the keychain call on the worker and
 * come back to the main thread through a queued call. The generation counter ties both sides
 * together: it is raised before a key is checked, saved or deleted, so an older result can't
 * overwrite a newer one.
 */
#include "core/streaming/LivePlatformStore.h"

#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SerialQueue.h"

#include <QMetaObject>
#include <QStringDecoder>

namespace kestrel {

QString rawValue(LivePlatform platform)
{
    switch (platform) {
    case LivePlatform::youtube: return QStringLiteral("youtube");
    }
    return {};
}

std::optional<LivePlatform> livePlatformFromRawValue(const QString& raw)
{
    // Searching through rawValue keeps both directions in agreement. The comparison is
    // case-sensitive, so "YouTube" names no platform.
    for (auto platform : allLivePlatforms) {
        if (rawValue(platform) == raw)
            return platform;
    }
    return std::nullopt;
}

QString rawValue(PlatformSetupState state)
{
    switch (state) {
    case PlatformSetupState::notConfigured: return QStringLiteral("notConfigured");
    case PlatformSetupState::configuredInactive: return QStringLiteral("configuredInactive");
    case PlatformSetupState::configuredActive: return QStringLiteral("configuredActive");
    }
    return {};
}

std::optional<QString> maskedKey(const QString& text)
{
    const auto trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.size() <= 4)
        return QStringLiteral("••••");
    // The dots are fixed in number, whatever the key's length: "abcd-efgh-ijkl" becomes
    // "abcd•••kl".
    return trimmed.left(4) + QStringLiteral("•••") + trimmed.right(2);
}

// Only the address is kept, so the preferences must outlive the manager.
PlatformManager::PlatformManager(Preferences& defaults)
    : defaults_(&defaults)
{
}

const PlatformManager& PlatformManager::shared()
{
    static const PlatformManager manager(Preferences::standard());
    return manager;
}

std::optional<LivePlatform> PlatformManager::loadSelectedPlatform() const
{
    const auto stored = defaults_->stringValue(selectedKey);
    if (!stored)
        return std::nullopt;
    return livePlatformFromRawValue(*stored);
}

LivePlatformStore::LivePlatformStore(QObject* parent)
    : LivePlatformStore(Keychain(), PlatformManager::shared(), QStringLiteral(KESTREL_APP_ID), parent)
{
}

// The manager is kept by address and must outlive the store. In the body, `service` would name the
// moved-from parameter; refreshInBackground reads the member instead. It runs from the body
// because it needs keyQueue_, which is initialized last.
LivePlatformStore::LivePlatformStore(Keychain keychain, const PlatformManager& manager, QString service, QObject* parent)
    : QObject(parent)
    , service(std::move(service))
    , keychain_(keychain)
    , manager_(&manager)
    , selectedPlatform_(manager.loadSelectedPlatform())
    , keyQueue_(std::make_unique<SerialQueue>(std::string(KESTREL_APP_ID) + ".live.keycheck"))
{
    refreshInBackground();
}

LivePlatformStore::~LivePlatformStore()
{
    ++keyGeneration_; // checks still queued find themselves outdated
    keyQueue_.reset(); // waits for a running one; its posted result dies with this object
}

QString LivePlatformStore::selectedPlatformRawValue() const
{
    return selectedPlatform_ ? rawValue(*selectedPlatform_) : QString();
}

// Changes the selection in memory only; selectPlatform is what writes it to the preferences.
void LivePlatformStore::setSelectedPlatform(std::optional<LivePlatform> platform)
{
    if (platform == selectedPlatform_)
        return;
    selectedPlatform_ = platform;
    emit selectedPlatformChanged();
}

void LivePlatformStore::setShowPlatformPicker(bool show)
{
    if (show == showPlatformPicker_)
        return;
    showPlatformPicker_ = show;
    emit showPlatformPickerChanged();
}

void LivePlatformStore::setShowKeySheetForYouTube(bool show)
{
    if (show == showKeySheetForYouTube_)
        return;
    showKeySheetForYouTube_ = show;
    emit showKeySheetForYouTubeChanged();
}

void LivePlatformStore::selectPlatform(LivePlatform /*platform*/)
{
    // There is only one destination; the argument keeps the call sites honest.
    setSelectedPlatform(LivePlatform::youtube);
    manager_->defaults().setString(manager_->selectedKey, rawValue(LivePlatform::youtube));
}

// Static and fed by arguments, so the worker reads none of the main thread's members. A failed
// read, a missing item and an empty one all give the same default KeyCheck. Without
// `stillCurrent`, as in the blocking check, re-protection goes ahead unconditionally.
LivePlatformStore::KeyCheck LivePlatformStore::runKeyCheck(const Keychain& keychain, const QString& account,
                                                           const QString& service, const std::function<bool()>& stillCurrent)
{
    const auto read = keychain.readItem(account, service);
    if (read.error) {
        log::error(log::Category::streaming, "Stream key read failed: status=%{public}d", read.error->status);
        return {};
    }
    if (!read.item)
        return {};
    // An item with no protection attribute also lands here, because an empty optional differs from
    // every string.
    if (read.item->accessibility != Keychain::requiredAccessibility()) {
        // The key read may have been replaced meanwhile; a stale check leaves it be.
        if (stillCurrent && !stillCurrent())
            return {};
        if (auto error = keychain.saveItem(read.item->data, account, service)) {
            log::error(log::Category::streaming, "Stream key re-protection failed: status=%{public}d", error->status);
            return {};
        }
    }
    if (read.item->data.isEmpty())
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming QString forces the conversion here. decode() returns a lazy object, so with `auto`
    // hasError() would be asked before anything had been decoded. Stateless makes a character cut
    // off at the end count as an error. Bytes that aren't UTF-8 still count as a key, with an
    // empty mask.
    const QString text = decoder.decode(read.item->data);
    return {true, decoder.hasError() ? QString() : maskedKey(text).value_or(QString())};
}

void LivePlatformStore::storeKeyCheck(const KeyCheck& check, bool announce)
{
    // The first answer counts as a change even when it is "no key" and equals the defaults,
    // because youTubeKeyKnown shares this signal.
    const bool changed = check.hasKey != hasYouTubeKey_ || check.masked != maskedYouTubeKey_ || !youTubeKeyKnown_;
    youTubeKeyKnown_ = true;
    hasYouTubeKey_ = check.hasKey;
    maskedYouTubeKey_ = check.masked;
    if (changed && announce)
        emit youTubeKeyChanged();
}

void LivePlatformStore::refreshInBackground()
{
    // Two quick calls take, say, 1 and 2; the first closure then finds 2 and returns before any
    // keychain call.
    const std::uint64_t generation = ++keyGeneration_;
    keyQueue_->async([this, generation, keychain = keychain_, account = youtubeAccount, service = service] {
        if (keyGeneration_.load() != generation)
            return; // a newer check, set or removal (or the destructor) came first
        const KeyCheck check = runKeyCheck(keychain, account, service,
                                           [this, generation] { return keyGeneration_.load() == generation; });
        // Delivered on this object's (the main) thread. The destructor joins
        // this worker before the QObject goes, and Qt drops events posted to a
        // destroyed object, so a destroyed store is never touched.
        QMetaObject::invokeMethod(
            this,
            [this, generation, check] {
                // Checked again because a set can happen between the worker's read and this
                // delivery: a result numbered 5 is dropped once setYouTubeKey has moved the
                // counter to 6.
                if (keyGeneration_.load() == generation)
                    storeKeyCheck(check, true);
            },
            Qt::QueuedConnection);
    });
}

bool LivePlatformStore::checkYouTubeKey()
{
    ++keyGeneration_;
    const KeyCheck check = runKeyCheck(keychain_, youtubeAccount, service);
    storeKeyCheck(check, true);
    return check.hasKey;
}

std::optional<QString> LivePlatformStore::loadYouTubeKey()
{
    // loadItem may also rewrite the item's protection. If that save fails the error is reported,
    // so no key is returned even though its bytes were read.
    const auto loaded = keychain_.loadItem(youtubeAccount, service);
    if (loaded.error) {
        log::error(log::Category::streaming, "Stream key load failed: status=%{public}d", loaded.error->status);
        return std::nullopt;
    }
    if (!loaded.data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*loaded.data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<KCError> LivePlatformStore::setYouTubeKey(const std::optional<QString>& key)
{
    std::optional<KCError> error;
    // No value, "" and "   " all take the removal path. Trimming only decides this; the text saved
    // below keeps its surrounding spaces.
    const bool saving = key && !key->trimmed().isEmpty();
    // A background check that read the old key is stale from here on: it
    // must not re-save the old key (re-protecting it) over the new one.
    ++keyGeneration_;
    if (saving) {
        error = keychain_.saveItem(key->toUtf8(), youtubeAccount, service);
        if (error)
            log::error(log::Category::streaming, "Stream key save failed: status=%{public}d", error->status);
    } else {
        error = keychain_.deleteItem(youtubeAccount, service);
        if (error)
            log::error(log::Category::streaming, "Stream key removal failed: status=%{public}d", error->status);
    }
    // What the keychain now holds, known without asking it again; after a
    // failure only the background check below can tell.
    if (!error)
        storeKeyCheck(saving ? KeyCheck{true, maskedKey(*key).value_or(QString())} : KeyCheck{}, false);
    // Raises the counter a second time and confirms the outcome. After a success that matches the
    // cache, the check ends without another signal.
    refreshInBackground();
    // storeKeyCheck was told not to announce, so a successful set signals once here, with the
    // cache already updated.
    emit youTubeKeyChanged();
    if (error && error->isStoreUnavailable())
        emit keyringUnavailable(error->message());
    return error;
}

PlatformSetupState LivePlatformStore::setupState(LivePlatform /*platform*/)
{
    // Never yields configuredInactive.
    return checkYouTubeKey() ? PlatformSetupState::configuredActive : PlatformSetupState::notConfigured;
}

void LivePlatformStore::presentSetupIfNeeded()
{
    // Picks up a choice written to the preferences since construction.
    if (!selectedPlatform_)
        setSelectedPlatform(manager_->loadSelectedPlatform());
    if (!selectedPlatform_) {
        setShowPlatformPicker(true);
        // Leaves before setupState, so without a destination the keychain isn't asked.
        return;
    }
    // The setters ignore an unchanged value, so a sheet flag that is already true is not signalled
    // again.
    switch (setupState(*selectedPlatform_)) {
    case PlatformSetupState::notConfigured:
        setShowKeySheetForYouTube(true);
        break;
    case PlatformSetupState::configuredActive:
        break;
    case PlatformSetupState::configuredInactive:
        setShowPlatformPicker(true);
        break;
    }
}

} // namespace kestrel
