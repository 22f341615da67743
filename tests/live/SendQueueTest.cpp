// The live send path when the encoder or the network falls behind: what goes
// to the socket, in which order, what is dropped, and what a stop keeps.

#include "LiveFixture.h"
#include "core/streaming/SendAdmission.h"

#include <deque>

using namespace kestrel;
using namespace kestrel::test;

namespace {

LiveStreamer::FrameRenderer flat()
{
    return [](PixelBuffer& target) {
        for (int p = 0; p < target.planeCount(); ++p)
            std::fill_n(target.data(p), static_cast<std::size_t>(target.stride(p)) * target.planeHeight(p), 128);
        return true;
    };
}

AudioChunk chunkAtMs(std::int64_t ms)
{
    AudioChunk chunk;
    chunk.pts = MediaTime(ms * 48, 48000);
    chunk.samples.assign(480, 0.25f);
    return chunk;
}

// A socket that writes `perSecond` messages a second (in 10 ms ticks),
// following a script of phases; the sender appends 30 fps video (a key frame every 60)
// and 43 AAC frames a second, through SendAdmission. Returns what was sent
// and dropped, in order.
struct Phase {
    int ticks;     // of 10 ms
    int perSecond; // messages the socket takes
};
struct Outcome {
    std::vector<std::pair<char, int>> sent;    // ('v' or 'a', index)
    std::vector<std::pair<char, int>> dropped; // same
    int maxVideoInFlight = 0;
};

Outcome runSlowSocket(const std::vector<Phase>& script)
{
    SendAdmission admission;
    std::deque<std::pair<char, int>> inFlight;
    Outcome out;
    int videoIndex = 0, audioIndex = 0, tick = 0;
    double credit = 0;
    bool forceKey = false;
    auto counts = [&] {
        int v = 0, a = 0;
        for (const auto& m : inFlight)
            (m.first == 'v' ? v : a)++;
        return std::pair{v, a};
    };
    for (const auto& phase : script) {
        for (int t = 0; t < phase.ticks; ++t, ++tick) {
            // Media due in this tick, in time order.
            while (videoIndex * 1000 / 30 <= tick * 10 || audioIndex * 1024000 / 44100 <= tick * 10) {
                const bool videoFirst = videoIndex * 1000 / 30 <= audioIndex * 1024000 / 44100;
                auto [v, a] = counts();
                if (videoFirst) {
                    if (admission.wantsKeyFrame(v, a))
                        forceKey = true;
                    const bool key = videoIndex % 60 == 0 || forceKey;
                    if (admission.video(key, v, a) == SendAdmission::Decision::send) {
                        inFlight.emplace_back('v', videoIndex);
                        out.sent.emplace_back(key ? 'k' : 'v', videoIndex);
                        forceKey = false;
                    } else {
                        out.dropped.emplace_back('v', videoIndex);
                    }
                    ++videoIndex;
                } else {
                    if (admission.audio(a) == SendAdmission::Decision::send) {
                        inFlight.emplace_back('a', audioIndex);
                        out.sent.emplace_back('a', audioIndex);
                    } else {
                        out.dropped.emplace_back('a', audioIndex);
                    }
                    ++audioIndex;
                }
                out.maxVideoInFlight = std::max(out.maxVideoInFlight, counts().first);
            }
            credit += phase.perSecond / 100.0;
            for (; credit >= 1 && !inFlight.empty(); credit -= 1)
                inFlight.pop_front();
            if (inFlight.empty())
                credit = 0;
        }
    }
    return out;
}

} // namespace

