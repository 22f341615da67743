/*
 * Connects the platform picker and the stream-key sheet to the live platform store. Choosing a
 * platform makes the store raise the key sheet; the sheet then fills its field with load() and
 * writes back with save() or remove(). The typed text and the masked form of the stored key are
 * separate state, so editing the field leaves the stored-key section unchanged. Keyring trouble
 * arrives through a store signal and becomes the alert text.
 */
#include "features/live/StreamKeyViewModel.h"

#include "core/streaming/LivePlatformStore.h"
#include "features/app/AppServices.h"
#include "features/camera/CaptureActions.h"
#include "platform/Preferences.h"
#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace kestrel {

PlatformPickerModel::PlatformPickerModel(QObject* parent)
    : QObject(parent)
{
}

void PlatformPickerModel::setStore(LivePlatformStore* store)
{
    if (store_ == store)
        return;
    store_ = store;
    emit storeChanged();
}

QStringList PlatformPickerModel::platforms() const
{
    QStringList raw;
    for (auto platform : allLivePlatforms)
        raw << rawValue(platform);
    return raw;
}

void PlatformPickerModel::choose(const QString& platform)
{
    // A raw value that matches no platform gives nothing here, and the call then leaves the store
    // untouched.
    const auto chosen = livePlatformFromRawValue(platform);
    if (!store_ || !chosen)
        return;
    store_->selectPlatform(*chosen);
    store_->setShowKeySheetForYouTube(true);
}

StreamKeyViewModel::StreamKeyViewModel(QObject* parent)
    : QObject(parent)
{
}

StreamKeyViewModel::~StreamKeyViewModel() = default;

void StreamKeyViewModel::setStore(LivePlatformStore* store)
{
    if (store_ == store)
        return;
    // Without this, the previous store could still raise alerts in this sheet after being
    // replaced.
    disconnect(alertConnection_);
    store_ = store;
    if (store_) {
        alertConnection_ = connect(store_, &LivePlatformStore::keyringUnavailable, this, [this](const QString& message) {
            // The keyring's own words, minus anything the user typed.
            QString text = message;
            // With " abcd " in the field, a message ending in "abcd" ends in "•••" instead. The
            // check for blank text matters because replacing an empty string would insert the dots
            // throughout the message.
            if (!keyText_.trimmed().isEmpty())
                text.replace(keyText_.trimmed(), QStringLiteral("•••"));
            // An empty keyringAlert_ means there is no alert, so a message without text needs a
            // visible placeholder.
            keyringAlert_ = text.isEmpty() ? QStringLiteral("-") : text;
            emit keyringAlertChanged();
        });
    }
    emit storeChanged();
}

void StreamKeyViewModel::setKeyText(const QString& text)
{
    if (keyText_ == text)
        return;
    keyText_ = text;
    emit keyTextChanged();
}

void StreamKeyViewModel::setSecure(bool secure)
{
    if (secure_ == secure)
        return;
    secure_ = secure;
    emit isSecureChanged();
}

QString StreamKeyViewModel::maskedPreview() const
{
    return maskedKey(keyText_).value_or(QString());
}

bool StreamKeyViewModel::canSave() const
{
    return !keyText_.trimmed().isEmpty();
}

QString StreamKeyViewModel::ingestUrl() const
{
    auto* services = AppServices::instance();
    const QString host = services
        ? services->preferences()
              .stringValue(QLatin1String(CaptureActions::youTubeIngestHostPreferenceKey))
              .value_or(QLatin1String(CaptureActions::youTubeDefaultIngestHost))
        : QString::fromLatin1(CaptureActions::youTubeDefaultIngestHost);
    return QStringLiteral("rtmps://") + host + QStringLiteral("/live2");
}

void StreamKeyViewModel::setStoredKey(const QString& masked)
{
    if (storedKeyMasked_ == masked)
        return;
    storedKeyMasked_ = masked;
    emit storedKeyChanged();
}

void StreamKeyViewModel::load()
{
    const auto stored = store_ ? store_->loadYouTubeKey() : std::nullopt;
    setKeyText(stored.value_or(QString()));
    // hasStoredKey() is derived from the masked text being non-empty. The fixed dots therefore
    // stand in when maskedKey() gives nothing, or a stored key would look absent.
    if (stored && !stored->isEmpty())
        setStoredKey(maskedKey(*stored).value_or(QStringLiteral("•••••")));
    else
        setStoredKey({});
}

bool StreamKeyViewModel::save()
{
    if (!store_ || !canSave())
        return false;
    const auto error = store_->setYouTubeKey(keyText_);
    // Only an unreachable keyring counts as failure; any other error still returns true. The
    // stored-key section is not refreshed here but by the next load().
    return !(error && error->isStoreUnavailable());
}

void StreamKeyViewModel::remove()
{
    if (!store_)
        return;
    // Comes before the field is cleared, so an alert raised during this call can still have the
    // typed key masked out.
    store_->setYouTubeKey(std::nullopt);
    setStoredKey({});
    setKeyText({});
}

void StreamKeyViewModel::copyIngestUrl()
{
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(ingestUrl());
    setShowCopiedToast(true);
    // Every copy schedules its own hide; none is cancelled by a later copy.
    auto* hide = new QTimer(this);
    hide->setObjectName(QStringLiteral("copiedToastHide"));
    hide->setSingleShot(true);
    connect(hide, &QTimer::timeout, this, [this, hide] {
        hide->deleteLater();
        setShowCopiedToast(false);
    });
    // With copies at 0 and 1000 ms, the first timer hides the toast at 1200 ms; the second fires
    // at 2200 ms, finds it hidden and emits nothing.
    hide->start(copiedToastMs);
}

void StreamKeyViewModel::setShowCopiedToast(bool show)
{
    if (showCopiedToast_ == show)
        return;
    showCopiedToast_ = show;
    emit showCopiedToastChanged();
}

void StreamKeyViewModel::openDashboard()
{
    systemlinks::openUrl(QUrl(QLatin1String(dashboardUrl)));
}

void StreamKeyViewModel::dismissKeyringAlert()
{
    if (keyringAlert_.isEmpty())
        return;
    keyringAlert_.clear();
    emit keyringAlertChanged();
}

} // namespace kestrel
