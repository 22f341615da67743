#include "app/KestrelMultiCamApp.h"
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "features/app/AppServices.h"
#include "features/camera/CameraStore.h"
#include "platform/AppPaths.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <utime.h>

using namespace kestrel;

namespace {

// What a screen sees when it asks the singleton from QML.
QObject* singletonSeenByQml(QQmlEngine& engine, const char* property)
{
    QQmlComponent component(&engine);
    // The member name is pasted into the source: "root" gives `property var value:
    // AppServices.root`. An unknown member therefore shows up as a null result, not as a compile
    // error in the test.
    component.setData(QByteArray("import QtQml\nimport Kestrel\nQtObject { property var value: AppServices.") + property
                          + "\n}",
                      QUrl(QStringLiteral("qrc:/probe.qml")));
    // The probe dies when this function returns. The pointer handed back is the service it
    // referred to, which has to be kept alive by its own owner.
    std::unique_ptr<QObject> probe(component.create());
    if (!probe) {
        // A fatal assertion needs a function returning void, so the failure is recorded by hand
        // and null is returned for the caller's comparison to fail on.
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    return probe->property("value").value<QObject*>();
}

} // namespace

TEST(AppServices, CreatesEachServiceOnceInStartUpOrderAndHandsTheSameOnesToQml)
{
    Preferences prefs(test::freshPreferencesFile("services", "order"));
    {
        // The inner block ends the shell's life before the check that the instance is null again.
        Kestrel_MultiCamApp shell(prefs);
        AppServices& services = shell.services();
        EXPECT_EQ(AppServices::instance(), &services);
        // The list comparison is sensitive to order as well as content, so moving or adding a
        // service means changing this list too.
        EXPECT_EQ(services.creationOrder(),
                  (QStringList{"preferences", "languageManager", "networkMonitor", "historyStore", "platformManager",
                               "livePlatformStore", "idleTimerManager", "mediaSaveService"}));
        // Process-wide services are the shared ones, not copies.
        EXPECT_EQ(services.languageManager(), &LanguageManager::shared());
        EXPECT_EQ(services.historyStore(), &HistoryStore::shared());
        EXPECT_EQ(&services.preferences(), &prefs);

        // Declared after the shell and so destroyed before it, which keeps the services alive for
        // as long as the engine can refer to them.
        QQmlApplicationEngine engine;
        EXPECT_EQ(singletonSeenByQml(engine, "languageManager"), services.languageManager());
        EXPECT_EQ(singletonSeenByQml(engine, "networkMonitor"), services.networkMonitor());
        EXPECT_EQ(singletonSeenByQml(engine, "livePlatformStore"), services.livePlatformStore());
        EXPECT_EQ(singletonSeenByQml(engine, "root"), services.rootModel());
    }
    EXPECT_EQ(AppServices::instance(), nullptr) << "the instance goes with its shell";

    // A later shell (tests make several) builds its own services over the same shared ones.
    Kestrel_MultiCamApp again(prefs);
    EXPECT_EQ(again.services().languageManager(), &LanguageManager::shared());
}

// Closing the window while recording: the recording stops, the close is held
// (and the window says so) until the movie is in the history, then the
// application quits by itself.
TEST(AppServices, ClosingWhileRecordingQuitsOnceTheMovieIsFiled)
{
    Preferences prefs(test::freshPreferencesFile("services", "close"));
    int quits = 0;
    auto options = AppServices::Options::synthetic();
    // Counting replaces the real quit, which would otherwise end the test run, and shows that it
    // happens exactly once.
    options.quit = [&quits] { ++quits; };
    AppServices services(prefs, options);
    EXPECT_FALSE(services.holdQuitForCaptures()) << "nothing to wait for: the window closes at once";

    QObject screen;
    CameraStore* store = services.createCameraStore(&screen);
    ASSERT_NE(store, nullptr);
    store->handleScenePhase(CameraStore::ScenePhase::active);
    // Recording starts only after both the back and the front camera have reached the composition.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto state = store->engine().compositionState();
        return state.gotBack && state.gotFront;
    }, 30000));
    const QDir history(services.historyStore()->baseDirectory());
    const auto entryFolders = [&] { return history.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    // The history folder is shared and may already hold entries, so only the difference from this
    // count is checked.
    const auto before = entryFolders();
    store->startRecording();
    // Some frames must be in the writer first, so that the stopped recording leaves a movie worth
    // filing.
    ASSERT_TRUE(test::waitUntil([&] { return store->engine().writer().stats().framesAppended >= 5; }, 30000));

    // This call does more than answer: the recording is already stopped when it returns, while the
    // filing still goes on.
    EXPECT_TRUE(services.holdQuitForCaptures());
    EXPECT_TRUE(services.isFinishingCaptures());
    EXPECT_FALSE(store->isRecording());
    // After the quit nothing more is awaited, so the checks below prove that filing came before
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }, 90000));
    EXPECT_EQ(store->unfiledCaptures(), 0);
    EXPECT_FALSE(services.isFinishingCaptures());
    EXPECT_EQ(entryFolders(), before + 1) << "the movie is in the history before the application quits";
}

