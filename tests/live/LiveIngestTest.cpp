/*
 * Follows media through a live streamer, from configure() and the append calls to what arrives at
 * the fake stream, and tests the bounded ring buffer by itself. The streamer tests share a
 * pattern: make(), configure(), usually publish(), then append and poll with waitUntil, because
 * sending goes on in other threads after an append returns. Closing the stream's gate stalls
 * sending so that the queues fill to a known depth; opening it lets the test compare the order in
 * `sent`. Other results are read from snapshot() and from captured log lines.
 */
#include "LiveFixture.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Fills the NV12 target with a flat grey; records the size it was given.
LiveStreamer::FrameRenderer grey(int* seenWidth = nullptr, int* seenHeight = nullptr)
{
    // The pointers are captured by value, so the ints must outlive the last render; null means the
    // caller does not want that size.
    return [seenWidth, seenHeight](PixelBuffer& target) {
        if (seenWidth)
            *seenWidth = target.width();
        if (seenHeight)
            *seenHeight = target.height();
        EXPECT_EQ(target.format(), PixelFormat::nv12);
        // Fills stride times height, so the padding at the end of each row is written too.
        for (int p = 0; p < target.planeCount(); ++p)
            std::fill_n(target.data(p), static_cast<std::size_t>(target.stride(p)) * target.planeHeight(p), 128);
        return true;
    };
}

// The fake stream notes only the index, so frame 3, at 0.1 s, shows up as "v3".
MediaTime frameTime(int index) { return {index, 30}; }

AudioChunk chunkAt(double seconds)
{
    AudioChunk chunk;
    // The pts becomes the host time that the fake stream notes in nanoseconds: 1.5 s appears as
    // "a1500000000".
    chunk.pts = MediaTime::fromSeconds(seconds, 48000);
    chunk.samples.assign(480, 0.25f);
    return chunk;
}

} // namespace

TEST(BoundedRingBuffer, DropsTheOldestWhenFullAndPopsInOrder)
{
    BoundedRingBuffer<std::string> ring(3);
    EXPECT_FALSE(ring.push("a"));
    EXPECT_FALSE(ring.push("b"));
    EXPECT_FALSE(ring.push("c"));
    // push returns true when it had to evict: the fourth item finds all three slots taken and
    // pushes out "a".
    EXPECT_TRUE(ring.push("d"));
    EXPECT_EQ(ring.count(), 3);
    // In a full ring count equals capacity, so the tail wraps round onto the head.
    EXPECT_EQ(ring.tail(), (ring.head() + ring.count()) % ring.capacity());
    EXPECT_EQ(ring.pop(), "b");
    EXPECT_EQ(ring.pop(), "c");
    EXPECT_EQ(ring.pop(), "d");
    EXPECT_EQ(ring.pop(), std::nullopt);
    // pop must empty the slot as well as move past it, or the ring would keep an item's resources
    // alive until the slot was overwritten.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ring.slotIsEmpty(i)) << i;

    ring.push("x");
    // Reset while "x" is still queued: the item goes and both indices return to 0, but the
    // capacity stays.
    ring.reset();
    EXPECT_EQ(ring.count(), 0);
    EXPECT_EQ(ring.head(), 0);
    EXPECT_EQ(ring.tail(), 0);
    EXPECT_EQ(ring.capacity(), 3);
    EXPECT_TRUE(ring.slotIsEmpty(0));
}

TEST_F(LiveFixture, ConfigureBuildsThePoolOnlyForANewSizeAndSetsTheEncoders)
{
    make();
    streamer->configure(1080.0, 1920.0, 6800000);
    streamer->configure(1080.0, 1920.0, 6800000);
    // count() searches all lines gathered so far, so one pool line beside two configure lines
    // shows that the repeated call kept the pool.
    EXPECT_EQ(count("Pool init 1080x1920"), 1);
    EXPECT_EQ(count("Video configured bitrate=6800kbps size=1080x1920"), 2);
    EXPECT_EQ(count("Audio configured bitrate=128kbps sampleRate=44100"), 2);
    streamer->configure(720.0, 1280.0, 3000000);
    EXPECT_EQ(count("Pool init 720x1280"), 1);

    // The copy is made under the stream's lock, and the checks then run on the copy.
    const auto video = stream->locked([&] { return stream->video; });
    EXPECT_EQ(video.width, 720);
    EXPECT_EQ(video.height, 1280);
    EXPECT_EQ(video.bitrateBps, 3000000);
    EXPECT_EQ(video.codec(), VideoCodec::h264);
    EXPECT_EQ(video.maxKeyFrameIntervalSeconds, 2.0);
    EXPECT_FALSE(video.allowFrameReordering);
    const auto audio = stream->locked([&] { return stream->audio; });
    EXPECT_EQ(audio.bitrateBps, 128000);
    EXPECT_EQ(audio.sampleRate, 44100.0);
    EXPECT_EQ(audio.channels, 1);

    // Sizes that cannot make a pool are refused and change nothing.
    streamer->configure(std::nan(""), 1920.0, 6800000);
    // Neither NaN nor 1e300 fits an int, and converting such a double is undefined behaviour, so
    // the size has to be refused before any conversion.
    streamer->configure(1e300, 1920.0, 6800000);
    // Still the two pools from above, 1080x1920 and 720x1280.
    EXPECT_EQ(count("Pool init"), 2);
    EXPECT_EQ(streamer->snapshot().width, 720);
}

