#pragma once

#include "core/streaming/rtmp/ChunkStream.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrel::rtmp {

// One FLV tag body ready to go out as an RTMP audio or video message.
struct FlvTag {
    MessageType type = MessageType::video;
    std::uint32_t timestamp = 0; // milliseconds since the first media sample
    std::vector<std::uint8_t> payload;
};

// Turns encoded H.264 and AAC into FLV tag bodies:
// - video: an AVC sequence header (AVCDecoderConfigurationRecord from SPS
//   and PPS) before the first frame and again whenever the parameter sets
//   change (an encoder restart), then frames as 4-byte length-prefixed NAL
//   units with the keyframe flag and the composition time offset. Input may
//   be Annex B (start codes, SPS/PPS in band) or length-prefixed with the
//   configuration given as avcC extradata. Frames before the first keyframe
//   are dropped: a player cannot decode them.
// - audio: an AAC sequence header (AudioSpecificConfig) before the first
//   frame, then raw AAC frames; ADTS headers are taken off (and give the
//   configuration when none was set).
// Timestamps count from the first media sample of either track and strictly
// increase within a track: an audio frame from before the first sample or
// not after the previous frame is dropped (players reject repeated audio
// times), a video frame is moved just past the previous one (dropping it
// would break the picture). Not thread-safe: one owner calls it in order.
class FlvPackager {
public:
    // Forget timing and sent headers (a new publish).
    void reset();
    // avcC record or Annex B SPS/PPS. Returns false when no SPS/PPS is found.
    bool setVideoConfig(std::span<const std::uint8_t> extradata);
    void setAudioConfig(std::span<const std::uint8_t> audioSpecificConfig);
    // Sequence headers go out again before the next frames.
    void resendSequenceHeaders();

    // Returns false when the frame was dropped (no configuration yet, or
    // waiting for the first keyframe).
    bool packVideo(std::span<const std::uint8_t> data, MediaTime pts, MediaTime dts, bool keyframe,
                   std::vector<FlvTag>& out);
    bool packAudio(std::span<const std::uint8_t> data, MediaTime pts, std::vector<FlvTag>& out);

    static std::vector<std::uint8_t> avcDecoderConfigurationRecord(std::span<const std::uint8_t> sps,
                                                                   std::span<const std::uint8_t> pps);
    static std::vector<std::uint8_t> aacAudioSpecificConfig(int sampleRate, int channels);

private:
    enum class Track { video, audio };
    // Milliseconds since the base, past `last`; nothing for audio that cannot be placed.
    std::optional<std::uint32_t> timestampFor(MediaTime time, std::optional<std::uint32_t>& last, Track track);

    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> audioConfig_;
    bool videoHeaderSent_ = false;
    bool audioHeaderSent_ = false;
    bool sawKeyframe_ = false;
    MediaTime base_ = MediaTime::invalid();
    std::optional<std::uint32_t> lastVideo_;
    std::optional<std::uint32_t> lastAudio_;
};

// Annex B NAL units (without start codes) of `data`.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> data);

} // namespace kestrel::rtmp
