// The camera controls: the shutter's accessibility contract per mode and
// recording state, and the controls driven by real input on the offscreen
// window over synthetic cameras — flash cycling, mode switching, the shutter
// by keyboard, Tab order — with screenshots of the four looks.

#include "app/KestrelMultiCamApp.h"
#include "features/camera/CameraControlsModel.h"
#include "features/camera/CameraPreviewItem.h"
#include "features/camera/CameraStore.h"
#include "features/shared/SymbolIcons.h"
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <set>

// One test checks static functions of CameraControlsModel with no window. The others load the
// whole QML window through the app shell, find items by object name, send mouse and key events to
// the window, and compare what the CameraStore holds with what the items show and tell a screen
// reader. The fixture builds the shell, engine and window for each of these tests and lets the
// body run only after the main preview has a frame. Starting a recording, filing it and changing
// zoom do not finish within the event that triggers them, so the tests poll for the result. The
// macro links in the app's static QML plugin.
Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

using Mode = CameraControlsModel::Mode;
using Look = CameraControlsModel::ShutterLook;

// Runs every pairing of mode and recording state through shutterFor. Photo has the same row twice
// because its shutter must not change while recording is set.
TEST(CameraControlsModel, ShutterFollowsModeAndRecording)
{
    struct Case {
        Mode mode;
        bool recording;
        const char* identifier;
        const char* label;
        const char* hint;
        Look look;
    };
    const Case cases[] = {
        {Mode::Video, false, "recordButton", "Start Recording", "Starts video recording.", Look::RedDot},
        {Mode::Video, true, "recordButton", "Stop Recording", "Stops video recording.", Look::RedSquare},
        {Mode::Photo, false, "photoButton", "Take Photo", "Captures a photo.", Look::White},
        {Mode::Photo, true, "photoButton", "Take Photo", "Captures a photo.", Look::White},
        {Mode::Live, false, "liveButton", "Start Live Stream", "Starts live streaming.", Look::RedDot},
        // A stream also records: the live shutter shows its active state.
        {Mode::Live, true, "liveButton", "Stop Live Stream", "Stops live streaming.", Look::RedSquare},
    };
    for (const Case& c : cases) {
        // All rows share the same expectation lines, so the trace is what tells a failing row
        // apart.
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " recording " << c.recording);
        const auto shutter = CameraControlsModel::shutterFor(c.mode, c.recording);
        // The table holds C strings: EXPECT_STREQ compares their characters, where EXPECT_EQ would
        // compare only the pointers.
        EXPECT_STREQ(shutter.identifier, c.identifier);
        EXPECT_STREQ(shutter.label, c.label);
        EXPECT_STREQ(shutter.hint, c.hint);
        EXPECT_EQ(shutter.look, c.look);
    }
    // The window tests below find the mode items by these same strings, so a changed identifier
    // needs changing there too.
    EXPECT_EQ(CameraControlsModel::modeIdentifier(Mode::Video), "VIDEO");
    EXPECT_EQ(CameraControlsModel::modeIdentifier(Mode::Photo), "PHOTO");
    EXPECT_EQ(CameraControlsModel::modeIdentifier(Mode::Live), "LIVE");
}