// A table of network behaviours. Audio survives unless the server stops
// reading for longer than the audio backlog; video drops whole groups: after
// every dropped run the next picture sent is a key frame.
TEST(SendAdmission, ASlowSocketDropsWholeGroupsOfVideoAndKeepsAudio)
{
    struct Case {
        const char* name;
        std::vector<Phase> script;
        bool videoDropped;
        bool audioDropped;
    };
    const Case cases[] = {
        {"fast network", {{1000, 1000}}, false, false},
        {"a 3 s stall", {{300, 1000}, {300, 0}, {700, 1000}}, true, false},
        {"slower than the media (73/s) for 8 s", {{100, 1000}, {800, 50}, {600, 2000}}, true, false},
        {"a server that stops reading for 30 s", {{100, 1000}, {3000, 0}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = runSlowSocket(c.script);
        const auto droppedOf = [&](char kind) {
            return std::count_if(out.dropped.begin(), out.dropped.end(), [&](const auto& d) { return d.first == kind; });
        };
        EXPECT_EQ(droppedOf('v') > 0, c.videoDropped);
        EXPECT_EQ(droppedOf('a') > 0, c.audioDropped);
        EXPECT_LE(out.maxVideoInFlight, SendAdmission::Limits{}.videoInFlight);

        // The picture never breaks: a video frame sent right after a dropped
        // one is a key frame.
        int lastSentVideo = -1;
        for (const auto& [kind, index] : out.sent) {
            if (kind == 'a')
                continue;
            if (lastSentVideo >= 0 && index != lastSentVideo + 1) {
                EXPECT_EQ(kind, 'k') << "video resumes at " << index << " after " << lastSentVideo;
            }
            lastSentVideo = index;
        }
        // Audio is dropped only once video has stopped going out.
        if (c.audioDropped) {
            const auto firstAudioDrop = std::find_if(out.dropped.begin(), out.dropped.end(),
                                                     [](const auto& d) { return d.first == 'a'; });
            const auto firstVideoDrop = std::find_if(out.dropped.begin(), out.dropped.end(),
                                                     [](const auto& d) { return d.first == 'v'; });
            EXPECT_LT(firstVideoDrop, firstAudioDrop);
        }
    }
}

// The streamer's queues: media goes out in capture-time order, interleaved;
// with the sender stalled, the raw pictures are bounded by their byte budget
// (oldest dropped) while every audio chunk is kept; after the stall the
// order holds and audio is complete.
TEST_F(LiveFixture, QueuedMediaGoesOutInTimeOrderAndVideoGivesWayFirst)
{
    make();
    streamer->configure(1080, 1920, 6800000);
    publish();
    const std::int64_t limit = LiveStreamer::kVideoQueueBudgetBytes / (1080 * 1920 * 3 / 2);
    ASSERT_LT(limit, LiveStreamer::kVideoQueueCapacity);

    stream->closeGate();
    streamer->appendAudio(chunkAtMs(0));
    ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; })); // a0 is being sent
    // 1.5 s of media at the camera's and the microphone's pace: more video
    // than the budget holds, less audio than its buffer holds.
    for (std::int64_t ms = 1; ms <= 1500; ++ms) {
        if (ms % 10 == 0)
            streamer->appendAudio(chunkAtMs(ms));
        if (ms % 33 == 0) {
            streamer->appendComposedFrame(flat(), MediaTime(ms, 1000));
            ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().vCount == ms / 33; }));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return streamer->snapshot().audioQueued == 150; }));
    auto s = streamer->snapshot();
    EXPECT_EQ(s.videoQueued, limit);
    EXPECT_EQ(s.droppedVideoCount, 1500 / 33 - limit);
    EXPECT_EQ(s.droppedAudioCount, 0);

    stream->openGate();
    ASSERT_TRUE(waitUntil([&] { return !streamer->snapshot().drainTaskActive; }));
    const auto sent = stream->locked([&] { return stream->sent; });
    ASSERT_EQ(sent.size(), 1u + 150u + static_cast<std::size_t>(limit));
    // Times in order (v: milliseconds × 1 from MediaTime(ms, 1000); a: ns).
    double last = -1;
    for (const auto& item : sent) {
        const double seconds = item[0] == 'v' ? std::stod(item.substr(1)) / 1000 : std::stod(item.substr(1)) / 1e9;
        EXPECT_GE(seconds, last) << item;
        last = seconds;
    }
}

// A stop sends what is queued when the network lets it within the flush time,
// and counts what it could not send.
TEST_F(LiveFixture, StopFlushesTheQueueForAWhileAndCountsTheRest)
{
    for (const bool networkComesBack : {true, false}) {
        SCOPED_TRACE(networkComesBack ? "network comes back" : "network stays stalled");
        auto options = fastOptions();
        options.stopFlushSeconds = networkComesBack ? 30.0 : 0.2;
        connection = std::make_shared<FakeConnection>();
        stream = std::make_shared<FakeStream>();
        make(options);
        streamer->configure(16, 16, 1000000);
        publish();
        stream->closeGate();
        streamer->appendAudio(chunkAtMs(0));
        ASSERT_TRUE(waitUntil([&] { return stream->waitingAtGate() == 1; }));
        for (int i = 1; i <= 10; ++i) {
            streamer->appendAudio(chunkAtMs(i * 10));
            streamer->appendComposedFrame(flat(), MediaTime(i * 10 + 5, 1000));
        }
        ASSERT_TRUE(waitUntil([&] {
            const auto s = streamer->snapshot();
            return s.audioQueued == 10 && s.videoQueued == 10;
        }));
        auto stopped = stopAsync();
        ASSERT_TRUE(waitUntil([&] { return streamer->state().is(StreamingState::Case::stopping); }));
        streamer->appendAudio(chunkAtMs(500)); // refused while stopping
        if (networkComesBack)
            stream->openGate();
        ASSERT_TRUE(finishes(stopped, 10000));
        const auto last = streamer->lastSession();
        if (networkComesBack) {
            EXPECT_EQ(stream->locked([&] { return stream->sent.size(); }), 21u);
            EXPECT_EQ(last.discardedAtStopAudio + last.discardedAtStopVideo, 0);
        } else {
            EXPECT_EQ(last.discardedAtStopAudio, 10);
            EXPECT_EQ(last.discardedAtStopVideo, 10);
            EXPECT_EQ(count("Discarded at stop video=10 audio=10"), 1);
        }
        stream->openGate();
        streamer.reset();
        running.clear();
    }
}
