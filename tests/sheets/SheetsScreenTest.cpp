// The sheet and alert components under real key and mouse events, and the
// camera screen's presentations in the app's window over synthetic cameras:
// a recording opens its preview with the composed movie first, closing it
// clears the store's list and brings the review question once, the history
// reopens the capture, and the alerts close with the keyboard.

#include "app/KestrelMultiCamApp.h"
#include "core/services/LanguageManager.h"
#include "core/services/MediaSaveError.h"
#include "features/app/AppServices.h"
#include "features/camera/CameraScreenViewModel.h"
#include "features/camera/CameraStore.h"
#include "features/history/HistoryViewModel.h"
#include "features/preview/CameraPresentations.h"
#include "features/preview/PhotoPreviewViewModel.h"
#include "features/preview/VideoPreviewViewModel.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// Drives QML components and the whole app through key and mouse events sent to a shown window,
// then reads the outcome from root properties, the store and the view models. One fixture builds a
// small inline QML window; the other starts the app and picks its objects out of the tree once the
// camera session runs. Tests mostly raise a flag or change the store, poll until the item reports
// open, send the event, check the flag at once and poll again for the closing. The macro pulls in
// the statically linked QML plugin, which "import Kestrel" needs in order to resolve.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

// Grabs what the window shows now and writes it as a PNG, replacing an earlier picture of the same
// name. The picture is compared with nothing, so a visual change does not fail a test; only a
// failed write does, and being an EXPECT it lets the test go on.
void saveScreenshot(QQuickWindow* window, const QString& name)
{
    // KESTREL_BINARY_DIR has to be a string literal from the build, because it is joined to
    // "/screenshots" by literal concatenation.
    const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(window->grabWindow().save(dir + "/" + name + ".png"));
}

// By the visual tree: a view's delegates have no QObject parent to search.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // A null root yields null, so a caller may pass the result of another lookup straight in.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Depth first, parent before children: with a repeated object name the first match in child
    // order wins.
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Gives scene coordinates, which is what QTest's mouse functions expect for a window. The result
// is a snapshot, so ask again after the item has moved or resized, and only once it has its final
// geometry. The item must not be null.
QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A window with something clickable behind a sheet and an alert, each bound
// to a flag of the root.
constexpr auto componentsQml = R"(
import QtQuick
import Kestrel
Window {
    width: 800; height: 600; visible: true; color: "#333"
    property bool sheetOpen: false
    property bool detentSheetOpen: false
    property bool alertOpen: false
    property bool singleOpen: false
    property int backgroundClicks: 0
    property int sheetClosed: 0
    property int acceptedCount: 0
    property int rejectedCount: 0
    MouseArea { anchors.fill: parent; onClicked: backgroundClicks++ }
    Sheet {
        objectName: "plainSheet"
        open: sheetOpen
        onClosed: { sheetClosed++; sheetOpen = false }
        Rectangle { color: "#444"; focus: true }
    }
    Sheet {
        objectName: "detentSheet"
        detents: true
        open: detentSheetOpen
        onClosed: detentSheetOpen = false
        Item {}
    }
    AlertDialog {
        objectName: "twoButtons"
        open: alertOpen
        title: "Title"; message: "Message"
        defaultText: "Go"; cancelText: "Cancel"
        onAccepted: acceptedCount++
        onRejected: rejectedCount++
        onClosed: alertOpen = false
    }
    AlertDialog {
        objectName: "oneButton"
        open: singleOpen
        title: "Only"; defaultText: "OK"
        onAccepted: acceptedCount++
        onRejected: rejectedCount++
        onClosed: singleOpen = false
    }
}
)";

