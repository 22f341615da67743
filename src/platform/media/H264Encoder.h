#pragma once

#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// H.264 from NV12 through libx264 itself, not libavcodec's wrapper, for what
// a real-time recorder needs and the wrapper cannot give:
//
//   - speed changes while encoding (setSpeed): the analysis settings of a
//     faster or slower x264 preset take effect from the next frame, in the
//     same stream. What fixes the stream's headers (profile High, CABAC,
//     B-frames, reference count, look-ahead) stays as opened, so the movie
//     keeps one set of headers and its profile, and no key frame is needed;
//   - key frames by time: a frame is made a key frame when the next one
//     would otherwise fall more than maxKeyFrameIntervalSeconds after the
//     last key frame, judged on the timestamps (a frame count means nothing
//     when the camera's rate varies).
//
// Packets are Annex B (start codes); the parameter sets are not repeated in
// them but returned once by headers(). Not thread-safe: one thread drives it.
class H264Encoder {
public:
    // The x264 presets it steps between, slowest first.
    enum class Speed { veryfast, superfast, ultrafast };
    static constexpr int speedCount = 3;
    static const char* name(Speed speed);

    enum class Threading {
        frames, // frame-parallel: best throughput, a few frames of delay
        slices  // each frame cut in slices encoded in parallel: no added delay
    };

    struct Settings {
        int width = 1080;
        int height = 1920;
        int bitrateBps = 5'000'000;
        int maxBitrateBps = 10'000'000;
        int bufferBits = 10'000'000;
        int frameRateHint = 30;           // rate control's idea of the rate; timestamps decide
        std::int32_t timescale = 90000;   // of the timestamps passed in and out
        bool fullRange = false;
        Speed speed = Speed::veryfast;
        Threading threading = Threading::frames;
        int threads = 0;                  // 0: x264 chooses from the cores
        double maxKeyFrameIntervalSeconds = 2.0;
        int lookaheadFrames = -1;         // rate control's look-ahead; -1: the preset's (10 at veryfast)
    };

    struct Packet {
        const std::uint8_t* data;
        int size;
        std::int64_t pts; // in the settings' timescale
        std::int64_t dts;
        bool keyFrame;
    };
    // Receives each packet as it comes out; false stops with an error.
    using PacketSink = std::function<bool(const Packet&)>;

    H264Encoder();
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // False with errorText() when x264 refuses the settings.
    bool open(const Settings& settings);
    // SPS and PPS, Annex B: the decoder configuration of the stream.
    const std::vector<std::uint8_t>& headers() const;

    // `pts` strictly increasing, in the settings' timescale.
    bool encode(const PixelBuffer& nv12, std::int64_t pts, const PacketSink& sink);
    // Drains the frames x264 still holds (look-ahead, B-frames, threads).
    bool flush(const PacketSink& sink);

    // From the next frame x264 encodes on (frames already inside it keep the
    // speed they were given). False when x264 refuses, which it does not for
    // the presets above.
    bool setSpeed(Speed speed);
    Speed speed() const;

    const std::string& errorText() const;
    long keyFramesForced() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// When a frame must be a key frame so that no two key frames are more than
// `maxInterval` apart. The next frame's distance is estimated as the longest
// interval between frames within the last `maxInterval` (at most a quarter of
// it), so jitter, stalls seen before and a slower camera are allowed for; a
// first stall longer than any before cannot be foreseen. Key frames the
// encoder placed itself (scene cuts) are reported back and count too.
// Pure logic on timestamps of one timescale.
class KeyFrameClock {
public:
    explicit KeyFrameClock(std::int64_t maxInterval);
    // Called for every frame in input order; true: make it a key frame.
    bool needsKeyFrame(std::int64_t pts);
    // A key frame came out at `pts` (forced or not).
    void keyFrameAt(std::int64_t pts);

private:
    struct Interval {
        std::int64_t end;
        std::int64_t length;
    };
    static constexpr int kHistory = 128; // 2 s of frames at 60 fps
    std::int64_t maxInterval_;
    std::int64_t lastKey_ = 0;
    bool haveKey_ = false;
    std::int64_t lastPts_ = 0;
    bool havePts_ = false;
    Interval intervals_[kHistory] = {};
    int intervalCount_ = 0;
    int next_ = 0;
};

} // namespace kestrel
