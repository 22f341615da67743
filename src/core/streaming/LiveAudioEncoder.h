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
// count, typically 48 kHz mono) are resampled and downmixed. The first chunk's
// host time anchors the output clock; later times follow from the sample count.
// Not thread-safe: one sending thread owns it. Construction throws on failure.
class LiveAudioEncoder {
public:
    explicit LiveAudioEncoder(const AudioEncoderSettings& settings);
    ~LiveAudioEncoder();
    LiveAudioEncoder(const LiveAudioEncoder&) = delete;
    LiveAudioEncoder& operator=(const LiveAudioEncoder&) = delete;

    std::vector<EncodedAudioPacket> encode(const AudioPacket& packet);

    // The AudioSpecificConfig, for the stream's AAC sequence header.
    const std::vector<std::uint8_t>& audioSpecificConfig() const { return audioSpecificConfig_; }

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    std::vector<std::uint8_t> audioSpecificConfig_;
};

} // namespace kestrel
