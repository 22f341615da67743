/*
 * Checks how LanguageManager picks a language, stores and announces a change, and looks up texts.
 * The stored selection decides first; when it is the system choice or not a known code, the list
 * of preferred languages is matched instead, with English as the last resort. A selection goes to
 * the preferences, then shows in the Qt signals, the refresh ID and a languageDidChange
 * notification. The tests replace the device's language list with one of their own, which they can
 * change while the manager runs.
 */
#include "core/services/LanguageManager.h"
#include "core/services/LocalizedFormat.h"
#include "platform/LayoutDirection.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kestrel;

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Deletes what an earlier run may have left under the same name, since a stored selection would
// override the preferred languages the test passes in.
QString freshPreferences(const QString& name)
{
    const auto path = QString::fromStdString(test::sandbox()) + "/language/" + name + ".ini";
    QFile::remove(path);
    return path;
}

// A manager with its own preferences, notification center and language list, plus a count of the
// notifications posted. The members are destroyed in reverse order, so the token and the manager
// go before the center and the preferences they were made with.
struct Fixture {
    explicit Fixture(const QString& name, QStringList preferred = {QStringLiteral("en-US")},
                     std::optional<QString> stored = std::nullopt)
        : preferences(freshPreferences(name))
        , preferredLanguages(std::move(preferred))
    {
        // Written before the manager is built, because the tests expect a new manager to know the
        // stored selection straight away.
        if (stored)
            preferences.setString(prefs::languageSelection, *stored);
        // The list is read through this at each call rather than copied into the lambda, so a test
        // can assign preferredLanguages later and the manager will see it. The fixture must
        // therefore stay where it was built.
        manager = std::make_unique<LanguageManager>(preferences, center, [this] { return preferredLanguages; });
        token = center.addObserver(NotificationName{"languageDidChange"}, nullptr, [this](const Notification&) { ++posted; });
    }
    Preferences preferences;
    NotificationCenter center;
    QStringList preferredLanguages;
    std::unique_ptr<LanguageManager> manager;
    ObserverToken token;
    int posted = 0;
};

} // namespace

TEST(LanguageManager, ResolvesStoredSelectionAndPreferredLanguages)
{
    struct Case {
        // No value leaves the preference unset, which is a different input from the stored text
        // "system" although both resolve the same way.
        std::optional<QString> stored;
        QStringList preferred;
        AppLanguageOption selected;
        AppLanguageOption effective;
    };
    using O = AppLanguageOption;
    const Case cases[] = {
        // A stored value that is not one of the codes reads as the system choice.
        {"fr-CA", {"de-DE"}, O::system, O::de},
        {"garbage", {}, O::system, O::en},
        {std::nullopt, {"ja-JP"}, O::system, O::ja},
        {"ko", {"de-DE"}, O::ko, O::ko},
        {"zh-Hant", {}, O::zhHant, O::zhHant},
        // Codes are stored exactly; another spelling is not a code.
        {"ZH-HANT", {"ru"}, O::system, O::ru},
        // "es-" without "mx" is Spain; the first preferred language that matches wins.
        {"system", {"es-419", "en-US"}, O::system, O::esES},
        {"system", {"es-MX"}, O::system, O::esMX},
        {"system", {"zh-TW"}, O::system, O::zhHant},
        {"system", {"zh-Hant-HK"}, O::system, O::zhHant},
        {"system", {"zh-Hans-CN"}, O::system, O::zhHans},
        {"system", {"pt-PT"}, O::system, O::ptBR},
        {"system", {"it-IT"}, O::system, O::en},
        // A bare "es", "pt" or "zh" matches nothing, so the next one decides.
        {"system", {"es", "pt", "zh", "fr-FR"}, O::system, O::fr},
        // Exact codes in any case, and POSIX names from the environment.
        {"system", {"AR"}, O::system, O::ar},
        {"system", {"pt_BR.UTF-8"}, O::system, O::ptBR},
        {"system", {"zh_Hans"}, O::system, O::zhHans},
        {"system", {"en-GB"}, O::system, O::en},
        {"system", {}, O::system, O::en},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The index gives each case its own file, resolve0.ini, resolve1.ini and so on, so a case
        // without a stored value cannot pick up that of the one before.
        Fixture f(QStringLiteral("resolve%1").arg(index++), c.preferred, c.stored);
        const auto label = (c.stored.value_or("<none>") + " / " + c.preferred.join(',')).toStdString();
        EXPECT_EQ(f.manager->selectedOption(), c.selected) << label;
        EXPECT_EQ(f.manager->effectiveLanguage(), c.effective) << label;
        EXPECT_EQ(f.posted, 0) << label << ": construction announces nothing";
    }
}

