// The capture actions on their own: an engine that never starts its session,
// the scriptable RTMP client, and a hook that counts session restarts.
#include "StoreFixture.h"

#include "core/services/HapticsManager.h"
#include "features/camera/CaptureActions.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Wires CaptureActions to its services directly, without a CameraStore. There is one synthetic
// back camera and no microphone, the clock stands still, and sounds and session restarts are
// recorded instead of carried out.
class CaptureActionsAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        log::captureForTests(true);
        const QString folder = freshTestFolder("actions");
        prefs = std::make_unique<Preferences>(folder + QStringLiteral("/prefs.ini"));
        prefs->registerDefaults(prefs::launchDefaults());
        platformManager = std::make_unique<PlatformManager>(*prefs);
        platformStore = std::make_unique<LivePlatformStore>(Keychain(keyring), *platformManager,
                                                            QStringLiteral("kestrel.actions.test"));
        auto path = std::make_unique<ScriptedPath>();
        network = std::make_unique<NetworkMonitor>(std::move(path));
        // Going live needs a known network, so the monitor's first report is awaited. If it fails
        // to come, the rest of SetUp() and the test body are skipped, but TearDown() still runs,
        // with actions and engine null.
        ASSERT_TRUE(waitUntil([&] { return network->isSatisfied(); }));
        auto devices = std::make_shared<CaptureDeviceDirectory>(
            std::vector<std::shared_ptr<CameraSource>>{
                std::make_shared<SyntheticCamera>(SyntheticCamera::Options(CameraPosition::back))},
            std::vector<std::shared_ptr<MicrophoneSource>>{});
        coordinator = std::make_shared<CaptureSessionCoordinator>(devices, *prefs);
        CameraEngine::Options engineOptions;
        // The fastest encoder setting keeps the recordings short to process; no test here looks at
        // picture quality.
        engineOptions.writer.speed = H264Encoder::Speed::ultrafast;
        engine = std::make_shared<CameraEngine>(coordinator, SizeF{390, 844}, engineOptions);
        history = std::make_unique<HistoryStore>(freshTestFolder("actions-history"));

        CaptureActions::Services services;
        services.engine = engine;
        services.coordinator = coordinator;
        services.platformStore = platformStore.get();
        services.networkMonitor = network.get();
        services.preferences = prefs.get();
        services.haptics = &HapticsManager::shared();
        services.history = history.get();
        services.saver = MediaSaveService::shared();
        services.playSystemSound = [this](int id) { sounds.push_back(id); };
        // Each text is its own key, so alerts and failure messages show keys and do not depend on
        // a language.
        services.localized = [](const QString& key) { return key; };
        // The fixture keeps its own pointers to the same connection and stream, which is how a
        // test scripts the replies and reads the address that was used.
        services.publishingClient = RtmpPublishingClient{connection, stream};
        services.streamerOptions.localized = [](const std::string& key, const std::vector<std::string>&) { return key; };
        // Time stands still, so a recording's time text stays at 00:00 however long the test
        // takes.
        services.now = [] { return std::chrono::steady_clock::time_point{}; };
        // The services are moved from here and must not be used afterwards. The hook merely
        // counts, so the engine's session is not restarted.
        actions = std::make_unique<CaptureActions>(std::move(services),
                                                   CaptureActions::Hooks{.restartSession = [this] { ++restarts; }});
    }

    void TearDown() override
    {
        // Waiting replies are released before anything is destroyed. A task still blocked on one
        // could otherwise hold up the wait for the work pool until its 20 s are over.
        connection->connects.release();
        stream->publishes.release();
        stream->closes.release();
        actions.reset();
        // Work already handed to the pool may still use the engine or the history, so it is given
        // time to finish before they go.
        blockingWorkPool().waitForDone(20000);
        engine.reset();
        log::captureForTests(false);
    }

    // The order of these members matters. They are destroyed from the last to the first, and the
    // actions hold plain pointers to the preferences, the platform store, the network monitor and
    // the history declared above them.
    secrets::MemorySecretStore keyring;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<PlatformManager> platformManager;
    std::unique_ptr<LivePlatformStore> platformStore;
    std::unique_ptr<NetworkMonitor> network;
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<CaptureSessionCoordinator> coordinator;
    std::shared_ptr<CameraEngine> engine;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<CaptureActions> actions;
    std::vector<int> sounds;
    int restarts = 0;
};

} // namespace