// The attached Accessible object of a QML item (a child of the item).
QObject* accessible(QObject* item)
{
    // Matched by class name because the attached type is private to Qt. Only direct children are
    // searched, and an item without any Accessible property gives null.
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

// Reads an Accessible property by name and turns it into text, so a boolean such as "checked"
// comes back as "true". The item must not be null. One with no attached object gives a marker
// text, which makes the comparison fail with a readable message instead of crashing.
QString accessibleText(QObject* item, const char* which)
{
    QObject* attached = accessible(item);
    return attached ? attached->property(which).toString() : QStringLiteral("<no Accessible>");
}

class CameraControlsWindow : public testing::Test {
protected:
    // The preferences are written before the shell is built on them, so the window loads with
    // onboarding already marked done. A failed ASSERT here makes GoogleTest skip the test body,
    // but TearDown still runs.
    void SetUp() override
    {
        prefs_ = std::make_unique<Preferences>(test::freshPreferencesFile("cameracontrols", "screen"));
        prefs_->setBool(prefs::didOnboard, true);
        const AppServicesOptions options = AppServicesOptions::synthetic();
        shell_ = std::make_unique<Kestrel_MultiCamApp>(*prefs_, options);
        engine_ = std::make_unique<QQmlApplicationEngine>();
        ASSERT_TRUE(shell_->loadWindow(*engine_));
        // value(0) gives null on an empty list and the cast gives null for a root that is no
        // window, so the next check covers both.
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().value(0));
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(test::waitUntil([&] {
            // Looked up again on each poll, since the preview may not exist yet when the window
            // has just loaded.
            auto* main = window_->findChild<CameraPreviewItem*>("mainPreview");
            return main && main->hasFrame();
        }, 20000)) << "the main camera delivers";
        auto* screen = window_->findChild<QQuickItem*>("cameraScreen");
        ASSERT_NE(screen, nullptr);
        store_ = qobject_cast<CameraStore*>(screen->property("store").value<QObject*>());
        ASSERT_NE(store_, nullptr);
    }

    // The engine goes first, taking the window and its QML objects with it while the shell they
    // were loaded through still exists. The preferences outlive both, as the shell was given a
    // reference to them.
    void TearDown() override
    {
        engine_.reset();
        shell_.reset();
    }

    // The visible item with this object name in the visual tree, or null
    // (Repeater delegates are not QObject children of the window).
    QQuickItem* item(const QString& name) const { return find(window_->contentItem(), name); }

    // Depth-first search over visual children; the first match wins. A hidden item ends the search
    // of its whole branch, so null means absent or hidden, and the tests use it to check that a
    // control is not shown.
    static QQuickItem* find(QQuickItem* root, const QString& name)
    {
        if (!root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }

    // Clicks the centre of the item in window coordinates: a 40 x 40 item at (100, 20) is clicked
    // at (120, 40). The event goes to whatever lies on top at that point. A missing item fails the
    // test but returns only from this helper, so the caller runs on.
    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void screenshot(const char* name)
    {
        QTest::qWait(400); // let the springs and fades settle
        const QString dir = QStringLiteral(KESTREL_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        window_->grabWindow().save(dir + "/camera-controls-" + name + ".png");
    }

    std::unique_ptr<Preferences> prefs_;
    std::unique_ptr<Kestrel_MultiCamApp> shell_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    // Borrowed pointers, valid only until TearDown destroys the engine and the shell.
    QQuickWindow* window_ = nullptr;
    CameraStore* store_ = nullptr;
};

TEST_F(CameraControlsWindow, FlashCyclesOffOnAutoWithTextAndValue)
{
    ASSERT_EQ(store_->flashMode(), FlashMode::off);
    QQuickItem* flash = item("flashToggleButton");
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(accessibleText(flash, "name"), "Flash");
    // A screen reader reads a button's value from its description.
    EXPECT_EQ(accessibleText(flash, "description"), "Off. Double tap to cycle flash mode.");
    EXPECT_EQ(flash->property("text").toString(), "Off");

    // Starts after off and ends on it, so the three clicks make a full round and leave the flash
    // off.
    const std::pair<FlashMode, const char*> cycle[] = {
        {FlashMode::on, "On"}, {FlashMode::automatic, "Auto"}, {FlashMode::off, "Off"}};
    for (const auto& [mode, text] : cycle) {
        click("flashToggleButton");
        EXPECT_EQ(store_->flashMode(), mode);
        EXPECT_EQ(flash->property("text").toString(), text);
        EXPECT_EQ(accessibleText(flash, "description"), QString::fromLatin1(text) + ". Double tap to cycle flash mode.");
        const QString symbol = flash->property("symbol").toString();
        EXPECT_TRUE(SymbolIcons::contains(symbol)) << symbol.toStdString();
    }
    // A change that does not come from the button shows as well.
    store_->cycleFlash();
    // The round ended on off, so one more step gives on. The text must follow the store, not the
    // button's own clicks.
    EXPECT_EQ(flash->property("text").toString(), "On");
}

TEST_F(CameraControlsWindow, ModeItemsSwitchModeShutterAndLeftSlot)
{
    screenshot("video");
    // The object names to click and to expect, with the left slot's state. A null shot takes no
    // picture.
    struct Step {
        const char* item;
        CameraStore::CaptureMode mode;
        const char* shutter;
        const char* label;
        bool platformButton;
        const char* shot;
    };
    // The window opens in video mode, so VIDEO comes last to be a real switch back; its picture
    // was already taken above.
    const Step steps[] = {
        {"PHOTO", CameraStore::CaptureMode::photo, "photoButton", "Take Photo", false, "photo"},
        {"LIVE", CameraStore::CaptureMode::live, "liveButton", "Start Live Stream", true, "live"},
        {"VIDEO", CameraStore::CaptureMode::video, "recordButton", "Start Recording", false, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item);
        QQuickItem* modeItem = item(step.item);
        ASSERT_NE(modeItem, nullptr);
        EXPECT_EQ(accessibleText(modeItem, "description"), "Switch capture mode.");
        click(step.item);
        EXPECT_EQ(store_->captureMode(), step.mode);
        // Looked up afresh in each step, because the shutter's object name changes with the mode.
        QQuickItem* shutter = item(step.shutter);
        ASSERT_NE(shutter, nullptr) << "the shutter is named after the mode";
        EXPECT_EQ(accessibleText(shutter, "name"), step.label);
        EXPECT_EQ(item("platformButton") != nullptr, step.platformButton);
        EXPECT_EQ(item("thumbnailButton") != nullptr, !step.platformButton) << "one left slot at a time";
        EXPECT_EQ(accessibleText(modeItem, "checked"), "true");
        if (step.platformButton) {
            // Live without a destination opens its setup at once; it is
            // closed here to look at the controls under it.
            LivePlatformStore& platforms = store_->platformStore();
            EXPECT_TRUE(platforms.showPlatformPicker() || platforms.showKeySheetForYouTube());
            platforms.setShowPlatformPicker(false);
            platforms.setShowKeySheetForYouTube(false);
            QTest::qWait(400); // the sheet slides away
            // No ingest server here, so no stream: show the badge by hand to
            // see its look in the live picture.
            auto* badge = window_->findChild<QQuickItem*>("liveBadge");
            ASSERT_NE(badge, nullptr);
            EXPECT_FALSE(badge->isVisible()) << "no badge without a stream";
            badge->setVisible(true);
        }
        if (step.shot)
            screenshot(step.shot);
    }
}

TEST_F(CameraControlsWindow, SpaceRecordsAndTheControlsFollow)
{
    // No focus set by hand: the screen takes the keyboard when it is shown.
    QQuickItem* controls = item("cameraControls");
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->hasActiveFocus());
    const double idleHeight = controls->height();
    EXPECT_GT(idleHeight, 150) << "zoom bar, picker and bottom bar";
    QQuickItem* frame = item("framePreview");
    ASSERT_NE(frame, nullptr);
    // Taken in scene coordinates, so a move of any parent shows up in the comparison made once
    // recording runs.
    const QRectF idleFrame = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));

    QTest::keyClick(window_, Qt::Key_Space);
    ASSERT_TRUE(test::waitUntil([&] { return store_->isRecording(); }, 10000)) << "Space pressed the shutter";
    QQuickItem* shutter = item("recordButton");
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(accessibleText(shutter, "name"), "Stop Recording");
    EXPECT_EQ(accessibleText(shutter, "description"), "Stops video recording.");
    EXPECT_EQ(item("captureModePicker"), nullptr) << "the picker hides while recording";
    ASSERT_TRUE(test::waitUntil([&] { return item("recordingTimer") != nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return controls->height() < idleHeight; })) << "the controls shrink";
    EXPECT_EQ(frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height())), idleFrame)
        << "the frame on screen does not jump when the recording starts";
    // Lets the recording pass its first second before the picture is taken.
    QTest::qWait(1100);
    screenshot("recording");

    // The button keeps its object name while recording, so the same name now stops it.
    click("recordButton");
    ASSERT_TRUE(test::waitUntil([&] { return !store_->isRecording(); }, 10000));
    EXPECT_EQ(accessibleText(item("recordButton"), "name"), "Start Recording");
    EXPECT_NE(item("captureModePicker"), nullptr);

    // The finished recording is filed; its thumbnail replaces the placeholder.
    auto* model = controls->property("model").value<CameraControlsModel*>();
    ASSERT_NE(model, nullptr);
    // The thumbnail can arrive well after isRecording turns false, so it has its own, longer wait.
    EXPECT_TRUE(test::waitUntil([&] { return !model->thumbnailSource().isEmpty(); }, 20000));
    EXPECT_TRUE(model->thumbnailSource().isLocalFile());
    screenshot("history");
}

