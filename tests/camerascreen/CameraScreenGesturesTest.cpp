// The camera screen's PiP window and split layout under real input events on
// the window, over two synthetic cameras: drags stop at the store's clamp and
// stay there on release, Ctrl + wheel resizes within 100…400 layout points,
// the keys move and resize through the same clamps, and the split panes keep
// their minimum. The frame is drawn at its on-screen scale; the store's
// lengths are layout points.

#include "CameraScreenFixture.h"
#include "core/capture/CompositionRenderer.h"
#include "core/capture/PiPCompositor.h"
#include "core/services/IdleTimerManager.h"

#include <QtQml/qqmlextensionplugin.h>

#include <tuple>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

using CameraScreenGestures = test::CameraScreenFixture;
using test::saveScreenshot;

// Where two pictures of one size differ by more than `tolerance` in a
// channel: a rectangle of frame pixels, x right and y down; empty when nowhere.
QRect differingBox(const PixelBuffer& a, const PixelBuffer& b, int tolerance = 24)
{
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* pa = a.data(0) + std::size_t(y) * a.stride(0);
        const std::uint8_t* pb = b.data(0) + std::size_t(y) * b.stride(0);
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(pa[4 * x + c]) - int(pb[4 * x + c])) > tolerance) {
                    box |= QRect(x, y, 1, 1);
                    break;
                }
    }
    return box;
}

// Mean absolute difference of two BGRA pictures of one size, on every 4th pixel of every 4th row.
double meanDifference(const PixelBuffer& a, const PixelBuffer& b)
{
    long total = 0, count = 0;
    for (int y = 0; y < a.height(); y += 4)
        for (int x = 0; x < a.width(); x += 4)
            for (int c = 0; c < 3; ++c, ++count)
                total += std::abs(int(a.data(0)[std::size_t(y) * a.stride(0) + 4 * x + c])
                                  - int(b.data(0)[std::size_t(y) * b.stride(0) + 4 * x + c]));
    return double(total) / double(count);
}

// Takes a photo through the store, as the shutter in photo mode does, and
// waits for its pictures and its filing; closes the preview it opens.
PhotoTriple takePhoto(CameraStore& store)
{
    const PixelBufferRef before = store.photoTriple() ? store.photoTriple()->composed : nullptr;
    store.setCaptureMode(CaptureActions::CaptureMode::photo);
    store.capturePhoto();
    const bool taken = test::waitUntil([&] { return store.photoTriple() && store.photoTriple()->composed != before; }, 15000);
    EXPECT_TRUE(taken) << "no photo";
    PhotoTriple photo = taken ? *store.photoTriple() : PhotoTriple{};
    store.setShowPhotoPreview(false);
    // Filed in the history before the test goes on (and before the window closes).
    EXPECT_TRUE(test::waitUntil([&] { return store.unfiledCaptures() == 0; }, 15000)) << "the photo was not filed";
    return photo;
}

} // namespace

TEST_F(CameraScreenGestures, DragTowardsAnEdgeStopsAtTheClampAndStaysOnRelease)
{
    saveScreenshot(window, "camera-pip-initial");
    const QSizeF topLeftLimit = store->clampedPipOffset(QSizeF(-10000, -10000));

    // A move under the 10 px threshold leaves the window where it is.
    const QPoint start = pipCentre();
    const QSizeF before = store->pipOffset();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    QTest::mouseMove(window, start + QPoint(-4, -4));
    EXPECT_EQ(store->pipOffset(), before) << "moved before the drag threshold";

    // Far beyond the top-left corner of the allowed area, in steps; at every
    // step the offset is one the clamp allows.
    const QPoint end(2, 2);
    for (int i = 1; i <= 10; ++i) {
        QTest::mouseMove(window, start + (end - start) * i / 10);
        const QSizeF offset = store->pipOffset();
        EXPECT_EQ(store->clampedPipOffset(offset), offset) << "step " << i;
    }
    EXPECT_EQ(store->pipOffset(), topLeftLimit);
    ASSERT_TRUE(settled());
    const QPointF heldAt = pip->position();

    QTest::mouseRelease(window, Qt::LeftButton, {}, end);
    QTest::qWait(400); // longer than the window's 0.2 s ease, were it to move
    EXPECT_EQ(store->pipOffset(), topLeftLimit) << "the offset jumped on release";
    EXPECT_EQ(pip->position(), heldAt) << "the window jumped on release";
    saveScreenshot(window, "camera-pip-dragged");

    // A second drag starts from where the first ended: 30 px right and down
    // on screen, 30 px worth of layout points in the store.
    const QPoint again = pipCentre();
    QTest::mousePress(window, Qt::LeftButton, {}, again);
    for (int i = 1; i <= 3; ++i)
        QTest::mouseMove(window, again + QPoint(10 * i, 10 * i));
    QTest::mouseRelease(window, Qt::LeftButton, {}, again + QPoint(30, 30));
    const QSizeF expected = store->clampedPipOffset(topLeftLimit + QSizeF(30, 30) / unit());
    EXPECT_NEAR(store->pipOffset().width(), expected.width(), 1e-9);
    EXPECT_NEAR(store->pipOffset().height(), expected.height(), 1e-9);
}

