#pragma once

#include "platform/media/MediaTime.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrel {

// Encodes a moving test pattern (H.264, no B-frames, Annex B with SPS/PPS at
// every keyframe) and a sine tone (AAC LC, raw frames) with libavcodec, for
// trying the RTMP client before the live encoder exists and for its tests.
struct TestPatternSettings {
    int width = 640;
    int height = 360;
    int framesPerSecond = 30;
    std::int64_t videoBitrateBps = 1'000'000;
    int keyframeIntervalFrames = 60;
    int sampleRate = 44100;
    int channels = 1;
    std::int64_t audioBitrateBps = 128'000;
    double seconds = 10;
};

struct EncodedPacket {
    bool isVideo = false;
    std::vector<std::uint8_t> data;
    MediaTime pts;
    MediaTime dts;
    bool keyframe = false;
};

struct EncodedTestPattern {
    // Video and audio, interleaved by decode time.
    std::vector<EncodedPacket> packets;
    std::vector<std::uint8_t> audioSpecificConfig;
    int videoFrames = 0;
    int audioFrames = 0;
};

std::variant<EncodedTestPattern, std::string> encodeTestPattern(const TestPatternSettings& settings);

} // namespace kestrel
