/*
 * Drives CaptureSessionCoordinator with synthetic cameras and a synthetic microphone, and checks
 * the mode it settles on, the inputs, outputs and preview layers that go with it, and how zoom,
 * torch, rotation, gravity and mirroring respond. The format tests hand a FormatCamera straight to
 * the format selection. The fixture tests go through make(), which turns a Devices description
 * into a device directory and keeps the cameras, so that a test can read their state after acting
 * through the coordinator. The order is configure(), then sample handlers, then start() and
 * stop(). Tests that capture the log empty it first and switch the capture off afterwards.
 */
#include "CameraTestSupport.h"

#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/audio/SyntheticMicrophone.h"
#include "platform/camera/SyntheticCamera.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrel;
using Mode = CaptureSessionCoordinator::Mode;
using Orientation = CaptureSessionCoordinator::InterfaceOrientation;
using DeviceOrientation = CaptureSessionCoordinator::DeviceOrientation;

namespace {

// A camera with formats chosen by the test; it never streams.
class FormatCamera : public CameraSource {
public:
    // The refused-lock test counts on the first format in the list being active from the start:
    // {1280x720, 1920x1080} begins at 1280.
    explicit FormatCamera(std::vector<CameraFormat> formats, bool refusesLock = false)
        : CameraSource({"fake", "Fake", "fake", CameraPosition::back, CameraDeviceType::builtInWideAngleCamera},
                       {std::move(formats), 0, 1, 1, false})
        , refusesLock_(refusesLock)
    {
    }

protected:
    SourceStatus checkConfigurable() override
    {
        // A failure here has to make selectMultiCamFormat() return false and leave the active
        // format alone.
        return refusesLock_ ? SourceStatus::failure("busy") : SourceStatus::ok();
    }
    SourceStatus startDevice() override { return SourceStatus::ok(); }
    void stopDevice() override {}

private:
    bool refusesLock_;
};

CameraFormat fmt(int w, int h, double maxRate = 30, bool multiCam = true)
{
    return {w, h, multiCam, {{1, maxRate}}};
}

// The defaults describe a complete, willing set of devices, so a test names only what differs.
// Designated initialisers must follow declaration order, so moving a field can break the tests
// that name several of them.
struct Devices {
    bool back = true;
    bool front = true;
    bool microphone = true;
    bool frontMultiCam = true;
    bool frontRefusesLock = false;
    bool frontFailsToStart = false;
    bool backRefusesLock = false;
};

// The preferences belong to the fixture and so outlive the coordinators that tests hold as locals.
// Tests may change them after make(): the rotation test flips the tablet setting on a configured
// coordinator and expects the new value to count.
class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Numbers the files coordinator1.ini, coordinator2.ini and so on, so that a value stored
        // by one test is not read by the next one in the same process.
        static int counter = 0;
        preferences = std::make_unique<Preferences>(
            QString::fromStdString(test::sandbox() + "/coordinator" + std::to_string(++counter) + ".ini"));
        // The mirroring test relies on these defaults: it expects front mirroring to be on without
        // having stored anything.
        preferences->registerDefaults(prefs::launchDefaults());
    }

    // Builds the cameras first, then a directory that shares them with the fixture. A second call
    // in the same test replaces back or front only if that camera is asked for; for an absent one
    // the member keeps the camera of the earlier call.
    std::unique_ptr<CaptureSessionCoordinator> make(const Devices& s)
    {
        std::vector<std::shared_ptr<CameraSource>> cameras;
        if (s.back) {
            SyntheticCamera::Options o{CameraPosition::back};
            o.refusesConfigurationLock = s.backRefusesLock;
            back = std::make_shared<SyntheticCamera>(o);
            cameras.push_back(back);
        }
        if (s.front) {
            SyntheticCamera::Options o{CameraPosition::front};
            o.isMultiCamSupported = s.frontMultiCam;
            o.refusesConfigurationLock = s.frontRefusesLock;
            o.failsToStart = s.frontFailsToStart;
            front = std::make_shared<SyntheticCamera>(o);
            cameras.push_back(front);
        }
        std::vector<std::shared_ptr<MicrophoneSource>> microphones;
        if (s.microphone)
            microphones.push_back(std::make_shared<SyntheticMicrophone>());
        // Either list may be empty here; a missing camera or microphone is expressed by its
        // absence, not by a null entry.
        return std::make_unique<CaptureSessionCoordinator>(
            std::make_shared<CaptureDeviceDirectory>(std::move(cameras), std::move(microphones)), *preferences);
    }

    std::unique_ptr<Preferences> preferences;
    // Null until make() has created the camera. Tests use it to see what reached the device
    // itself, such as the active format, the torch or a running zoom ramp.
    std::shared_ptr<SyntheticCamera> back;
    std::shared_ptr<SyntheticCamera> front;
};

