/*
 * Drives the QML settings screen with clicks and key presses, then checks what it stores,
 * broadcasts, logs, opens and copies. An AppFixture comes before the QmlScene, because the page
 * loads over that fixture's fresh preferences and services. The haptics flag, the URL opener, the
 * log capture and the clipboard are process-wide, so small helper structs or the tests themselves
 * set and reset them around a scene. Lookups by object name find items only inside the window,
 * which is why many tests use a tall window or scroll first.
 */
#include "settings/QmlScene.h"

#include "core/services/HapticsManager.h"
#include "core/services/HistoryStore.h"
#include "features/settings/InfoPagesViewModel.h"
#include "features/settings/MoreAppsViewModel.h"
#include "features/settings/SettingsViewModel.h"
#include "features/shared/ToastPresenter.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"
#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlProperty>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <optional>
#include <tuple>

// Names the plugin of the QML module so that a static build links it in; without a reference the
// linker may leave it out.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Records the two preference broadcasts together with what the preference
// held when each arrived (the write must come first).
struct Broadcasts {
    // The observers capture this object and the preferences by reference, so the recorder must
    // stay where it was built and must not outlive the preferences.
    explicit Broadcasts(Preferences& preferences)
    {
        for (const char* name : {SettingsViewModel::mirrorFrontCameraDidChange,
                                 SettingsViewModel::noiseCancellationDidChange}) {
            tokens.push_back(NotificationCenter::shared().addObserver(
                NotificationName{QLatin1String(name)}, nullptr, [this, &preferences, name](const Notification& n) {
                    // The key follows from the name this observer was registered for, and the
                    // preference is read inside the callback, at the moment of the broadcast.
                    const char* key = QLatin1String(name) == QLatin1String(SettingsViewModel::mirrorFrontCameraDidChange)
                        ? prefs::mirrorFrontCamera
                        : prefs::noiseCancellationEnabled;
                    posts.push_back({n.name.value.toStdString(), n.userInfo.value("enabled").toBool(),
                                     preferences.boolValue(QLatin1String(key))});
                }));
        }
    }
    // A switch turned off should give {name, false, false}. If the broadcast went out before the
    // write, the last value would still be true and the comparison would fail.
    struct Post {
        std::string name;
        bool enabled;
        bool storedWhenPosted;
        bool operator==(const Post&) const = default;
    };
    std::vector<ObserverToken> tokens;
    std::vector<Post> posts;
};

// A machine whose backend reports a haptic device, for the test's lifetime.
struct HapticDevice {
    HapticDevice() { HapticsManager::shared().setHasHapticDevice(true); }
    // Sets false rather than an earlier value, so two of these must not overlap.
    ~HapticDevice() { HapticsManager::shared().setHasHapticDevice(false); }
};

// The URLs handed to the desktop, for the test's lifetime.
struct OpenedUrls {
    OpenedUrls()
    {
        // The opener holds a pointer to this object, which is why the destructor has to replace
        // it.
        systemlinks::setUrlOpener([this](const QUrl& url) {
            urls.push_back(url);
            return true;
        });
    }
    // Leaves an opener that does nothing but report success, so later tests do not open anything
    // on the desktop.
    ~OpenedUrls() { systemlinks::setUrlOpener([](const QUrl&) { return true; }); }
    std::vector<QUrl> urls;
};

// Scrolls the settings page to its app rows (the end), as a person would
// before choosing one.
void scrollToAppRows(QmlScene& scene)
{
    QQuickItem* list = scene.waitFor(QStringLiteral("settingsList"));
    ASSERT_NE(list, nullptr);
    // The largest offset is the content height less the visible height: 1500 in a list of 800
    // gives 700. Content shorter than the list would give a negative number, so it is held at 0.
    list->setProperty("contentY", std::max(0.0, list->property("contentHeight").toDouble() - list->height()));
    QmlScene::settle(100);
}

