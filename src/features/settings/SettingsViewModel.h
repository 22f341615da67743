#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "features/shared/ToastPresenter.h"

namespace kestrel {

class LanguageManager;
class Preferences;


// The settings sheet's state: local copies of the five camera preferences,
// the app-section rows, the share text and the in-app page shown.
//
// No row leads nowhere. Support, Terms of Use and Privacy Policy open their
// configured link, or without one the page shipped with the app: the help,
// the license, the privacy statement (infoPage). Share the App shows only
// with a store page to share, More Apps only with a suggestions server, and
// the haptics switch only where there is a haptic device.
//
// Each toggle setter logs "Setting changed <key>=<value>" and writes the
// preference; mirror and noise reduction then post their notification so a
// running camera session reacts at once. refresh() re-reads the stored values
// (the sheet calls it every time it is shown) and treats a differing value as
// a change. Closing the sheet writes nothing.
//
// Main thread only. Works on AppServices' preferences and language manager
// (the standard ones when there is no AppServices). Nothing is pending on
// destruction except the share toast's timer, which dies with it.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool autoSaveToPhotos READ autoSaveToPhotos WRITE setAutoSaveToPhotos NOTIFY togglesChanged FINAL)
    Q_PROPERTY(bool noiseCancellationEnabled READ noiseCancellationEnabled WRITE setNoiseCancellation NOTIFY
                   togglesChanged FINAL)
    Q_PROPERTY(bool mirrorFrontCamera READ mirrorFrontCamera WRITE setMirror NOTIFY togglesChanged FINAL)
    Q_PROPERTY(bool cameraSoundEnabled READ cameraSoundEnabled WRITE setCameraSoundEnabled NOTIFY togglesChanged FINAL)
    Q_PROPERTY(bool hapticsEnabled READ hapticsEnabled WRITE setHapticsEnabled NOTIFY togglesChanged FINAL)
    // The "frameOrientation" preference as a choice: landscape (1920 × 1080) or portrait (1080 × 1920).
    Q_PROPERTY(bool landscapeFrame READ landscapeFrame WRITE setLandscapeFrame NOTIFY frameOrientationChanged FINAL)
    // The camera-section rows: {key, title, subtitle, symbol, tint}; keys are localisation keys.
    // Haptics is among them only where there is a haptic device.
    Q_PROPERTY(QVariantList toggles READ toggles CONSTANT FINAL)
    // The app-section rows after the language row: {action, title, subtitle, subtitleArgs, symbol, tint,
    // opensLink (true: the browser opens a configured link; false: the row stays in the app)}.
    // Read again by refresh().
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged FINAL)
    // "system" and the twelve language codes, in the language manager's order.
    Q_PROPERTY(QStringList languageCodes READ languageCodes CONSTANT FINAL)
    Q_PROPERTY(QString appName READ appName CONSTANT FINAL)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT FINAL)
    Q_PROPERTY(bool showShare READ showShare NOTIFY showShareChanged FINAL)
    Q_PROPERTY(QString sharePayload READ sharePayload NOTIFY showShareChanged FINAL)
    Q_PROPERTY(bool showMoreApps READ showMoreApps WRITE setShowMoreApps NOTIFY showMoreAppsChanged FINAL)
    // The page shipped with the app that a link row without a link opened; the
    // sheet sets it back to Closed when it returns to its main page.
    Q_PROPERTY(InfoPage infoPage READ infoPage WRITE setInfoPage NOTIFY infoPageChanged FINAL)
    // "Copied" after the share text went to the clipboard.
    Q_PROPERTY(kestrel::ToastPresenter* shareToast READ shareToast CONSTANT FINAL)

public:
    enum class InfoPage { Closed, Help, License, Privacy };
    Q_ENUM(InfoPage)

    // Preference keys of the configurable links (empty, absent or not an
    // absolute URL: Support, Terms and Privacy open their in-app page, and
    // Share the App is hidden).
    static constexpr auto supportUrlKey = "links/supportURL";
    static constexpr auto termsUrlKey = "links/termsURL";
    static constexpr auto privacyUrlKey = "links/privacyURL";
    static constexpr auto storePageUrlKey = "links/storePageURL";
    // The notifications the camera session observes.
    static constexpr auto noiseCancellationDidChange = "NoiseCancellationPreferenceDidChange";
    static constexpr auto mirrorFrontCameraDidChange = "MirrorFrontCameraPreferenceDidChange";

    explicit SettingsViewModel(QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // Write the preference, then post its notification ("enabled": value).
    static void setNoiseCancellationEnabled(Preferences& preferences, bool value);
    static void setMirrorFrontCamera(Preferences& preferences, bool value);

    bool autoSaveToPhotos() const { return autoSave_; }
    bool noiseCancellationEnabled() const { return noiseCancellation_; }
    bool mirrorFrontCamera() const { return mirror_; }
    bool cameraSoundEnabled() const { return cameraSound_; }
    bool hapticsEnabled() const { return haptics_; }
    void setAutoSaveToPhotos(bool value);
    void setNoiseCancellation(bool value);
    void setMirror(bool value);
    void setCameraSoundEnabled(bool value);
    void setHapticsEnabled(bool value);
    bool landscapeFrame() const { return landscapeFrame_; }
    // Logs and writes the preference; a running camera screen turns its frame
    // (after the recording or stream that runs, if any).
    void setLandscapeFrame(bool landscape);

    QVariantList toggles() const;
    QVariantList items() const { return items_; }
    QStringList languageCodes() const;
    QString appName() const;
    QString appVersion() const;
    bool showShare() const { return showShare_; }
    QString sharePayload() const { return sharePayload_; }
    bool showMoreApps() const { return showMoreApps_; }
    void setShowMoreApps(bool show);
    InfoPage infoPage() const { return infoPage_; }
    void setInfoPage(InfoPage page);
    ToastPresenter* shareToast() const { return shareToast_; }

    // Re-reads the five preferences; a value that differs from the shown one
    // goes through its setter (log line, write, and for two of them the post).
    // The rows are read again too, as the links may have been configured since.
    Q_INVOKABLE void refresh();
    // The app-section row with this action was chosen: "support", "terms",
    // "privacy" open their link, or without one set infoPage (help, license,
    // privacy); "share" copies the share text to the clipboard; "moreApps"
    // raises showMoreApps.
    Q_INVOKABLE void select(const QString& action);
    // Chooses the interface language by code ("system", "de", ...).
    Q_INVOKABLE void selectLanguage(const QString& code);
    // The link of "support", "terms", "privacy" or "store", from the
    // preferences; empty when unset or not an absolute URL.
    QUrl link(const QString& which) const;

signals:
    void togglesChanged();
    void frameOrientationChanged();
    void itemsChanged();
    void showShareChanged();
    void showMoreAppsChanged();
    void infoPageChanged();

private:
    // Logs the change, stores the local copy and writes it through `write`.
    void change(bool& field, const char* key, bool value, void (*write)(Preferences&, const char*, bool));
    QVariantList readItems() const;

    Preferences& preferences_;
    LanguageManager* languages_;
    ToastPresenter* shareToast_;
    bool autoSave_ = false;
    bool noiseCancellation_ = false;
    bool mirror_ = false;
    bool cameraSound_ = false;
    bool haptics_ = false;
    bool landscapeFrame_ = false;
    bool showShare_ = false;
    QString sharePayload_;
    bool showMoreApps_ = false;
    InfoPage infoPage_ = InfoPage::Closed;
    QVariantList items_;
};

} // namespace kestrel