// Each test gets its own engine and window, so counters start at 0 and flags at false. The helpers
// read the root's properties by name; a misspelt name reads as 0 or false instead of failing, so
// check spelling when an expectation of 0 passes unexpectedly.
class Components : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The component may be local: the window it creates does not depend on it afterwards. If
        // the QML has an error, create() returns null, the cast passes the null on, and the
        // assertion prints the component's error text.
        QQmlComponent component(&engine);
        component.setData(componentsQml, QUrl(QStringLiteral("qrc:/test/Components.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        // Rendering and input need an exposed window. A fatal failure here makes the test
        // framework skip the test body, so bodies can use the window without checking it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    int count(const char* name) const { return window->property(name).toInt(); }
    bool flag(const char* name) const { return window->property(name).toBool(); }
    // Searches the QObject tree by objectName and returns null when nothing matches. isOpen()
    // dereferences the result, so it takes only names that exist in the QML above.
    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(name); }
    bool isOpen(const char* name) const { return item(name)->property("isOpen").toBool(); }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and QML objects must not outlive their engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

// A test's offscreen window has no real focus: give it the keyboard.
void focus(QQuickWindow* window)
{
    // Activation is only a request to the platform, so a short spin of the event loop lets it
    // arrive. Without an active window the key events that follow could miss the focused item.
    // Tests that use the mouse alone do not need this call.
    window->requestActivate();
    QTest::qWait(20);
}

} // namespace

TEST_F(Components, EscapeTheCloseButtonAndTheScrimCloseASheetAndWriteTheFlagBack)
{
    focus(window.get());
    const auto openSheet = [&] {
        // Writes the root's flag, not the sheet's own "open", so every opening goes through the
        // binding. If closing had overwritten that binding, the next call would time out and
        // return false.
        window->setProperty("sheetOpen", true);
        return test::waitUntil([&] { return isOpen("plainSheet"); });
    };
    ASSERT_TRUE(openSheet());
    // The key is handled before keyClick returns, so the flag and the counter are checked at once.
    // isOpen needs polling, and waiting for it to drop keeps the next openSheet from being
    // satisfied by the previous showing.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(flag("sheetOpen"));
    EXPECT_EQ(count("sheetClosed"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen("plainSheet"); }));

    // The binding survived: the flag opens it again. A click on the scrim
    // closes it and does not reach what is behind.
    ASSERT_TRUE(openSheet());
    // In the 800 by 600 window this point is centred horizontally and 10 pixels from the top edge,
    // above the sheet's panel.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(400, 10));
    EXPECT_FALSE(flag("sheetOpen"));
    EXPECT_EQ(count("backgroundClicks"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen("plainSheet"); }));

    ASSERT_TRUE(openSheet());
    QQuickItem* close = item("plainSheetCloseButton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(close));
    EXPECT_FALSE(flag("sheetOpen"));
    // One each for Escape, the scrim and the button: a close that emitted the signal twice would
    // show up here as a larger number.
    EXPECT_EQ(count("sheetClosed"), 3);
    EXPECT_EQ(count("backgroundClicks"), 0);
}

TEST_F(Components, TheDragHandleSwitchesBetweenTheMediumAndTheLargeHeight)
{
    window->setProperty("detentSheetOpen", true);
    QQuickItem* sheet = item("detentSheet");
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("detentSheet"); }));
    QObject* panel = sheet->property("panel").value<QObject*>();
    const auto panelHeight = [&] { return panel->property("height").toDouble(); };
    // The medium height is half of the 600 pixel window. Polling with a tolerance of one pixel
    // waits out the height animation and allows for fractions.
    ASSERT_TRUE(test::waitUntil([&] { return qAbs(panelHeight() - 300) < 1; })) << panelHeight();

    QQuickItem* handle = item("detentSheetDragHandle");
    ASSERT_NE(handle, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(handle));
    EXPECT_EQ(sheet->property("detent").toString(), "large");
    // The large height leaves 48 of the 600 pixels free above the panel. The detent name changes
    // with the click, while the height follows, hence one direct check and one polled one.
    ASSERT_TRUE(test::waitUntil([&] { return qAbs(panelHeight() - 552) < 1; })) << panelHeight();

    // Dragging the handle down goes back to the medium height.
    const QPoint start = centreOf(handle);
    // The start point is taken after the panel has reached 552, because the handle travels with
    // the panel's top edge and an earlier point would miss it.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, start);
    // Eight moves of 15 pixels add up to 120, and the release happens at that same last point.
    // Moving in steps gives the handle a series of positions, as a hand would, instead of a single
    // jump.
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(window.get(), start + QPoint(0, 15 * i));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, start + QPoint(0, 120));
    EXPECT_EQ(sheet->property("detent").toString(), "medium");
    ASSERT_TRUE(test::waitUntil([&] { return qAbs(panelHeight() - 300) < 1; })) << panelHeight();
}

TEST_F(Components, AlertsAnswerEnterWithTheDefaultAndEscapeWithTheCancelButton)
{
    focus(window.get());
    // Both alerts add to the same two counters, so the expected numbers run on through the whole
    // test: accepted goes 1, 1, 1, 2 and rejected 0, 1, 2, 2 over the four showings.
    const auto openAlert = [&](const char* flagName, const char* name) {
        window->setProperty(flagName, true);
        return test::waitUntil([&] { return isOpen(name); });
    };
    ASSERT_TRUE(openAlert("alertOpen", "twoButtons"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(count("acceptedCount"), 1);
    EXPECT_EQ(count("rejectedCount"), 0);
    EXPECT_FALSE(flag("alertOpen"));
    // The alert has to be closed before it is raised again; otherwise isOpen could still be true
    // from this showing and openAlert would return too early.
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen("twoButtons"); }));

    ASSERT_TRUE(openAlert("alertOpen", "twoButtons"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(count("acceptedCount"), 1);
    EXPECT_EQ(count("rejectedCount"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen("twoButtons"); }));

    // Tab reaches the cancel button; Enter then answers with it.
    ASSERT_TRUE(openAlert("alertOpen", "twoButtons"));
    QQuickItem* cancel = item("twoButtonsCancelButton");
    ASSERT_NE(cancel, nullptr);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    // Checked before pressing Enter, so that a wrong tab order fails here and not as a puzzling
    // count below.
    ASSERT_TRUE(cancel->hasActiveFocus());
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(count("rejectedCount"), 2);
    EXPECT_EQ(count("acceptedCount"), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !isOpen("twoButtons"); }));

    // With one button, Esc answers with it; clicks behind never land.
    ASSERT_TRUE(openAlert("singleOpen", "oneButton"));
    // A corner point, away from the dialog. The flag must stay set, and the background counter at
    // the end proves that the click was swallowed.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(flag("singleOpen")) << "an alert stays until answered";
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(count("acceptedCount"), 2);
    EXPECT_FALSE(flag("singleOpen"));
    EXPECT_EQ(count("backgroundClicks"), 0);
}

namespace {

// The app's window on the camera screen over synthetic cameras.
class CameraPresentationsInApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The preferences are filled in before the app object is built, so it starts with these
        // values: onboarding done, no automatic saving to Photos, and a review page. The fresh
        // file keeps settings of earlier runs out.
        prefs = std::make_unique<Preferences>(test::freshPreferencesFile("sheets", "app"));
        prefs->setBool(prefs::didOnboard, true);
        prefs->setBool(prefs::autoSaveToPhotos, false);
        // A review page to lead to: without one the review question is never asked.
        prefs->setString(QLatin1String(CameraPresentations::reviewPageUrlKey), QStringLiteral("https://review.invalid/kestrel"));
        shell = std::make_unique<Kestrel_MultiCamApp>(*prefs, AppServicesOptions::synthetic());
        ASSERT_TRUE(shell->loadWindow(engine));
        // value(0) gives null for an empty list, where an index would be out of range; the next
        // assertion then reports it.
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        focus(window);
        // The camera screen may not exist yet when the window is exposed, so each poll looks it up
        // again and stores it in the fixture. Success means that screen and store are set and the
        // session is running, which the lines below and the tests rely on.
        ASSERT_TRUE(test::waitUntil([&] {
            screen = window->findChild<QQuickItem*>("cameraScreen");
            store = screen ? qobject_cast<CameraStore*>(screen->property("store").value<QObject*>()) : nullptr;
            return store && store->isSessionRunning();
        }, 20000));
        viewModel = screen->property("viewModel").value<CameraScreenViewModel*>();
        presentations = window->findChild<QQuickItem*>("cameraSheets")->property("presentations").value<CameraPresentations*>();
        ASSERT_NE(viewModel, nullptr);
        ASSERT_NE(presentations, nullptr);
    }

    // Fully open.
    bool isOpen(const char* name) const
    {
        // A missing item counts as not open, which lets tests poll for a sheet that is created
        // later.
        auto* item = window->findChild<QQuickItem*>(name);
        return item && item->property("isOpen").toBool();
    }
    // Gone, the slide-out included.
    bool isGone(const char* name) const
    {
        // A missing item does not count as gone, so a misspelt name times out instead of passing.
        // This is not the opposite of isOpen: while a sheet slides, both can be false.
        auto* item = window->findChild<QQuickItem*>(name);
        return item && !item->property("isShown").toBool();
    }
    // Null when no object has that name or when it is not a T.
    template <typename T>
    T* find(const char* name) const { return window->findChild<T*>(name); }

    // Destruction runs from the bottom up: first the engine with the QML objects, then the app
    // object, then the preferences. Keep this order when adding members. The raw pointers below
    // own nothing and are valid only while the engine and the app live.
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<Kestrel_MultiCamApp> shell;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QQuickItem* screen = nullptr;
    CameraStore* store = nullptr;
    CameraScreenViewModel* viewModel = nullptr;
    CameraPresentations* presentations = nullptr;
};

} // namespace

