// The camera screen's PiP window and split layout under real input events on
// the window, over two synthetic cameras: drags stop at the store's clamp and
// stay there on release, Ctrl + wheel resizes within 100…400, the keys move
// and resize through the same clamps, and the split panes keep their minimum.

#include "CameraScreenFixture.h"
#include "core/services/IdleTimerManager.h"

#include <QtQml/qqmlextensionplugin.h>

#include <tuple>

Q_IMPORT_QML_PLUGIN(KestrelPlugin)

using namespace kestrel;

namespace {

using CameraScreenGestures = test::CameraScreenFixture;
using test::saveScreenshot;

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

    // A second drag starts from where the first ended: 30 px right and down.
    const QPoint again = pipCentre();
    QTest::mousePress(window, Qt::LeftButton, {}, again);
    for (int i = 1; i <= 3; ++i)
        QTest::mouseMove(window, again + QPoint(10 * i, 10 * i));
    QTest::mouseRelease(window, Qt::LeftButton, {}, again + QPoint(30, 30));
    EXPECT_EQ(store->pipOffset(), store->clampedPipOffset(topLeftLimit + QSizeF(30, 30)));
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
    EXPECT_DOUBLE_EQ(pip->height(), 400);
    EXPECT_DOUBLE_EQ(pip->width(), 400 * 0.5625);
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

    // 300 high: the 300 the upper pane asks for leaves the lower one 140,
    // under its minimum, so the upper pane gives way to 160 (maxUpper).
    const QSize full = window->size();
    window->resize(full.width(), full.height() - int(split->height()) + 300);
    ASSERT_TRUE(test::waitUntil([&] { return split->height() == 300; }));
    EXPECT_DOUBLE_EQ(upper->height(), 160);
    EXPECT_DOUBLE_EQ(lower->height(), 140);

    window->resize(full);
    ASSERT_TRUE(test::waitUntil([&] { return split->height() > 300; }));
    const double height = split->height();
    EXPECT_DOUBLE_EQ(upper->height(), 300) << "the upper pane starts at 300";

    // Dragging the divider 100 down: the grabber shows at once, the upper
    // pane grows by as much and the store gets the share.
    const QPoint grab = divider->mapToScene(QPointF(divider->width() / 2, divider->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, grab);
    QTest::mouseMove(window, grab + QPoint(0, 20));
    EXPECT_TRUE(split->property("grabberVisible").toBool());
    for (int i = 2; i <= 5; ++i)
        QTest::mouseMove(window, grab + QPoint(0, 20 * i));
    QTest::mouseRelease(window, Qt::LeftButton, {}, grab + QPoint(0, 100));
    EXPECT_DOUBLE_EQ(upper->height(), 400);
    EXPECT_DOUBLE_EQ(lower->height(), height - 400);
    EXPECT_NEAR(store->splitRatio(), 400 / height, 1e-9);

    // Dragged far past the bottom, the lower pane keeps its minimum.
    const QPoint grab2 = divider->mapToScene(QPointF(divider->width() / 2, divider->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, grab2);
    const QPoint bottom(grab2.x(), window->height() - 1);
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(window, grab2 + (bottom - grab2) * i / 5);
    QTest::mouseRelease(window, Qt::LeftButton, {}, bottom);
    EXPECT_DOUBLE_EQ(lower->height(), 160);

    // The divider takes focus; the arrow keys move it 10 px.
    divider->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(upper->height(), height - 170);
    EXPECT_NEAR(store->splitRatio(), (height - 170) / height, 1e-9);

    // Back to a comfortable place for the picture.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(window, Qt::Key_Up);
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
