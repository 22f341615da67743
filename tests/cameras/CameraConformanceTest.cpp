// One suite every camera backend must pass: identity and formats, the
// configuration lock, zoom and torch, upright frames on a serial queue with
// increasing capture-clock times, stop and restart, and dropping (never
// queueing) frames for a slow consumer.

#include "CameraTestSupport.h"
#include "CameraBackends.h"

#include "platform/camera/CaptureClock.h"
#include "platform/camera/CaptureSession.h"
#include "platform/camera/VideoDataOutput.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrel;

namespace {

class CameraConformance : public ::testing::TestWithParam<test::CameraBackend> {
protected:
    void SetUp() override
    {
        std::string why;
        camera = GetParam().make(why);
        // The rig's devices must be there in CI; a camera Qt Multimedia sees may not be.
        if (!camera && GetParam().backendName == "gst")
            KESTREL_MISSING_REAL_PART() << GetParam().name << ": " << why;
        if (!camera)
            GTEST_SKIP() << GetParam().name << ": " << why;
    }

    // Wires the camera through an ordinary session to a video output on a portrait connection.
    struct Wiring {
        CaptureSession session{CaptureSession::Kind::ordinary};
        std::shared_ptr<VideoDataOutput> output = VideoDataOutput::create();
    };
    std::unique_ptr<Wiring> wire(SerialQueue& queue, std::function<void(const VideoFrame&)> handler)
    {
        auto w = std::make_unique<Wiring>();
        auto input = CaptureDeviceInput::create(camera);
        EXPECT_TRUE(input);
        EXPECT_TRUE(w->session.addInputWithNoConnections(input));
        EXPECT_TRUE(w->session.addOutputWithNoConnections(w->output));
        auto connection = std::make_shared<CaptureConnection>(input, MediaType::video, w->output);
        connection->setVideoOrientation(VideoOrientation::portrait);
        EXPECT_TRUE(w->session.addConnection(connection));
        w->output->setSampleBufferHandler(std::move(handler), &queue);
        return w;
    }

