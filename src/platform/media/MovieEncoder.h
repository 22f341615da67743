#pragma once

#include "platform/media/H264Encoder.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <memory>
#include <string>

namespace kestrel {

// H.264 + AAC into an MPEG-4 file through FFmpeg (libx264, FFmpeg's AAC).
// While recording, the file holds the process's flock (LOCK_EX) and is
// fragmented, so it survives a crash (see MovieFinisher.h).
//
// Not thread-safe: one thread drives it from open() to finish()/cancel().
// Times are relative to the movie's start and keep their own timescale, so
// two frames one tick apart stay one tick apart in the file.
class MovieEncoder {
public:
    struct Settings {
        int width = 1080;
        int height = 1920;
        int videoBitrateBps = 5'000'000;
        int frameRateHint = 30;      // rate control's idea of the frame rate; timestamps decide
        std::int32_t videoTimescale = 600;
        bool withAudio = true;
        int audioSampleRate = 48000;
        int audioChannels = 1;
        int audioBitrateBps = 128'000;
        H264Encoder::Speed speed = H264Encoder::Speed::veryfast; // the x264 preset to start at
        H264Encoder::Threading threading = H264Encoder::Threading::frames;
        int encoderThreads = 0;                                  // 0: x264 chooses
        double maxKeyFrameIntervalSeconds = 2.0;                 // judged on the timestamps
        int lookaheadFrames = 5;                                 // x264's rate-control look-ahead
        // Camera frames are full-range NV12; rendered frames are video range.
        bool fullRangeInput = false;
    };

    MovieEncoder();
    ~MovieEncoder(); // cancels an unfinished movie (the file is left for the caller to delete)
    MovieEncoder(const MovieEncoder&) = delete;
    MovieEncoder& operator=(const MovieEncoder&) = delete;

    // Creates the file and the encoders. False with errorText() on failure.
    bool open(const std::string& path, const Settings& settings);

    // `frame` is NV12 of the configured size; `pts` is relative to the
    // movie start, in any timescale (converted to videoTimescale), strictly
    // increasing. False once the encoder or the file failed.
    bool encodeVideo(const PixelBuffer& frame, MediaTime pts);

    // Mono or interleaved float samples; `pts` relative to the movie start.
    // Gaps are filled with silence and overlaps trimmed, so the audio track
    // stays continuous and in step with the clock.
    bool encodeAudio(const float* samples, int frameCount, MediaTime pts);

    // Drains the encoders, writes the last fragment and rewrites the file as
    // a regular movie with its index in front (see MovieFinisher.h; about as
    // long as copying the file once). False when the movie is unusable.
    bool finish();
    void cancel();

    // The x264 preset from the next frame on (see H264Encoder::setSpeed).
    bool setSpeed(H264Encoder::Speed speed);
    H264Encoder::Speed speed() const;

    bool failed() const;
    const std::string& errorText() const;
    long videoFramesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrel
