#include "settings/QmlScene.h"

#include "core/services/HapticsManager.h"
#include "features/settings/SettingsViewModel.h"
#include "features/shared/ToastPresenter.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLinks.h"

#include <QClipboard>
#include <QQmlContext>
#include <QQmlProperty>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Records the two preference broadcasts together with what the preference
// held when each arrived (the write must come first).
struct Broadcasts {
    explicit Broadcasts(Preferences& preferences)
    {
        for (const char* name : {SettingsViewModel::mirrorFrontCameraDidChange,
                                 SettingsViewModel::noiseCancellationDidChange}) {
            tokens.push_back(NotificationCenter::shared().addObserver(
                NotificationName{QLatin1String(name)}, nullptr, [this, &preferences, name](const Notification& n) {
                    const char* key = QLatin1String(name) == QLatin1String(SettingsViewModel::mirrorFrontCameraDidChange)
                        ? prefs::mirrorFrontCamera
                        : prefs::noiseCancellationEnabled;
                    posts.push_back({n.name.value.toStdString(), n.userInfo.value("enabled").toBool(),
                                     preferences.boolValue(QLatin1String(key))});
                }));
        }
    }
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
    ~HapticDevice() { HapticsManager::shared().setHasHapticDevice(false); }
};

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

TEST(SettingsScreen, TogglesWriteAndOnlyMirrorAndNoiseReductionBroadcast)
{
    struct Case {
        const char* key;
        std::vector<Broadcasts::Post> expected; // for off, then on
    };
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
        app.preferences().setBool(QLatin1String(c.key), true);
        QmlScene scene("settings/SettingsScreen.qml");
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

        const auto lines = settingLines(log::takeCaptured());
        log::captureForTests(false);
        EXPECT_EQ(broadcasts.posts, c.expected) << c.key;
        const std::string prefix = std::string("settings: Setting changed ") + c.key + "=";
        EXPECT_EQ(lines, (std::vector<std::string>{prefix + "false", prefix + "true"})) << c.key;
    }
}

TEST(SettingsScreen, ShowsAValueChangedElsewhereTheNextTimeItIsShown)
{
    HapticDevice haptics;
    AppFixture app("settings", "refresh");
    QmlScene scene("settings/SettingsScreen.qml");
    QQuickItem* mirror = scene.waitFor(QStringLiteral("switch_mirrorFrontCamera"));
    ASSERT_NE(mirror, nullptr);
    EXPECT_TRUE(mirror->property("checked").toBool()) << "registered default";

    scene.root()->setVisible(false);
    app.preferences().setBool(QLatin1String(prefs::mirrorFrontCamera), false); // the camera store, say
    app.preferences().setBool(QLatin1String(prefs::hapticsEnabled), false);
    scene.root()->setVisible(true);

    EXPECT_FALSE(scene.waitFor(QStringLiteral("switch_mirrorFrontCamera"))->property("checked").toBool());
    EXPECT_FALSE(scene.waitFor(QStringLiteral("switch_hapticsEnabled"))->property("checked").toBool());
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::mirrorFrontCamera)));
}

TEST(SettingsScreen, TheHapticsSwitchShowsOnlyWithAHapticDeviceAndThePreferenceStays)
{
    AppFixture app("settings", "haptics");
    app.preferences().setBool(QLatin1String(prefs::hapticsEnabled), false);
    {
        QmlScene scene("settings/SettingsScreen.qml");
        ASSERT_NE(scene.waitFor(QStringLiteral("toggle_mirrorFrontCamera")), nullptr);
        EXPECT_EQ(scene.item(QStringLiteral("toggle_hapticsEnabled")), nullptr) << "a desktop has nothing to drive";
    }
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::hapticsEnabled))) << "hidden is not forgotten";
    HapticDevice device;
    QmlScene scene("settings/SettingsScreen.qml");
    QQuickItem* haptics = scene.waitFor(QStringLiteral("switch_hapticsEnabled"));
    ASSERT_NE(haptics, nullptr);
    EXPECT_FALSE(haptics->property("checked").toBool());
}