// Shape outranks size: 1920x1440 has more pixels than 1920x1080 but is 4:3, so it comes after even
// 1280x720. The 4032x3024 format lacks multi-camera support and is dropped, which is why five
// formats give four results.
TEST(MultiCamFormat, SortPutsSixteenByNineFirstThenLargerArea)
{
    const std::vector<CameraFormat> formats = {fmt(1920, 1080), fmt(1920, 1440), fmt(3840, 2160), fmt(1280, 720),
                                               fmt(4032, 3024, 30, false)};
    const auto sorted = CaptureSessionCoordinator::sortedMultiCamFormats(formats);
    const std::vector<std::pair<int, int>> expected = {{3840, 2160}, {1920, 1080}, {1280, 720}, {1920, 1440}};
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(std::make_pair(sorted[i].width, sorted[i].height), expected[i]) << i;

    Preferences prefs(QString::fromStdString(test::sandbox() + "/formats.ini"));
    // Format selection works on the camera passed to it, so this coordinator gets no device
    // directory.
    CaptureSessionCoordinator coordinator(nullptr, prefs);
    FormatCamera camera(formats);
    ASSERT_TRUE(coordinator.selectMultiCamFormat(camera, "Back"));
    // Selection does not simply take the head of the sorted list. 3840x2160 sorts first but
    // exceeds 1920x1080, so the next entry, which fits, is chosen.
    EXPECT_EQ(camera.activeFormat(), formats[0]) << camera.activeFormat().toString();
}

TEST(MultiCamFormat, FrameRateIsCappedAtThirtyAndAtLeastOne)
{
    struct Case {
        std::vector<CameraFormat> formats;
        int expectedRate;
    };
    // A rate of 60 is cut to 30, 24 stays, 29.97 becomes 30 rather than being truncated to 29, and
    // 0.4 is raised to 1. In the last row both sizes are 16:9 and too large, so the larger wins
    // with its own limit of 15, although the smaller one could run at 30.
    const Case cases[] = {
        {{fmt(1920, 1080, 60)}, 30},
        {{fmt(1920, 1080, 24)}, 24},
        {{fmt(1920, 1080, 29.97)}, 30},
        {{fmt(1280, 720, 0.4)}, 1},
        // Nothing at most 1920×1080: the first candidate (largest 16:9) is taken.
        {{fmt(3840, 2160, 15), fmt(2560, 1440, 60)}, 15},
    };
    Preferences prefs(QString::fromStdString(test::sandbox() + "/rates.ini"));
    CaptureSessionCoordinator coordinator(nullptr, prefs);
    for (const auto& c : cases) {
        FormatCamera camera(c.formats);
        ASSERT_TRUE(coordinator.selectMultiCamFormat(camera, "Back"));
        // The shortest and longest frame durations must be equal, which pins the rate: 1/24 s for
        // both in the 24 fps case.
        EXPECT_EQ(camera.activeVideoMinFrameDuration(), (MediaTime{1, c.expectedRate})) << c.formats[0].toString();
        EXPECT_EQ(camera.activeVideoMaxFrameDuration(), (MediaTime{1, c.expectedRate})) << c.formats[0].toString();
    }
    // With no multi-camera format there is no candidate, and the selection reports failure.
    FormatCamera noMultiCam({fmt(1920, 1080, 30, false)});
    EXPECT_FALSE(coordinator.selectMultiCamFormat(noMultiCam, "Back"));
    // The smaller format is listed first so that a change would show: a selection that went
    // through would have moved the camera to 1920x1080.
    FormatCamera refusing({fmt(1280, 720), fmt(1920, 1080)}, /*refusesLock=*/true);
    EXPECT_FALSE(coordinator.selectMultiCamFormat(refusing, "Front"));
    EXPECT_EQ(refusing.activeFormat().width, 1280) << "unchanged";
}