TEST_F(LiveFixture, SinkOperationsDoNothingUnlessPublishing)
{
    make();
    streamer->configure(64, 64, 1000000);
    int renders = 0;
    // The comma expression counts the call and still returns true, so a render would not be taken
    // for a failed one.
    auto counting = [&](PixelBuffer&) { return ++renders, true; };

    streamer->appendComposedFrame(counting, frameTime(0));
    streamer->appendAudio(chunkAt(0));
    // The hang keeps the cycle in the connecting state until stop() cancels it; one call counted
    // means the connect is under way.
    connection->connects.push(Scripted::hang());
    auto starting = startAsync();
    ASSERT_TRUE(waitUntil([&] { return connection->connects.calls() == 1; }));
    streamer->appendComposedFrame(counting, frameTime(1)); // connecting: ignored
    streamer->appendAudio(chunkAt(0.1));
    streamer->stop();
    ASSERT_TRUE(finishes(starting));

    EXPECT_EQ(renders, 0);
    const auto s = streamer->snapshot();
    EXPECT_EQ(s.videoQueued + s.audioQueued + s.vCount, 0);
    EXPECT_TRUE(stream->locked([&] { return stream->sent.empty(); }));
}

TEST_F(LiveFixture, MetadataCarriesTheConfiguredValues)
{
    make();
    streamer->configure(1080.0, 1920.0, 6800000);
    publish();
    ASSERT_TRUE(eventuallyLogged("Metadata sent cause=postPublish"));
    const auto messages = stream->locked([&] { return stream->dataMessages; });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].handler, "@setDataFrame");
    EXPECT_TRUE(messages[0].resetTimestamp);
    ASSERT_EQ(messages[0].arguments.size(), 2u);
    EXPECT_EQ(std::get<std::string>(messages[0].arguments[0]), "onMetaData");
    const auto values = std::get<DataMessageEcmaArray>(messages[0].arguments[1]);
    // The data rates are in kbps: 6800000 / 1000 is 6800 and 128000 / 1000 is 128.
    const DataMessageEcmaArray expected = {
        {"duration", std::int64_t{0}},       {"width", std::int64_t{1080}},     {"height", std::int64_t{1920}},
        {"videocodecid", std::int64_t{7}},   {"videodatarate", std::int64_t{6800}}, {"framerate", 30.0},
        {"audiocodecid", std::int64_t{10}},  {"audiodatarate", std::int64_t{128}},
        {"audiosamplerate", 44100.0},        {"stereo", false},
    };
    EXPECT_EQ(values, expected);

    // The first frame finds the metadata sent and sends nothing more.
    streamer->appendComposedFrame(grey(), frameTime(0));
    ASSERT_TRUE(waitUntil([&] { return stream->locked([&] { return stream->sent.size() == 1; }); }));
    // A message that should not come cannot be polled for, so this gives an unwanted second one
    // time to appear.
    settle();
    EXPECT_EQ(stream->locked([&] { return stream->dataMessages.size(); }), 1u);
}

TEST_F(LiveFixture, AFailedMetadataSendIsRepeatedForTheFirstFrame)
{
    make();
    streamer->configure(1080.0, 1920.0, 6800000);
    // Must be set before publish(), which sets off the first metadata send. The fake throws once
    // and counts down to 0, so the next send goes through.
    stream->failDataMessages = 1;
    publish();
    ASSERT_TRUE(eventuallyLogged("Metadata send failed: broken pipe"));
    // The log line alone does not show that the flag has been cleared, and the frame below must
    // find it false to trigger the repeat.
    ASSERT_TRUE(waitUntil([&] { return !streamer->snapshot().metaSent; }));

    streamer->appendComposedFrame(grey(), frameTime(0));
    ASSERT_TRUE(eventuallyLogged("Metadata sent cause=firstVideoFrame"));
    // One entry for two attempts, because the fake throws before it records.
    EXPECT_EQ(stream->locked([&] { return stream->dataMessages.size(); }), 1u);
}