TEST_F(CameraPresentationsInApp, ARecordingOpensItsMoviesAndClosingClearsTheListAndAsksForAReviewOnce)
{
    store->setCaptureMode(CaptureActions::CaptureMode::video);
    store->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return store->isRecording(); }, 10000));
    // Records for about a second and a half, which leaves room for the check below that the movie
    // is longer than 0.5 seconds.
    QTest::qWait(1500);
    store->stopRecording(true);
    // Nothing here opens the preview: stopping the recording does so once the movies are ready,
    // hence the long limit.
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("videoPreviewSheet"); }, 20000));

    auto* preview = find<QQuickItem>("videoPreviewScreen");
    ASSERT_NE(preview, nullptr);
    auto* vm = preview->property("viewModel").value<VideoPreviewViewModel*>();
    ASSERT_NE(vm, nullptr);
    ASSERT_GE(vm->count(), 1);
    EXPECT_EQ(vm->currentTitleKey(), "export.title.combined") << "the composed movie comes first";
    // The duration is not known when the page appears; it arrives later from the player, so it is
    // polled.
    EXPECT_TRUE(test::waitUntil([&] { return vm->currentDuration() > 0.5; }, 10000)) << "the player read the movie";
    vm->togglePlayback();
    EXPECT_TRUE(test::waitUntil([&] { return vm->currentTime() > 0.2; }, 10000)) << "the movie plays";
    // The frame item belongs to a view's delegate, so it needs the visual search; findChild would
    // not reach it.
    auto* frames = findItem(window->contentItem(), QStringLiteral("movieFrames_0"));
    ASSERT_NE(frames, nullptr);
    EXPECT_TRUE(frames->property("hasFrame").toBool()) << "the software scene graph shows the movie's frames";
    vm->togglePlayback();
    saveScreenshot(window, "video-preview");

    // Share → Copy puts the shown movie on the clipboard as a file URI.
    auto* videoSheet = find<QQuickItem>("videoPreviewSheet");
    // Looked up inside this sheet because preview controls and screens exist more than once in the
    // window, and a search from the window could return one from another sheet.
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(videoSheet->findChild<QQuickItem*>("shareButton")));
    QQuickItem* copy = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The menu entry may exist before it is laid out. A click needs its real position, so the
        // poll also asks for visibility, a window and a height above 0.
        copy = videoSheet->findChild<QQuickItem*>("shareCopy");
        return copy && copy->isVisible() && copy->window() && copy->height() > 0;
    }));
    QTest::qWait(300); // the menu's fade-in
    saveScreenshot(window, "video-preview-share-menu");
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(copy));
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->hasFormat("text/uri-list"));
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(vm->currentPath())});
    EXPECT_TRUE(isOpen("videoPreviewSheet")) << "the menu closed, the preview stays";

    // With the menu closed, Escape reaches the preview sheet. The store's flag and list are
    // cleared at once, before the sheet has finished sliding out.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(store->showPreview());
    EXPECT_TRUE(store->previewURLs().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return isGone("videoPreviewSheet"); }));
    ReviewRequestHelper* review = presentations->reviewHelper();
    // True as soon as the preview is gone, although the alert itself appears only after a delay,
    // which is why it is polled separately below.
    EXPECT_TRUE(review->didTrigger());

    ASSERT_TRUE(test::waitUntil([&] { return isOpen("reviewAlert"); }, 10000));
    saveScreenshot(window, "alert-review");
    // Escape means "not now": the alert closes, but the answer is not recorded as rated or
    // dismissed.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(review->showRatingAlert());
    EXPECT_FALSE(review->hasRatedOrDismissed());

    // The history lists the capture and opens it again.
    viewModel->setShowHistorySheet(true);
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("historySheet"); }));
    auto* history = find<QQuickItem>("historyScreen")->property("viewModel").value<HistoryViewModel*>();
    // The entries load after the sheet has opened, and open(0) below needs a first entry to act
    // on.
    ASSERT_TRUE(test::waitUntil([&] { return !history->isEmpty(); }, 10000));
    QTest::qWait(300);
    saveScreenshot(window, "sheet-history");
    history->open(0);
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("historyPreviewSheet"); }));
    // The search starts at the history's preview sheet, since the camera screen's own preview
    // sheet holds a "videoPreviewScreen" too.
    auto* again = find<QQuickItem>("historyPreviewSheet")
                      ->findChild<QQuickItem*>("videoPreviewScreen")
                      ->property("viewModel")
                      .value<VideoPreviewViewModel*>();
    ASSERT_NE(again, nullptr);
    EXPECT_GE(again->count(), 1);
    // Two sheets are stacked, and each Escape closes only the top one. The preview must be gone
    // before the second key, so that it goes to the history sheet.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(history->previewOpen());
    ASSERT_TRUE(test::waitUntil([&] { return isGone("historyPreviewSheet"); }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(viewModel->showHistorySheet());
}

TEST_F(CameraPresentationsInApp, APhotoShowsItsThreePagesAndTheSettingsSheetHasTwoHeights)
{
    store->setCaptureMode(CaptureActions::CaptureMode::photo);
    store->capturePhoto();
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("photoPreviewSheet"); }, 20000));
    auto* vm = find<QQuickItem>("photoPreviewScreen")->property("viewModel").value<PhotoPreviewViewModel*>();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->count(), 3);
    EXPECT_EQ(vm->titleKey(), "export.title.composited");
    QTest::qWait(400);
    saveScreenshot(window, "photo-preview");
    // The arrow keys turn the pages; the title follows the position.
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(vm->selection(), 1);
    EXPECT_EQ(vm->titleKey(), "export.title.fullscreen");
    QTest::keyClick(window, Qt::Key_Right);
    // The third press starts on the last page: the selection runs 0, 1, 2 and stays at 2.
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(vm->selection(), 2) << "no page after the last";
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(vm->selection(), 1);
    QTest::qWait(400);
    saveScreenshot(window, "photo-preview-page2");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(store->showPhotoPreview());
    // Closing also drops the captured images from the store, not just the flag that shows them.
    EXPECT_FALSE(store->photoTriple().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return isGone("photoPreviewSheet"); }));
    EXPECT_TRUE(presentations->reviewHelper()->didTrigger());

    // The settings button opens the settings sheet at the medium height.
    auto* settingsButton = find<QQuickItem>("settingsButton");
    ASSERT_NE(settingsButton, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(settingsButton));
    ASSERT_TRUE(viewModel->showSettingsSheet());
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("settingsSheet"); }));
    QTest::qWait(400);
    saveScreenshot(window, "sheet-settings-medium");
    // The two heights are only pictured here; the component test above measures them. The pauses
    // let the slide finish before each picture.
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(find<QQuickItem>("settingsSheetDragHandle")));
    QTest::qWait(400);
    saveScreenshot(window, "sheet-settings-large");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(viewModel->showSettingsSheet());
}