// Two cameras run together only if the front one exists, has a multi-camera format and accepts it;
// failing any of these, the back camera runs alone. A missing microphone removes the audio input
// but leaves the mode as it is.
TEST_F(CoordinatorTest, ConfigurationModesAndAttachedMovies)
{
    struct Case {
        const char* name;
        Devices devices;
        bool sidecarsInMultiCam;
        Mode mode;
        bool backMovie;
        bool frontMovie;
        bool frontPreview;
        bool audio;
        // Defaults to false so that rows can leave it out; one row sets it, to get the back
        // camera's own movie in single mode.
        bool sidecarInSingle = false;
    };
    // With one camera the composed movie is that camera; its own movie is recorded only when asked for.
    const Case cases[] = {
        {"both cameras", {}, false, Mode::multiCam, false, false, true, true},
        {"both cameras, sidecars allowed", {}, true, Mode::multiCam, true, true, true, true},
        {"front camera missing", {.front = false}, false, Mode::singleBack, false, false, false, true},
        {"front camera missing, its own movie asked for", {.front = false}, false, Mode::singleBack, true, false, false, true, true},
        {"front camera without multi-camera formats", {.frontMultiCam = false}, false, Mode::singleBack, false, false, false, true},
        {"front camera refuses its format", {.frontRefusesLock = true}, false, Mode::singleBack, false, false, false, true},
        {"no microphone", {.microphone = false}, false, Mode::multiCam, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto coordinator = make(c.devices);
        // Both switches are set before configure(), because the movie attachments are read
        // straight after it.
        coordinator->setAllowSidecarMoviesInMultiCam(c.sidecarsInMultiCam);
        coordinator->setAllowSidecarMovieInSingleCamera(c.sidecarInSingle);
        EXPECT_EQ(coordinator->configure(), c.mode);
        EXPECT_EQ(coordinator->mode(), c.mode);
        EXPECT_EQ(coordinator->isBackMovieAttached(), c.backMovie);
        EXPECT_EQ(coordinator->isFrontMovieAttached(), c.frontMovie);
        EXPECT_TRUE(coordinator->backInput());
        EXPECT_TRUE(coordinator->backPreviewLayer());
        EXPECT_EQ(coordinator->frontPreviewLayer() != nullptr, c.frontPreview);
        // In these cases the front input and the front output's place in the session go together
        // with multi-camera mode, whichever reason removed the front camera.
        EXPECT_EQ(coordinator->frontInput() != nullptr, c.mode == Mode::multiCam);
        EXPECT_EQ(coordinator->audioInput() != nullptr, c.audio);
        EXPECT_TRUE(coordinator->session().containsOutput(coordinator->backVideoOutput().get()));
        EXPECT_EQ(coordinator->session().containsOutput(coordinator->frontVideoOutput().get()), c.mode == Mode::multiCam);
    }
}

// A lone front camera is not moved into the back slot: the back input and back preview stay null,
// and callers must be ready for that.
TEST_F(CoordinatorTest, AFrontCameraAloneRunsInTheFrontSlot)
{
    auto coordinator = make({.back = false, .front = true});
    EXPECT_EQ(coordinator->configure(), Mode::singleFront);
    EXPECT_FALSE(coordinator->backInput());
    EXPECT_TRUE(coordinator->frontInput());
    EXPECT_TRUE(coordinator->frontPreviewLayer());
    EXPECT_FALSE(coordinator->backPreviewLayer());
    EXPECT_TRUE(coordinator->session().containsOutput(coordinator->frontVideoOutput().get()));
    coordinator->start();
    coordinator->stop();
    // A side without an input reports the range 1 to 1 instead of failing.
    EXPECT_EQ(coordinator->zoomRange(CameraPosition::back), (std::pair<double, double>{1, 1}));
}

// The front camera accepts its configuration and fails only when started, so configure() still
// reports multi-camera mode. The change to the back camera has to happen inside start(), with one
// call of the mode handler.
TEST_F(CoordinatorTest, FrontCameraThatFailsToStartFallsBackToTheBackCamera)
{
    auto coordinator = make({.frontFailsToStart = true});
    ASSERT_EQ(coordinator->configure(), Mode::multiCam);
    std::vector<Mode> changes;
    coordinator->setModeChangedHandler([&](Mode m) { changes.push_back(m); });
    SerialQueue queue("back.frame.queue");
    test::FrameLog frames(&queue);
    // Installed before start(), so the frames counted later also show that the handler survives
    // the fallback.
    coordinator->backVideoOutput()->setSampleBufferHandler([&](const VideoFrame& f) { frames.add(f); }, &queue);
    log::captureForTests(true);
    // Throws away lines from configure() and earlier, leaving only what start() and stop() write.
    log::takeCaptured();
    coordinator->start();
    EXPECT_EQ(coordinator->mode(), Mode::singleBack);
    EXPECT_EQ(changes, std::vector<Mode>{Mode::singleBack});
    EXPECT_FALSE(coordinator->isBackMovieAttached()) << "the composed movie is the back camera alone";
    EXPECT_FALSE(coordinator->isFrontMovieAttached());
    EXPECT_FALSE(coordinator->frontInput());
    EXPECT_TRUE(test::waitUntil([&] { return frames.count() >= 3; })) << "the back camera runs";
    coordinator->stop();
    // Locals are destroyed in reverse order, so the queue and the frame log go before the
    // coordinator. Stopping and then waiting behind the deliveries already queued lets handlers
    // that refer to them finish first.
    queue.sync([] {});
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    // Looks for a substring, so whatever else a log line carries does not matter.
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Falling back to the back camera alone"));
    EXPECT_TRUE(has("Capture session started"));
    EXPECT_TRUE(has("Capture session stopped"));
}

TEST_F(CoordinatorTest, MultiCamDeliversPortraitFramesAndAudioOnTheirQueues)
{
    auto coordinator = make({});
    ASSERT_EQ(coordinator->configure(), Mode::multiCam);
    // The camera itself stays landscape at 1920x1080; the delivered frames checked below are 1080
    // wide and 1920 high, so the turn to portrait happens after the device.
    EXPECT_EQ(back->activeFormat().width, 1920);
    EXPECT_EQ(back->activeFormat().height, 1080);
    EXPECT_EQ(back->activeVideoMinFrameDuration(), (MediaTime{1, 30}));
    SerialQueue backQueue("back.frame.queue"), frontQueue("front.frame.queue"), audioQueue("pip.audio.queue");
    test::FrameLog backFrames(&backQueue), frontFrames(&frontQueue);
    std::atomic<int> chunks{0};
    coordinator->backVideoOutput()->setSampleBufferHandler([&](const VideoFrame& f) { backFrames.add(f); }, &backQueue);
    coordinator->frontVideoOutput()->setSampleBufferHandler([&](const VideoFrame& f) { frontFrames.add(f); }, &frontQueue);
    coordinator->audioDataOutput()->setSampleBufferHandler(
        [&](const AudioChunkRef&) {
            // A chunk that arrives off its queue is not counted, so wrong delivery shows up as the
            // wait below running out. The counter is atomic because the test thread reads it while
            // the queue adds to it.
            if (audioQueue.isCurrent())
                ++chunks;
        },
        &audioQueue);
    log::captureForTests(true);
    log::takeCaptured();
    coordinator->start();
    coordinator->start(); // already running: no second line
    ASSERT_TRUE(test::waitUntil([&] { return backFrames.count() >= 3 && frontFrames.count() >= 3 && chunks >= 3; }));
    coordinator->stop();
    // A repeated stop() must be silent as well; the count of stop lines below has to be exactly
    // one.
    coordinator->stop();
    // Lets frames already queued reach their logs before the logs are examined.
    backQueue.sync([] {});
    frontQueue.sync([] {});
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("Capture session started") != std::string::npos; }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("Capture session stopped") != std::string::npos; }), 1);
    for (auto* log : {&backFrames, &frontFrames}) {
        EXPECT_FALSE(log->offQueue);
        for (const auto& frame : log->snapshot()) {
            EXPECT_EQ(frame.width, 1080);
            EXPECT_EQ(frame.height, 1920);
        }
    }
    // The preview layers show portrait frames too.
    const auto preview = coordinator->backPreviewLayer()->latestFrame();
    // The layer still has its last frame after stop().
    ASSERT_TRUE(preview.buffer);
    EXPECT_EQ(preview.buffer->width(), 1080);
}

