#pragma once

#include "core/streaming/PublishingClient.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel {

// One raw AAC frame (no ADTS header) with its time in milliseconds.
struct EncodedAudioPacket {
    std::vector<std::uint8_t> data;
    std::int64_t ptsMs = 0;
};

// AAC-LC for live ingest from the stream's audio settings (128 kbit/s,
// 44.1 kHz, mono by default). Input chunks (32-bit float, any rate and channel
// count, typically 48 kHz mono) are resampled and downmixed.
//
// Timing: the first chunk's host time anchors the output clock and later
// times follow from the sample count, so AAC frames are exactly one frame
// apart. A chunk whose host time is off the count by more than one AAC frame
// (chunks were dropped upstream, or the capture clock jumped) re-anchors the
// clock at that chunk; the frames' times stay unique and strictly increasing.
// Not thread-safe: one sending thread owns it. Construction throws on failure.
class LiveAudioEncoder {
public:
    explicit LiveAudioEncoder(const AudioEncoderSettings& settings);
    ~LiveAudioEncoder();
    LiveAudioEncoder(const LiveAudioEncoder&) = delete;
    LiveAudioEncoder& operator=(const LiveAudioEncoder&) = delete;

    std::vector<EncodedAudioPacket> encode(const AudioPacket& packet);
    // The end of the stream: what is buffered, the last frame completed with
    // silence, and the encoder's delayed frames. Encoding ends here.
    std::vector<EncodedAudioPacket> flush();

    // The AudioSpecificConfig, for the stream's AAC sequence header.
    const std::vector<std::uint8_t>& audioSpecificConfig() const { return audioSpecificConfig_; }

    // Samples per AAC frame and the output rate (1024 and 44100 by default).
    int frameSize() const;
    int sampleRate() const;
    // How often the clock was re-anchored after a gap.
    std::int64_t reanchorCount() const;

private:
    std::vector<EncodedAudioPacket> encodeQueued(bool padLast);
    void receivePackets(std::vector<EncodedAudioPacket>& out);

    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::vector<std::uint8_t> audioSpecificConfig_;
};

} // namespace kestrel