TEST(SettingsScreen, LanguageRowComesFirstAndSwitchesTheInterfaceLiveIncludingRightToLeft)
{
    AppFixture app("settings", "language");
    // Tall enough for every row of the page at once.
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1600));
    QQuickItem* language = scene.waitFor(QStringLiteral("languageRow"));
    QQuickItem* support = scene.waitFor(QStringLiteral("item_support"));
    QQuickItem* lastToggle = scene.waitFor(QStringLiteral("toggle_mirrorFrontCamera"));
    ASSERT_TRUE(language && support && lastToggle);
    EXPECT_GT(language->y(), lastToggle->y());
    EXPECT_LT(language->y(), support->y());
    // No other app row sits between the section start and the language row.
    for (const char* action : {"item_support", "item_terms", "item_privacy", "item_share", "item_moreApps"})
        EXPECT_GT(scene.waitFor(QLatin1String(action))->y(), language->y()) << action;
    scene.save(QStringLiteral("settings"));

    scene.click(language);
    QQuickItem* list = scene.waitFor(QStringLiteral("languageListView"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 13) << "system and the twelve languages";
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("language_de")) != nullptr; }));
    QmlScene::settle();
    scene.save(QStringLiteral("settings-language-list"));

    // German: the texts change at once, without reopening anything.
    scene.click(QStringLiteral("language_de"));
    ASSERT_EQ(app.languages().effectiveCode(), QStringLiteral("de"));
    ASSERT_NE(scene.waitFor(QStringLiteral("languageRow")), nullptr) << "back on the settings page";
    QmlScene::settle();
    EXPECT_EQ(scene.item(QStringLiteral("languageRow"))->property("title").toString(), QStringLiteral("Sprache"));
    EXPECT_EQ(scene.item(QStringLiteral("toggle_mirrorFrontCamera"))->property("title").toString(),
              app.languages().localized(QStringLiteral("settings.mirror.title")));
    EXPECT_NE(app.languages().localized(QStringLiteral("settings.mirror.title")), QStringLiteral("Mirror Front Camera"));
    scene.save(QStringLiteral("settings-de"));

    // Arabic: right to left, the close button moves to the other side.
    QQuickItem* close = scene.waitFor(QStringLiteral("settingsCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_GT(scene.centre(close).x(), 420 / 2);
    scene.click(scene.waitFor(QStringLiteral("languageRow")));
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("language_ar")) != nullptr; }));
    QmlScene::settle();
    scene.click(QStringLiteral("language_ar"));
    ASSERT_EQ(app.languages().effectiveCode(), QStringLiteral("ar"));
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("settingsCloseButton")) != nullptr; }));
    QmlScene::settle();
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
    EXPECT_EQ(app.languages().selectedCode(), QStringLiteral("system"));
}

TEST(SettingsScreen, LinksOpenTheirUrlsShareCopiesTheSameMessageEachTimeAndVersionShows)
{
    AppFixture app("settings", "links");
    app.preferences().setString(QLatin1String(SettingsViewModel::supportUrlKey), QStringLiteral("https://support.invalid/help"));
    app.preferences().setString(QLatin1String(SettingsViewModel::privacyUrlKey), QStringLiteral("https://support.invalid/privacy"));
    app.preferences().setString(QLatin1String(SettingsViewModel::storePageUrlKey), QStringLiteral("https://store.invalid/kestrel"));
    std::vector<QUrl> opened;
    systemlinks::setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1480));

    scene.click(QStringLiteral("item_support"));
    scene.click(QStringLiteral("item_terms")); // not configured: nothing opens
    scene.click(QStringLiteral("item_privacy"));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://support.invalid/help"), QUrl("https://support.invalid/privacy")}));

    auto* vm = scene.root()->property("viewModel").value<SettingsViewModel*>();
    ASSERT_NE(vm, nullptr);
    QStringList shared;
    for (int i = 0; i < 2; ++i) {
        QGuiApplication::clipboard()->clear();
        scene.click(QStringLiteral("item_share"));
        EXPECT_TRUE(vm->showShare());
        EXPECT_TRUE(vm->shareToast()->isPresented());
        shared << QGuiApplication::clipboard()->text();
    }
    EXPECT_EQ(shared.at(0), shared.at(1));
    EXPECT_EQ(shared.at(0), app.languages().localized(QStringLiteral("settings.share.message"),
                                                      {QStringLiteral("Kestrel"), QStringLiteral("https://store.invalid/kestrel")}));
    scene.save(QStringLiteral("settings-share-toast"));

    EXPECT_EQ(scene.waitFor(QStringLiteral("settingsVersion"))->property("text").toString(),
              QStringLiteral("Version ") + app.services().appVersion());
    systemlinks::setUrlOpener([](const QUrl&) { return true; });
}

TEST(SettingsScreen, RowsScrollBelowTheBarNotUnderItsCloseButton)
{
    AppFixture app("settings", "scroll");
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 640));
    QQuickItem* close = scene.waitFor(QStringLiteral("settingsCloseButton"));
    QQuickItem* list = scene.waitFor(QStringLiteral("settingsList"));
    ASSERT_TRUE(close && list);
    const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (double y : {120.0, 260.0, 400.0}) {
        list->setProperty("contentY", y);
        QmlScene::settle(100);
        // What the list shows (it clips) starts below the button; the rows drawn are clipped to it.
        EXPECT_GE(sceneRect(list).top(), sceneRect(close).bottom()) << y;
        EXPECT_TRUE(list->clip());
    }
    list->setProperty("contentY", 180);
    scene.save(QStringLiteral("settings-scrolled"));
}

TEST(SettingsScreen, FollowsTheLightSchemeWithDarkTextOnALightSheet)
{
    AppFixture app("settings", "light");
    QmlScene scene("settings/SettingsScreen.qml", {}, QSize(420, 1480), false);
    QQuickItem* name = scene.waitFor(QStringLiteral("settingsAppName"));
    ASSERT_NE(name, nullptr);
    const QColor text = name->property("color").value<QColor>();
    const QColor sheet = scene.root()->property("color").value<QColor>();
    EXPECT_GT(sheet.lightness() - text.lightness(), 128) << "legible: dark text on a light background";
    scene.save(QStringLiteral("settings-light"));
}