TEST(LanguageManager, SelectStoresAppliesAndAnnounces)
{
    Fixture f("select");
    QSignalSpy selected(f.manager.get(), &LanguageManager::selectedOptionChanged);
    QSignalSpy effective(f.manager.get(), &LanguageManager::effectiveLanguageChanged);
    QSignalSpy refreshed(f.manager.get(), &LanguageManager::refreshIDChanged);
    // Kept to compare with later: the test relies on the ID being different after a change and the
    // same without one, not on any particular value.
    const auto firstID = f.manager->refreshID();

    // The fixture prefers en-US, so the effective language moves from English to German. That is
    // why selectedOptionChanged and effectiveLanguageChanged are both expected once.
    f.manager->select(AppLanguageOption::de);
    EXPECT_EQ(f.manager->effectiveLanguage(), AppLanguageOption::de);
    EXPECT_EQ(f.preferences.stringValue(prefs::languageSelection), "de");
    EXPECT_NE(f.manager->refreshID(), firstID);
    EXPECT_EQ(f.posted, 1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(effective.count(), 1);
    EXPECT_EQ(refreshed.count(), 1);

    // Selecting the current option changes nothing and posts nothing.
    const auto secondID = f.manager->refreshID();
    // The counts stay at 1 because the option is already selected.
    f.manager->select(AppLanguageOption::de);
    EXPECT_EQ(f.manager->refreshID(), secondID);
    EXPECT_EQ(f.posted, 1);
    EXPECT_EQ(refreshed.count(), 1);

    // Back to the system choice: stored as "system", resolved from the device.
    f.manager->select(AppLanguageOption::system);
    EXPECT_EQ(f.preferences.stringValue(prefs::languageSelection), "system");
    // The selection is the system choice, but the effective language is never "system": it is
    // resolved to English from the default en-US.
    EXPECT_EQ(f.manager->effectiveLanguage(), AppLanguageOption::en);
    EXPECT_EQ(f.posted, 2);

    // A new manager over the same store starts where the user left off.
    f.manager->select(AppLanguageOption::esMX);
    // Its preferred language is German, so ending up with Mexican Spanish shows that the stored
    // selection wins over the device's list.
    LanguageManager reopened(f.preferences, f.center, [] { return QStringList{"de"}; });
    EXPECT_EQ(reopened.selectedOption(), AppLanguageOption::esMX);
}

TEST(LanguageManager, SystemLocaleChangeAppliesOnlyWhileFollowingTheSystem)
{
    Fixture f("locale", {"fr-FR"});
    EXPECT_EQ(f.manager->effectiveLanguage(), AppLanguageOption::fr);
    // Changing the list does nothing by itself; the manager has to be told through
    // handleSystemLocaleChange.
    f.preferredLanguages = {"ru-RU"};
    f.manager->handleSystemLocaleChange();
    EXPECT_EQ(f.manager->effectiveLanguage(), AppLanguageOption::ru);
    EXPECT_EQ(f.posted, 1);

    f.manager->select(AppLanguageOption::ja);
    f.preferredLanguages = {"ko-KR"};
    f.manager->handleSystemLocaleChange();
    EXPECT_EQ(f.manager->effectiveLanguage(), AppLanguageOption::ja);
    // The count went from 1 to 2 with the selection of Japanese. The locale change after it posted
    // nothing, because a fixed language ignores the device's list.
    EXPECT_EQ(f.posted, 2);
}

TEST(LanguageManager, LayoutDirectionIsRightToLeftOnlyForArabic)
{
    Fixture f("direction");
    // The options include the system choice, which resolves to English here and so is expected to
    // be left to right.
    for (auto option : appLanguage::allOptions) {
        f.manager->select(option);
        const auto expected = option == AppLanguageOption::ar ? Qt::RightToLeft : Qt::LeftToRight;
        EXPECT_EQ(f.manager->layoutDirection(), expected) << appLanguage::code(option).toStdString();
        // The application-wide update is a separate main-thread step.
        ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::layoutDirection() == expected; }, 2000))
            << appLanguage::code(option).toStdString();
        EXPECT_EQ(layoutdirection::current(), expected);
    }
    // The layout direction belongs to the whole application, so it is put back for the tests that
    // run after this one. The wait is needed because the update reaches QGuiApplication later than
    // the manager's own value.
    f.manager->select(AppLanguageOption::en);
    test::waitUntil([] { return QGuiApplication::layoutDirection() == Qt::LeftToRight; }, 2000);
}

