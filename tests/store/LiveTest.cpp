// Going live and ending a stream through the store, against the scriptable
// RTMP client.
#include "StoreFixture.h"

using namespace kestrel;
using namespace kestrel::test;
using LiveCase = CameraStore::LiveState::Case;

using Live = StoreFixture;

// Takes the store through going live, stopping, refused starts and failures, with a scripted
// connection and stream in place of a server. Scripted results are queued before the action that
// uses them up, because the store may ask for them as soon as it acts. What the store changes
// before a call returns is checked directly, while later states are polled with waitUntil. A close
// that is held back keeps the store in its stopping state for as long as a test needs.
TEST_F(Live, GoesLiveRecordsAndStopsIntoThePreview)
{
    make();
    activate();
    goLive();
    EXPECT_EQ(store->liveState().kind, LiveCase::live);
    EXPECT_TRUE(store->isRecording()) << "a stream is recorded locally too";
    EXPECT_EQ(connection->lastUrl, std::string("rtmps://") + kIngestHost + "/live2");
    EXPECT_EQ(stream->lastName, kStreamKey);
    EXPECT_EQ(stream->video.width, 1080);
    EXPECT_EQ(stream->video.height, 1920);
    EXPECT_EQ(stream->video.bitrateBps, 6'800'000);
    EXPECT_TRUE(waitUntil([&] { return store->liveStreamer().snapshot().vCount > 0; }, 10000))
        << "composed frames reach the stream";
    // Asserted before the stop, because the preview checked at the end needs a recording that
    // holds something.
    ASSERT_TRUE(recordingHasFrames());

    // The server takes its time to close, so the stopping state can be seen.
    stream->holdClose = true;
    // Must be queued before the shutter tap. The close then blocks until closes.release() below,
    // which keeps the state at stopping while it is checked.
    stream->closes.push(Scripted::waitForRelease(Scripted::noStatus()));
    store->setCaptureMode(CameraStore::CaptureMode::live);
    store->shutterTapped();
    // isStreaming drops within the tap itself, although the close is still pending and liveState
    // only reads stopping.
    EXPECT_FALSE(store->isStreaming());
    EXPECT_EQ(store->liveState().kind, LiveCase::stopping);
    stream->closes.release();
    ASSERT_TRUE(waitUntil([&] { return store->liveState().kind == LiveCase::idle; }, 10000));
    EXPECT_FALSE(store->isRecording());
    ASSERT_TRUE(waitUntil([&] { return store->showPreview(); }, 30000)) << "a user stop opens the preview";
    EXPECT_TRUE(store->previewURLs().front().startsWith(history->baseDirectory()));
    EXPECT_FALSE(store->liveAlert());

    for (const auto& line : lines())
        EXPECT_EQ(line.find(kStreamKey), std::string::npos) << "the stream key never reaches a log: " << line;
}