// The back camera's range is 1 to 6, and requests outside it are clamped, not refused: 10 gives 6,
// while 0.5 and -3 give 1.
TEST_F(CoordinatorTest, ZoomClampsRampsAndResets)
{
    auto coordinator = make({});
    coordinator->configure();
    EXPECT_EQ(coordinator->zoomRange(CameraPosition::back), (std::pair<double, double>{1, 6}));
    struct Case {
        double factor;
        double expected;
    };
    // With 0 as the last argument the new factor can be read back at once, without waiting.
    for (const auto& c : {Case{10, 6}, Case{0.5, 1}, Case{2.5, 2.5}, Case{-3, 1}}) {
        coordinator->setZoom(c.factor, CameraPosition::back, 0);
        EXPECT_DOUBLE_EQ(coordinator->currentZoom(CameraPosition::back), c.expected) << c.factor;
    }
    // A nonzero last argument starts a ramp instead. It sets out from 1, left by the final case
    // above, so the target of 4 is reached only after a while and has to be waited for.
    coordinator->setZoom(4, CameraPosition::back, 6);
    EXPECT_TRUE(back->isRampingVideoZoom());
    EXPECT_TRUE(test::waitUntil([&] { return coordinator->currentZoom(CameraPosition::back) == 4; }, 3000));
    // The reset takes effect at once, with no ramp left running.
    coordinator->resetZoom(CameraPosition::back);
    EXPECT_DOUBLE_EQ(coordinator->currentZoom(CameraPosition::back), 1);
    EXPECT_FALSE(back->isRampingVideoZoom());

    // Without an input: (1, 1), factor 1, and nothing happens.
    auto single = make({.front = false});
    single->configure();
    EXPECT_EQ(single->zoomRange(CameraPosition::front), (std::pair<double, double>{1, 1}));
    EXPECT_DOUBLE_EQ(single->currentZoom(CameraPosition::front), 1);
    single->setZoom(3, CameraPosition::front, 0);
    single->resetZoom(CameraPosition::front);
}