// Keeps the order of the lines and drops whatever else was logged during the capture.
std::vector<std::string> settingLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.find("Setting changed") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

} // namespace

// For each switch, starts from on, clicks twice and compares the broadcasts and log lines of both
// clicks with the expected ones. An empty list of expected posts means that the switch must stay
// silent.
TEST(SettingsScreen, TogglesWriteAndOnlyMirrorAndNoiseReductionBroadcast)
{
    struct Case {
        const char* key;
        std::vector<Broadcasts::Post> expected; // for off, then on
    };
    // Written out rather than taken from the view model's constants, so a change to the broadcast
    // names fails here.
    const std::string mirror = "MirrorFrontCameraPreferenceDidChange";
    const std::string noise = "NoiseCancellationPreferenceDidChange";
    const Case cases[] = {
        {prefs::mirrorFrontCamera, {{mirror, false, false}, {mirror, true, true}}},
        {prefs::noiseCancellationEnabled, {{noise, false, false}, {noise, true, true}}},
        {prefs::autoSaveToPhotos, {}},
        {prefs::cameraSoundEnabled, {}},
        {prefs::hapticsEnabled, {}},
    };
    HapticDevice haptics; // the haptics row shows only on such a machine
    for (const auto& c : cases) {
        AppFixture app("settings", c.key);
        // Stored before the scene loads, so the first click turns the switch off whatever its
        // registered default is.
        app.preferences().setBool(QLatin1String(c.key), true);
        QmlScene scene("settings/SettingsScreen.qml");
        // Recording starts only after the preference is set and the page is loaded, so setup adds
        // nothing to the posts or the log lines.
        Broadcasts broadcasts(app.preferences());
        log::captureForTests(true);

        const QString switchName = QStringLiteral("switch_") + QLatin1String(c.key);
        QQuickItem* toggle = scene.waitFor(switchName);
        ASSERT_NE(toggle, nullptr) << c.key;
        EXPECT_TRUE(toggle->property("checked").toBool()) << c.key;
        scene.click(toggle);
        EXPECT_FALSE(app.preferences().boolValue(QLatin1String(c.key))) << c.key;
        scene.click(toggle);
        EXPECT_TRUE(app.preferences().boolValue(QLatin1String(c.key))) << c.key;
        EXPECT_TRUE(toggle->property("checked").toBool()) << c.key;

        // Taken before the capture is switched off, while the lines are still being held.
        const auto lines = settingLines(log::takeCaptured());
        log::captureForTests(false);
        // Compares the whole list, so an extra, missing or reordered broadcast fails as well as a
        // wrong value.
        EXPECT_EQ(broadcasts.posts, c.expected) << c.key;
        const std::string prefix = std::string("settings: Setting changed ") + c.key + "=";
        // One log line per click: the first ends in "=false", the second in "=true".
        EXPECT_EQ(lines, (std::vector<std::string>{prefix + "false", prefix + "true"})) << c.key;
    }
}

// Hides the page, changes two preferences behind its back and shows it again. The same scene is
// kept throughout, so the switches must pick up the stored values on being shown, not on being
// created.
TEST(SettingsScreen, ShowsAValueChangedElsewhereTheNextTimeItIsShown)
{
    HapticDevice haptics;
    AppFixture app("settings", "refresh");
    QmlScene scene("settings/SettingsScreen.qml");
    QQuickItem* mirror = scene.waitFor(QStringLiteral("switch_mirrorFrontCamera"));
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->property("checked").toBool()) << "registered default";

    // Hidden before the writes, so that showing the page again is what has to refresh it.
    scene.root()->setVisible(false);
    app.preferences().setBool(QLatin1String(prefs::mirrorFrontCamera), false); // the camera store, say
    app.preferences().setBool(QLatin1String(prefs::hapticsEnabled), false);
    scene.root()->setVisible(true);

    EXPECT_FALSE(scene.waitFor(QStringLiteral("switch_mirrorFrontCamera"))->property("checked").toBool());
    EXPECT_FALSE(scene.waitFor(QStringLiteral("switch_hapticsEnabled"))->property("checked").toBool());
    // Refreshing the switch must not write its old state back over the new value.
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::mirrorFrontCamera)));
}

