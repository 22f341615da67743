#pragma once

#include "platform/SerialQueue.h"
#include "platform/media/PixelBuffer.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrel {

// Encodes NV12 frames (full range) and 48 kHz mono audio into an MP4 (H.264
// + AAC) on a queue of its own. Times are made relative to the first video
// frame; audio before it is skipped. At most `videoBacklog` frames wait for
// the encoder; more are dropped. Used by the per-camera movie outputs.
class MovieFileWriter {
public:
    static constexpr int videoBacklog = 8;

    static std::unique_ptr<MovieFileWriter> open(const std::string& path, int width, int height, std::string& error);
    ~MovieFileWriter();

    void appendVideo(const VideoFrame& frame);
    void appendAudio(const AudioChunkRef& chunk);
    // Writes what is queued, closes the file; returns an error text or "".
    std::string finish();

private:
    struct State;
    explicit MovieFileWriter(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    SerialQueue queue_{"movie.writer.queue"};
    std::atomic<int> pendingVideo_{0};
    bool finished_ = false;
    std::string error_;
};

} // namespace kestrel
