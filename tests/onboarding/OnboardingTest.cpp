/*
 * Drives the onboarding QML through real clicks while a fake stands in for the platform's
 * permission questions. Each test builds the app fixture, then the installed fake, then the scene,
 * so destruction runs the other way and the scene goes before the fake does. Tests steer the flow
 * by changing the fake's public fields between clicks. The results are read back from the view
 * model, the QML items, the fake's counters and the stored didOnboard flag.
 */
#include "settings/QmlScene.h"

#include "features/camera/PermissionSource.h"
#include "features/onboarding/OnboardingViewModel.h"

#include <QPromise>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// References the statically linked plugin so that the linker keeps it and its QML types can be
// found at run time. The macro has to stand at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Answers like a platform with a permission prompt: fixed statuses, and a
// prompt whose answer the test chooses. Counts what it was asked.
class FakePermissions final : public PermissionSource {
public:
    // The defaults grant everything, so a test sets only the answer it is about.
    CameraAuthorization camera = CameraAuthorization::authorized;
    RecordPermission microphone = RecordPermission::granted;
    bool promptAnswer = true;
    int statusReads = 0;
    int prompts = 0;

    // The comma operator counts the read first and then returns the status. Camera and microphone
    // reads share one counter.
    CameraAuthorization cameraAuthorization() override { return ++statusReads, camera; }
    RecordPermission recordPermission() override { return ++statusReads, microphone; }
    QFuture<bool> requestCameraAccess() override { return answer(); }
    QFuture<bool> requestRecordAccess() override { return answer(); }

private:
    // The promise is finished before its future is handed out, so the caller gets a completed
    // answer. promptAnswer is read at the moment of asking and must therefore be set before the
    // click that leads here.
    QFuture<bool> answer()
    {
        ++prompts;
        QPromise<bool> promise;
        promise.start();
        promise.addResult(promptAnswer);
        promise.finish();
        return promise.future();
    }
};

// Installs the fake for one test and removes it afterwards.
struct InstalledPermissions {
    // Shared ownership lets the test go on changing the answers and reading the counters after
    // install has been given the fake.
    std::shared_ptr<FakePermissions> fake = std::make_shared<FakePermissions>();
    InstalledPermissions()
    {
        // Any kind other than "camera" gets the microphone text. The help tests compare both
        // strings word for word, so a change here has to be repeated there.
        deviceaccess::install(fake, [](const QString& kind) {
            return kind == QLatin1String("camera") ? QStringLiteral("no permission for /dev/video0: add yourself to the video group")
                                                   : QStringLiteral("the default input is held by another program");
        });
    }
    ~InstalledPermissions() { deviceaccess::install(nullptr, {}); }
};

// Gives null when the root has no such property or it holds another type.
OnboardingViewModel* viewModel(QmlScene& scene)
{
    return scene.root()->property("viewModel").value<OnboardingViewModel*>();
}

// Clicks the continue button of `page` once the pager shows it.
void continueOn(QmlScene& scene, int page)
{
    // The pager can hold several pages at once, so the button's existence proves nothing. Its left
    // edge in scene coordinates does: a page waiting to the right lies beyond 60, one that slid
    // out to the left is negative. A failed assertion leaves only this helper, and the calling
    // test carries on.
    const QString name = QStringLiteral("continueButton%1").arg(page);
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* button = scene.item(name);
        return button && button->mapToScene(QPointF(0, 0)).x() >= 0 && button->mapToScene(QPointF(0, 0)).x() < 60;
    })) << "page " << page << " in view";
    scene.click(name);
}

} // namespace