// Walks one scene from English to German to Arabic and then to the system setting, choosing each
// from the language list. After each of the first two choices it checks the live texts or the
// layout of the page that comes back.
TEST(SettingsScreen, LanguageRowComesFirstAndSwitchesTheInterfaceLiveIncludingRightToLeft)
{
    AppFixture app("settings", "language");
    // Every app row shows: sharing and the more-apps list have what they need.
    app.preferences().setString(QLatin1String(SettingsViewModel::storePageUrlKey), QStringLiteral("https://store.invalid/kestrel"));
    app.preferences().setString(QLatin1String(MoreAppsViewModel::baseUrlKey), QStringLiteral("https://apps.invalid/"));
    // Tall enough for every row of the page at once.
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1600));
    QQuickItem* language = scene.waitFor(QStringLiteral("languageRow"));
    QQuickItem* support = scene.waitFor(QStringLiteral("item_support"));
    QQuickItem* lastToggle = scene.waitFor(QStringLiteral("toggle_mirrorFrontCamera"));
    ASSERT_TRUE(language && support && lastToggle);
    // y() is measured within the parent item, so these comparisons have a meaning only while the
    // rows share a parent.
    EXPECT_GT(language->y(), lastToggle->y());
    EXPECT_LT(language->y(), support->y());
    // No other app row sits between the section start and the language row.
    for (const char* action : {"item_support", "item_terms", "item_privacy", "item_share", "item_moreApps"})
        EXPECT_GT(scene.waitFor(QLatin1String(action))->y(), language->y()) << action;
    scene.save(QStringLiteral("settings"));

    scene.click(language);
    QQuickItem* list = scene.waitFor(QStringLiteral("languageListView"));
    ASSERT_NE(list, nullptr);
    // Twelve languages and the system entry make 13.
    EXPECT_EQ(list->property("count").toInt(), 13) << "system and the twelve languages";
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("language_de")) != nullptr; }));
    // A click goes to the item's centre at that moment, so the page must have stopped moving
    // before the next one.
    QmlScene::settle();
    scene.save(QStringLiteral("settings-language-list"));

    // German: the texts change at once, without reopening anything.
    scene.click(QStringLiteral("language_de"));
    // The effective code is the language in use, which differs from the selected code when the
    // choice is "system".
    ASSERT_EQ(app.languages().effectiveCode(), QStringLiteral("de"));
    ASSERT_NE(scene.waitFor(QStringLiteral("languageRow")), nullptr) << "back on the settings page";
    QmlScene::settle();
    // Looked up by name again rather than through the earlier pointer, so the check holds even if
    // the rows were rebuilt. The literal word proves the German text is there.
    EXPECT_EQ(scene.item(QStringLiteral("languageRow"))->property("title").toString(), QStringLiteral("Sprache"));
    EXPECT_EQ(scene.item(QStringLiteral("toggle_mirrorFrontCamera"))->property("title").toString(),
              app.languages().localized(QStringLiteral("settings.mirror.title")));
    // Rules out a missing translation: if the lookup fell back to English, the comparison above
    // would pass on both sides.
    EXPECT_NE(app.languages().localized(QStringLiteral("settings.mirror.title")), QStringLiteral("Mirror Front Camera"));
    scene.save(QStringLiteral("settings-de"));

    // Arabic: right to left, the close button moves to the other side.
    QQuickItem* close = scene.waitFor(QStringLiteral("settingsCloseButton"));
    ASSERT_NE(close, nullptr);
    // The window is 420 wide, so 210 is its middle: the button is in the right half now and must
    // be in the left half under Arabic.
    EXPECT_GT(scene.centre(close).x(), 420 / 2);
    scene.click(scene.waitFor(QStringLiteral("languageRow")));
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("language_ar")) != nullptr; }));
    QmlScene::settle();
    scene.click(QStringLiteral("language_ar"));
    ASSERT_EQ(app.languages().effectiveCode(), QStringLiteral("ar"));
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("settingsCloseButton")) != nullptr; }));
    QmlScene::settle();
    // LayoutMirroring is an attached property, which QObject::property() does not reach;
    // QQmlProperty resolves the name in the root item's QML context.
    QQmlProperty mirrored(scene.root(), QStringLiteral("LayoutMirroring.enabled"), qmlContext(scene.root()));
    EXPECT_TRUE(mirrored.read().toBool());
    close = scene.item(QStringLiteral("settingsCloseButton"));
    EXPECT_LT(scene.centre(close).x(), 420 / 2) << "the trailing corner is on the left";
    QQuickItem* mirrorToggle = scene.item(QStringLiteral("switch_mirrorFrontCamera"));
    EXPECT_LT(scene.centre(mirrorToggle).x(), 420 / 2) << "switches sit on the left";
    scene.save(QStringLiteral("settings-ar"));

    scene.click(scene.waitFor(QStringLiteral("languageRow")));
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("language_system")) != nullptr; }));
    QmlScene::settle();
    scene.save(QStringLiteral("settings-language-list-ar"));
    scene.click(QStringLiteral("language_system"));
    // Checks the selection and not the effective code, which here depends on the machine's own
    // language.
    EXPECT_EQ(app.languages().selectedCode(), QStringLiteral("system"));
}

