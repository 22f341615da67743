#pragma once

#include "core/streaming/PublishingClient.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

// One encoded access unit. Data is Annex B (start codes); times are in
// milliseconds, the unit of FLV tags.
struct EncodedVideoPacket {
    std::vector<std::uint8_t> data;
    std::int64_t ptsMs = 0;
    std::int64_t dtsMs = 0;
    bool keyFrame = false;
};

// H.264 for live ingest, from the stream's video settings: Main profile, no
// B-frames, a key frame at least every maxKeyFrameIntervalSeconds of
// presentation time, the given bit rate (capped, or constant with HRD
// signalling), tuned for low latency with sliced threads (libx264 through
// libavcodec). Input is the streamer's BT.709 video-range NV12 samples of the
// configured size; their capture times are kept as they are (variable frame
// rate; frameRate only guides the rate control).
// Not thread-safe: one sending thread owns it. Construction throws on failure.
class LiveVideoEncoder {
public:
    explicit LiveVideoEncoder(const VideoEncoderSettings& settings);
    ~LiveVideoEncoder();
    LiveVideoEncoder(const LiveVideoEncoder&) = delete;
    LiveVideoEncoder& operator=(const LiveVideoEncoder&) = delete;

    // Frames of another size, or whose time does not advance, are dropped.
    std::vector<EncodedVideoPacket> encode(const VideoSample& sample);
    std::vector<EncodedVideoPacket> flush();

    // The next frame encoded becomes a key frame (the sender resumes after
    // dropping video and wants a decodable picture at once).
    void requestKeyFrame() { keyFrameRequested_ = true; }

    // SPS and PPS in Annex B, for the stream's sequence header.
    const std::vector<std::uint8_t>& parameterSets() const { return parameterSets_; }

private:
    std::vector<EncodedVideoPacket> drain();

    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::vector<std::uint8_t> parameterSets_;
    std::int64_t lastPtsMs_ = INT64_MIN;
    // Key frames by time as well as by count: when frames arrive late or are
    // dropped upstream, counting alone would stretch the interval. A frame is
    // made a key frame when the next one could land beyond the interval,
    // judging the next gap by twice the longest of the recent ones.
    std::int64_t keyIntervalMs_ = 2000;
    std::int64_t frameDurationMs_ = 33;
    std::int64_t lastKeyPtsMs_ = INT64_MIN;
    std::int64_t recentGapsMs_[30] = {};
    int gapIndex_ = 0;
    bool keyFrameRequested_ = false;
    int width_ = 0;
    int height_ = 0;
};

} // namespace kestrel