TEST(RecordingTimeText, MinutesUnderAnHourThenHours)
{
    // The rows sit on both sides of each carry. Minutes are padded to two digits, hours are not:
    // 3661 is one hour, one minute and one second and gives 1:01:01, while 36000 gives 10:00:00.
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"},
        {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CaptureActions::recordingTimeText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(CaptureActionsAlone, EveryRecordingEndsWithOneSessionRestart)
{
    actions->startRecording();
    ASSERT_TRUE(actions->isRecording()) << (actions->liveAlert() ? actions->liveAlert()->message.toStdString() : "");
    EXPECT_EQ(actions->recordingTimeText(), QStringLiteral("00:00"));
    EXPECT_EQ(restarts, 0);
    actions->stopRecording(true);
    // The restart is counted without a wait, so it is asked for within stopRecording() itself. The
    // preview wish is merely pending at that point, since the movie is not finished.
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(actions->pendingShowPreview());
    EXPECT_TRUE(actions->recordingTimeText().isNull());
    actions->stopRecording(true);
    EXPECT_EQ(restarts, 1) << "a stop while not recording only logs";
    // 1117 came with the start and 1118 with the stop. The ignored second stop added no third
    // sound.
    EXPECT_EQ(sounds, (std::vector<int>{1117, 1118}));
}

// With no stream, what follows a stop runs at once and no task is left behind;
// a streamer error then is ignored.
TEST_F(CaptureActionsAlone, StoppingNothing)
{
    bool followedUp = false;
    // No wait follows this call: with nothing to end, the follow-up has to run before stopLive()
    // returns.
    actions->stopLive(false, [&] { followedUp = true; });
    EXPECT_TRUE(followedUp);
    actions->handleStreamerError(QStringLiteral("stream.error.failed_publish_check_key"));
    EXPECT_EQ(actions->runningTasks(), 0u);
    EXPECT_EQ(actions->liveState().kind, CaptureActions::LiveState::Case::idle);
    EXPECT_FALSE(actions->liveAlert());
}

// Live and back through its own streamer: the stream is recorded locally,
// and what follows the stop runs once the stream has ended.
TEST_F(CaptureActionsAlone, GoesLiveAndStopsWithAFollowUp)
{
    // The key, the ingest host and the scripted replies are all in place before startLive(), so
    // the streamer finds its answers ready as soon as it asks.
    platformStore->setYouTubeKey(QString::fromLatin1(kStreamKey));
    prefs->setString(QString::fromLatin1(CaptureActions::youTubeIngestHostPreferenceKey), QString::fromLatin1(kIngestHost));
    connection->connects.push(Scripted::status("NetConnection.Connect.Success"));
    stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
    actions->startLive();
    // startLive() returns while the connection is still being made by one task. The state becomes
    // streaming after both scripted replies have been taken.
    EXPECT_EQ(actions->liveState().kind, CaptureActions::LiveState::Case::starting);
    EXPECT_EQ(actions->runningTasks(), 1u);
    ASSERT_TRUE(waitUntil([&] { return actions->isStreaming(); }, 15000));
    EXPECT_EQ(connection->lastUrl, std::string("rtmps://") + kIngestHost + "/live2");
    EXPECT_TRUE(actions->isRecording());

    bool followedUp = false;
    // Streaming and the local recording end within the call, but the follow-up waits for the
    // stream's own end. The flag is captured by reference, so it has to outlive that wait.
    actions->stopLive(false, [&] { followedUp = true; });
    EXPECT_FALSE(actions->isStreaming());
    EXPECT_EQ(restarts, 1) << "the local recording ended with the stop";
    ASSERT_TRUE(waitUntil([&] { return followedUp; }, 15000));
    EXPECT_EQ(actions->liveState().kind, CaptureActions::LiveState::Case::idle);
    EXPECT_FALSE(actions->liveAlert());
    // The task may outlast its follow-up by a moment, so the count is waited for rather than read
    // at once.
    EXPECT_TRUE(waitUntil([&] { return actions->runningTasks() == 0; }));
}