// Sets up one combination of links and devices at a time and lists which optional rows appear. A
// second part checks that a hidden row leaves its preference untouched.
TEST(SettingsScreen, RowsThatWouldLeadNowhereAreLeftOut)
{
    struct Case {
        const char* name;
        // Key and value pairs written before the page loads; a key left out stays unset.
        std::vector<std::pair<const char*, const char*>> preferences;
        bool hapticDevice;
        std::vector<const char*> shown;  // rows after the language row, in order
        // Rows whose model says they open a link instead of a page of the app.
        std::vector<const char*> opensLink;
        bool hapticsShown;
    };
    const char* support = SettingsViewModel::supportUrlKey;
    const char* store = SettingsViewModel::storePageUrlKey;
    const char* catalog = MoreAppsViewModel::baseUrlKey;
    // Sharing needs an absolute store URL and the more-apps row an absolute server URL;
    // "help.html" or two blanks count as not set. Support, terms and privacy show in every case,
    // and a support URL changes only whether that row opens a link.
    const Case cases[] = {
        {"nothing configured", {}, false, {"support", "terms", "privacy"}, {}, false},
        {"a store page", {{store, "https://store.invalid/kestrel"}}, false, {"support", "terms", "privacy", "share"}, {}, false},
        {"a suggestions server", {{catalog, "https://apps.invalid"}}, false, {"support", "terms", "privacy", "moreApps"}, {}, false},
        {"links that are no absolute URLs", {{store, "kestrel page"}, {support, "help.html"}, {catalog, "  "}}, false,
         {"support", "terms", "privacy"}, {}, false},
        {"a support page", {{support, "https://support.invalid/"}}, false, {"support", "terms", "privacy"}, {"support"}, false},
        {"a haptic device", {}, true, {"support", "terms", "privacy"}, {}, true},
    };
    for (const auto& c : cases) {
        AppFixture app("settings", c.name);
        for (const auto& [key, value] : c.preferences)
            app.preferences().setString(QLatin1String(key), QLatin1String(value));
        // An optional, so the device exists only in the case that asks for it. It is declared
        // before the scene and therefore also outlives it.
        std::optional<HapticDevice> device;
        if (c.hapticDevice)
            device.emplace();
        // item() ignores whatever lies outside the window, so in a shorter one a row further down
        // would count as left out.
        QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1600));
        // Waits once for the page to be there. The lookups below do not wait, as each absent row
        // would otherwise cost the full timeout.
        ASSERT_NE(scene.waitFor(QStringLiteral("languageRow")), nullptr) << c.name;

        std::vector<std::string> shown;
        std::vector<std::string> linked;
        // Names are gathered in the order of this list, so the expected names in the table must
        // follow it too.
        for (const char* action : {"support", "terms", "privacy", "share", "moreApps"}) {
            QQuickItem* row = scene.item(QStringLiteral("item_") + QLatin1String(action));
            if (!row)
                continue;
            shown.push_back(action);
            // Reads the delegate's own model entry; a missing "opensLink" converts to false.
            if (row->property("modelData").toMap().value(QStringLiteral("opensLink")).toBool())
                linked.push_back(action);
        }
        EXPECT_EQ(shown, std::vector<std::string>(c.shown.begin(), c.shown.end())) << c.name;
        EXPECT_EQ(linked, std::vector<std::string>(c.opensLink.begin(), c.opensLink.end())) << c.name;
        EXPECT_EQ(scene.item(QStringLiteral("toggle_hapticsEnabled")) != nullptr, c.hapticsShown) << c.name;
        EXPECT_NE(scene.item(QStringLiteral("toggle_mirrorFrontCamera")), nullptr) << c.name;
        // The string_view compares the text; comparing the bare pointers would depend on how
        // literals are stored.
        if (std::string_view(c.name) == "nothing configured")
            scene.save(QStringLiteral("settings-unconfigured"));
    }

    // Hidden is not forgotten: the haptics preference keeps its value for a
    // machine that can use it.
    AppFixture app("settings", "haptics kept");
    app.preferences().setBool(QLatin1String(prefs::hapticsEnabled), false);
    {
        // This scene runs without a haptic device and ends with the block, so the next one is
        // built with the device already present.
        QmlScene scene("settings/SettingsScreen.qml");
        ASSERT_NE(scene.waitFor(QStringLiteral("toggle_mirrorFrontCamera")), nullptr);
    }
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::hapticsEnabled)));
    HapticDevice device;
    QmlScene scene("settings/SettingsScreen.qml");
    QQuickItem* haptics = scene.waitFor(QStringLiteral("switch_hapticsEnabled"));
    ASSERT_NE(haptics, nullptr);
    // The stored false appears in the switch, not the default, though the row was absent in
    // between.
    EXPECT_FALSE(haptics->property("checked").toBool());
}