TEST(Onboarding, PermissionStepsFollowTheThreeOutcomes)
{
    using CA = CameraAuthorization;
    using RP = RecordPermission;
    struct Case {
        const char* name;
        int page; // 0: camera step, 1: microphone step
        CA camera;
        RP microphone;
        bool promptAnswer;
        // Counts only the prompts raised by the step under test, because the counter is zeroed
        // just before it.
        int expectedPrompts;
        int expectedPage;
        // Empty means that no sheet is expected; the same value decides whether the cover has to
        // be visible.
        const char* expectedSheet;
    };
    // In "camera not yet asked, refused" the status is notDetermined and the prompt answers false:
    // one prompt, still page 0, sheet "camera". Only an undecided status may prompt, so
    // promptAnswer has no effect in rows that expect 0 prompts.
    const Case cases[] = {
        {"camera granted", 0, CA::authorized, RP::granted, true, 0, 1, ""},
        {"camera not yet asked, allowed", 0, CA::notDetermined, RP::granted, true, 1, 1, ""},
        {"camera not yet asked, refused", 0, CA::notDetermined, RP::granted, false, 1, 0, "camera"},
        {"camera refused", 0, CA::denied, RP::granted, true, 0, 0, "camera"},
        {"no camera at all", 0, CA::restricted, RP::granted, true, 0, 0, "camera"},
        {"microphone granted", 1, CA::authorized, RP::granted, true, 0, 2, ""},
        {"microphone not yet asked, allowed", 1, CA::authorized, RP::undetermined, true, 1, 2, ""},
        {"microphone not yet asked, refused", 1, CA::authorized, RP::undetermined, false, 1, 1, "microphone"},
        {"microphone refused earlier", 1, CA::authorized, RP::denied, true, 0, 1, "microphone"},
    };
    for (const auto& c : cases) {
        // Fixture, fake and scene are rebuilt for every row, so no page or open sheet carries over
        // into the next one.
        AppFixture app("onboarding", c.name);
        InstalledPermissions permissions;
        QmlScene scene("onboarding/OnboardingScreen.qml");
        auto* vm = viewModel(scene);
        ASSERT_NE(vm, nullptr);
        if (c.page == 1)
            continueOn(scene, 0); // camera granted by default
        // The row's answers go in only now: set earlier, a microphone row would no longer be sure
        // to pass the camera step on the granted defaults.
        permissions.fake->camera = c.camera;
        permissions.fake->microphone = c.microphone;
        permissions.fake->promptAnswer = c.promptAnswer;
        permissions.fake->prompts = 0;

        continueOn(scene, c.page);
        // The answer comes through a future, so the view model may still be working when the click
        // returns. The checks below need its settled state.
        ASSERT_TRUE(waitUntil([&] { return !vm->busy(); })) << c.name;
        EXPECT_EQ(permissions.fake->prompts, c.expectedPrompts) << c.name;
        EXPECT_EQ(vm->currentPage(), c.expectedPage) << c.name;
        EXPECT_EQ(vm->permissionSheet(), QLatin1String(c.expectedSheet)) << c.name;
        // value(0) yields null on an empty list, which lets the assertion report a missing cover.
        QQuickItem* cover = scene.items(QStringLiteral("onboardingPermission")).value(0);
        ASSERT_NE(cover, nullptr);
        // The first character tells the cases apart: 'c' of "camera" expects a visible cover, the
        // terminator of "" a hidden one. The item itself has to exist either way.
        EXPECT_EQ(cover->isVisible(), *c.expectedSheet != '\0') << c.name;
        // No permission outcome may mark onboarding as done, not even a granted one.
        EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::didOnboard))) << c.name;
    }
}

