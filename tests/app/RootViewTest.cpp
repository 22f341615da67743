/*
 * Loads the application window from QML and checks which root screen it shows, depending on the
 * stored onboarding flag, and that finishing onboarding switches the screen and saves the flag. A
 * last test needs no window and looks at the defaults and log lines of start-up. The QML side is
 * reached by object name: the window's `rootLoader` holds the current screen, whose own name tells
 * which one it is.
 */
#include "app/KestrelMultiCamApp.h"
#include "features/root/RootViewModel.h"
#include "platform/Analytics.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// A statically linked QML plugin has to be referenced from code, or the linker may drop it and the
// import of its module fails.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

// Gives an empty string while the window, the loader or its item is still missing, so tests can
// poll it during loading.
QString rootName(QQmlApplicationEngine& engine)
{
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return {};
    auto* loader = window->findChild<QQuickItem*>("rootLoader");
    if (!loader)
        return {};
    auto* item = loader->property("item").value<QQuickItem*>();
    return item ? item->objectName() : QString();
}

// The assertions here leave only this helper; the calling test carries on after a failure.
void saveScreenshot(QQmlApplicationEngine& engine, const QString& name)
{
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    ASSERT_NE(window, nullptr);
    const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    ASSERT_TRUE(test::waitUntil([&] {
        auto* loader = window->findChild<QQuickItem*>("rootLoader");
        auto* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        // An exposed window whose screen has taken the window's full width has been laid out;
        // grabbing earlier could give a blank or half-sized picture.
        return window->isExposed() && item && item->width() == window->width();
    }));
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + "/" + name + ".png"));
}

} // namespace

TEST(RootView, FollowsDidOnboard)
{
    struct Case {
        const char* name;
        // No value means the key is never written, which is the state of a first launch and
        // differs from a stored false.
        std::optional<bool> stored;
        const char* expectedRoot;
    };
    const Case cases[] = {
        {"absent", std::nullopt, "onboarding"},
        {"false", false, "onboarding"},
        {"true", true, "cameraScreen"},
    };
    for (const auto& c : cases) {
        // The case name goes into the file name, so no case sees a flag stored by another.
        Preferences prefs(test::freshPreferencesFile("root", c.name));
        if (c.stored)
            prefs.setBool(prefs::didOnboard, *c.stored);
        Kestrel_MultiCamApp shell(prefs);
        QQmlApplicationEngine engine;
        ASSERT_TRUE(shell.loadWindow(engine)) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return !rootName(engine).isEmpty(); })) << c.name;
        EXPECT_EQ(rootName(engine), c.expectedRoot) << c.name;
    }
}

TEST(RootView, FinishingOnboardingSwitchesToTheCameraScreenAndPersists)
{
    const auto file = test::freshPreferencesFile("root", "switch");
    Preferences prefs(file);
    Kestrel_MultiCamApp shell(prefs);
    QQmlApplicationEngine engine;
    ASSERT_TRUE(shell.loadWindow(engine));
    ASSERT_TRUE(test::waitUntil([&] { return rootName(engine) == "onboarding"; }));
    saveScreenshot(engine, "root-onboarding");

    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    // Skip on the first page: it turns usable after its short countdown.
    auto* firstPage = window->findChild<QQuickItem*>("skip0");
    ASSERT_NE(firstPage, nullptr);
    auto* button = firstPage->findChild<QQuickItem*>("skipButton");
    ASSERT_NE(button, nullptr);
    // Invoking the signal below bypasses the mouse and with it the enabled check, so the test
    // itself has to wait out the countdown.
    ASSERT_TRUE(test::waitUntil([&] { return button->isEnabled(); }));
    QMetaObject::invokeMethod(button, "clicked");

    ASSERT_TRUE(test::waitUntil([&] { return rootName(engine) == "cameraScreen"; }));
    saveScreenshot(engine, "root-camera");
    // A new object reads the file, so the flag must have been saved and not just held by `prefs`.
    EXPECT_TRUE(Preferences(file).boolValue(prefs::didOnboard));
}

TEST(AppStartup, RegistersDefaultsWithoutOverwritingAndLogsInOrder)
{
    Preferences prefs(test::freshPreferencesFile("root", "startup"));
    // Set to false before start-up, so that a default registered over it would be noticed.
    prefs.setBool(prefs::hapticsEnabled, false);
    // Capturing starts before the shell is built, because the expected lines are logged by its
    // constructor.
    log::captureForTests(true);
    Kestrel_MultiCamApp shell(prefs);
    const auto lines = log::takeCaptured();
    log::captureForTests(false);

    EXPECT_FALSE(prefs.boolValue(prefs::hapticsEnabled));
    EXPECT_TRUE(prefs.boolValue(prefs::mirrorFrontCamera));
    EXPECT_EQ(lines, (std::vector<std::string>{"app: App initialization started", "app: App initialization finished"}));
    ASSERT_NE(shell.analyticsClient(), nullptr);
    EXPECT_FALSE(shell.analyticsClient()->isEnabled()) << "no key configured: analytics stays off";
}
