// The store's picture-in-picture layout and zoom state, and what of it
// reaches the engine's composition.
#include "StoreFixture.h"

#include "core/services/HapticsManager.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>

using namespace kestrel;
using namespace kestrel::test;

// Equal slider steps multiply the zoom by equal amounts: factor = lo × (hi / lo) ^ position.
// Halfway through 1…6 that is √6, about 2.45, and not the arithmetic middle of 3.5. The second
// table checks the way back.
TEST(ZoomSlider, MapsPositionsLogarithmicallyWithItsGuards)
{
    struct Case {
        double lo, hi, position, factor;
    };
    const Case cases[] = {
        {1, 6, 0, 1},
        {1, 6, 1, 6},
        {1, 6, 0.5, std::sqrt(6.0)},
        {1, 6, -0.3, 1},   // positions outside 0…1 are clamped
        {1, 6, 1.7, 6},
        {1, 1, 0, 1},      // a 1…1 camera: every position is 1.0
        {1, 1, 0.5, 1},
        {1, 1, 1, 1},
        {0.05, 0.4, 0, 0.1}, // the lower bound never goes under 0.1
        {0.05, 0.4, 1, 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << "…" << c.hi << " at " << c.position);
        EXPECT_NEAR(PipLayoutState::sliderFactor(c.position, c.lo, c.hi), c.factor, 1e-9);
    }

    // The reverse direction, from a zoom to the slider's position. Zooms outside the range end up
    // at the nearer end of the slider.
    struct Back {
        double lo, hi, zoom, position;
    };
    // In the row for 0.05…0.4 the lower bound is first raised to 0.1. The zoom 0.2 then gives
    // ln(0.2 / 0.1) / ln(0.4 / 0.1) = ln 2 / ln 4 = 0.5.
    const Back back[] = {
        {1, 6, 1, 0},
        {1, 6, 6, 1},
        {1, 6, std::sqrt(6.0), 0.5},
        {1, 6, 0.5, 0},  // below the range
        {1, 6, 9, 1},    // above the range
        {1, 1, 1, 0},    // no range: position 0, never a division by zero
        {0.05, 0.4, 0.2, 0.5},
        {0.01, 0.05, 0.1, 0}, // both under 0.1: the fixed fallback scale
    };
    for (const auto& c : back) {
        SCOPED_TRACE(testing::Message() << c.lo << "…" << c.hi << " zoom " << c.zoom);
        const double position = PipLayoutState::sliderPosition(c.zoom, c.lo, c.hi);
        // Without its guard the 1…1 row would compute ln 1 / ln 1, which is 0 / 0. This check
        // reports such a value plainly.
        EXPECT_TRUE(std::isfinite(position));
        EXPECT_NEAR(position, c.position, 1e-9);
    }
}

// The layout on its own: an engine over synthetic cameras that never start,
// and a hook that counts torch updates.
class PipLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = std::make_unique<Preferences>(freshTestFolder("layout") + QStringLiteral("/prefs.ini"));
        prefs->registerDefaults(prefs::launchDefaults());
        auto devices = std::make_shared<CaptureDeviceDirectory>(
            std::vector<std::shared_ptr<CameraSource>>{
                std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back)),
                std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::front))},
            std::vector<std::shared_ptr<MicrophoneSource>>{});
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        engine = std::make_shared<CameraEngine>(coordinator, SizeF{390, 844});
        // The layout is built last, as it works on the engine, the coordinator and the
        // preferences. The torch hook counts its calls, so no test here depends on a device's
        // torch.
        layout = std::make_unique<PipLayoutState>(engine, coordinator, *prefs, HapticsManager::shared(), QSizeF(390, 844),
                                                  PipLayoutState::Hooks{.applyTorches = [this] { ++torchUpdates; }});
    }

    // Members are destroyed from the last to the first, so the layout goes before the preferences
    // it was given by reference.
    std::unique_ptr<Preferences> prefs;
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::shared_ptr<CameraEngine> engine;
    std::unique_ptr<PipLayoutState> layout;
    int torchUpdates = 0;
};

// No setter is called before these checks. What the engine's composition holds was put there by
// the layout's constructor.
TEST_F(PipLayout, ConstructionPushesTheInitialPipValues)
{
    const auto state = engine->compositionState();
    EXPECT_EQ(state.pipSize, 200);
    EXPECT_EQ(state.pipShape, UIShape::portrait);
    EXPECT_EQ(state.pipOpacity, 1.0);
    EXPECT_EQ(state.pipBorderWidth, 2.0);
    EXPECT_EQ(state.pipBorderColor, (RgbaColor{1, 1, 1, 1}));
    // The range stays at 1…1 while no session has told the layout what the camera can do.
    EXPECT_EQ(layout->backZoomRange(), (ZoomRange{1, 1}));
    EXPECT_EQ(layout->zoomTarget(), PipLayoutState::ZoomTarget::main);
}