TEST_F(CameraScreenGestures, CtrlWheelResizesWithinItsBoundsAndKeepsTheWindowInside)
{
    wheel(3, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(store->pipSize(), 200) << "a wheel without Ctrl does not resize";

    wheel(1, Qt::ControlModifier);
    EXPECT_NEAR(store->pipSize(), 220, 1e-9) << "one notch scales by 1.1";

    wheel(20, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(store->pipSize(), 400) << "stops at the largest size";
    EXPECT_EQ(store->clampedPipOffset(store->pipOffset()), store->pipOffset()) << "offset re-clamped for the size";
    ASSERT_TRUE(settled());
    EXPECT_NEAR(pip->height(), 400 * unit(), 1e-9);
    EXPECT_NEAR(pip->width(), 400 * 0.5625 * unit(), 1e-9);
    saveScreenshot(window, "camera-pip-large");

    wheel(-40, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(store->pipSize(), 100) << "stops at the smallest size";
}

// Two fingers on a touch screen, spreading from `gap` to `gap * factor`
// pixels apart about the window's centre, in steps.
void pinch(QQuickWindow* window, QPointingDevice* touch, QPoint centre, int gap, double factor)
{
    auto fingers = [&](double apart) {
        const QPoint half(int(apart / 2), 0);
        return std::pair{centre - half, centre + half};
    };
    auto [a, b] = fingers(gap);
    QTest::touchEvent(window, touch).press(0, a).press(1, b);
    for (int i = 1; i <= 12; ++i) {
        std::tie(a, b) = fingers(gap * (1 + (factor - 1) * i / 12.0));
        QTest::touchEvent(window, touch).move(0, a).move(1, b);
        QTest::qWait(10);
    }
    QTest::touchEvent(window, touch).release(0, a).release(1, b);
    QTest::qWait(50);
}

TEST_F(CameraScreenGestures, APinchStopsAtTheLargestSizeAndTheNextStartsWhereItEnded)
{
    QPointingDevice* touch = QTest::createTouchDevice();
    // Two wide spreads: far beyond 400 whatever part of the first few
    // pixels the handler counts towards its threshold.
    pinch(window, touch, pipCentre(), 60, 6.0);
    ASSERT_GT(store->pipSize(), 250);
    pinch(window, touch, pipCentre(), 60, 6.0);
    EXPECT_DOUBLE_EQ(store->pipSize(), 400) << "stops at the largest size";
    EXPECT_EQ(store->clampedPipOffset(store->pipOffset()), store->pipOffset()) << "offset re-clamped for the size";
    ASSERT_TRUE(settled());

    // Closing to 0.6 of the spread: from 400 that is about 240 (the handler
    // counts from where the fingers passed its threshold); from the first
    // pinch's start it would be about 120.
    pinch(window, touch, pipCentre(), 200, 0.6);
    EXPECT_GT(store->pipSize(), 200);
    EXPECT_LT(store->pipSize(), 320);
}

TEST_F(CameraScreenGestures, KeysMoveAndResizeThroughTheSameClamps)
{
    pip->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pip->hasActiveFocus());
    // Start in the middle, where 10 px either way is allowed.
    store->setPipOffset(QSizeF(0, 0));
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QSizeF delta;
    } moves[] = {
        {Qt::Key_Left, Qt::NoModifier, {-10, 0}}, {Qt::Key_Down, Qt::NoModifier, {0, 10}},
        {Qt::Key_Right, Qt::ShiftModifier, {1, 0}}, {Qt::Key_Up, Qt::ShiftModifier, {0, -1}},
    };
    for (const auto& move : moves) {
        const QSizeF before = store->pipOffset();
        QTest::keyClick(window, move.key, move.modifiers);
        EXPECT_EQ(store->pipOffset(), before + move.delta) << "key " << move.key;
    }

    QTest::keyClick(window, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(store->pipSize(), 210);
    QTest::keyClick(window, Qt::Key_Minus);
    QTest::keyClick(window, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(store->pipSize(), 190);

    // Held against the right edge, the key stops at the clamp.
    const QSizeF rightLimit = store->clampedPipOffset(QSizeF(10000, store->pipOffset().height()));
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(store->pipOffset(), rightLimit);
    ASSERT_TRUE(settled());
    saveScreenshot(window, "camera-pip-focus");
}

TEST_F(CameraScreenGestures, SplitPanesKeepTheirMinimumAndTheDividerWritesTheRatio)
{
    store->setCameraLayout(CameraLayout::split);
    QQuickItem* split = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (split = window->findChild<QQuickItem*>("splitLayout")) != nullptr; }));
    auto* upper = split->findChild<QQuickItem*>("splitUpperPane");
    auto* lower = split->findChild<QQuickItem*>("splitLowerPane");
    auto* divider = split->findChild<QQuickItem*>("splitDivider");
    ASSERT_TRUE(upper && lower && divider);
    EXPECT_FALSE(pip->isVisible()) << "no PiP window over the split";

    // Lengths are layout points drawn `u` pixels each; the frame is the split's height.
    const double u = split->property("unit").toDouble();
    const double height = split->height();
    ASSERT_GT(u, 0);
    EXPECT_NEAR(upper->height(), 300 * u, 1e-9) << "the upper pane starts at 300";
    EXPECT_NEAR(store->splitRatio(), 300 * u / height, 1e-9) << "the recording splits where the screen does";

    // Dragging the divider 100 px down: the grabber shows at once, the upper
    // pane grows by as much and the store gets the share.
    const QPoint grab = divider->mapToScene(QPointF(divider->width() / 2, divider->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, grab);
    QTest::mouseMove(window, grab + QPoint(0, 20));
    EXPECT_TRUE(split->property("grabberVisible").toBool());
    for (int i = 2; i <= 5; ++i)
        QTest::mouseMove(window, grab + QPoint(0, 20 * i));
    QTest::mouseRelease(window, Qt::LeftButton, {}, grab + QPoint(0, 100));
    EXPECT_NEAR(upper->height(), 300 * u + 100, 1e-6);
    EXPECT_NEAR(lower->height(), height - upper->height(), 1e-6);
    EXPECT_NEAR(store->splitRatio(), upper->height() / height, 1e-9);

    // Dragged far past the bottom, the lower pane keeps its minimum; past
    // the top, the upper one.
    const auto dragDividerTo = [&](int sceneY) {
        const QPoint from = divider->mapToScene(QPointF(divider->width() / 2, divider->height() / 2)).toPoint();
        const QPoint to(from.x(), sceneY);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(window, from + (to - from) * i / 5);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    };
    dragDividerTo(window->height() - 1);
    EXPECT_NEAR(lower->height(), 160 * u, 1e-6);
    dragDividerTo(1);
    EXPECT_NEAR(upper->height(), 160 * u, 1e-6);
    EXPECT_NEAR(store->splitRatio(), 160 * u / height, 1e-9);

    // The divider takes focus; the arrow keys move it 10 layout points.
    divider->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_NEAR(upper->height(), 170 * u, 1e-6);

    // Back to a comfortable place for the picture.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(test::waitUntil([&] {
        return upper->property("hasFrame").toBool() && lower->property("hasFrame").toBool();
    }, 10000)) << "both panes show their camera";
    auto* grabber = split->findChild<QQuickItem*>("splitGrabber");
    ASSERT_NE(grabber, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return grabber->opacity() == 0.75; })) << "the grabber shows after a key";
    saveScreenshot(window, "camera-split");
}