    std::shared_ptr<CameraSource> camera;
};

TEST_P(CameraConformance, IdentityAndFormats)
{
    EXPECT_FALSE(camera->uniqueId().empty());
    EXPECT_FALSE(camera->localizedName().empty());
    EXPECT_EQ(camera->backendName(), GetParam().backendName);
    ASSERT_FALSE(camera->formats().empty());
    for (const auto& format : camera->formats()) {
        EXPECT_GT(format.width, 0) << format.toString();
        EXPECT_GT(format.height, 0) << format.toString();
        ASSERT_FALSE(format.videoSupportedFrameRateRanges.empty()) << format.toString();
        for (const auto& range : format.videoSupportedFrameRateRanges) {
            EXPECT_GT(range.minFrameRate, 0) << format.toString();
            EXPECT_LE(range.minFrameRate, range.maxFrameRate) << format.toString();
        }
    }
    const auto active = camera->activeFormat();
    EXPECT_NE(std::find(camera->formats().begin(), camera->formats().end(), active), camera->formats().end());
    EXPECT_TRUE(camera->activeVideoMinFrameDuration().isValid());
}

TEST_P(CameraConformance, ConfigurationNeedsTheLock)
{
    const auto first = camera->formats().front();
    EXPECT_FALSE(camera->setActiveFormat(first)) << "unlocked";
    EXPECT_FALSE(camera->setVideoZoomFactor(camera->maxAvailableVideoZoomFactor())) << "unlocked";
    ASSERT_TRUE(camera->lockForConfiguration());
    EXPECT_TRUE(camera->isLockedForConfiguration());
    for (const auto& format : camera->formats()) {
        EXPECT_TRUE(camera->setActiveFormat(format)) << format.toString();
        EXPECT_EQ(camera->activeFormat(), format);
    }
    auto unknown = first;
    unknown.width += 7;
    EXPECT_FALSE(camera->setActiveFormat(unknown));
    EXPECT_TRUE(camera->setActiveVideoMinFrameDuration({1, 15}));
    EXPECT_TRUE(camera->setActiveVideoMaxFrameDuration({1, 15}));
    EXPECT_EQ(camera->activeVideoMinFrameDuration(), (MediaTime{1, 15}));
    EXPECT_FALSE(camera->setActiveVideoMinFrameDuration(MediaTime::invalid()));
    camera->unlockForConfiguration();
    EXPECT_FALSE(camera->isLockedForConfiguration());
}

TEST_P(CameraConformance, ZoomStaysInItsRangeAndRamps)
{
    const double minimum = camera->minAvailableVideoZoomFactor();
    const double maximum = camera->maxAvailableVideoZoomFactor();
    ASSERT_GE(minimum, 1.0);
    ASSERT_GE(maximum, minimum);
    ASSERT_TRUE(camera->lockForConfiguration());
    camera->setVideoZoomFactor(maximum + 10);
    EXPECT_DOUBLE_EQ(camera->videoZoomFactor(), maximum);
    camera->setVideoZoomFactor(0.1);
    EXPECT_DOUBLE_EQ(camera->videoZoomFactor(), minimum);
    if (maximum > minimum) {
        ASSERT_TRUE(camera->rampToVideoZoomFactor(maximum, 40));
        EXPECT_TRUE(test::waitUntil([&] { return camera->videoZoomFactor() == maximum; }, 3000));
        EXPECT_FALSE(camera->isRampingVideoZoom());
        ASSERT_TRUE(camera->rampToVideoZoomFactor(minimum, 0.5)); // slow: about 2 s per halving
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(camera->isRampingVideoZoom());
        camera->cancelVideoZoomRamp();
        const double stopped = camera->videoZoomFactor();
        EXPECT_LT(stopped, maximum);
        EXPECT_GT(stopped, minimum);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_DOUBLE_EQ(camera->videoZoomFactor(), stopped);
    }
    camera->unlockForConfiguration();
}

TEST_P(CameraConformance, TorchModes)
{
    EXPECT_TRUE(camera->isTorchModeSupported(TorchMode::off));
    ASSERT_TRUE(camera->lockForConfiguration());
    if (camera->hasTorch()) {
        EXPECT_TRUE(camera->setTorchModeOn(0.5f));
        EXPECT_EQ(camera->torchMode(), TorchMode::on);
        EXPECT_FLOAT_EQ(camera->torchLevel(), 0.5f);
        EXPECT_FALSE(camera->setTorchModeOn(2.0f)) << "above the maximum level";
        EXPECT_TRUE(camera->setTorchMode(TorchMode::off));
        EXPECT_FLOAT_EQ(camera->torchLevel(), 0.0f);
    } else {
        EXPECT_FALSE(camera->isTorchModeSupported(TorchMode::on));
        EXPECT_FALSE(camera->setTorchModeOn(1.0f));
        EXPECT_FALSE(camera->setTorchMode(TorchMode::on));
    }
    camera->unlockForConfiguration();
}

TEST_P(CameraConformance, DeliversUprightFramesOnTheQueueAndStops)
{
    SerialQueue queue("conformance.frames");
    test::FrameLog log(&queue);
    auto wiring = wire(queue, [&](const VideoFrame& frame) { log.add(frame); });
    const auto before = captureclock::now();
    ASSERT_TRUE(wiring->session.startRunning().empty());
    ASSERT_TRUE(test::waitUntil([&] { return log.count() >= 6; }, 5000)) << "only " << log.count() << " frames";
    wiring->session.stopRunning();
    queue.sync([] {});
    const auto after = captureclock::now();
    const auto frames = log.snapshot();
    EXPECT_FALSE(log.offQueue);
    const auto format = camera->activeFormat();
    MediaTime previous;
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.format, PixelFormat::nv12);
        // Upright: a sideways sensor's picture turned to portrait, an upright
        // camera's (a webcam, a file) as it comes.
        if (camera->mountingDegrees() % 180 == 90) {
            EXPECT_GE(frame.height, frame.width) << "portrait";
            EXPECT_EQ(frame.height, std::max(format.width, format.height));
            EXPECT_EQ(frame.width, std::min(format.width, format.height));
        } else {
            EXPECT_EQ(frame.width, format.width) << "not turned";
            EXPECT_EQ(frame.height, format.height) << "not turned";
        }
        EXPECT_TRUE(frame.pts > previous) << frame.pts.toString() << " after " << previous.toString();
        // On the capture clock: within the run, give or take half a second
        // (a live device that streams on its own may hand over a picture it
        // took just before the session started, or stamp it a little late);
        // another clock would be off by far more.
        EXPECT_GE(frame.pts.seconds(), before.seconds() - 0.5) << "on the capture clock";
        EXPECT_LE(frame.pts.seconds(), after.seconds() + 0.5) << "on the capture clock";
        previous = frame.pts;
    }

    // Nothing arrives after stop; a restart delivers again.
    const auto stoppedAt = log.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    queue.sync([] {});
    EXPECT_EQ(log.count(), stoppedAt);
    EXPECT_FALSE(camera->isRunning());
    ASSERT_TRUE(wiring->session.startRunning().empty());
    EXPECT_TRUE(test::waitUntil([&] { return log.count() >= stoppedAt + 3; }, 5000));
    wiring->session.stopRunning();
    queue.sync([] {});
}

TEST_P(CameraConformance, SlowConsumerDropsLateFramesInsteadOfQueueing)
{
    SerialQueue queue("conformance.slow");
    std::atomic<int> handled{0};
    std::atomic<int> observed{0};
    const int observer = camera->addFrameObserver([&](const VideoFrame&) { ++observed; });
    auto wiring = wire(queue, [&](const VideoFrame&) {
        ++handled;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    ASSERT_TRUE(wiring->session.startRunning().empty());
    ASSERT_TRUE(test::waitUntil([&] { return observed >= 15; }, 20000)) << observed; // a virtual camera may be restarting
    wiring->session.stopRunning();
    queue.sync([] {});
    camera->removeFrameObserver(observer);
    // At 400 ms per frame the consumer keeps up with a fraction (also of a
    // camera slowed down by a loaded or sanitizer-built machine); the rest
    // were dropped at the hand-off, and at most one was waiting at any time.
    EXPECT_GT(wiring->output->droppedFrameCount(), 0);
    EXPECT_LE(handled, observed - wiring->output->droppedFrameCount());
    EXPECT_GE(handled + wiring->output->droppedFrameCount(), observed - 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, CameraConformance, ::testing::ValuesIn(test::cameraBackends()),
                         [](const auto& info) { return info.param.name; });

} // namespace