// Runs six times, three rows with and without a link. With a link the click must hand over exactly
// that URL and stay on the main page; without one it must open the built-in page and hand over
// nothing.
TEST(SettingsScreen, EachLinkRowOpensItsLinkOrThePageShippedWithTheApp)
{
    struct Case {
        const char* action;
        const char* key;
        const char* page; // shown without a link
        const char* pageItem;
    };
    const Case cases[] = {
        {"support", SettingsViewModel::supportUrlKey, "help", "helpPage"},
        {"terms", SettingsViewModel::termsUrlKey, "license", "licensePage"},
        {"privacy", SettingsViewModel::privacyUrlKey, "privacy", "privacyPage"},
    };
    for (bool configured : {true, false}) {
        for (const auto& c : cases) {
            // Makes a separate name for each run, used for its preferences file and in the failure
            // messages.
            const std::string label = std::string(c.action) + (configured ? " with a link" : " without a link");
            AppFixture app("settings", label.c_str());
            // The address ends in the row's own action, so a row that opened another row's link
            // would be noticed.
            const QUrl url(QStringLiteral("https://kestrel.invalid/") + QLatin1String(c.action));
            if (configured)
                app.preferences().setString(QLatin1String(c.key), url.toString());
            OpenedUrls opened;
            QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1600));
            scene.click(QStringLiteral("item_") + QLatin1String(c.action));
            QmlScene::settle();
            if (configured) {
                EXPECT_EQ(opened.urls, std::vector<QUrl>{url}) << label;
                EXPECT_EQ(scene.root()->property("page").toString(), QStringLiteral("main")) << label;
                continue;
            }
            EXPECT_TRUE(opened.urls.empty()) << label;
            EXPECT_EQ(scene.root()->property("page").toString(), QLatin1String(c.page)) << label;
            EXPECT_NE(scene.waitFor(QLatin1String(c.pageItem)), nullptr) << label;
            // Escape goes back, and the row opens its page again.
            QTest::keyClick(&scene.window(), Qt::Key_Escape);
            ASSERT_NE(scene.waitFor(QStringLiteral("languageRow")), nullptr) << label;
            QmlScene::settle();
            auto* vm = scene.root()->property("viewModel").value<SettingsViewModel*>();
            // Going back must reset the view model's page as well as the one on screen; the click
            // below then shows that the same row can open its page again.
            EXPECT_EQ(vm->infoPage(), SettingsViewModel::InfoPage::Closed) << label;
            scene.click(QStringLiteral("item_") + QLatin1String(c.action));
            EXPECT_NE(scene.waitFor(QLatin1String(c.pageItem)), nullptr) << label << ", again";
        }
    }
}