// A back camera that refuses its lock still ends up in single mode, whereas a refusing front
// camera is left out. Later calls that need the lock leave zoom and torch as they were.
TEST_F(CoordinatorTest, LockFailuresChangeNothingAndOnlyZoomResetPrints)
{
    auto coordinator = make({.front = false, .backRefusesLock = true});
    ASSERT_EQ(coordinator->configure(), Mode::singleBack);
    testing::internal::CaptureStdout();
    coordinator->setZoom(3, CameraPosition::back, 0);
    coordinator->setTorch(back.get(), FlashMode::on);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(coordinator->currentZoom(CameraPosition::back), 1);
    EXPECT_EQ(back->torchMode(), TorchMode::off);
    // Captured separately from the two silent calls, so the whole output can be compared with the
    // one expected message.
    testing::internal::CaptureStdout();
    coordinator->resetZoom(CameraPosition::back);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to lock camera for zoom reset: the synthetic camera refuses configuration\n");
}

TEST_F(CoordinatorTest, TorchFollowsTheFlashMode)
{
    auto coordinator = make({});
    coordinator->configure();
    struct Case {
        FlashMode mode;
        TorchMode torch;
        float level;
    };
    // On comes first so that the other two cases start from a lit torch or follow one: the level
    // has to drop from 1 back to 0 for automatic.
    for (const auto& c : {Case{FlashMode::on, TorchMode::on, 1.0f}, Case{FlashMode::automatic, TorchMode::automatic, 0.0f},
                          Case{FlashMode::off, TorchMode::off, 0.0f}}) {
        coordinator->setTorch(back.get(), c.mode);
        EXPECT_EQ(back->torchMode(), c.torch) << flashModeRawValue(c.mode);
        EXPECT_FLOAT_EQ(back->torchLevel(), c.level) << flashModeRawValue(c.mode);
    }
    // A camera without a torch, or none at all: nothing happens.
    coordinator->setTorch(front.get(), FlashMode::on);
    EXPECT_EQ(front->torchMode(), TorchMode::off);
    // Passes if it returns; there is no state to check without a camera.
    coordinator->setTorch(nullptr, FlashMode::on);
}