TEST_F(LiveFixture, FramesAreRenderedAtTheConfiguredSizeAndAudioKeepsItsHostTime)
{
    make();
    streamer->configure(64, 48, 1000000);
    publish();
    int w = 0, h = 0;
    streamer->appendComposedFrame(grey(&w, &h), frameTime(3));
    ASSERT_TRUE(waitUntil([&] { return stream->locked([&] { return stream->sent.size() == 1; }); }));
    streamer->appendAudio(chunkAt(1.5));
    ASSERT_TRUE(waitUntil([&] { return stream->locked([&] { return stream->sent.size() == 2; }); }));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(stream->locked([&] { return stream->sent; }), (std::vector<std::string>{"v3", "a1500000000"}));
    ASSERT_TRUE(waitUntil([&] { return !streamer->snapshot().drainTaskActive; }));

    // A renderer that fails drops its frame.
    streamer->appendComposedFrame([](PixelBuffer&) { return false; }, frameTime(4));
    settle();
    // Still 1, from frame 3: a frame whose renderer returned false is not counted.
    EXPECT_EQ(streamer->snapshot().vCount, 1);
}

// The network stalls (appends held at the gate) while frames and audio arrive.
TEST_F(LiveFixture, MediaDrainsInTimeOrderAndBackpressureDropsTheOldest)
{
    make();
    streamer->configure(16, 16, 1000000);
    publish();
    stream->closeGate();

    streamer->appendComposedFrame(grey(), frameTime(0));
    // A frame blocked at the gate has already left the video queue, so videoQueued below counts
    // only v1 and v2.
    ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; })); // v0 is being sent
    streamer->appendComposedFrame(grey(), frameTime(1));
    streamer->appendComposedFrame(grey(), frameTime(2));
    streamer->appendAudio(chunkAt(0.05)); // captured between v1 and v2, queued after both
    // All three must be queued before the gate opens; otherwise v2, at about 67 ms, could leave
    // before the audio at 50 ms had arrived.
    ASSERT_TRUE(waitUntil([&] {
        const auto s = streamer->snapshot();
        return s.videoQueued == 2 && s.audioQueued == 1;
    }));
    stream->openGate();
    ASSERT_TRUE(waitUntil([&] { return stream->locked([&] { return stream->sent.size() == 4; }); }));
    EXPECT_EQ(stream->locked([&] { return stream->sent; }),
              (std::vector<std::string>{"v0", "v1", "a50000000", "v2"}));
    // The drain must be idle before the gate closes again, so that v10 is the frame that gets
    // held.
    ASSERT_TRUE(waitUntil([&] { return !streamer->snapshot().drainTaskActive; }));

    // Fill the video queue (90) while one frame is held at the gate, then
    // overflow it: the 29th drop is silent, the 30th logs. Frames come at the
    // pace of a camera: the frame path does not wait for the ingestion queue,
    // so a burst faster than that queue would run out of pooled buffers first.
    stream->closeGate();
    streamer->appendComposedFrame(grey(), frameTime(10));
    ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; }));
    // 90 + 29 gives 119 frames, numbered 11 to 129; the queue keeps the newest 90, so 11 to 39 are
    // dropped.
    for (int i = 0; i < LiveStreamer::kVideoQueueCapacity + 29; ++i) {
        streamer->appendComposedFrame(grey(), frameTime(11 + i));
        // v0, v1, v2 and v10 make 4, so pass i ends at 4 + i + 1. Waiting for that count holds the
        // producer to the pace of the ingestion queue.
        ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().vCount == 4 + i + 1; }));
    }
    ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().droppedVideoCount == 29; }));
    EXPECT_EQ(count("Dropping video frames due to backpressure"), 0);
    // The 30th drop, which pushes out frame 40. The jump to 500 makes the newest frame easy to
    // recognise at the end.
    streamer->appendComposedFrame(grey(), frameTime(500));
    ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().droppedVideoCount == 30; }));
    EXPECT_EQ(count("Dropping video frames due to backpressure totalDropped=30"), 1);
    const auto s = streamer->snapshot();
    EXPECT_EQ(s.videoQueued, LiveStreamer::kVideoQueueCapacity);
    // vCount includes dropped frames: 4 + 90 + 30 is 124, the 4 earlier ones plus 119 from the
    // loop and frame 500.
    EXPECT_EQ(s.vCount, 4 + LiveStreamer::kVideoQueueCapacity + 30);

    // What is sent after the stall: the held frame, then the newest 90.
    stream->openGate();
    ASSERT_TRUE(waitUntil([&] { return !streamer->snapshot().drainTaskActive; }));
    const auto sent = stream->locked([&] { return stream->sent; });
    // Four frames and chunks from the first part, then the held v10, then the 90 that were queued,
    // so index 5 is the oldest survivor.
    ASSERT_EQ(sent.size(), 4u + 1u + 90u);
    EXPECT_EQ(sent[4], "v10");
    EXPECT_EQ(sent[5], "v41"); // 11..40 were dropped
    EXPECT_EQ(sent.back(), "v500");
}

