// The session controller on its own: an engine over a synthetic camera, a
// private audio session, and hooks that record what it asks of the rest of
// the screen.
#include "StoreFixture.h"

#include "features/camera/CameraSessionController.h"
#include "platform/audio/AudioSession.h"

using namespace kestrel;
using namespace kestrel::test;
using Reason = CameraSessionController::SessionStopReason;

namespace {

// Builds a controller over synthetic devices and checks what it asks of its surroundings. The
// hooks write each request into one shared list, calls, and answer questions about streaming and
// recording from plain flags that the tests set. A test sets the flags, triggers an event and
// compares the list, whose order matters. The stopLive hook keeps the continuation it is given in
// streamEnded instead of running it, so the test decides when the stream is over.
class SessionController : public ::testing::Test {
protected:
    void SetUp() override
    {
        log::captureForTests(true);
        prefs = std::make_unique<Preferences>(freshTestFolder("controller") + QStringLiteral("/prefs.ini"));
        prefs->registerDefaults(prefs::launchDefaults());
        auto path = std::make_unique<ScriptedPath>();
        // The raw pointer is taken before the move, since path is empty afterwards. The monitor
        // owns the object, so networkPath is valid only as long as network lives.
        networkPath = path.get();
        network = std::make_unique<NetworkMonitor>(std::move(path));
        // Tests start from a reachable network, so a later loss is a real change.
        ASSERT_TRUE(waitUntil([&] { return network->isSatisfied(); }));
        auto devices = std::make_shared<CaptureDeviceDirectory>(
            std::vector<std::shared_ptr<CameraSource>>{
                std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back))},
            std::vector<std::shared_ptr<MicrophoneSource>>{std::make_shared<SyntheticMicrophone>()});
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        engine = std::make_shared<CameraEngine>(coordinator, SizeF{390, 844});

        CameraSessionController::Services services;
        services.coordinator = coordinator;
        services.engine = engine;
        services.lifecycle = std::make_unique<CaptureLifecycleCoordinator>(center, thermal, nullptr);
        services.permissions = permissions;
        services.preferences = prefs.get();
        // The controller gets plain pointers to the fixture's members, here and for preferences,
        // audio and network, so they must outlive it.
        services.notificationCenter = &center;
        services.audioSession = &audio;
        services.networkMonitor = network.get();
        // Returning the key unchanged lets the tests compare alerts by key, without any
        // translation loaded.
        services.localized = [](const QString& key) { return key; };
        CameraSessionController::Hooks hooks;
        hooks.sessionWillStart = [this] { calls.push_back("willStart"); };
        hooks.sessionDidStart = [this] { calls.push_back("didStart"); };
        hooks.isStreaming = [this] { return streaming; };
        hooks.isRecording = [this] { return recording; };
        hooks.stopRecording = [this] {
            calls.push_back("stopRecording");
            recording = false;
        };
        // The flag drops before the continuation runs, so a controller that asks again from inside
        // it finds no stream.
        hooks.stopLive = [this](std::function<void()> then) {
            calls.push_back("stopLive");
            streaming = false;
            streamEnded = std::move(then); // the stream ends when the test says
        };
        hooks.raiseLiveAlert = [this](const QString& message) {
            calls.push_back("alert " + message.toStdString());
        };
        controller = std::make_unique<CameraSessionController>(std::move(services), std::move(hooks), true);
        controller->startObserving();
    }

    void TearDown() override
    {
        // The controller goes first because its hooks capture this fixture and its services point
        // into it. Resetting it again after a test has already done so has no effect.
        controller.reset();
        engine.reset();
        log::captureForTests(false);
    }

    // The condition is never met, so waitUntil runs for its whole timeout.
    static void settle(int ms) { waitUntil([] { return false; }, ms); }

    std::unique_ptr<Preferences> prefs;
    ScriptedPath* networkPath = nullptr;
    std::unique_ptr<NetworkMonitor> network;
    NotificationCenter center;
    FakeThermal thermal;
    AudioSession audio;
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::shared_ptr<CameraEngine> engine;
    std::unique_ptr<CameraSessionController> controller;
    std::vector<std::string> calls;
    bool streaming = false;
    bool recording = false;
    // Empty until the stopLive hook has run, so asserting that it is set also proves that a stop
    // was requested.
    std::function<void()> streamEnded;
};

} // namespace

