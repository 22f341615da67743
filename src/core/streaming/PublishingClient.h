#pragma once

// The RTMP publishing client as the live streamer sees it: a connection (one
// TCP/TLS session with the ingest server) and a stream published on it. The
// streamer owns one of each for its whole life; `close` ends a session and
// the same objects serve the next one.
//
// Threads: every operation may be called from any thread. The streamer calls
// connect/publish/close from the thread running start or stop, the media and
// data operations from one send thread at a time, and the telemetry reads
// from its telemetry thread. Status handlers may be invoked on any thread but
// never while the client holds a lock that one of these operations takes.
//
// Status events report what the server or the network did; a local close
// emits none for the session it ends.
//
// Errors are thrown (RtmpClientError or any std::exception); what() is the
// error's description, kind() what went wrong. Decisions (retry or give up)
// are taken on the kind and on status codes, never on a text: texts are for
// people and may be translated.

#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kestrel {

// An onStatus-style report: code ("NetConnection.Connect.Success"), level
// ("status", "error", "warning") and a human-readable description.
struct RtmpStatus {
    std::string code;
    std::string level;
    std::string description;
};

// The answer to connect or publish; a server may answer without a status.
struct RtmpResponse {
    std::optional<RtmpStatus> status;
};

// Why a connect or publish failed.
enum class RtmpFailureKind {
    unclassified, // the client could not say (an error from outside the client)
    invalidUrl,
    unreachable, // name resolution, a refused or failed TCP connection
    tls,         // TLS handshake or certificate verification
    timedOut,
    closed,      // the server ended the session (outside a publish answer)
    protocol,    // handshake failure, protocol violation, an _error without status
    cancelled,   // stopped by the caller or by close()
    rejected,    // connect answered without NetConnection.Connect.Success
    refusedKey,  // publish refused: denied, or the server hung up instead of answering
    badName,     // publish refused: the stream name (the key) is not acceptable
};

const char* rtmpFailureKindName(RtmpFailureKind kind);

// The kind a publish answer's status code stands for: refusedKey for
// NetStream.Publish.Denied / Unauthorized and for no status at all (a server
// that hangs up instead of answering), badName for NetStream.Publish.BadName,
// rejected for any other code than NetStream.Publish.Start.
RtmpFailureKind publishFailureKind(const std::optional<RtmpStatus>& status);

class RtmpClientError : public std::runtime_error {
public:
    explicit RtmpClientError(const std::string& description, RtmpFailureKind kind = RtmpFailureKind::unclassified)
        : std::runtime_error(description)
        , kind_(kind)
    {
    }
    RtmpFailureKind kind() const { return kind_; }

private:
    RtmpFailureKind kind_;
};

using RtmpStatusHandler = std::function<void(const RtmpStatus&)>;

enum class RtmpPublishType { live };

// --- encoder settings handed to the stream -------------------------------

enum class VideoCodec { h264, hevc };
enum class VideoScalingMode { trim };

struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    std::int64_t bitrateBps = 0;
    // "H264_Main_AutoLevel": H.264 Main profile, level chosen by the encoder.
    // A profile naming HEVC selects HEVC.
    std::string profileLevel = "H264_Main_AutoLevel";
    VideoScalingMode scalingMode = VideoScalingMode::trim; // frames already arrive at this size
    double maxKeyFrameIntervalSeconds = 2.0;
    bool allowFrameReordering = false; // no B-frames
    bool hardwareEncoding = true;      // a preference; software encoding is acceptable
    bool lowLatency = true;
    // The nominal rate, declared in the stream's metadata and used by the
    // encoder's rate control; frames keep their capture times.
    int frameRate = 30;
    // Constant bit rate with HRD signalling (bitrateBps as target and cap),
    // as some ingest services ask for. Off: capped variable bit rate.
    bool constantBitRate = false;

    VideoCodec codec() const
    {
        return profileLevel.find("HEVC") != std::string::npos ? VideoCodec::hevc : VideoCodec::h264;
    }
};

enum class AudioCodec { aac };

struct AudioEncoderSettings {
    AudioCodec codec = AudioCodec::aac;
    std::int64_t bitrateBps = 128000;
    double sampleRate = 44100.0; // output rate; the input is resampled to it
    int channels = 1;
    bool downmix = true;
    std::optional<std::vector<int>> channelMap; // none: the encoder's default
};