TEST_F(CameraScreenGestures, TheScreenFollowsTheStoresShapeAndRecording)
{
    store->setPipShape(PipLayoutState::PipShape::circle);
    ASSERT_TRUE(settled());
    EXPECT_DOUBLE_EQ(pip->width(), pip->height()) << "a circle window is square";
    EXPECT_DOUBLE_EQ(pip->property("cornerRadius").toDouble(), pip->height() / 2);

    // The screen's view model holds the recording's reason while the store records.
    const auto& reasons = IdleTimerManager::shared().reasons();
    store->setCaptureMode(CaptureActions::CaptureMode::video);
    store->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return store->isRecording(); }, 10000));
    EXPECT_TRUE(reasons.count("camera.recording"));
    store->stopRecording(false);
    ASSERT_TRUE(test::waitUntil([&] { return !store->isRecording(); }, 10000));
    EXPECT_FALSE(reasons.count("camera.recording"));
}

// The window shows the frame whole at any size, and what it shows is what is
// recorded: at 1400 × 900, in both frame shapes, a window dragged with the
// mouse to the frame's lower-left corner is in the photo's lower-left quarter,
// where the screen showed it.
TEST_F(CameraScreenGestures, AtAnyWindowSizeThePhotoHoldsWhatTheScreenShows)
{
    window->resize(1400, 900);
    ASSERT_TRUE(test::waitUntil([&] { return window->contentItem()->size() == QSizeF(1400, 900); }));
    for (const FrameOrientation orientation : {FrameOrientation::portrait, FrameOrientation::landscape}) {
        SCOPED_TRACE(frameOrientationName(orientation));
        ASSERT_TRUE(store->layout().setFrameOrientation(orientation));
        QQuickItem* frame = item("framePreview");
        ASSERT_NE(frame, nullptr);
        const SizeF size = frameSizeFor(orientation);
        ASSERT_TRUE(test::waitUntil([&] {
            return std::abs(frame->width() / frame->height() - size.width / size.height) < 1e-3 && frame->height() > 500;
        })) << "the frame is shown whole, at its own aspect";
        const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), window->width());
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), window->height());
        ASSERT_TRUE(settled());

        // Drag the window past the frame's lower-left corner.
        const QPoint start = pipCentre();
        const QPoint end(std::max(1, int(shown.left()) - 40), std::min(window->height() - 2, int(shown.bottom()) + 40));
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(window, start + (end - start) * i / 10);
        QTest::mouseRelease(window, Qt::LeftButton, {}, end);
        ASSERT_TRUE(settled());
        const QRectF onScreen = pip->mapRectToItem(frame, QRectF(0, 0, pip->width(), pip->height()));
        EXPECT_LT(onScreen.right(), frame->width() / 2);
        EXPECT_GT(onScreen.top(), frame->height() / 2);
        saveScreenshot(window, QStringLiteral("camera-1400x900-%1").arg(frameOrientationName(orientation)));

        const PhotoTriple photo = takePhoto(*store);
        ASSERT_TRUE(photo.composed && photo.full);
        ASSERT_EQ(photo.composed->width(), int(size.width));
        ASSERT_EQ(photo.composed->height(), int(size.height));
        // Where the composed photo differs from the main picture is the window (and its shadow).
        const QRect drawn = differingBox(*photo.composed, *photo.full);
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_LT(drawn.right(), size.width / 2) << "in the left half";
        EXPECT_GT(drawn.top(), size.height / 2) << "in the lower half";
        // And where the screen showed it, within 2 % of the frame (the shadow reaches a few pixels further).
        const double scale = size.width / frame->width();
        EXPECT_NEAR(drawn.left(), onScreen.left() * scale, 0.02 * size.width);
        EXPECT_NEAR(drawn.right(), onScreen.right() * scale, 0.02 * size.width);
        EXPECT_NEAR(drawn.top(), onScreen.top() * scale, 0.02 * size.height);
        EXPECT_NEAR(drawn.bottom(), onScreen.bottom() * scale, 0.02 * size.height);
    }
}

