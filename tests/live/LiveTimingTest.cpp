// Stream timing under load: audio times from the sample count, re-anchored
// after a gap; key frames forced by presentation time when frames come late
// or are skipped.

#include "core/streaming/LiveAudioEncoder.h"
#include "core/streaming/LiveVideoEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrel;

namespace {

std::shared_ptr<AudioChunk> toneChunk(int index, int frames = 480)
{
    auto chunk = std::make_shared<AudioChunk>();
    chunk->sampleRate = 48000;
    chunk->channels = 1;
    for (int n = 0; n < frames; ++n)
        chunk->samples.push_back(0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * (index * frames + n) / 48000.0)));
    return chunk;
}

VideoSample frameAt(std::int64_t ms, int width, int height)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->data(0)[y * buffer->stride(0) + x] = static_cast<std::uint8_t>((x + y + ms / 8) & 0xff);
    for (int y = 0; y < buffer->planeHeight(1); ++y)
        std::fill_n(buffer->data(1) + y * buffer->stride(1), width, 128);
    VideoSample s;
    s.buffer = buffer;
    s.presentationTime = {ms, 1000};
    s.decodeTime = s.presentationTime;
    return s;
}

} // namespace

// 10 ms chunks from a 48 kHz microphone with the capture clock's own times;
// `shiftMs` moves every chunk from index `at` on (chunks lost upstream, a
// clock step, or jitter within one AAC frame, which must not re-anchor).
TEST(LiveAudioEncoder, TimesFollowTheSampleCountAndReanchorAfterAGap)
{
    struct Case {
        const char* name;
        int at;
        int shiftMs;
        bool reanchors;
        bool inSync; // a step back can only be held at the last time, not undone
    };
    const Case cases[] = {
        {"steady", 0, 0, false, true},
        {"500 ms of chunks lost", 150, 500, true, true},
        {"3 s lost", 150, 3000, true, true},
        {"15 ms of jitter", 150, 15, false, true},
        {"clock steps back 100 ms", 150, -100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAudioEncoder encoder(AudioEncoderSettings{});
        const std::int64_t frameMs = 1000 * encoder.frameSize() / encoder.sampleRate(); // 23
        std::vector<EncodedAudioPacket> packets;
        std::vector<std::int64_t> chunkStartMs;
        const std::int64_t startMs = 5000;
        for (int i = 0; i < 300; ++i) {
            const std::int64_t ms = startMs + i * 10 + (i >= c.at && c.at > 0 ? c.shiftMs : 0);
            chunkStartMs.push_back(ms);
            auto out = encoder.encode({toneChunk(i), static_cast<std::uint64_t>(ms) * 1'000'000});
            packets.insert(packets.end(), out.begin(), out.end());
        }
        EXPECT_EQ(encoder.reanchorCount() > 0, c.reanchors);
        ASSERT_GT(packets.size(), 100u);
        std::int64_t jumps = 0;
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const std::int64_t step = packets[i].ptsMs - packets[i - 1].ptsMs;
            ASSERT_GT(step, 0) << "unique and increasing at packet " << i;
            if (std::llabs(step - frameMs) > 1)
                ++jumps;
        }
        EXPECT_LE(jumps, c.reanchors && c.shiftMs > 0 ? 1 : 0) << "frames are one frame apart but at a gap";
        // Flushed, the audio ends where the capture clock says the last
        // chunk ended (the last frame is completed with silence).
        if (c.inSync) {
            const auto tail = encoder.flush();
            ASSERT_FALSE(tail.empty());
            EXPECT_GT(tail.front().ptsMs, packets.back().ptsMs);
            // Jitter under one frame is not followed: the count keeps its time.
            const std::int64_t lastInputMs = chunkStartMs.back() + 10 - (c.reanchors ? 0 : c.shiftMs);
            const std::int64_t endMs = tail.back().ptsMs + frameMs;
            EXPECT_NEAR(static_cast<double>(endMs), static_cast<double>(lastInputMs + frameMs / 2),
                        static_cast<double>(frameMs) / 2 + 2)
                << "sync within one audio frame";
        }
    }
}

// Frames arrive with the gaps a loaded machine gives them: late frames and
// frames skipped before the encoder. No key-frame gap in presentation time
// ever exceeds two seconds.
TEST(LiveVideoEncoder, KeyFramesAreForcedByTimeWhateverTheFrameGaps)
{
    struct Case {
        const char* name;
        std::vector<int> gapsMs; // repeated
    };
    const Case cases[] = {
        {"steady 30 fps", {33}},
        {"one late frame in ten", {33, 33, 33, 33, 33, 33, 33, 33, 33, 328}},
        {"skips of up to 300 ms", {33, 100, 66, 300, 33, 250}},
        {"15 fps with bursts", {66, 66, 5, 5, 133}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoEncoderSettings settings;
        settings.width = 64;
        settings.height = 64;
        settings.bitrateBps = 300000;
        LiveVideoEncoder encoder(settings);
        std::int64_t ms = 1000;
        std::int64_t lastKey = -1;
        std::int64_t worstGap = 0;
        int keys = 0;
        for (int i = 0; ms < 1000 + 20000; ++i) {
            for (const auto& p : encoder.encode(frameAt(ms, 64, 64))) {
                if (!p.keyFrame)
                    continue;
                if (lastKey >= 0)
                    worstGap = std::max(worstGap, p.ptsMs - lastKey);
                lastKey = p.ptsMs;
                ++keys;
            }
            ms += c.gapsMs[static_cast<std::size_t>(i) % c.gapsMs.size()];
        }
        EXPECT_LE(worstGap, 2000);
        EXPECT_GE(keys, 10);
        EXPECT_LE(keys, 20) << "not a key frame every few frames";
    }
}