// Shares twice in a row and compares both clipboard texts with the translated message. The second
// click comes while the first toast may still be up, and it must copy again all the same.
TEST(SettingsScreen, ShareCopiesTheStorePageEachTimeAndVersionShows)
{
    AppFixture app("settings", "share");
    app.preferences().setString(QLatin1String(SettingsViewModel::storePageUrlKey), QStringLiteral("https://store.invalid/kestrel"));
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1600));

    auto* vm = scene.root()->property("viewModel").value<SettingsViewModel*>();
    ASSERT_NE(vm, nullptr);
    QStringList shared;
    for (int i = 0; i < 2; ++i) {
        // Cleared on each round, so text left by the first click cannot pass for the result of the
        // second.
        QGuiApplication::clipboard()->clear();
        scene.click(QStringLiteral("item_share"));
        EXPECT_TRUE(vm->showShare());
        EXPECT_TRUE(vm->shareToast()->isPresented());
        shared << QGuiApplication::clipboard()->text();
    }
    EXPECT_EQ(shared.at(0), shared.at(1));
    EXPECT_EQ(shared.at(0), app.languages().localized(QStringLiteral("settings.share.message"),
                                                      {QStringLiteral("Kestrel"), QStringLiteral("https://store.invalid/kestrel")}));
    // Checked separately because a message without the link's placeholder would still equal itself
    // in the comparison above.
    EXPECT_TRUE(shared.at(0).contains(QStringLiteral("https://store.invalid/kestrel"))) << "the link the toast speaks of";
    scene.save(QStringLiteral("settings-share-toast"));

    EXPECT_EQ(scene.waitFor(QStringLiteral("settingsVersion"))->property("text").toString(),
              QStringLiteral("Version ") + app.services().appVersion());
}

// Scrolls the list to several offsets in a window too short for the whole page and checks that the
// list's visible area starts below the close button.
TEST(SettingsScreen, RowsScrollBelowTheBarNotUnderItsCloseButton)
{
    AppFixture app("settings", "scroll");
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 640));
    QQuickItem* close = scene.waitFor(QStringLiteral("settingsCloseButton"));
    QQuickItem* list = scene.waitFor(QStringLiteral("settingsList"));
    ASSERT_TRUE(close && list);
    // Maps an item's rectangle to window coordinates, so that items with different parents can be
    // compared.
    const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (double y : {120.0, 260.0, 400.0}) {
        list->setProperty("contentY", y);
        QmlScene::settle(100);
        // What the list shows (it clips) starts below the button; the rows drawn are clipped to it.
        EXPECT_GE(sceneRect(list).top(), sceneRect(close).bottom()) << y;
        // The rectangle alone proves nothing about rows drawn outside it; clipping is what keeps
        // them from showing under the button.
        EXPECT_TRUE(list->clip());
    }
    list->setProperty("contentY", 180);
    scene.save(QStringLiteral("settings-scrolled"));
}