// --- media handed to the stream ------------------------------------------

// The colour description a video sample carries (always BT.709 here).
struct VideoColourTags {
    enum class Primaries { bt709 } primaries = Primaries::bt709;
    enum class Transfer { bt709 } transfer = Transfer::bt709;
    enum class Matrix { bt709 } matrix = Matrix::bt709;
    bool fullRange = false;
};

// One composed NV12 picture with its timing. The duration is unknown.
struct VideoSample {
    ConstPixelBufferRef buffer;
    MediaTime presentationTime;
    MediaTime decodeTime;
    MediaTime duration = MediaTime::invalid();
    VideoColourTags colour;
};

// PCM audio with the host time of its first sample, in nanoseconds on the
// same clock as the video presentation times.
struct AudioPacket {
    AudioChunkRef buffer;
    std::uint64_t whenHostTimeNs = 0;
};

// --- data messages --------------------------------------------------------

// Values of an AMF0 ECMA array as the metadata needs them. Integers and
// doubles both travel as AMF0 numbers; the distinction is kept for callers.
using DataMessageValue = std::variant<std::int64_t, double, bool, std::string>;
using DataMessageEcmaArray = std::map<std::string, DataMessageValue>;
using DataMessageArgument = std::variant<std::string, double, bool, DataMessageEcmaArray>;

// --- the two objects -----------------------------------------------------

class RtmpPublishingConnection {
public:
    virtual ~RtmpPublishingConnection() = default;

    // Connects to `url` (rtmp:// or rtmps://) with no extra command arguments
    // and returns the server's answer. Blocks the caller. Once `stop` is
    // requested it returns promptly by throwing.
    virtual RtmpResponse connect(const std::string& url, std::stop_token stop) = 0;

    // Ends the session. May throw; callers ignore its errors.
    virtual void close() = 0;

    // Every status event of this connection for its whole life; replaces the
    // previous handler.
    virtual void setStatusHandler(RtmpStatusHandler handler) = 0;

    // Cheap and non-blocking.
    virtual bool isConnected() const = 0;
};

class RtmpPublishingStream {
public:
    virtual ~RtmpPublishingStream() = default;

    // Publishes under `name`; blocks; honours `stop` like connect does.
    virtual RtmpResponse publish(const std::string& name, RtmpPublishType type, std::stop_token stop) = 0;

    // May throw; callers ignore its errors.
    virtual void close() = 0;

    virtual void setStatusHandler(RtmpStatusHandler handler) = 0;

    // Frames per second sent over the last second; cheap and non-blocking.
    virtual std::uint16_t currentFps() const = 0;

    // What became of the media appended since the last successful publish:
    // encoded video frames and AAC frames written to the socket, and those the
    // client dropped because the network did not keep up (they never reached
    // the socket). Cheap and non-blocking; any thread.
    struct Delivery {
        std::int64_t videoSent = 0;
        std::int64_t audioSent = 0;
        std::int64_t videoDropped = 0;
        std::int64_t audioDropped = 0;
        // Seconds of audio the sent AAC frames carry.
        double audioSecondsSent = 0;
    };
    virtual Delivery delivery() const { return {}; }

    // Waits up to `timeoutSeconds` for everything appended so far to reach the
    // socket (or be dropped). Returns whether nothing is left in flight. The
    // sending thread calls it before close, so a stop keeps the stream's tail.
    virtual bool flush(double timeoutSeconds)
    {
        (void)timeoutSeconds;
        return true;
    }

    // Encoder settings; throw when the encoder cannot take them.
    virtual void setVideoSettings(const VideoEncoderSettings& settings) = 0;
    virtual void setAudioSettings(const AudioEncoderSettings& settings) = 0;

    // Encode and queue for sending. They may block while the encoder works but
    // never on a stalled network. They report no errors.
    virtual void appendVideo(const VideoSample& sample) = 0;
    virtual void appendAudio(const AudioPacket& packet) = 0;

    // Sends an AMF0 data message (e.g. "@setDataFrame", "onMetaData", {...}).
    // `resetTimestamp` restarts the data message's timestamp for that handler.
    // Throws on failure.
    virtual void sendDataMessage(const std::string& handlerName, const std::vector<DataMessageArgument>& arguments,
                                 bool resetTimestamp) = 0;
};

} // namespace kestrel