TEST_F(CameraControlsWindow, TabReachesEveryControlWithItsAccessibleText)
{
    QQuickItem* controls = item("cameraControls");
    ASSERT_NE(controls, nullptr);
    controls->forceActiveFocus();
    std::set<QString> reached;
    // More presses than the 13 controls in the table, leaving room for other stops. The set
    // ignores repeats and order: this checks that each control is reached, not when.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(window_, Qt::Key_Tab);
        if (QQuickItem* focused = window_->activeFocusItem())
            reached.insert(focused->objectName());
    }
    // name → label, hint
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"flashToggleButton", "Flash", "Off. Double tap to cycle flash mode."},
        {"pipSettingsButton", "PiP settings", "Opens picture-in-picture controls."},
        {"settingsButton", "Settings", "Opens app settings."},
        {"VIDEO", "VIDEO", "Switch capture mode."},
        {"PHOTO", "PHOTO", "Switch capture mode."},
        {"LIVE", "LIVE", "Switch capture mode."},
        {"thumbnailButton", "Open History", "Shows your recent captures."},
        {"recordButton", "Start Recording", "Starts video recording."},
        {"pipSwapButton", "Swap Cameras", "Switches the main and picture-in-picture cameras."},
        {"zoomTargetButton", "Switch zoom camera",
         "Main. Switches whether zoom controls the main or picture-in-picture camera."},
        {"zoomDecreaseButton", "Decrease zoom", "Decreases zoom by 0.5x."},
        {"zoomSlider", "Zoom", "1.0 times. Adjusts zoom level."},
        {"zoomIncreaseButton", "Increase zoom", "Increases zoom by 0.5x."},
    };
    for (const auto& [name, label, hint] : table) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(reached.count(QString::fromLatin1(name))) << "Tab reaches it";
        QQuickItem* control = item(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        // The name is compared only when the row gives a label.
        if (*label) {
            EXPECT_EQ(accessibleText(control, "name"), label);
        }
        // Some hints begin with the current value ("Off.", "Main.", "1.0 times."), so these rows
        // hold only for the state the window opens in.
        EXPECT_EQ(accessibleText(control, "description"), hint);
    }
}