// Placing the window needs a valid viewport and a bottom inset, in either order. Sizes with a zero
// or negative side do not count, while the inset given between them is remembered and completes
// the pair later.
TEST_F(PipLayout, InitialPlacementWaitsForBothMeasurementsAndHappensOnce)
{
    QSignalSpy offsets(layout.get(), &PipLayoutState::pipOffsetChanged);

    layout->updateViewportSize(0, 0); // not a measurement
    layout->updateBottomInset(120);
    EXPECT_FALSE(layout->didPlaceInitialPip());
    layout->updateViewportSize(390, -5);
    EXPECT_FALSE(layout->didPlaceInitialPip());
    EXPECT_EQ(layout->viewportSize(), QSizeF(390, 844)) << "an invalid size is ignored entirely";

    layout->updateViewportSize(390, 844);
    ASSERT_TRUE(layout->didPlaceInitialPip());
    // Clamping an offset far to the right and far up yields the outermost top-right position.
    // Height grows downwards, so the margins are 12 to the left, subtracted, and 17 down, added.
    const SizeF corner = engine->clampedPipOffset({10000, -10000});
    EXPECT_EQ(layout->pipOffset(), QSizeF(corner.width - 12, corner.height + 17));
    EXPECT_EQ(engine->compositionState().pipOffset, (SizeF{corner.width - 12, corner.height + 17}));
    EXPECT_FALSE(layout->lastOffsetChangeAnimated());

    // Later measurements only re-clamp: an offset inside the area stays.
    const QSizeF placed = layout->pipOffset();
    // The same measurements arrive again. The offset stays, and the single change signal counted
    // since the start shows that re-clamping to an equal value is not announced.
    layout->updateBottomInset(120);
    layout->updateViewportSize(390, 844);
    EXPECT_EQ(layout->pipOffset(), placed);
    EXPECT_EQ(offsets.count(), 1);
}

// Turning the frame turns the engine's frame and the layout's viewport (the
// screen lays the frame out at its layout size) and places the window afresh
// at the turned frame's top-right corner; a running recording refuses it.
TEST_F(PipLayout, TurningTheFrameTurnsTheViewportAndPlacesTheWindowAfresh)
{
    const QSizeF portrait = PipLayoutState::frameLayoutSize(FrameOrientation::portrait);
    const QSizeF landscape = PipLayoutState::frameLayoutSize(FrameOrientation::landscape);
    // The two layout sizes are each other turned by a quarter, and the portrait one keeps the 1920
    // to 1080 ratio of the video frame, so it is laid out without distortion.
    EXPECT_EQ(portrait, QSizeF(landscape.height(), landscape.width()));
    EXPECT_NEAR(portrait.height() / portrait.width(), 1920.0 / 1080, 1e-12);
    // An inset of 0 is a real measurement, unlike a viewport of size 0: the window is placed once
    // the size follows.
    layout->updateBottomInset(0);
    layout->updateViewportSize(portrait.width(), portrait.height());
    ASSERT_TRUE(layout->didPlaceInitialPip());
    // The window is moved away from its corner first. Finding it in the corner after the turn then
    // proves a new placement and not a kept one.
    layout->setPipOffset({-40, 60});
    QSignalSpy turned(layout.get(), &PipLayoutState::frameOrientationChanged);

    ASSERT_TRUE(layout->setFrameOrientation(FrameOrientation::landscape));
    EXPECT_EQ(turned.count(), 1);
    EXPECT_TRUE(layout->isLandscapeFrame());
    EXPECT_EQ(engine->frameSize(), (SizeF{1920, 1080}));
    EXPECT_EQ(layout->viewportSize(), landscape);
    const auto state = engine->compositionState();
    EXPECT_EQ(state.mapper.videoSize(), (SizeF{1920, 1080}));
    const SizeF corner = engine->clampedPipOffset({10000, -10000});
    EXPECT_EQ(layout->pipOffset(), QSizeF(corner.width - 12, corner.height + 17)) << "at the turned frame's corner";
    // Asking for the orientation already in force succeeds but changes nothing, so the signal
    // count stays at 1.
    EXPECT_TRUE(layout->setFrameOrientation(FrameOrientation::landscape)) << "already so";
    EXPECT_EQ(turned.count(), 1);

    engine->startRecording();
    // The refusal is reported by the return value, and both the layout and the engine keep their
    // landscape frame, so the two cannot drift apart.
    EXPECT_FALSE(layout->setFrameOrientation(FrameOrientation::portrait)) << "not under a recording";
    EXPECT_TRUE(layout->isLandscapeFrame());
    EXPECT_EQ(engine->frameSize(), (SizeF{1920, 1080}));
    engine->stopRecording();
    // stopRecording() returns before the writer has finished its movie. The turn is asked for
    // again once the writer is idle.
    ASSERT_TRUE(test::waitUntil([&] { return !engine->writer().isActive(); }, 5000));
    EXPECT_TRUE(layout->setFrameOrientation(FrameOrientation::portrait));
    EXPECT_EQ(layout->viewportSize(), portrait);
}