TEST_F(CameraPresentationsInApp, TheLiveAndSaveAlertsShowTheirItemAndCloseWithTheKeyboard)
{
    // The alert has no separate flag: it is shown while the store holds an item, and answering it
    // empties the optional. Each item gets a new id, so two alerts with equal texts are still
    // different items.
    store->setLiveAlertValue(LiveAlertItem{QUuid::createUuid(), QStringLiteral("Live Streaming Error"),
                                           QStringLiteral("The connection to the server was lost.")});
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("liveAlert"); }));
    QTest::qWait(250);
    saveScreenshot(window, "alert-live");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(store->liveAlert().has_value());

    store->setSaveAlertValue(LiveAlertItem{QUuid::createUuid(), QStringLiteral("Photos"),
                                           QStringLiteral("Access to your photo library is not allowed.")});
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("saveAlert"); }));
    QTest::qWait(250);
    saveScreenshot(window, "alert-save");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(store->saveAlert().has_value());
    EXPECT_FALSE(viewModel->showSettingsSheet()) << "OK only closes";
    // The next alert has the same object name, so this one must be gone first, or the wait for
    // isOpen could be met by the old showing.
    ASSERT_TRUE(test::waitUntil([&] { return isGone("saveAlert"); }));

    // Its default button leads to the app's settings: the settings sheet.
    store->setSaveAlertValue(LiveAlertItem{QUuid::createUuid(), QStringLiteral("Photos"), QStringLiteral("Denied.")});
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("saveAlert"); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(store->saveAlert().has_value());
    EXPECT_TRUE(viewModel->showSettingsSheet());
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("settingsSheet"); }));
}

