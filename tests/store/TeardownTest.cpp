// Closing the camera screen while one of the store's long steps waits: each
// step ends quietly when its wait is over, touching nothing of the store
// (run under ASan to see it).
#include "StoreFixture.h"

using namespace kestrel;
using namespace kestrel::test;

using Teardown = StoreFixture;

// The store goes away while its render is still on the worker pool, so the finished photo has no
// screen left to file it.
TEST_F(Teardown, WhileAPhotoRenders)
{
    make();
    activate();
    store->capturePhoto();
    ASSERT_GE(store->actions().runningTasks(), 1u) << "the render is still running";
    store.reset();
    // The render has to end first; only then can settling give the waiting task its chance to
    // resume before the history is checked.
    blockingWorkPool().waitForDone(20000);
    settle(200);
    drainHistory();
    history->reload();
    settle(100);
    EXPECT_EQ(history->entries().size(), 0) << "a photo of a closed screen is not filed";
    EXPECT_EQ(count("Photo capture failed"), 0);
}

TEST_F(Teardown, WhileALiveStreamStops)
{
    make();
    activate();
    goLive();
    stream->holdClose = true;
    // Scripted before the stop begins, so the close it makes is held open until release() below.
    stream->closes.push(Scripted::waitForRelease(Scripted::noStatus()));
    bool followedUp = false;
    store->actions().stopLive(false, [&] { followedUp = true; });
    ASSERT_TRUE(waitUntil([&] { return stream->closes.calls() == 1; }, 5000)) << "the stop waits on the server";
    store.reset();
    // Released before the pool is waited for, because the held close cannot return until then.
    stream->closes.release();
    blockingWorkPool().waitForDone(20000);
    settle(200);
    EXPECT_FALSE(followedUp) << "what was to follow the stop belonged to the closed screen";
    // The local recording ended with the stop; its filing ends quietly as well.
    drainHistory();
}

TEST_F(Teardown, WhileALiveStreamStarts)
{
    make({.withFront = false});
    activate();
    connection->connects.push(Scripted::waitForRelease(Scripted::status("NetConnection.Connect.Success")));
    // Connect and publish are both scripted to succeed, so a refused stream cannot be why no
    // recording starts.
    stream->publishes.push(Scripted::status("NetStream.Publish.Start"));
    store->startLive();
    ASSERT_TRUE(waitUntil([&] { return connection->connects.calls() == 1; }, 5000));
    store.reset();
    connection->connects.release();
    blockingWorkPool().waitForDone(20000);
    settle(200);
    EXPECT_EQ(count("CameraStore startRecording"), 0) << "a start that ends after the screen closed records nothing";
}

TEST_F(Teardown, WhileAPermissionRequestIsOpen)
{
    permissions->camera = CameraAuthorization::notDetermined;
    permissions->holdCameraRequest = true;
    make({.withFront = false});
    store->handleScenePhase(CameraStore::ScenePhase::active);
    ASSERT_TRUE(store->isCheckingPerms());
    store.reset();
    // The answer is a grant, so a refusal cannot explain the missing session. It arrives only
    // after the store is gone, and finish() ends the wait on the request.
    permissions->heldRequest->addResult(true);
    permissions->heldRequest->finish();
    permissions->heldRequest.reset();
    settle(100);
    EXPECT_EQ(count("Camera permission requested"), 0);
    EXPECT_EQ(count("CameraStore startSession"), 0);
}
