#pragma once

#include "core/services/AppLanguageOption.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <memory>

namespace kestrel {

class LocalizationBundle;
class NotificationCenter;
class Preferences;

// The interface language: the user's choice (`selectedOption`, persisted
// under "app.language.selection"), the language actually in use
// (`effectiveLanguage`, never `system`), its string table and the layout
// direction. Every applied change gets a new `refreshID` (the root view's
// identity, so the whole view tree is rebuilt under the new language) and is
// announced as "languageDidChange" on the notification centre.
//
// Main thread only. The layout-direction update is posted to the main thread
// as a separate step, so it runs after the change has been published.
class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrel::AppLanguageOption selectedOption READ selectedOption NOTIFY selectedOptionChanged)
    Q_PROPERTY(kestrel::AppLanguageOption effectiveLanguage READ effectiveLanguage NOTIFY effectiveLanguageChanged)
    Q_PROPERTY(QUuid refreshID READ refreshID NOTIFY refreshIDChanged)
    // The same as codes, for QML ("system", "de", "zh-Hant", …).
    Q_PROPERTY(QString selectedCode READ selectedCode NOTIFY selectedOptionChanged)
    Q_PROPERTY(QString effectiveCode READ effectiveCode NOTIFY effectiveLanguageChanged)
    Q_PROPERTY(Qt::LayoutDirection layoutDirection READ layoutDirection NOTIFY effectiveLanguageChanged)
public:
    // The device's preferred languages, most preferred first (BCP-47 or POSIX
    // names). On a desktop: QLocale::uiLanguages(), which follows LANGUAGE,
    // LC_ALL, LC_MESSAGES and LANG.
    using PreferredLanguages = std::function<QStringList()>;
    static QStringList systemPreferredLanguages();

    static inline const char* const languageDidChange = "languageDidChange";

    // Reads the stored selection from `preferences` (absent or unknown → system).
    explicit LanguageManager(Preferences& preferences, NotificationCenter& notificationCenter,
                             PreferredLanguages preferredLanguages = systemPreferredLanguages,
                             QString tableRoot = {}, QObject* parent = nullptr);
    ~LanguageManager() override;

    // The process-wide instance, created on first use with the standard
    // preference store and the shared notification centre.
    static LanguageManager& shared();

    AppLanguageOption selectedOption() const { return selectedOption_; }
    AppLanguageOption effectiveLanguage() const { return effectiveLanguage_; }
    QUuid refreshID() const { return refreshID_; }
    QString selectedCode() const { return appLanguage::code(selectedOption_); }
    QString effectiveCode() const { return appLanguage::code(effectiveLanguage_); }

    // The settings screen's action: stores the choice and applies it. Choosing
    // the current option does nothing.
    void select(AppLanguageOption option);
    // By code; false (and nothing changes) for an unknown code.
    Q_INVOKABLE bool selectCode(const QString& code);

    // Uses `option` for the rest of this process without storing it (the
    // command line's --language).
    void useForThisProcess(AppLanguageOption option);

    // Called when the desktop reports a new locale; re-resolves while the
    // selection is `system`.
    Q_INVOKABLE void handleSystemLocaleChange();

    Qt::LayoutDirection layoutDirection() const;
    QLocale locale() const;

    // The text of `key` in the effective language (the key itself when the
    // table has none); with arguments, formatted printf-style in the effective
    // language's locale.
    Q_INVOKABLE QString localized(const QString& key, const QVariantList& arguments = {}) const;

    // Native name of an option; `system` reads "settings.language.system_default".
    QString displayName(AppLanguageOption option) const;
    Q_INVOKABLE QString displayNameForCode(const QString& code) const;
    Q_INVOKABLE QStringList optionCodes() const;

    // The matching rules, exposed for tests and the command line.
    AppLanguageOption resolve(AppLanguageOption option) const;
    static std::optional<AppLanguageOption> match(const QString& languageIdentifier);

signals:
    void selectedOptionChanged();
    void effectiveLanguageChanged();
    void refreshIDChanged();

private:
    void apply();
    void scheduleLayoutDirectionUpdate();
    std::shared_ptr<const LocalizationBundle> bundleFor(AppLanguageOption option) const;

    QPointer<Preferences> preferences_;
    NotificationCenter& notificationCenter_;
    PreferredLanguages preferredLanguages_;
    QString tableRoot_;

    AppLanguageOption selectedOption_ = AppLanguageOption::system;
    AppLanguageOption effectiveLanguage_ = AppLanguageOption::en;
    QUuid refreshID_;
    std::shared_ptr<const LocalizationBundle> bundle_;
};

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::AppLanguageOption)