// A movie a previous run left behind is filed at launch and announced once,
// in the interface language.
TEST(AppServices, ALaunchThatRecoveredARecordingSaysSoOnce)
{
    const QString temporary = paths::temporaryDirectory();
    ASSERT_TRUE(QDir().mkpath(temporary));
    // The file has to lie in the temporary folder before the shell is built, because recovery runs
    // at launch.
    const QString movie = temporary + QStringLiteral("/Composed_left_behind.mp4");
    QProcess ffmpeg;
    // One second of test pattern at 30 frames per second makes a real, playable movie of 30
    // frames; `-y` replaces one left by an earlier run.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=30",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", movie});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QString expected = LanguageManager::shared().localized(QStringLiteral("history.recovered.one"));
    // If the lookup returned the key itself, the comparison with the notice could pass without any
    // translated text.
    EXPECT_NE(expected, QStringLiteral("history.recovered.one")) << "the string tables have it";

    Preferences prefs(test::freshPreferencesFile("services", "recovery"));
    {
        Kestrel_MultiCamApp shell(prefs);
        ASSERT_TRUE(test::waitUntil([&] { return !shell.services().recoveryNotice().isEmpty(); }, 60000));
        EXPECT_EQ(shell.services().recoveryNotice(), expected);
        EXPECT_FALSE(QFileInfo::exists(movie)) << "filed, then removed from the temporary folder";
        shell.services().dismissRecoveryNotice();
        EXPECT_TRUE(shell.services().recoveryNotice().isEmpty());
    }
    Kestrel_MultiCamApp again(prefs);
    // The condition is never true, so this waits the full 1.5 seconds, and its result is ignored
    // on purpose.
    test::waitUntil([] { return false; }, 1500); // the launch's recovery runs meanwhile
    EXPECT_TRUE(again.services().recoveryNotice().isEmpty()) << "announced once";
}


// Share copies (a photo held in memory, written for Open With or Copy) are
// removed once a day old, at the next launch; younger ones stay for the
// application they were handed to.
TEST(AppServices, ALaunchRemovesShareCopiesOlderThanADay)
{
    const QString shares = paths::shareDirectory();
    ASSERT_TRUE(QDir().mkpath(shares));
    const struct {
        const char* name;
        int ageHours;
        bool kept;
    } copies[] = {{"composited-old.jpg", 49, false}, {"pip-yesterday.jpg", 25, false},
                  {"fullscreen-today.jpg", 23, true}, {"composited-new.jpg", 0, true}};
    for (const auto& copy : copies) {
        const QString path = shares + "/" + copy.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        file.close();
        struct utimbuf times;
        times.actime = times.modtime = time(nullptr) - copy.ageHours * 3600;
        ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
    }

    Preferences prefs(test::freshPreferencesFile("services", "share-copies"));
    Kestrel_MultiCamApp shell(prefs);
    ASSERT_TRUE(test::waitUntil([&] {
        return std::none_of(std::begin(copies), std::end(copies), [&](const auto& copy) {
            return !copy.kept && QFileInfo::exists(shares + "/" + copy.name);
        });
    }, 30000));
    test::waitUntil([] { return false; }, 200); // the same pass would have taken the others by now
    for (const auto& copy : copies)
        EXPECT_EQ(QFileInfo::exists(shares + "/" + copy.name), copy.kept) << copy.name;
}

// A device asked for that cannot be opened leaves its place empty: the screen
// opens with the others and names it, instead of staying black.
TEST(AppServices, ADeviceThatCannotBeOpenedIsNamedAndTheOthersRun)
{
    Preferences prefs(test::freshPreferencesFile("services", "unavailable"));
    auto options = AppServices::Options::synthetic();
    const std::string missing = test::sandbox() + "/no-such-movie.mp4";
    options.sources.back = SourceSpec{SourceSpec::Kind::file, missing};
    options.sources.microphone = SourceSpec{SourceSpec::Kind::file, missing};
    AppServices services(prefs, options);
    QObject screen;
    CameraStore* store = services.createCameraStore(&screen);
    ASSERT_NE(store, nullptr);
    store->handleScenePhase(CameraStore::ScenePhase::active);
    ASSERT_TRUE(test::waitUntil([&] { return store->engine().compositionState().gotFront; }, 30000)) << "the other camera runs";
    ASSERT_TRUE(test::waitUntil([&] { return !store->deviceNotice().isEmpty(); }, 5000));
    // Both the camera and the microphone, each on its own line.
    EXPECT_EQ(store->deviceNotice().count(QString::fromStdString(missing)), 2) << store->deviceNotice().toStdString();
    EXPECT_EQ(store->deviceNotice().count(u'\n'), 1);
}