// Goes through help, privacy and terms in one scene, once in English and once in Arabic, with
// Escape leading back before the next page. The URLs opened add up over the whole scene, so the
// folder button has to be the first thing that opens one.
TEST(SettingsScreen, ThePagesShippedWithTheAppShowWhereThingsAreWhatToReportAndTheLicense)
{
    for (const char* language : {"en", "ar"}) {
        AppFixture app("settings", (std::string("pages ") + language).c_str(), language);
        app.preferences().setString(QLatin1String(MoreAppsViewModel::baseUrlKey), QStringLiteral("https://apps.invalid/"));
        OpenedUrls opened;
        QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 900));
        // English screenshots keep the plain name and Arabic ones get "-ar", so the second round
        // does not overwrite the first. The std::string makes this a comparison of text and not of
        // pointers.
        const QString suffix = language == std::string("en") ? QString() : QStringLiteral("-") + QLatin1String(language);

        // Help: every stored thing has its real place, and a folder button opens it.
        scrollToAppRows(scene);
        scene.click(QStringLiteral("item_support"));
        QQuickItem* help = scene.waitFor(QStringLiteral("helpPage"));
        ASSERT_NE(help, nullptr) << language;
        auto* info = help->property("viewModel").value<InfoPagesViewModel*>();
        ASSERT_NE(info, nullptr);
        QStringList paths;
        for (QQuickItem* path : scene.items(QStringLiteral("storedDataPath")))
            paths << path->property("text").toString();
        // The expected places come from the classes that own them, not from fixed paths, and pass
        // through shownPath() because the page shows them in that form.
        for (const QString& place : {HistoryStore::defaultBaseDirectory(), PhotoLibrary::shared().picturesDirectory(),
                                     PhotoLibrary::shared().videosDirectory(), app.preferences().filePath()})
            EXPECT_TRUE(paths.contains(InfoPagesViewModel::shownPath(place))) << place.toStdString();
        scene.save(QStringLiteral("settings-help") + suffix);
        QQuickItem* content = scene.waitFor(QStringLiteral("infoPageContent"));
        // Scrolls to the end of the page, so the screenshot shows the part about reporting.
        content->setProperty("contentY", content->property("contentHeight").toDouble() - content->height());
        scene.save(QStringLiteral("settings-help-report") + suffix);

        scene.click(QStringLiteral("showFolder_1")); // the history
        // Stops here if nothing was opened, since the next line reads the first entry.
        ASSERT_EQ(opened.urls.size(), 1u);
        EXPECT_EQ(opened.urls.at(0), QUrl::fromLocalFile(HistoryStore::defaultBaseDirectory()));
        // The folder must exist by now, even if no history was ever written, or there would be
        // nothing to show.
        EXPECT_TRUE(QFileInfo(HistoryStore::defaultBaseDirectory()).isDir());

        QGuiApplication::clipboard()->clear();
        scene.click(QStringLiteral("copyReportDetails"));
        // The clipboard was emptied just before, so this text can only come from the click.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), info->reportDetails());
        EXPECT_TRUE(info->reportDetails().startsWith(QStringLiteral("Kestrel ") + app.services().appVersion()));
        EXPECT_TRUE(info->copiedToast()->isPresented());
        EXPECT_TRUE(scene.waitFor(QStringLiteral("reportInstructions"))->property("text").toString().contains(info->contactAddress()));

        // Privacy: with a suggestions server, the statement names it.
        QTest::keyClick(&scene.window(), Qt::Key_Escape);
        QmlScene::settle();
        // Done again after each return, since the row must be within the window to be found and
        // clicked.
        scrollToAppRows(scene);
        scene.click(QStringLiteral("item_privacy"));
        ASSERT_NE(scene.waitFor(QStringLiteral("privacyPage")), nullptr);
        QQuickItem* catalog = scene.waitFor(QStringLiteral("privacySentCatalog"));
        ASSERT_NE(catalog, nullptr);
        // Looks for the host name alone, so the wording around it may differ between languages.
        EXPECT_TRUE(catalog->property("text").toString().contains(QStringLiteral("apps.invalid")));
        scene.save(QStringLiteral("settings-privacy") + suffix);

        // Terms: the license the program ships, as written.
        QTest::keyClick(&scene.window(), Qt::Key_Escape);
        QmlScene::settle();
        scrollToAppRows(scene);
        scene.click(QStringLiteral("item_terms"));
        ASSERT_NE(scene.waitFor(QStringLiteral("licensePage")), nullptr);
        QFile source(QStringLiteral(KESTREL_SOURCE_DIR "/LICENSE"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        // simplified() turns every run of spaces and line breaks into one space, so the file's own
        // line wrapping does not matter. The two paragraphs are joined with one space to match,
        // which also means that a license with a third paragraph would fail here.
        const QString shipped = QString::fromUtf8(source.readAll()).simplified();
        QStringList shown;
        for (QQuickItem* paragraph : {scene.waitFor(QStringLiteral("licenseParagraph_0")),
                                      scene.waitFor(QStringLiteral("licenseParagraph_1"))}) {
            ASSERT_NE(paragraph, nullptr);
            shown << paragraph->property("text").toString();
        }
        EXPECT_EQ(shown.join(u' '), shipped);
        scene.save(QStringLiteral("settings-license") + suffix);
    }
    // Without a suggestions server, the statement says nothing of one.
    AppFixture app("settings", "privacy without catalog");
    // A new fixture without the server's URL; the page has to be loaded again over these
    // preferences.
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 900));
    scrollToAppRows(scene);
    scene.click(QStringLiteral("item_privacy"));
    ASSERT_NE(scene.waitFor(QStringLiteral("privacyPage")), nullptr);
    // A lookup without a wait is enough, because the privacy page itself has already been found.
    EXPECT_EQ(scene.item(QStringLiteral("privacySentCatalog")), nullptr);
}

