/*
 * Checks the synthetic camera, the scenes it draws and the rule for how far a frame is turned. The
 * scene tests start no camera: they render one 640×360 NV12 picture at a chosen time and compare
 * its bytes or its mean luma over a region. The rotation test is a plain table of inputs and
 * expected degrees. The camera tests run a SyntheticCamera and watch its frame counter and events
 * while real time passes, so they rely on sleeps and polling.
 */
#include "CameraTestSupport.h"

#include "platform/camera/FrameOrientation.h"
#include "platform/camera/SyntheticCamera.h"
#include "platform/camera/SyntheticScene.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace kestrel;
using test::meanLuma;

namespace {

// Each call fills a new buffer, so two calls with equal arguments really test that drawing is
// repeatable. The frame number follows the time at 30 per second, cut to a whole number: 1.5 s
// gives frame 45.
std::shared_ptr<PixelBuffer> render(SyntheticScene::Kind kind, double t, double zoom = 1, float torch = 0)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, 640, 360);
    SyntheticScene::Parameters p;
    p.timeSeconds = t;
    p.frameNumber = static_cast<long long>(t * 30);
    p.zoomFactor = zoom;
    p.torchLevel = torch;
    SyntheticScene::render(kind, p, *buffer);
    return buffer;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b)
{
    // Comparing the sizes first keeps memcmp from running past a smaller buffer. The single run
    // from plane 0 relies on the other plane following in the same block.
    return a.byteSize() == b.byteSize() && std::memcmp(a.data(0), b.data(0), a.byteSize()) == 0;
}

ConstPixelBufferRef portrait(const std::shared_ptr<PixelBuffer>& sensor)
{
    // The pool starts null and is gone when this function returns, so the returned picture must
    // stay valid without it.
    std::unique_ptr<PixelBufferPool> pool;
    return frameorientation::apply(VideoFrame{sensor, {}, 90}, VideoOrientation::portrait, false, pool);
}

TEST(SyntheticScene, DeterministicDistinctAndAnimated)
{
    using Kind = SyntheticScene::Kind;
    EXPECT_TRUE(samePixels(*render(Kind::bars, 1.5), *render(Kind::bars, 1.5)));
    EXPECT_TRUE(samePixels(*render(Kind::face, 1.5), *render(Kind::face, 1.5)));
    EXPECT_FALSE(samePixels(*render(Kind::bars, 1.5), *render(Kind::face, 1.5)));
    EXPECT_FALSE(samePixels(*render(Kind::bars, 0), *render(Kind::bars, 0.5)));
    EXPECT_FALSE(samePixels(*render(Kind::face, 0), *render(Kind::face, 0.5)));
}

TEST(SyntheticScene, ReadsUprightOnceTurnedToPortrait)
{
    // At time 0 the first (white) bar covers the left seventh of the picture
    // between 12 % and 55 % of its height; above it is the dark background.
    const auto upright = portrait(render(SyntheticScene::Kind::bars, 0));
    ASSERT_EQ(upright->width(), 360);
    ASSERT_EQ(upright->height(), 640);
    // Regions are given as left, top, right, bottom. A seventh of 360 is about 51 columns and the
    // bars cover rows 77 to 352, so this region lies inside the white bar with room to spare.
    EXPECT_GT(meanLuma(*upright, 5, 200, 40, 300), 200) << "white bar at the top left";
    EXPECT_LT(meanLuma(*upright, 5, 10, 40, 60), 40) << "background above the bars";
    EXPECT_LT(meanLuma(*upright, 320, 200, 355, 300), 60) << "blue bar at the right";
    // The face is centred a little above the middle and skin-bright.
    const auto face = portrait(render(SyntheticScene::Kind::face, 0));
    EXPECT_GT(meanLuma(*face, 165, 290, 195, 300), 150);
    EXPECT_LT(meanLuma(*face, 0, 0, 20, 20), 120);
}