// At the window's first size the split on screen is the split in the photo:
// the divider's place, as a share of the frame shown, is where the composed
// photo changes from one camera to the other, within 2 %.
TEST_F(CameraScreenGestures, TheSplitOnScreenIsTheSplitInThePhoto)
{
    store->setCameraLayout(CameraLayout::split);
    QQuickItem* split = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (split = window->findChild<QQuickItem*>("splitLayout")) != nullptr; }));
    auto* upper = split->findChild<QQuickItem*>("splitUpperPane");
    auto* lower = split->findChild<QQuickItem*>("splitLowerPane");
    ASSERT_TRUE(test::waitUntil([&] {
        return upper->property("hasFrame").toBool() && lower->property("hasFrame").toBool();
    }, 10000));
    const double shownShare = upper->height() / split->height();
    saveScreenshot(window, "camera-split-default-size");

    const PhotoTriple photo = takePhoto(*store);
    ASSERT_TRUE(photo.composed && photo.full && photo.pip);
    // The photo's own split: the share whose composition of its main and
    // other pictures matches the composed one best.
    const PiPCompositor compositor({double(photo.full->width()), double(photo.full->height())});
    CompositionRenderer renderer;
    PixelBuffer candidate(PixelFormat::bgra, photo.full->width(), photo.full->height());
    double best = -1, bestDifference = 1e9;
    for (int step = 20; step <= 180; ++step) {
        const double share = step / 200.0;
        ASSERT_TRUE(renderer.render(compositor.composeSplit({photo.full, ColorRange::full, false},
                                                            {photo.pip, ColorRange::full, false}, share),
                                    candidate));
        const double difference = meanDifference(candidate, *photo.composed);
        if (difference < bestDifference) {
            bestDifference = difference;
            best = share;
        }
    }
    EXPECT_NEAR(best, shownShare, 0.02) << "the screen splits at " << shownShare << ", the photo at " << best;
    EXPECT_LT(bestDifference, 4) << "the photo is that split";
}