TEST_F(CameraControlsWindow, SwapAndZoomButtonsDriveTheStore)
{
    const bool front = store_->isFrontFullScreen();
    click("pipSwapButton");
    EXPECT_NE(store_->isFrontFullScreen(), front);

    const double before = store_->targetZoom();
    click("zoomIncreaseButton");
    ASSERT_TRUE(test::waitUntil([&] { return store_->targetZoom() > before; }));
    click("zoomDecreaseButton");
    // Half a zoom step of tolerance: from 1.0, increase leads to 1.5, and decrease must bring it
    // back below 1.25.
    ASSERT_TRUE(test::waitUntil([&] { return store_->targetZoom() < before + 0.25; }));

    QQuickItem* target = item("zoomTargetButton");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->property("label").toString(), "Main");
    click("zoomTargetButton");
    EXPECT_EQ(store_->zoomTarget(), CameraStore::ZoomTarget::pip);
    EXPECT_EQ(target->property("label").toString(), "PiP");

    // The same targets read "top" and "bottom" in the split layout.
    store_->setCameraLayout(CameraLayout::split);
    // The target is still pip from the click above, which reads "Bottom" here; the next click
    // returns to main, "Top".
    EXPECT_EQ(target->property("label").toString(), "Bottom");
    click("zoomTargetButton");
    EXPECT_EQ(target->property("label").toString(), "Top");
    EXPECT_EQ(item("pipSettingsButton"), nullptr) << "PiP settings only in the PiP layout";
}

} // namespace