// The last scene argument selects the light scheme. The test compares text and background by
// lightness instead of by exact colours, so the theme's shades may change as long as the contrast
// stays.
TEST(SettingsScreen, FollowsTheLightSchemeWithDarkTextOnALightSheet)
{
    AppFixture app("settings", "light");
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1480), false);
    QQuickItem* name = scene.waitFor(QStringLiteral("settingsAppName"));
    ASSERT_NE(name, nullptr);
    const QColor text = name->property("color").value<QColor>();
    const QColor sheet = scene.root()->property("color").value<QColor>();
    // Lightness runs from 0 to 255 and the difference keeps its sign: a sheet of 250 with text of
    // 30 gives 220 and passes, while light text on a dark sheet gives a negative number and fails.
    EXPECT_GT(sheet.lightness() - text.lightness(), 128) << "legible: dark text on a light background";
    scene.save(QStringLiteral("settings-light"));

    // The pages shipped with the app too.
    for (const auto& [row, page, shot] : {std::tuple{"item_support", "helpPage", "settings-help-light"},
                                          std::tuple{"item_privacy", "privacyPage", "settings-privacy-light"}}) {
        scene.click(QLatin1String(row));
        ASSERT_NE(scene.waitFor(QLatin1String(page)), nullptr) << page;
        // items() returns an empty list for a name the page does not have, so one loop serves both
        // pages.
        for (QQuickItem* paragraph : scene.items(QStringLiteral("privacySent")) + scene.items(QStringLiteral("reportInstructions")))
            EXPECT_GT(sheet.lightness() - paragraph->property("color").value<QColor>().lightness(), 128) << page;
        scene.save(QLatin1String(shot));
        QTest::keyClick(&scene.window(), Qt::Key_Escape);
        // The main page must be back and still before the next round clicks one of its rows.
        ASSERT_NE(scene.waitFor(QStringLiteral("languageRow")), nullptr);
        QmlScene::settle();
    }
}
