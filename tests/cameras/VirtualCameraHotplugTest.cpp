// Real cameras that come and go: virtual PipeWire cameras of the rig
// (scripts/virtual-devices) plugged in and unplugged under a running session
// with a synthetic second camera. The cases are named like the rig's
// conformance cases (.../Gst...), so they run in its one serial process with
// its one rig.
#include "CameraBackends.h"

#include "core/capture/CameraEngine.h"
#include "core/capture/CaptureSessionCoordinator.h"
#include "platform/Preferences.h"
#include "platform/camera/GstCamera.h"
#include "platform/camera/SourceFactory.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestrel;
using namespace std::chrono_literals;

namespace {

// Keeps the paths of finished composed movies, so a case can wait for one and then check the file
// on disk. The separate back and front movies are ignored, as no case here looks at them.
class RecordingDelegate : public CameraEngineDelegate {
public:
    std::vector<QString> composed;
    void cameraEngineDidFinishComposedMovie(const QString& path) override { composed.push_back(path); }
    void cameraEngineDidFinishBackMovie(const QString&) override {}
    void cameraEngineDidFinishFrontMovie(const QString&) override {}
};

// The back camera a rig camera by its id (waited for when absent), the front
// one synthetic, no microphone; and the longest the main thread went
// without answering a timer while the case ran.
struct Session {
    // Builds everything but does not start the engine: each case calls startSession() itself, so
    // it can first check the state before the start. The heartbeat runs from here on, so the start
    // is measured too.
    explicit Session(const std::string& backId, const char* name)
    {
        const QString file = test::freshPreferencesFile("hotplug", name);
        prefs = std::make_unique<Preferences>(file);
        SourceFactory::Choice choice;
        choice.back = {SourceSpec::Kind::gst, backId};
        choice.front = {SourceSpec::Kind::synthetic, {}};
        choice.microphone = {SourceSpec::Kind::none, {}};
        // Lets the session be built while the back camera is still unplugged, which the "CamLate"
        // case depends on.
        choice.missingCamera = SourceFactory::Choice::MissingCamera::await;
        std::string error;
        devices = SourceFactory::build(choice, error);
        EXPECT_TRUE(devices) << error;
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        CameraEngine::Options options;
        options.finishDelaySeconds = 0.05;
        options.writer.speed = H264Encoder::Speed::ultrafast;
        options.missingAfter = 1000ms;
        engine = std::make_unique<CameraEngine>(coordinator, SizeF{390, 844}, options);
        engine->setDelegate(delegate);
        // A beat is due every 50 ms on the thread that runs the case. If that thread blocks for
        // 1200 ms, the next beat comes late and records a gap of at least that long, which breaks
        // the cases' limit of 1000.
        heartbeat.setInterval(50);
        QObject::connect(&heartbeat, &QTimer::timeout, [this] {
            // What the screen reads of the session on every check.
            (void)coordinator->session().isRunning();
            (void)engine->cameraStatuses();
            // An invalid timer means there is no earlier beat to measure from: at the first beat,
            // and at the first one after outsideTheMeasure(). Such a beat records no gap and only
            // starts the next measurement.
            if (sinceBeat.isValid())
                longestGapMs = std::max(longestGapMs, sinceBeat.elapsed());
            sinceBeat.restart();
        });
        heartbeat.start();
    }
    // The rig's own commands block this thread; those waits are not the session's.
    template <typename F>
    auto outsideTheMeasure(F&& work)
    {
        // Drops the stretch since the last beat. The second call, after the work, does the same
        // for a beat that fired during it. The work has to return a value, because its result is
        // stored before it is handed back.
        sinceBeat.invalidate();
        auto result = work();
        sinceBeat.invalidate();
        return result;
    }

    ~Session()
    {
        // The heartbeat's lambda uses the engine and the coordinator, so it stops before either
        // goes. The engine is then destroyed here, while the delegate, coordinator and preferences
        // still exist. This also runs when an ASSERT leaves the case early.
        heartbeat.stop();
        engine->stopSession();
        engine.reset();
    }