TEST(LanguageManager, LocalizedTextsFallBackToTheKeyAndFormatInTheLanguagesLocale)
{
    Fixture f("lookup");
    EXPECT_EQ(f.manager->localized("common.ok"), "OK");
    EXPECT_EQ(f.manager->localized("no.such.key"), "no.such.key");
    // Arguments make no difference to a key without a text: the key comes back as it is, with the
    // 42 dropped.
    EXPECT_EQ(f.manager->localized("no.such.key", {42}), "no.such.key");

    struct Case {
        AppLanguageOption language;
        const char* key;
        QVariantList arguments;
        QString expected;
    };
    using O = AppLanguageOption;
    // The same number is formatted by the selected language's rules: 1.5 becomes 1.5× in English
    // and 1,5× in German. One decimal is kept even when it is zero, so 2.0 gives 2,0× in French.
    // Text arguments are inserted unchanged.
    const Case cases[] = {
        {O::en, "camera.zoom.times", {1.5}, QString::fromUtf8("1.5×")},
        {O::de, "camera.zoom.times", {1.5}, QString::fromUtf8("1,5×")},
        {O::fr, "camera.zoom.times", {2.0}, QString::fromUtf8("2,0×")},
        // The region decides the decimal separator: Mexico writes a point, Spain a comma.
        {O::esMX, "camera.zoom.times", {1.5}, QString::fromUtf8("1.5×")},
        {O::esES, "camera.zoom.times", {1.5}, QString::fromUtf8("1,5×")},
        // Arabic digits and the Arabic decimal separator.
        {O::ar, "camera.zoom.times", {1.5}, QString::fromUtf8("١٫٥×")},
        {O::en, "settings.app_version", {"1.1.1"}, "Version 1.1.1"},
        {O::de, "media.save.could_not_save", {"disk full"}, QString::fromUtf8("Speichern nicht möglich: disk full")},
        // Reordered arguments keep their meaning.
        {O::en, "settings.share.message", {"Kestrel", "https://example.com/app"},
         "I film with two cameras at once using Kestrel. Get it here: https://example.com/app"},
    };
    for (const auto& c : cases) {
        f.manager->select(c.language);
        EXPECT_EQ(f.manager->localized(c.key, c.arguments), c.expected)
            << appLanguage::code(c.language).toStdString() << " " << c.key;
    }
}

TEST(LanguageManager, EveryLanguageHasItsTableLocaleAndName)
{
    Fixture f("tables");
    // Matched by position with appLanguage::languages, so a language added or moved there needs
    // the same change here. Spanish and Chinese each stand twice, because this compares the
    // language alone and not the region or script.
    const QLocale::Language expectedLanguage[] = {
        QLocale::English, QLocale::Spanish, QLocale::Portuguese, QLocale::Chinese, QLocale::Japanese, QLocale::French,
        QLocale::German,  QLocale::Spanish, QLocale::Chinese,    QLocale::Korean,  QLocale::Arabic,   QLocale::Russian,
    };
    for (std::size_t i = 0; i < appLanguage::languages.size(); ++i) {
        const auto option = appLanguage::languages[i];
        f.manager->select(option);
        const auto code = appLanguage::code(option).toStdString();
        EXPECT_EQ(f.manager->locale().language(), expectedLanguage[i]) << code;
        // A key every table has, and whose text differs from its key.
        EXPECT_NE(f.manager->localized("common.close"), "common.close") << code;
        EXPECT_FALSE(f.manager->displayName(option).isEmpty());
    }
    // Relies on the loop having ended with the last entry, Russian, which is still selected.
    EXPECT_EQ(f.manager->locale().script(), QLocale::CyrillicScript);
    // Both Chinese variants report the same QLocale language, so the script is what tells them
    // apart.
    f.manager->select(AppLanguageOption::zhHant);
    EXPECT_EQ(f.manager->locale().script(), QLocale::TraditionalHanScript);
    f.manager->select(AppLanguageOption::zhHans);
    EXPECT_EQ(f.manager->locale().script(), QLocale::SimplifiedHanScript);
    // `system` is named in the interface language; the others by their fixed native names.
    f.manager->select(AppLanguageOption::de);
    // Compared with the looked-up text while German is selected, so the name follows the interface
    // language instead of being fixed.
    EXPECT_EQ(f.manager->displayName(AppLanguageOption::system), f.manager->localized("settings.language.system_default"));
    EXPECT_EQ(f.manager->displayName(AppLanguageOption::ar), QString::fromUtf8("العربية"));
    EXPECT_EQ(f.manager->displayName(AppLanguageOption::ptBR), QString::fromUtf8("Português (Brasil)"));
}

TEST(LanguageManager, MissingTableFallsBackToKeys)
{
    Preferences preferences(freshPreferences("missing"));
    NotificationCenter center;
    // Built without the fixture in order to pass a directory for the tables, one that the test
    // does not create. Choosing the language does not depend on the tables: German is still
    // resolved, and each lookup then returns its key.
    LanguageManager manager(preferences, center, [] { return QStringList{"de"}; },
                            QString::fromStdString(test::sandbox()) + "/no-tables");
    EXPECT_EQ(manager.effectiveLanguage(), AppLanguageOption::de);
    EXPECT_EQ(manager.localized("common.ok"), "common.ok");
}