// Each row sets up the network and the key, asks for a start, and expects the state to stay idle
// without one connect call. The last two rows both lack a key and differ only in the trigger:
// startLive opens the key sheet, the shutter opens the platform picker.
TEST_F(Live, StartsThatAreRefused)
{
    struct Case {
        const char* name;
        bool networkDown;
        bool hasKey;
        bool viaShutter;
        const char* alert;    // nullptr: none
        bool keySheet;
        bool picker;
        const char* line;     // nullptr: none
    };
    const Case cases[] = {
        {"no network", true, true, false, "stream.error.failed_connect_ingest", false, false,
         "Blocked live start because network is unavailable"},
        {"no stream key", false, false, false, nullptr, true, false, nullptr},
        {"shutter without a destination", false, false, true, nullptr, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make({.withFront = false});
        lines();
        logged.clear();
        networkPath->send(c.networkDown ? network::NetworkPath::Status::unsatisfied
                                        : network::NetworkPath::Status::satisfied);
        // The status reaches the monitor asynchronously. Without this wait the start could be
        // decided on the status from before the send.
        ASSERT_TRUE(waitUntil([&] { return network->isSatisfied() == !c.networkDown; }));
        platformStore->setYouTubeKey(c.hasKey ? std::optional<QString>(QString::fromLatin1(kStreamKey)) : std::nullopt);
        // Both flags begin false, so a true found after the start was set by that start.
        platformStore->setShowKeySheetForYouTube(false);
        platformStore->setShowPlatformPicker(false);

        if (c.viaShutter) {
            store->setCaptureMode(CameraStore::CaptureMode::live);
            store->shutterTapped();
        } else {
            store->startLive();
        }
        EXPECT_EQ(store->liveState().kind, LiveCase::idle);
        EXPECT_EQ(connection->connects.calls(), 0);
        EXPECT_EQ(store->liveAlert().has_value(), c.alert != nullptr);
        if (c.alert) {
            EXPECT_EQ(store->liveAlert()->message, QString::fromLatin1(c.alert));
        }
        EXPECT_EQ(platformStore->showKeySheetForYouTube(), c.keySheet);
        EXPECT_EQ(platformStore->showPlatformPicker(), c.picker);
        if (c.line) {
            EXPECT_EQ(count(c.line), 1);
        }
        store.reset();
    }
}

// A start and a streamer error both arrive while the close is held, and neither may move the store
// out of stopping.
TEST_F(Live, WhileStoppingAStartIsIgnoredAndAnErrorShowsNoAlert)
{
    make();
    activate();
    goLive();
    stream->holdClose = true;
    stream->closes.push(Scripted::waitForRelease(Scripted::noStatus()));
    store->stopLive(false);
    ASSERT_EQ(store->liveState().kind, LiveCase::stopping);
    // The state reads stopping before the close is necessarily under way, so this waits until the
    // stream has been asked to close.
    ASSERT_TRUE(waitUntil([&] { return stream->closes.calls() == 1; }, 5000));

    store->startLive();
    EXPECT_EQ(count("Ignoring live start request while state is active"), 1);
    store->handleStreamerError(QStringLiteral("stream.error.failed_publish_check_key"));
    EXPECT_EQ(store->liveState().kind, LiveCase::stopping);

    stream->closes.release();
    ASSERT_TRUE(waitUntil([&] { return store->liveState().kind == LiveCase::idle; }, 10000));
    // The absence of an alert can't be polled for, so a late one gets 100 ms to show up.
    settle(100);
    EXPECT_FALSE(store->liveAlert()) << "the user had already stopped";
    // The one connect belongs to goLive. The ignored start was not kept and run once the state
    // became idle.
    EXPECT_EQ(connection->connects.calls(), 1);
}

TEST_F(Live, AStreamerErrorEndsTheStreamWithItsMessage)
{
    make();
    activate();
    goLive();
    store->handleStreamerError(QStringLiteral("stream.error.failed_publish_check_key"));
    EXPECT_FALSE(store->isStreaming());
    EXPECT_FALSE(store->isRecording()) << "the local recording stops with the stream";
    ASSERT_TRUE(waitUntil([&] { return store->liveState().kind == LiveCase::failed; }, 10000));
    EXPECT_EQ(store->liveState().message, QStringLiteral("stream.error.failed_publish_check_key"));
    ASSERT_TRUE(store->liveAlert());
    EXPECT_EQ(store->liveAlert()->message, QStringLiteral("stream.error.failed_publish_check_key"));
    // A preview may open some time after a stream has ended, so the check waits 1.5 seconds before
    // concluding that none will.
    settle(1500);
    EXPECT_FALSE(store->showPreview()) << "no preview after a failure";

    // failed is a startable state again.
    goLive();
    EXPECT_EQ(store->liveState().kind, LiveCase::live);
}

TEST_F(Live, AFailedConnectReachesTheUserThroughTheStreamer)
{
    make({.withFront = false});
    activate();
    connection->connects.push(Scripted::error("connection refused"));
    // A second refusal is queued so that another attempt by the streamer would fail as well.
    connection->connects.push(Scripted::error("connection refused"));
    store->startLive();
    EXPECT_EQ(store->liveState().kind, LiveCase::starting);
    EXPECT_FALSE(store->isRecording()) << "recording waits for the stream";
    // The alert is the signal waited for, so the state must already be failed by the time it is
    // set.
    ASSERT_TRUE(waitUntil([&] { return store->liveAlert().has_value(); }, 15000));
    EXPECT_EQ(store->liveState().kind, LiveCase::failed);
    EXPECT_FALSE(store->liveAlert()->message.isEmpty());
    EXPECT_FALSE(store->isStreaming());
    EXPECT_FALSE(store->isRecording());
}