TEST(Onboarding, SkipOnTheFirstPageSetsTheFlagWithNothingAsked)
{
    AppFixture app("onboarding", "skip");
    InstalledPermissions permissions;
    QmlScene scene("onboarding/OnboardingScreen.qml");
    // Connected by name, since the signal is looked up on the QML root at run time. The spy counts
    // only what is emitted after its creation, so it has to come before the click.
    QSignalSpy finished(scene.root(), SIGNAL(finished()));

    // The search starts inside skip0 because each page has a skipButton of its own under the same
    // object name.
    QQuickItem* skip = scene.items(QStringLiteral("skip0")).value(0)->findChild<QQuickItem*>(QStringLiteral("skipButton"));
    ASSERT_NE(skip, nullptr);
    EXPECT_FALSE(skip->isEnabled()) << "the countdown runs first";
    EXPECT_TRUE(scene.items(QStringLiteral("skip0")).value(0)->findChild<QQuickItem*>(QStringLiteral("skipCountdown"))->isVisible());
    scene.save(QStringLiteral("onboarding-countdown"));
    // Being enabled is not enough: the button must also be fully opaque before it is clicked.
    ASSERT_TRUE(waitUntil([&] { return skip->isEnabled() && skip->opacity() == 1.0; }));
    scene.click(skip);

    // Checked without waiting, so the signal and the stored flag have to be in place once the
    // click returns.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(app.preferences().boolValue(QLatin1String(prefs::didOnboard)));
    // Zero reads also rules out a status query made while the screen loads, not just one made by
    // the skip.
    EXPECT_EQ(permissions.fake->statusReads, 0);
    EXPECT_EQ(permissions.fake->prompts, 0);
}