// How much a frame is turned follows how its camera is mounted: an upright
// one (a webcam, a file) never on its side, a phone-style sideways sensor to
// the way the device is held.
TEST(FrameOrientation, TurnFollowsTheMounting)
{
    using O = VideoOrientation;
    struct Case {
        int mounting;
        O orientation;
        int width, height;
        int degrees;
    };
    // The picture's shape counts as well as the mounting: 1280×720 from a sensor mounted at 90
    // turns by 90 for portrait, but 720×1280 is already upright and stays at 0. A mounting of -90
    // must give the same 270 as a mounting of 270.
    const Case cases[] = {
        {0, O::portrait, 1280, 720, 0},         {0, O::landscapeLeft, 1280, 720, 0},
        {0, O::portrait, 720, 1280, 0},         {180, O::portrait, 1280, 720, 180},
        {90, O::portrait, 1280, 720, 90},       {90, O::portraitUpsideDown, 1280, 720, 270},
        {90, O::landscapeRight, 1280, 720, 0},  {90, O::landscapeLeft, 1280, 720, 180},
        {90, O::portrait, 720, 1280, 0},        {270, O::portrait, 1280, 720, 270},
        {270, O::portrait, 720, 1280, 0},       {-90, O::portrait, 1280, 720, 270},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frameorientation::rotationDegrees(c.width, c.height, c.orientation, c.mounting), c.degrees)
            << "mounted " << c.mounting << ", orientation " << static_cast<int>(c.orientation) << ", " << c.width
            << "x" << c.height;
    }
}

TEST(SyntheticScene, ZoomCropsAndTorchBrightens)
{
    using Kind = SyntheticScene::Kind;
    const auto plain = render(Kind::bars, 0);
    EXPECT_FALSE(samePixels(*plain, *render(Kind::bars, 0, 2.0)));
    // Zoom 2 crops about the centre: the bars, which start 12 % down, now
    // reach the top edge where the dark background was.
    const auto zoomed = portrait(render(Kind::bars, 0, 2.0));
    // Rows 10 to 60 now show what were rows 165 to 190, inside the bars. Columns 5 to 40 show what
    // were about 92 to 110, beyond the white bar, so the bound is 150 here and not 200.
    EXPECT_GT(meanLuma(*zoomed, 5, 10, 40, 60), 150);
    const double dark = meanLuma(*plain, 0, 0, plain->width(), plain->height());
    const auto lit = render(Kind::bars, 0, 1, 1.0f);
    EXPECT_GT(meanLuma(*lit, 0, 0, lit->width(), lit->height()), dark + 40);
}

TEST(SyntheticCamera, FaultSwitchesAndInterruptionEvents)
{
    SyntheticCamera::Options refusing{CameraPosition::back};
    refusing.refusesConfigurationLock = true;
    EXPECT_FALSE(SyntheticCamera(refusing).lockForConfiguration());

    SyntheticCamera::Options failing{CameraPosition::front};
    failing.failsToStart = true;
    SyntheticCamera failer(failing);
    EXPECT_FALSE(failer.start());
    EXPECT_FALSE(failer.isRunning());

    SyntheticCamera camera(SyntheticCamera::Options{CameraPosition::back});
    std::mutex mutex;
    std::vector<SourceEvent> events;
    // The lock lets events arrive on a thread other than the test's.
    camera.setEventHandler([&](SourceEvent e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    });
    ASSERT_TRUE(camera.start());
    ASSERT_TRUE(test::waitUntil([&] { return camera.framesProduced() > 0; }));
    camera.simulateInterruption();
    // Gives a frame already under way time to finish before the count is read. The check below
    // still allows one late frame: with 7 counted, 8 passes and 9 fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    const auto paused = camera.framesProduced();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_LE(camera.framesProduced(), paused + 1) << "no frames while interrupted";
    camera.resumeAfterInterruption();
    // Needs at least three more frames than at the pause, so the one late frame allowed above
    // cannot pass for a resumed camera.
    EXPECT_TRUE(test::waitUntil([&] { return camera.framesProduced() > paused + 2; }));
    camera.stop();
    std::lock_guard lock(mutex);
    // The exact list also shows that starting and stopping the camera add no events of their own.
    EXPECT_EQ(events, (std::vector<SourceEvent>{SourceEvent::stoppedDelivering, SourceEvent::returned}));
}

TEST(SyntheticCamera, AsFastAsPossiblePacingOutrunsRealTime)
{
    SyntheticCamera::Options options{CameraPosition::back};
    options.pacing = SyntheticCamera::Pacing::asFastAsPossible;
    SyntheticCamera camera(options);
    // At one frame per second real time would give one frame in 300 ms.
    ASSERT_TRUE(camera.lockForConfiguration());
    camera.setActiveVideoMinFrameDuration({1, 1});
    camera.unlockForConfiguration();
    ASSERT_TRUE(camera.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    camera.stop();
    // Three frames one second apart span two seconds, so real-time pacing could not reach this
    // count in the 300 ms wait.
    EXPECT_GE(camera.framesProduced(), 3);
}

} // namespace