// At a phone's size, a desktop window's and full HD, in both frame shapes and
// both layouts, the frame is shown whole at its own aspect, centred across
// the window, below the top bar and never cropped by the window; where the
// controls take the room below it, they do not cover it. Screenshots of each.
TEST_F(CameraScreenGestures, TheFrameFitsEveryWindowSizeWhole)
{
    QQuickItem* frame = item("framePreview");
    QQuickItem* topBar = item("cameraTopBar");
    QQuickItem* controls = item("cameraControls");
    ASSERT_TRUE(frame && topBar && controls);
    const auto sceneRect = [](QQuickItem* at) { return at->mapRectToScene(QRectF(0, 0, at->width(), at->height())); };
    for (const QSize size : {QSize(390, 844), QSize(1400, 900), QSize(1920, 1080)}) {
        window->resize(size);
        for (const FrameOrientation orientation : {FrameOrientation::portrait, FrameOrientation::landscape}) {
            ASSERT_TRUE(store->layout().setFrameOrientation(orientation));
            const SizeF pixels = frameSizeFor(orientation);
            for (const CameraLayout layout : {CameraLayout::pip, CameraLayout::split}) {
                store->setCameraLayout(layout);
                const QString name = QStringLiteral("camera-%1x%2-%3-%4")
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(frameOrientationName(orientation))
                                         .arg(layout == CameraLayout::pip ? "pip" : "split");
                SCOPED_TRACE(name.toStdString());
                ASSERT_TRUE(test::waitUntil([&] {
                    const QRectF f = sceneRect(frame);
                    return window->contentItem()->size() == QSizeF(size) && f.height() > 0
                        && std::abs(f.width() / f.height() - pixels.width / pixels.height) < 1e-3;
                })) << "the frame at its own aspect";
                const QRectF f = sceneRect(frame);
                EXPECT_GE(f.top(), sceneRect(topBar).bottom() - 1e-6) << "below the top bar";
                EXPECT_GE(f.left(), -1e-6);
                EXPECT_LE(f.right(), size.width() + 1e-6);
                EXPECT_LE(f.bottom(), size.height() + 1e-6);
                EXPECT_NEAR(f.center().x(), size.width() / 2.0, 1) << "centred across the window";
                if (frame->parentItem()->property("controlsBelowFrame").toBool()) {
                    EXPECT_LE(f.bottom(), sceneRect(controls).top() + 1e-6) << "the controls are below the frame";
                }
                test::waitUntil([] { return false; }, 250); // the pictures arrive, the grabber fades in
                saveScreenshot(window, name);
            }
        }
    }
}
