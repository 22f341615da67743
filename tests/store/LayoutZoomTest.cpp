// The store's picture-in-picture layout and zoom state, and what of it
// reaches the engine's composition.
#include "StoreFixture.h"

#include <QSignalSpy>

#include <cmath>

using namespace kestrel;
using namespace kestrel::test;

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
        EXPECT_NEAR(CameraStore::sliderFactor(c.position, c.lo, c.hi), c.factor, 1e-9);
    }

    struct Back {
        double lo, hi, zoom, position;
    };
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
        const double position = CameraStore::sliderPosition(c.zoom, c.lo, c.hi);
        EXPECT_TRUE(std::isfinite(position));
        EXPECT_NEAR(position, c.position, 1e-9);
    }
}

TEST(RecordingTimeText, MinutesUnderAnHourThenHours)
{
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"},
        {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CameraStore::recordingTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

using Layout = StoreFixture;

TEST_F(Layout, ConstructionPushesTheInitialPipValues)
{
    make();
    const auto state = store->engine().compositionState();
    EXPECT_EQ(state.pipSize, 200);
    EXPECT_EQ(state.pipShape, UIShape::portrait);
    EXPECT_EQ(state.pipOpacity, 1.0);
    EXPECT_EQ(state.pipBorderWidth, 2.0);
    EXPECT_EQ(state.pipBorderColor, (RgbaColor{1, 1, 1, 1}));
    EXPECT_EQ(store->backZoomRange(), (ZoomRange{1, 1}));
    EXPECT_EQ(store->zoomTarget(), CameraStore::ZoomTarget::main);
}

TEST_F(Layout, InitialPlacementWaitsForBothMeasurementsAndHappensOnce)
{
    make();
    QSignalSpy offsets(store.get(), &CameraStore::pipOffsetChanged);

    store->updateViewportSize(0, 0); // not a measurement
    store->updateBottomInset(120);
    EXPECT_FALSE(store->didPlaceInitialPip());
    store->updateViewportSize(390, -5);
    EXPECT_FALSE(store->didPlaceInitialPip());
    EXPECT_EQ(store->viewportSize(), QSizeF(390, 844)) << "an invalid size is ignored entirely";

    store->updateViewportSize(390, 844);
    ASSERT_TRUE(store->didPlaceInitialPip());
    const SizeF corner = store->engine().clampedPipOffset({10000, -10000});
    EXPECT_EQ(store->pipOffset(), QSizeF(corner.width - 12, corner.height + 17));
    EXPECT_EQ(store->engine().compositionState().pipOffset, (SizeF{corner.width - 12, corner.height + 17}));
    EXPECT_FALSE(store->lastOffsetChangeAnimated());

    // Later measurements only re-clamp: an offset inside the area stays.
    const QSizeF placed = store->pipOffset();
    store->updateBottomInset(120);
    store->updateViewportSize(390, 844);
    EXPECT_EQ(store->pipOffset(), placed);
    EXPECT_EQ(offsets.count(), 1);
}

TEST_F(Layout, BorderWidthIsPublishedAsSetAndComposedWithinZeroToFive)
{
    make();
    const std::pair<double, double> cases[] = {{8, 5}, {3.5, 3.5}, {-1, 0}, {5, 5}};
    for (const auto& [set, composed] : cases) {
        store->setPipBorderWidth(set);
        EXPECT_EQ(store->pipBorderWidth(), set);
        EXPECT_EQ(store->engine().compositionState().pipBorderWidth, composed) << set;
    }
}

TEST_F(Layout, SettersReachTheComposition)
{
    make();
    store->setPipShape(CameraStore::PipShape::circle);
    store->setPipOpacity(0.4);
    store->setPipBorderColor(QColor(255, 0, 0));
    store->setCameraLayout(CameraLayout::split);
    store->setSplitRatio(0.3);
    const auto state = store->engine().compositionState();
    EXPECT_EQ(state.pipShape, UIShape::circle);
    EXPECT_EQ(state.pipOpacity, 0.4);
    EXPECT_EQ(state.pipBorderColor, (RgbaColor{1, 0, 0, 1}));
    EXPECT_EQ(state.cameraLayout, CameraLayout::split);
    EXPECT_EQ(state.splitRatio, 0.3);
}

TEST_F(Layout, GrowingThePipReclampsItWithAnimation)
{
    make();
    store->updateViewportSize(390, 844);
    store->updateBottomInset(120);
    // A drag may set any offset; the size setter brings the window back inside.
    store->setPipOffset(QSizeF(5000, 5000));
    EXPECT_EQ(store->pipOffset(), QSizeF(5000, 5000));
    store->setPipSize(260);
    const SizeF inside = store->engine().clampedPipOffset({5000, 5000});
    EXPECT_EQ(store->pipOffset(), QSizeF(inside.width, inside.height));
    EXPECT_NE(store->pipOffset(), QSizeF(5000, 5000));
    EXPECT_TRUE(store->lastOffsetChangeAnimated());
    EXPECT_EQ(store->engine().compositionState().pipOffset, inside);
}

TEST_F(Layout, ZoomBeforeTheSessionStaysAtOne)
{
    make();
    store->setZoomSliderPosition(0.7);
    EXPECT_EQ(store->targetZoom(), 1.0);
    QSignalSpy zooms(store.get(), &CameraStore::backZoomChanged);
    store->stepZoom(0.5);
    EXPECT_EQ(zooms.count(), 0) << "a 1…1 range leaves no room";
}

TEST_F(Layout, SwapKeepsZoomsWithTheirCamerasAndTheTorchWithTheBackCamera)
{
    make();
    activate();
    ASSERT_EQ(store->backZoomRange(), (ZoomRange{1, 6}));
    ASSERT_EQ(store->frontZoomRange(), (ZoomRange{1, 4}));

    store->setTargetZoom(3); // main = back
    EXPECT_EQ(store->backZoom(), 3);
    store->cycleFlash(); // on
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on);

    store->swapCameras();
    EXPECT_TRUE(store->engine().compositionState().isFrontFullScreen);
    EXPECT_EQ(store->targetZoom(), store->frontZoom()) << "main is now the front camera";
    store->stepZoom(0.5);
    EXPECT_EQ(store->frontZoom(), 1.5);
    EXPECT_EQ(store->backZoom(), 3) << "the back camera keeps its zoom";
    EXPECT_EQ(backCamera()->torchMode(), TorchMode::on) << "the torch follows the back camera into the PiP";

    store->toggleZoomTarget(); // pip = back
    EXPECT_EQ(store->targetZoom(), 3);

    // The requested value is published unclamped; the device clamps.
    store->setTargetZoom(9);
    EXPECT_EQ(store->backZoom(), 9);
    store->setTargetZoom(5.8);
    store->stepZoom(0.5);
    EXPECT_EQ(store->backZoom(), 6) << "a step past the top stops at the bound";
    QSignalSpy zooms(store.get(), &CameraStore::backZoomChanged);
    store->stepZoom(0.5);
    EXPECT_EQ(zooms.count(), 0) << "+0.5 at the top does nothing";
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
    EXPECT_TRUE(waitUntil([&] { return std::abs(backCamera()->videoZoomFactor() - 2.5) < 1e-6; }));
}