TEST_F(LiveFixture, AudioBackpressureLogsEverySixtiethDrop)
{
    make();
    streamer->configure(16, 16, 1000000);
    publish();
    stream->closeGate();
    streamer->appendAudio(chunkAt(0));
    ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; }));
    // The first chunk sits at the gate outside the queue, so the capacity plus 120 more gives
    // exactly 120 drops.
    for (int i = 0; i < LiveStreamer::kAudioQueueCapacity + 120; ++i)
        streamer->appendAudio(chunkAt(0.01 * (i + 1)));
    ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().droppedAudioCount == 120; }));
    EXPECT_EQ(count("Dropping audio packets due to backpressure totalDropped=60"), 1);
    EXPECT_EQ(count("Dropping audio packets due to backpressure totalDropped=120"), 1);
    // No more than the two lines above, so the drops in between were silent.
    EXPECT_EQ(count("Dropping audio packets"), 2);
    EXPECT_EQ(streamer->snapshot().audioQueued, LiveStreamer::kAudioQueueCapacity);
}

// Items arriving one at a time, each just as the drain finds the queues empty,
// must all be sent: none waits for a later push.
TEST_F(LiveFixture, AnItemPushedAsTheDrainFinishesIsStillSent)
{
    make();
    streamer->configure(16, 16, 1000000);
    publish();
    // The drain keeps emptying the queue and going idle while chunks arrive.
    // The producer never waits for the ingestion queue, so it is held below
    // the queue's bound here: a drop would hide the race this test is about.
    for (int i = 0; i < 300; ++i) {
        streamer->appendAudio(chunkAt(0.001 * (i + 1)));
        // A short pause after every third chunk lets the drain catch up at varying moments, so
        // that pushes land just as it goes idle.
        if (i % 3 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (i % 30 == 29) {
            // Every 30 chunks the backlog must fall below half the capacity before more are
            // pushed.
            ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().audioQueued < LiveStreamer::kAudioQueueCapacity / 2; }));
        }
    }
    // All 300 must arrive with no further push to help: a chunk left behind by the drain would
    // keep the count short until the wait timed out.
    ASSERT_TRUE(waitUntil([&] { return stream->locked([&] { return stream->sent.size() == 300; }); }));
}

TEST_F(LiveFixture, TelemetryCountsRestartAfterStopAndStart)
{
    make();
    streamer->configure(16, 16, 1000000);
    publish();
    for (int i = 0; i < 3; ++i)
        streamer->appendComposedFrame(grey(), frameTime(i));
    ASSERT_TRUE(eventuallyLogged("Telemetry state=publishing connected=true fps=30 frames=3 dropV=0 dropA=0"));
    streamer->stop();
    EXPECT_EQ(streamer->snapshot().vCount, 0);
    // lines() first moves newly captured lines into `logged`, so clearing its result discards
    // both. Old frames=3 lines would otherwise fail the last check.
    lines().clear();
    publish();
    ASSERT_TRUE(eventuallyLogged("Telemetry state=publishing connected=true fps=30 frames=0 dropV=0 dropA=0"));
    EXPECT_EQ(count("frames=3"), 0);
}

TEST_F(LiveFixture, DestroyingTheStreamerWhilePublishingEndsItsTasks)
{
    make();
    streamer->configure(16, 16, 1000000);
    publish();
    stream->closeGate();
    streamer->appendComposedFrame(grey(), frameTime(0));
    ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; }));
    // A weak_ptr sees the streamer's end without keeping it alive.
    std::weak_ptr<LiveStreamer> weak = streamer;
    streamer.reset(); // the drain task still holds it at the gate
    // Without this the drain would stay blocked and go on holding the streamer, so the weak_ptr
    // would not expire.
    stream->openGate();
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
    // A handler that is still registered would run here, after the streamer is gone, so it must
    // not depend on the streamer being alive.
    connection->sendStatus({"NetConnection.Connect.Closed", "status", ""}); // nobody listens any more
}
