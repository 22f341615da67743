/*
 * Resolves the user's language choice to one concrete language and publishes what depends on it. A
 * stored or newly chosen option goes through resolve, which consults the preferred-language list
 * only for the system option, and then through bundleFor, which supplies the texts. Later changes
 * meet in apply, which updates the state first and announces it afterwards, so its listeners read
 * the new language and table. The constructor does the same resolution without emitting anything.
 * Text lookups read the current table and format arguments with the effective language's locale.
 */
#include "core/services/LanguageManager.h"

#include "core/services/LocalizationBundle.h"
#include "core/services/LocalizedFormat.h"
#include "platform/LayoutDirection.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QRegularExpression>

namespace kestrel {

namespace {

// "de_DE.UTF-8@euro" → "de-DE"; BCP-47 names pass unchanged but for the case
// of their subtags (language lower, script title, region upper), which the
// comparison ignores anyway.
QString canonicalIdentifier(const QString& identifier)
{
    QString id = identifier;
    const auto cut = id.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        id.truncate(cut);
    id.replace(u'_', u'-');
    QStringList parts = id.split(u'-', Qt::SkipEmptyParts);
    // Subtags are told apart by position and length: zh_hant_tw becomes zh-Hant-TW, and a
    // three-character subtag starting with a digit, such as 419, counts as a region.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString& part = parts[i];
        if (i == 0)
            part = part.toLower();
        else if (part.size() == 4)
            part = part.left(1).toUpper() + part.mid(1).toLower();
        else if (part.size() == 2 || (part.size() == 3 && part[0].isDigit()))
            part = part.toUpper();
        else
            part = part.toLower();
    }
    return parts.join(u'-');
}

std::optional<AppLanguageOption> exactCode(const QString& id)
{
    for (auto option : appLanguage::languages) {
        if (id.compare(appLanguage::code(option), Qt::CaseInsensitive) == 0)
            return option;
    }
    return std::nullopt;
}

} // namespace

QStringList LanguageManager::systemPreferredLanguages()
{
    return QLocale::system().uiLanguages();
}

LanguageManager::LanguageManager(Preferences& preferences, NotificationCenter& notificationCenter,
                                 PreferredLanguages preferredLanguages, QString tableRoot, QObject* parent)
    : QObject(parent)
    , preferences_(&preferences)
    , notificationCenter_(notificationCenter)
    , preferredLanguages_(std::move(preferredLanguages))
    , tableRoot_(tableRoot.isEmpty() ? LocalizationBundle::defaultRoot() : std::move(tableRoot))
{
    refreshID_ = QUuid::createUuid();
    const auto stored = preferences.stringValue(QString::fromLatin1(prefs::languageSelection));
    // An unknown stored code falls back to system in memory; the stored value itself is not
    // rewritten here.
    selectedOption_ = stored ? appLanguage::fromCode(*stored).value_or(AppLanguageOption::system)
                             : AppLanguageOption::system;
    effectiveLanguage_ = resolve(selectedOption_);
    bundle_ = bundleFor(effectiveLanguage_);
    scheduleLayoutDirectionUpdate();
}

LanguageManager::~LanguageManager() = default;

LanguageManager& LanguageManager::shared()
{
    static LanguageManager* instance = new LanguageManager(Preferences::standard(), NotificationCenter::shared());
    return *instance;
}

// Tries the strictest comparison first: the name as given, then its canonical form, then broader
// family rules. Nothing is returned when no rule fits, which lets resolve move on to the next
// preferred language.
std::optional<AppLanguageOption> LanguageManager::match(const QString& languageIdentifier)
{
    const QString id = languageIdentifier.trimmed();
    if (id.isEmpty())
        return std::nullopt;
    if (auto option = exactCode(id))
        return option;
    if (auto option = exactCode(canonicalIdentifier(id)))
        return option;

    const QString l = id.toLower();
    // Regional variants are folded into an offered one: es-AR gives esES, and below, pt-PT gives
    // ptBR.
    if (l.startsWith(u"es-"))
        return l.contains(u"mx") ? AppLanguageOption::esMX : AppLanguageOption::esES;
    if (l.startsWith(u"pt-"))
        return AppLanguageOption::ptBR;
    if (l.startsWith(u"zh-")) {
        // zh-TW and zh-HK take the traditional script; zh-CN falls through to simplified.
        if (l.contains(u"hant") || l.contains(u"tw") || l.contains(u"hk"))
            return AppLanguageOption::zhHant;
        return AppLanguageOption::zhHans;
    }
    static const std::pair<const char16_t*, AppLanguageOption> prefixes[] = {
        {u"ja", AppLanguageOption::ja}, {u"fr", AppLanguageOption::fr}, {u"de", AppLanguageOption::de},
        {u"ko", AppLanguageOption::ko}, {u"ar", AppLanguageOption::ar}, {u"ru", AppLanguageOption::ru},
        {u"en", AppLanguageOption::en},
    };
    for (const auto& [prefix, option] : prefixes) {
        if (l.startsWith(QStringView(prefix)))
            return option;
    }
    return std::nullopt;
}

