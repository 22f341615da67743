#pragma once

#include "platform/camera/CaptureOutput.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrel {

class MovieFileWriter;

// Records one camera's frames (turned to the connection's orientation and
// mirroring) and the microphone into an MP4 file (H.264 + AAC), the
// per-camera "sidecar" movie. Recording starts at the next video frame;
// stopRecording() finishes the file and reports it through the handler (on
// the thread that calls stopRecording).
class MovieFileOutput : public CaptureOutput {
public:
    // `error` is empty on success.
    using FinishHandler = std::function<void(const std::string& path, const std::string& error)>;

    static std::shared_ptr<MovieFileOutput> create();
    ~MovieFileOutput() override;

    SourceStatus startRecording(const std::string& path, FinishHandler onFinish);
    void stopRecording();
    bool isRecording() const;

    bool acceptsMediaType(MediaType) const override { return true; }
    void consumeVideo(const VideoFrame& frame, const CaptureConnection& connection) override;
    void consumeAudio(const AudioChunkRef& chunk, const CaptureConnection& connection) override;

private:
    MovieFileOutput() = default;

    mutable std::mutex mutex_;
    std::unique_ptr<MovieFileWriter> writer_;
    FinishHandler onFinish_;
    std::string path_;
    std::unique_ptr<PixelBufferPool> pool_;
};

} // namespace kestrel