    // Declared first and so destroyed last: the coordinator is constructed from a reference to
    // these preferences.
    std::unique_ptr<Preferences> prefs;
    std::shared_ptr<CaptureDeviceDirectory> devices;
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::unique_ptr<CameraEngine> engine;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    QTimer heartbeat;
    QElapsedTimer sinceBeat;
    // Grows only when a beat arrives, so a stall counts once the event loop runs again.
    qint64 longestGapMs = 0;
};

// The int parameter is never read; it exists so that the suite below can give its cases a name
// ending in GstYuy2.
class VirtualCameraHotplug : public ::testing::TestWithParam<int> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Rig, VirtualCameraHotplug, ::testing::Values(0),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("GstYuy2"); });

TEST_P(VirtualCameraHotplug, ACameraMissingAtLaunchIsTakenInOncePluggedIn)
{
    std::string why;
    if (!test::startVirtualDevices(why))
        KESTREL_MISSING_REAL_PART() << why;
    Session s("CamLate", "late");
    ASSERT_TRUE(s.devices);
    auto* back = s.devices->cameras().front().get();
    ASSERT_EQ(back->uniqueId(), "gst:CamLate");
    EXPECT_FALSE(back->isPresent());

    s.engine->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->compositionState().gotFront; }, 20000)) << "the other camera previews";
    EXPECT_EQ(s.coordinator->mode(), CaptureSessionCoordinator::Mode::multiCam) << "the missing camera keeps its place";
    auto cameras = s.engine->cameraStatuses();
    // A missing camera still counts as configured, and the one delivering below is the synthetic
    // front camera.
    EXPECT_TRUE(cameras.back.configured && cameras.back.missing && !cameras.back.connected);
    EXPECT_EQ(cameras.back.name, "CamLate");
    EXPECT_EQ(cameras.delivering(), 1);

    ASSERT_TRUE(s.outsideTheMeasure([&] { return test::plugVirtualCamera("CamLate", why); })) << why;
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->compositionState().gotBack; }, 30000))
        << "the camera plugged in was taken into the session";
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->cameraStatuses().delivering() == 2; }, 10000));
    // Shows that the camera came in through the session's recovery.
    EXPECT_GE(s.coordinator->session().recoveryCounts().successes, 1);
    EXPECT_LT(s.longestGapMs, 1000) << "the main thread waited for a device";
}

TEST_P(VirtualCameraHotplug, AnUnpluggedCameraLeavesTheOtherRecordingAndIsStartedAgainOnceBack)
{
    std::string why;
    if (!test::startVirtualDevices(why))
        KESTREL_MISSING_REAL_PART() << why;
    ASSERT_TRUE(test::plugVirtualCamera("CamHot", why)) << why;
    Session s("CamHot", "hot");
    ASSERT_TRUE(s.devices);
    s.engine->startSession();
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->cameraStatuses().delivering() == 2 && s.engine->compositionState().gotBack; }, 30000));

    s.outsideTheMeasure([] {
        test::unplugVirtualDevice("CamHot");
        // Only there to give outsideTheMeasure() a result to return.
        return true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->cameraStatuses().back.missing; }, 20000));
    EXPECT_FALSE(s.engine->cameraStatuses().front.missing) << "the other camera runs on";

    // A recording now is the other camera's picture alone, and is finished.
    s.engine->startRecording();
    // The back camera is missing by now, so these ten frames show that the writer advances without
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return s.engine->writer().stats().framesAppended >= 10; }, 30000));
    s.engine->stopRecording();
    // The movie is reported through the delegate some time after stopRecording(), so the path is
    // waited for before front() is read.
    ASSERT_TRUE(test::waitUntil([&] { return !s.delegate->composed.empty(); }, 30000));
    EXPECT_TRUE(QFile::exists(s.delegate->composed.front()));

    ASSERT_TRUE(s.outsideTheMeasure([&] { return test::plugVirtualCamera("CamHot", why); })) << why;
    ASSERT_TRUE(test::waitUntil([&] {
        // One snapshot per check, so both flags describe the same moment. gotBack was already seen
        // true before the unplugging, so it is not what is waited for here.
        const auto cameras = s.engine->cameraStatuses();
        return cameras.back.connected && !cameras.back.missing;
    }, 40000)) << "delivering again once back";
    EXPECT_LT(s.longestGapMs, 1000) << "the main thread waited for a device";
}