AppLanguageOption LanguageManager::resolve(AppLanguageOption option) const
{
    if (option != AppLanguageOption::system)
        return option;
    const QStringList preferred = preferredLanguages_ ? preferredLanguages_() : QStringList{};
    // The order of the list is the priority: if the first name matches nothing and the second is
    // fr-CA, the result is fr. English is used when the list is empty or nothing matches.
    for (const auto& id : preferred) {
        if (auto matched = match(id))
            return *matched;
    }
    return AppLanguageOption::en;
}

std::shared_ptr<const LocalizationBundle> LanguageManager::bundleFor(AppLanguageOption option) const
{
    // A failed load leads to the empty main table rather than null, so bundle_ can be dereferenced
    // without a check.
    if (auto bundle = LocalizationBundle::load(tableRoot_, appLanguage::code(option)))
        return bundle;
    return LocalizationBundle::main();
}

void LanguageManager::select(AppLanguageOption option)
{
    if (option == selectedOption_)
        return;
    selectedOption_ = option;
    // preferences_ is a QPointer and turns null if the store is destroyed first; the choice then
    // still applies but is not saved.
    if (preferences_)
        preferences_->setString(QString::fromLatin1(prefs::languageSelection), appLanguage::code(option));
    // Emitted before apply, so a directly connected handler still sees the previous effective
    // language at this point.
    emit selectedOptionChanged();
    apply();
}

bool LanguageManager::selectCode(const QString& code)
{
    const auto option = appLanguage::fromCode(code);
    if (!option)
        return false;
    select(*option);
    return true;
}

void LanguageManager::useForThisProcess(AppLanguageOption option)
{
    if (option == selectedOption_)
        return;
    // Same steps as select minus the write, so the stored choice stays as it was.
    selectedOption_ = option;
    emit selectedOptionChanged();
    apply();
}

void LanguageManager::handleSystemLocaleChange()
{
    if (selectedOption_ == AppLanguageOption::system)
        apply();
}

void LanguageManager::apply()
{
    const auto effective = resolve(selectedOption_);
    // Compared before the overwrite. Going from system to de when the desktop is already German
    // changes no effective language, yet the refresh id and the notification still go out.
    const bool effectiveChanged = effective != effectiveLanguage_;
    effectiveLanguage_ = effective;
    bundle_ = bundleFor(effectiveLanguage_);
    scheduleLayoutDirectionUpdate();
    refreshID_ = QUuid::createUuid();
    if (effectiveChanged)
        emit effectiveLanguageChanged();
    emit refreshIDChanged();
    notificationCenter_.post(NotificationName{QString::fromLatin1(languageDidChange)});
}

void LanguageManager::scheduleLayoutDirectionUpdate()
{
    // Read the language when the step runs, so a burst of changes ends in the
    // direction of the last one.
    QPointer<LanguageManager> guard(this);
    // The manager may be gone by the time the step runs; the guard then makes it do nothing.
    mainthread::post([guard] {
        if (guard)
            layoutdirection::apply(guard->layoutDirection());
    });
}

Qt::LayoutDirection LanguageManager::layoutDirection() const
{
    return effectiveLanguage_ == AppLanguageOption::ar ? Qt::RightToLeft : Qt::LeftToRight;
}

QLocale LanguageManager::locale() const
{
    return QLocale(appLanguage::code(effectiveLanguage_));
}

QString LanguageManager::localized(const QString& key, const QVariantList& arguments) const
{
    const QString text = bundle_->localizedString(key);
    // Without arguments the text skips the formatter, so a percent sign in it stays as written.
    if (arguments.isEmpty())
        return text;
    return LocalizedFormat::format(text, arguments, locale());
}

QString LanguageManager::displayName(AppLanguageOption option) const
{
    if (option == AppLanguageOption::system)
        return localized(QStringLiteral("settings.language.system_default"));
    return appLanguage::nativeName(option);
}

QString LanguageManager::displayNameForCode(const QString& code) const
{
    const auto option = appLanguage::fromCode(code);
    return option ? displayName(*option) : QString();
}

QStringList LanguageManager::optionCodes() const
{
    QStringList codes;
    for (auto option : appLanguage::allOptions)
        codes << appLanguage::code(option);
    return codes;
}

} // namespace kestrel