TEST_F(PipLayout, BorderWidthIsPublishedAsSetAndComposedWithinZeroToFive)
{
    // Each pair is the width that was set and the width composed. The layout publishes 8 and -1 as
    // given, while the engine receives 5 and 0; values within the bounds pass unchanged.
    const std::pair<double, double> cases[] = {{8, 5}, {3.5, 3.5}, {-1, 0}, {5, 5}};
    for (const auto& [set, composed] : cases) {
        layout->setPipBorderWidth(set);
        EXPECT_EQ(layout->pipBorderWidth(), set);
        EXPECT_EQ(engine->compositionState().pipBorderWidth, composed) << set;
    }
}

TEST_F(PipLayout, SettersReachTheComposition)
{
    layout->setPipShape(PipLayoutState::PipShape::circle);
    layout->setPipOpacity(0.4);
    layout->setPipBorderColor(QColor(255, 0, 0));
    layout->setCameraLayout(CameraLayout::split);
    layout->setSplitRatio(0.3);
    const auto state = engine->compositionState();
    EXPECT_EQ(state.pipShape, UIShape::circle);
    EXPECT_EQ(state.pipOpacity, 0.4);
    // Colour channels go from 0…255 to 0…1, so 255 becomes 1. The alpha of 1 comes from QColor,
    // which is opaque unless told otherwise.
    EXPECT_EQ(state.pipBorderColor, (RgbaColor{1, 0, 0, 1}));
    EXPECT_EQ(state.cameraLayout, CameraLayout::split);
    EXPECT_EQ(state.splitRatio, 0.3);
}

TEST_F(PipLayout, GrowingThePipReclampsItWithAnimation)
{
    layout->updateViewportSize(390, 844);
    layout->updateBottomInset(120);
    // A drag may set any offset; the size setter brings the window back inside.
    layout->setPipOffset(QSizeF(5000, 5000));
    EXPECT_EQ(layout->pipOffset(), QSizeF(5000, 5000));
    // A larger window has less room to move, so the size setter clamps the offset again and marks
    // the change as animated, unlike the first placement.
    layout->setPipSize(260);
    // The expected offset is computed after the resize, because the clamp depends on the window's
    // current size. Taken earlier, it would describe the room of the smaller window.
    const SizeF inside = engine->clampedPipOffset({5000, 5000});
    EXPECT_EQ(layout->pipOffset(), QSizeF(inside.width, inside.height));
    EXPECT_NE(layout->pipOffset(), QSizeF(5000, 5000));
    EXPECT_TRUE(layout->lastOffsetChangeAnimated());
    EXPECT_EQ(engine->compositionState().pipOffset, inside);
}

TEST_F(PipLayout, ZoomBeforeTheSessionStaysAtOne)
{
    // In a 1…1 range each slider position maps to 1, so 0.7 has no effect. The step after it is
    // capped at the same value and emits no signal.
    layout->setZoomSliderPosition(0.7);
    EXPECT_EQ(layout->targetZoom(), 1.0);
    QSignalSpy zooms(layout.get(), &PipLayoutState::backZoomChanged);
    layout->stepZoom(0.5);
    EXPECT_EQ(zooms.count(), 0) << "a 1…1 range leaves no room";
}

TEST_F(PipLayout, SwapChangesTheMainCameraTheZoomTargetAndTheTorches)
{
    QSignalSpy targets(layout.get(), &PipLayoutState::targetZoomChanged);
    layout->swapCameras();
    EXPECT_TRUE(layout->isFrontFullScreen());
    EXPECT_TRUE(engine->compositionState().isFrontFullScreen);
    // The torch hook runs once per swap, in both directions: the swap back below brings the count
    // to 2.
    EXPECT_EQ(torchUpdates, 1) << "the back torch follows the flash mode after a swap";
    // No zoom value was set, yet the target's zoom is announced as changed, since the same
    // controls now read another camera. Whoever displays it would otherwise keep showing the old
    // camera's value.
    EXPECT_GE(targets.count(), 1) << "the zoom controls now aim at the other camera";
    layout->toggleZoomTarget();
    EXPECT_EQ(layout->zoomTarget(), PipLayoutState::ZoomTarget::pip);
    layout->swapCameras();
    EXPECT_FALSE(engine->compositionState().isFrontFullScreen);
    EXPECT_EQ(torchUpdates, 2);
}