TEST_F(SessionController, StartRunsTheLayoutHooksAroundTheEngineStartAndUsesItsOwnAudioSession)
{
    // Set before startSession, because the check below expects the start to have passed the
    // setting on to the audio session.
    prefs->setBool(QString::fromLatin1(prefs::noiseCancellationEnabled), true);
    // The shared session belongs to the whole process, so its state is compared with what it was
    // before and not assumed to be inactive.
    const bool sharedBefore = AudioSession::shared().state().active;
    controller->startSession();
    // Compared right after startSession returns: both hooks have run by then, while the session
    // itself may still be coming up and is polled for below.
    EXPECT_EQ(calls, (std::vector<std::string>{"willStart", "didStart"}));
    EXPECT_TRUE(audio.noiseSuppressionWanted()) << "the session's audio goes to the given audio session";
    EXPECT_EQ(AudioSession::shared().state().active, sharedBefore) << "the shared one is left alone";
    EXPECT_TRUE(waitUntil([&] { return controller->isSessionRunning(); }, 10000));
    controller->stopSession(Reason::userStop);
    EXPECT_FALSE(audio.state().active);
    EXPECT_TRUE(waitUntil([&] { return !controller->isSessionRunning(); }, 10000));
}

// What stopCapture asks for, by what is going on: a stream ends first and the
// session stop and the alert wait for it; a recording ends at once.
TEST_F(SessionController, StopCapture)
{
    struct Case {
        const char* name;
        bool streaming, recording;
        std::vector<std::string> atOnce;    // calls before the stream has ended
        std::vector<std::string> afterEnd;  // calls once it has
    };
    // In the streaming row a recording runs too, yet only stopLive is called at first. The
    // controller does not stop the recording itself, and the alert is added once the stream has
    // ended. afterEnd lists the whole sequence, because calls is not cleared in between.
    const Case cases[] = {
        {"streaming", true, true, {"stopLive"}, {"stopLive", "alert camera.alert.thermal_stopped"}},
        {"recording", false, true, {"stopRecording", "alert camera.alert.thermal_stopped"}, {}},
        {"idle", false, false, {"alert camera.alert.thermal_stopped"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->startSession();
        // Drops the willStart and didStart entries of the start above.
        calls.clear();
        streaming = c.streaming;
        recording = c.recording;
        controller->handleThermalState(ThermalState::critical);
        EXPECT_EQ(calls, c.atOnce);
        if (c.streaming) {
            EXPECT_EQ(controller->lastSessionStopReason(), Reason::userStop) << "the session waits for the stream";
            ASSERT_TRUE(streamEnded);
            // The exchange empties streamEnded before the call, so a later row can't mistake this
            // continuation for its own.
            std::exchange(streamEnded, nullptr)();
            EXPECT_EQ(calls, c.afterEnd);
        }
        EXPECT_EQ(controller->lastSessionStopReason(), Reason::thermal);
    }
}

// Reachability arrives through the monitor's typed signal, one turn later.
TEST_F(SessionController, LosingTheNetworkEndsOnlyAStream)
{
    using Path = network::NetworkPath::Status;
    struct Case {
        const char* name;
        bool streaming;
        Path path;
        bool stops;
    };
    const Case cases[] = {
        {"lost while streaming", true, Path::unsatisfied, true},
        {"needs a connection while streaming", true, Path::requiresConnection, true},
        {"lost while not streaming", false, Path::unsatisfied, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        networkPath->send(Path::satisfied);
        ASSERT_TRUE(waitUntil([&] { return network->isSatisfied(); }));
        // Lets a signal still pending from the return to satisfied arrive before the list is
        // cleared.
        settle(0);
        calls.clear();
        streaming = c.streaming;
        networkPath->send(c.path);
        ASSERT_TRUE(waitUntil([&] { return !network->isSatisfied(); }));
        // isSatisfied turns false before the controller hears of it, so the controller needs this
        // time to react. In the row without a stream it also gives an unwanted stop the chance to
        // appear.
        settle(20);
        EXPECT_EQ(calls, c.stops ? std::vector<std::string>{"stopLive"} : std::vector<std::string>{});
        if (c.stops) {
            ASSERT_TRUE(streamEnded);
            std::exchange(streamEnded, nullptr)();
            EXPECT_EQ(calls.back(), "alert stream.error.failed_connect_ingest") << "the alert follows the stop";
        }
    }
}

// The interruption makes the controller request a stop and hand over a continuation, which then
// outlives it. Running that continuation must neither reach the destroyed controller nor call a
// hook.
TEST_F(SessionController, AStreamThatEndsAfterTeardownChangesNothing)
{
    streaming = true;
    controller->handleLifecycleEvent(CaptureLifecycleCoordinator::Event::of(
        CaptureLifecycleCoordinator::Event::Kind::captureSessionInterrupted));
    ASSERT_TRUE(streamEnded);
    controller.reset();
    // Cleared after the reset, so anything requested during destruction is not counted.
    calls.clear();
    streamEnded();
    EXPECT_TRUE(calls.empty());
}
