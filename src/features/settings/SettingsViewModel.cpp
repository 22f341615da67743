/*
 * Keeps the settings sheet's shown values in step with the stored preferences and turns row
 * choices into actions. The constructor copies the stored values into fields; from then on the
 * setters compare against those fields, so a call that changes nothing has no log line, write or
 * signal. The boolean setters share one path that takes a writer function, which lets two of them
 * also post a notification. The list of app rows is built from which links are configured, and
 * choosing a row checks that configuration again, because the list is only as fresh as the last
 * construction or refresh.
 */
#include "features/settings/SettingsViewModel.h"

#include "core/services/HapticsManager.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/settings/MoreAppsViewModel.h"
#include "features/shared/ToastPresenter.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace kestrel {

namespace {


// The dark variants of the platform's standard tints.
namespace tint {
// The tints are kept as text because they travel to the view inside the row maps.
constexpr auto blue = "#0a84ff";
constexpr auto orange = "#ff9f0a";
constexpr auto green = "#30d158";
constexpr auto pink = "#ff375f";
constexpr auto yellow = "#ffd60a";
constexpr auto purple = "#bf5af2";
constexpr auto red = "#ff453a";
constexpr auto teal = "#40c8e0";
constexpr auto violet = "#8d54e8";
} // namespace tint

// The writer for preferences that need no notification. All writers share one signature so that
// change() can take any of them as a plain function pointer.
void writeBool(Preferences& preferences, const char* key, bool value)
{
    preferences.setBool(QLatin1String(key), value);
}

// The key parameter is unnamed because the static setter it forwards to picks the preference key
// itself; it is there only to match the signature change() expects.
void writeNoiseCancellation(Preferences& preferences, const char*, bool value)
{
    SettingsViewModel::setNoiseCancellationEnabled(preferences, value);
}

void writeMirror(Preferences& preferences, const char*, bool value)
{
    SettingsViewModel::setMirrorFrontCamera(preferences, value);
}

// The fields common to both kinds of row. toggles() adds "key" to this map, while readItems() adds
// "action", "subtitleArgs" and "opensLink". Title and subtitle are passed on as localisation keys,
// not translated here.
QVariantMap row(const char* title, const char* subtitle, const char* symbol, const char* tint)
{
    return {{QStringLiteral("title"), QLatin1String(title)},
            {QStringLiteral("subtitle"), QLatin1String(subtitle)},
            {QStringLiteral("symbol"), QLatin1String(symbol)},
            {QStringLiteral("tint"), QLatin1String(tint)}};
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject* parent)
    : QObject(parent)
    , preferences_(AppServices::currentPreferences())
    , languages_(&AppServices::currentLanguages())
    , shareToast_(new ToastPresenter(this))
{
    shareToast_->setDuration(1.2);
    shareToast_->setEdge(ToastPresenter::Edge::Top);
    // The fields are filled directly, not through the setters, so that opening the sheet does not
    // log, write back or post anything for values that were already stored.
    autoSave_ = preferences_.boolValue(QLatin1String(prefs::autoSaveToPhotos));
    noiseCancellation_ = preferences_.boolValue(QLatin1String(prefs::noiseCancellationEnabled));
    mirror_ = preferences_.boolValue(QLatin1String(prefs::mirrorFrontCamera));
    cameraSound_ = preferences_.boolValue(QLatin1String(prefs::cameraSoundEnabled));
    haptics_ = preferences_.boolValue(QLatin1String(prefs::hapticsEnabled));
    // Only the exact text "landscape" counts as landscape; an absent value or any other text gives
    // portrait.
    landscapeFrame_ = preferences_.stringValue(QLatin1String(prefs::frameOrientation)) == QLatin1String("landscape");
    // readItems() looks up links through preferences_, so it relies on the initialiser list having
    // bound that reference.
    items_ = readItems();
}

// Does not go through change() because this preference is stored as text and has its own signal.
// The steps keep the same order: compare, store the copy, log, write, emit.
void SettingsViewModel::setLandscapeFrame(bool landscape)
{
    if (landscapeFrame_ == landscape)
        return;
    landscapeFrame_ = landscape;
    const QLatin1String value(landscape ? "landscape" : "portrait");
    // value.data() can be read as a C string here because both choices are null-terminated
    // literals.
    log::notice(log::Category::settings, std::string("Setting changed ") + prefs::frameOrientation + "=%{public}s",
                std::string(value.data()));
    preferences_.setString(QLatin1String(prefs::frameOrientation), value);
    emit frameOrientationChanged();
}

SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::setNoiseCancellationEnabled(Preferences& preferences, bool value)
{
    preferences.setBool(QLatin1String(prefs::noiseCancellationEnabled), value);
    // Posted after the write, so an observer that reads the preference in response finds the new
    // value. The value is also sent along under "enabled". Being static, this also works for
    // callers without a view model; an existing one picks up such a change at its next refresh().
    NotificationCenter::shared().post(NotificationName{QLatin1String(noiseCancellationDidChange)}, nullptr,
                                      {{QStringLiteral("enabled"), value}});
}

void SettingsViewModel::setMirrorFrontCamera(Preferences& preferences, bool value)
{
    preferences.setBool(QLatin1String(prefs::mirrorFrontCamera), value);
    // The same order matters here: the preference must hold the new value before observers hear of
    // it.
    NotificationCenter::shared().post(NotificationName{QLatin1String(mirrorFrontCameraDidChange)}, nullptr,
                                      {{QStringLiteral("enabled"), value}});
}

// The one path of the boolean setters. `field` must be the local copy that belongs to `key`, since
// the comparison decides whether anything happens at all. For example, with haptics_ true, a call
// with true returns at once, and a call with false stores, logs, writes and emits once.
void SettingsViewModel::change(bool& field, const char* key, bool value,
                               void (*write)(Preferences&, const char*, bool))
{
    if (field == value)
        return;
    // Stored before the write and the signal, so code reached from either reads the new value
    // through the getter, and a setter called back with that same value stops at the comparison
    // above.
    field = value;
    log::notice(log::Category::settings, std::string("Setting changed ") + key + "=%{bool}d", value);
    write(preferences_, key, value);
    emit togglesChanged();
}

void SettingsViewModel::setAutoSaveToPhotos(bool value)
{
    change(autoSave_, prefs::autoSaveToPhotos, value, writeBool);
}

void SettingsViewModel::setNoiseCancellation(bool value)
{
    change(noiseCancellation_, prefs::noiseCancellationEnabled, value, writeNoiseCancellation);
}

void SettingsViewModel::setMirror(bool value)
{
    change(mirror_, prefs::mirrorFrontCamera, value, writeMirror);
}

void SettingsViewModel::setCameraSoundEnabled(bool value)
{
    change(cameraSound_, prefs::cameraSoundEnabled, value, writeBool);
}

void SettingsViewModel::setHapticsEnabled(bool value)
{
    change(haptics_, prefs::hapticsEnabled, value, writeBool);
}

// Going through the setters means a value changed elsewhere has the full effect of a user's
// change. If the store says false while cameraSound_ is true, the setter updates the copy, logs,
// writes false again and emits; if both agree, nothing happens.
void SettingsViewModel::refresh()
{
    setAutoSaveToPhotos(preferences_.boolValue(QLatin1String(prefs::autoSaveToPhotos)));
    setNoiseCancellation(preferences_.boolValue(QLatin1String(prefs::noiseCancellationEnabled)));
    setCameraSoundEnabled(preferences_.boolValue(QLatin1String(prefs::cameraSoundEnabled)));
    setHapticsEnabled(preferences_.boolValue(QLatin1String(prefs::hapticsEnabled)));
    setMirror(preferences_.boolValue(QLatin1String(prefs::mirrorFrontCamera)));
    setLandscapeFrame(preferences_.stringValue(QLatin1String(prefs::frameOrientation)) == QLatin1String("landscape"));
    // The whole list is compared, so the view is told to rebuild its rows only when a link or the
    // suggestions address changed what they contain.
    if (QVariantList items = readItems(); items != items_) {
        items_ = std::move(items);
        emit itemsChanged();
    }
}

QVariantList SettingsViewModel::toggles() const
{
    const auto toggle = [](const char* key, const char* title, const char* subtitle, const char* symbol,
                           const char* tint) {
        QVariantMap map = row(title, subtitle, symbol, tint);
        map.insert(QStringLiteral("key"), QLatin1String(key));
        return map;
    };
    QVariantList rows{
        toggle(prefs::autoSaveToPhotos, "settings.auto_save.title", "settings.auto_save.subtitle",
               "photo.on.rectangle", tint::yellow),
        toggle(prefs::noiseCancellationEnabled, "settings.noise_reduction.title", "settings.noise_reduction.subtitle",
               "waveform.badge.mic", tint::purple),
        toggle(prefs::cameraSoundEnabled, "settings.camera_sound.title", "settings.camera_sound.subtitle",
               "speaker.wave.2.fill", tint::red),
    };
    // A switch that could change nothing is left out; the preference is kept.
    if (HapticsManager::shared().hasHapticDevice())
        rows.append(toggle(prefs::hapticsEnabled, "settings.haptics.title", "settings.haptics.subtitle",
                           "iphone.radiowaves.left.and.right", tint::teal));
    // Appended after the optional haptics row so that mirror stays last, whether the list has four
    // rows or five.
    rows.append(toggle(prefs::mirrorFrontCamera, "settings.mirror.title", "settings.mirror.subtitle",
                       "arrow.triangle.2.circlepath.camera", tint::green));
    return rows;
}

// Builds the rows from the current preferences without touching items_; the constructor and
// refresh() decide what to do with the result. The support, terms and privacy rows are present in
// every case, and their opensLink tells whether a link is configured. The share and more-apps rows
// appear only when they have something to lead to.
QVariantList SettingsViewModel::readItems() const
{
    const auto item = [](const char* action, const char* title, const char* subtitle, const char* symbol,
                         const char* tint, bool opensLink, QVariantList subtitleArgs = {}) {
        QVariantMap map = row(title, subtitle, symbol, tint);
        map.insert(QStringLiteral("action"), QLatin1String(action));
        map.insert(QStringLiteral("subtitleArgs"), subtitleArgs);
        map.insert(QStringLiteral("opensLink"), opensLink);
        return map;
    };
    // Uses the same link() test as select(), so a row's opensLink agrees with what choosing it
    // does as long as the preferences stay the same.
    const auto configured = [this](const char* which) { return !link(QLatin1String(which)).isEmpty(); };
    QVariantList rows{
        item("support", "settings.support.title", "settings.support.subtitle", "lifepreserver.fill", tint::blue,
             configured("support")),
        item("terms", "common.terms_of_use", "settings.terms.subtitle", "doc.text.fill", tint::orange,
             configured("terms")),
        item("privacy", "common.privacy_policy", "settings.privacy.subtitle", "lock.shield.fill", tint::green,
             configured("privacy")),
    };
    // Sharing without a page to share, or a list without a server to ask, would be rows that lead nowhere.
    if (configured("store"))
        rows.append(item("share", "settings.share_app.title", "settings.share_app.subtitle",
                         "square.and.arrow.up.fill", tint::pink, false, {appName()}));
    // suggestionsUrl() gives nothing without a usable base URL, the same condition select() checks
    // before showing the list.
    if (MoreAppsViewModel::suggestionsUrl(preferences_))
        rows.append(item("moreApps", "settings.more_apps.title", "settings.more_apps.subtitle",
                         "square.grid.2x2.fill", tint::violet, false));
    return rows;
}

QStringList SettingsViewModel::languageCodes() const
{
    return languages_ ? languages_->optionCodes() : QStringList{};
}

QString SettingsViewModel::appName() const
{
    return QStringLiteral("Kestrel");
}

// Falls back to a fixed version when there is no AppServices instance or it reports an empty
// version, so the result is never empty.
QString SettingsViewModel::appVersion() const
{
    auto* services = AppServices::instance();
    const QString version = services ? services->appVersion() : QString();
    return version.isEmpty() ? QStringLiteral("1.1.1") : version;
}

void SettingsViewModel::setShowMoreApps(bool show)
{
    if (showMoreApps_ == show)
        return;
    showMoreApps_ = show;
    emit showMoreAppsChanged();
}

void SettingsViewModel::setInfoPage(InfoPage page)
{
    if (infoPage_ == page)
        return;
    infoPage_ = page;
    emit infoPageChanged();
}

// Any name other than "support", "terms" or "privacy" reads the store page key, so callers must
// pass a known name; select() rejects unknown actions before it gets here.
QUrl SettingsViewModel::link(const QString& which) const
{
    const char* key = which == QLatin1String("support") ? supportUrlKey
        : which == QLatin1String("terms")               ? termsUrlKey
        : which == QLatin1String("privacy")             ? privacyUrlKey
                                                        : storePageUrlKey;
    // An absent preference becomes an empty string, which is not a valid URL, and surrounding
    // spaces are dropped first. Text without a scheme, such as "help/index.html", parses but is
    // relative, so it too gives an empty URL.
    const QUrl url(preferences_.stringValue(QLatin1String(key)).value_or(QString()).trimmed());
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

void SettingsViewModel::select(const QString& action)
{
    // Checked again because the row may still be on screen after the base URL was cleared; the
    // rows change only on refresh().
    if (action == QLatin1String("moreApps")) {
        if (MoreAppsViewModel::suggestionsUrl(preferences_))
            setShowMoreApps(true);
        return;
    }
    if (action == QLatin1String("share")) {
        // A desktop's share menu for text is the clipboard.
        const QString store = link(QStringLiteral("store")).toString();
        if (store.isEmpty()) {
            log::info(log::Category::settings, "No store page configured: nothing to share");
            return;
        }
        // Set before showShareChanged is emitted, because that signal announces both showShare and
        // sharePayload. Without a language manager the payload is the bare store link.
        sharePayload_ = languages_ ? languages_->localized(QStringLiteral("settings.share.message"), {appName(), store})
                                   : store;
        showShare_ = true;
        // Emitted on every share, even when showShare_ was already true, so that readers of
        // sharePayload pick up a new text.
        emit showShareChanged();
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(sharePayload_);
        // Lowered first so that the next call is a change from false to true even while the toast
        // of an earlier share is still up.
        shareToast_->setPresented(false);
        shareToast_->setPresented(true);
        return;
    }
    // Maps the action to its built-in page and also serves as the test for a known action:
    // anything unrecognised gives Closed and is ignored below, before link() could take it for the
    // store page.
    const InfoPage shipped = action == QLatin1String("support") ? InfoPage::Help
        : action == QLatin1String("terms")                      ? InfoPage::License
        : action == QLatin1String("privacy")                    ? InfoPage::Privacy
                                                                : InfoPage::Closed;
    if (shipped == InfoPage::Closed)
        return;
    const QUrl url = link(action);
    // The configured link wins; the built-in page is only the fallback. With no terms link, for
    // example, "terms" sets infoPage to License and opens no browser.
    if (url.isEmpty()) {
        log::info(log::Category::settings, "No link configured for %{public}s: showing the page shipped with the app",
                  action.toStdString());
        setInfoPage(shipped);
        return;
    }
    systemlinks::openUrl(url);
}

void SettingsViewModel::selectLanguage(const QString& code)
{
    if (languages_)
        languages_->selectCode(code);
}

} // namespace kestrel