using Layout = StoreFixture;

// The store keeps the layout's face: the same property names, enum types
// readable by name, and change signals re-emitted under the same names.
TEST_F(Layout, TheStoreForwardsTheLayoutUnderItsOwnNames)
{
    make();
    QSignalSpy shapes(store.get(), &CameraStore::pipShapeChanged);
    QSignalSpy targets(store.get(), &CameraStore::targetZoomChanged);
    store->setPipShape(CameraStore::PipShape::circle);
    store->swapCameras();
    // Exactly one signal is expected. A change forwarded twice by the store would be counted here
    // as two.
    EXPECT_EQ(shapes.count(), 1);
    EXPECT_GE(targets.count(), 1);
    EXPECT_EQ(store->layout().pipShape(), CameraStore::PipShape::circle);
    // Reading by name goes through Qt's property system, the way QML does it, and must give the
    // same value as the typed getter.
    EXPECT_EQ(store->property("pipShape").value<CameraStore::PipShape>(), CameraStore::PipShape::circle);

    const QMetaObject* meta = store->metaObject();
    for (const char* name : {"pipShape", "zoomTarget", "captureMode"}) {
        SCOPED_TRACE(name);
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid());
        EXPECT_TRUE(property.isEnumType());
        // valueToKey() returns null for a value that the registered enum does not know, so this
        // checks the current value as well as the type.
        EXPECT_NE(property.enumerator().valueToKey(property.read(store.get()).toInt()), nullptr);
    }
    // Starting at propertyOffset() leaves out what the store inherits, such as objectName. A
    // property without a notify signal could not keep a QML binding up to date.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        EXPECT_TRUE(property.hasNotifySignal()) << property.name();
    }
}

TEST_F(Layout, SwapKeepsZoomsWithTheirCamerasAndTheTorchWithTheBackCamera)
{
    make();
    activate();
    // The rest of the test counts on these ranges: the steps and the upper bound of 6 below are
    // worked out from them. They are available once the session is active.
    ASSERT_EQ(store->backZoomRange(), (ZoomRange{1, 6}));
    ASSERT_EQ(store->frontZoomRange(), (ZoomRange{1, 4}));

    store->setTargetZoom(3); // main = back
    EXPECT_EQ(store->backZoom(), 3);
    store->cycleFlash(); // on
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on);

    store->swapCameras();
    EXPECT_TRUE(store->engine().compositionState().isFrontFullScreen);
    EXPECT_EQ(store->targetZoom(), store->frontZoom()) << "main is now the front camera";
    // The step goes to the main camera, which is now the front one: 1 + 0.5 = 1.5. The back
    // camera's 3 must not move with it.
    store->stepZoom(0.5);
    EXPECT_EQ(store->frontZoom(), 1.5);
    EXPECT_EQ(store->backZoom(), 3) << "the back camera keeps its zoom";
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on) << "the torch follows the back camera into the PiP";

    // After the swap the back camera is the small picture, so aiming at the PiP brings back its
    // zoom of 3.
    store->toggleZoomTarget(); // pip = back
    EXPECT_EQ(store->targetZoom(), 3);

    // The requested value is published unclamped; the device clamps.
    store->setTargetZoom(9);
    EXPECT_EQ(store->backZoom(), 9);
    // 5.8 + 0.5 would be 6.3, so the step is cut to 6. A step respects the range, while a directly
    // set zoom is published as requested.
    store->setTargetZoom(5.8);
    store->stepZoom(0.5);
    EXPECT_EQ(store->backZoom(), 6) << "a step past the top stops at the bound";
    QSignalSpy zooms(store.get(), &CameraStore::backZoomChanged);
    store->stepZoom(0.5);
    EXPECT_EQ(zooms.count(), 0) << "+0.5 at the top does nothing";
    // At the upper bound the position is ln 6 / ln 6 = 1, the slider's end.
    EXPECT_NEAR(store->zoomSliderPosition(), 1.0, 1e-9);
}

TEST_F(Layout, StartSessionKeepsAChosenZoomAndReappliesIt)
{
    make();
    activate();
    store->setTargetZoom(2.5);
    store->stopSession(CameraStore::SessionStopReason::userStop);
    EXPECT_EQ(store->backZoom(), 2.5) << "stopping resets the device, not the store";
    store->startSession();
    EXPECT_EQ(store->backZoom(), 2.5);
    // The store's value is there at once, but the device may take it later, so it is polled, with
    // a small tolerance for rounding.
    EXPECT_TRUE(waitUntil([&] { return std::abs(backCamera()->videoZoomFactor() - 2.5) < 1e-6; }));
}