TEST_F(CameraPresentationsInApp, EmptyPreviewsSayThereIsNothingToShow)
{
    for (const char* type : {"VideoPreviewScreen", "PhotoPreviewScreen"}) {
        QQmlComponent component(&engine);
        // The first pass yields "import Kestrel" and "VideoPreviewScreen { }" on two lines. No
        // movies or images are handed over, which is what puts the screen in its empty state.
        component.setData(QStringLiteral("import Kestrel\n%1 { }").arg(QLatin1String(type)).toUtf8(), QUrl());
        std::unique_ptr<QQuickItem> preview(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_NE(preview, nullptr) << component.errorString().toStdString();
        // This sets only the visual parent; ownership stays with the unique_ptr, which deletes
        // each screen at the end of its pass. The parent is needed before isVisible is checked,
        // and the size is set by hand because nothing anchors the item.
        preview->setParentItem(window->contentItem());
        preview->setSize(window->size());
        // Comparing with a QLatin1String compares the characters; two plain char pointers would
        // compare addresses.
        auto* empty = preview->findChild<QQuickItem*>(type == QLatin1String("VideoPreviewScreen") ? "noVideos" : "noPhotos");
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->isVisible());
        auto* save = preview->findChild<QQuickItem*>("saveButton");
        EXPECT_FALSE(save->isEnabled()) << "nothing to save";
        QTest::qWait(50);
        saveScreenshot(window, type == QLatin1String("VideoPreviewScreen") ? "video-preview-empty" : "photo-preview-empty");
    }
}

TEST_F(CameraPresentationsInApp, InArabicThePreviewAndTheAlertsMirror)
{
    LanguageManager* languages = AppServices::instance()->languageManager();
    // The language changes before the capture, so the preview is opened with Arabic already
    // active.
    ASSERT_TRUE(languages->selectCode(QStringLiteral("ar")));
    store->setCaptureMode(CaptureActions::CaptureMode::photo);
    store->capturePhoto();
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("photoPreviewSheet"); }, 20000));
    QTest::qWait(400);
    // The mirrored layout is recorded in the pictures; the checks in this test cover that the
    // sheet and the alert open and close in Arabic.
    saveScreenshot(window, "photo-preview-ar");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return isGone("photoPreviewSheet"); }));

    // Title and message are fetched after the switch, so the alert is filled with texts of the
    // selected language instead of fixed English ones.
    store->setSaveAlertValue(LiveAlertItem{QUuid::createUuid(), languages->localized(QStringLiteral("common.photos")),
                                           MediaSaveError::permissionDenied().localizedDescription()});
    ASSERT_TRUE(test::waitUntil([&] { return isOpen("saveAlert"); }));
    QTest::qWait(250);
    saveScreenshot(window, "alert-save-ar");
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(store->saveAlert().has_value());
    languages->selectCode(QStringLiteral("en"));
}