// The interface orientation decides whenever it is known: portrait with the device in
// landscapeLeft gives 0. Only an unknown interface falls back to the device, where left and right
// have opposite signs: landscapeLeft is -pi/2 for the interface but pi/2 for the device. Face up
// or unknown gives 0.
TEST_F(CoordinatorTest, RotationOnPhoneAndTablet)
{
    constexpr double pi = std::numbers::pi;
    struct Case {
        Orientation interface;
        DeviceOrientation device;
        double tabletAngle; // a phone gets the negated angle
    };
    const Case cases[] = {
        {Orientation::portrait, DeviceOrientation::landscapeLeft, 0},
        {Orientation::portraitUpsideDown, DeviceOrientation::unknown, pi},
        {Orientation::landscapeLeft, DeviceOrientation::unknown, -pi / 2},
        {Orientation::landscapeRight, DeviceOrientation::unknown, pi / 2},
        {Orientation::unknown, DeviceOrientation::portraitUpsideDown, pi},
        {Orientation::unknown, DeviceOrientation::landscapeLeft, pi / 2},
        {Orientation::unknown, DeviceOrientation::landscapeRight, -pi / 2},
        {Orientation::unknown, DeviceOrientation::faceUp, 0},
        {Orientation::unknown, DeviceOrientation::unknown, 0},
    };
    auto coordinator = make({});
    coordinator->configure();
    for (bool tablet : {false, true}) {
        // Changed on a coordinator that is already configured, so the angle must follow the
        // current preference.
        preferences->setBool(CaptureSessionCoordinator::isTabletPreferenceKey, tablet);
        for (const auto& c : cases) {
            coordinator->setDeviceOrientationProvider([&] { return c.device; });
            // Upside down is pi on a tablet and -pi on a phone. Negating 0 gives -0.0, which the
            // comparison treats as equal to 0.
            const double expected = tablet ? c.tabletAngle : -c.tabletAngle;
            EXPECT_DOUBLE_EQ(coordinator->rotationAngle(c.interface), expected)
                << "tablet=" << tablet << " interface=" << static_cast<int>(c.interface) << " device=" << static_cast<int>(c.device);
        }
    }
    preferences->setBool(CaptureSessionCoordinator::isTabletPreferenceKey, false);
    coordinator->updatePreviewGravity(false);
    // The return value is in degrees while the layers hold radians: landscapeRight is pi/2 on a
    // tablet, hence -pi/2, or -90, on a phone.
    EXPECT_EQ(coordinator->applyPreviewRotation(Orientation::landscapeRight), -90);
    for (const auto& layer : {coordinator->backPreviewLayer(), coordinator->frontPreviewLayer()}) {
        EXPECT_DOUBLE_EQ(layer->transformRotation(), -pi / 2);
        // Gravity for a full back picture leaves the front layer at resizeAspect, as the next test
        // shows, so it is the rotation call that must bring both layers to resizeAspectFill.
        EXPECT_EQ(layer->videoGravity(), VideoGravity::resizeAspectFill);
    }
}

TEST_F(CoordinatorTest, GravityAndFrontMirroring)
{
    auto coordinator = make({.front = true});
    // Readable before configure(), when there is no front connection yet.
    EXPECT_TRUE(coordinator->frontMirroringEnabled()) << "from the stored preference (default on)";
    coordinator->configure();
    for (bool frontFull : {false, true}) {
        coordinator->updatePreviewGravity(frontFull);
        // The full-size picture fills its area and may be cropped, while the small one is shown
        // whole; swapping the cameras must swap both settings.
        auto main = frontFull ? coordinator->frontPreviewLayer() : coordinator->backPreviewLayer();
        auto pip = frontFull ? coordinator->backPreviewLayer() : coordinator->frontPreviewLayer();
        EXPECT_EQ(main->videoGravity(), VideoGravity::resizeAspectFill);
        EXPECT_EQ(pip->videoGravity(), VideoGravity::resizeAspect);
    }
    // Fetched once and checked again after setFrontMirroring(), so the change has to reach the
    // existing connection.
    auto frontPreview = coordinator->frontPreviewLayer()->connection(MediaType::video);
    ASSERT_TRUE(frontPreview);
    EXPECT_TRUE(frontPreview->isVideoMirrored());
    EXPECT_FALSE(coordinator->frontVideoOutput()->connection(MediaType::video)->isVideoMirrored()) << "frames never mirrored";
    log::captureForTests(true);
    log::takeCaptured();
    coordinator->setFrontMirroring(false);
    const auto lines = log::takeCaptured();
    log::captureForTests(false);
    EXPECT_FALSE(frontPreview->isVideoMirrored());
    EXPECT_FALSE(coordinator->frontMirroringEnabled());
    // Must stop the test when nothing was logged, because back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Front mirroring updated enabled=false"), std::string::npos) << lines.back();
}

} // namespace