TEST(Onboarding, WalksThroughEveryPageWithFiveMarkersAndFinishes)
{
    AppFixture app("onboarding", "walk");
    InstalledPermissions permissions;
    QmlScene scene("onboarding/OnboardingScreen.qml");
    auto* vm = viewModel(scene);
    QSignalSpy finished(scene.root(), SIGNAL(finished()));

    // Four pages have a continue button; the fifth marker belongs to the final page, index 4,
    // which ends with getStartedButton.
    for (int page = 0; page < 4; ++page) {
        ASSERT_EQ(vm->currentPage(), page);
        QQuickItem* indicator = scene.items(QStringLiteral("pageIndicator%1").arg(page)).value(0);
        ASSERT_NE(indicator, nullptr);
        QList<QQuickItem*> markers;
        for (int i = 0; i < 5; ++i) {
            QQuickItem* marker = nullptr;
            // Walks the visual children, since findChild follows QObject ownership, which can
            // differ from the visual tree.
            for (QQuickItem* child : indicator->childItems()) {
                if (child->objectName() == QStringLiteral("pageMarker%1").arg(i))
                    marker = child;
            }
            markers << marker;
        }
        // A marker that was not found stays in the list as null, so this has to stop the test
        // before any width is read.
        ASSERT_FALSE(markers.contains(nullptr)) << "five markers";
        // The current page has the wide marker: on page 2 the widths are 7, 7, 24, 7, 7.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(markers.at(i)->width(), i == page ? 24.0 : 7.0) << "page " << page << " marker " << i;
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* skip = scene.items(QStringLiteral("skip%1").arg(page)).value(0)->findChild<QQuickItem*>(QStringLiteral("skipButton"));
            return skip->isEnabled() && skip->opacity() == 1.0;
        })) << "skip shows on page " << page;
        scene.save(QStringLiteral("onboarding-page%1").arg(page + 1));
        continueOn(scene, page);
        // The view model's page must advance before the next round asserts it; continueOn then
        // waits for the pager itself to arrive.
        ASSERT_TRUE(waitUntil([&] { return vm->currentPage() == page + 1; })) << page;
    }
    ASSERT_TRUE(waitUntil([&] { return scene.item(QStringLiteral("getStartedButton")) != nullptr; }));
    scene.save(QStringLiteral("onboarding-success"));
    // Reaching the last page does not count as finished; the flag changes only with the click
    // below.
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::didOnboard)));
    scene.click(QStringLiteral("getStartedButton"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(app.preferences().boolValue(QLatin1String(prefs::didOnboard)));
}

TEST(Onboarding, PermissionScreenHelpShowsTheReasonAndTryAgainContinues)
{
    AppFixture app("onboarding", "help");
    InstalledPermissions permissions;
    permissions.fake->camera = CameraAuthorization::denied;
    QmlScene scene("onboarding/OnboardingScreen.qml");
    auto* vm = viewModel(scene);
    continueOn(scene, 0);
    ASSERT_EQ(vm->permissionSheet(), QStringLiteral("camera"));
    scene.save(QStringLiteral("permission-camera"));

    scene.click(QStringLiteral("permissionHelpButton"));
    QQuickItem* reason = scene.waitFor(QStringLiteral("permissionReason"));
    ASSERT_NE(reason, nullptr) << "the help opens";
    // The text comes unchanged from the reason function that InstalledPermissions installs, asked
    // for the kind "camera".
    EXPECT_EQ(reason->property("text").toString(),
              QStringLiteral("no permission for /dev/video0: add yourself to the video group"));
    scene.save(QStringLiteral("permission-camera-help"));

    // Still refused: the help stays.
    scene.click(QStringLiteral("permissionTryAgain"));
    EXPECT_EQ(vm->permissionSheet(), QStringLiteral("camera"));
    EXPECT_NE(scene.item(QStringLiteral("permissionReason")), nullptr);

    // Fixed (say, after joining the group): try again moves on.
    permissions.fake->camera = CameraAuthorization::authorized;
    // The retry has to read the status afresh. It closes the sheet and moves from page 0 to 1
    // without a second press of continue.
    scene.click(QStringLiteral("permissionTryAgain"));
    EXPECT_EQ(vm->permissionSheet(), QString());
    EXPECT_EQ(vm->currentPage(), 1);
    EXPECT_FALSE(app.preferences().boolValue(QLatin1String(prefs::didOnboard)));
}

TEST(PermissionRequiredScreen, StandsAloneForTheMicrophoneInArabic)
{
    AppFixture app("onboarding", "mic-ar", "ar");
    InstalledPermissions permissions;
    permissions.fake->microphone = RecordPermission::denied;
    // Loaded directly with kind as an initial property, so the screen has to work without the
    // onboarding pager around it.
    QmlScene scene("onboarding/PermissionRequiredScreen.qml", {{QStringLiteral("kind"), QStringLiteral("microphone")}});
    // The expected title is looked up under its key in the active language, so this pins the key
    // and the language rather than the wording.
    EXPECT_EQ(scene.waitFor(QStringLiteral("permissionTitle"))->property("text").toString(),
              app.languages().localized(QStringLiteral("onboarding.permission.microphone_title")));
    scene.save(QStringLiteral("permission-microphone-ar"));
    scene.click(QStringLiteral("permissionHelpButton"));
    // The reason is shown as the platform gave it, untranslated even in Arabic.
    EXPECT_EQ(scene.waitFor(QStringLiteral("permissionReason"))->property("text").toString(),
              QStringLiteral("the default input is held by another program"));
}

TEST(Onboarding, MirrorsInArabicAndFollowsTheLightScheme)
{
    {
        // The inner block tears down the Arabic fixture, fake and scene before the light ones are
        // built.
        AppFixture app("onboarding", "arabic", "ar");
        InstalledPermissions permissions;
        QmlScene scene("onboarding/OnboardingScreen.qml");
        QQuickItem* skip = scene.items(QStringLiteral("skip0")).value(0);
        ASSERT_NE(skip, nullptr);
        // 390 is the scene's width, so the centre has to lie left of 195.
        EXPECT_LT(scene.centre(skip).x(), 390 / 2) << "skip sits in the top leading (left) corner";
        ASSERT_TRUE(waitUntil([&] { return skip->findChild<QQuickItem*>(QStringLiteral("skipButton"))->isEnabled(); }));
        scene.save(QStringLiteral("onboarding-page1-ar"));
    }
    AppFixture app("onboarding", "light");
    InstalledPermissions permissions;
    QmlScene scene("onboarding/OnboardingScreen.qml", {}, QSize(390, 780), false);
    const QColor background = scene.root()->property("color").value<QColor>();
    // Lightness runs from 0 to 255; the bound accepts any pale background without fixing the exact
    // colour.
    EXPECT_GT(background.lightness(), 200);
    scene.save(QStringLiteral("onboarding-page1-light"));
}
