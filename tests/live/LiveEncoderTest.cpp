/*
 * Runs the video and audio encoders on synthetic input and checks the packets they return. Moving
 * gradient frames serve to check profile, order and key-frame spacing; a sine tone in 10 ms chunks
 * serves to check the config bytes, packet count and timestamps. Packets are gathered over many
 * calls, because a single encode may return none.
 */
#include "core/streaming/LiveAudioEncoder.h"
#include "core/streaming/LiveVideoEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestrel;

namespace {

// The profile_idc of the first SPS in an Annex B byte stream, or -1.
int spsProfile(const std::vector<std::uint8_t>& annexB)
{
    // Matches the start code 00 00 01 and a NAL header whose low five bits are 7, an SPS; the
    // profile is the next byte. A four-byte start code matches one position later. Writing the
    // bound as i + 4 avoids unsigned underflow on short input.
    for (std::size_t i = 0; i + 4 < annexB.size(); ++i) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1 && (annexB[i + 3] & 0x1f) == 7)
            return annexB[i + 4];
    }
    return -1;
}

VideoSample movingFrame(int index, int width, int height)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelFormat::nv12, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->data(0)[y * buffer->stride(0) + x] = static_cast<std::uint8_t>((x + y + index * 4) & 0xff);
    // The second NV12 plane interleaves U and V at half height, so a row still takes `width`
    // bytes; 128 is neutral colour.
    for (int y = 0; y < buffer->planeHeight(1); ++y)
        std::fill_n(buffer->data(1) + y * buffer->stride(1), width, 128);
    VideoSample s;
    s.buffer = buffer;
    s.presentationTime = {index, 30};
    s.decodeTime = s.presentationTime;
    return s;
}

} // namespace

TEST(LiveVideoEncoder, MainProfileWithoutBFramesAndAKeyFrameEveryTwoSeconds)
{
    VideoEncoderSettings settings;
    settings.width = 128;
    settings.height = 96;
    settings.bitrateBps = 500000;
    LiveVideoEncoder encoder(settings);
    EXPECT_EQ(spsProfile(encoder.parameterSets()), 77); // Main

    std::vector<EncodedVideoPacket> packets;
    for (int i = 0; i < 150; ++i) { // five seconds at 30 fps
        auto out = encoder.encode(movingFrame(i, 128, 96));
        packets.insert(packets.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(encoder.encode(movingFrame(149, 128, 96)).empty()); // time does not advance: dropped
    auto rest = encoder.flush();
    packets.insert(packets.end(), rest.begin(), rest.end());

    ASSERT_EQ(packets.size(), 150u);
    EXPECT_TRUE(packets.front().keyFrame);
    std::int64_t lastKeyMs = 0;
    std::int64_t lastPts = -1;
    for (const auto& p : packets) {
        EXPECT_EQ(p.ptsMs, p.dtsMs); // no reordering
        EXPECT_GT(p.ptsMs, lastPts);
        lastPts = p.ptsMs;
        if (p.keyFrame)
            lastKeyMs = p.ptsMs;
        EXPECT_LE(p.ptsMs - lastKeyMs, 2000);
    }
    // The frames span 0 to about 4967 ms, so gaps of at most 2000 ms need at least three key
    // frames, near 0, 2000 and 4000.
    EXPECT_GE(std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p.keyFrame; }), 3);
}

TEST(LiveAudioEncoder, AacAt44100MonoFromA48kMicrophone)
{
    LiveAudioEncoder encoder(AudioEncoderSettings{});
    // AudioSpecificConfig: AAC LC (2), 44.1 kHz (index 4), one channel; FFmpeg
    // may append a backward-compatible extension after these two bytes.
    const auto& config = encoder.audioSpecificConfig();
    ASSERT_GE(config.size(), 2u);
    // The fields 00010, 0100 and 0001 plus three zero bits pack into 0001 0010 0000 1000, which is
    // 0x12 0x08.
    EXPECT_EQ(config[0], 0x12);
    EXPECT_EQ(config[1], 0x08);

    std::vector<EncodedAudioPacket> packets;
    const std::uint64_t startNs = 2'000'000'000;
    for (int i = 0; i < 100; ++i) { // one second in 10 ms chunks
        auto chunk = std::make_shared<AudioChunk>();
        chunk->sampleRate = 48000;
        chunk->channels = 1;
        for (int n = 0; n < 480; ++n)
            chunk->samples.push_back(0.3f * std::sin(2 * M_PI * 440 * (i * 480 + n) / 48000.0));
        auto out = encoder.encode({chunk, startNs + static_cast<std::uint64_t>(i) * 10'000'000});
        packets.insert(packets.end(), out.begin(), out.end());
    }
    // 44100 samples a second in 1024-sample frames, less the encoder's priming delay.
    EXPECT_GE(packets.size(), 40u);
    // 44100 / 1024 is about 43.07, so 44 is the count rounded up.
    EXPECT_LE(packets.size(), 44u);
    ASSERT_FALSE(packets.empty());
    // Input starts at 2,000,000,000 ns, or 2000 ms; the first packet may be stamped up to 50 ms
    // earlier.
    EXPECT_GE(packets.front().ptsMs, 2000 - 50);
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_GT(packets[i].ptsMs, packets[i - 1].ptsMs);
}
