#pragma once

#include "core/streaming/rtmp/Amf0.h"
#include "core/streaming/rtmp/RtmpError.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::rtmp {

class RtmpConnection;

struct RtmpVideoSettings {
    int width = 0;
    int height = 0;
    std::int64_t bitrateBps = 0;
    std::string profile = "H264_Main_AutoLevel";
    double maxKeyFrameIntervalSeconds = 2;
    bool allowFrameReordering = false;
    bool hardwareEncoding = true;
    // AVC configuration (avcC record or Annex B SPS/PPS) when the encoder
    // keeps parameter sets out of band. Empty: taken from the keyframes.
    std::vector<std::uint8_t> decoderConfig;
};

struct RtmpAudioSettings {
    std::int64_t bitrateBps = 128000;
    double sampleRate = 44100;
    int channels = 1;
    bool downmix = true;
    // AudioSpecificConfig; empty: built from sampleRate and channels (or
    // taken from ADTS headers).
    std::vector<std::uint8_t> audioSpecificConfig;
};

// One encoded H.264 access unit (Annex B, or 4-byte length-prefixed with
// decoderConfig set).
struct RtmpVideoSample {
    std::vector<std::uint8_t> data;
    MediaTime pts;
    MediaTime dts; // invalid: same as pts
    bool keyframe = false;
};

enum class PublishType { live, record, append };

// A publishing stream on a connection. Same threading as RtmpConnection:
// callbacks run on the connection's network thread. The stream must not
// outlive its connection. publish() → close() → publish() again is fine,
// also across reconnects of the connection.
class RtmpStream {
public:
    using StatusObserver = std::function<void(const RtmpStatus&)>;
    using ObserverId = std::uint64_t;

    explicit RtmpStream(RtmpConnection& connection);
    ~RtmpStream();
    RtmpStream(const RtmpStream&) = delete;
    RtmpStream& operator=(const RtmpStream&) = delete;

    // releaseStream, FCPublish, createStream, then publish `name` (the
    // stream key; never logged). `done` gets the publish onStatus, or a
    // response with `closedByServer` when the server hung up instead of
    // answering (how nginx refuses a key), or an error.
    void publish(const std::string& name, PublishType type, std::function<void(RtmpResult<RtmpResponse>)> done);
    // FCUnpublish and deleteStream; the connection stays.
    void close(std::function<void()> done = {});

    ObserverId addStatusObserver(StatusObserver observer);
    void removeStatusObserver(ObserverId id);

    // Video frames sent during the last second.
    std::uint16_t currentFramesPerSecond() const;

    // Settings are kept across publishes. Returns an error text when they
    // cannot be used (e.g. a decoderConfig without SPS/PPS).
    std::optional<std::string> setVideoSettings(const RtmpVideoSettings& settings);
    std::optional<std::string> setAudioSettings(const RtmpAudioSettings& settings);
    RtmpVideoSettings videoSettings() const;
    RtmpAudioSettings audioSettings() const;

    // Media for the published stream. `done` runs once the data is on the
    // wire or was dropped (not publishing, no configuration, or waiting for
    // a keyframe); these operations report no errors. Timestamps are taken
    // relative to the first sample after publish.
    void appendVideoSample(RtmpVideoSample sample, std::function<void()> done = {});
    // One raw AAC frame (or an ADTS frame) and the time of its first sample.
    void appendAudioBuffer(std::vector<std::uint8_t> aacFrame, MediaTime when, std::function<void()> done = {});
    // The same, telling `done` whether the media reached the socket.
    using WrittenHandler = std::function<void(bool written)>;
    void appendVideoSample(RtmpVideoSample sample, WrittenHandler done);
    void appendAudioBuffer(std::vector<std::uint8_t> aacFrame, MediaTime when, WrittenHandler done);
    // A data message, e.g. "@setDataFrame", {"onMetaData", ECMA array}. The
    // timestamp of "@setDataFrame" messages restarts at 0.
    void sendDataMessage(const std::string& handler, std::vector<AmfValue> arguments,
                         std::function<void(std::optional<RtmpError>)> done = {});

    bool isPublishing() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kestrel::rtmp
